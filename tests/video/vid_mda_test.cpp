// MDA: attribute colours, cell drawing, blink, ports and the frame.
#include "video/vid_mda.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

// The CRTC values give 0x50 = 80 displayed columns out of 0x61 + 1 = 98, and 0x19 = 25 displayed
// rows of 0x0D + 1 = 14 lines. StandardFrame derives its sizes and times from these.
constexpr uint8_t crtc_mda[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C, 0, 0, 0, 0};

struct AttrCase {
    const char *what;
    uint8_t chr, attr;
    int row_scan;
    bool cursor, blink_off;
    int ink, paper; // palette entries of set and clear pixels; -1: the cell is all ink
};

// Attributes on the stand-in glyph 0x41: rows 0-7 of 0xF0, rows 8-15 of 0x0F.
TEST(MdaAttributes, CellColours)
{
    // The expected colours are read back from cgapal, so the palette must be rebuilt before the
    // attribute table and stay unchanged until the comparisons.
    cgapal_rebuild(5, 0);
    mda_build_attributes(mdacols);
    memset(fontdatm[0x41], 0xF0, 8);
    memset(fontdatm[0x41] + 8, 0x0F, 8);
    const AttrCase cases[] = {
        {"normal", 0x41, 0x07, 2, false, false, 7, 0},
        {"bright", 0x41, 0x0F, 2, false, false, 15, 0},
        {"reverse", 0x41, 0x70, 2, false, false, 0, 15},
        {"reverse bright", 0x41, 0x78, 2, false, false, 7, 15},
        {"invisible", 0x41, 0x00, 2, false, false, 0, 0},
        {"invisible bright", 0x41, 0x88, 2, false, false, 0, 0},
        {"blinked off", 0x41, 0x87, 2, false, true, 0, 0},
        {"reverse blinked off", 0x41, 0xF0, 2, false, true, 15, 15},
        {"underline", 0x41, 0x01, 12, false, false, -1, 7},
        {"bright underline", 0x41, 0x09, 12, false, false, -1, 15},
        {"underline attribute off line 12", 0x41, 0x01, 11, false, false, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t out[9];
        mda_draw_cell(out, c.chr, c.attr, c.row_scan, c.cursor, c.blink_off, mdacols);
        uint8_t row = fontdatm[c.chr][c.row_scan];
        for (int x = 0; x < 8; x++) {
            // An ink of -1 marks the underline row: every pixel counts as set, and paper then
            // holds the one colour of the whole cell.
            bool set = c.ink < 0 || (row & (0x80 >> x));
            int entry = c.ink < 0 ? c.paper : (set ? c.ink : c.paper);
            EXPECT_EQ(out[x], cgapal[entry]) << "pixel " << x;
        }
    }
}

TEST(MdaAttributes, NinthColumnAndCursor)
{
    cgapal_rebuild(3, 0);
    mda_build_attributes(mdacols);
    memset(fontdatm[0xC4], 0xFF, 16);
    memset(fontdatm[0x41], 0xFF, 16);
    uint32_t out[9];
    mda_draw_cell(out, 0xC4, 0x07, 3, false, false, mdacols);
    EXPECT_EQ(out[8], cgapal[7]); // line drawing: the ninth pixel continues the row
    mda_draw_cell(out, 0x41, 0x07, 3, false, false, mdacols);
    EXPECT_EQ(out[8], cgapal[0]);
    // The cursor cell never blinks and is XORed with the attribute's foreground.
    mda_draw_cell(out, 0x41, 0x87, 3, true, false, mdacols);
    // The glyph pixel already has the foreground colour, so the XOR gives 0. The ninth pixel is
    // background, so there the XOR leaves the foreground.
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[8], cgapal[7]);
}

class Mda : public CardTest<mda_t, mda_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it is checked here
        // before any port is touched.
        if (HasFatalFailure())
            return;
        for (int r = 0; r < 16; r++)
            crtc(r, crtc_mda[r]);
        outb(0x3B8, 0x29);
    }
    static void crtc(int reg, uint8_t val)
    {
        // The index port selects the register that the following data write reaches, so the two
        // writes must stay in this order.
        outb(0x3B4, (uint8_t)reg);
        outb(0x3B5, val);
    }
};

