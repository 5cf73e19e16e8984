// Matrox Millennium and Mystique: availability, PCI space and the apertures its BARs place, the
// VGA and CRTC extension ports, MGA-mode timing, the control registers (FIFO status, engine
// busy, interrupts, reset), the DMA window, register map and DMA lists feeding the register
// file, the soft trap, the Mystique DAC registers and cursor, and the TVP3026 hookup.
#include "video/vid_mga.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_mga_engine.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t CTRL = 0xFEBFC000; // control aperture
constexpr uint32_t LFB = 0xFC000000;  // linear aperture
constexpr uint32_t ILOAD = 0xFA800000; // ILOAD aperture

// Control aperture offsets.
constexpr uint32_t DWGCTL = 0x1C00, BCOL = 0x1C20, FCOL = 0x1C24, FIFOSTATUS = 0x1E10, STATUS = 0x1E14,
                   ICLEAR = 0x1E18, IEN = 0x1E1C, RESET = 0x1E40, OPMODE = 0x1E54, PRIMADDRESS = 0x1E58,
                   PRIMEND = 0x1E5C, DMAMAP = 0x1E30, MAPWIN = 0x1E80, YDSTLEN_GO = 0x1D88, PALWTADD = 0x3C00,
                   X_DATAREG = 0x3C0A;

class RomDir {
public:
    RomDir()
    {
        char tmpl[] = "/tmp/tavo_mga_XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
        set_roms_paths(dir.string().c_str());
    }
    ~RomDir()
    {
        set_roms_paths("");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void put(const std::string &name) const
    {
        std::vector<uint8_t> rom(0x8000, 0);
        rom[0] = 0x55;
        rom[1] = 0xAA;
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(rom.data()), (std::streamsize)rom.size());
    }
    fs::path dir;
};

class Mga : public tavo_test::MachineTest {
protected:
    RomDir roms;
    mystique_t *card = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        PCI = 1;
        device_init();
        video_test::start_capture();
        roms.put("matroxisstormr2.BIN");
        roms.put("MYSTIQUE.VBI");
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    // Adds the card and places its three apertures with I/O and memory decoding on.
    void add(const device_t &d)
    {
        if (card)
            device_close_all();
        pci_init(1); // a fresh bus: closed cards keep their slots
        pci_slot(5);
        pci_set_irq_routing(1, 10);
        card = static_cast<mystique_t *>(device_add(&d));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        ASSERT_GE(card->card, 0);
        pci_set_card_routing(card->card, 1);
        bar(0x10, CTRL);
        bar(0x14, LFB);
        bar(0x18, ILOAD);
        pciw(0x04, 0x03);
    }
    void add_mystique() { add(mystique_device); }
    uint8_t pci(int reg) { return mystique_pci_read(0, reg, card); }
    void pciw(int reg, uint8_t v) { mystique_pci_write(0, reg, v, card); }
    void bar(int reg, uint32_t base)
    {
        for (int i = 0; i < 4; i++)
            pciw(reg + i, (uint8_t)(base >> (8 * i)));
    }
    static void w8(uint32_t off, uint8_t v) { mem_writeb_phys(CTRL + off, v); }
    static void w32(uint32_t off, uint32_t v) { mem_writel_phys(CTRL + off, v); }
    static uint8_t r8(uint32_t off) { return mem_readb_phys(CTRL + off); }
    static uint32_t r32(uint32_t off) { return mem_readl_phys(CTRL + off); }
    void crtc(int reg, uint8_t v)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, v);
    }
    uint8_t crtc_read(int reg)
    {
        outb(0x3D4, (uint8_t)reg);
        return inb(0x3D5);
    }
    void ext(int reg, uint8_t v)
    {
        outb(0x3DE, (uint8_t)reg);
        outb(0x3DF, v);
    }
    uint8_t ext_read(int reg)
    {
        outb(0x3DE, (uint8_t)reg);
        return inb(0x3DF);
    }
    void xreg(int idx, uint8_t v)
    {
        w8(PALWTADD, (uint8_t)idx);
        w8(X_DATAREG, v);
    }
    uint8_t xreg_read(int idx)
    {
        w8(PALWTADD, (uint8_t)idx);
        return r8(X_DATAREG);
    }
    uint32_t pending_entries() const { return card->fifo_write_pos - card->fifo_read_pos; }
    bool irq() const { return pci_irq_active[card->card] != 0; }
    void drain() { mystique_wait_dma_idle(card); }
    static void ram_words(uint32_t addr, const std::vector<uint32_t> &words)
    {
        memcpy(ram + addr, words.data(), words.size() * 4);
    }
    void start_primary(uint32_t addr, uint32_t end)
    {
        for (int i = 0; i < 4; i++)
            w8(PRIMADDRESS + i, (uint8_t)(addr >> (8 * i)));
        w32(PRIMEND, end);
    }
};

// ---------------------------------------------------------------------------------------------
// Device and PCI

TEST_F(Mga, AvailableOnlyWithTheirRoms)
{
    EXPECT_EQ(millennium_device.available(), 1);
    EXPECT_EQ(mystique_device.available(), 1);
    fs::remove(roms.dir / "MYSTIQUE.VBI");
    EXPECT_EQ(mystique_device.available(), 0);
    EXPECT_EQ(millennium_device.available(), 1);
    fs::remove(roms.dir / "matroxisstormr2.BIN");
    EXPECT_EQ(millennium_device.available(), 0);
}

