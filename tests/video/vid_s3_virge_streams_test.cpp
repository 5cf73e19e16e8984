// S3 ViRGE streams processor: register read-back, the streams-mode display timing, and the
// scaled secondary-stream overlay drawn into the rendered lines.
#include "video/vid_s3_virge.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

void crtc(int reg, uint8_t v)
{
    outb(0x3D4, (uint8_t)reg);
    outb(0x3D5, v);
}

// ROM images in a temporary folder that is also the working directory (the card writes its
// video memory dump there when it closes).
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tavo_vstreams_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
        old_cwd = fs::current_path();
        fs::current_path(dir);
    }
    ~TempDir()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::current_path(old_cwd, ec);
        fs::remove_all(dir, ec);
    }
    void put(const std::string &name) const
    {
        std::vector<char> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = (char)0xAA;
        std::ofstream(dir / name, std::ios::binary).write(rom.data(), (std::streamsize)rom.size());
    }
    fs::path dir, old_cwd;
};

constexpr uint32_t MMIO = 0x70000000 + 0x1000000; // CR59 = 70h at reset
constexpr uint32_t MEM = 4u << 20;

constexpr uint32_t xy(int x, int y) { return (uint32_t)x << 16 | (uint32_t)y; }

class VirgeStreams : public tavo_test::MachineTest {
protected:
    TempDir tmp;
    virge_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        video_test::start_capture();
        tmp.put("s3virge.bin");
        config_set_int(0, s3_virge_device.name, "memory", 4);
        PCI = 1;
        pci_init(1);
        pci_slot(6);
        card = static_cast<virge_t *>(device_add(&s3_virge_device));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        outb(0x3C2, 0x63);
        crtc(0x38, 0x48); // unlock the extended registers
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    static void w32(uint32_t off, uint32_t v) { mem_writel_phys(MMIO + off, v); }
    static uint32_t r32(uint32_t off) { return mem_readl_phys(MMIO + off); }
    uint8_t *vram() const { return svga->vram; }

    // Streams mode over mode 13h: an 8-bit 320 x 200 primary stream at 0 with stride 320.
    void streams_mode()
    {
        vga_test::set_mode(vga_test::mode13);
        crtc(0x38, 0x48);
        crtc(0x67, 0x0C);
        w32(0x8180, 0);
        w32(0x81C8, 320);
        w32(0x81F0, xy(0, 0));
        w32(0x81F4, xy(319, 400));
    }
    // Draws one overlay line into buffer32 line `line` (filled with `fill` first) with the
    // overlay record latched as at the start of a frame.
    uint32_t *draw_line(int line, uint32_t fill = 0x123456)
    {
        svga->overlay_latch = svga->overlay;
        uint32_t *p = buffer32->line[line];
        for (int i = 0; i < buffer32->w; i++)
            p[i] = fill;
        s3_virge_overlay_draw(svga, line);
        return p;
    }
    // A secondary window of w pixels at x (primary start 0, primary width pw), one per output
    // pixel, reading the given format at vram 0x10000.
    void window(int format, int x, int w, int pw = 1000, uint32_t filter = 0, uint32_t hstart = 0)
    {
        w32(0x81F4, xy(pw, 400));
        w32(0x8190, (uint32_t)format << 24 | hstart);
        w32(0x8198, filter);
        w32(0x81D0, 0x10000);
        w32(0x81F8, xy(x, 0));
        w32(0x81FC, xy(w, 1));
    }
};

