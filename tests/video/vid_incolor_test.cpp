// Hercules InColor: its extra registers and palette, planar write modes, latches and colour
// compare, graphics from four planes through the palette, and the text modes.
#include "video/vid_incolor.h"

#include <cstring>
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

constexpr uint8_t crtc_text[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x20, 0x0C, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00, 0, 0, 0, 0};

// The colour number that the default palette gives a pixel value.
constexpr int defpal_of(int c) { return c < 8 ? c : 48 + c; }

class InColor : public CardTest<incolor_t, incolor_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        memset(fontdatm, 0, sizeof(fontdatm));
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3B4, (uint8_t)reg);
        outb(0x3B5, val);
    }
    static uint8_t crtc_read(int reg)
    {
        outb(0x3B4, (uint8_t)reg);
        return inb(0x3B5);
    }
    static void program(const uint8_t *regs, uint8_t ctrl)
    {
        outb(0x3B8, ctrl);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
    }
    uint8_t plane(int p, uint32_t off) const { return card->vram[p * INCOLOR_PLANE_SIZE + off]; }
    void fill_planes(uint32_t off, uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3)
    {
        const uint8_t v[4] = {v0, v1, v2, v3};
        for (int p = 0; p < 4; p++)
            card->vram[p * INCOLOR_PLANE_SIZE + off] = v[p];
    }
};

TEST_F(InColor, RegistersStatusAndPalette)
{
    EXPECT_EQ(inb(0x3BA), 0x50);
    EXPECT_EQ(crtc_read(23), 0x20);
    EXPECT_EQ(crtc_read(24), 0x0F);
    EXPECT_EQ(crtc_read(25), 0x40);
    EXPECT_EQ(crtc_read(26), 0x0F);
    crtc(29, 0x55); // above R28: ignored, reads FFh
    EXPECT_EQ(card->crtc[29], 0);
    EXPECT_EQ(crtc_read(29), 0xFF);

    crtc_read(0); // resets the palette index
    crtc(28, 0x11);
    outb(0x3B5, 0x22);
    outb(0x3B5, 0x33);
    EXPECT_EQ(card->palette[0], 0x11);
    EXPECT_EQ(card->palette[1], 0x22);
    EXPECT_EQ(card->palette[2], 0x33);
    crtc_read(0);
    crtc(28, 0x3F);
    EXPECT_EQ(card->palette[0], 0x3F);
    EXPECT_EQ(card->palette[1], 0x22);
    // Data writes keep the MDA's cursor rule.
    crtc(10, 6);
    crtc(11, 7);
    EXPECT_EQ(crtc_read(10), 0x0B);
    EXPECT_EQ(crtc_read(11), 0x0C);
}

struct WriteCase {
    const char *what;
    uint8_t plane_mask, rw_control, rw_colour, latch, value;
    uint8_t expect[4];
};

TEST_F(InColor, WriteModesThroughTheLatches)
{
    const WriteCase cases[] = {
        {"mode 0: set bits take the foreground", 0x0F, 0x40, 0x0F, 0x00, 0xF0, {0xF0, 0xF0, 0xF0, 0xF0}},
        {"mode 0: protected plane 0 unchanged", 0x1F, 0x40, 0x0F, 0x00, 0xF0, {0xAA, 0xF0, 0xF0, 0xF0}},
        {"mode 0: background for clear bits", 0x0F, 0x00, 0x35, 0x00, 0xF0, {0xFF, 0x0F, 0xF0, 0x00}},
        {"mode 1: clear bits keep the latch", 0x0F, 0x10, 0x05, 0x3C, 0xF0, {0xFC, 0x0C, 0xFC, 0x0C}},
        {"mode 2: set bits take the latch", 0x0F, 0x20, 0x50, 0x3C, 0xF0, {0x3F, 0x30, 0x3F, 0x30}},
        {"mode 3: latch or its inverse", 0x0F, 0x30, 0x00, 0x3C, 0xF0, {0x33, 0x33, 0x33, 0x33}},
    };
    outb(0x3B8, 0x02); // graphics: the write modes apply everywhere
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fill_planes(0x100, c.latch, c.latch, c.latch, c.latch);
        crtc(27, 0);
        readmembl(0xB0100); // loads the latches
        fill_planes(0x100, 0xAA, 0xAA, 0xAA, 0xAA);
        crtc(24, c.plane_mask);
        crtc(25, c.rw_control);
        crtc(26, c.rw_colour);
        writemembl(0xB0100, c.value);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(plane(p, 0x100), c.expect[p]) << "plane " << p;
    }

    // In text mode the first 16 KB are plane 0 only, whatever the write mode.
    outb(0x3B8, 0x00);
    crtc(24, 0x0F);
    crtc(25, 0x00);
    fill_planes(0x200, 0, 0, 0, 0);
    writemembl(0xB0200, 0x5A);
    EXPECT_EQ(plane(0, 0x200), 0x5A);
    EXPECT_EQ(plane(1, 0x200), 0);
    EXPECT_EQ(readmembl(0xB0200), 0x5A);
}

