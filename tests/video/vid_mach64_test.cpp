// Mach64 GX and VT2: availability, PCI space, sparse ports, the I/O block and the register
// windows, CONFIG registers, banks and aperture, the native CRTC, the ATI 68860 RAMDAC and the
// clocks, the vertical-blank interrupt, the hardware cursor and the VT2 overlay scaler.
#include <cmath>

#include "video/mach64_card.h"
#include "core/pit.h"
#include "video/vid_svga_render.h"

using namespace mach64_test;

namespace {

constexpr uint32_t CRTC_H_TOTAL_DISP = 0x00, CRTC_V_TOTAL_DISP = 0x08, CRTC_OFF_PITCH = 0x14, CRTC_INT_CNTL = 0x18,
                   CRTC_GEN_CNTL = 0x1C, CUR_CLR0 = 0x60, CUR_CLR1 = 0x64, CUR_OFFSET = 0x68, CUR_POSN = 0x6C,
                   CUR_OFF = 0x70, SCRATCH_REG0 = 0x80, CLOCK_CNTL = 0x90, MEM_VGA_WP_SEL = 0xB4,
                   MEM_VGA_RP_SEL = 0xB8, DAC_REGS = 0xC0, DAC_CNTL = 0xC4, GEN_TEST_CNTL = 0xD0, CONFIG_CNTL = 0xDC,
                   CONFIG_CHIP_ID = 0xE0, CONFIG_STAT0 = 0xE4;

struct Board {
    const device_t *dev;
    uint16_t device_id;
    uint32_t chip_id;
    uint8_t revision;
};
const Board boards[] = {{&mach64gx_device, 0x4758, 0x020000D7, 0x00}, {&mach64vt2_device, 0x5654, 0x40005654, 0x40}};

uint8_t pci(mach64_t *m, int reg) { return mach64_pci_read(0, reg, m); }
void pciw(mach64_t *m, int reg, uint8_t v) { mach64_pci_write(0, reg, v, m); }

} // namespace

TEST_F(Mach64, AvailableOnlyWithItsBios)
{
    EXPECT_EQ(mach64gx_device.available(), 1);
    EXPECT_EQ(mach64vt2_device.available(), 1);
    fs::remove(roms.dir / "mach64gx/bios.bin");
    EXPECT_EQ(mach64gx_device.available(), 0);
    EXPECT_EQ(mach64vt2_device.available(), 1);
    fs::remove(roms.dir / "atimach64vt2pci.bin");
    EXPECT_EQ(mach64vt2_device.available(), 0);
}

TEST_F(Mach64, PciConfigurationIdentifiesEachBoard)
{
    for (const Board &b : boards) {
        add(*b.dev);
        EXPECT_EQ(pci(card, 0) | (pci(card, 1) << 8), 0x1002);
        EXPECT_EQ(pci(card, 2) | (pci(card, 3) << 8), b.device_id);
        EXPECT_EQ(pci(card, 8), b.revision);
        EXPECT_EQ(pci(card, 0x0A), 0x01);
        EXPECT_EQ(pci(card, 0x0B), 0x03);
        EXPECT_EQ(pci(card, 0x3D), 0x01);
        EXPECT_EQ(pci(card, 0x04), 0x03);
        EXPECT_EQ(pci(card, 0x14), b.dev == &mach64vt2_device ? 1 : 0);
        pciw(card, 0x04, 0xFF);
        EXPECT_EQ(pci(card, 0x04), 0x27);
        pciw(card, 0x3C, 0x0B);
        EXPECT_EQ(pci(card, 0x3C), 0x0B);
        // The config chip ID through the memory block and (without the I/O block) the sparse port.
        EXPECT_EQ(r32(CONFIG_CHIP_ID), b.chip_id);
        EXPECT_EQ(inl(0x6EEC), b.chip_id);
    }
}

