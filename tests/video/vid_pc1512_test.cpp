// Amstrad PC1512 display: the fixed frame of every mode, the 16-colour planar mode with its
// plane and border registers, text and 4-colour lines, status and the memory window.
#include "video/vid_pc1512.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/plat.h"
#include "cpu/cpu.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint8_t crtc_40x25[16] = {0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x20, 0x07, 0, 0, 0, 0};

// Frame rows: the copy starts 4 rows above the first displayed line.
constexpr int TOP = 4;
constexpr int LEFT = 8;
// The default "codepage" (US English) selects font bank 3.
constexpr int GLYPHS = 3 * 256;

class Pc1512 : public CardTest<pc1512_t, pc1512_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    static void program(const uint8_t *regs, uint8_t mode, uint8_t colour)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
        outb(0x3D8, mode);
        outb(0x3D9, colour);
    }
};

TEST_F(Pc1512, EveryModeHasTheFixedFrame)
{
    struct Case {
        const char *what;
        const uint8_t *regs;
        uint8_t mode;
        int res_x, res_y, bpp;
    } cases[] = {
        {"80x25 text", crtc_80x25, 0x29, 80, 25, 0},
        {"40x25 text", crtc_40x25, 0x28, 40, 25, 0},
        {"320x200", crtc_gfx, 0x2A, 320, 200, 2},
        {"640x200x16", crtc_gfx, 0x1A, 640, 200, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.regs, c.mode, 0x0F);
        ASSERT_TRUE(run_frames(3));
        Blit b = last_blit();
        EXPECT_EQ(xsize, 656);
        EXPECT_EQ(ysize, 200);
        EXPECT_EQ(b.w, 656);
        EXPECT_EQ(b.h, 208);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
}

// The line lasts 114 character clocks whatever R0 and R1 say.
TEST_F(Pc1512, LineTimingIsFixed)
{
    for (uint8_t r : {0, 1}) {
        for (uint8_t v : {0x10, 0x71, 0xFF}) {
            crtc(r, v);
            EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
            EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * (double)CGACONST));
        }
    }
    outb(0x3D8, 0x28);
    crtc(0, 0x38);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
}

TEST_F(Pc1512, TextCellsFillSixHundredFortyPixels)
{
    memset(fontdat[GLYPHS + 'A'], 0xF0, 8);
    program(crtc_80x25, 0x29, 0x01);
    crtc(1, 40); // the active area does not follow R1
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x1E);
    writemembl(0xB8000 + 79 * 2, 'A');
    writemembl(0xB8000 + 79 * 2 + 1, 0x1E);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(0, TOP), 0x0000AAu);            // left border: colour select
    EXPECT_EQ(b.at(LEFT, TOP), 0xFFFF55u);         // ink
    EXPECT_EQ(b.at(LEFT + 4, TOP), 0x0000AAu);     // background 1
    EXPECT_EQ(b.at(LEFT + 79 * 8, TOP), 0xFFFF55u); // cell 79 at pixel 640
    EXPECT_EQ(b.at(LEFT + 639, TOP), 0x0000AAu);

    // 40 columns: glyph pixels doubled, the same font bank.
    program(crtc_40x25, 0x28, 0x00);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(LEFT + 7, TOP), 0xFFFF55u);
    EXPECT_EQ(b.at(LEFT + 8, TOP), 0x0000AAu);
}

TEST_F(Pc1512, FourColourGraphicsUsePlaneZero)
{
    program(crtc_gfx, 0x2A, 0x21); // palette 1, blue background
    writemembl(0xB8000, 0x1B);      // values 0, 1, 2, 3
    writemembl(0xBA000, 0xC0);      // odd line: value 3
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(LEFT + 0, TOP), 0x0000AAu);
    EXPECT_EQ(b.at(LEFT + 2, TOP), 0x00AAAAu);
    EXPECT_EQ(b.at(LEFT + 4, TOP), 0xAA00AAu);
    EXPECT_EQ(b.at(LEFT + 6, TOP), 0xAAAAAAu);
    EXPECT_EQ(b.at(LEFT + 1, TOP + 1), 0xAAAAAAu);
    EXPECT_EQ(b.at(0, TOP), 0x0000AAu); // border: colour select
}

TEST_F(Pc1512, SixteenColourPlanesBorderAndEnableMask)
{
    program(crtc_gfx, 0x1A, 0x0F);
    outb(0x3DF, 0x04); // red left border
    const uint8_t planes[4] = {0x80, 0x80, 0x00, 0x80}; // pixel 0: colour 11
    for (int n = 0; n < 4; n++) {
        outb(0x3DD, (uint8_t)(1 << n));
        writemembl(0xB8000, planes[n]);
    }
    outb(0x3DD, 0x0F);
    writemembl(0xB8001, 0x01); // pixel 15 of every plane: colour 15
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(LEFT, TOP), 0x55FFFFu);
    EXPECT_EQ(b.at(LEFT + 1, TOP), 0u);
    EXPECT_EQ(b.at(LEFT + 15, TOP), 0xFFFFFFu);
    EXPECT_EQ(b.at(0, TOP), 0xAA0000u);         // left border: the border register
    EXPECT_EQ(b.at(LEFT + 640, TOP), 0u);       // right border: black
    outb(0x3D9, 0x07);                          // planes 0-2 enabled: 11 & 7 = 3
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(LEFT, TOP), 0x00AAAAu);
}

