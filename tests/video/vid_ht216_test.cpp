// Headland HT216-32: the extended register unlock and read-back, the bank offsets and the
// window and linear aperture mapping, the chip's write path (eight-pixel expansion, plane
// sources, the extended ALU), the clock selection and display extensions, the hardware cursor
// and the 46E8h switch.
#include "video/vid_ht216.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/svga_card_ports.h"
#include "video/vga_modes.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

using namespace svga_card_test;

namespace {

class Ht216 : public tavo_test::MachineTest {
protected:
    ht216_t *ht = nullptr;
    svga_t *svga = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp(); // AT-class: the aperture lies above 1 MB
        device_init();
        video_test::start_capture();
        ht = static_cast<ht216_t *>(device_add(&ht216_32_pb410a_device));
        ASSERT_NE(ht, nullptr);
        svga = &ht->svga;
        device_speed_changed();
    }
    void TearDown() override
    {
        device_close_all();
        video_test::stop_capture();
    }
    static void unlock() { seq(6, 0xEA); }
    static void ext(int reg, uint8_t v) { seq(reg, v); }
    // Chain 4 with every plane written and no write logic.
    static void chained()
    {
        seq(2, 0x0F);
        seq(4, 0x0E);
        gc(1, 0);
        gc(3, 0);
        gc(5, 0x40);
        gc(6, 0x05);
        gc(8, 0xFF);
    }
    static uint32_t pixel(int x, int y)
    {
        video_wait_for_blit();
        return buffer32->line[y][32 + x] & 0xFFFFFF;
    }
};

TEST_F(Ht216, ExtendedRegistersAnswerOnlyWhileUnlocked)
{
    EXPECT_EQ(seq_read(0x8E), 0xFF);
    EXPECT_EQ(seq_read(6), 0);
    ext(0xF5, 0x12); // goes nowhere while locked
    unlock();
    EXPECT_EQ(seq_read(6), 1);
    EXPECT_EQ(seq_read(0x8E), 0x61);
    EXPECT_EQ(seq_read(0x8F), 0x78);
    EXPECT_EQ(seq_read(0xF5), 0x00);
    ext(0xF5, 0x34);
    EXPECT_EQ(seq_read(0xF5), 0x34);
    EXPECT_EQ(seq_read(0xB4), 0x08);
    ext(0x83, 0x93);
    EXPECT_EQ(svga->attr_index, 0x13);
    EXPECT_EQ(svga->attr_flipflop, 1);
    EXPECT_EQ(seq_read(0x83), 0x93);
    ext(0xA2, 0x5C);
    EXPECT_EQ(svga->latch[2], 0x5C);
    EXPECT_EQ(seq_read(0xA2), 0x5C);
    seq(6, 0xAE);
    EXPECT_EQ(seq_read(6), 0);
    EXPECT_EQ(seq_read(0xF5), 0xFF);

    crtc(0x0C, 0x12);
    EXPECT_EQ(crtc_read(0x1F), 0x12 ^ 0xEA);
}

TEST_F(Ht216, BankOffsets)
{
    unlock();
    struct Case {
        bool chain4;
        uint8_t e0, fc, e8, e9;
        uint32_t read0, read1;
    } cases[] = {
        {true, 0x00, 0x00, 0x12, 0x00, 0x2000, 0xA000},   // bits 4-5 dropped
        {true, 0x00, 0x04, 0x12, 0x00, 0x12000, 0x1A000}, // kept with FCh bit 2
        {false, 0x00, 0x04, 0x12, 0x00, 0x800, 0x8800},   // planar: a quarter, second +20000h
        {true, 0x80, 0x00, 0x03, 0x05, 0x3000, 0x5000},   // two banks
        {false, 0x80, 0x00, 0x04, 0x08, 0x1000, 0x2000},
    };
    for (const auto &c : cases) {
        seq(4, c.chain4 ? 0x0E : 0x06);
        ext(0xE0, c.e0);
        ext(0xFC, c.fc);
        ext(0xE9, c.e9);
        ext(0xE8, c.e8);
        EXPECT_EQ(ht->read_bank[0], c.read0) << std::hex << (int)c.e8 << " chain4 " << c.chain4;
        EXPECT_EQ(ht->read_bank[1], c.read1) << std::hex << (int)c.e8 << " chain4 " << c.chain4;
        EXPECT_EQ(ht->write_bank[0], c.read0);
        EXPECT_EQ(ht->write_bank[1], c.read1);
    }
    // F6h and F9h add the high bank bits, separately for reads and writes.
    seq(4, 0x0E);
    ext(0xE0, 0);
    ext(0xFC, 0x04);
    ext(0xE8, 0x00);
    ext(0xF6, 0x04 | 0x02);
    ext(0xF9, 0x01);
    EXPECT_EQ(ht->bank_reg[0], 0x50);
    EXPECT_EQ(ht->bank_reg[2], 0x90);
    EXPECT_EQ(ht->read_bank[0], 0x50000u);
    EXPECT_EQ(ht->write_bank[0], 0x90000u);
}