TEST_F(Mach64, ConfigStat0ByBoardAndBus)
{
    add(mach64gx_device);
    EXPECT_EQ(r32(CONFIG_STAT0), 0xA19u);
    w32(CONFIG_STAT0, 0x1234); // read only on the GX
    EXPECT_EQ(r32(CONFIG_STAT0), 0xA19u);
    outb(0x72EC, 0x55); // the sparse port is read only
    EXPECT_EQ(inb(0x72EC), 0x19);

    add(mach64vt2_device);
    EXPECT_EQ(r32(CONFIG_STAT0), 4u);
    w32(CONFIG_STAT0, 0x1234);
    EXPECT_EQ(r32(CONFIG_STAT0), 0x1234u);
}

TEST_F(Mach64, SparsePortsReachBlockZero)
{
    add(mach64gx_device);
    outl(0x42EC, 0xCAFEF00D);
    EXPECT_EQ(card->scratch_reg0, 0xCAFEF00Du);
    EXPECT_EQ(r32(SCRATCH_REG0), 0xCAFEF00Du);
    outb(0x42EE, 0x11);
    EXPECT_EQ(inl(0x42EC), 0xCA11F00Du);
    // 02ECh and 7EECh both reach CRTC_H_TOTAL_DISP.
    outb(0x7EEC, 0x4F);
    EXPECT_EQ(inb(0x02EC), 0x4F);
    // Ports without a register answer 0 and ignore writes.
    outb(0x06EC, 0x77);
    EXPECT_EQ(inb(0x06EC), 0x00);
    // The write bank through its port: byte 0 the first half, bytes 1-2 the second.
    outb(0x56EC, 0x03);
    outb(0x56EE, 0x05);
    EXPECT_EQ(card->bank_w[0], 3u << 15);
    EXPECT_EQ(card->bank_w[1], 5u << 15);
    EXPECT_EQ(inl(0x56EC), 0x00050003u);
    EXPECT_EQ(r32(MEM_VGA_WP_SEL), 0x00050003u);
    EXPECT_EQ(r8(MEM_VGA_WP_SEL), 0);
}

TEST_F(Mach64, RegisterWindowAtBC000OnlyWithThe128KWindow)
{
    add(mach64gx_device);
    w32(SCRATCH_REG0, 0x12345678);
    outb(0x3CE, 6);
    outb(0x3CF, 0x05); // 64 KB first: a change of bits 2-3 places the windows
    outb(0x3CF, 0x01); // 128 KB at A0000h
    EXPECT_EQ(mem_readl_phys(0xBFC00 + SCRATCH_REG0), 0x12345678u);
    mem_writel_phys(0xBFC00 + SCRATCH_REG0, 0x9ABCDEF0);
    EXPECT_EQ(card->scratch_reg0, 0x9ABCDEF0u);
    outb(0x3CF, 0x05); // 64 KB: the register window goes
    mem_writel_phys(0xBFC00 + SCRATCH_REG0, 0x11111111);
    EXPECT_EQ(card->scratch_reg0, 0x9ABCDEF0u);
    // PCI memory decoding off removes every window.
    outb(0x3CF, 0x01);
    pciw(card, 0x04, 0x01);
    mem_writel_phys(0xBFC00 + SCRATCH_REG0, 0x22222222);
    EXPECT_EQ(card->scratch_reg0, 0x9ABCDEF0u);
}

TEST_F(Mach64, Vt2BlockIoMovesTheRegisters)
{
    add(mach64vt2_device);
    pciw(card, 0x15, 0xE1); // low two bits dropped
    pciw(card, 0x16, 0x00);
    EXPECT_EQ(pci(card, 0x15), 0xE0);
    EXPECT_EQ(card->block_io_base, 0xE000u);
    outl(0x42EC, 0xAAAA5555);
    EXPECT_EQ(card->scratch_reg0, 0xAAAA5555u);
    pciw(card, 0x40, 0x04);
    EXPECT_EQ(pci(card, 0x40), 0x04);
    outl(0x42EC, 0x01010101); // sparse ports gone
    EXPECT_EQ(card->scratch_reg0, 0xAAAA5555u);
    outl(0xE000 + SCRATCH_REG0, 0x0BADF00D);
    EXPECT_EQ(card->scratch_reg0, 0x0BADF00Du);
    EXPECT_EQ(inl(0xE000 + CONFIG_CHIP_ID), 0x40005654u);
    EXPECT_EQ(inw(0xE000 + SCRATCH_REG0 + 2), 0x0BADu);
    pciw(card, 0x40, 0x00);
    EXPECT_EQ(inl(0xE000 + SCRATCH_REG0), 0xFFFFFFFFu);
    EXPECT_EQ(inl(0x42EC), 0x0BADF00Du);
}

