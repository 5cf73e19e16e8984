// S3 ViRGE and ViRGE/DX: PCI space, the register windows, subsystem status and the interrupt,
// CRTC and extended registers, the hardware cursor, and the 2D engine checked against video
// memory.
#include "video/vid_s3_virge.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "core/pit.h"
#include "core/savestate_types.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/vga_modes.h"
#include "video/vid_ddc.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

void seq(int reg, uint8_t v)
{
    outb(0x3C4, (uint8_t)reg);
    outb(0x3C5, v);
}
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

// A temporary folder that holds the ROM images and is the working directory (the card writes
// its video memory dump there when it closes).
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tavo_virge_XXXXXX";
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

constexpr uint32_t LFB = 0x70000000; // CR59 = 70h at reset
constexpr uint32_t MMIO = LFB + 0x1000000;

// 2D command bits
constexpr uint32_t CLIP = 1u << 1, MONO = 1u << 6, HOST = 1u << 7, MPAT = 1u << 8, TRANSP = 1u << 9;
constexpr uint32_t XP = 1u << 25, YP = 1u << 26, AUTO = 1u << 0;
constexpr uint32_t F16 = 1u << 2, F24 = 2u << 2;
constexpr uint32_t ALIGN_W = 1u << 10, ALIGN_D = 2u << 10;
constexpr uint32_t rop(uint8_t r) { return (uint32_t)r << 17; }
constexpr uint32_t cmd(int c) { return (uint32_t)c << 27; }

class Virge : public tavo_test::MachineTest {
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
        tmp.put("86c375_1.bin");
        config_set_int(0, s3_virge_device.name, "memory", 4);
        config_set_int(0, s3_virge_375_device.name, "memory", 4);
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
        PCI = 0;
    }
    void add(const device_t &d = s3_virge_device)
    {
        if (card)
            device_close_all();
        // A fresh bus each time: a closed card keeps its slot.
        PCI = 1;
        pci_init(1);
        pci_slot(6);
        pci_set_irq_routing(1, 11);
        card = static_cast<virge_t *>(device_add(&d));
        ASSERT_NE(card, nullptr);
        svga = &card->svga;
        outb(0x3C2, 0x63);
        crtc(0x38, 0x48); // unlock the extended registers
        if (card->pci_slot >= 0)
            pci_set_card_routing(card->pci_slot, 1);
    }
    uint8_t cfg(int reg) const { return pci_card_read[6](0, reg, pci_priv[6]); }
    void cfg_write(int reg, uint8_t v) const { pci_card_write[6](0, reg, v, pci_priv[6]); }
    static void w32(uint32_t off, uint32_t v) { mem_writel_phys(MMIO + off, v); }
    static uint32_t r32(uint32_t off) { return mem_readl_phys(MMIO + off); }
    void idle() const
    {
        accel_fifo_wait_idle(card);
        pci_apply_posted_irqs();
    }
    uint8_t *vram() const { return svga->vram; }
    // Mode 13h's timing with the enhanced mode at 16 bits per pixel: 320 pixels wide.
    void mode13_16bpp() const
    {
        vga_test::set_mode(vga_test::mode13);
        crtc(0x38, 0x48);
        outb(0x3CE, 5);
        outb(0x3CF, 0x40);
        crtc(0x3A, 0x10);
        crtc(0x67, 0x50);
    }
};

// ---------------------------------------------------------------------------------------------
// Device, PCI, windows

TEST_F(Virge, AvailableOnlyWithItsBios)
{
    EXPECT_EQ(s3_virge_device.available(), 1);
    EXPECT_EQ(s3_virge_375_device.available(), 1);
    fs::remove(tmp.dir / "86c375_1.bin");
    EXPECT_EQ(s3_virge_375_device.available(), 0);
    EXPECT_EQ(s3_virge_device.available(), 1);
}

TEST_F(Virge, PciIdentityOfBothBoards)
{
    struct Case {
        const device_t *dev;
        uint8_t id_lo, id_hi;
    } cases[] = {{&s3_virge_device, 0x31, 0x56}, {&s3_virge_375_device, 0x01, 0x8A}};
    for (const auto &c : cases) {
        add(*c.dev);
        EXPECT_EQ(cfg(0), 0x33);
        EXPECT_EQ(cfg(1), 0x53);
        EXPECT_EQ(cfg(2), c.id_lo);
        EXPECT_EQ(cfg(3), c.id_hi);
        EXPECT_EQ(cfg(0x0B), 3);
        EXPECT_EQ(cfg(0x3D), 1);
        EXPECT_EQ(cfg(0x3E), 4);
        EXPECT_EQ(cfg(0x3F), 0xFF);
        EXPECT_EQ(cfg(0x40), 0);
        EXPECT_EQ(crtc_read(0x2D), c.id_hi);
        EXPECT_EQ(crtc_read(0x2E), c.id_lo);
        EXPECT_EQ(crtc_read(0x30), 0xE1);
        cfg_write(0, 0x12); // read-only
        EXPECT_EQ(cfg(0), 0x33);
        device_close_all();
        card = nullptr;
    }
}

