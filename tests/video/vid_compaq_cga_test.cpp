// Compaq CGA: 14-line text from the MDA character set with CGA or MDA attributes, its frame
// and window size and its line timing; with 8-line rows it is the CGA.
#include "video/vid_compaq_cga.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "core/plat.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

// Register 9 holds the number of the last line in a character row, so 07h here gives 8-line rows
// and 0Dh in the table below gives 14. Both display 19h = 25 rows, which makes 200 and 350 lines.
constexpr uint8_t crtc_cga[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_14[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1A, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x20, 0x0C, 0, 0, 0, 0};

class CompaqCga : public CardTest<cga_t, compaq_cga_device> {
protected:
    // The fonts are cleared after the base set-up, and only the MDA 'A' gets a shape: F0h sets its
    // left four pixels and clears its right four. A CGA 'A' stays blank unless a test fills it.
    void SetUp() override
    {
        CardTest::SetUp();
        memset(fontdatm, 0, sizeof(fontdatm));
        memset(fontdat, 0, sizeof(fontdat));
        for (int r = 0; r < 14; r++)
            fontdatm['A'][r] = 0xF0;
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    // Mode bit 3, the video enable, stays off while the CRTC registers change and returns with the
    // second mode write.
    static void program(const uint8_t *regs, uint8_t mode)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
        outb(0x3D8, mode);
        outb(0x3D9, 0);
    }
};

TEST_F(CompaqCga, FrameAndWindowSizes)
{
    program(crtc_cga, 0x29);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().h, 208);

    program(crtc_14, 0x29);
    ASSERT_TRUE(run_frames(3));
    // The capture includes 4 border lines above and below and 8 border pixels each side: 350 + 8 =
    // 358 and 80 x 8 + 16 = 656. ysize leaves the border out.
    Blit b = last_blit();
    EXPECT_EQ(b.w, 656);
    EXPECT_EQ(b.h, 358);
    EXPECT_EQ(ysize, 350);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);
}

struct AttrCase {
    const char *what;
    uint8_t mode, attr;
    int line;
    uint32_t glyph_px, plain_px; // a set and a clear glyph pixel
};

TEST_F(CompaqCga, FourteenLineTextColours)
{
    const AttrCase cases[] = {
        {"CGA attributes with MDA glyphs", 0x09, 0x1E, 10, 0xFFFF55, 0x0000AA},
        {"MDA reverse", 0x89, 0x70, 10, 0x000000, 0xFFFFFF},
        {"MDA normal", 0x89, 0x07, 10, 0xAAAAAA, 0x000000},
        {"MDA intense", 0x89, 0x0F, 10, 0xFFFFFF, 0x000000},
        {"MDA underline on line 12", 0x89, 0x01, 12, 0xAAAAAA, 0xAAAAAA},
        {"MDA invisible", 0x89, 0x00, 10, 0x000000, 0x000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(crtc_14, c.mode);
        writemembl(0xB8000, 'A');
        writemembl(0xB8001, c.attr);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        EXPECT_EQ(b.at(8, 4 + c.line), c.glyph_px);
        EXPECT_EQ(b.at(8 + 6, 4 + c.line), c.plain_px);
    }
}

TEST_F(CompaqCga, EightLineRowsAreTheCga)
{
    memset(fontdat['A'], 0x0F, 8); // the CGA font differs from the MDA glyph
    program(crtc_cga, 0x09);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0u);
    EXPECT_EQ(b.at(8 + 6, 4), 0xAAAAAAu);
}

TEST_F(CompaqCga, SpeedChangeTimesFourteenLineText)
{
    program(crtc_14, 0x29);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
    // Register writes time the line with CGACONST; only a speed change looks at the row height and
    // takes MDACONST for 14-line rows. The 34 blank characters are 72h total less 80 shown.
    device_speed_changed();
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)MDACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * (double)MDACONST));
    crtc(0, 0x70);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
    crtc(9, 7);
    device_speed_changed();
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
}

} // namespace