TEST_F(Mga, PciIdentityAndRegisters)
{
    struct Case {
        const device_t *dev;
        uint8_t device_id;
    } cases[] = {{&millennium_device, 0x19}, {&mystique_device, 0x1A}};
    for (const auto &c : cases) {
        add(*c.dev);
        EXPECT_EQ(pci(0x00), 0x2B);
        EXPECT_EQ(pci(0x01), 0x10);
        EXPECT_EQ(pci(0x02), c.device_id);
        EXPECT_EQ(pci(0x03), 0x05);
        EXPECT_EQ(pci(0x0B), 0x03);
        EXPECT_EQ(pci(0x3D), 0x01);
        pciw(0x04, 0xFF);
        EXPECT_EQ(pci(0x04), 0x23);
        pciw(0x04, 0x03);
        // BARs read back with their size masks.
        EXPECT_EQ(pci(0x10), 0x00);
        EXPECT_EQ(pci(0x11), 0xC0);
        EXPECT_EQ(pci(0x12), 0xBF);
        EXPECT_EQ(pci(0x13), 0xFE);
        EXPECT_EQ(pci(0x16), 0x00);
        EXPECT_EQ(pci(0x17), 0xFC);
        EXPECT_EQ(pci(0x1A), 0x80);
        EXPECT_EQ(pci(0x1B), 0xFA);
        pciw(0x3C, 0x0B);
        EXPECT_EQ(pci(0x3C), 0x0B);
        pciw(0x50, 0x12);
        EXPECT_EQ(pci(0x50), 0x00);
        // Indirect control-aperture access through 44h/45h and 48h-4Bh (IEN at 1E1Ch).
        pciw(0x44, 0x1C);
        pciw(0x45, 0x1E);
        pciw(0x48, 0xFF);
        EXPECT_EQ(card->ien, 0x65);
        EXPECT_EQ(pci(0x48), 0x64);
        EXPECT_EQ(pci(0x44), 0x1C);
    }
}

TEST_F(Mga, RomBarMovesTheBios)
{
    add_mystique();
    EXPECT_EQ(mem_readb_phys(0xC0000), 0x55);
    pciw(0x32, 0x00);
    pciw(0x33, 0xFD);
    pciw(0x30, 0x01);
    EXPECT_EQ(pci(0x30), 0x01);
    EXPECT_EQ(mem_readb_phys(0xFD000000), 0x55);
    EXPECT_EQ(mem_readb_phys(0xFD000001), 0xAA);
    pciw(0x30, 0x00);
    EXPECT_EQ(mem_readb_phys(0xFD000000), 0xFF);
}

TEST_F(Mga, AperturesFollowBarsAndCommand)
{
    add_mystique();
    // Linear aperture: little-endian into video memory.
    mem_writel_phys(LFB + 0x1000, 0x11223344);
    EXPECT_EQ(svga->vram[0x1000], 0x44);
    EXPECT_EQ(svga->vram[0x1003], 0x11);
    EXPECT_EQ(mem_readl_phys(LFB + 0x1000), 0x11223344u);
    EXPECT_EQ(mem_readw_phys(LFB + 0x1002), 0x1122);
    EXPECT_EQ(svga->changed_pages[1], changeframecount);
    // Beyond the 4 MB of video memory: all ones, writes dropped.
    mem_writel_phys(LFB + 0x500000, 0xCAFEBABE);
    EXPECT_EQ(mem_readl_phys(LFB + 0x500000), 0xFFFFFFFFu);
    EXPECT_EQ(mem_readb_phys(LFB + 0x500000), 0xFF);
    EXPECT_EQ(svga->vram[0x100000], 0);
    // Control aperture answers at its BAR.
    w8(IEN, 0xFF);
    EXPECT_EQ(r8(IEN), 0x64);
    // Moving the BAR moves the aperture.
    bar(0x10, 0xFEB00000);
    EXPECT_EQ(mem_readb_phys(0xFEB00000 + IEN), 0x64);
    EXPECT_EQ(r8(IEN), 0xFF);
    bar(0x10, CTRL);
    // Memory decoding off: every aperture and the VGA window go away.
    pciw(0x04, 0x01);
    EXPECT_EQ(mem_readl_phys(LFB + 0x1000), 0xFFFFFFFFu);
    EXPECT_EQ(r8(IEN), 0xFF);
    pciw(0x04, 0x03);
    EXPECT_EQ(mem_readl_phys(LFB + 0x1000), 0x11223344u);
}

// ---------------------------------------------------------------------------------------------
// VGA and CRTC extension ports

TEST_F(Mga, CrtcExtensionRegisters)
{
    add_mystique();
    ext(2, 0x5A);
    EXPECT_EQ(ext_read(2), 0x5A);
    EXPECT_EQ(inb(0x3DE), 2);
    ext(6, 0x12); // beyond CRTCEXT5: ignored
    EXPECT_EQ(ext_read(6), 0xFF);
    EXPECT_EQ(ext_read(7), 0xFF);

    // CRTC index has six bits; unlisted indexes read 0.
    outb(0x3D4, 0x53);
    EXPECT_EQ(inb(0x3D4), 0x13);
    crtc(0x13, 0x50);
    EXPECT_EQ(crtc_read(0x13), 0x50);
    crtc(0x20, 0x77);
    EXPECT_EQ(crtc_read(0x20), 0x00);
    crtc(0x24, 0x33);
    EXPECT_EQ(crtc_read(0x24), 0x33);

    // Protection: 0-6 ignored, 7 keeps all but bit 4.
    crtc(0x02, 0x20);
    crtc(0x07, 0x00);
    crtc(0x11, 0x80);
    crtc(0x02, 0x55);
    EXPECT_EQ(crtc_read(0x02), 0x20);
    crtc(0x07, 0xFF);
    EXPECT_EQ(crtc_read(0x07), 0x10);
}

TEST_F(Mga, MonochromeAddressingSwapsPorts)
{
    add_mystique();
    outb(0x3C2, 0x00); // monochrome addressing
    outb(0x3B4, 0x13);
    outb(0x3B5, 0x42);
    EXPECT_EQ(svga->crtc_regs[0x13], 0x42);
    outb(0x3BE, 0x01);
    outb(0x3BF, 0x01);
    EXPECT_EQ(card->crtcext[1], 0x01);
    ext(1, 0x00); // 3DEh/3DFh stay CRTCEXT
    EXPECT_EQ(card->crtcext[1], 0x00);
    svga->input_status = 0x08;
    EXPECT_EQ(inb(0x3BA) & 0x08, 0x08);
    outb(0x3C2, 0x01);
    EXPECT_EQ(crtc_read(0x13), 0x42);
}