TEST_F(Mach64, ApertureAndConfigCntl)
{
    struct Case {
        const device_t *dev;
        uint8_t r12, r13;
        uint32_t base;
        uint32_t field; // CONFIG_CNTL bits 4-13
    } cases[] = {
        {&mach64gx_device, 0x80, 0x41, 0x41800000, 0x106},
        {&mach64vt2_device, 0x80, 0x41, 0x41000000, 0x41}, // bit 23 is not decoded on the VT2
    };
    for (const Case &c : cases) {
        add(*c.dev);
        pciw(card, 0x12, c.r12);
        pciw(card, 0x13, c.r13);
        EXPECT_EQ(card->linear_base, c.base);
        EXPECT_EQ(pci(card, 0x13), c.r13);
        w32(CONFIG_CNTL, 0x3FF2); // the guest's aperture field is replaced on reads
        EXPECT_EQ(r32(CONFIG_CNTL), (c.field << 4) | 2u);
        mem_writel_phys(c.base + 0x100, 0x87654321);
        EXPECT_EQ(vram()[0x100], 0x21);
        EXPECT_EQ(mem_readl_phys(c.base + 0x100), 0x87654321u);
        // Beyond the 4 MB of memory: all ones, writes dropped.
        EXPECT_EQ(mem_readl_phys(c.base + 0x500000), 0xFFFFFFFFu);
        mem_writel_phys(c.base + 0x500000, 0);
        EXPECT_EQ(mem_readl_phys(c.base + 0x500000), 0xFFFFFFFFu);
    }
    // The GX register window sits right above the aperture.
    add(mach64gx_device);
    pciw(card, 0x13, 0x40);
    w32(SCRATCH_REG0, 0x600DF00D);
    w32(CONFIG_CNTL, 2); // 8 MB aperture
    EXPECT_EQ(mem_readl_phys(0x40000000 + 0x7FFC00 + SCRATCH_REG0), 0x600DF00Du);
}

TEST_F(Mach64, BankedWindowUsesTheBankRegisters)
{
    add(mach64gx_device);
    outb(0x3CE, 6);
    outb(0x3CF, 0x05); // 64 KB at A0000h
    w8(MEM_VGA_WP_SEL, 4);
    w8(MEM_VGA_WP_SEL + 2, 9);
    w8(MEM_VGA_RP_SEL, 4);
    w8(MEM_VGA_RP_SEL + 2, 9);
    outb(0x3C4, 4);
    outb(0x3C5, 0x0E); // chain 4, so linear offsets are byte offsets
    outb(0x3CE, 8);
    outb(0x3CF, 0xFF);
    svga->plain_fb = 1;
    mem_writeb_phys(0xA0010, 0x5A);
    mem_writeb_phys(0xA8010, 0xA5);
    EXPECT_EQ(vram()[4 * 0x8000 + 0x10], 0x5A);
    EXPECT_EQ(vram()[9 * 0x8000 + 0x10], 0xA5);
    EXPECT_EQ(mem_readb_phys(0xA8010), 0xA5);
    EXPECT_EQ(r32(MEM_VGA_RP_SEL), 0x00090004u);
}

