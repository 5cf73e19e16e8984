// Wyse 700: mode changes from the CGA and control registers, the cursor scaling, the banks of
// the 1280 x 800 mode and the fixed frame.
#include "video/vid_wy700.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

class Wy700 : public CardTest<wy700_t, wy700_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
};

TEST_F(Wy700, ControlAndCgaModeChanges)
{
    outb(0x3DF, 0x8A);
    EXPECT_EQ(card->card_mode, 0x8A);
    EXPECT_EQ(card->real_crtc[0], 24); // 640 x 400 table
    writemembl(0xA0000, 0x12);
    EXPECT_EQ(card->vram[0], 0x12);
    outb(0x3D8, 0x09); // with the control byte unchanged, a CGA mode change takes over
    EXPECT_EQ(card->card_mode, 2);
    outb(0x3DF, 0x8A); // the control byte already applied: nothing happens
    EXPECT_EQ(card->card_mode, 2);
    outb(0x3DF, 0x03);
    EXPECT_EQ(card->font_bank, 1);
    EXPECT_EQ(card->card_mode, 2);
    // 80 x 24 text from the CGA mode register: the 48 KB window at B0000h.
    EXPECT_EQ(card->real_crtc[2], 42);
    writemembl(0xB0000 + 0xBFFF, 0x34);
    EXPECT_EQ(card->vram[0x3FFF], 0x34);
    EXPECT_EQ(readmembl(0xBC000), 0xFF);
}

TEST_F(Wy700, CursorLinesFollowTheCpuRegisters)
{
    struct Case {
        uint8_t r9, r10, r11, top, bottom;
    } cases[] = {{13, 11, 12, 13, 14}, {7, 6, 7, 12, 14}, {7, 0x26, 7, 0x20 + 12, 14}, {7, 20, 31, 31, 31}};
    for (const Case &c : cases) {
        crtc(9, c.r9);
        crtc(10, c.r10);
        crtc(11, c.r11);
        EXPECT_EQ(card->real_crtc[10], c.top) << int(c.r9) << " " << int(c.r10);
        EXPECT_EQ(card->real_crtc[11], c.bottom) << int(c.r9) << " " << int(c.r11);
    }
}

TEST_F(Wy700, HighResolutionBanksAndFrame)
{
    outb(0x3DF, 0xCB); // 1280 x 800, one bit, display on, writes to the upper bank
    EXPECT_EQ(card->real_crtc[8], 3);
    writemembl(0xA0000, 0x80); // bank 1 offset 0: raster line 1, pixel 0
    EXPECT_EQ(card->vram[0x10000], 0x80);
    outb(0x3DF, 0xC8); // the lower bank
    writemembl(0xA0000 + 160, 0x01); // bank 0: raster line 2 (source line 1), pixel 7
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 1280);
    EXPECT_EQ(b.h, 800);
    EXPECT_EQ(b.at(0, 1), 0xFFFFFFu);
    EXPECT_EQ(b.at(0, 0), 0u);
    EXPECT_EQ(b.at(7, 2), 0xFFFFFFu);
    EXPECT_EQ(video_bpp, 1);

    outb(0x3DF, 0x82); // the same class of mode with bit 3 clear: black
    writemembl(0xA0000, 0xFF);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), 0u);
}

TEST_F(Wy700, TextUsesTheChosenFontHalfAndCgaColours)
{
    uint8_t *font = &fontdatw[0][0];
    memset(font + 'A' * 32, 0xFF, 32);          // bank 0: solid
    memset(font + 8192 + 'A' * 32, 0x00, 32);   // bank 1: empty
    outb(0x3D8, 0x09);
    crtc(9, 7);
    crtc(10, 0x20); // cursor off
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x1F); // white on grey background: foreground stays white
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(0, 0), 0xFFFFFFu);
    outb(0x3DF, 0x03);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), 0xAAAAAAu); // bank 1 glyph: background grey
    EXPECT_EQ(video_bpp, 0);
}

} // namespace