TEST_F(Mga, WindowPlacementAndBanks)
{
    add_mystique();
    outb(0x3CE, 6);
    outb(0x3CF, 0x00); // 128 KB at A0000h
    EXPECT_EQ(svga->window_mapping.base, 0xA0000u);
    EXPECT_EQ(svga->window_mapping.size, 0x20000u);
    ext(4, 0x41);
    EXPECT_EQ(svga->write_bank, 0x400000u);
    EXPECT_EQ(svga->read_bank, 0x400000u);
    outb(0x3CE, 6);
    outb(0x3CF, 0x04); // 64 KB: the CRTCEXT4 bank is re-applied
    EXPECT_EQ(svga->window_mapping.size, 0x10000u);
    EXPECT_EQ(svga->write_bank, 0x410000u);
    outb(0x3CE, 6);
    outb(0x3CF, 0x0C);
    EXPECT_EQ(svga->window_mapping.base, 0xB8000u);
    EXPECT_EQ(svga->window_mapping.size, 0x8000u);
    // VGA window off with OPTION bit 8 clear, at the next remap.
    pciw(0x41, 0x00);
    EXPECT_TRUE(svga->window_mapping.enable);
    pciw(0x04, 0x03);
    EXPECT_FALSE(svga->window_mapping.enable);
}

TEST_F(Mga, OptionWriteMovesPortsOnlyAtTheNextRemap)
{
    add_mystique();
    ext(0, 0x21);
    pciw(0x41, 0x00); // VGA I/O off, nothing moves yet
    EXPECT_EQ(ext_read(0), 0x21);
    pciw(0x04, 0x03);
    EXPECT_EQ(inb(0x3DF), 0xFF);
    pciw(0x41, 0x01);
    pciw(0x04, 0x03);
    EXPECT_EQ(ext_read(0), 0x21);
}

// ---------------------------------------------------------------------------------------------
// MGA-mode timing

TEST_F(Mga, MgaModeFrameGeometryAndDepth)
{
    add_mystique();
    outb(0x3C0, 0x20); // video on
    crtc(0x11, 0x00);
    crtc(0x07, 0x00);
    crtc(0x15, 0xE7);
    crtc(0x01, 79);    // 80 characters
    crtc(0x06, 0x0B);
    crtc(0x12, 0xDF);
    crtc(0x13, 0x50);
    crtc(0x0C, 0x12);
    crtc(0x0D, 0x34);
    ext(0, 0x15);      // offset bits 9-8 = 1, start bits 19-16 = 5
    ext(2, 0x0D);      // vertical total, display end and blank start + 0x400
    ext(1, 0x01);      // horizontal total + 256
    const int total = svga->total_lines, end = svga->display_end_line, chars = svga->char_total;
    ext(3, 0x80);      // MGA mode
    EXPECT_TRUE(svga->plain_fb);
    EXPECT_EQ(svga->display_width, 640);
    EXPECT_EQ(svga->char_width, 8);
    EXPECT_EQ(svga->row_offset, 0x150);
    EXPECT_EQ(svga->start_address, 0x51234);
    EXPECT_EQ(svga->total_lines, total);
    EXPECT_EQ(end, 0xDF + 1 + 0x400);
    EXPECT_EQ(total, 0x0B + 2 + 0x400);
    EXPECT_EQ(chars, svga->crtc_regs[0] + 6 + 256);
    EXPECT_EQ(svga->line_compare, mystique_line_compare);

    struct Depth {
        uint8_t mul;
        int bpp;
        void (*render)(svga_t *);
    } depths[] = {{0, 8, svga_render_8bpp_highres},   {1, 15, svga_render_15bpp_highres},
                  {2, 16, svga_render_16bpp_highres}, {3, 24, svga_render_24bpp_highres},
                  {4, 32, svga_render_32bpp_highres}, {5, 8, svga_render_8bpp_highres},
                  {6, 15, svga_render_15bpp_highres}, {7, 32, svga_render_32bpp_highres}};
    for (const auto &d : depths) {
        xreg(0x19, d.mul);
        EXPECT_EQ(svga->bpp, d.bpp) << (int)d.mul;
        EXPECT_EQ(svga->render, d.render) << (int)d.mul;
    }
    // OPTION bit 12 doubles offset and start.
    pciw(0x41, 0x11);
    crtc(0x13, 0x51);
    EXPECT_EQ(svga->row_offset, 0x151 * 2);
    EXPECT_EQ(svga->start_address, 0x51234 * 2);
    pciw(0x41, 0x01);

    ext(3, 0x00); // back to VGA mode
    EXPECT_FALSE(svga->plain_fb);
    EXPECT_EQ(svga->line_compare, nullptr);
    EXPECT_EQ(svga->bpp, 8);
}

TEST_F(Mga, MgaModeFrameIsDrawn)
{
    add_mystique();
    device_speed_changed();
    vga_test::set_mode(vga_test::mode12); // 640 x 480 timing
    crtc(0x13, 0xA0);                     // 1280 bytes per line
    xreg(0x19, 0x02);                     // 16 bits per pixel
    ext(3, 0x80);
    EXPECT_EQ(svga->render, svga_render_16bpp_highres);
    const uint16_t red = 0xF800, blue = 0x001F;
    memcpy(svga->vram, &red, 2);
    memcpy(svga->vram + 1280 + 2, &blue, 2);
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    EXPECT_EQ(svga->res_x, 640);
    EXPECT_EQ(svga->res_y, 480);
    EXPECT_EQ(buffer32->line[0][32] & 0xFFFFFF, video_16to32[red] & 0xFFFFFF);
    EXPECT_EQ(buffer32->line[1][33] & 0xFFFFFF, video_16to32[blue] & 0xFFFFFF);
    EXPECT_EQ(buffer32->line[1][32] & 0xFFFFFF, 0u);
}

