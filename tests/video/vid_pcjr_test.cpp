// PCjr video gate array: register sequence and read-back, page register and the B8000h window,
// the graphics and text modes drawn into buffer32, frame size, retrace status and IRQ 5.
#include "video/vid_pcjr.h"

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

// 40 positions of 16 pixels, 100 rows of two scanlines, 200 lines shown, sync at row 112.
constexpr uint8_t crtc_lo[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
// 80 positions of 8 pixels, the same rows.
constexpr uint8_t crtc_hi[16] = {0x71, 0x50, 0x5A, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};

class Pcjr : public CardTest<pcjr_t, pcjr_video_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    static void array(int reg, uint8_t val)
    {
        inb(0x3DA); // the next write is an index
        outb(0x3DA, (uint8_t)reg);
        outb(0x3DA, val);
    }
    static void program(const uint8_t *regs)
    {
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
    }
    // Palette n -> colour number n, mask open.
    static void identity_palette()
    {
        for (int n = 0; n < 16; n++)
            array(0x10 + n, (uint8_t)n);
        array(1, 0x0F);
    }
    // Display pixel (x, y) of the last frame, past the 8-pixel border and the 4 rows above.
    static uint32_t pixel(const Blit &b, int x, int y) { return b.at(8 + x, 4 + y); }
};