TEST_F(Mda, StandardFrame)
{
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 720);
    EXPECT_EQ(b.h, 350);
    EXPECT_EQ(xsize, 720);
    EXPECT_EQ(ysize, 350);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);
    EXPECT_EQ(video_bpp, 0);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)MDACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(18.0 * (double)MDACONST));

    // 7 columns of 9 pixels make 63, below the smallest window width of 656.
    crtc(1, 7); // 63 pixels: the minimum window, not doubled
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(xsize, 656);
}

TEST_F(Mda, BlinkingCellOnAndOff)
{
    memset(fontdatm['A'], 0xFF, 16);
    writemembl(0xB0000 + 2, 'A');
    writemembl(0xB0000 + 3, 0x87);
    crtc(10, 0x20); // no cursor
    ASSERT_TRUE(run_frames(2));
    int on = 0, off = 0;
    for (int f = 0; f < 64; f++) { // two periods of 16 frames on, 16 off
        ASSERT_TRUE(run_frames(1));
        uint32_t p = last_blit().at(9 + 1, 3);
        (p ? on : off)++;
    }
    EXPECT_NEAR(on, 32, 1);
    EXPECT_NEAR(off, 32, 1);

    outb(0x3B8, 0x09); // blink disabled: attribute bit 7 does nothing
    // 20 frames are longer than the 16-frame on phase, so blinking that was still active would
    // show up.
    for (int f = 0; f < 20; f++) {
        ASSERT_TRUE(run_frames(1));
        EXPECT_NE(last_blit().at(9 + 1, 3), 0u);
    }
}

TEST_F(Mda, CursorShapeAndPorts)
{
    // The cursor pair 6 and 7 must end as 0x0B and 0x0C whichever of the two registers is written
    // last.
    crtc(10, 6);
    crtc(11, 7);
    EXPECT_EQ(card->crtc[10], 0x0B);
    EXPECT_EQ(card->crtc[11], 0x0C);
    crtc(11, 7);
    crtc(10, 6);
    EXPECT_EQ(card->crtc[10], 0x0B);
    EXPECT_EQ(card->crtc[11], 0x0C);
    outb(0x3B4, 20);
    outb(0x3B5, 0x99);
    EXPECT_EQ(inb(0x3B5), 0x99); // no masks on the MDA
    EXPECT_EQ(inb(0x3B4), 20);
    EXPECT_EQ(inb(0x3B8), 0xFF);

    // The 4 KB of video memory repeats, so offset 0x1007 is the same byte as offset 7.
    writemembl(0xB0000 + 0x1000 + 7, 0x42);
    EXPECT_EQ(readmembl(0xB0000 + 7), 0x42);

    bool blank = false, retrace = false;
    // 4000 steps of 5 microseconds make 20 ms, about one frame. Only status bits 0 and 3 may
    // change; 0xF1 is blanking alone and 0xF9 adds the retrace bit.
    for (int i = 0; i < 4000; i++) {
        tavo_test::fixture_run_usec(5);
        uint8_t s = inb(0x3BA);
        EXPECT_EQ(s & 0xF6, 0xF0);
        blank |= s == 0xF1;
        retrace |= s == 0xF9;
    }
    EXPECT_TRUE(blank);
    EXPECT_TRUE(retrace);
}

// Guest register values that would draw past the bitmap row are clipped.
TEST_F(Mda, WideSettingsStayInsideTheBitmap)
{
    // 255 displayed columns of 9 pixels would need 2295 pixels, more than the 2048 of a bitmap
    // row.
    crtc(0, 0xFF);
    crtc(1, 0xFF);
    ASSERT_TRUE(run_frames(2));
    EXPECT_LE(xsize, 2048);
    EXPECT_LE(last_blit().w, 2048);
}

} // namespace
