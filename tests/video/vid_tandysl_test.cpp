// Tandy 1000 SL display: the bus switch of port 65h, the video-area window at FFE8h, the
// window limit of page 7, the linear 16-colour mode, 8-bit row counters, two-bank 16 colours
// and the inverted cursor cell.
#include "video/vid_tandysl.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint32_t BASE = 0x80000; // 640 KB of RAM

// 80 positions of 8 pixels, one-scanline rows: 224 rows, 200 shown, sync at row 208.
constexpr uint8_t crtc_rows[16] = {0x71, 0x50, 0x5A, 0x0A, 0xDF, 0x06, 0xC8, 0xD0, 0x02, 0x00, 0x06, 0x07, 0, 0, 0, 0};
// Rows of four scanlines, 40 positions of 16 pixels.
constexpr uint8_t crtc_lo4[16] = {0x38, 0x28, 0x2D, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_hi4[16] = {0x71, 0x50, 0x5A, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0, 0, 0, 0};
// 80 x 25 text, cursor on lines 6-7.
constexpr uint8_t crtc_text[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};

class TandySl : public CardTest<tandysl_t, tandysl_device> {
protected:
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.at = false;
        o.ram_kb = 640;
        return o;
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    static void array(int reg, uint8_t val)
    {
        outb(0x3DA, (uint8_t)reg);
        outb(0x3DE, val);
    }
    static void program(const uint8_t *regs)
    {
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
    }
    static void identity_palette()
    {
        for (int n = 0; n < 16; n++)
            array(0x10 + n, (uint8_t)n);
        array(1, 0x0F);
    }
    static uint32_t pixel(const Blit &b, int x, int y) { return b.at(8 + x, 4 + y); }
};

TEST_F(TandySl, Port65hTakesTheDisplayOffTheBus)
{
    outb(0x3DF, 0x00);
    writemembl(0xB8000, 0x42);
    outb(0x3D4, 0x0E);
    EXPECT_EQ(inb(0x3D4), 0x0E);

    outb(0x65, 0x00);
    EXPECT_EQ(readmembl(0xB8000), 0xFF);
    EXPECT_EQ(inb(0x3D4), 0xFF);
    outb(0x65, 0x08); // ignored: still off
    EXPECT_EQ(card->vidctrl, 0x00);
    EXPECT_EQ(readmembl(0xB8000), 0xFF);
    outb(0x3D4, 0x01); // nobody listens
    EXPECT_EQ(card->crtc_index, 0x0E);

    outb(0x65, 0x04);
    EXPECT_EQ(readmembl(0xB8000), 0x42);
    EXPECT_EQ(inb(0x3D4), 0x0E);
    // Moving the window twice leaves one claim: the ports answer once, not twice.
    outb(0x65, 0x04);
    EXPECT_EQ(inb(0x3D4), 0x0E);
    EXPECT_EQ(inb(0x65), 0xFF);
}

TEST_F(TandySl, VideoAreaWindowAtFFE8h)
{
    EXPECT_EQ(ram_low_mapping.size, BASE);
    writemembl(0x80010, 0x12);
    EXPECT_EQ(ram[BASE + 0x10], 0x12);
    outb(0xFFE8, 0x0E);
    EXPECT_EQ(readmembl(0x80010), 0xFF);
    outb(0xFFE8, 0x0A);
    EXPECT_EQ(card->ram_mapping.base, 0xA0000u);
    EXPECT_EQ(readmembl(0xA0010), 0x12);
    // Port A0h belongs to someone else here.
    outb(0xA0, 0x08);
    EXPECT_EQ(card->ram_mapping.base, 0xA0000u);
}

TEST_F(TandySl, CpuWindowLimitOfPageSeven)
{
    outb(0x3DF, 0x3F); // CRT and CPU page 7
    EXPECT_EQ(card->vram, ram + BASE + 0x1C000);
    EXPECT_EQ(card->b8000_limit, 0x4000);
    writemembl(0xB8010, 0x5A);
    EXPECT_EQ(ram[BASE + 0x1C010], 0x5A);
    writemembl(0xBC010, 0xA5);
    EXPECT_EQ(readmembl(0xBC010), 0xFF);
    EXPECT_EQ(ram[BASE + 0x1C010], 0x5A);

    outb(0x3DF, 0x37); // CPU page 6: 32 KB, pages 6 and 7
    EXPECT_EQ(card->b8000_limit, 0x8000);
    writemembl(0xBC010, 0xA5);
    EXPECT_EQ(ram[BASE + 0x1C010], 0xA5);
    EXPECT_EQ(readmembl(0xB8010), ram[BASE + 0x18010]);
}

TEST_F(TandySl, LinearSixteenColourMode)
{
    array(5, 0x01);
    EXPECT_EQ(card->mapping.base, 0xA0000u);
    EXPECT_EQ(card->mapping.size, 0x10000u);
    EXPECT_EQ(readmembl(0xB8000), 0xFF); // the window left B8000h
    // Page register bit 5: the CPU's 64 KB half; bit 2: the display's.
    outb(0x3DF, 0x20);
    writemembl(0xA1234, 0x77);
    EXPECT_EQ(ram[BASE + 0x11234], 0x77);
    outb(0x3DF, 0x24);
    EXPECT_EQ(card->vram, ram + BASE + 0x10000);

    identity_palette();
    array(1, 0x00); // no mask in this mode
    outb(0x3D8, 0x0B);
    outb(0x3D9, 0x04);
    program(crtc_rows);
    EXPECT_EQ(inb(0x3D5), 0x00);
    outb(0x3D4, 4);
    EXPECT_EQ(inb(0x3D5), 0xDF); // R4 keeps 8 bits
    const uint8_t line0[4] = {0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 4; i++)
        writemembl(0xA0000 + i, line0[i]);
    writemembl(0xA0000 + 320, 0xF0); // line 1: 2 x 80 positions of 2 bytes further
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 656);
    EXPECT_EQ(b.h, 208);
    EXPECT_EQ(ysize, 200); // more than 128 one-line rows
    EXPECT_EQ(b.at(0, 4), 0xAA0000u);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(pixel(b, x, 0), cgapal[x + 1]) << "pixel " << x;
    EXPECT_EQ(pixel(b, 0, 1), 0xFFFFFFu);
    EXPECT_EQ(pixel(b, 1, 1), 0u);

    array(5, 0x00);
    EXPECT_EQ(card->mapping.base, 0xB8000u);
    EXPECT_EQ(card->mapping.size, 0x8000u);
}