TEST_F(Ht216, WindowAndApertureReachTheSameBytes)
{
    unlock();
    chained();
    ext(0xE8, 0x01); // 1000h
    mem_writeb_phys(0xA0010, 0x5A);
    EXPECT_EQ(svga->vram[(0x1010 & 0xFFFC) << 2], 0x5A); // the core's chain-4 layout
    EXPECT_EQ(mem_readb_phys(0xA0010), 0x5A);
    EXPECT_EQ(mem_readb_phys(0xA8010), 0x00); // upper half: 9000h
    ext(0xFC, 0x20); // packed
    mem_writeb_phys(0xA8020, 0x6B);
    EXPECT_EQ(svga->vram[0x9020], 0x6B);

    // The aperture: placed at CFh << 24 | (C9h & Fh) << 20, the banks untouched.
    ext(0xCF, 0x00);
    ext(0xC9, 0x1E);
    ext(0xC8, 0x40);
    EXPECT_EQ(ht->linear_mapping.base, 0xE00000u);
    EXPECT_EQ(ht->read_bank[0], 0x1000u);
    EXPECT_EQ(mem_readb_phys(0xE09020), 0x6B);
    mem_writeb_phys(0xE00100, 0x7C);
    EXPECT_EQ(svga->vram[0x100], 0x7C);
    ext(0xC8, 0x00);
    EXPECT_EQ(mem_readb_phys(0xE00100), 0xFF);
}

TEST_F(Ht216, EightPixelExpansion)
{
    unlock();
    chained();
    ext(0xFC, 0x20);
    memset(svga->vram, 0x55, 32);
    ext(0xCD, 0x02);
    mem_writeb_phys(0xA0001, 0x81);
    const uint8_t expect[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0xFF};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(svga->vram[8 + i], expect[i]) << i;
    EXPECT_EQ(svga->vram[7], 0x55);
    EXPECT_EQ(svga->vram[16], 0x55);
}

TEST_F(Ht216, PlaneSourcesReplaceTheCpuByte)
{
    unlock();
    chained();
    ext(0xFC, 0x20);
    ext(0xEC, 0x11);
    ext(0xED, 0x22);
    ext(0xEE, 0x33);
    ext(0xEF, 0x44);
    ext(0xFE, 0x08); // planes from ECh-EFh
    for (uint32_t i = 0; i < 4; i++)
        mem_writeb_phys(0xA0040 + i, 0x99);
    EXPECT_EQ(svga->vram[0x40], 0x11);
    EXPECT_EQ(svga->vram[0x43], 0x44);
    ext(0xFA, 0xF0); // colour expansion from F5h: foreground FAh, background FBh
    ext(0xFB, 0x0F);
    ext(0xF5, 0xA0); // planes 0 and 2
    ext(0xFE, 0x04);
    for (uint32_t i = 0; i < 4; i++)
        mem_writeb_phys(0xA0050 + i, 0x00);
    const uint8_t expect[4] = {0xF0, 0x0F, 0xF0, 0x0F};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(svga->vram[0x50 + i], expect[i]) << i;
}

TEST_F(Ht216, ExtendedAluFunctions)
{
    unlock();
    chained();
    ext(0xFC, 0x20);
    ext(0xCD, 0xA0); // ALU path, destination from memory, mask GR8
    ext(0xFE, 0x20); // function select from F5h, source the CPU byte
    struct Case {
        uint8_t ce, f5, mask, expect;
    } cases[] = {
        {0xAC, 0xFF, 0xFF, 0xF0}, {0xAC, 0x00, 0xFF, 0xCC}, {0x00, 0xFF, 0xFF, 0x00}, {0x10, 0xFF, 0xFF, 0x03},
        {0x60, 0xFF, 0xFF, 0x3C}, {0x80, 0xFF, 0xFF, 0xC0}, {0xE0, 0xFF, 0xFF, 0xFC}, {0xF0, 0xFF, 0xFF, 0xFF},
        {0x9D, 0xF0, 0xFF, 0xCF}, {0xA0, 0xFF, 0x0F, 0xC0},
    };
    for (const auto &c : cases) {
        svga->vram[0x60] = 0xCC; // D
        ext(0xCE, c.ce);
        ext(0xF5, c.f5);
        gc(8, c.mask);
        mem_writeb_phys(0xA0060, 0xF0); // S
        EXPECT_EQ(svga->vram[0x60], c.expect) << std::hex << (int)c.ce << " F " << (int)c.f5 << " M " << (int)c.mask;
    }
}