TEST_F(Virge, PciCommandGatesPortsAndMemory)
{
    add();
    EXPECT_EQ(cfg(4), 3);
    cfg_write(4, 0);
    EXPECT_EQ(inb(0x3D4), 0xFF); // ports not answered
    EXPECT_EQ(card->linear_mapping.enable, 0);
    EXPECT_EQ(card->new_mmio_mapping.enable, 0);
    EXPECT_EQ(svga->window_mapping.enable, 0);
    cfg_write(4, 0xFF);
    EXPECT_EQ(cfg(4), 0x27);
    cfg_write(4, 0x03); // installing twice must not double the handlers
    outb(0x3D4, 0x38);
    EXPECT_EQ(inb(0x3D4), 0x38);
    EXPECT_EQ(card->new_mmio_mapping.enable, 1);

    cfg_write(0x13, 0xE3);
    EXPECT_EQ(cfg(0x13), 0xE0);
    EXPECT_EQ(crtc_read(0x59), 0xE0);
    EXPECT_EQ(card->new_mmio_mapping.base, 0xE1000000u);

    // ROM base register
    EXPECT_EQ(mem_readb_phys(0xC0000), 0xFF); // a PCI card's ROM starts hidden
    cfg_write(0x32, 0x0D);
    cfg_write(0x33, 0x00);
    cfg_write(0x30, 0x01);
    EXPECT_EQ(mem_readb_phys(0xD0000), 0x55);
    EXPECT_EQ(cfg(0x30), 1);
    cfg_write(0x30, 0x00);
    EXPECT_EQ(mem_readb_phys(0xD0000), 0xFF);
}

TEST_F(Virge, RomBaseRegisterWithoutAnImage)
{
    fs::remove(tmp.dir / "s3virge.bin");
    add();
    cfg_write(0x32, 0x0D);
    cfg_write(0x30, 0x01);
    EXPECT_EQ(mem_readb_phys(0xD0000), 0xFF);
    EXPECT_EQ(cfg(0x30), 1);
}

TEST_F(Virge, ApertureLayout)
{
    add();
    // Linear window at CR59:CR5A with the size of CR58; the register space 16 MB above it.
    seq(2, 0x0F);
    seq(4, 0x0E);
    outb(0x3CE, 8);
    outb(0x3CF, 0xFF);
    crtc(0x58, 0x13); // on, 4 MB
    EXPECT_EQ(card->linear_mapping.base, LFB);
    EXPECT_EQ(card->linear_mapping.size, 0x400000u);
    mem_writel_phys(LFB + 0x1234, 0xCAFEF00D);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(vram() + 0x1234), 0xCAFEF00Du);
    EXPECT_EQ(mem_readl_phys(LFB + 0x1234), 0xCAFEF00Du);
    // The register space answers at its offsets: image area FFh, VGA ports, status.
    EXPECT_EQ(mem_readb_phys(MMIO + 0x100), 0xFF);
    mem_writeb_phys(MMIO + 0x83D4, 0x4A); // CRTC index through the register space
    EXPECT_EQ(mem_readb_phys(MMIO + 0x83D4), 0x4A);
    EXPECT_EQ(r32(0x8504) & 0x1000, 0x1000u);

    // A word write at 83D4h sets the index and the register; a dword write there is ignored.
    mem_writew_phys(MMIO + 0x83D4, 0x5569);
    EXPECT_EQ(card->display_start_ext, 0x15);
    mem_writel_phys(MMIO + 0x83D4, 0x0369);
    EXPECT_EQ(card->display_start_ext, 0x15);

    // Sizes by CR58 bits 0-1, the base aligned down to the size.
    struct Case {
        uint8_t cr58, cr5a;
        uint32_t base, size;
    } cases[] = {{0x10, 0x01, LFB + 0x10000, 0x10000},
                 {0x11, 0x12, LFB + 0x100000, 0x100000},
                 {0x12, 0x35, LFB + 0x200000, 0x200000}};
    for (const auto &c : cases) {
        crtc(0x5A, c.cr5a);
        crtc(0x58, c.cr58);
        EXPECT_EQ(card->linear_mapping.base, c.base) << std::hex << (int)c.cr58;
        EXPECT_EQ(card->linear_mapping.size, c.size);
    }
    // A base of A0000h keeps the banked window there, 64 KB, and no linear window.
    crtc(0x59, 0);
    crtc(0x5A, 0x0A);
    crtc(0x58, 0x10);
    EXPECT_EQ(card->linear_mapping.enable, 0);
    EXPECT_EQ(svga->window_mapping.base, 0xA0000u);
    EXPECT_EQ(svga->window_mapping.size, 0x10000u);
    crtc(0x58, 0x00);
    EXPECT_EQ(svga->plain_fb, 0);

    // Legacy register window at A0000h (64 KB) or B8000h (32 KB).
    crtc(0x53, 0x10);
    EXPECT_EQ(card->mmio_mapping.base, 0xA0000u);
    EXPECT_EQ(card->mmio_mapping.size, 0x10000u);
    EXPECT_EQ(card->new_mmio_mapping.enable, 0);
    EXPECT_EQ(mem_readl_phys(0xA8504) & 0x1000, 0x1000u);
    crtc(0x53, 0x30);
    EXPECT_EQ(card->mmio_mapping.base, 0xB8000u);
    EXPECT_EQ(card->mmio_mapping.size, 0x8000u);
    crtc(0x53, 0x00);
    EXPECT_EQ(card->mmio_mapping.enable, 0);
}

// ---------------------------------------------------------------------------------------------
// Subsystem status, control and the interrupt

TEST_F(Virge, SubsystemStatusAndInterruptLine)
{
    add();
    idle();
    EXPECT_EQ(r32(0x8504), 0x3000u); // idle, nothing pending
    EXPECT_EQ(mem_readb_phys(MMIO + 0x8505), 0x30);

    w32(0xA4F4, 0x12); // any engine write: the FIFO empties afterwards
    idle();
    EXPECT_EQ(r32(0x8504), 0x3048u);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]); // nothing enabled

    w32(0x8504, 0x4800); // enable the FIFO-empty bit 6 and bit 3, clear nothing
    EXPECT_FALSE(pci_irq_active[card->pci_slot]); // CR32 bit 4 still off
    crtc(0x32, 0x10);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    w32(0x8504, 0x4848); // acknowledge
    EXPECT_EQ(r32(0x8504) & 0xFF, 0u);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);

    w32(0xA4F4, 0x34); // the worker raises it again
    idle();
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    crtc(0x32, 0x00);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);

    // 3D-done only: clears bit 1 and enables only bit 1.
    crtc(0x32, 0x10);
    w32(0x8504, 0x0202);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
    card->int_status.fetch_or(2);
    s3_virge_update_irq(card);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    w32(0x8504, 0x0202);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
}

