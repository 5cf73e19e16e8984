// Olivetti M24 display: 400-line frames of every mode, text glyph rows per output line, the
// display page, the four-bank 640 x 400 mode, vertical sync length, ports and the window.
#include "video/vid_olivetti_m24.h"

#include <cstring>
#include <gtest/gtest.h>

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

constexpr uint8_t crtc_40x25[16] = {0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x20, 0x07, 0, 0, 0, 0};

// Frame rows: the copy starts 8 rows above the first displayed output line.
constexpr int TOP = 8;
constexpr int LEFT = 8;

class M24 : public CardTest<m24_t, m24_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    static void program(const uint8_t *regs, uint8_t mode, uint8_t colour = 0, uint8_t ctrl = 0)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
        outb(0x3D8, mode);
        outb(0x3D9, colour);
        outb(0x3DE, ctrl);
    }
};

TEST_F(M24, EveryModeGivesA400LineFrame)
{
    struct Case {
        const char *what;
        const uint8_t *regs;
        uint8_t mode, ctrl;
        int res_x, res_y, bpp;
    } cases[] = {
        {"80x25 text", crtc_80x25, 0x29, 0, 80, 25, 0},
        {"40x25 text", crtc_40x25, 0x28, 0, 40, 25, 0},
        {"320x200", crtc_gfx, 0x2A, 0, 320, 200, 2},
        {"640x200", crtc_gfx, 0x1E, 0, 640, 200, 1},
        {"640x400", crtc_gfx, 0x1E, 1, 640, 400, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.regs, c.mode, 0, c.ctrl);
        ASSERT_TRUE(run_frames(3));
        Blit b = last_blit();
        EXPECT_EQ(xsize, 656);
        EXPECT_EQ(ysize, 400);
        // The frame is the 400 lines and the border, not twice the CRTC's 200.
        EXPECT_EQ(b.w, 656);
        EXPECT_EQ(b.h, 416);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
}

TEST_F(M24, LineTimesRunAtTwiceTheCgaClock)
{
    program(crtc_80x25, 0x29);
    const double h = (double)(CGACONST >> 1);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * h));
    EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * h));
    program(crtc_40x25, 0x28); // doubled in the 16-pixel modes
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * h));
    EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * h));
}

// Each output line of a character row shows the next of the 16 glyph rows.
TEST_F(M24, TextShowsSixteenGlyphRowsPerCharacterRow)
{
    for (int r = 0; r < 16; r++)
        fontdatm['A'][r] = (uint8_t)((r << 4) | (~r & 15));
    program(crtc_80x25, 0x29);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    for (int r = 0; r < 16; r++) {
        SCOPED_TRACE(r);
        for (int c = 0; c < 8; c++) {
            bool ink = fontdatm['A'][r] & (0x80 >> c);
            EXPECT_EQ(b.at(LEFT + c, TOP + r), ink ? 0xAAAAAAu : 0u);
        }
    }
    EXPECT_EQ(b.at(LEFT, TOP + 16), 0u); // row 1 holds character 0
}

// Port 3DEh bit 3 moves text and 4-colour graphics to 4000h; 2-colour graphics stay.
TEST_F(M24, DisplayPageMovesTextAndFourColourGraphics)
{
    memset(fontdatm['A'], 0xFF, 16);
    memset(fontdatm['B'], 0x00, 16);
    writemembl(0xB8000, 'B');
    writemembl(0xB8001, 0x1F);
    writemembl(0xBC000, 'A');
    writemembl(0xBC001, 0x1F);
    struct Case {
        uint8_t ctrl;
        uint32_t pixel;
    } text[] = {{0x00, 0x0000AA}, {0x08, 0xFFFFFF}};
    for (const auto &c : text) {
        SCOPED_TRACE(c.ctrl);
        program(crtc_40x25, 0x28, 0, c.ctrl);
        ASSERT_TRUE(run_frames(2));
        EXPECT_EQ(last_blit().at(LEFT, TOP), c.pixel);
        EXPECT_EQ(last_blit().at(LEFT + 15, TOP), c.pixel); // 16-pixel cells
    }

    writemembl(0xB8000, 0x00);
    writemembl(0xBC000, 0xE4); // values 3, 2, 1, 0
    program(crtc_gfx, 0x2A, 0x00, 0x08);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(LEFT + 0, TOP), 0xAA5500u); // palette 0, colour 6
    EXPECT_EQ(b.at(LEFT + 2, TOP), 0xAA0000u); // colour 4
    EXPECT_EQ(b.at(LEFT + 4, TOP), 0x00AA00u); // colour 2
    EXPECT_EQ(b.at(LEFT + 6, TOP), 0x000000u); // background
    outb(0x3D9, 0x30);                         // bright palette 1
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(LEFT + 0, TOP), 0xFFFFFFu);
    EXPECT_EQ(b.at(LEFT + 2, TOP), 0xFF55FFu);
    EXPECT_EQ(b.at(LEFT + 4, TOP), 0x55FFFFu);

    writemembl(0xB8000, 0x80);
    writemembl(0xBC000, 0x00);
    program(crtc_gfx, 0x1E, 0x0F, 0x08);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(LEFT, TOP), 0xFFFFFFu);
    EXPECT_EQ(last_blit().at(LEFT + 1, TOP), 0u);
}

