// VGA core and the plain VGA card: register read-back and port decoding, the DAC, planar memory
// with its write and read modes, chain 4 and odd/even, the CRTC timings to frame size and
// refresh, the renderers (text cells, planar and 256-colour lines, clipping) and tear-down.
#include "video/vid_vga.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace video_test;
using namespace vga_test;

namespace {

class Vga : public tavo_test::MachineTest {
protected:
    vga_t *vga = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        device_init();
        start_capture();
        vga = static_cast<vga_t *>(device_add(&vga_device));
        ASSERT_NE(vga, nullptr);
        svga = &vga->svga;
        device_speed_changed();
    }
    void TearDown() override
    {
        device_close_all();
        stop_capture();
    }

    static void gc(int reg, uint8_t v)
    {
        outb(0x3CE, (uint8_t)reg);
        outb(0x3CF, v);
    }
    static void seq(int reg, uint8_t v)
    {
        outb(0x3C4, (uint8_t)reg);
        outb(0x3C5, v);
    }
    static void crtc(int reg, uint8_t v)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, v);
    }
    static uint8_t crtc_read(int reg)
    {
        outb(0x3D4, (uint8_t)reg);
        return inb(0x3D5);
    }
    static void attr(int reg, uint8_t v)
    {
        inb(0x3DA);
        outb(0x3C0, (uint8_t)reg);
        outb(0x3C0, v);
        outb(0x3C0, 0x20);
    }
    // Planar mode with all planes enabled, write mode 0 and no logic.
    void planar()
    {
        seq(2, 0x0F);
        seq(4, 0x06);
        gc(1, 0);
        gc(3, 0);
        gc(5, 0);
        gc(8, 0xFF);
    }
    uint8_t plane(uint32_t plane_addr, int p) const { return svga->vram[plane_addr * 4 + (uint32_t)p]; }

    // Runs emulated time until n more frames have been handed over.
    static bool run_frames(int n) { return run_frames_on(video_frames, n, 20000); }
    // A pixel of the picture as buffer32 holds it (unchanged graphics lines are not redrawn,
    // so a frame's hand-off may carry no rows at all).
    static uint32_t pixel(int x, int y)
    {
        video_wait_for_blit();
        return buffer32->line[y][32 + x] & 0xFFFFFF;
    }
};

// ---------------------------------------------------------------------------------------------
// Ports and registers

TEST_F(Vga, RegistersReadBack)
{
    struct Case {
        uint16_t index_port;
        uint8_t index;
        uint8_t value;
        uint8_t expect;
    } cases[] = {
        {0x3C4, 2, 0x0A, 0x0A}, {0x3C4, 4, 0x0E, 0x0E}, {0x3CE, 5, 0x40, 0x40}, {0x3CE, 8, 0x55, 0x55},
        {0x3D4, 0x0F, 0x4F, 0x4F}, {0x3D4, 0x13, 0x28, 0x28}, {0x3D4, 0x3F, 0x12, 0xFF}, // 20h-3Fh read FFh
    };
    for (const auto &c : cases) {
        outb(c.index_port, c.index);
        outb((uint16_t)(c.index_port + 1), c.value);
        outb(c.index_port, c.index);
        EXPECT_EQ(inb((uint16_t)(c.index_port + 1)), c.expect) << std::hex << c.index_port << " index " << (int)c.index;
    }
    outb(0x3D4, 0x4F); // the index keeps six bits
    EXPECT_EQ(inb(0x3D4), 0x0F);
    attr(0x12, 0x0F);
    inb(0x3DA);
    outb(0x3C0, 0x12);
    EXPECT_EQ(inb(0x3C1), 0x0F);
    outb(0x3C2, 0x67);
    EXPECT_EQ(inb(0x3CC), 0x67);
}

TEST_F(Vga, AttributeIndexBitFiveTurnsTheVideoOnAndOff)
{
    inb(0x3DA);
    outb(0x3C0, 0x20);
    EXPECT_EQ(svga->attr_video_on, 0x20);
    outb(0x3C0, 0); // data write toggles back to index
    svga->redraw_count = 0;
    outb(0x3C0, 0x00);
    EXPECT_EQ(svga->attr_video_on, 0);
    EXPECT_EQ(svga->redraw_count, 3);
    EXPECT_EQ(svga->render, svga_render_blank);
}