TEST_F(Virge, VerticalBlankInterruptOnTheDxOnly)
{
    add(s3_virge_device);
    EXPECT_EQ(svga->vblank_start, nullptr);
    add(s3_virge_375_device);
    ASSERT_NE(svga->vblank_start, nullptr);
    crtc(0x32, 0x10);
    w32(0x8504, 0x0100);
    svga->vblank_start(svga);
    EXPECT_EQ(r32(0x8504) & 1, 1u);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    w32(0x8504, 0x0101);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
}

TEST_F(Virge, SerialPortDrivesTheMonitorLines)
{
    add();
    mem_writel_phys(MMIO + 0xFF20, 0xAB13); // only the low byte counts
    EXPECT_EQ(card->serial_port, 0x13);
    EXPECT_EQ(mem_readb_phys(MMIO + 0xFF20), 0x13 | 4 | 8); // both lines released high
    EXPECT_EQ(mem_readb_phys(MMIO + 0xFF21), 0x13 | 4 | 8);
    mem_writeb_phys(MMIO + 0xFF20, 0x10); // our side pulls both low: no line bits
    EXPECT_EQ(mem_readb_phys(MMIO + 0xFF20), 0x10);
}

TEST_F(Virge, EngineRegistersReadBackAfterTheQueue)
{
    add();
    w32(0xA4D4, 0x12345F);
    w32(0xA4E4, 0x0FFF0808);
    w32(0xA504, 0xFFFFFFFF);
    w32(0xACE8, 0xA5A5A5A5); // polygon set alias of the mono pattern
    w32(0xA8F4, 0x77); // line set alias of the pattern foreground
    EXPECT_EQ(r32(0xA4D4), 0x123458u);
    EXPECT_EQ(r32(0xA4E4), 0x0FF80808u);
    EXPECT_EQ(r32(0xA504), 0x07FF07FFu);
    EXPECT_EQ(r32(0xA4E8), 0xA5A5A5A5u);
    EXPECT_EQ(r32(0xA4F4), 0x77u);
    EXPECT_EQ(r32(0xA600), 0xFFFFFFFFu); // nothing there
}

// ---------------------------------------------------------------------------------------------
// CRTC and extended registers

TEST_F(Virge, ExtendedRegistersLockAndReadBack)
{
    add();
    crtc(0x38, 0x00);
    crtc(0x6A, 0x05);
    EXPECT_EQ(card->bank, 0);
    crtc(0x38, 0x48);
    crtc(0x6A, 0x05);
    EXPECT_EQ(card->bank, 5);
    EXPECT_EQ(crtc_read(0x35) & 0x0F, 5);
    crtc(0x51, 0x0C); // bank bits 4-5
    EXPECT_EQ(card->bank, 0x35);
    EXPECT_EQ(crtc_read(0x51) & 0x0C, 0x0C);
    EXPECT_EQ(crtc_read(0x36) & 3, 2);

    // CR07 with CR11 bit 7: only bit 4 changes; CR00-06 locked.
    crtc(0x07, 0x00);
    crtc(0x11, 0x80);
    crtc(0x07, 0xFF);
    EXPECT_EQ(svga->crtc_regs[7], 0x10);
    crtc(0x01, 0x33);
    EXPECT_NE(svga->crtc_regs[1], 0x33);

    // Cursor colour stacks: three bytes, the fourth write does nothing, then byte 0 again.
    (void)crtc_read(0x45);
    for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55})
        crtc(0x4A, v);
    EXPECT_EQ(card->cursor_fg, 0x332255u);

    struct Bpp {
        uint8_t cr67;
        int bpp;
    } bpps[] = {{0x30, 15}, {0x50, 16}, {0x70, 24}, {0xD0, 32}, {0x90, 8}, {0xB0, 8}, {0x00, 8}};
    for (const auto &b : bpps) {
        crtc(0x67, b.cr67);
        EXPECT_EQ(svga->bpp, b.bpp) << std::hex << (int)b.cr67;
    }
}

TEST_F(Virge, FrameSizeAndDepthFromTheRegisters)
{
    add();
    mode13_16bpp();
    EXPECT_EQ(svga->render, svga_render_16bpp_highres);
    EXPECT_EQ(svga->display_width, 320);
    *reinterpret_cast<uint16_t *>(vram()) = 0xF800;
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    EXPECT_EQ(svga->res_x, 320);
    EXPECT_EQ(svga->res_y, 200); // the double-scanned 400 lines of the mode
    EXPECT_EQ(buffer32->line[0][32] & 0xFFFFFF, video_16to32[0xF800] & 0xFFFFFF);

    // Overflow bits of CR5E.
    const int end = svga->display_end_line, total = svga->total_lines;
    crtc(0x5E, 0x01);
    EXPECT_EQ(svga->total_lines, total + 1024);
    EXPECT_EQ(svga->display_end_line, end);
    crtc(0x5E, 0x00);
    // Display start bits 16-20 from CR69.
    crtc(0x69, 0x03);
    EXPECT_EQ(svga->start_address >> 16, 3);
}