TEST_F(M24, FourHundredLineModeReadsFourBanks)
{
    writemembl(0xB8000, 0x80);
    writemembl(0xBA000, 0x40);
    writemembl(0xBC000, 0x20);
    writemembl(0xBE000, 0x10);
    program(crtc_gfx, 0x1E, 0x04, 0x01); // the ink is colour 15 whatever 3D9h holds
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    for (int line = 0; line < 4; line++) {
        SCOPED_TRACE(line);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(b.at(LEFT + x, TOP + line), x == line ? 0xFFFFFFu : 0u);
    }

    // Without 3DEh bit 0 both output lines of a scanline show the same bank.
    program(crtc_gfx, 0x1E, 0x04, 0x00);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(LEFT, TOP), 0xAA0000u);
    EXPECT_EQ(b.at(LEFT, TOP + 1), 0xAA0000u);
    EXPECT_EQ(b.at(LEFT + 1, TOP + 2), 0xAA0000u);
    EXPECT_EQ(b.at(LEFT + 1, TOP + 3), 0xAA0000u);
}

TEST_F(M24, VerticalSyncLastsR3HighNibblePlusOneScanlines)
{
    struct Case {
        uint8_t r3;
        int output_lines;
    } cases[] = {{0x7F, 16}, {0x0A, 2}, {0x30, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.r3);
        program(crtc_80x25, 0x29);
        crtc(3, c.r3);
        timer_disable(&card->timer); // the scanlines are stepped by hand
        int in_sync = 0, longest = 0;
        for (int half = 0; half < 2 * 720 * 3; half++) {
            m24_poll(card);
            if (card->line_phase == 1) { // a line was just drawn
                if (card->status & 8)
                    longest = std::max(longest, ++in_sync);
                else
                    in_sync = 0;
            }
        }
        EXPECT_EQ(longest, c.output_lines);
        timer_enable(&card->timer);
    }
}

TEST_F(M24, PortsAndWindow)
{
    crtc(4, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    outb(0x3D4, 0x2C); // index masked to 5 bits
    EXPECT_EQ(inb(0x3D4), 0x0C);
    for (uint16_t port : {0x3D8, 0x3D9, 0x3DE, 0x3D0, 0x3D1, 0x3DF})
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
    outb(0x3DE, 0x09);
    EXPECT_EQ(card->ctrl, 0x09);
    EXPECT_EQ(card->base, 0x4000);

    // 32 KB of memory: B8000h and BC000h are different bytes.
    writemembl(0xB8000, 0x11);
    writemembl(0xBC000, 0x22);
    writemembl(0xBFFFF, 0x33);
    EXPECT_EQ(readmembl(0xB8000), 0x11);
    EXPECT_EQ(readmembl(0xBC000), 0x22);
    EXPECT_EQ(card->vram[0x7FFF], 0x33);
}

// A CPU write lands in the row copy at the character clock the CRTC is fetching.
TEST_F(M24, WritesSnowIntoTheRowCopy)
{
    timer_disable(&card->timer);
    writemembl(0xB8123, 0x5A); // timer off: offset 0
    EXPECT_EQ(card->row_copy[0], 0x5A);
    EXPECT_EQ(card->row_copy[1], 0x5A);

    timer_set_ts(&card->timer, (tsc << 32) + 10 * CGACONST + 7);
    timer_enable(&card->timer);
    writemembl(0xB8124, 0xA5); // 10 character clocks left: offset 40
    EXPECT_EQ(card->row_copy[40], 0xA5);
    EXPECT_EQ(card->row_copy[41], 0xA5);
    EXPECT_EQ(card->vram[0x124], 0xA5);
}

// Registers beyond the row copy and the bitmap row draw clipped lines.
TEST_F(M24, WideSettingsStayInsideTheBuffers)
{
    const uint8_t regs[16] = {0xFF, 0xFF, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};
    for (uint8_t mode : {0x29, 0x28, 0x2A, 0x1E}) {
        SCOPED_TRACE(mode);
        program(regs, mode);
        ASSERT_TRUE(run_frames(2));
        EXPECT_LE(xsize, 2048);
        EXPECT_LE(last_blit().w, 2048);
    }
}

} // namespace
