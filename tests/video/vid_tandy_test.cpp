// Tandy 1000 display: the video area at the top of RAM and its window, the page register,
// ports, every mode drawn into buffer32 with its border and mode report, status and timing.
#include "video/vid_tandy.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pic.h"
#include "core/pit.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint32_t BASE = 0x80000; // 640 KB of RAM: the video area is 512 KB-640 KB

// Rows of four scanlines (four banks), 200 lines shown.
constexpr uint8_t crtc_lo4[16] = {0x38, 0x28, 0x2D, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_hi4[16] = {0x71, 0x50, 0x5A, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0, 0, 0, 0};
// Rows of two scanlines (two banks).
constexpr uint8_t crtc_lo2[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
// 80 x 25 text.
constexpr uint8_t crtc_text[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x20, 0x07, 0, 0, 0, 0};

class Tandy : public CardTest<tandy_t, tandy_device> {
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
    static uint32_t pixel(const Blit &b, int x, int y) { return b.at(8 + x, 4 + y); }
};

TEST_F(Tandy, VideoAreaTakesTheTopOfRam)
{
    EXPECT_EQ(card->base, (int)BASE);
    EXPECT_EQ(ram_low_mapping.size, BASE);
    // The window at 80000h continues the machine's RAM.
    ram[BASE - 1] = 0x12;
    EXPECT_EQ(readmembl(BASE - 1), 0x12);
    writemembl(0x9FFFF, 0x34);
    EXPECT_EQ(ram[BASE + 0x1FFFF], 0x34);

    // Port A0h moves it: 0Ah puts it at A0000h-BFFFFh, and 80000h is left empty.
    outb(0xA0, 0x0A);
    EXPECT_EQ(card->ram_mapping.base, 0xA0000u);
    writemembl(0xA0010, 0x56);
    EXPECT_EQ(ram[BASE + 0x10], 0x56);
    EXPECT_EQ(readmembl(0xBFFFF), 0x34);
    EXPECT_EQ(readmembl(0x80010), 0xFF);
    // Recomputed while the page register is unset: both pages at base + 18000h, window closed.
    EXPECT_EQ(card->vram, ram + BASE + 0x18000);
    EXPECT_EQ(card->b8000, ram + BASE + 0x18000);
    outb(0xA0, 0x08);
    EXPECT_EQ(card->ram_mapping.base, 0x80000u);
}

TEST_F(Tandy, PageRegisterAndCpuWindow)
{
    ram[BASE] = 0x11;
    EXPECT_EQ(readmembl(0xB8000), 0xFF);
    writemembl(0xB8000, 0x22);
    EXPECT_EQ(ram[BASE], 0x11);

    struct Case {
        uint8_t value;
        uint32_t crt, cpu;
        int mask;
    } cases[] = {
        {0xC7, 0x18000, 0x00000, 0x7FFF}, // 32 KB pages: the window reaches all of it
        {0x3F, 0x1C000, 0x1C000, 0x3FFF}, // 16 KB page twice
        {0x12, 0x08000, 0x08000, 0x3FFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        outb(0x3DF, c.value);
        EXPECT_EQ(card->vram, ram + BASE + c.crt);
        EXPECT_EQ(card->b8000, ram + BASE + c.cpu);
        EXPECT_EQ(card->b8000_mask, c.mask);
        writemembl(0xB8000 + 0x10, 0x5A);
        writemembl(0xBC000 + 0x10, 0xA5);
        if (c.mask == 0x7FFF) {
            EXPECT_EQ(ram[BASE + c.cpu + 0x10], 0x5A);
            EXPECT_EQ(ram[BASE + c.cpu + 0x4010], 0xA5);
        } else {
            EXPECT_EQ(ram[BASE + c.cpu + 0x10], 0xA5);
            EXPECT_EQ(readmembl(0xB8010), 0xA5);
        }
    }
}

TEST_F(Tandy, PortsReadBack)
{
    // Every even port of 3D0h-3D6h is the index, every odd one the data register.
    outb(0x3D0, 0x24);
    EXPECT_EQ(inb(0x3D4), 0x04);
    outb(0x3D3, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    outb(0x3D6, 0x0D);
    outb(0x3D7, 0x77);
    EXPECT_EQ(card->crtc[13], 0x77);
    for (uint16_t port : {0x3D0, 0x3D1, 0x3D8, 0x3D9, 0x3DB, 0x3DE, 0x3DF, 0xA0})
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
    // The video array: index at 3DAh, data at 3DEh; palette entries keep 4 bits.
    array(0x33, 0xF5);
    EXPECT_EQ(card->array[0x13], 0x05);
    array(0x01, 0xF5);
    EXPECT_EQ(card->array[0x01], 0xF5);
    // Reading the status changes nothing.
    EXPECT_EQ(inb(0x3DA), inb(0x3DA));
}

struct ModeCase {
    const char *what;
    const uint8_t *regs;
    uint8_t mode, array3, colour_select;
    uint8_t bank[4][2]; // the first two bytes of each bank
    uint32_t line0[16];
    int n;
    uint32_t line3_first; // first pixel of line 3
    uint32_t border;
    int res_x, res_y, bpp;
};

TEST_F(Tandy, ModesDrawnWithTheirBorderAndReport)
{
    const uint32_t K = 0, B = 0x0000AA, G = 0x00AA00, C = 0x00AAAA, R = 0xAA0000, Br = 0xAA5500,
                   LC = 0x55FFFF, LM = 0xFF55FF, W = 0xFFFFFF, LR = 0xFF5555, Y = 0xFFFF55;
    const ModeCase cases[] = {
        // Modes with bits 1 and 4 set have a black border.
        {"16-colour, 4 pixels a nibble", crtc_lo4, 0x1A, 0x10, 0x02,
         {{0x12, 0x34}, {0, 0}, {0, 0}, {0x60, 0}}, {B, B, B, B, G, G, G, G, C, C, C, C, R, R, R, R}, 16, Br, K,
         160, 200, 4},
        {"16-colour, 2 pixels a nibble", crtc_hi4, 0x1B, 0x10, 0x02,
         {{0x12, 0x34}, {0, 0}, {0, 0}, {0x60, 0}}, {B, B, G, G, C, C, R, R}, 8, Br, K, 320, 200, 4},
        {"640x200 4-colour", crtc_hi4, 0x1B, 0x08, 0x02,
         {{0xF0, 0xCC}, {0, 0}, {0, 0}, {0x80, 0x80}}, {C, C, G, G, B, B, Y, Y}, 8, C, K, 640, 200, 2},
        // Colour numbers, not palette entries: background 1, then 11, 13, 15.
        {"320x200 4-colour", crtc_lo2, 0x0A, 0x00, 0x31,
         {{0x1B, 0x00}, {0x40, 0}, {0, 0}, {0, 0}}, {B, B, LC, LC, LM, LM, W, W}, 8, 0x55FFFF, B, 320, 200, 2},
        // A clear bit is colour 0 and so is the border; a set bit palette(colour select & mask).
        {"640x200 2-colour", crtc_lo2, 0x1E, 0x00, 0x0F,
         {{0xA0, 0x00}, {0x80, 0}, {0, 0}, {0, 0}}, {LR, K, LR, K, K, K, K, K}, 8, LR, K, 640, 200, 1},
    };
    outb(0x3DF, 0xF6); // CRT and CPU page: 32 KB at base + 18000h
    for (int n = 0; n < 16; n++)
        array(0x10 + n, (uint8_t)n);
    array(0x1F, 0x0C);
    array(0x10, 0x0E);
    array(1, 0x0F);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outb(0x3D8, c.mode);
        program(c.regs);
        array(3, c.array3);
        outb(0x3D9, c.colour_select);
        for (int bank = 0; bank < 4; bank++) {
            writemembl(0xB8000 + bank * 0x2000, c.bank[bank][0]);
            writemembl(0xB8001 + bank * 0x2000, c.bank[bank][1]);
        }
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        EXPECT_EQ(b.w, 656);
        EXPECT_EQ(b.h, 208);
        EXPECT_EQ(b.at(0, 4), c.border);
        for (int x = 0; x < c.n; x++)
            EXPECT_EQ(pixel(b, x, 0), c.line0[x]) << "pixel " << x;
        // Two banks by scanline bit 0, or four by bits 0-1.
        EXPECT_EQ(pixel(b, 0, c.regs[9] == 3 ? 3 : 1), c.line3_first);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
    // The border from video-array register 2 when register 3 bit 2 is set.
    array(2, 0x04);
    array(3, 0x04);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 4), R);
}

TEST_F(Tandy, TextPaletteBlinkAndReport)
{
    memset(fontdat['A'], 0xF0, 8);
    for (int n = 0; n < 16; n++)
        array(0x10 + n, (uint8_t)(15 - n)); // reversed palette
    array(1, 0x0F);
    outb(0x3DF, 0x00);
    outb(0x3D8, 0x09); // 80 columns, no blink
    program(crtc_text);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x9E); // fg palette(E) = 1, bg palette(9) = 6
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(pixel(b, 0, 0), 0x0000AAu);
    EXPECT_EQ(pixel(b, 4, 0), 0xAA5500u);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);
    EXPECT_EQ(video_bpp, 0);

    // Mode bit 5: background palette(9 & 7) = 14; the ink hides every other 16 frames.
    outb(0x3D8, 0x29);
    int lit = 0, hidden = 0;
    for (int f = 0; f < 70; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit fb = last_blit();
        EXPECT_EQ(pixel(fb, 4, 0), 0xFFFF55u);
        if (pixel(fb, 0, 0) == 0x0000AA) {
            lit++;
        } else {
            EXPECT_EQ(pixel(fb, 0, 0), 0xFFFF55u);
            hidden++;
        }
    }
    EXPECT_GE(lit, 20);
    EXPECT_GE(hidden, 20);
}