TEST_F(VirgeStreams, RegistersReadBack)
{
    struct Case {
        uint32_t off, val, expect;
    } cases[] = {
        {0x8180, 0x05000000, 0x05000000}, {0x8184, 0x12345678, 0x12345678},
        {0x8190, 0x03000FFF, 0x03000FFF}, {0x8194, 0x00FF00FF, 0x00FF00FF},
        {0x8198, 0x07FF0400, 0x07FF0400}, {0x81A0, 0x01020304, 0x01020304},
        {0x81C0, 0xFFFFFFFF, 0x003FFFFF}, {0x81C4, 0x12345678, 0x00345678},
        {0x81C8, 0x0001F500, 0x00000500}, {0x81CC, 0x00000003, 0x00000003},
        {0x81D0, 0xDEADBEEF, 0xDEADBEEF}, {0x81D4, 0x00400000, 0x00400000},
        {0x81D8, 0x00000A00, 0x00000A00}, {0x81DC, 0x40000000, 0x40000000},
        {0x81E0, 0x000007FF, 0xFFFFFFFF}, {0x81E0, 0x000003FF, 0x000003FF},
        {0x81E4, 0xFFFFF400, 0xFFFFFC00}, {0x81E8, 0x00000800, 0xFFFFF800},
        {0x81E8, 0x000107FF, 0x000007FF}, {0x81EC, 0x00003210, 0x00003210},
        {0x81F0, 0x00100020, 0x00100020}, {0x81F4, 0x027F01DF, 0x027F01DF},
        {0x81F8, 0x00400030, 0x00400030}, {0x81FC, 0x00A00050, 0x00A00050},
        // No register: reads all ones, a write changes nothing.
        {0x8188, 0x12345678, 0xFFFFFFFF}, {0x81A4, 0, 0xFFFFFFFF}, {0x81BC, 0, 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        w32(c.off, c.val);
        EXPECT_EQ(r32(c.off), c.expect) << std::hex << c.off << " = " << c.val;
    }
    // Byte reads of an offset without a register are all ones too.
    EXPECT_EQ(mem_readb_phys(MMIO + 0x818A), 0xFF);
}

TEST_F(VirgeStreams, PrimaryStreamSetsTheTiming)
{
    streams_mode();
    const int total8 = svga->char_total;
    w32(0x81C0, 0x1000);
    w32(0x81C4, 0x2000);
    w32(0x81C8, 0x500);
    w32(0x81F4, xy(639, 150));
    EXPECT_EQ(svga->start_address, 0x400);
    EXPECT_EQ(svga->row_offset, 0xA0);
    EXPECT_EQ(svga->display_width, 640);
    EXPECT_EQ(svga->display_end_line, 150);
    EXPECT_EQ(svga->display_mask, MEM - 1);
    w32(0x81CC, 1); // primary address 1
    EXPECT_EQ(svga->start_address, 0x800);
    w32(0x81F4, xy(639, 1000)); // a taller window leaves the CRTC's display end
    EXPECT_EQ(svga->display_end_line, 400);

    struct Case {
        int format;
        void (*render)(svga_t *);
        int bpp;
        bool halved;
    } cases[] = {
        {0, svga_render_8bpp_highres, 8, false},   {3, svga_render_15bpp_highres, 15, true},
        {5, svga_render_16bpp_highres, 16, true},  {6, svga_render_24bpp_highres, 24, false},
        {7, svga_render_32bpp_highres, 32, false},
    };
    for (const auto &c : cases) {
        svga->redraw_count = 0;
        w32(0x8180, (uint32_t)c.format << 24);
        EXPECT_EQ(svga->render, c.render) << c.format;
        EXPECT_EQ(svga->bpp, c.bpp) << c.format;
        EXPECT_EQ(svga->char_total, c.halved ? total8 / 2 : total8) << c.format;
        EXPECT_EQ(svga->redraw_count, changeframecount) << c.format;
    }
    // Formats 1, 2 and 4 keep the core's choice (mode 13h: the pixel-doubled 8-bit line).
    for (int f : {1, 2, 4}) {
        w32(0x8180, 0);
        w32(0x8180, (uint32_t)f << 24);
        EXPECT_EQ(svga->render, svga_render_8bpp_lowres) << f;
        EXPECT_EQ(svga->bpp, 8) << f;
    }
    // Out of streams mode the CRTC's own start and offset come back.
    crtc(0x67, 0x00);
    EXPECT_EQ(svga->start_address, 0);
    EXPECT_EQ(svga->row_offset, 40);
}

TEST_F(VirgeStreams, SecondaryWindowSetsTheOverlayRecord)
{
    streams_mode();
    w32(0x81F0, xy(10, 5));
    w32(0x81D0, 0x123400);
    w32(0x81D4, 0x200000);
    w32(0x81D8, 0x280);
    w32(0x81E8, 0xFFF); // -1: reaches the record at the next recalculation
    w32(0x81F8, xy(30, 25));
    w32(0x81FC, xy(63, 48));
    EXPECT_EQ(svga->overlay.ena, 1);
    EXPECT_EQ(svga->overlay.x, 20);
    EXPECT_EQ(svga->overlay.y, 20);
    EXPECT_EQ(svga->overlay.ysize, 48);
    EXPECT_EQ(svga->overlay.addr, 0x123400);
    EXPECT_EQ(svga->overlay.v_acc, -1);
    w32(0x81CC, 2); // secondary address 1
    EXPECT_EQ(svga->overlay.addr, 0x200000);
    w32(0x81D4, 0xFF000010); // masked to video memory
    EXPECT_EQ(svga->overlay.addr, 0x10);
    // Left of the primary start: no overlay.
    w32(0x81F8, xy(9, 25));
    EXPECT_EQ(svga->overlay.ena, 0);
}

TEST_F(VirgeStreams, SecondaryFormatsDecode)
{
    streams_mode();
    struct Case {
        const char *name;
        int format;
        std::vector<uint8_t> src;
        uint32_t expect[4];
    } cases[] = {
        {"XRGB, fourth byte unused", 0,
         {0x11, 0x22, 0x33, 0xAB, 0x44, 0x55, 0x66, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8},
         {0x332211, 0x665544, 0x030201, 0x070605}},
        {"XRGB as format 7", 7, {0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x332211, 0, 0, 0}},
        // Y0 Cr Y1 Cb: Cr' = 72, Cb' = -78: R' = 100, G' = 24, B' = -139.
        {"YCbCr 4:2:2", 1, {100, 200, 150, 50, 128, 128, 128, 128},
         {0xC84C00, 0xFA7E0B, 0x808080, 0x808080}},
        // U Y0 V Y1: white and black from the video range.
        {"YUV 4:2:2", 2, {128, 235, 128, 16, 128, 16, 128, 235}, {0xFEFEFE, 0x000000, 0x000000, 0xFEFEFE}},
        {"RGB555, bit 15 ignored", 3, {0x00, 0xFC, 0x10, 0x42, 0xE0, 0x03, 0x1F, 0x80},
         {0xFF0000, 0x848484, 0x00FF00, 0x0000FF}},
        // U Y0 Y1 V Y2 Y3 with U = V = 128.
        {"YUV 2:1:1", 4, {128, 235, 16, 128, 126, 235}, {0xFEFEFE, 0x000000, 0x808080, 0xFEFEFE}},
        {"RGB565", 5, {0x10, 0x84, 0x1F, 0xF8, 0xE0, 0x07, 0x00, 0x00},
         {0x848284, 0xFF00FF, 0x00FF00, 0x000000}},
        {"RGB 24-bit", 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
    };
    for (const auto &c : cases) {
        memset(vram() + 0x10000, 0, 64);
        memcpy(vram() + 0x10000, c.src.data(), c.src.size());
        window(c.format, 20, 3);
        const uint32_t *line = draw_line(3);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(line[33 + 20 + i] & 0xFFFFFF, c.expect[i]) << c.name << " pixel " << i;
        EXPECT_EQ(line[33 + 19] & 0xFFFFFF, 0x123456u) << c.name;
        EXPECT_EQ(line[33 + 24] & 0xFFFFFF, 0x123456u) << c.name;
    }
}

TEST_F(VirgeStreams, HorizontalScalingAndClipping)
{
    streams_mode();
    // Ten 32-bit source pixels numbered 1 .. 10.
    for (uint32_t i = 0; i < 10; i++)
        memcpy(vram() + 0x10000 + 4 * i, &(const uint32_t &)(i + 1), 4);
    struct Case {
        const char *name;
        int x, w, pw;
        uint32_t filter, hstart;
        std::vector<uint32_t> expect; // from column 33 + x; the next column is untouched
    } cases[] = {
        {"one source pixel per output pixel", 4, 8, 1000, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"start -1 repeats the first pixel", 4, 5, 1000, 0, 0xFFF, {1, 1, 1, 1, 1, 1}},
        // K1 = 1, K2 = -1 from -1: every source pixel after the first twice, across the ring.
        {"two times up", 4, 9, 1000, 0x07FF0001, 0xFFF, {1, 2, 2, 3, 3, 4, 4, 5, 5, 6}},
        // Cut at the primary width: 20 - 10 = 10, eleven pixels.
        {"cut at the primary width", 10, 50, 20, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}},
    };
    for (const auto &c : cases) {
        window(0, c.x, c.w, c.pw, c.filter, c.hstart);
        const uint32_t *line = draw_line(7, 0xEEEEEE);
        const size_t n = c.expect.size();
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(line[33 + c.x + i], c.expect[i]) << c.name << " pixel " << i;
        EXPECT_EQ(line[33 + c.x + n], 0xEEEEEEu) << c.name;
        EXPECT_EQ(line[33 + c.x - 1], 0xEEEEEEu) << c.name;
    }
    // A window past the primary width draws nothing.
    window(0, 30, 5, 20);
    const uint32_t *line = draw_line(7, 0xEEEEEE);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(line[i], 0xEEEEEEu) << i;
}

TEST_F(VirgeStreams, OverlayStaysInsideTheLineAndVideoMemory)
{
    streams_mode();
    // A window reaching past the 2,048-pixel line, its source wrapping at the end of memory.
    window(0, 1990, 100, 2047);
    w32(0x81D0, MEM - 4);
    memcpy(vram() + MEM - 4, "\x01\x02\x03\x00", 4);
    memcpy(vram(), "\x04\x05\x06\x00", 4);
    memset(vram() + 4, 0xFF, 0x400);
    const uint32_t *line = draw_line(9, 0);
    EXPECT_EQ(line[33 + 1990], 0x030201u);
    EXPECT_EQ(line[33 + 1991], 0x060504u);
    EXPECT_EQ(line[2047] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(line[33 + 1989], 0u);

    // Vertical steps: K1 = 1, K2 = -1 from -1 step the address every other line, and it wraps.
    w32(0x81D8, 0x20);
    w32(0x81E0, 1);
    w32(0x81E4, 0x7FF);
    w32(0x81E8, 0xFFF);
    w32(0x81D0, MEM - 0x10);
    svga->overlay_latch = svga->overlay;
    const int expect_addr[] = {0x10, 0x10, 0x30, 0x30};
    for (int l = 0; l < 4; l++) {
        s3_virge_overlay_draw(svga, 10 + l);
        EXPECT_EQ(svga->overlay_latch.addr, expect_addr[l]) << l;
    }
    // A latched record whose window has since moved far left writes nothing left of the line.
    svga->overlay_latch = svga->overlay;
    w32(0x81F0, xy(500, 0));
    w32(0x81F8, xy(0, 0));
    s3_virge_overlay_draw(svga, 11);
}

TEST_F(VirgeStreams, OverlayInTheRenderedFrame)
{
    streams_mode();
    // Primary: 8-bit, colour 1 everywhere; palette entry 1 is blue.
    memset(vram(), 1, 320 * 200);
    outb(0x3C8, 1);
    outb(0x3C9, 0);
    outb(0x3C9, 0);
    outb(0x3C9, 63);
    // Secondary: 4 x 3 RGB565 pixels, two lines of red, one of green; a new line every line.
    const uint16_t red = 0xF800, green = 0x07E0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            memcpy(vram() + 0x100000 + y * 16 + x * 2, y < 2 ? &red : &green, 2);
    // The key and blend registers leave the secondary stream opaque over its window.
    w32(0x8184, 0x10000001);
    w32(0x8194, 0x00FFFFFF);
    w32(0x81A0, 0x01000000);
    w32(0x81DC, 0xC0000000);
    w32(0x8190, 5u << 24);
    w32(0x8198, 0);
    w32(0x81D0, 0x100000);
    w32(0x81D8, 16);
    w32(0x81E0, 0);
    w32(0x81E4, 0);
    w32(0x81E8, 0);
    w32(0x81F8, xy(8, 2));
    w32(0x81FC, xy(3, 3));
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    const uint32_t blue = 0x0000FC; // 6-bit DAC value 63
    for (int y = 1; y <= 5; y++) {
        const uint32_t *line = buffer32->line[y];
        const uint32_t in = (y == 2 || y == 3) ? 0xFF0000 : y == 4 ? 0x00FF00 : blue;
        EXPECT_EQ(line[32 + 8] & 0xFFFFFF, blue) << y;
        for (int x = 9; x <= 12; x++)
            EXPECT_EQ(line[32 + x] & 0xFFFFFF, in) << y << "," << x;
        EXPECT_EQ(line[32 + 13] & 0xFFFFFF, blue) << y;
    }
}

} // namespace