TEST_F(Mach64, NativeCrtcSetsFrameSizeAndDepth)
{
    struct Case {
        int pix_width; // CRTC_GEN_CNTL bits 8-10
        int bpp;
        void (*render)(svga_t *);
        int row_offset_per_unit;
    } cases[] = {
        {2, 8, svga_render_8bpp_highres, 1},   {3, 15, svga_render_15bpp_highres, 2},
        {4, 16, svga_render_16bpp_highres, 2}, {5, 24, svga_render_24bpp_highres, 3},
        {6, 32, svga_render_32bpp_highres, 4},
    };
    add(mach64vt2_device);
    for (const Case &c : cases) {
        w32(CRTC_H_TOTAL_DISP, (79u << 16) | 99u);         // 80 characters shown of 100
        w32(CRTC_V_TOTAL_DISP, (479u << 16) | 524u);       // 480 lines of 525
        w32(CRTC_OFF_PITCH, (80u << 22) | 0x200);          // pitch 80 units, start 200h * 2
        w32(CRTC_GEN_CNTL, 0x03000000u | ((uint32_t)c.pix_width << 8));
        EXPECT_EQ(svga->display_width, 640) << c.bpp;
        EXPECT_EQ(svga->display_end_line, 480) << c.bpp;
        EXPECT_EQ(svga->total_lines, 525) << c.bpp;
        EXPECT_EQ(svga->bpp, c.bpp);
        EXPECT_EQ(svga->render, c.render) << c.bpp;
        EXPECT_EQ(svga->row_offset, 80 * c.row_offset_per_unit) << c.bpp;
        EXPECT_EQ(svga->start_address, 0x400);
        EXPECT_EQ(svga->display_mask, card->vram_mask);
    }
    // Leaving native mode: the mask follows ATI register 36h bit 0.
    w32(CRTC_GEN_CNTL, 0);
    EXPECT_EQ(svga->display_mask, 0x3FFFFu);
    outb(0x1CE, 0x36);
    outb(0x1CF, 0x01);
    EXPECT_EQ(inb(0x1CF), 0x01);
    EXPECT_EQ(svga->display_mask, card->vram_mask);
}

TEST_F(Mach64, NativeFrameIsDrawnAtItsSize)
{
    add(mach64vt2_device);
    pciw(card, 0x04, 0x03);
    card->pll_freq[0] = 25175000.0; // as if programmed: see the PLL test
    w8(CLOCK_CNTL, 0);
    w32(CRTC_H_TOTAL_DISP, (79u << 16) | 99u);
    w32(CRTC_V_TOTAL_DISP, (399u << 16) | 448u);
    card->crtc_v_sync_strt_wid = 410;
    w32(CRTC_OFF_PITCH, 80u << 22);
    w32(CRTC_GEN_CNTL, 0x03000200u);
    outb(0x3C0, 0x20); // screen on
    outb(0x3C6, 0xFF);
    pciw(card, 0x13, 0x20); // aperture at 20000000h: its writes mark the lines changed
    for (int i = 0; i < 640; i++)
        mem_writeb_phys(0x20000000 + 640 * 10 + i, 1);
    outb(0x3C8, 1);
    outb(0x3C9, 63);
    outb(0x3C9, 0);
    outb(0x3C9, 0);
    ASSERT_TRUE(video_test::run_frames_on(frames, 3, 20000));
    video_test::last_blit();
    // The last frame that drew line 10 (later frames skip unchanged lines).
    video_test::Blit b;
    {
        std::lock_guard<std::mutex> lock(video_test::capture_mutex);
        for (const auto &f : video_test::captured)
            if (f.y1 <= 10 && f.y2 > 11)
                b = f;
    }
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 400);
    EXPECT_EQ(b.at(5, 10), 0xFC0000u);
    EXPECT_EQ(b.at(5, 11), 0x000000u);
}

