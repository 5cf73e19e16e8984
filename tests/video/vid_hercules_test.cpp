// Hercules: memory window, graphics mode and page switching, status port, frame sizes.
#include "video/vid_hercules.h"

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

// The values are indexed by CRTC register number. Register 1 gives 80 columns, and register 6
// gives 25 rows of 14 scan lines (register 9 holds 13, one less), so 25 * 14 = 350 lines.
constexpr uint8_t crtc_text[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C, 0, 0, 0, 0};
// Here 45 columns of 16 pixels make 720, and 87 rows of 4 scan lines make 348.
constexpr uint8_t crtc_gfx[16] = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00, 0, 0, 0, 0};

class Hercules : public CardTest<hercules_t, hercules_device> {
protected:
    // The regs argument must hold 16 entries, since the loop sends every index from 0 to 15 as an
    // index/data port pair.
    static void program(const uint8_t *regs, uint8_t ctrl)
    {
        outb(0x3B8, ctrl);
        for (int r = 0; r < 16; r++) {
            outb(0x3B4, (uint8_t)r);
            outb(0x3B5, regs[r]);
        }
    }
};

TEST_F(Hercules, ConfigSwitchOpensTheUpperWindow)
{
    writemembl(0xB8000, 0x5A);
    EXPECT_EQ(card->vram[0x8000], 0);
    outb(0x3BF, 0x02);
    writemembl(0xB8000, 0x5A);
    EXPECT_EQ(card->vram[0x8000], 0x5A);
    EXPECT_EQ(readmembl(0xB8000), 0x5A);
    outb(0x3BF, 0x00);
    // A fresh address is used because 0x8000 still holds 0x5A from the open window, so only an
    // untouched byte can show that the write was dropped.
    writemembl(0xB8001, 0x77);
    EXPECT_EQ(card->vram[0x8001], 0);
}

struct PageCase {
    const char *what;
    uint8_t config, ctrl;
    bool graphics;
    // The byte at the lower address is the high half, so bytes FF 00 read as 0xFF00. Text cases
    // leave it unused.
    uint32_t first_word; // the word shown at the top left
};

TEST_F(Hercules, GraphicsModeAndPages)
{
    // Page 0 starts with 0xFF00, page 1 with 0x00FF; bank 1 (line 1) with 0xF0F0.
    card->vram[0x0000] = 0xFF, card->vram[0x0001] = 0x00;
    card->vram[0x8000] = 0x00, card->vram[0x8001] = 0xFF;
    card->vram[0x2000] = 0xF0, card->vram[0x2001] = 0xF0;
    // Config bit 0 permits graphics and bit 1 permits page 1, which ctrl bit 7 requests (0x8A
    // against 0x0A).
    const PageCase cases[] = {
        {"graphics not allowed: text", 0x00, 0x0A, false, 0},
        {"page 0", 0x01, 0x0A, true, 0xFF00},
        {"page 1 not allowed: page 0", 0x01, 0x8A, true, 0xFF00},
        {"page 1", 0x03, 0x8A, true, 0x00FF},
        {"back to page 0", 0x03, 0x0A, true, 0xFF00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outb(0x3BF, c.config);
        program(crtc_gfx, c.ctrl);
        ASSERT_TRUE(run_frames(3));
        Blit b = last_blit();
        if (!c.graphics) {
            // The refused mode still runs with the graphics CRTC table, hence 45 text columns of 9
            // pixels, 405 in all.
            EXPECT_EQ(video_bpp, 0);
            EXPECT_EQ(video_res_x, 45);
            EXPECT_EQ(b.w, 45 * 9);
            continue;
        }
        EXPECT_EQ(b.w, 720);
        EXPECT_EQ(b.h, 348);
        EXPECT_EQ(video_res_x, 720);
        EXPECT_EQ(video_res_y, 348);
        EXPECT_EQ(video_bpp, 1);
        for (int x = 0; x < 16; x++) {
            // Bit 15 is the leftmost pixel: 0xFF00 lights x 0 to 7, 0x00FF lights x 8 to 15.
            bool set = c.first_word & (0x8000 >> x);
            EXPECT_EQ(b.at(x, 0), set ? cgapal[7] : 0u) << x;
        }
        if (c.first_word == 0xFF00) { // line 1 of page 0 comes from the second bank
            EXPECT_EQ(b.at(0, 1), cgapal[7]);
            EXPECT_EQ(b.at(4, 1), 0u);
        }
    }
}

TEST_F(Hercules, TextModeFrameAndStatus)
{
    program(crtc_text, 0x28);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().w, 720);
    EXPECT_EQ(last_blit().h, 350);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);

    bool hblank = false, vretrace = false;
    for (int i = 0; i < 4000; i++) {
        tavo_test::fixture_run_usec(5);
        uint8_t s = inb(0x3BA);
        // The mask also requires bits 1 and 2 to be 0, leaving only bits 0, 3 and 7 free to
        // change.
        EXPECT_EQ(s & 0x76, 0); // bits 4-6 read 0, bit 7 copies bit 3
        EXPECT_EQ(!!(s & 0x80), !!(s & 0x08));
        hblank |= s == 0x01;
        vretrace |= s == 0x89;
    }
    EXPECT_TRUE(hblank);
    EXPECT_TRUE(vretrace);
}

TEST_F(Hercules, WideGraphicsStayInsideTheBitmap)
{
    outb(0x3BF, 0x01);
    // Matches crtc_gfx except for registers 0 and 1; 255 columns of 16 pixels would be 4080 wide,
    // well past the 2048 limit checked below.
    const uint8_t regs[16] = {0xFF, 0xFF, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0, 0, 0, 0, 0, 0};
    program(regs, 0x0A);
    ASSERT_TRUE(run_frames(2));
    EXPECT_LE(last_blit().w, 2048);
}

} // namespace