TEST_F(TandySl, SixteenColourBanks)
{
    struct Case {
        const char *what;
        const uint8_t *regs;
        uint8_t mode;
        uint32_t line2; // first pixel of line 2
    } cases[] = {
        {"4 pixels a nibble: two banks", crtc_lo4, 0x1A, 0x0000AA},
        {"2 pixels a nibble: four banks", crtc_hi4, 0x1B, 0xAA0000},
    };
    identity_palette();
    outb(0x3DF, 0xF6);
    writemembl(0xB8000, 0x10);
    writemembl(0xBA000, 0x20);
    writemembl(0xBC000, 0x40);
    writemembl(0xBE000, 0x80);
    array(3, 0x10);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outb(0x3D8, c.mode);
        program(c.regs);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        EXPECT_EQ(pixel(b, 0, 0), 0x0000AAu);
        EXPECT_EQ(pixel(b, 0, 1), 0x00AA00u);
        EXPECT_EQ(pixel(b, 0, 2), c.line2);
    }
}

TEST_F(TandySl, CursorCellInvertsRgb)
{
    memset(fontdat['A'], 0xF0, 8);
    identity_palette();
    outb(0x3DF, 0x00);
    outb(0x3D8, 0x09);
    program(crtc_text);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x17); // grey on blue
    ASSERT_TRUE(run_frames(2));
    int shown = 0;
    for (int f = 0; f < 70; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit b = last_blit();
        EXPECT_EQ(pixel(b, 0, 5), 0xAAAAAAu);
        EXPECT_EQ(pixel(b, 4, 5), 0x0000AAu);
        if (pixel(b, 0, 6) == 0x555555) { // colour 7 shows as 8, colour 1 as 14
            EXPECT_EQ(pixel(b, 4, 6), 0xFFFF55u);
            EXPECT_EQ(pixel(b, 4, 7), 0xFFFF55u);
            shown++;
        } else {
            EXPECT_EQ(pixel(b, 0, 6), 0xAAAAAAu);
        }
    }
    EXPECT_GT(shown, 20);
    EXPECT_LT(shown, 50);
}

} // namespace