TEST_F(Mach64, Ati68860Registers)
{
    add(mach64gx_device);
    ati68860_ramdac_t &r = card->ramdac;
    // Palette index 255, three data writes: entry 255 stored and the index wraps.
    w8(DAC_REGS + 0, 0xFF);
    w8(DAC_REGS + 1, 63);
    w8(DAC_REGS + 1, 63);
    w8(DAC_REGS + 1, 63);
    EXPECT_EQ(r.dac_index, 0);
    EXPECT_EQ(r.palette_lookup[255], 0xFCFCFCu);
    EXPECT_EQ(svga->dac_palette[255].r, 63); // the core's DAC sees the same writes
    w8(DAC_CNTL + 1, 0x01); // 8-bit DAC: both lookups rebuilt
    EXPECT_EQ(r.palette_lookup[255], 0x3F3F3Fu);
    EXPECT_EQ(svga->ramdac_type, 1);
    w8(DAC_CNTL + 1, 0x00);
    EXPECT_EQ(r.palette_lookup[255], 0xFCFCFCu);

    // Registers 4-15 through DAC_CNTL bits 0-1.
    struct Read {
        int reg;
        uint8_t value;
    } fixed[] = {{4, 0x02}, {8, 0x02}, {6, 0x1D}, {10, 0x1D}, {15, 0xD0}};
    for (const Read &f : fixed) {
        w8(DAC_CNTL, (uint8_t)(f.reg >> 2));
        w8(DAC_REGS + (f.reg & 3), 0x77);
        EXPECT_EQ(r8(DAC_REGS + (f.reg & 3)), f.value) << f.reg;
    }
    // Pixel format register: the native mode's depth and renderer.
    struct Fmt {
        uint8_t v;
        int bpp;
        void (*render)(svga_t *);
    } fmts[] = {{0x82, 4, svga_render_4bpp_highres},      {0xA0, 15, svga_render_15bpp_highres},
                {0xB1, 16, svga_render_16bpp_highres},     {0xD0, 24, svga_render_24bpp_highres},
                {0xF7, 32, svga_render_32bpp_highres},     {0xE3, 32, svga_render_ABGR8888_highres},
                {0xF2, 32, svga_render_RGBA8888_highres},  {0x55, 8, svga_render_8bpp_highres}};
    w8(DAC_CNTL, 2);
    for (const Fmt &f : fmts) {
        w8(DAC_REGS + 3, f.v); // register 0Bh
        EXPECT_EQ(r8(DAC_REGS + 3), f.v);
        w32(CRTC_GEN_CNTL, 0x03000000u);
        EXPECT_EQ(svga->bpp, f.bpp) << std::hex << (int)f.v;
        EXPECT_EQ(svga->render, f.render) << std::hex << (int)f.v;
    }
    // Register 0Ch bit 0 sets the core's DAC to 6 bits.
    w8(DAC_CNTL, 3);
    w8(DAC_REGS + 0, 0x00);
    EXPECT_EQ(svga->ramdac_type, 1);
    w8(DAC_REGS + 0, 0x01);
    EXPECT_EQ(svga->ramdac_type, 0);
    // The GX's VGA DAC ports go through the RAMDAC too.
    w8(DAC_CNTL, 0);
    outb(0x3C8, 7);
    outb(0x3C9, 1);
    outb(0x3C9, 2);
    outb(0x3C9, 3);
    EXPECT_EQ(r.palette_lookup[7], (4u << 16) | (8u << 8) | 12u);
}

TEST_F(Mach64, GxClockFromTheIcs2595)
{
    add(mach64gx_device);
    card->ics.freq[5] = 50000000.0;
    card->ics.freq[6] = 65000000.0;
    w32(CRTC_GEN_CNTL, 0x03000200u);
    // A dword write clocks the chip once, with byte 0.
    const int bits_before = card->ics.bit_count;
    w32(CLOCK_CNTL, 0x06060605);
    EXPECT_EQ(card->ics.output_clock, 50000000.0);
    EXPECT_EQ(card->ics.bit_count, bits_before);
    EXPECT_NEAR(svga->dot_clock, (double)cpuclock * 4294967296.0 / 50000000.0, 1.0);
    outb(0x4AEC, 0x06);
    EXPECT_EQ(card->ics.output_clock, 65000000.0);
    EXPECT_EQ(r32(CLOCK_CNTL) & 0xFF, 0x06u);
}

TEST_F(Mach64, Vt2PllClocks)
{
    add(mach64vt2_device);
    auto pll = [&](int index, uint8_t v) {
        w8(CLOCK_CNTL + 1, (uint8_t)(index << 2));
        w8(CLOCK_CNTL + 2, v);
    };
    pll(2, 0x20);   // reference divider
    pll(6, 0x06);   // post dividers: clock 0 /4, clock 1 /2
    pll(7, 0x40);   // clock 0 feedback
    pll(8, 0x80);   // clock 1 feedback
    EXPECT_NEAR(card->pll_freq[0], 0x40 * 28636368.0 / (0x20 * 4), 1e-3);
    EXPECT_NEAR(card->pll_freq[1], 0x80 * 28636368.0 / (0x20 * 2), 1e-3);
    w8(CLOCK_CNTL, 1);
    EXPECT_NEAR(card->ics.output_clock, card->pll_freq[1], 1e-3);
    // A reference divider of 0 gives no clock rather than a division by zero.
    pll(2, 0);
    EXPECT_EQ(card->pll_freq[0], 0.0);
    EXPECT_TRUE(std::isfinite(svga->dot_clock));
}