TEST_F(Virge, PixelClockFromTheSynthesiser)
{
    struct Case {
        const device_t *dev;
        uint8_t sr12, sr13;
        double freq;
    } cases[] = {
        {&s3_virge_device, 0x23, 48, 14318184.0 * 50 / (5 * 2)},
        {&s3_virge_device, 0x83, 48, 14318184.0 * 50 / 5}, // R masked to 2 bits: 4 -> 0
        {&s3_virge_375_device, 0x83, 48, 14318184.0 * 50 / (5 * 16)},
    };
    for (const auto &c : cases) {
        add(*c.dev);
        outb(0x3C2, 0x6F);
        seq(0x08, 0x06);
        seq(0x12, c.sr12);
        seq(0x13, c.sr13);
        EXPECT_NEAR(svga->dot_clock, (double)cpuclock * 4294967296.0 / c.freq, svga->dot_clock * 1e-9);
        device_close_all();
        card = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Hardware cursor

TEST_F(Virge, CursorPositionAndPlanes)
{
    add();
    crtc(0x46, 0x01);
    crtc(0x47, 0x23);
    crtc(0x48, 0x00);
    crtc(0x49, 0x40);
    crtc(0x4C, 0x00);
    crtc(0x4D, 0x02);
    crtc(0x4E, 0x00);
    crtc(0x4F, 0x02);
    crtc(0x45, 0x01);
    EXPECT_EQ(svga->hwcursor.ena, 1);
    EXPECT_EQ(svga->hwcursor.x, 0x123);
    EXPECT_EQ(svga->hwcursor.y, 0x40);
    EXPECT_EQ(svga->hwcursor.addr, 0x800 + 2 * 16);

    struct Case {
        bool x11;
        uint16_t and_bits, xor_bits;
        uint32_t expect[4]; // pixels 0-3 of the line over a frame of 0x123456
    } cases[] = {
        // Windows: AND clear = colour (XOR picks fg), AND+XOR inverts, AND alone transparent.
        {false, 0x3000, 0xA000, {0xFF0000, 0x0000FF, 0xEDCBA9, 0x123456}},
        // X11: AND set draws (XOR picks fg), AND clear transparent.
        {true, 0xC000, 0x8000, {0xFF0000, 0x0000FF, 0x123456, 0x123456}},
    };
    svga->bpp = 32;
    card->cursor_fg = 0xFF0000;
    card->cursor_bg = 0x0000FF;
    for (const auto &c : cases) {
        crtc(0x55, c.x11 ? 0x10 : 0x00);
        uint8_t *v = vram() + 0x1000;
        memset(v, 0, 16);
        v[0] = (uint8_t)(c.and_bits >> 8);
        v[1] = (uint8_t)c.and_bits;
        v[2] = (uint8_t)(c.xor_bits >> 8);
        v[3] = (uint8_t)c.xor_bits;
        if (!c.x11)
            memset(v + 4, 0xFF, 12), v[6] = v[7] = v[10] = v[11] = v[14] = v[15] = 0; // rest transparent
        else
            memset(v + 4, 0, 12);
        svga->hwcursor_latch = svga->hwcursor;
        svga->hwcursor_latch.x = 10;
        svga->hwcursor_latch.xoff = 0;
        svga->hwcursor_latch.addr = 0x1000;
        uint32_t *line = buffer32->line[5];
        for (int i = 0; i < 100; i++)
            line[i] = 0x123456;
        s3_virge_hwcursor_draw(svga, 5);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(line[32 + 10 + i] & 0xFFFFFF, c.expect[i]) << c.x11 << " pixel " << i;
        EXPECT_EQ(line[32 + 10 + 20] & 0xFFFFFF, 0x123456u);
        EXPECT_EQ(line[32 + 9] & 0xFFFFFF, 0x123456u);
        EXPECT_EQ(svga->hwcursor_latch.addr, 0x1010); // 16 bytes per cursor line
    }
    // An x offset cuts pixels off the left: pixel 4 of the image lands on x.
    crtc(0x55, 0);
    uint8_t *v = vram() + 0x1000;
    memset(v, 0, 16);
    v[0] = 0xF7; v[1] = 0xFF; // AND clear only at image pixel 4
    v[2] = 0x08;              // XOR set there: foreground
    for (int g = 1; g < 4; g++)
        v[4 * g] = v[4 * g + 1] = 0xFF;
    svga->hwcursor_latch = svga->hwcursor;
    svga->hwcursor_latch.x = 10;
    svga->hwcursor_latch.xoff = 4;
    svga->hwcursor_latch.addr = 0x1000;
    uint32_t *line = buffer32->line[6];
    for (int i = 0; i < 100; i++)
        line[i] = 0x123456;
    s3_virge_hwcursor_draw(svga, 6);
    EXPECT_EQ(line[32 + 10] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(line[32 + 9] & 0xFFFFFF, 0x123456u);
}

TEST_F(Virge, CursorAddressWrapsInsideVideoMemory)
{
    add();
    svga->bpp = 32;
    svga->hwcursor_latch = svga->hwcursor;
    svga->hwcursor_latch.x = 0;
    svga->hwcursor_latch.addr = (int)svga->vram_wrap - 5; // straddles the end
    s3_virge_hwcursor_draw(svga, 2);
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// 2D engine

struct Engine {
    // Common set-up: 8 bpp, destination and source base 0, strides 1024.
    static void base(uint32_t stride = 1024)
    {
        mem_writel_phys(MMIO + 0xA4D4, 0);
        mem_writel_phys(MMIO + 0xA4D8, 0);
        mem_writel_phys(MMIO + 0xA4E4, (stride << 16) | stride);
    }
    static void rect(int sx, int sy, int dx, int dy, int w, int h)
    {
        mem_writel_phys(MMIO + 0xA504, ((uint32_t)w << 16) | (uint32_t)h);
        mem_writel_phys(MMIO + 0xA508, ((uint32_t)sx << 16) | (uint32_t)sy);
        mem_writel_phys(MMIO + 0xA50C, ((uint32_t)dx << 16) | (uint32_t)dy);
    }
};

struct BltCase {
    const char *name;
    std::function<void(uint8_t *vram)> prepare; // video memory before
    std::function<void()> program;              // register writes through the register space
    std::function<void(const uint8_t *vram)> check;
};

uint8_t px8(const uint8_t *v, int x, int y) { return v[y * 1024 + x]; }

TEST_F(Virge, TwoDimensionalEngine)
{
    add();
    const BltCase cases[] = {
        {"fill with the pattern colour", [](uint8_t *) {},
         [] {
             Engine::base();
             Engine::rect(0, 0, 10, 5, 3, 2);
             w32(0xA4F4, 0x5A);
             w32(0xA4E8, 0); // the pattern registers do not matter
             w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
         },
         [](const uint8_t *v) {
             for (int y = 5; y < 7; y++)
                 for (int x = 10; x < 14; x++)
                     EXPECT_EQ(px8(v, x, y), 0x5A) << x << "," << y;
             EXPECT_EQ(px8(v, 14, 5), 0);
             EXPECT_EQ(px8(v, 9, 5), 0);
             EXPECT_EQ(px8(v, 10, 7), 0);
         }},
        {"fill with source copy writes zeros", [](uint8_t *v) { memset(v, 0xFF, 8 * 1024); },
         [] {
             Engine::base();
             Engine::rect(0, 0, 2, 2, 1, 2);
             w32(0xA4F4, 0x5A);
             w32(0xA500, cmd(2) | rop(0xCC) | XP | YP);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 2, 2), 0);
             EXPECT_EQ(px8(v, 3, 3), 0);
             EXPECT_EQ(px8(v, 4, 2), 0xFF);
         }},
        {"width 0 height 1 is one pixel, height 0 nothing", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xA4F4, 0x11);
             Engine::rect(0, 0, 20, 20, 0, 1);
             w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
             Engine::rect(0, 0, 30, 30, 5, 0);
             w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 20, 20), 0x11);
             EXPECT_EQ(px8(v, 21, 20), 0);
             EXPECT_EQ(px8(v, 20, 21), 0);
             EXPECT_EQ(px8(v, 19, 20), 0);
             EXPECT_EQ(px8(v, 30, 30), 0);
         }},
        {"screen copy forward",
         [](uint8_t *v) {
             for (int y = 0; y < 3; y++)
                 for (int x = 0; x < 8; x++)
                     v[y * 1024 + x] = (uint8_t)(y * 16 + x + 1);
         },
         [] {
             Engine::base();
             Engine::rect(0, 0, 100, 10, 7, 3);
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP);
         },
         [](const uint8_t *v) {
             for (int y = 0; y < 3; y++)
                 for (int x = 0; x < 8; x++)
                     EXPECT_EQ(px8(v, 100 + x, 10 + y), y * 16 + x + 1);
             EXPECT_EQ(px8(v, 108, 10), 0);
             EXPECT_EQ(px8(v, 100, 13), 0);
         }},
        {"overlapping copy backward",
         [](uint8_t *v) {
             for (int y = 0; y < 3; y++)
                 for (int x = 0; x < 8; x++)
                     v[y * 1024 + x] = (uint8_t)(y * 16 + x + 1);
         },
         [] {
             Engine::base();
             // Both direction bits clear: start at the bottom-right corner.
             Engine::rect(7, 2, 9, 3, 7, 3);
             w32(0xA500, cmd(0) | rop(0xCC));
         },
         [](const uint8_t *v) {
             for (int y = 0; y < 3; y++)
                 for (int x = 0; x < 8; x++)
                     EXPECT_EQ(px8(v, 2 + x, 1 + y), y * 16 + x + 1) << x << "," << y;
         }},
        {"ROP zeros, ones and destination at 16 and 24 bpp", [](uint8_t *v) { memset(v, 0x5C, 8 * 1024); },
         [] {
             Engine::base();
             Engine::rect(0, 0, 0, 0, 1, 2);
             w32(0xA500, cmd(2) | rop(0x00) | XP | YP | F16);
             Engine::rect(0, 0, 0, 4, 0, 1);
             w32(0xA500, cmd(2) | rop(0xFF) | XP | YP | F24);
             Engine::rect(0, 0, 0, 6, 3, 1);
             w32(0xA500, cmd(2) | rop(0xAA) | XP | YP | F24);
         },
         [](const uint8_t *v) {
             for (int i = 0; i < 4; i++) {
                 EXPECT_EQ(px8(v, i, 0), 0);
                 EXPECT_EQ(px8(v, i, 1), 0);
             }
             EXPECT_EQ(px8(v, 4, 0), 0x5C);
             EXPECT_EQ(px8(v, 0, 4), 0xFF);
             EXPECT_EQ(px8(v, 2, 4), 0xFF);
             EXPECT_EQ(px8(v, 3, 4), 0x5C); // the byte after a 24-bit pixel stays
             EXPECT_EQ(px8(v, 0, 6), 0x5C);
         }},
        {"ROP pattern xor destination", [](uint8_t *v) { v[0] = 0x0F; },
         [] {
             Engine::base();
             Engine::rect(0, 0, 0, 0, 0, 1);
             w32(0xA4F4, 0xFF);
             w32(0xA500, cmd(2) | rop(0x5A) | XP | YP);
         },
         [](const uint8_t *v) { EXPECT_EQ(px8(v, 0, 0), 0xF0); }},
        {"mono pattern", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xA4E8, 0x01010103); // row 0: pixels 0 and 1; rows 1-3: pixel 0
             w32(0xA4EC, 0x80808080); // rows 4-7: pixel 7
             w32(0xA4F0, 0x22);
             w32(0xA4F4, 0xEE);
             Engine::rect(0, 0, 0, 0, 7, 7);
             w32(0xA500, cmd(0) | rop(0xF0) | XP | YP | MPAT);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 0, 0), 0xEE);
             EXPECT_EQ(px8(v, 1, 0), 0xEE);
             EXPECT_EQ(px8(v, 2, 0), 0x22);
             EXPECT_EQ(px8(v, 1, 1), 0x22);
             EXPECT_EQ(px8(v, 0, 3), 0xEE);
             EXPECT_EQ(px8(v, 7, 4), 0xEE);
             EXPECT_EQ(px8(v, 0, 4), 0x22);
         }},
        {"colour pattern", [](uint8_t *) {},
         [] {
             Engine::base();
             for (uint32_t i = 0; i < 64; i += 4)
                 w32(0xA000 + i, (i + 1) | (i + 2) << 8 | (i + 3) << 16 | (i + 4) << 24);
             Engine::rect(0, 0, 8, 8, 7, 8);
             w32(0xA500, cmd(0) | rop(0xF0) | XP | YP);
         },
         [](const uint8_t *v) {
             for (int y = 0; y < 8; y++)
                 for (int x = 0; x < 8; x++)
                     EXPECT_EQ(px8(v, 8 + x, 8 + y), y * 8 + x + 1);
         }},
        {"transparent screen source skips the source colour",
         [](uint8_t *v) {
             for (int x = 0; x < 4; x++)
                 v[x] = x & 1 ? 0x77 : 0x10;
             memset(v + 1024 * 4, 0x99, 4);
         },
         [] {
             Engine::base();
             w32(0xA4FC, 0x77);
             Engine::rect(0, 0, 0, 4, 3, 1);
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | TRANSP);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 0, 4), 0x10);
             EXPECT_EQ(px8(v, 1, 4), 0x99);
             EXPECT_EQ(px8(v, 2, 4), 0x10);
             EXPECT_EQ(px8(v, 3, 4), 0x99);
         }},
        {"clipping", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xA4DC, (12u << 16) | 13);
             w32(0xA4E0, (3u << 16) | 3);
             w32(0xA4F4, 0x44);
             Engine::rect(0, 0, 10, 2, 9, 3);
             w32(0xA500, cmd(2) | rop(0xF0) | XP | YP | CLIP);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 12, 3), 0x44);
             EXPECT_EQ(px8(v, 13, 3), 0x44);
             EXPECT_EQ(px8(v, 11, 3), 0);
             EXPECT_EQ(px8(v, 14, 3), 0);
             EXPECT_EQ(px8(v, 12, 2), 0);
             EXPECT_EQ(px8(v, 12, 4), 0);
         }},
        {"colour host data, dword lines", [](uint8_t *) {},
         [] {
             Engine::base();
             Engine::rect(0, 0, 0, 0, 2, 2); // 3 x 2
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | HOST | ALIGN_D);
             w32(0x0000, 0xAA030201); // the fourth byte is line padding
             w32(0x0000, 0xBB060504);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 0, 0), 1);
             EXPECT_EQ(px8(v, 1, 0), 2);
             EXPECT_EQ(px8(v, 2, 0), 3);
             EXPECT_EQ(px8(v, 3, 0), 0);
             EXPECT_EQ(px8(v, 0, 1), 4);
             EXPECT_EQ(px8(v, 2, 1), 6);
         }},
        {"mono host data, width 9 word aligned", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xA4FC, 0xF1);
             w32(0xA4F8, 0x0B);
             Engine::rect(0, 0, 0, 0, 8, 2);
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | HOST | MONO | ALIGN_W);
             mem_writew_phys(MMIO + 0x10, 0xFFA5); // low byte: first 8 pixels; high byte bit 7: the 9th
             mem_writew_phys(MMIO + 0x10, 0x7F00); // line 2: 9 background pixels
         },
         [](const uint8_t *v) {
             const uint8_t line0[9] = {0xF1, 0x0B, 0xF1, 0x0B, 0x0B, 0xF1, 0x0B, 0xF1, 0xF1};
             for (int x = 0; x < 9; x++)
                 EXPECT_EQ(px8(v, x, 0), line0[x]) << x;
             for (int x = 0; x < 9; x++)
                 EXPECT_EQ(px8(v, x, 1), 0x0B) << x;
             EXPECT_EQ(px8(v, 9, 0), 0);
             EXPECT_EQ(px8(v, 9, 1), 0);
         }},
        {"transparent mono host data", [](uint8_t *v) { memset(v, 0x66, 8); },
         [] {
             Engine::base();
             w32(0xA4FC, 0xF1);
             Engine::rect(0, 0, 0, 0, 7, 1);
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | HOST | MONO | TRANSP);
             mem_writeb_phys(MMIO, 0x81);
         },
         [](const uint8_t *v) {
             EXPECT_EQ(px8(v, 0, 0), 0xF1);
             EXPECT_EQ(px8(v, 1, 0), 0x66);
             EXPECT_EQ(px8(v, 7, 0), 0xF1);
         }},
        {"24 bpp host data: three dwords carry four pixels", [](uint8_t *) {},
         [] {
             Engine::base();
             Engine::rect(0, 0, 0, 0, 3, 2);
             w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | HOST | F24 | ALIGN_D);
             w32(0, 0x44112233);
             w32(0, 0x55664433);
             w32(0, 0x77888899);
             w32(0, 0x00ABCDEF); // line 2 starts on a fresh dword
             w32(0, 0);
             w32(0, 0);
         },
         [](const uint8_t *v) {
             auto p24 = [&](int x, int y) { return v[y * 1024 + 3 * x] | v[y * 1024 + 3 * x + 1] << 8 | v[y * 1024 + 3 * x + 2] << 16; };
             EXPECT_EQ(p24(0, 0), 0x112233);
             EXPECT_EQ(p24(1, 0), 0x443344);
             EXPECT_EQ(p24(2, 0), 0x995566);
             EXPECT_EQ(p24(3, 0), 0x778888);
             EXPECT_EQ(p24(0, 1), 0xABCDEF);
         }},
        {"line run, two rows", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xA8D8, 0);
             w32(0xA8E4, (1024u << 16) | 1024);
             w32(0xA8F4, 0x3C);
             w32(0xA900, cmd(3) | rop(0xF0) | AUTO);
             w32(0xA96C, (10u << 16) | 17);
             w32(0xA970, 5u << 20);
             w32(0xA974, 10u << 20);
             w32(0xA978, 50);
             w32(0xA97C, 2u | 0x80000000u); // left to right; starts the run
         },
         [](const uint8_t *v) {
             for (int x = 10; x < 15; x++)
                 EXPECT_EQ(px8(v, x, 50), 0x3C) << x;
             EXPECT_EQ(px8(v, 15, 50), 0);
             EXPECT_EQ(px8(v, 9, 50), 0);
             for (int x = 15; x < 18; x++)
                 EXPECT_EQ(px8(v, x, 49), 0x3C) << x;
             EXPECT_EQ(px8(v, 18, 49), 0);
             EXPECT_EQ(px8(v, 14, 49), 0);
         }},
        {"polygon rows continue from the previous edges", [](uint8_t *) {},
         [] {
             Engine::base();
             w32(0xACE8, 0xFFFFFFFF);
             w32(0xACEC, 0xFFFFFFFF);
             w32(0xACF4, 0x6D);
             w32(0xAD68, 1u << 20);  // right edge grows by one per row
             w32(0xAD6C, 14u << 20);
             w32(0xAD70, 0);
             w32(0xAD74, 10u << 20);
             w32(0xAD78, 30);
             w32(0xAD00, cmd(5) | rop(0xF0) | MPAT | AUTO);
             w32(0xAD7C, 2u | (3u << 28)); // reload both edges, two rows
             w32(0xAD7C, 1u); // one more row from where the edges are
         },
         [](const uint8_t *v) {
             for (int x = 10; x <= 14; x++)
                 EXPECT_EQ(px8(v, x, 30), 0x6D) << x;
             EXPECT_EQ(px8(v, 15, 30), 0);
             EXPECT_EQ(px8(v, 15, 29), 0x6D);
             EXPECT_EQ(px8(v, 16, 29), 0);
             EXPECT_EQ(px8(v, 16, 28), 0x6D);
             EXPECT_EQ(px8(v, 9, 28), 0);
             EXPECT_EQ(px8(v, 10, 27), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        idle();
        memset(vram(), 0, 64 * 1024);
        c.prepare(vram());
        c.program();
        idle();
        c.check(vram());
    }
}

// Nine points of the 320x200 picture (32 pixels of border at the left) show the 16-bit pixel.
void expect_picture_of(uint16_t pixel)
{
    const uint32_t want = video_16to32[pixel] & 0xFFFFFF;
    for (int y : {0, 100, 199})
        for (int x : {32, 32 + 160, 32 + 319})
            EXPECT_EQ(buffer32->line[y][x] & 0xFFFFFF, want) << x << "," << y;
}

// The 2D engine fills video memory outside the picture on its worker while the emulation
// thread scans the screen out and counts the changed pages down; once shown, the last fill is
// what the screen has.
TEST_F(Virge, EngineFillsWhileTheScreenIsScannedOut)
{
    add();
    mode13_16bpp();
    for (uint8_t colour = 1; colour <= 12; colour++) {
        Engine::base();
        w32(0xA4D8, 2 * 1024 * 1024); // the destination: 256 KB from 2 MB, away from the picture
        Engine::rect(0, 0, 0, 0, 1023, 256);
        w32(0xA4F4, colour);
        w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
        ASSERT_TRUE(video_test::run_frames_on(frames, 1, 5000)); // scan-out while the engine runs
    }
    idle();
    EXPECT_EQ(vram()[2 * 1024 * 1024], 12);
    EXPECT_EQ(vram()[2 * 1024 * 1024 + 256 * 1024 - 1], 12);
    crtc(0x69, 0x08); // display start at 2 MB
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    expect_picture_of(0x0C0C);
}

// The engine fills the picture itself while the emulation thread scans it out and the CPU
// reads and writes the same bytes through the linear window (a torn picture, as on the card);
// the screen then shows the last fill and the CPU reads it back.
TEST_F(Virge, EngineFillsThePictureWhileTheCpuAndTheScanOutUseIt)
{
    add();
    mode13_16bpp();
    crtc(0x58, 0x13); // linear window on, 4 MB
    uint32_t seen = 0;
    for (uint8_t colour = 1; colour <= 12; colour++) {
        Engine::base();
        Engine::rect(0, 0, 0, 0, 1023, 256); // 256 KB from 0: the whole picture
        w32(0xA4F4, colour);
        w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
        for (uint32_t off = 0; off < 256 * 1024; off += 4096) {
            seen |= mem_readl_phys(LFB + off) | mem_readb_phys(LFB + off + 1);
            mem_writel_phys(LFB + off + 8, 0x55555555);
            mem_writew_phys(LFB + off + 12, 0x5555);
            mem_writeb_phys(LFB + off + 14, 0x55);
        }
        ASSERT_TRUE(video_test::run_frames_on(frames, 1, 5000)); // scan-out while the engine runs
    }
    EXPECT_NE(seen, 0u);
    idle();
    Engine::base();
    Engine::rect(0, 0, 0, 0, 1023, 256);
    w32(0xA4F4, 0x0C);
    w32(0xA500, cmd(2) | rop(0xF0) | XP | YP);
    idle();
    EXPECT_EQ(mem_readl_phys(LFB + 4096 + 8), 0x0C0C0C0Cu);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 5000));
    video_wait_for_blit();
    expect_picture_of(0x0C0C);
}