TEST_F(InColor, ColourCompareRead)
{
    outb(0x3B8, 0x02);
    fill_planes(0x300, 0xF0, 0x00, 0x00, 0x00);
    struct {
        uint8_t rw_control, rw_colour, expect;
    } cases[] = {
        {0x40, 0x00, 0xF0}, // colour 0 on the right half, inverted
        {0x00, 0x00, 0x0F},
        {0x00, 0x10, 0xF0}, // compare colour 1
        {0x01, 0x10, 0xFF}, // plane 0 ignored: every pixel matches
        {0x40, 0x10, 0x0F},
    };
    for (const auto &c : cases) {
        crtc(25, c.rw_control);
        crtc(26, c.rw_colour);
        EXPECT_EQ(readmembl(0xB0300), c.expect) << std::hex << int(c.rw_control) << " " << int(c.rw_colour);
    }
    // Every pixel matches: 00h with the initial inversion, FFh without.
    fill_planes(0x301, 0, 0, 0, 0);
    crtc(26, 0x0F);
    crtc(25, 0x40);
    EXPECT_EQ(readmembl(0xB0301), 0x00);
    crtc(25, 0x00);
    EXPECT_EQ(readmembl(0xB0301), 0xFF);

    // Latch protect keeps the latch bits of R27.
    crtc(27, 0x00);
    fill_planes(0x302, 0xFF, 0xFF, 0xFF, 0xFF);
    readmembl(0xB0302);
    crtc(27, 0xF0);
    fill_planes(0x302, 0x00, 0x00, 0x00, 0x00);
    readmembl(0xB0302);
    EXPECT_EQ(card->latch[0], 0xF0);
}

TEST_F(InColor, GraphicsFromFourPlanesThroughThePalette)
{
    outb(0x3BF, 0x01);
    program(crtc_gfx, 0x02);
    fill_planes(0, 0x80, 0x00, 0x80, 0x00); // pixel 0: colour 5
    fill_planes(1, 0x01, 0x01, 0x01, 0x01); // pixel 15: colour 15
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 720);
    EXPECT_EQ(b.h, 348);
    EXPECT_EQ(video_bpp, 1);
    EXPECT_EQ(b.at(0, 0), 0xAA00AAu);
    EXPECT_EQ(b.at(1, 0), 0u);
    EXPECT_EQ(b.at(15, 0), 0xFFFFFFu); // default palette: colour 15 is 63
    EXPECT_EQ(incolor_rgb[56], 0x555555u);

    crtc(24, 0x0B); // plane 2 hidden
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), 0x0000AAu);

    crtc_read(0);
    crtc(28, 0x00);
    outb(0x3B5, 0x14); // palette entry 1: colour 14h (red + dark green)
    crtc(23, 0x30);    // use the palette
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), 0xAA5500u);
}

struct TextCase {
    const char *what;
    uint8_t exception, text_mode, chr, attr;
    int row;
    uint32_t px0, px8; // first and ninth pixel
};