TEST_F(Pcjr, GateArraySequenceAndReadBack)
{
    // Index, then data; the flip-flop alternates on every write of 3DAh.
    inb(0x3DA);
    outb(0x3DA, 0x12);
    outb(0x3DA, 0xF5); // palette: low nibble only
    outb(0x3DA, 0x01);
    outb(0x3DA, 0xF5); // mask: all 8 bits
    EXPECT_EQ(card->array[0x12], 0x05);
    EXPECT_EQ(card->array[0x01], 0xF5);

    // A read in the middle makes the next write an index again.
    outb(0x3DA, 0x02);
    inb(0x3DA);
    outb(0x3DA, 0x03);
    outb(0x3DA, 0x0C);
    EXPECT_EQ(card->array[0x02], 0x00);
    EXPECT_EQ(card->array[0x03], 0x0C);

    // Indices keep 5 bits.
    array(0x3F, 0x09);
    EXPECT_EQ(card->array[0x1F], 0x09);

    // Bit 4 of the status flips on every read; bits 1, 2, 5-7 stay clear.
    uint8_t s1 = inb(0x3DA), s2 = inb(0x3DA);
    EXPECT_EQ((s1 ^ s2) & 0x10, 0x10);
    EXPECT_EQ(s1 & 0xE6, 0);
    EXPECT_EQ(s2 & 0xE6, 0);

    // CRTC: index 5 bits, data through the write masks; unclaimed ports read FFh.
    outb(0x3D4, 0x24);
    EXPECT_EQ(inb(0x3D4), 0x04);
    outb(0x3D5, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    for (uint16_t port : {0x3D0, 0x3D3, 0x3D8, 0x3D9, 0x3DB, 0x3DE, 0x3DF})
        EXPECT_EQ(inb(port), 0xFF) << std::hex << port;
}

TEST_F(Pcjr, PageRegisterPicksTheCpuAndCrtPages)
{
    // Before the first write the window answers FFh and drops writes.
    ram[0] = 0x11;
    EXPECT_EQ(readmembl(0xB8000), 0xFF);
    writemembl(0xB8000, 0x22);
    EXPECT_EQ(ram[0], 0x11);
    EXPECT_EQ(readmembl(0xBFFFF), 0xFF);

    struct Case {
        uint8_t value;
        uint32_t crt, cpu;
    } cases[] = {
        {0x3F, 0x1C000, 0x1C000},
        {0xC7, 0x18000, 0x00000}, // 32 KB pages: bit 0 of both page numbers ignored
        {0x19, 0x04000, 0x0C000},
        {0xFF, 0x18000, 0x18000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        outb(0x3DF, c.value);
        EXPECT_EQ(card->vram, ram + c.crt);
        EXPECT_EQ(card->b8000, ram + c.cpu);
        EXPECT_EQ(card->addr_mode, c.value >> 6);
        // The 32 KB window holds the 16 KB CPU page twice.
        writemembl(0xB8000 + 0x123, 0x5A);
        EXPECT_EQ(ram[c.cpu + 0x123], 0x5A);
        EXPECT_EQ(readmembl(0xBC000 + 0x123), 0x5A);
        writemembl(0xBFFFF, 0xA5);
        EXPECT_EQ(ram[c.cpu + 0x3FFF], 0xA5);
    }
}

TEST_F(Pcjr, CrtcWritesAndLineTiming)
{
    program(crtc_lo);
    const uint64_t on = card->dispontime, off = card->dispofftime;
    // 16-pixel positions: a line of 2 x (R0 + 1) character clocks.
    EXPECT_EQ(on, (uint64_t)(80.0 * (double)CGACONST));
    EXPECT_EQ(off, (uint64_t)(34.0 * (double)CGACONST));

    // Register 0 switches the character width at once, the timing only at the next CRTC write.
    array(0, 0x01);
    EXPECT_EQ(card->dispontime, on);
    fullchange = 0;
    crtc(14, 0x12);
    crtc(15, 0x34);
    crtc(16, 0x56);
    crtc(0, 0x38); // the value it holds
    EXPECT_EQ(fullchange, 0);
    EXPECT_EQ(card->dispontime, on);
    crtc(0, 0x39);
    EXPECT_EQ(fullchange, changeframecount);
    EXPECT_EQ(card->dispontime, (uint64_t)(40.0 * (double)CGACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(18.0 * (double)CGACONST));

    // More characters shown than the line holds: no blanking rather than a huge time.
    crtc(1, 0x60);
    EXPECT_EQ(card->dispofftime, 0u);
}

struct GfxCase {
    const char *what;
    uint8_t reg0, reg3, mask;
    const uint8_t *crtc;
    uint8_t b0, b1;
    uint32_t expect[16]; // the first pixels of line 0
    int n;
};

TEST_F(Pcjr, GraphicsModesDrawThroughThePalette)
{
    const uint32_t K = 0x000000, B = 0x0000AA, R = 0xAA0000, Y = 0xFFFF55, LR = 0xFF5555,
                   LG = 0x55FF55, LB = 0x5555FF;
    const GfxCase cases[] = {
        // 16 colours, nibbles 4 pixels wide: 1, 2, 3, F.
        {"16-colour", 0x12, 0x00, 0x0F, crtc_lo, 0x12, 0x3F,
         {LR, LR, LR, LR, LG, LG, LG, LG, LB, LB, LB, LB, B, B, B, B}, 16},
        // The mask applies: F & 7 = 7.
        {"16-colour masked", 0x12, 0x00, 0x07, crtc_lo, 0x12, 0x3F,
         {LR, LR, LR, LR, LG, LG, LG, LG, LB, LB, LB, LB, Y, Y, Y, Y}, 16},
        // High bandwidth: nibbles 2 pixels wide.
        {"16-colour high", 0x13, 0x00, 0x0F, crtc_hi, 0x12, 0x3F, {LR, LR, LG, LG, LB, LB, B, B}, 8},
        // 2-bit values 00 01 10 11 of b0, each 2 pixels; the mask does not apply.
        {"4-colour", 0x02, 0x00, 0x00, crtc_lo, 0x1B, 0x00,
         {K, K, LR, LR, LG, LG, LB, LB, K, K, K, K, K, K, K, K}, 16},
        // Planar: bit 7 - i of b0 high, of b1 low.
        {"4-colour high", 0x03, 0x00, 0x03, crtc_hi, 0xF0, 0xCC, {LB, LB, LG, LG, LR, LR, K, K}, 8},
        // One bit a pixel, palette 0 and 1, no mask.
        {"2-colour", 0x02, 0x08, 0x00, crtc_lo, 0xA5, 0x80,
         {LR, K, LR, K, K, LR, K, LR, LR, K, K, K, K, K, K, K}, 16},
        // 03h with register 3 bit 3: only the border (colour 4).
        {"border only", 0x03, 0x08, 0x0F, crtc_hi, 0xFF, 0xFF, {R, R, R, R, R, R, R, R}, 8},
    };
    // Two 8 KB banks by scanline bit 0; CRT and CPU page 1.
    outb(0x3DF, 0x49);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.crtc);
        array(0, c.reg0);
        array(3, c.reg3);
        array(2, 0x04);
        array(0x10, 0x00);
        array(0x11, 0x0C);
        array(0x12, 0x0A);
        array(0x13, 0x09);
        array(0x17, 0x0E);
        array(0x1F, 0x01);
        array(1, c.mask);
        writemembl(0xB8000, c.b0);
        writemembl(0xB8001, c.b1);
        writemembl(0xBA000, 0x00); // line 1 comes from the second bank
        writemembl(0xBA001, 0x00);
        EXPECT_EQ(ram[0x4000], c.b0);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        EXPECT_EQ(b.w, 656);
        EXPECT_EQ(b.h, 208);
        EXPECT_EQ(b.at(0, 4), R);   // left border
        EXPECT_EQ(b.at(655, 4), R); // right border
        for (int x = 0; x < c.n; x++)
            EXPECT_EQ(pixel(b, x, 0), c.expect[x]) << "pixel " << x;
        if (std::strcmp(c.what, "border only"))
            EXPECT_EQ(pixel(b, 0, 1), K);
        writemembl(0xB8000, 0);
        writemembl(0xB8001, 0);
    }
}

TEST_F(Pcjr, SecondBankAndFourBankAddressing)
{
    identity_palette();
    array(0, 0x12);
    // Four 8 KB banks by scanline bits 0-1 (32 KB pages): CRT and CPU page 2-3.
    const uint8_t regs[16] = {0x38, 0x28, 0x2D, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0, 0, 0, 0};
    program(regs);
    outb(0x3DF, 0xD2);
    EXPECT_EQ(card->vram, ram + 0x8000);
    for (int bank = 0; bank < 4; bank++)
        ram[0x8000 + bank * 0x2000] = (uint8_t)(0x10 * (bank + 1));
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.h, 208);
    const uint32_t want[4] = {0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000};
    for (int line = 0; line < 4; line++)
        EXPECT_EQ(pixel(b, 0, line), want[line]) << "line " << line;
}