TEST_F(Ht216, ClockSelection)
{
    unlock();
    struct Case {
        uint8_t a4;
        double mhz; // 0: the core's clock
    } cases[] = {{0x14, 65.0}, {0x28, 80.0}, {0x18, 40.0}, {0x00, 0}, {0x04, 0}};
    for (const auto &c : cases) {
        ext(0xA4, c.a4);
        EXPECT_EQ(ht->clk_sel, (c.a4 >> 2) & 0xF);
        EXPECT_EQ(svga->misc_out & 0x0C, c.a4 & 0x0C);
        const double want = c.mhz ? (double)cpuclock * 4294967296.0 / (c.mhz * 1e6)
                                  : (double)((svga->misc_out & 4) ? VGACONST2 : VGACONST1);
        EXPECT_NEAR(svga->dot_clock, want, want * 1e-9) << std::hex << (int)c.a4;
    }
    outb(0x3C2, 0x67); // bits 0-1 follow the miscellaneous output
    EXPECT_EQ(ht->clk_sel & 3, 1);
}

TEST_F(Ht216, HighResolutionColourAndDisplayExtensions)
{
    vga_test::set_mode(vga_test::mode13);
    vga_test::set_dac(1, 63, 0, 0);
    vga_test::set_dac(2, 0, 63, 0);
    for (uint32_t x = 0; x < 8; x++)
        mem_writeb_phys(0xA0000 + x, (uint8_t)(1 + (x & 1)));
    unlock();
    ext(0xC8, 0x10);
    svga_recalctimings(svga); // as the BIOS's next CRTC write does
    EXPECT_EQ(svga->render, svga_render_8bpp_highres);
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(pixel(0, 0), 0xFC0000u);
    EXPECT_EQ(pixel(1, 0), 0x00FC00u);
    EXPECT_EQ(video_test::last_blit().w, 640);

    const int start = svga->start_address;
    ext(0xF6, 0x30);
    EXPECT_EQ(svga->start_address, start | 0x30000);
    ext(0xE0, 0x01);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->interlaced, 1);
    ext(0xC8, 0x00);
    svga_recalctimings(svga);
    EXPECT_EQ(svga->render, svga_render_8bpp_lowres);
}

TEST_F(Ht216, HardwareCursor)
{
    vga_test::set_mode(vga_test::mode13);
    vga_test::set_dac(1, 63, 0, 0);
    for (uint32_t x = 0; x < 320 * 20; x++)
        mem_writeb_phys(0xA0000 + x, 1);
    unlock();
    // Line 0: AND 0x0FFFFFFF, XOR 0xA4000000 (MSB first).
    const uint8_t and0[4] = {0x0F, 0xFF, 0xFF, 0xFF}, xor0[4] = {0xA4, 0x00, 0x00, 0x00};
    memset(svga->vram + 0x30000, 0xFF, 128);
    memset(svga->vram + 0x30080, 0x00, 128);
    memcpy(svga->vram + 0x30000, and0, 4);
    memcpy(svga->vram + 0x30080, xor0, 4);
    ext(0x94, 0x00);
    ext(0xFF, 0x00);
    ext(0x9C, 0x00);
    ext(0x9D, 20);
    ext(0x9E, 0x00);
    ext(0x9F, 6);
    ext(0xA5, 0x80);
    EXPECT_EQ(svga->hwcursor.addr, 0x30000);
    EXPECT_EQ(svga->hwcursor.x, 20);
    EXPECT_EQ(svga->hwcursor.y, 6);
    svga->redraw_count = changeframecount;
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 3, 20000));
    EXPECT_EQ(pixel(20, 6), 0xFFFFFFu); // AND 0, XOR 1: white
    EXPECT_EQ(pixel(21, 6), 0x000000u); // AND 0, XOR 0: black
    EXPECT_EQ(pixel(22, 6), 0xFFFFFFu);
    EXPECT_EQ(pixel(24, 6), 0xFC0000u); // AND 1, XOR 0: the picture
    EXPECT_EQ(pixel(25, 6), 0x03FFFFu); // AND 1, XOR 1: inverted
    EXPECT_EQ(pixel(20, 7), 0xFC0000u); // next line: all transparent
    EXPECT_EQ(pixel(19, 6), 0xFC0000u);

    // The cursor at the far right is clipped to the frame bitmap.
    ext(0x9C, 0x07);
    ext(0x9D, 0xFF);
    ASSERT_TRUE(video_test::run_frames_on(video_frames, 2, 20000));
}

TEST_F(Ht216, Port46E8SwitchesTheAdapter)
{
    chained();
    mem_writeb_phys(0xA0003, 0x21);
    outb(0x46E8, 0x00);
    EXPECT_EQ(inb(0x3CC), 0xFF);
    EXPECT_EQ(mem_readb_phys(0xA0003), 0xFF);
    outb(0x46E8, 0x08);
    outb(0x46E8, 0x08);
    EXPECT_EQ(inb(0x3CC), 0x01);
    EXPECT_EQ(mem_readb_phys(0xA0003), 0x21);
    outb(0x3C8, 0);
    for (uint8_t v : {1, 2, 3})
        outb(0x3C9, v);
    EXPECT_EQ(svga->dac_write_index, 1);
}

} // namespace