TEST_F(Virge, EngineNeverWritesOutsideVideoMemory)
{
    config_set_int(0, s3_virge_device.name, "memory", 2);
    add();
    ASSERT_EQ(card->vram_size_mb, 2);
    Engine::base(4088);
    w32(0xA4D4, 0xFFFFFFF8);
    w32(0xA4D8, 0xFFFFFFF8);
    w32(0xA4F4, 0xFFFFFF);
    Engine::rect(2047, 2047, 2040, 2040, 2047, 3);
    w32(0xA500, cmd(0) | rop(0xCC) | XP | YP | F24);
    w32(0xA500, cmd(2) | rop(0xF0) | XP | YP | F24);
    // Lines and trapezoids with extreme fixed-point steps stay inside the coordinate space.
    w32(0xA8D8, 0xFFFFFFF8);
    w32(0xA8E4, (4088u << 16) | 4088);
    w32(0xA900, cmd(3) | rop(0xF0) | AUTO | F24);
    w32(0xA96C, 0x07FF0000);
    w32(0xA970, 0x7FFFFFFF);
    w32(0xA974, 0x7FFFFFFF);
    w32(0xA978, 0x7FF);
    w32(0xA97C, 0x7FF);
    w32(0xAD68, 0x7FFFFFFF);
    w32(0xAD6C, 0xFFFFFFFF);
    w32(0xAD70, 0x80000000);
    w32(0xAD74, 0);
    w32(0xAD78, 0x7FF);
    w32(0xAD00, cmd(5) | rop(0xF0) | AUTO | F24);
    w32(0xAD7C, 0x300007FF);
    // An unknown command is logged and ignored.
    w32(0xA500, cmd(9) | rop(0xF0));
    idle();
    EXPECT_EQ(r32(0x8504) & 0x2000, 0x2000u);
}

