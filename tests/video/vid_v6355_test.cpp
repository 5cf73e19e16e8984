// Yamaha V6355D: the extended register bank and its index, the 3-bit palette, the display
// sizes that time the frame, the text, attribute and graphics renderers and the pointer.
#include "video/vid_v6355.h"

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>
#include <vector>

#include "core/config.h"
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

// Replaces the shared font with two known glyphs so that pixel checks can be worked out by hand: A
// fills the left four pixels of each row and B fills only its top row.
class V6355 : public CardTest<v6355_t, v6355d_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        memset(fontdat, 0, sizeof(fontdat));
        for (int r = 0; r < 8; r++)
            fontdat['A'][r] = 0xF0;
        fontdat['B'][0] = 0xFF;
        crtc(10, 0x20); // no cursor
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    // Selects a register once and then streams bytes, relying on the index stepping up after each
    // one: ext(0x4E, {0x07, 0x77}) fills 4Eh and 4Fh.
    static void ext(uint8_t index, std::initializer_list<uint8_t> vals)
    {
        outb(0x3DD, index);
        for (uint8_t v : vals)
            outb(0x3DE, v);
    }
    static void program(uint8_t mode, uint8_t colour = 0)
    {
        outb(0x3D8, mode);
        outb(0x3D9, colour);
    }
    // The offset counts bytes, not cells: column n is at 2n, and row 1 of 80-column text starts at
    // 160.
    void text(int offset, uint8_t chr, uint8_t attr)
    {
        writemembl(0xB8000 + offset, chr);
        writemembl(0xB8000 + offset + 1, attr);
    }
    // Pixel x of the active part of displayed line y.
    static uint32_t px(const Blit &b, int x, int y) { return b.at(8 + x, 4 + y); }
    // Two frames are run so that the one returned began after the test's last register write.
    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void.
    static Blit frame()
    {
        EXPECT_TRUE(run_frames(2));
        return last_blit();
    }
};