TEST_F(Mach64, VerticalBlankInterrupt)
{
    PCI = 1;
    pci_init(1);
    pci_slot(5);
    pci_set_irq_routing(1, 10);
    add(mach64vt2_device);
    ASSERT_GE(card->pci_slot, 0);
    pci_set_card_routing(card->pci_slot, 1);
    w8(CRTC_INT_CNTL, 0x02); // vertical blank enabled
    mach64_vblank_start(svga);
    EXPECT_TRUE(card->crtc_int_cntl & 4);
    EXPECT_TRUE(pci_irq_active[card->pci_slot]);
    w8(CRTC_INT_CNTL, 0x06); // acknowledge
    EXPECT_FALSE(card->crtc_int_cntl & 4);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
    // Without the enable the status bit is set but no interrupt.
    w8(CRTC_INT_CNTL, 0x00);
    mach64_vblank_start(svga);
    EXPECT_TRUE(r8(CRTC_INT_CNTL) & 4);
    EXPECT_FALSE(pci_irq_active[card->pci_slot]);
    PCI = 0;
}

TEST_F(Mach64, EepromThroughGenTestCntl)
{
    add(mach64gx_device);
    // Without a file every word reads FFFFh: the read command shifts out ones.
    auto gen = [&](int cs, int clk, int dat) { w8(GEN_TEST_CNTL, (uint8_t)((cs << 4) | (clk << 1) | dat)); };
    auto bit = [&](int d) {
        gen(1, 0, d);
        gen(1, 1, d);
    };
    gen(0, 0, 0);
    bit(1); // start
    bit(1); // read opcode 10
    bit(0);
    for (int i = 0; i < 8; i++)
        bit(0); // address 0
    int ones = 0;
    for (int i = 0; i < 16; i++) {
        bit(0);
        ones += (r8(GEN_TEST_CNTL) >> 3) & 1;
    }
    EXPECT_EQ(ones, 16);
}

TEST_F(Mach64, Vt2DdcLinesInDacCntl)
{
    add(mach64vt2_device);
    w8(DAC_CNTL + 3, 0x30); // both lines driven low
    EXPECT_EQ(r8(DAC_CNTL + 3) & 6, 0);
    w8(DAC_CNTL + 3, 0x00); // released: the idle monitor leaves both high
    EXPECT_EQ(r8(DAC_CNTL + 3) & 6, 6);
    w8(DAC_CNTL + 3, 0x26); // clock driven high, data released
    EXPECT_EQ(r8(DAC_CNTL + 3), 0x26);
}

TEST_F(Mach64, HardwareCursorLine)
{
    add(mach64vt2_device);
    w32(CUR_CLR0, 0x11223300); // 24-bit colours from bits 8-31
    w32(CUR_CLR1, 0x44556600);
    w32(CUR_OFFSET, 0x1000 >> 3);
    w32(CUR_POSN, (5u << 16) | 100u);
    w8(GEN_TEST_CNTL, 0x80);
    EXPECT_EQ(svga->hwcursor.ena, 1);
    EXPECT_EQ(svga->hwcursor.x, 100);
    EXPECT_EQ(svga->hwcursor.y, 5);
    EXPECT_EQ(svga->hwcursor.addr, 0x1000);
    // First byte: pixels 0-3 = 0, 1, 2, 3.
    vram()[0x1000] = 0 | (1 << 2) | (2 << 4) | (3 << 6);
    for (int i = 1; i < 16; i++)
        vram()[0x1000 + i] = 0xAA; // transparent
    vram()[0x100F] = 0x40; // pixel 63 = 1 (byte 15, field 3)
    struct Case {
        int xoff;
        int col;      // frame column relative to x + 32
        uint32_t want;
    } cases[] = {{0, 0, 0x112233}, {0, 1, 0x445566}, {0, 2, 0x808080}, {0, 3, 0x808080 ^ 0xFFFFFF}, {0, 63, 0x445566},
                 // An x offset of 63 starts at the last byte: its four fields are pixels 60-63.
                 {63, 0, 0x112233}, {63, 3, 0x445566}, {63, 4, 0x808080}};
    for (const Case &c : cases) {
        for (int i = 0; i < 200; i++)
            buffer32->line[40][i] = 0x808080;
        w32(CUR_OFF, (uint32_t)c.xoff);
        svga->hwcursor_latch = svga->hwcursor;
        mach64_hwcursor_draw(svga, 40);
        EXPECT_EQ(buffer32->line[40][100 + 32 + c.col] & 0xFFFFFF, c.want) << c.xoff << " " << c.col;
        EXPECT_EQ(svga->hwcursor_latch.addr, 0x1010);
    }
}