TEST_F(Vga, InputStatusTogglesDiagnosticBitsAndResetsTheFlipFlop)
{
    svga->input_status = 0;
    svga->attr_flipflop = 1;
    EXPECT_EQ(inb(0x3DA), 0x30);
    EXPECT_EQ(svga->attr_flipflop, 0);
    EXPECT_EQ(inb(0x3DA), 0x00);
}

TEST_F(Vga, MonochromeAddressingMovesTheCrtc)
{
    outb(0x3C2, 0x66);
    outb(0x3B4, 0x0A);
    outb(0x3B5, 0x0D);
    EXPECT_EQ(svga->crtc_regs[0x0A], 0x0D);
    outb(0x3D4, 0x0B); // falls on 3B4h for the core, which ignores it
    outb(0x3D5, 0x77);
    EXPECT_EQ(svga->crtc_regs[0x0B], 0);
    EXPECT_EQ(svga->crtc_index, 0x0A);
    outb(0x3C2, 0x67);
    EXPECT_EQ(inb(0x3B5), 0xFF); // nothing answers there in colour mode
    outb(0x3D4, 0x0A);
    EXPECT_EQ(inb(0x3D5), 0x0D);
}

TEST_F(Vga, CrtcWriteProtection)
{
    crtc(0x11, 0x80);
    const uint8_t before7 = svga->crtc_regs[7];
    crtc(7, 0xFF);
    EXPECT_EQ(svga->crtc_regs[7], (uint8_t)(before7 | 0x10));
    crtc(2, 0x33);
    EXPECT_EQ(svga->crtc_regs[2], 0);
    crtc(0x11, 0x00);
    crtc(2, 0x33);
    EXPECT_EQ(svga->crtc_regs[2], 0x33);
}

TEST_F(Vga, CursorRegistersDoNotForceARedraw)
{
    svga->redraw_count = 0;
    crtc(0x0E, 0x12);
    EXPECT_EQ(svga->redraw_count, 0);
    crtc(0x0C, 0x12);
    EXPECT_EQ(svga->redraw_count, changeframecount);
}

TEST_F(Vga, DacKeepsSixBitsAndAutoIncrements)
{
    set_dac(5, 0x3F, 0x20, 0x01);
    EXPECT_EQ(svga->palette_lookup[5], 0xFC8004u);
    set_dac(6, 0xFF, 0x7F, 0x40); // the 8-bit values are kept, the colour uses six bits
    EXPECT_EQ(svga->palette_lookup[6], 0xFCFC00u);
    outb(0x3C7, 5);
    EXPECT_EQ(inb(0x3C9), 0x3F);
    EXPECT_EQ(inb(0x3C9), 0x20);
    EXPECT_EQ(inb(0x3C9), 0x01);
    EXPECT_EQ(inb(0x3C9), 0x3F); // entry 6, masked to six bits
    EXPECT_EQ(inb(0x3C9), 0x3F);
    EXPECT_EQ(inb(0x3C9), 0x00);
    EXPECT_EQ(inb(0x3C7), 3);
    outb(0x3C8, 0); // reads after a write index of 0 begin at entry 255
    set_dac(255, 1, 2, 3);
    outb(0x3C8, 0);
    EXPECT_EQ(inb(0x3C9), 1);
    EXPECT_EQ(inb(0x3C8), 0);

    svga_set_ramdac_type(svga, 1);
    EXPECT_EQ(svga->palette_lookup[5], 0x3F2001u);
}

TEST_F(Vga, DacSenseBitFollowsEntryZero)
{
    set_dac(0, 20, 20, 39);
    EXPECT_EQ(inb(0x3C2), 0x10);
    set_dac(0, 20, 20, 40);
    EXPECT_EQ(inb(0x3C2), 0x00);
}

TEST_F(Vga, MiscOutputMovesTheMonochromePorts)
{
    outb(0x3C2, 0x66);
    EXPECT_EQ(port_outb[0x3B4][0], vga_out);
    outb(0x3C2, 0x67);
    EXPECT_EQ(port_outb[0x3B4][0], nullptr);
    EXPECT_EQ(port_outb[0x3B4][1], nullptr);
}