TEST_F(Tandy, StatusRetraceWithoutInterrupt)
{
    outb(0x3D8, 0x09);
    program(crtc_text);
    ASSERT_TRUE(run_frames(1));
    while (tavo_test::fixture_ack_eoi() >= 0) {
    }
    const uint64_t line = (uint64_t)(114.0 * (double)CGACONST) >> 32;
    int retrace = 0, blank = 0, shown = 0;
    for (int i = 0; i < 262 * 4 * 2; i++) {
        tavo_test::fixture_run_ticks(line / 4);
        uint8_t s = inb(0x3DA);
        EXPECT_EQ(s & ~9, 0);
        if (s & 8) {
            retrace++;
            EXPECT_TRUE(s & 1) << "display off during sync";
        }
        (s & 1 ? blank : shown)++;
    }
    EXPECT_NEAR(retrace, 2 * 16 * 4, 10);
    EXPECT_GT(blank, 0);
    EXPECT_GT(shown, 0);
    EXPECT_EQ(pic.irr & 0x20, 0);
}

TEST_F(Tandy, ModeBitZeroChangesTheTimingOnlyAtTheNextCrtcWrite)
{
    outb(0x3D8, 0x08);
    program(crtc_lo2);
    const uint64_t on = card->dispontime;
    EXPECT_EQ(on, (uint64_t)(80.0 * (double)CGACONST));
    outb(0x3D8, 0x09);
    EXPECT_EQ(card->dispontime, on);
    array(3, 0x10);
    EXPECT_EQ(card->dispontime, on);
    crtc(0, 0x39);
    EXPECT_EQ(card->dispontime, (uint64_t)(40.0 * (double)CGACONST));
}

// A video area that ends where the guest RAM array ends.
class TandyTopOfRam : public Tandy {
protected:
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o = Tandy::options();
        o.ram_kb = 1024;
        return o;
    }
};

// CRT page 7 with four banks reads up to 16 KB past the video area: those bytes show as 0.
TEST_F(TandyTopOfRam, FourBankReadsStayInsideGuestRam)
{
    ASSERT_EQ((uint32_t)card->base + 0x20000, ram_size);
    for (int n = 0; n < 16; n++)
        array(0x10 + n, (uint8_t)n);
    array(1, 0x0F);
    memset(ram + card->base + 0x1C000, 0x11, 0x4000);
    outb(0x3DF, 0x3F);
    outb(0x3D8, 0x1A);
    program(crtc_lo4);
    crtc(1, 0x7F);
    crtc(13, 0xFF);
    crtc(12, 0x0F); // start near the top of the bank
    array(3, 0x10);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.h, 208);
    EXPECT_EQ(pixel(b, 0, 0), 0x0000AAu); // bank 0: inside the page
    EXPECT_EQ(pixel(b, 0, 2), 0u);        // bank 2: past the end of RAM
}

} // namespace