TEST_F(Pcjr, TextColoursBlinkAndCursor)
{
    memset(fontdat['A'], 0xF0, 8); // left half ink
    memset(fontdat[' '], 0x00, 8);
    identity_palette();
    program(crtc_lo);
    crtc(9, 7);  // 8-line rows
    crtc(4, 0x1F);
    crtc(6, 0x19);
    crtc(7, 0x1C);
    crtc(10, 0x20); // no cursor
    array(0, 0x00);
    array(2, 0x00);
    outb(0x3DF, 0x00);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x9E); // bit 7, yellow on blue
    array(3, 0x00);            // no blink: background 9
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(pixel(b, 0, 0), 0xFFFF55u);
    EXPECT_EQ(pixel(b, 1, 0), 0xFFFF55u); // 40 columns: glyph bits doubled
    EXPECT_EQ(pixel(b, 8, 0), 0x5555FFu);

    // Blink: background 9 & 7; the ink hides while blink bit 4 is set.
    array(3, 0x04);
    int lit = 0, hidden = 0;
    for (int f = 0; f < 70; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit f_b = last_blit();
        EXPECT_EQ(pixel(f_b, 8, 0), 0x0000AAu);
        uint32_t ink = pixel(f_b, 0, 0);
        if (ink == 0xFFFF55) {
            lit++;
        } else {
            EXPECT_EQ(ink, 0x0000AAu);
            hidden++;
        }
    }
    EXPECT_GE(lit, 20);
    EXPECT_GE(hidden, 20);

    // Cursor on lines 6-7 of the cell at address 0: colour numbers XOR 0Fh, blinking slowly.
    array(3, 0x00);
    writemembl(0xB8000, ' ');
    writemembl(0xB8001, 0x07);
    crtc(10, 0x06);
    int shown = 0;
    for (int f = 0; f < 70; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit c_b = last_blit();
        EXPECT_EQ(pixel(c_b, 0, 5), 0u);
        const uint32_t cell = pixel(c_b, 0, 6); // colour 0 inverted is 15
        if (cell == 0xFFFFFF) {
            shown++;
        } else {
            EXPECT_EQ(cell, 0u);
        }
    }
    EXPECT_GT(shown, 20);
    EXPECT_LT(shown, 50);
}

