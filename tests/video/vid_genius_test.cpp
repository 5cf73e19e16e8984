// MDSI Genius: the moving memory window, the fixed frame, the status bits and the three layers.
#include "video/vid_genius.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

class Genius : public CardTest<genius_t, genius_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3B4, (uint8_t)reg);
        outb(0x3B5, val);
    }
};

TEST_F(Genius, MemoryWindowFollowsTheControlRegister)
{
    writemembl(0xB0000, 0x11);
    EXPECT_EQ(card->vram[0x10000], 0x11);
    outb(0x3B0, 0x01);
    writemembl(0xA0000, 0x22);
    writemembl(0xC7FFF, 0x33);
    EXPECT_EQ(card->vram[0], 0x22);
    EXPECT_EQ(card->vram[0x27FFF], 0x33);
    EXPECT_EQ(readmembl(0xB0000), card->vram[0x10000]);
    outb(0x3B0, 0x00);
    EXPECT_EQ(readmembl(0xB0000), 0x11);
    EXPECT_EQ(readmembl(0xA0000), 0xFF); // nothing is mapped there again
}

TEST_F(Genius, PortsAndFixedTimings)
{
    outb(0x3B4, 0x0E);
    outb(0x3B0, 0x21);
    EXPECT_EQ(inb(0x3B0), 0x0E); // the index, not the control register
    outb(0x3D4, 0x2C);           // the index is 5 bits wide
    EXPECT_EQ(inb(0x3B4), 0x0C);
    outb(0x3D9, 0x5A);
    EXPECT_EQ(inb(0x3D9), 0x5A);
    EXPECT_EQ(inb(0x3BC), 0xFF);
    const uint64_t on = card->dispontime, off = card->dispofftime;
    crtc(0, 0x10);
    crtc(1, 0x20);
    EXPECT_EQ(card->dispontime, on);
    EXPECT_EQ(card->dispofftime, off);
    EXPECT_EQ(on, (uint64_t)(40 * (double)MDACONST));
}

TEST_F(Genius, FrameIsPortraitAndVerticalBlankOnlyOnTheCgaStatus)
{
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 728);
    EXPECT_EQ(b.h, 1008);
    EXPECT_EQ(video_bpp, 1);
    // Watch the status through a frame: bit 3 at 3DAh from line 1008 to 1039, never at 3BAh.
    int vblank_lines = 0;
    bool mda_bit3 = false;
    for (int i = 0; i < 4000; i++) {
        tavo_test::fixture_run_usec(5);
        if (inb(0x3DA) & 8)
            vblank_lines++;
        mda_bit3 |= (inb(0x3BA) & 8) != 0;
    }
    EXPECT_GT(vblank_lines, 0);
    EXPECT_LT(vblank_lines, 4000 * 40 / 1040 + 200);
    EXPECT_FALSE(mda_bit3);
}

TEST_F(Genius, BitmapsAndTextLayer)
{
    outb(0x3B0, 0x01); // window at A0000h: offsets equal addresses - A0000h
    writemembl(0xA0000 + 5 * 128, 0x80);            // full bitmap, line 5, pixel 0
    writemembl(0xA0000 + 600 * 128 + 0x8000, 0x01); // full bitmap, line 600, pixel 7
    outb(0x3D8, 0x08);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(0, 5), 0xFFFFFFu);
    EXPECT_EQ(b.at(1, 5), 0u);
    EXPECT_EQ(b.at(7, 600), 0xFFFFFFu);

    // The CGA-style bitmap starts at line 600; the lines above keep the background.
    writemembl(0xA0000 + 0x18000, 0xFF);
    outb(0x3B0, 0x09);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 5), 0u);
    EXPECT_EQ(b.at(0, 600), 0xFFFFFFu);

    // Text over the reversed bitmap: a blank cell lets the bitmap show through.
    memset(fontdat8x12['A'], 0xFF, 16);
    writemembl(0xA0000 + 0x10000, 'A');
    writemembl(0xA0000 + 0x10001, 0x07);
    writemembl(0xA0000 + 0x10002, ' ');
    writemembl(0xA0000 + 0x10003, 0x07);
    crtc(10, 0x20); // no cursor
    outb(0x3B0, 0x29);
    outb(0x3B8, 0x08);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 0), 0xAAAAAAu ^ 0xFFFFFFu); // with char_height 90h: scan line 0 twice
    EXPECT_EQ(b.at(0, 1), 0xAAAAAAu ^ 0xFFFFFFu);
    EXPECT_EQ(b.at(0, 600), 0u); // reverse: bitmap ink is black, under a blank cell
    // Row 1 starts at raster line 30 (15-line rows, each line doubled).
    writemembl(0xA0000 + 0x10000 + 160, 'A');
    writemembl(0xA0000 + 0x10000 + 161, 0x0F);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(0, 29), 0xAAAAAAu ^ 0xFFFFFFu); // row 0, scan line 14
    EXPECT_EQ(b.at(0, 30), 0u);                    // row 1: bright ink, reversed
}

} // namespace