TEST_F(Vga, MemoryMapMovesTheWindow)
{
    struct Case {
        uint8_t gr6;
        uint32_t base, size, mask;
    } cases[] = {{0x01, 0xA0000, 0x20000, 0xFFFF}, {0x05, 0xA0000, 0x10000, 0xFFFF},
                 {0x0A, 0xB0000, 0x8000, 0x7FFF}, {0x0F, 0xB8000, 0x8000, 0x7FFF}};
    for (const auto &c : cases) {
        gc(6, c.gr6);
        EXPECT_EQ(svga->window_mapping.base, c.base) << (int)c.gr6;
        EXPECT_EQ(svga->window_mapping.size, c.size);
        EXPECT_EQ(svga->window_mask, c.mask);
    }
    svga->window_mask = 0x1234; // an unchanged map leaves everything alone
    gc(6, 0x0F);
    EXPECT_EQ(svga->window_mask, 0x1234u);
}

// ---------------------------------------------------------------------------------------------
// Video memory

TEST_F(Vga, WriteModesWithLatchesAndBitMask)
{
    planar();
    // Latches from plane address 1 = (11, 22, 33, 44).
    const uint8_t l[4] = {0x11, 0x22, 0x33, 0x44};
    memcpy(&svga->vram[4], l, 4);
    struct Case {
        const char *what;
        int mode, func, rotate;
        uint8_t set_reset, enable, bit_mask, value;
        uint8_t expect[4];
    } cases[] = {
        {"mode 0 plain", 0, 0, 0, 0, 0, 0xFF, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
        {"mode 0 bit mask", 0, 0, 0, 0, 0, 0x0F, 0x55, {0x15, 0x25, 0x35, 0x45}},
        {"mode 0 rotate", 0, 0, 4, 0, 0, 0xFF, 0x0F, {0xF0, 0xF0, 0xF0, 0xF0}},
        {"mode 0 set/reset", 0, 0, 0, 0x05, 0x0F, 0xFF, 0x00, {0xFF, 0x00, 0xFF, 0x00}},
        {"mode 0 AND", 0, 1, 0, 0, 0, 0xFF, 0x0F, {0x01, 0x02, 0x03, 0x04}},
        {"mode 0 OR", 0, 2, 0, 0, 0, 0xFF, 0x80, {0x91, 0xA2, 0xB3, 0xC4}},
        {"mode 0 XOR", 0, 3, 0, 0, 0, 0xFF, 0xFF, {0xEE, 0xDD, 0xCC, 0xBB}},
        {"mode 1 latches", 1, 0, 0, 0, 0, 0x00, 0x99, {0x11, 0x22, 0x33, 0x44}},
        {"mode 2", 2, 0, 0, 0, 0, 0xFF, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
        {"mode 2 bit mask", 2, 0, 0, 0, 0, 0xF0, 0x0A, {0x01, 0xF2, 0x03, 0xF4}},
        {"mode 3", 3, 0, 0, 0x0C, 0, 0xF0, 0x3C, {0x01, 0x02, 0x33, 0x74}},
    };
    for (const auto &c : cases) {
        svga_read(0xA0001, svga); // load the latches from plane address 1
        gc(0, c.set_reset);
        gc(1, c.enable);
        gc(3, (uint8_t)((c.func << 3) | c.rotate));
        gc(5, (uint8_t)c.mode);
        gc(8, c.bit_mask);
        svga_write(0xA0000, c.value, svga);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(plane(0, p), c.expect[p]) << c.what << " plane " << p;
    }
}

TEST_F(Vga, MapMaskSelectsPlanes)
{
    planar();
    seq(2, 0x06);
    svga_write(0xA0010, 0x5A, svga);
    EXPECT_EQ(plane(0x10, 0), 0);
    EXPECT_EQ(plane(0x10, 1), 0x5A);
    EXPECT_EQ(plane(0x10, 2), 0x5A);
    EXPECT_EQ(plane(0x10, 3), 0);
}

TEST_F(Vga, ReadModes)
{
    planar();
    const uint8_t p[4] = {0xF0, 0xCC, 0xAA, 0xFF};
    memcpy(&svga->vram[8], p, 4);
    gc(4, 2);
    EXPECT_EQ(svga_read(0xA0002, svga), 0xAA);
    EXPECT_EQ(svga->latch[3], 0xFF);

    gc(5, 0x08);
    gc(7, 0x00); // no plane considered: every bit matches
    EXPECT_EQ(svga_read(0xA0002, svga), 0xFF);
    gc(7, 0x0F);
    gc(2, 0x0B); // colour 1011b: planes 0, 1, 3 set, plane 2 clear
    // a bit matches where p0 = 1, p1 = 1, p2 = 0, p3 = 1: F0 & CC & ~AA & FF = 0x40
    EXPECT_EQ(svga_read(0xA0002, svga), 0x40);
    gc(7, 0x01); // only plane 0: compare bit set, matches where p0 = 1
    EXPECT_EQ(svga_read(0xA0002, svga), 0xF0);
}

TEST_F(Vga, Chain4AddressesOneByteWhateverTheMapMask)
{
    seq(4, 0x0E);
    seq(2, 0x01);
    gc(5, 0x40);
    gc(8, 0xFF);
    svga_write(0xA0000 + 0x10001 - 0x10000, 0x11, svga); // offset 1
    EXPECT_EQ(svga->vram[1], 0x11);
    // Offset 10001h (through a chip's linear window): plane 1 of plane address 1.
    svga_write_linear(0x10001, 0x7F, svga);
    EXPECT_EQ(svga->vram[5], 0x7F);
    EXPECT_EQ(svga_read_linear(0x10001, svga), 0x7F);
}

TEST_F(Vga, OddEvenWritesAndReads)
{
    planar();
    seq(4, 0x02); // odd/even writes
    gc(5, 0x10);  // odd/even reads
    svga_write(0xA0000, 0x41, svga);
    svga_write(0xA0001, 0x07, svga);
    EXPECT_EQ(plane(0, 0), 0x41);
    EXPECT_EQ(plane(0, 2), 0x41);
    EXPECT_EQ(plane(0, 1), 0x07);
    EXPECT_EQ(plane(0, 3), 0x07);
    svga_write(0xA0002, 0x42, svga); // next character: plane address 2
    EXPECT_EQ(plane(2, 0), 0x42);
    EXPECT_EQ(svga_read(0xA0000, svga), 0x41);
    EXPECT_EQ(svga_read(0xA0001, svga), 0x07);
    EXPECT_EQ(svga_read(0xA0002, svga), 0x42);
}

TEST_F(Vga, AccessesBeyondTheLimitAreDropped)
{
    planar();
    svga->vram_limit = 0x10000; // 16 K plane addresses answer
    memset(svga->changed_pages, 0, SVGA_CHANGED_PAGES);
    gc(6, 0x01);
    svga_write(0xA0000 + 0x4000, 0x12, svga);
    EXPECT_EQ(plane(0x4000, 0), 0);
    for (int i = 0; i < SVGA_CHANGED_PAGES; i++)
        ASSERT_EQ(svga->changed_pages[i], 0) << i;
    EXPECT_EQ(svga_read(0xA0000 + 0x4000, svga), 0xFF);
    EXPECT_EQ(svga->latch[0], 0xFF);
    EXPECT_EQ(svga->latch[3], 0xFF);
}

TEST_F(Vga, TextModeWritesForceARedrawEvenOutsideMemory)
{
    gc(6, 0x0E);
    svga->vram_limit = 0;
    svga->redraw_count = 0;
    svga_write(0xB8000, 0x41, svga);
    EXPECT_EQ(svga->redraw_count, 2);
}

TEST_F(Vga, WordAccessesThroughTheMemoryMap)
{
    planar();
    mem_writew_phys(0xA0000, 0xBEEF); // through the mapping: two byte writes in planar mode
    EXPECT_EQ(plane(0, 0), 0xEF);
    EXPECT_EQ(plane(1, 0), 0xBE);
    gc(4, 0);
    EXPECT_EQ(mem_readw_phys(0xA0000), 0xBEEF);
}

TEST_F(Vga, DirectAccessesWrapInsideVideoMemory)
{
    svga->chain4_packed = 1;
    seq(4, 0x0E);
    gc(5, 0x40);
    gc(8, 0xFF);
    ASSERT_TRUE(svga->fast_path);
    svga->vram[0] = 0x55;
    // A linear aperture's last bytes: the dword wraps to the start instead of past the end.
    svga_writel_linear(0x3FFFE, 0x44332211, svga);
    EXPECT_EQ(svga->vram[0x3FFFE], 0x11);
    EXPECT_EQ(svga->vram[0x3FFFF], 0x22);
    EXPECT_EQ(svga->vram[0], 0x33);
    EXPECT_EQ(svga->vram[1], 0x44);
    EXPECT_EQ(svga->vram[0x40000], 0); // the slack past the end stays untouched
    EXPECT_EQ(svga_readl_linear(0x3FFFE, svga), 0x44332211u);
    EXPECT_EQ(svga_readw_linear(0x40000, svga), 0xFFFF); // at or above the limit
}

// ---------------------------------------------------------------------------------------------
// Timings and frames

struct ModeCase {
    const VgaMode *mode;
    int width, height, res_x, res_y, bpp, hz;
    void (*render)(svga_t *);
};

class VgaModes : public Vga, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VgaModes, CrtcTimingsGiveFrameSizeResolutionAndRefresh)
{
    const ModeCase &c = GetParam();
    set_mode(*c.mode);
    EXPECT_EQ(svga->render, c.render);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.x, 32);
    EXPECT_EQ(b.w, c.width);
    EXPECT_EQ(b.h, c.height);
    EXPECT_EQ(svga->res_x, c.res_x);
    EXPECT_EQ(svga->res_y, c.res_y);
    EXPECT_EQ(svga->res_bpp, c.bpp);

    const int before = video_frames;
    tavo_test::fixture_run_usec(1000000);
    EXPECT_NEAR(video_frames - before, c.hz, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VgaModes,
    ::testing::Values(ModeCase{&mode03, 720, 400, 80, 25, 0, 69, svga_render_text_80},
                      ModeCase{&mode01, 720, 400, 40, 25, 0, 69, svga_render_text_40},
                      ModeCase{&mode04, 640, 400, 320, 200, 2, 69, svga_render_2bpp_lowres},
                      ModeCase{&mode10, 640, 350, 640, 350, 4, 69, svga_render_4bpp_highres},
                      ModeCase{&mode12, 640, 480, 640, 480, 4, 59, svga_render_4bpp_highres},
                      ModeCase{&mode13, 640, 400, 320, 200, 8, 69, svga_render_8bpp_lowres}),
    [](const auto &info) { return std::string("mode") + info.param.mode->name; });

TEST_F(Vga, TextCellsFromPlaneTwo)
{
    set_mode(mode03);
    // Glyph 41h in map A: rows alternate 80h and 01h; character 41h, attribute 1Eh.
    for (int r = 0; r < 16; r++)
        svga->vram[0x41 * 128 + 2 + r * 4] = (r & 1) ? 0x01 : 0x80;
    svga->vram[0xC4 * 128 + 2] = 0x01; // line-drawing glyph, row 0
    svga->vram[0xB0 * 128 + 2] = 0x01;
    const uint8_t cells[3][2] = {{0x41, 0x1E}, {0xC4, 0x0F}, {0xB0, 0x0F}};
    for (int i = 0; i < 3; i++) {
        svga->vram[i * 8] = cells[i][0];
        svga->vram[i * 8 + 1] = cells[i][1];
    }
    set_dac(0x01, 0, 0, 42);  // blue background
    set_dac(0x3E, 63, 63, 21); // yellow (attribute palette entry 14 = 3Eh)
    set_dac(0x3F, 63, 63, 63);
    crtc(0x0A, 0x20); // cursor off
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    ASSERT_EQ(b.w, 720);
    EXPECT_EQ(b.at(0, 0), 0xFCFC54u); // set bit: foreground
    EXPECT_EQ(b.at(1, 0), 0x0000A8u);
    EXPECT_EQ(b.at(7, 1), 0xFCFC54u);
    EXPECT_EQ(b.at(8, 1), 0x0000A8u); // ninth dot: background for a letter
    EXPECT_EQ(b.at(9 + 7, 0), 0xFCFCFCu);
    EXPECT_EQ(b.at(9 + 8, 0), 0xFCFCFCu); // C4h repeats its eighth dot
    EXPECT_EQ(b.at(18 + 7, 0), 0xFCFCFCu);
    EXPECT_EQ(b.at(18 + 8, 0), 0u); // B0h shows the background there
}

TEST_F(Vga, GlyphRowsAndFontBasesStayInsideVideoMemory)
{
    set_mode(mode03);
    crtc(9, 0x1F);    // 32 scan lines per row: row_scan reaches 31
    seq(3, 0x3F);     // both maps at the top of plane 2
    crtc(1, 0xFF);    // 256 columns: wider than the bitmap row
    crtc(0x13, 0xFF); // and a long row offset
    for (uint32_t i = 0; i < 0x40000; i += 2)
        svga->vram[i] = 0xFF, svga->vram[i + 1] = 0x8F;
    for (int i = 0; i < 2048; i++)
        buffer32->line[1][i] = 0xDEADBEEF;
    ASSERT_TRUE(run_frames(3));
    // Row 0 ran to the end of its bitmap line without spilling into row 1's left border.
    video_wait_for_blit();
    EXPECT_NE(buffer32->line[0][2047], 0xDEADBEEFu);
    EXPECT_LE(svga->font_a_base + 0xFF * 128 + 31 * 4, svga->vram_wrap);
}

TEST_F(Vga, WideGraphicsLinesAreClippedToTheBitmap)
{
    for (const VgaMode *m : {&mode12, &mode13, &mode04}) {
        set_mode(*m);
        seq(1, m->seq[0] | 0x08); // halved dot clock doubles every unit
        crtc(1, 0xFF);
        memset(svga->vram, 0x5A, 0x40000);
        memset(svga->changed_pages, 3, SVGA_CHANGED_PAGES);
        for (int row = 0; row < 500; row++)
            buffer32->line[row + 1][0] = 0xDEADBEEF;
        ASSERT_TRUE(run_frames(2)) << m->name;
        video_wait_for_blit();
        int spilled = 0;
        for (int row = 0; row < 500; row++)
            spilled += buffer32->line[row + 1][0] != 0xDEADBEEF;
        EXPECT_EQ(spilled, 0) << m->name;
    }
}

TEST_F(Vga, BadDotClockKeepsThePreviousTiming)
{
    set_mode(mode03);
    const uint64_t on = svga->display_on_time, off = svga->display_off_time;
    const double clock = svga->dot_clock;
    ASSERT_GT(on, 0u);
    static double bad;
    for (double v : {0.0, -25.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        bad = v;
        svga->recalctimings_ex = [](svga_t *s) { s->dot_clock = bad; };
        svga_recalctimings(svga);
        EXPECT_EQ(svga->display_on_time, on) << v;
        EXPECT_EQ(svga->display_off_time, off) << v;
        EXPECT_EQ(svga->dot_clock, clock) << v;
    }
    svga->recalctimings_ex = nullptr;
    ASSERT_TRUE(run_frames(2)); // still running at the old rate
}

TEST_F(Vga, RemapFunctionSelection)
{
    struct Case {
        uint8_t cr14, cr17;
        int index;
    } cases[] = {{0x00, 0xA3, 2}, {0x00, 0xE3, 0}, {0x40, 0x80, 15}, {0x00, 0x83, 1}, {0x00, 0xA2, 6}};
    for (const auto &c : cases) {
        crtc(0x14, c.cr14);
        crtc(0x17, c.cr17);
        EXPECT_EQ(svga->remap_addr, address_remap_funcs[c.index]) << std::hex << (int)c.cr17;
        EXPECT_EQ(svga->remap_active, c.index != 0);
    }
    EXPECT_EQ(address_remap_func_1(svga, 0x8004), 0x1000Cu);
    svga->row_scan = 1;
    EXPECT_EQ(address_remap_func_4(svga, 0x0000), 0x8000u);
}

TEST_F(Vga, Mode13hPixelsThroughTheWindow)
{
    set_mode(mode13);
    set_dac(1, 63, 0, 0);
    set_dac(2, 0, 63, 0);
    for (int x = 0; x < 320; x++)
        svga_write(0xA0000 + 10 * 320 + (uint32_t)x, x < 160 ? 1 : 2, svga);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().w, 640);
    EXPECT_EQ(pixel(0, 20), 0xFC0000u);
    EXPECT_EQ(pixel(319, 21), 0xFC0000u);
    EXPECT_EQ(pixel(320, 20), 0x00FC00u);
    EXPECT_EQ(pixel(639, 21), 0x00FC00u);
    EXPECT_EQ(pixel(0, 19), 0u);
}

TEST_F(Vga, Mode12hPlanesMakeSixteenColours)
{
    set_mode(mode12);
    planar();
    gc(5, 0x02); // write mode 2: the value is the colour
    gc(8, 0xFF);
    for (int colour = 0; colour < 16; colour++)
        svga_write(0xA0000 + 80 * 5 + (uint32_t)colour, (uint8_t)colour, svga);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().h, 480);
    // Attribute palette 0-15 to DAC entries 0-5, 14h, 7, 38h-3Fh; the DAC is all zero but
    // entry 3Fh, so only colour 15 shows.
    set_dac(0x3F, 63, 63, 63);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(pixel(15 * 8, 5), 0xFCFCFCu);
    EXPECT_EQ(pixel(15 * 8 + 7, 5), 0xFCFCFCu);
    EXPECT_EQ(pixel(14 * 8, 5), 0u);
    // Colour plane enable masks plane 3 away: colour 15 becomes 7 (DAC entry 7).
    set_dac(7, 0, 42, 0);
    attr(0x12, 0x07);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(pixel(15 * 8, 5), 0x00A800u);
}