// X's mga driver leaves SR1's screen-off bit set while it runs: in MGA mode the picture stays,
// and only the power-saving states (a sync off in CRTCEXT1) darken it. VGA mode still blanks.
TEST_F(Mga, MgaModePictureFollowsTheSyncBitsNotScreenOff)
{
    add(millennium_device);
    w8(0x3C00, 0x18); // TVP3026 true colour, 16 bits
    w8(0x3C0A, 0x05);
    struct Case {
        const char *name;
        uint8_t crtcext3, sr1, attr_index, crtcext1;
        bool picture;
    } cases[] = {
        {"MGA mode, all on", 0x80, 0x01, 0x20, 0x00, true},
        {"MGA mode, SR1 screen off", 0x80, 0x21, 0x20, 0x40, true},
        {"MGA mode, attribute video off", 0x80, 0x01, 0x00, 0x00, true},
        {"MGA mode, horizontal sync off", 0x80, 0x01, 0x20, 0x10, false},
        {"MGA mode, vertical sync off", 0x80, 0x21, 0x20, 0x20, false},
        {"MGA mode, both syncs off", 0x80, 0x21, 0x20, 0x70, false},
        {"VGA mode, SR1 screen off", 0x00, 0x21, 0x20, 0x00, false},
    };
    for (const Case &c : cases) {
        inb(0x3DA);
        outb(0x3C0, c.attr_index);
        outb(0x3C4, 1);
        outb(0x3C5, c.sr1);
        ext(1, c.crtcext1);
        ext(3, c.crtcext3);
        EXPECT_EQ(svga->render != svga_render_blank, c.picture) << c.name;
        if (c.crtcext3 && c.picture)
            EXPECT_EQ(svga->render, svga_render_16bpp_highres) << c.name;
    }
}

TEST_F(Mga, PixelClockFromThePll)
{
    add_mystique();
    xreg(0x4C, 0x0B); // M
    xreg(0x4D, 0x41); // N
    xreg(0x4E, 0x19); // S = 3, P = 1
    EXPECT_EQ(xreg_read(0x4E), 0x19);
    outb(0x3C2, 0x0D); // clock select 3
    const double f = 14318181.0 * 0x42 / 0x0C / 2;
    EXPECT_NEAR(svga->dot_clock, (double)cpuclock * 4294967296.0 / f, 1.0);
}

TEST_F(Mga, MillenniumTakesDepthFromTheTvp3026)
{
    add(millennium_device);
    outb(0x3C0, 0x20);
    ext(3, 0x80);
    w8(0x3C00, 0x18); // TVP3026 true-colour control
    w8(0x3C0A, 0x05);
    EXPECT_EQ(svga->bpp, 16);
    EXPECT_EQ(svga->render, svga_render_16bpp_highres);
    w8(0x3C00, 0x18);
    w8(0x3C0A, 0x06);
    EXPECT_EQ(svga->render, svga_render_32bpp_highres);
    // The palette ports reach the core through the RAMDAC.
    outb(0x3C8, 0x05);
    outb(0x3C9, 0x3F);
    outb(0x3C9, 0x00);
    outb(0x3C9, 0x20);
    EXPECT_EQ(svga->dac_palette[5].r, 0x3F);
    EXPECT_EQ(svga->dac_palette[5].b, 0x20);
    EXPECT_EQ(card->xreg_idx, 0x05);
    // Its 16 registers repeat every 16 bytes at 3C00h-3DFFh.
    w8(0x3D00, 0x18);
    EXPECT_EQ(card->tvp3026.index, 0x18);
}

// ---------------------------------------------------------------------------------------------
// FIFO status, engine busy, reset

TEST_F(Mga, FifoStatusCountsFreeSlots)
{
    add_mystique();
    EXPECT_EQ(r8(FIFOSTATUS), 64);
    EXPECT_EQ(r8(FIFOSTATUS + 1), 0xFF);
    EXPECT_EQ(r8(FIFOSTATUS + 2), 0x00);
    // No emulated time passes, so the deferred wake never fires and the ring fills up.
    const uint32_t n = 0xFFFF - 10;
    for (uint32_t i = 0; i < n; i++)
        w8(0x1C5C, (uint8_t)i); // LEN byte 0
    EXPECT_EQ(r8(FIFOSTATUS), 10);
    EXPECT_EQ(r8(STATUS + 2) & 1, 1); // the ring holds writes: busy
    drain();
    EXPECT_EQ(r8(FIFOSTATUS), 64);
    EXPECT_EQ(card->len & 0xFF, (n - 1) & 0xFF);
}

TEST_F(Mga, FullRingStillMakesProgress)
{
    add_mystique();
    // More writes than the ring holds, with no emulated time passing: the producer must wake
    // the worker itself instead of waiting for its deferred wake.
    for (uint32_t i = 0; i < 70000; i++)
        w32(FCOL, i);
    drain();
    EXPECT_EQ(card->fcol, 69999u);
}

TEST_F(Mga, EngineBusyWhileAGoIsQueued)
{
    add_mystique();
    EXPECT_EQ(r8(STATUS + 2), 0x02); // ENDPRDMASTS after start, engine idle
    w32(DWGCTL, 0x00000004);          // TRAP
    w32(YDSTLEN_GO, 0);                // no lines: completes at once
    EXPECT_EQ(card->cpu_go_count, 1);
    EXPECT_EQ(r8(STATUS + 2) & 1, 1); // queued, the worker not woken yet
    tavo_test::fixture_run_usec(150);  // the deferred wake
    drain();
    EXPECT_EQ(card->done_count, 1);
    EXPECT_EQ(r8(STATUS + 2) & 1, 0);
}