TEST_F(V6355, ExtendedRegisterIndexWraps)
{
    // 69h is the last register, so the second byte lands in register 0 and leaves the index at 1.
    ext(0x69, {0x11, 0x22});
    EXPECT_EQ(card->regs[0x69], 0x11);
    EXPECT_EQ(card->regs[0x00], 0x22);
    EXPECT_EQ(card->reg_index, 1);
    // An index past the bank stores nothing and wraps to register 0.
    uint8_t before[V6355_REGS];
    memcpy(before, card->regs, sizeof(before));
    ext(0xF0, {0x33});
    EXPECT_EQ(memcmp(before, card->regs, sizeof(before)), 0);
    ext(0xF0, {0x33, 0x44});
    EXPECT_EQ(card->regs[0x00], 0x44);

    EXPECT_EQ(inb(0x3DD), 0xFF);
    EXPECT_EQ(inb(0x3DE), 0xFF);
    crtc(4, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    // The CRTC answers reads at 3D4h and 3D5h but not at 3D0h and 3D1h, though a write to 3D0h
    // still sets the index: 2Bh keeps its low five bits, 0Bh.
    EXPECT_EQ(inb(0x3D1), 0xFF);
    EXPECT_EQ(inb(0x3D4), 4);
    EXPECT_EQ(inb(0x3D0), 0xFF);
    outb(0x3D0, 0x2B); // any even port sets the 5-bit index
    EXPECT_EQ(inb(0x3D4), 0x0B);
    writemembl(0xBC000 + 7, 0x5A);
    EXPECT_EQ(readmembl(0xB8000 + 7), 0x5A);
}

// Entry n takes two registers from 40h + 2n: red, then green in the high nibble and blue in the
// low one. A level v of 0 to 7 becomes v x 255 / 7 rounded down, so 4 gives 145, or 91h.
TEST_F(V6355, PaletteRegistersGiveTrueColours)
{
    struct Case {
        int entry;
        uint32_t rgb;
    } defaults[] = {{0, 0x000000}, {1, 0x000091}, {6, 0x919100}, {8, 0x242424}, {12, 0xDA0000}, {15, 0xFFFFFF}};
    for (const auto &c : defaults)
        EXPECT_EQ(card->true_palette[c.entry], c.rgb) << c.entry;
    ext(0x4E, {0x07, 0x77});
    EXPECT_EQ(card->true_palette[7], 0xFFFFFFu);
    ext(0x4E, {0x03, 0x00});
    EXPECT_EQ(card->true_palette[7], 0x6D0000u);
    ext(0x4F, {0x25}); // green 2, blue 5
    EXPECT_EQ(card->true_palette[7], 0x6D48B6u);
}

TEST_F(V6355, TruecolourDisplayUsesThePalette)
{
    // The display type is read when the card is created, so the card from SetUp is closed and a
    // new one added. The setting goes back to 0 before the ASSERT can leave the test, so later
    // tests don't inherit it.
    device_close_all();
    config_set_int(0, "Yamaha V6355D", "display_type", 6);
    card = static_cast<v6355_t *>(device_add(&v6355d_device));
    config_set_int(0, "Yamaha V6355D", "display_type", 0);
    ASSERT_NE(card, nullptr);
    device_speed_changed();
    crtc(10, 0x20);
    ext(0x42, {0x00, 0x70}); // entry 1: green 7
    text(0, 'A', 0x31);
    program(0x09, 0x01);
    const Blit b = frame();
    EXPECT_EQ(px(b, 0, 0), 0x00FF00u);
    EXPECT_EQ(px(b, 4, 0), card->true_palette[3]);
    EXPECT_EQ(b.at(2, 4), 0x00FF00u); // border colour 1
}

// The low two bits of register 65h choose 192, 200, 204 or 64 lines and bit 2 narrows the picture
// from 640 to 512 pixels. The border adds 16 to the width and 8 to the height, so 512 x 192 gives
// a 528 x 200 frame.
TEST_F(V6355, DisplaySizeRegisterTimesTheFrame)
{
    struct Case {
        const char *what;
        uint8_t size, mode;
        int width, height, frame_w, frame_h, res_x, res_y, bpp;
    } cases[] = {
        {"640 x 200 text", 0x01, 0x09, 640, 200, 656, 208, 80, 25, 0},
        {"512 x 192 text", 0x04, 0x09, 512, 192, 528, 200, 64, 24, 0},
        {"64-line panel", 0x03, 0x09, 640, 64, 656, 72, 80, 8, 0},
        {"40-column text", 0x01, 0x08, 640, 200, 656, 208, 40, 25, 0},
        {"204-line two-colour graphics", 0x02, 0x1A, 640, 204, 656, 212, 640, 204, 1},
        {"four-colour graphics", 0x01, 0x0A, 640, 200, 656, 208, 320, 200, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ext(0x65, {c.size});
        program(c.mode);
        EXPECT_EQ(v6355_width(card), c.width);
        EXPECT_EQ(v6355_height(card), c.height);
        ASSERT_TRUE(run_frames(3)); // later frames keep their display
        const Blit b = last_blit();
        EXPECT_EQ(b.w, c.frame_w);
        EXPECT_EQ(b.h, c.frame_h);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
}

TEST_F(V6355, LineTimesIgnoreTheCrtc)
{
    // A line is 80 character clocks of display and 33 more without it, whatever CRTC 0 and 1 hold.
    EXPECT_EQ(card->dispontime, (uint64_t)(80 * (double)CGACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(33 * (double)CGACONST));
    crtc(0, 0x10);
    crtc(1, 0x05);
    EXPECT_EQ(card->dispontime, (uint64_t)(80 * (double)CGACONST));
    ext(0x65, {0x05});
    crtc(0, 0x11); // the next CRTC write takes the new width
    EXPECT_EQ(card->dispontime, (uint64_t)(64 * (double)CGACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(33 * (double)CGACONST));

    // 262 lines of 113 character clocks: about 60 frames a second.
    ext(0x65, {0x01});
    crtc(0, 0x12);
    program(0x09);
    ASSERT_TRUE(run_frames(1));
    const int before = frames;
    tavo_test::fixture_run_usec(500000);
    EXPECT_NEAR(frames - before, 30, 1);
}

// An expected pixel, with the line before x, the reverse of px's arguments. The colour is an index
// into cgapal.
struct PixelCase {
    const char *what;
    int line, x;
    uint8_t colour;
};

TEST_F(V6355, TextColoursAndAttributes)
{
    text(0, 'A', 0x1E);
    text(2, 'A', 0x70);
    text(4, 'A', 0x0F);
    text(6, 'A', 0x00);
    text(8, 'A', 0x01);
    text(160, 'B', 0x2F); // row 1 of 80-column text
    struct ModeCase {
        const char *what;
        uint8_t mode, attrs;
        std::vector<PixelCase> pixels;
    } modes[] = {
        {"CGA colours",
         0x09,
         0x00,
         {{"glyph", 0, 0, 14}, {"background", 0, 4, 1}, {"reverse", 0, 8 + 4, 7}, {"row 1", 8, 0, 15},
          {"row 1 background", 9, 7, 2}, {"no underline", 7, 4 * 8 + 4, 0}}},
        {"monochrome attributes",
         0x09,
         0x40,
         {{"bright", 0, 0, 15}, {"background", 0, 4, 0}, {"reverse glyph", 0, 8, 0},
          {"reverse background", 0, 8 + 4, 15}, {"bright white", 0, 16, 15}, {"invisible", 0, 24, 0},
          {"normal", 0, 32, 7}, {"no underline", 7, 4 * 8 + 4, 0}}},
        {"underline",
         0x09,
         0xC0,
         {{"underline on line 7", 7, 4 * 8 + 4, 7}, {"glyph above", 6, 4 * 8 + 4, 0}, {"not attribute 1", 7, 4, 0}}},
        {"underline in CGA colours", 0x09, 0x80, {{"underline on line 7", 7, 4 * 8 + 4, 1}}},
        {"video disabled", 0x01, 0x00, {{"glyph", 0, 0, 0}, {"row 1", 8, 0, 0}}},
        {"40 columns", 0x08, 0x00, {{"glyph doubled", 0, 7, 14}, {"background", 0, 8, 1}, {"cell 1", 0, 16 + 8, 7}}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        ext(0x66, {m.attrs});
        program(m.mode);
        const Blit b = frame();
        for (const auto &p : m.pixels)
            EXPECT_EQ(px(b, p.x, p.line), cgapal[p.colour]) << p.what;
    }
}

// The same bytes serve both depths. As four-colour data 1Bh gives pixels 0, 1, 2, 3, each two dots
// wide, so value 2 is at x = 4; as two-colour data its first set bit is at x = 3. Odd lines come
// from 2000h higher.
TEST_F(V6355, GraphicsPalettes)
{
    writemembl(0xB8000, 0x1B);   // 00 01 10 11
    writemembl(0xBA000, 0x80);   // odd lines
    writemembl(0xB8000 + 80, 0xC0); // row 1 (line 2)
    struct ModeCase {
        const char *what;
        uint8_t mode, colour;
        std::vector<PixelCase> pixels;
    } modes[] = {
        {"two colours", 0x1A, 0x0C,
         {{"0", 0, 0, 0}, {"1", 0, 3, 12}, {"odd line", 1, 0, 12}, {"odd line 0", 1, 1, 0}, {"row 1", 2, 1, 12}}},
        {"palette 0", 0x0A, 0x01, {{"0", 0, 0, 1}, {"1", 0, 2, 2}, {"2", 0, 4, 4}, {"3", 0, 6, 6}, {"3 doubled", 0, 7, 6}}},
        {"palette 1, bright", 0x0A, 0x31, {{"1", 0, 2, 11}, {"2", 0, 4, 13}, {"3", 0, 6, 15}}},
        {"black and white", 0x0E, 0x00, {{"1", 0, 2, 3}, {"2", 0, 4, 4}, {"3", 0, 6, 7}}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        program(m.mode, m.colour);
        const Blit b = frame();
        for (const auto &p : m.pixels)
            EXPECT_EQ(px(b, p.x, p.line), cgapal[p.colour]) << p.what;
        // Two-colour graphics have a black border, the others the colour register's.
        EXPECT_EQ(b.at(2, 6), cgapal[(m.mode & 0x10) ? 0 : (m.colour & 0xF)]);
    }
}

TEST_F(V6355, PointerMasks)
{
    for (int i = 0; i < 80 * 25; i++)
        text(i * 2, ' ', 0x10); // blue everywhere
    // The AND mask is 16 rows of two bytes at 00h, and the XOR mask has the same layout at 20h.
    // With every AND bit set the pointer is black, and the XOR bytes 80h, 01h turn its first and
    // last mask pixels to colour 15.
    memset(&card->regs[0x00], 0xFF, 0x20);
    for (int r = 0; r < 16; r++)
        ext((uint8_t)(0x20 + 2 * r), {0x80, 0x01});
    ext(0x63, {16, 6});   // lines 0-15, AND and XOR on
    ext(0x68, {0xF0});    // AND with 0, XOR with 15
    // The position works out as 2 x (24 - 16) = 16. Mask pixels are two dots wide, so the pointer
    // covers dots 16 to 47. Values below 16 slide it off the left edge.
    ext(0x60, {0, 24});   // x = 16
    program(0x09, 0x02);
    Blit b = frame();
    const std::vector<PixelCase> pointer = {
        {"left edge", 0, 15, 1},  {"XOR", 0, 16, 15},        {"XOR, second pixel", 15, 17, 15},
        {"AND", 0, 18, 0},        {"AND", 8, 45, 0},        {"XOR at the end", 3, 47, 15},
        {"right of it", 0, 48, 1}, {"below", 16, 16, 1},
    };
    for (const auto &p : pointer)
        EXPECT_EQ(px(b, p.x, p.line), cgapal[p.colour]) << p.what;

    // Partly left of the picture; wholly right of it.
    ext(0x60, {0, 8});
    b = frame();
    EXPECT_EQ(px(b, 0, 0), cgapal[0]);
    EXPECT_EQ(px(b, 15, 0), cgapal[15]);
    EXPECT_EQ(px(b, 16, 0), cgapal[1]);
    // 150h is 336, and 2 x (336 - 16) = 640, the first border dot: the pointer must not be drawn
    // over the border.
    ext(0x60, {1, 0x50});
    b = frame();
    EXPECT_EQ(px(b, 639, 0), cgapal[1]);
    EXPECT_EQ(px(b, 640, 0), cgapal[2]); // border

    // Blink: shown in half the frames.
    ext(0x60, {0, 24});
    ext(0x64, {7});
    // Dot 20 lies in the black part of the pointer, so it is black when the pointer is shown and
    // blue when hidden. Over 20 frames the set must hold just those two colours.
    std::set<uint32_t> seen;
    for (int f = 0; f < 20; f++) {
        ASSERT_TRUE(run_frames(1));
        seen.insert(px(last_blit(), 20, 4));
    }
    EXPECT_EQ(seen, (std::set<uint32_t>{cgapal[0], cgapal[1]}));
}

} // namespace