TEST_F(Pcjr, BlankLinesTakeTheBorderOrPaletteZero)
{
    // Bitmap rows 0-37 and 238-261 are drawn with the display off.
    program(crtc_lo);
    array(0x10, 0x0C);
    array(2, 0x01);
    array(3, 0x00);
    ASSERT_TRUE(run_frames(2));
    video_wait_for_blit();
    for (int row : {10, 245})
        EXPECT_EQ(buffer32->line[row][100] & 0xFFFFFF, 0xFF5555u) << row;
    array(3, 0x04);
    ASSERT_TRUE(run_frames(2));
    video_wait_for_blit();
    for (int row : {10, 245})
        EXPECT_EQ(buffer32->line[row][100] & 0xFFFFFF, 0x0000AAu) << row;
}

TEST_F(Pcjr, RetraceStatusAndIrq5)
{
    program(crtc_lo);
    array(0, 0x12);
    outb(0x3DF, 0x00);
    ASSERT_TRUE(run_frames(1));
    while (tavo_test::fixture_ack_eoi() >= 0) {
    }
    const uint64_t line = (uint64_t)(114.0 * (double)CGACONST) >> 32;
    int retrace = 0, active = 0, irqs = 0;
    const int before = frames;
    for (int i = 0; i < 262 * 4 * 3; i++) {
        tavo_test::fixture_run_ticks(line / 4);
        uint8_t s = inb(0x3DA);
        if (s & 8) {
            retrace++;
            EXPECT_EQ(s & 1, 0) << "display off during sync";
        }
        if (s & 1)
            active++;
        if (pic.irr & 0x20) {
            EXPECT_EQ(tavo_test::fixture_ack_eoi(), 0x0D);
            irqs++;
        }
    }
    EXPECT_NEAR(retrace, 3 * 16 * 4, 12);
    EXPECT_GT(active, 0);
    EXPECT_EQ(irqs, frames - before);
    EXPECT_GE(irqs, 2);

    // R7 = 0: every frame still raises IRQ 5, but none is delivered.
    crtc(7, 0);
    tavo_test::fixture_run_usec(20000);
    while (tavo_test::fixture_ack_eoi() >= 0) {
    }
    const int count = frames;
    irqs = 0;
    for (int i = 0; i < 100; i++) {
        tavo_test::fixture_run_usec(500);
        if (pic.irr & 0x20) {
            tavo_test::fixture_ack_eoi();
            irqs++;
        }
    }
    EXPECT_EQ(frames, count);
    EXPECT_GE(irqs, 2);
}

// Settings wider than the bitmap row draw clipped lines and never a frame wider than 2,048.
TEST_F(Pcjr, WideSettingsStayInsideTheBitmap)
{
    outb(0x3DF, 0xC0);
    for (uint8_t reg0 : {0x00, 0x01, 0x12, 0x13}) {
        SCOPED_TRACE(reg0);
        program(crtc_lo);
        crtc(0, 0xFF);
        crtc(1, 0xFF);
        array(0, reg0);
        ASSERT_TRUE(run_frames(2));
        EXPECT_LE(xsize, 2048);
        EXPECT_LE(last_blit().w, 2048);
    }
}

} // namespace