TEST_F(Vga, OverrideKeepsTheTimerRunningWithoutFrames)
{
    set_mode(mode03);
    ASSERT_TRUE(run_frames(1));
    svga_set_override(svga, 1);
    const int before = svga->frame_count;
    const size_t blits = blit_count();
    tavo_test::fixture_run_usec(100000);
    EXPECT_EQ(svga->frame_count, before);
    EXPECT_EQ(blit_count(), blits);
    EXPECT_NE(svga->vcount, 0); // counters still run
    svga->redraw_count = 0;
    svga_set_override(svga, 0);
    EXPECT_EQ(svga->redraw_count, changeframecount);
}

// ---------------------------------------------------------------------------------------------
// Device life

TEST_F(Vga, DisableAndEnable)
{
    vga_disable(vga);
    EXPECT_EQ(inb(0x3C5), 0xFF);
    EXPECT_FALSE(svga->window_mapping.enable);
    vga_enable(vga);
    EXPECT_EQ(port_outb[0x3C4][0], vga_out);
    EXPECT_EQ(port_outb[0x3C4][1], nullptr);
    EXPECT_EQ(port_outb[0x3B4][0], nullptr); // colour mode: monochrome ports stay free
    EXPECT_TRUE(svga->window_mapping.enable);
}

TEST_F(Vga, CloseRemovesPortsWindowAndTimer)
{
    timer_entry_t *timer = &svga->line_timer;
    EXPECT_EQ(svga_get_pri(), svga);
    device_close_all();
    vga = nullptr;
    EXPECT_EQ(svga_get_pri(), nullptr);
    for (uint16_t port = 0x3A0; port < 0x3E0; port++) {
        ASSERT_EQ(port_inb[port][0], nullptr) << std::hex << port;
        ASSERT_EQ(port_inb[port][1], nullptr) << std::hex << port;
    }
    EXPECT_EQ(mem_readb_phys(0xA0000), 0xFF);
    for (timer_entry_t *t = timer_head; t; t = t->next)
        EXPECT_NE(t, timer);
}

TEST_F(Vga, StateCheckRefusesOutOfRangeFields)
{
    ss_dev_t d{};
    vga_state(vga, &d);
    ASSERT_NE(d.check, nullptr);
    EXPECT_EQ(d.check(vga), 1);
    EXPECT_EQ(d.extra_len[0], 0x40000u);
    vga_t copy;
    memcpy(&copy, vga, sizeof(copy));
    copy.svga.vram_wrap = 0x7FFFFF;
    EXPECT_EQ(d.check(&copy), 0);
    memcpy(&copy, vga, sizeof(copy));
    copy.svga.display_line = 5000;
    EXPECT_EQ(d.check(&copy), 0);
}

TEST_F(Vga, StatusText)
{
    set_mode(mode13);
    ASSERT_TRUE(run_frames(3));
    char text[512] = "";
    vga_add_status_info(text, sizeof(text), vga);
    EXPECT_NE(strstr(text, "SVGA chained (possibly mode 13h)\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "SVGA colour depth : 8 bpp\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "SVGA resolution : 320 x 200\n"), nullptr) << text;
    char small[16] = "";
    vga_add_status_info(small, sizeof(small), vga);
    EXPECT_EQ(strlen(small), 15u);
}

} // namespace