TEST_F(InColor, TextModes)
{
    for (int r = 0; r < 14; r++) {
        fontdatm[0xC4][r] = 0x81;
        fontdatm[0xB3][r] = 0x81;
    }
    const TextCase cases[] = {
        {"line drawing repeats into the ninth pixel", 0x00, 0x00, 0xC4, 0x1E, 2, 0xFFFF55, 0xFFFF55},
        {"other characters do not", 0x00, 0x00, 0xB3, 0x1E, 2, 0xFFFF55, 0x0000AA},
        {"MDA attributes: normal", 0x20, 0x00, 0xC4, 0x07, 2, 0xAAAAAA, 0xAAAAAA},
        {"MDA attributes: reverse", 0x20, 0x00, 0xB3, 0x70, 2, 0x000000, 0xAAAAAA},
        {"MDA attributes: underline on line 13", 0x20, 0x00, 0x20, 0x01, 13, 0xAAAAAA, 0xAAAAAA},
        {"MDA attributes: invisible", 0x20, 0x00, 0xC4, 0x00, 2, 0x000000, 0x000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(crtc_text, 0x08);
        crtc(20, c.text_mode);
        crtc(23, c.exception);
        writemembl(0xB0000, c.chr);
        writemembl(0xB0001, c.attr);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        EXPECT_EQ(b.w, 720);
        EXPECT_EQ(b.h, 350);
        EXPECT_EQ(b.at(0, c.row), c.px0);
        EXPECT_EQ(b.at(8, c.row), c.px8);
    }

    // 8-pixel cells: the second cell starts at x = 8; the frame keeps the 9-pixel width.
    crtc(20, 0x02);
    crtc(23, 0x00);
    writemembl(0xB0002, 0xC4);
    writemembl(0xB0003, 0x1E);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 2), 0xFFFF55u);
    EXPECT_EQ(b.w, 720);
}

TEST_F(InColor, RamFontsAndCursor)
{
    program(crtc_text, 0x08);
    crtc(23, 0x00);
    crtc(20, 0x01); // RAM font from the planes at 4000h
    writemembl(0xB0000, 'A');
    writemembl(0xB0001, 0x3E); // foreground 14, background 3
    fill_planes(0x4000 + 'A' * 16 + 2, 0x80, 0x00, 0x00, 0x00);
    ASSERT_TRUE(run_frames(2));
    // Pixel 0: bit 0 from the foreground (0), bits 1-3 from the background (1, 0, 0): colour 2.
    EXPECT_EQ(last_blit().at(0, 2), 0x00AA00u);
    EXPECT_EQ(last_blit().at(1, 2), 0x00AAAAu); // background 3

    // 48 KB font: bank = attribute AND 15; without MDA attributes bits 4-7 mask the planes.
    crtc(20, 0x05);
    writemembl(0xB0001, 0x12);
    fill_planes(0x4000 + 2 * 0x1000 + 'A' * 16 + 2, 0x80, 0x80, 0x80, 0x80);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 2), incolor_rgb[62]); // colour 14 (plane 0 masked)

    // 48 KB font with MDA attributes: bit 4 underlines on R21's line, bit 5 strikes over on
    // R22's, bit 6 reverses (blink off); attribute 70h uses bank 0.
    crtc(23, 0x20);
    crtc(21, 0x2C); // line 12, colour 2
    crtc(22, 0x05); // line 5, colour 7
    writemembl(0xB0001, 0x70);
    fill_planes(0x4000 + 'A' * 16 + 2, 0x80, 0x00, 0x00, 0x00);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(0, 2), incolor_rgb[defpal_of(14)]); // colour 1 XOR 15
    EXPECT_EQ(b.at(1, 2), incolor_rgb[defpal_of(15)]); // background 0 XOR 15
    EXPECT_EQ(b.at(4, 12), incolor_rgb[defpal_of(13)]); // underline 2 XOR 15
    EXPECT_EQ(b.at(4, 5), incolor_rgb[defpal_of(8)]);   // overstrike 7 XOR 15
    EXPECT_EQ(b.at(4, 6), incolor_rgb[defpal_of(15)]);

    // Cursor: all pixels of the cell take R23's cursor colour.
    crtc(20, 0x00);
    crtc(10, 0x00);
    crtc(11, 0x0D);
    crtc(14, 0);
    crtc(15, 0);
    crtc(23, 0x04);
    int shown = 0;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        if (last_blit().at(3, 5) == 0xAA0000u)
            shown++;
    }
    EXPECT_GE(shown, 10);
    EXPECT_LE(shown, 30);
}

} // namespace