TEST_F(Virge, StateLoadRebuildsPortsMappingsAndTheLine)
{
    add();
    ss_dev_t d{};
    s3_virge_state(card, &d);
    EXPECT_EQ(d.state, card);
    EXPECT_EQ(d.extra[0], svga->vram);
    EXPECT_EQ(d.extra_len[0], 4u << 20);
    ASSERT_NE(d.loaded, nullptr);
    ASSERT_NE(d.prepare, nullptr);
    w32(0xA4F4, 1);
    d.prepare(card); // returns with the queue empty and the worker asleep
    EXPECT_TRUE(accel_fifo_empty(card));
    EXPECT_EQ(card->fifo_busy.load(), 0);

    // A loaded record with the I/O bit clear and the linear window on.
    card->pci_regs[4] = 0x02;
    svga->crtc_regs[0x58] = 0x13;
    svga->crtc_regs[0x32] = 0x10;
    card->int_status = 0x48;
    card->int_enable = 0x08;
    d.loaded(card);
    EXPECT_EQ(inb(0x3D4), 0xFF);
    EXPECT_EQ(card->linear_mapping.enable, 1);
    EXPECT_EQ(card->linear_mapping.base, LFB);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    card->pci_regs[4] = 0xFF; // masked with 27h
    d.loaded(card);
    EXPECT_EQ(card->pci_regs[4], 0x27);
    outb(0x3D4, 0x11);
    EXPECT_EQ(inb(0x3D4), 0x11);
    EXPECT_EQ(d.check(card), 1);
    card->vram_size_mb = 3;
    EXPECT_EQ(d.check(card), 0);
    card->vram_size_mb = 4;
}

TEST_F(Virge, CloseDumpsVideoMemoryOnlyWhenAskedAndOnlyIntoTheLogsFolder)
{
    config_set_int(0, s3_virge_device.name, "memory", 2);
    add();
    device_close_all();
    card = nullptr;
    EXPECT_FALSE(fs::exists(tmp.dir / "vram.dmp")) << "a dump nobody asked for";
    EXPECT_FALSE(fs::exists("vram.dmp")) << "a dump in the working directory";

    const fs::path logs = tmp.dir / "logs";
    fs::create_directories(logs);
    set_logs_path((logs.string() + "/").c_str());
    config_set_int(1, nullptr, "debug_dumps", 1);
    add();
    device_close_all();
    card = nullptr;
    config_set_int(1, nullptr, "debug_dumps", 0);
    set_logs_path("");
    EXPECT_EQ(fs::file_size(logs / "vram.dmp"), 2u << 20);
}

TEST_F(Virge, StatusText)
{
    add();
    char text[4096] = "";
    s3_virge_add_status_info(text, sizeof text, card);
    EXPECT_NE(strstr(text, "Mpixels/sec"), nullptr);
    EXPECT_NE(strstr(text, "writes"), nullptr);
}

} // namespace