// The CPU reads and writes the linear aperture while the worker fills the same bytes with
// trapezoids (what it reads is the guest's race); the last fill, once drained, covers the area.
TEST_F(Mga, CpuUsesTheApertureWhileTheEngineFills)
{
    add_mystique();
    constexpr uint32_t PITCH = 640, LINES = 64;
    w32(0x1C8C, PITCH);      // PITCH
    w32(0x1C94, 0);          // YDSTORG
    w32(0x1C80, 0xFFFF0000); // CXBNDRY: 0 .. FFFFh
    w32(0x1C98, 0);          // YTOP
    w32(0x1C9C, 0x00FFFFFF); // YBOT
    w32(0x1C04, 0);          // MACCESS: 8 bits per pixel
    w32(0x1C84, PITCH << 16); // FXBNDRY: columns 0 .. 639 (the right edge is exclusive)
    // A solid trapezoid, replace: DWGCTL = TRAP | SOLID | ARZERO | SGNZERO | SHFTZERO | BOP(Ch).
    const uint32_t trap = 4u | (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (12u << 16);
    auto fill = [&](uint32_t colour) {
        w32(FCOL, colour * 0x01010101u);
        w32(0x1C88, LINES); // YDSTLEN: from line 0
        w32(0x1D00, trap);  // DWGCTL with go
        tavo_test::fixture_run_usec(150); // the deferred wake
    };
    for (uint32_t c = 1; c <= 8; c++) {
        fill(c);
        for (uint32_t off = 0; off < PITCH * LINES; off += 512) {
            (void)mem_readl_phys(LFB + off);
            mem_writeb_phys(LFB + off + 3, 0x77);
        }
    }
    fill(0x33);
    drain();
    int bad = 0;
    for (uint32_t i = 0; i < PITCH * LINES; i++)
        bad += card->svga.vram[i] != 0x33;
    EXPECT_EQ(bad, 0);
}

TEST_F(Mga, ResetDrainsThenClearsTheEngineStatus)
{
    add_mystique();
    w32(DWGCTL, 0x00000004);
    w32(FCOL, 0x12345678);
    w32(YDSTLEN_GO, 0);
    card->status |= MGA_STATUS_VLINEPEN;
    w8(RESET, 1);
    EXPECT_EQ(card->fcol, 0x12345678u); // the queued writes ran first
    EXPECT_EQ(card->cpu_go_count, 0);
    EXPECT_EQ(card->done_count, 0);
    EXPECT_EQ(card->busy, 0);
    EXPECT_EQ(r32(STATUS), 0x00020000u | (svga->input_status & 8));
}

// ---------------------------------------------------------------------------------------------
// DMA window, register map and DMA lists

TEST_F(Mga, DmaWindowGeneralPurposeWrites)
{
    add_mystique();
    w8(OPMODE, 0x00); // DMAMOD 0
    EXPECT_EQ(r8(OPMODE), 0x00);
    // Index 0: all four data words go to DWGCTL, in order.
    w32(0x0000, 0x00000000);
    w32(0x0004, 0x00000001);
    w32(0x0008, 0x00000002);
    w32(0x000C, 0x00000003);
    w32(0x0010, 0x00000008);
    drain();
    EXPECT_EQ(card->dwgctl, 8u);
    // The next word is an index word again; the ILOAD aperture feeds the same stream.
    mem_writel_phys(ILOAD, 0x00000908); // BCOL, FCOL
    mem_writel_phys(ILOAD + 4, 0xAAAA0001);
    mem_writel_phys(ILOAD + 8, 0xBBBB0002);
    drain();
    EXPECT_EQ(card->bcol, 0xAAAA0001u);
    EXPECT_EQ(card->fcol, 0xBBBB0002u);
    // An OPMODE write restarts the grouping at an index word.
    w8(OPMODE, 0x00);
    w32(0x0000, 0x00000009);
    w32(0x0000, 0xCCCC0003);
    drain();
    EXPECT_EQ(card->fcol, 0xCCCC0003u);
    // DMAMOD is read back from OPMODE.
    w8(OPMODE, 0x0C);
    EXPECT_EQ(r8(OPMODE), 0x0C);
}

TEST_F(Mga, RegisterMapWindow)
{
    add_mystique();
    w8(DMAMAP + 0, 0x09); // FCOL
    w8(DMAMAP + 1, 0x62); // YDSTLEN, GO copy
    w32(DWGCTL, 0x00000004);
    w32(MAPWIN, 0x00FF00FF);
    EXPECT_EQ(card->cpu_go_count, 0);
    w32(MAPWIN + 4, 0);
    EXPECT_EQ(card->cpu_go_count, 1);
    drain();
    EXPECT_EQ(card->fcol, 0x00FF00FFu);
    EXPECT_EQ(card->done_count, 1);
}

TEST_F(Mga, PrimaryListWritesRegistersInOrder)
{
    add_mystique();
    w32(DWGCTL, 0x00000004); // TRAP
    drain();
    // FCOL, FXBNDRY, YDSTLEN (GO), FCOL
    ram_words(0x10000, {0x09622109, 0x11111111, 0x00000000, 0x00000000, 0x22222222});
    start_primary(0x10000, 0x10014);
    EXPECT_EQ(r8(STATUS + 2) & 0x02, 0); // ENDPRDMASTS cleared at the start
    drain();
    EXPECT_EQ(card->dma_go_count, 1);
    EXPECT_EQ(card->done_count, 1);
    EXPECT_EQ(card->fcol, 0x22222222u);
    EXPECT_EQ(card->dma_state, MGA_DMA_IDLE);
    EXPECT_EQ(r32(PRIMADDRESS), 0x10014u);
    tavo_test::fixture_run_usec(110);
    EXPECT_EQ(r8(STATUS + 2) & 0x02, 0x02);
}

TEST_F(Mga, EmptyPrimaryListStartsNothing)
{
    add_mystique();
    card->status &= ~MGA_STATUS_ENDPRDMASTS;
    start_primary(0x10000, 0x10003); // differs only in bits 1-0
    EXPECT_EQ(card->dma_state, MGA_DMA_IDLE);
    EXPECT_EQ(r8(STATUS + 2) & 0x02, 0);
}

TEST_F(Mga, SecondaryListRunsInsideThePrimary)
{
    add_mystique();
    // Primary: SECADDRESS, SECEND (switches to the secondary list), then a fresh group: BCOL.
    ram_words(0x20000, {0x00009190, 0x00030000, 0x00030008, 0x00000008, 0x0000BBBB});
    // Secondary, mode 0: FCOL.
    ram_words(0x30000, {0x00000009, 0x0000AAAA});
    start_primary(0x20000, 0x20014);
    drain();
    EXPECT_EQ(card->fcol, 0x0000AAAAu);
    EXPECT_EQ(card->bcol, 0x0000BBBBu);
    EXPECT_EQ(r32(0x2C40), 0x00030008u); // SECADDRESS at the end of the secondary list
    tavo_test::fixture_run_usec(110);
    EXPECT_EQ(r8(STATUS + 2) & 0x02, 0x02);
}

TEST_F(Mga, SecondaryDataListDropsWordsWithoutAnImageLoad)
{
    add_mystique();
    ram_words(0x20000, {0x00009190, 0x00030001, 0x00030009});
    ram_words(0x30000, {0x12345678, 0x9ABCDEF0});
    start_primary(0x20000, 0x2000C);
    drain();
    EXPECT_EQ(card->dma_state, MGA_DMA_IDLE);
    EXPECT_EQ(card->secaddress, 0x00030009u);
}

TEST_F(Mga, ListOutsideRamReadsAllOnes)
{
    add_mystique();
    // The list starts past the end of guest RAM: every word reads FFFFFFFFh.
    const uint32_t start = (uint32_t)mem_size * 1024;
    start_primary(start, start + 0x28);
    drain();
    EXPECT_EQ(card->dma_state, MGA_DMA_IDLE);
    EXPECT_EQ(card->dma_go_count, 8); // index bytes FFh name the GO copy 2DFCh
}

TEST_F(Mga, SoftTrapStopsTheListAndInterrupts)
{
    add_mystique();
    w8(IEN, 0x01);
    // SOFTRAP (2C48h), then FCOL: the trap ends the list before FCOL.
    ram_words(0x10000, {0x00000992, 0x00012340, 0x0000FFFF});
    card->fcol = 0;
    start_primary(0x10000, 0x1000C);
    drain();
    EXPECT_EQ(card->fcol, 0u);
    EXPECT_EQ(card->dma_state, MGA_DMA_IDLE);
    EXPECT_FALSE(irq());
    tavo_test::fixture_run_usec(110);
    EXPECT_EQ(r8(STATUS) & 1, 1);          // SOFTRAPEN
    EXPECT_EQ(r8(STATUS + 2) & 0x02, 0x02); // ENDPRDMASTS
    EXPECT_EQ(r32(0x2C40), 0x00012340u);    // SECADDRESS takes the trap value
    EXPECT_TRUE(irq());
    w8(ICLEAR, 0x01);
    EXPECT_EQ(r8(STATUS) & 1, 0);
    EXPECT_FALSE(irq());
}

// The CPU stores into the list memory while the worker walks a long primary list with a
// secondary list inside, as a driver refilling its buffers would: it changes data words whose
// registers are written again later, so the lists still end as written, and the worker never
// reads what the CPU writes at the same time.
TEST_F(Mga, CpuRewritesTheListsWhileTheWorkerWalksThem)
{
    add_mystique();
    constexpr uint32_t PRIM = 0x40000, SEC = 0x80000, GROUPS = 6000, SEC_GROUPS = 4000;
    std::vector<uint32_t> prim, sec;
    for (uint32_t g = 0; g < GROUPS; g++) {
        prim.push_back(0x09090909); // FCOL x 4
        for (uint32_t k = 0; k < 4; k++)
            prim.push_back(g * 4 + k);
    }
    const uint32_t sec_end = SEC + SEC_GROUPS * 20;
    prim.insert(prim.end(), {0x00009190, SEC, sec_end}); // SECADDRESS, SECEND
    prim.insert(prim.end(), {0x00000009, 0xCAFEF00D});   // after the secondary list: FCOL
    for (uint32_t g = 0; g < SEC_GROUPS; g++) {
        sec.push_back(0x08080808); // BCOL x 4
        for (uint32_t k = 0; k < 4; k++)
            sec.push_back(0x10000000 + g * 4 + k);
    }
    const uint32_t prim_end = PRIM + (uint32_t)prim.size() * 4;
    for (size_t i = 0; i < prim.size(); i++)
        mem_writel_phys(PRIM + (uint32_t)i * 4, prim[i]);
    for (size_t i = 0; i < sec.size(); i++)
        mem_writel_phys(SEC + (uint32_t)i * 4, sec[i]);
    // New data words of every group but the last of each list (the index words stay).
    auto rewrite = [&](uint32_t stamp) {
        for (uint32_t g = 0; g + 1 < GROUPS; g++)
            for (uint32_t k = 1; k <= 4; k++)
                mem_writel_phys(PRIM + (g * 5 + k) * 4, stamp + k);
        for (uint32_t g = 0; g + 1 < SEC_GROUPS; g++)
            for (uint32_t k = 1; k <= 4; k++)
                mem_writel_phys(SEC + (g * 5 + k) * 4, stamp + k);
    };
    uint32_t stamp = 0x50000000;
    for (int round = 0; round < 3; round++) {
        start_primary(PRIM, prim_end);
        mystique_wake_timer(card); // the worker starts now, not after the deferred wake
        for (int pass = 0; pass < 20 && card->dma_state != MGA_DMA_IDLE; pass++) {
            rewrite(stamp += 0x10);
            tavo_test::fixture_run_usec(20);
        }
        drain();
        EXPECT_EQ(card->fcol, 0xCAFEF00Du);
        EXPECT_EQ(card->bcol, 0x10000000u + SEC_GROUPS * 4 - 1);
        EXPECT_EQ(r32(PRIMADDRESS), prim_end);
        EXPECT_EQ(r32(0x2C40), sec_end);
        tavo_test::fixture_run_usec(110);
        EXPECT_EQ(r8(STATUS + 2) & 0x02, 0x02);
    }
}

// Where a primary list stops: at its end pointer, also when that falls between an index word
// and its data, or when the end is moved back onto the list's address before the worker gets
// there (the worker has not run: its wake is deferred and no time passes).
TEST_F(Mga, PrimaryListStopsAtItsEnd)
{
    struct Case {
        const char *name;
        uint32_t end, moved_end; // moved_end: a second PRIMEND write before the worker runs (0: none)
        uint32_t fcol, addr_after;
    };
    constexpr uint32_t A = 0x10000;
    const Case cases[] = {
        {"an index word last", A + 24, 0, 0x44, A + 24},
        {"end moved back onto the start", A + 24, A, 0x99, A},
        {"end moved after the first group", A + 48, A + 20, 0x44, A + 20},
        {"end moved further", A + 24, A + 40, 0x88, A + 40},
    };
    for (const Case &c : cases) {
        add_mystique(); // a fresh worker, which nothing has woken yet
        // Two groups of FCOL writes, the second one past the first end.
        ram_words(A, {0x09090909, 0x11, 0x22, 0x33, 0x44, 0x09090909, 0x55, 0x66, 0x77, 0x88});
        card->fcol = 0x99;
        start_primary(A, c.end);
        if (c.moved_end)
            w32(PRIMEND, c.moved_end);
        drain();
        EXPECT_EQ(card->dma_state, MGA_DMA_IDLE) << c.name;
        EXPECT_EQ(card->fcol, c.fcol) << c.name;
        EXPECT_EQ(r32(PRIMADDRESS), c.addr_after) << c.name;
        tavo_test::fixture_run_usec(110);
        EXPECT_EQ(r8(STATUS + 2) & 0x02, 0x02) << c.name;
    }
}

// A secondary list the CPU starts with queued SECADDRESS and SECEND writes runs with no status
// poll from the guest: the card's own timers copy its words.
TEST_F(Mga, CpuStartedSecondaryListRunsOnTheTimers)
{
    add_mystique();
    ram_words(0x30000, {0x00000908, 0x0000B0B0, 0x0000F0F0});
    w32(0x2C40, 0x30000);
    w32(0x2C44, 0x3000C);
    bool idle = false;
    for (int i = 0; i < 5000 && !idle; i++) {
        tavo_test::fixture_run_usec(20);
        idle = card->dma_state == MGA_DMA_IDLE && card->secaddress == 0x3000C;
        if (!idle)
            thread_sleep(1);
    }
    ASSERT_TRUE(idle);
    drain();
    EXPECT_EQ(card->bcol, 0x0000B0B0u);
    EXPECT_EQ(card->fcol, 0x0000F0F0u);
}

// ---------------------------------------------------------------------------------------------
// Interrupts

TEST_F(Mga, VsyncInterruptAndItsClear)
{
    add_mystique();
    crtc(0x11, 0x10); // vsync interrupt enabled (bit 5 clear), not cleared (bit 4 set)
    mystique_vsync_callback(svga);
    EXPECT_EQ(r8(STATUS) & 0x10, 0x10);
    EXPECT_TRUE(irq());
    crtc(0x11, 0x10); // same value: VSYNCPEN stays
    EXPECT_EQ(r8(STATUS) & 0x10, 0x10);
    crtc(0x11, 0x00); // bit 4 clear: VSYNCPEN cleared, line lowered
    EXPECT_EQ(r8(STATUS) & 0x10, 0);
    EXPECT_FALSE(irq());
    // With bit 4 clear the vsync does not set VSYNCPEN.
    mystique_vsync_callback(svga);
    EXPECT_EQ(r8(STATUS) & 0x10, 0);
    // Bit 5 set disables the interrupt, VSYNCPEN is still recorded.
    crtc(0x11, 0x30);
    mystique_vsync_callback(svga);
    EXPECT_EQ(r8(STATUS) & 0x10, 0x10);
    EXPECT_FALSE(irq());
}

TEST_F(Mga, LineCompareSetsVlinepenOnly)
{
    add_mystique();
    EXPECT_EQ(mystique_line_compare(svga), 0);
    EXPECT_EQ(r8(STATUS) & 0x20, 0x20);
    EXPECT_FALSE(irq());
    w8(ICLEAR, 0x20);
    EXPECT_EQ(r8(STATUS) & 0x20, 0);
}

TEST_F(Mga, IclearKeepsAPendingVsyncInterrupt)
{
    add_mystique();
    w8(IEN, 0x01);
    card->status |= MGA_STATUS_SOFTRAPEN;
    crtc(0x11, 0x10);
    mystique_vsync_callback(svga);
    EXPECT_TRUE(irq());
    w8(ICLEAR, 0x01);
    EXPECT_TRUE(irq()); // vsync still pending and enabled
    crtc(0x11, 0x00);
    EXPECT_FALSE(irq());
}

TEST_F(Mga, StatusVsyncBitIsLive)
{
    add_mystique();
    svga->input_status |= 8;
    EXPECT_EQ(r8(STATUS) & 8, 8);
    svga->input_status &= ~8;
    EXPECT_EQ(r8(STATUS) & 8, 0);
    svga->vcount = 0x123;
    EXPECT_EQ(r32(0x1E20), 0x123u);
}

// ---------------------------------------------------------------------------------------------
// Mystique DAC and cursor

TEST_F(Mga, XregFile)
{
    add_mystique();
    EXPECT_EQ(xreg_read(0x3A), 7); // 6-bit DAC entry 0: all below 80h
    svga_set_ramdac_type(svga, 1);
    outb(0x3C8, 0);
    outb(0x3C9, 0xFF);
    outb(0x3C9, 0x00);
    outb(0x3C9, 0x90);
    EXPECT_EQ(xreg_read(0x3A), 2);
    xreg(0x1E, 0x00);
    EXPECT_EQ(svga->ramdac_type, 0);
    xreg(0x1E, 0x08);
    EXPECT_EQ(svga->ramdac_type, 1);
    EXPECT_EQ(xreg_read(0x2F), 0x40);
    EXPECT_EQ(xreg_read(0x4F), 0x40);
    xreg(0x38, 0xFF);
    EXPECT_EQ(xreg_read(0x38), 3);
    xreg(0x3E, 0xFF);
    EXPECT_EQ(xreg_read(0x3E), 0x1F);
    w8(0x3C0E, 64); // cursor top on line 0: no lines cut off
    xreg(0x05, 0xFF);
    xreg(0x04, 0x12);
    EXPECT_EQ(xreg_read(0x05), 0x1F);
    EXPECT_EQ(svga->hwcursor.addr, 0x1F12 << 10);
    xreg(0x06, 0x02);
    EXPECT_TRUE(svga->hwcursor.ena);
    xreg(0x06, 0x00);
    EXPECT_FALSE(svga->hwcursor.ena);
    xreg(0x0C, 0x11);
    xreg(0x0D, 0x22);
    xreg(0x0E, 0x33);
    EXPECT_EQ(card->cursor_colour[1], 0x332211u);
    EXPECT_EQ(xreg_read(0x0D), 0x22);
    EXPECT_EQ(xreg_read(0x50), 0xFF); // beyond the file
    xreg(0x50, 0x12);
}

TEST_F(Mga, MystiqueCursorModeTwo)
{
    add_mystique();
    xreg(0x06, 0x02);
    for (int i = 0; i < 3; i++)
        for (int b = 0; b < 3; b++)
            xreg(0x08 + 4 * i + b, (uint8_t)(0x10 * (i + 1) + b));
    const uint32_t c0 = 0x121110, c1 = 0x222120;
    // Cursor at screen x = 100: CURPOSX = 164, line 0 at XCURADD 1 (1 KB).
    w8(0x3C0C, 164);
    w8(0x3C0D, 0);
    w8(0x3C0E, 64);
    w8(0x3C0F, 0);
    xreg(0x04, 0x01);
    xreg(0x05, 0x00);
    EXPECT_EQ(svga->hwcursor.x, 100);
    EXPECT_EQ(svga->hwcursor.y, 0);
    // Plane A bits 63, 62 (pixels 0, 1); plane B bits 62, 61 (pixels 1, 2).
    uint64_t a = 0xC000000000000000ull, b = 0x6000000000000000ull;
    memcpy(svga->vram + 1024, &a, 8);
    memcpy(svga->vram + 1024 + 8, &b, 8);
    svga->hwcursor_latch = svga->hwcursor;
    uint32_t *row = buffer32->line[10];
    for (int x = 0; x < 200; x++)
        row[x] = 0x00ABCDEF;
    mystique_hwcursor_draw(svga, 10);
    EXPECT_EQ(svga->hwcursor_latch.addr, 1024 + 16);
    const int x0 = 100 + 32;
    EXPECT_EQ(row[x0 + 0], c1);                   // A set, B clear
    EXPECT_EQ(row[x0 + 1], 0x00ABCDEF ^ 0xFFFFFF); // A and B set: inverted
    EXPECT_EQ(row[x0 + 2], 0x00ABCDEFu);          // B set, A clear: unchanged
    EXPECT_EQ(row[x0 + 3], c0);                   // neither: colour 0
    EXPECT_EQ(row[x0 - 1], 0x00ABCDEFu);
    // Mode 1 draws nothing but still advances the address.
    xreg(0x06, 0x01);
    row[x0 + 3] = 0;
    mystique_hwcursor_draw(svga, 10);
    EXPECT_EQ(row[x0 + 3], 0u);
    EXPECT_EQ(svga->hwcursor_latch.addr, 1024 + 32);
    // A cursor partly off the left edge and one at the end of video memory stay inside.
    w8(0x3C0C, 0);
    xreg(0x06, 0x02);
    svga->hwcursor_latch = svga->hwcursor;
    svga->hwcursor_latch.addr = (int)(card->vram_mask - 7);
    mystique_hwcursor_draw(svga, 10);
}

TEST_F(Mga, StatusText)
{
    add_mystique();
    char text[4096] = "";
    card->pixel_count = 2000000;
    card->trap_count = 3000;
    mystique_add_status_info(text, sizeof(text), card);
    EXPECT_NE(strstr(text, "In SVGA mode\n2.000000 Mpixels/sec\n3.000000 ktraps/sec\n"), nullptr) << text;
    EXPECT_EQ(card->pixel_count, 0);
    text[0] = 0;
    ext(3, 0x80);
    mystique_add_status_info(text, sizeof(text), card); // no time elapsed: no division by zero
    EXPECT_NE(strstr(text, "In MGA mode\n0.000000 Mpixels/sec\n0.000000 ktraps/sec\n0.000000% CPU\n0.000000% CPU (real)\n"),
              nullptr)
        << text;
}

TEST_F(Mga, UnmodelledAccessesAreIgnored)
{
    add_mystique();
    w8(0x0010, 0x12);             // byte write into the DMA window
    mem_writeb_phys(ILOAD, 0x12); // byte write into the ILOAD aperture
    w8(0x1E10, 0x12);             // FIFOSTATUS is read-only
    EXPECT_EQ(r8(0x1E30), 0xFF);  // DMAMAP is write-only
    xreg(0x21, 0x00);
    EXPECT_EQ(xreg_read(0x21), 0xFF);
    EXPECT_EQ(pending_entries(), 0u);
    // An image-dump read with no dump running returns all ones.
    EXPECT_EQ(mem_readl_phys(ILOAD), 0xFFFFFFFFu);
    EXPECT_EQ(mem_readb_phys(ILOAD), 0xFF);
    EXPECT_EQ(r32(0x0000), 0xFFFFFFFFu);
}

} // namespace