TEST_F(Pc1512, PlaneSelectOfTheWindow)
{
    outb(0x3D8, 0x1A);
    outb(0x3DD, 0x05);
    writemembl(0xB8010, 0x5A);
    EXPECT_EQ(card->vram[0x0010], 0x5A);
    EXPECT_EQ(card->vram[0x4010], 0x00);
    EXPECT_EQ(card->vram[0x8010], 0x5A);
    EXPECT_EQ(card->vram[0xC010], 0x00);
    for (uint8_t plane = 0; plane < 4; plane++) {
        outb(0x3DE, (uint8_t)(plane | 0xFC)); // only bits 0-1 count
        EXPECT_EQ(readmembl(0xB8010), (plane & 1) ? 0 : 0x5A) << (int)plane;
    }
    outb(0x3DD, 0x00); // no plane: nothing stored
    writemembl(0xB8011, 0x77);
    for (int n = 0; n < 4; n++)
        EXPECT_EQ(card->vram[n * PC1512_PLANE_SIZE + 0x11], 0);

    // The CGA modes reach plane 0 only, twice in the 32 KB window.
    outb(0x3D8, 0x29);
    writemembl(0xBC020, 0x42);
    EXPECT_EQ(readmembl(0xB8020), 0x42);
    EXPECT_EQ(card->vram[0x20], 0x42);

    // Every access costs the CPU 12 cycles.
    cpu_state.cycles = 1000;
    readmembl(0xB8000);
    writemembl(0xB8000, 0);
    EXPECT_EQ(cpu_state.cycles, 1000 - 24);
}

TEST_F(Pc1512, EnteringSixteenColourModeResetsThePlaneRegisters)
{
    EXPECT_EQ(card->mode, 0x12);
    EXPECT_EQ(card->colour_select, 0x07);
    outb(0x3DD, 0x03);
    outb(0x3DE, 0x02);
    outb(0x3D8, 0x12); // already in it: unchanged
    EXPECT_EQ(card->plane_write, 0x03);
    EXPECT_EQ(card->plane_read, 0x02);
    outb(0x3D8, 0x29);
    outb(0x3DD, 0x03);
    outb(0x3DE, 0x02);
    outb(0x3D8, 0x1A);
    EXPECT_EQ(card->plane_write, 0x0F);
    EXPECT_EQ(card->plane_read, 0x00);
}

TEST_F(Pc1512, StatusAndRegisterPorts)
{
    card->status &= ~1;
    EXPECT_EQ(inb(0x3DA) & 1, 0);
    EXPECT_EQ(inb(0x3DA) & 1, 1);
    EXPECT_EQ(inb(0x3DA) & 1, 0);

    outb(0x3D0, 4); // every even port selects, every odd one writes
    outb(0x3D7, 0xFF);
    EXPECT_EQ(inb(0x3D4), 4);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    EXPECT_EQ(inb(0x3D1), 0xFF);
    for (uint16_t port : {0x3D8, 0x3D9, 0x3DB, 0x3DC, 0x3DD, 0x3DE, 0x3DF})
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
}

// Vertical sync: status bit 3 for 46 scanlines from the end of the frame.
TEST_F(Pc1512, VerticalSyncLength)
{
    program(crtc_80x25, 0x29, 0);
    timer_disable(&card->timer);
    int run = 0, longest = 0;
    for (int half = 0; half < 2 * 262 * 3; half++) {
        pc1512_poll(card);
        if (card->line_phase == 1) {
            if (card->status & 8)
                longest = std::max(longest, ++run);
            else
                run = 0;
        }
    }
    EXPECT_EQ(longest, 46);
    timer_enable(&card->timer);
}

class Pc1512Mono : public Pc1512 {
protected:
    void SetUp() override
    {
        config_set_int(0, "Amstrad PC1512 (video)", "display_type", 5);
        config_set_int(0, "Amstrad PC1512 (video)", "codepage", 0);
        Pc1512::SetUp();
    }
    void TearDown() override
    {
        Pc1512::TearDown();
        config_set_int(0, "Amstrad PC1512 (video)", "display_type", 0);
        config_set_int(0, "Amstrad PC1512 (video)", "codepage", 3);
    }
};

TEST_F(Pc1512Mono, OptionsPickTheTintAndTheFontBank)
{
    EXPECT_EQ(card->glyph_base, 0);
    uint32_t pal[16];
    memcpy(pal, cgapal, sizeof(pal));
    cgapal_rebuild(5, 0); // the white monochrome tint
    EXPECT_EQ(memcmp(pal, cgapal, sizeof(pal)), 0);
    EXPECT_NE(pal[4], 0xAA0000u);
}

} // namespace