TEST_F(Mach64, GxCursorUsesThePaletteUpTo8Bits)
{
    add(mach64gx_device);
    w8(DAC_REGS + 0, 9);
    w8(DAC_REGS + 1, 10);
    w8(DAC_REGS + 1, 20);
    w8(DAC_REGS + 1, 30);
    w32(CUR_CLR0, 0xFFFFFF09);
    w32(CUR_OFFSET, 0);
    w32(CUR_POSN, 0);
    w32(CUR_OFF, 0);
    vram()[0] = 0; // pixel 0 = colour 0
    svga->bpp = 8;
    svga->hwcursor_latch = svga->hwcursor;
    mach64_hwcursor_draw(svga, 3);
    EXPECT_EQ(buffer32->line[3][32] & 0xFFFFFF, (40u << 16) | (80u << 8) | 120u);
    svga->bpp = 16;
    svga->hwcursor_latch = svga->hwcursor;
    mach64_hwcursor_draw(svga, 3);
    EXPECT_EQ(buffer32->line[3][32] & 0xFFFFFF, 0xFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Overlay

TEST_F(Mach64, OverlayRegistersByteAccessOnly)
{
    add(mach64vt2_device);
    o32(0x00, 0x00640032);
    EXPECT_EQ(or8(0x00), 0x32);
    EXPECT_EQ(or8(0x02), 0x64);
    EXPECT_EQ(mach64_ext_readw(0x00, card), 0xFFFF);
    EXPECT_EQ(mach64_ext_readl(0x00, card), 0xFFFFFFFFu);
    o8(0x4A, 0x34);
    EXPECT_EQ(card->scaler_format, 4u);
    EXPECT_EQ(or8(0x4A), 0x04);
    o32(0x98, 0x1234);
    EXPECT_EQ(card->scaler_buf1_offset, 0x1234u);
    o8(0x30, 0x12); // no register there
    EXPECT_EQ(or8(0x30), 0xFF);
    o32(0x20, 0x08001000);
    EXPECT_EQ(card->overlay_scale_inc, 0x08001000u);
}

namespace {

// An overlay of w x h output pixels at (x, y) showing an RGB565 source of sw x sh.
void setup_overlay(Mach64 *t, mach64_t *m, int x, int y, int w, int h, int sw, int sh, uint32_t inc, int combine)
{
    mach64_ext_writel(0x00, ((uint32_t)x << 16) | (uint32_t)y, m);
    mach64_ext_writel(0x04, ((uint32_t)(x + w) << 16) | (uint32_t)(y + h), m);
    mach64_ext_writel(0x18, (uint32_t)combine << 8, m);
    mach64_ext_writel(0x20, inc, m);
    mach64_ext_writel(0x24, 1u << 30, m);
    mach64_ext_writel(0x28, ((uint32_t)sw << 16) | (uint32_t)sh, m);
    mach64_ext_writeb(0x4A, 4, m);
    mach64_ext_writel(0x80, 0x2000, m);
    mach64_ext_writel(0x8C, (uint32_t)sw, m);
    (void)t;
}

} // namespace

TEST_F(Mach64, OverlayLatchAndScaling)
{
    add(mach64vt2_device);
    uint16_t *src = reinterpret_cast<uint16_t *>(vram() + 0x2000);
    // Two source lines of 4 pixels: line 0 red/green/blue/white, line 1 all black.
    const uint16_t line0[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (int i = 0; i < 4; i++) {
        src[i] = line0[i];
        src[4 + i] = 0;
    }
    setup_overlay(this, card, 10, 20, 8, 4, 4, 2, 0x08000800, 2); // half steps both ways, always shown
    mach64_vblank_start(svga);
    EXPECT_EQ(svga->overlay.ena, 1);
    EXPECT_EQ(svga->overlay.x, 10);
    EXPECT_EQ(svga->overlay.y, 20);
    EXPECT_EQ(svga->overlay.xsize, 8);
    EXPECT_EQ(svga->overlay.ysize, 4);
    EXPECT_EQ(svga->overlay.addr, 0x2000);
    svga->overlay_latch = svga->overlay;
    const uint32_t want0[8] = {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF};
    for (int line = 0; line < 4; line++) {
        mach64_overlay_draw(svga, 50 + line);
        for (int i = 0; i < 8; i++) {
            const uint32_t got = buffer32->line[50 + line][10 + 32 + i] & 0xFFFFFF;
            // Lines 0 and 1 show source line 0, lines 2 and 3 source line 1 (black).
            EXPECT_EQ(got, line < 2 ? want0[i] : 0u) << line << " " << i;
        }
    }
    // At the bottom the position stops at the last source line.
    EXPECT_EQ(card->overlay_v_acc, 2u << 12);

    // Combine function 1 keeps the overlay off for the frame.
    mach64_ext_writel(0x18, 1u << 8, card);
    mach64_vblank_start(svga);
    EXPECT_EQ(svga->overlay.ena, 0);
}

TEST_F(Mach64, OverlayKeysAndFormats)
{
    add(mach64vt2_device);
    uint8_t *s = vram() + 0x2000;
    // YUV 4:2:2 (Y0 U Y1 V): grey 128 with neutral chroma, then white.
    s[0] = 128; s[1] = 128; s[2] = 255; s[3] = 128;
    setup_overlay(this, card, 0, 0, 2, 1, 2, 1, 0x10001000, 2);
    mach64_ext_writeb(0x4A, 11, card);
    mach64_vblank_start(svga);
    svga->overlay_latch = svga->overlay;
    mach64_overlay_draw(svga, 7);
    EXPECT_EQ(buffer32->line[7][32] & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(buffer32->line[7][33] & 0xFFFFFF, 0xFFFFFFu);

    // Graphics key (function 5: desktop equals key colour) with combine 0 (G): only keyed pixels change.
    mach64_ext_writel(0x10, 0x00123456, card);
    mach64_ext_writel(0x14, 0x00FFFFFF, card);
    mach64_ext_writel(0x18, (0u << 8) | (5u << 4), card);
    buffer32->line[8][32] = 0x123456;
    buffer32->line[8][33] = 0x654321;
    mach64_vblank_start(svga);
    svga->overlay_latch = svga->overlay;
    mach64_overlay_draw(svga, 8);
    EXPECT_EQ(buffer32->line[8][32] & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(buffer32->line[8][33] & 0xFFFFFF, 0x654321u);

    // An unknown format draws magenta.
    mach64_ext_writeb(0x4A, 9, card);
    mach64_ext_writel(0x18, 2u << 8, card);
    mach64_vblank_start(svga);
    svga->overlay_latch = svga->overlay;
    mach64_overlay_draw(svga, 9);
    EXPECT_EQ(buffer32->line[9][32] & 0xFFFFFF, 0xFF00FFu);
}

TEST_F(Mach64, StatusTextNamesTheMode)
{
    add(mach64vt2_device);
    char s[2048] = "";
    mach64_add_status_info(s, sizeof(s), card);
    EXPECT_NE(strstr(s, "Mach64 in SVGA mode\n"), nullptr);
    EXPECT_NE(strstr(s, "% CPU (real)"), nullptr);
    w32(CRTC_GEN_CNTL, 0x03000500u);
    s[0] = 0;
    mach64_add_status_info(s, sizeof(s), card);
    EXPECT_NE(strstr(s, "Mach64 in native mode\n"), nullptr);
    EXPECT_NE(strstr(s, "Mach64 colour depth : 24 bpp\n"), nullptr);
}
