// Amstrad PC1640 display: the CGA/EGA switch of port 3DBh, the window that follows the active
// adapter and graphics controller register 6, the shared memory, and registers kept across
// switches.
#include "video/vid_pc1640.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/rom.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

class Pc1640 : public CardTest<pc1640_t, pc1640_device> {
protected:
    static void ega_gc(int reg, uint8_t v)
    {
        outb(0x3CE, (uint8_t)reg);
        outb(0x3CF, v);
    }
    bool window_is(uint32_t base, uint32_t size) const
    {
        return card->ega_mapping.enable && card->ega_mapping.base == base && card->ega_mapping.size == size;
    }
};

TEST_F(Pc1640, StartsAsCgaOnTheSharedMemory)
{
    EXPECT_EQ(card->cga_enabled, 1);
    EXPECT_EQ(card->cga.vram, card->ega.vram);
    EXPECT_TRUE(card->cga.timer.enabled);
    EXPECT_FALSE(card->ega.timer.enabled);
    EXPECT_FALSE(card->ega_mapping.enable);

    writemembl(0xB8000 + 0x4003, 0x5A); // the CGA's 16 KB, twice in its window
    EXPECT_EQ(card->ega.vram[3], 0x5A);
    EXPECT_EQ(readmembl(0xB8003), 0x5A);
    EXPECT_EQ(readmembl(0xA0000), 0xFF); // no EGA window

    outb(0x3D4, 4);
    outb(0x3D5, 0xFF);
    EXPECT_EQ(card->cga.crtc[4], 0x7F); // the CGA's register masks
    EXPECT_EQ(inb(0x3D5), 0x7F);
}

TEST_F(Pc1640, SelectingTheActiveAdapterAgainChangesNothing)
{
    const uint64_t expiry = timer_get_ts(&card->cga.timer);
    outb(0x3DB, 0x40);
    EXPECT_EQ(card->cga_enabled, 1);
    EXPECT_TRUE(card->cga.timer.enabled);
    EXPECT_EQ(timer_get_ts(&card->cga.timer), expiry);
    EXPECT_FALSE(card->ega.timer.enabled);
    EXPECT_TRUE(card->cga_mapping.enable);
}

TEST_F(Pc1640, SwitchMovesTimersWindowsAndPorts)
{
    outb(0x3D4, 0x0E);
    outb(0x3DB, 0x00); // to the EGA
    EXPECT_EQ(card->cga_enabled, 0);
    EXPECT_FALSE(card->cga.timer.enabled);
    EXPECT_TRUE(card->ega.timer.enabled);
    EXPECT_FALSE(card->cga_mapping.enable);
    EXPECT_TRUE(window_is(0xA0000, 0x20000)); // register 6 as the EGA starts: 128 KB

    outb(0x3C2, 0x01); // colour addressing
    outb(0x3D4, 0x13);
    EXPECT_EQ(inb(0x3D4), 0x13); // the EGA's index, not the CGA's
    EXPECT_EQ(card->ega.crtc_index, 0x13);
    EXPECT_EQ(card->cga.crtc_index, 0x0E);

    outb(0x3DB, 0x40); // back to the CGA
    EXPECT_TRUE(card->cga.timer.enabled);
    EXPECT_FALSE(card->ega.timer.enabled);
    EXPECT_TRUE(card->cga_mapping.enable);
    EXPECT_FALSE(card->ega_mapping.enable);
    EXPECT_EQ(inb(0x3D4), 0x0E);
}

TEST_F(Pc1640, GraphicsRegisterSixPlacesTheEgaWindow)
{
    outb(0x3DB, 0x00);
    struct Case {
        uint8_t gc6;
        uint32_t base, size;
    } cases[] = {{0x00, 0xA0000, 0x20000}, {0x06, 0xA0000, 0x10000}, {0x0A, 0xB0000, 0x8000}, {0x0E, 0xB8000, 0x8000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gc6);
        ega_gc(6, c.gc6);
        EXPECT_TRUE(window_is(c.base, c.size));
    }

    // A switch back and forth places the window by the register as it stands.
    ega_gc(6, 0x06);
    outb(0x3DB, 0x40);
    outb(0x3CF, 0x0E); // while the CGA is active the EGA's registers are out of reach
    EXPECT_EQ(card->ega.gc[6], 0x06);
    outb(0x3DB, 0x00);
    EXPECT_TRUE(window_is(0xA0000, 0x10000));
    EXPECT_FALSE(card->cga_mapping.enable);

    // Through the window the EGA's planes are written.
    ega_gc(6, 0x04);
    ega_gc(8, 0xFF);
    outb(0x3C4, 2);
    outb(0x3C5, 0x0F);
    writemembl(0xA0000, 0x77);
    EXPECT_EQ(card->ega.vram[0], 0x77);
}

TEST_F(Pc1640, EachAdapterKeepsItsRegistersAcrossSwitches)
{
    outb(0x3D4, 9);
    outb(0x3D5, 0x07);
    outb(0x3D9, 0x21);
    outb(0x3DB, 0x00);
    outb(0x3C2, 0x01);
    outb(0x3D4, 0x09);
    outb(0x3D5, 0x0D);
    outb(0x3C4, 0x02);
    outb(0x3C5, 0x03);
    uint8_t ega_crtc[32];
    memcpy(ega_crtc, card->ega.crtc, sizeof(ega_crtc));

    outb(0x3DB, 0x40);
    outb(0x3D4, 9);
    EXPECT_EQ(inb(0x3D5), 0x07);
    outb(0x3D5, 0x03); // the CGA's register only
    EXPECT_EQ(card->cga.colour_select, 0x21);

    outb(0x3DB, 0x00);
    EXPECT_EQ(memcmp(ega_crtc, card->ega.crtc, sizeof(ega_crtc)), 0);
    EXPECT_EQ(card->ega.seq[2], 0x03);
    outb(0x3D4, 0x09);
    EXPECT_EQ(inb(0x3D5), 0x0D);
    EXPECT_EQ(card->cga.crtc[9], 0x03);
}

// Only the active adapter draws: the CGA's frames stop once the EGA takes over.
TEST_F(Pc1640, OnlyTheActiveAdapterDrawsFrames)
{
    const uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
    outb(0x3D8, 0x21);
    for (int r = 0; r < 16; r++) {
        outb(0x3D4, (uint8_t)r);
        outb(0x3D5, crtc_80x25[r]);
    }
    outb(0x3D8, 0x29);
    memset(fontdat['A'], 0xFF, 8);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x0E);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 656);
    EXPECT_EQ(b.at(8, 4), 0xFFFF55u);

    outb(0x3DB, 0x00);
    const int cga_line = card->cga.displine;
    const uint64_t switched = tsc << 32;
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->cga.displine, cga_line);
    EXPECT_GT((int64_t)(timer_get_ts(&card->ega.timer) - switched), 0); // the EGA's scanlines run
}

TEST_F(Pc1640, UnavailableWithoutItsBiosRom)
{
    EXPECT_EQ(pc1640_device.available, &pc1640_available);
    if (rom_present("pc1640/40100"))
        GTEST_SKIP() << "pc1640/40100 is present";
    EXPECT_EQ(pc1640_available(), 0);
    EXPECT_EQ(card->bios_rom.rom, nullptr);
}

} // namespace
