// Toshiba T3100e display: the plasma panel's 400-line frame and timing, the glyph banks and
// bold swap, cursor rows, the graphics banks, R18, and the switch to the external monitor.
#include "video/vid_t3100e.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "machines/m_at_t3100e.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint32_t P = T3100E_PAPER, I = T3100E_INK;
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};

class T3100e : public CardTest<t3100e_video_t, t3100e_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // The hooks outlive the device: every case starts on the panel with no options.
        t3100e_display_set(1);
        t3100e_video_options_set(0);
        memset(fontdatm, 0, sizeof(fontdatm));
    }
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    static void program(uint8_t mode, uint8_t colour = 0)
    {
        for (int r = 0; r < 16; r++)
            crtc(r, crtc_80x25[r]);
        outb(0x3D8, mode);
        outb(0x3D9, colour);
    }
};

TEST_F(T3100e, PanelFrameTimingAndSize)
{
    double dot = (double)cpuclock / 16248960.0 * 4294967296.0;
    EXPECT_EQ(card->dispontime, (uint64_t)(640.0 * dot));
    EXPECT_EQ(card->dispofftime, (uint64_t)(11.0 * dot));
    const uint8_t odd[16] = {0x38, 0x10, 0x2D, 0x0A, 0x7F, 0x06, 0x05, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
    for (int r = 0; r < 16; r++)
        crtc(r, odd[r]);
    outb(0x3D8, 0x1A);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 400);
    EXPECT_EQ(video_res_x, 640);
    EXPECT_EQ(video_res_y, 400);
    EXPECT_EQ(video_bpp, 1);
    int before = frames;
    tavo_test::fixture_run_usec(1000000);
    EXPECT_NEAR(frames - before, 60, 1); // 416 lines of 651 dots

    outb(0x3D4, 0x12);
    outb(0x3D5, 0x04);
    EXPECT_EQ(inb(0x3D5), 0x34);
    EXPECT_EQ(card->cga.crtc[18], 0);
}

struct GlyphCase {
    uint8_t options, attr;
    int bank; // which 256-glyph block of fontdatm is drawn
};

TEST_F(T3100e, GlyphBanksAndBoldSwap)
{
    // Block k draws one pixel at x = k.
    for (int k = 0; k < 8; k++)
        memset(fontdatm[k * 256 + 'A'], 0x80 >> k, 16);
    const GlyphCase cases[] = {
        {0x00, 0x07, 1}, {0x00, 0x0F, 0}, // normal glyphs in the upper half of the bank
        {0x04, 0x07, 0}, {0x04, 0x0F, 1}, // bit 2 swaps
        {0x01, 0x07, 3}, {0x01, 0x0F, 2}, // bank 1
        {0x03, 0x07, 7}, {0x07, 0x07, 6},
    };
    program(0x09);
    crtc(10, 0x20);
    writemembl(0xB8000, 'A');
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << int(c.options) << " attr " << int(c.attr));
        t3100e_video_options_set(c.options);
        writemembl(0xB8001, c.attr);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(b.at(x, 5), x == c.bank ? I : P) << x;
        EXPECT_EQ(card->cga.glyph_base, 256 * ((c.options >> 2) & 1) + 512 * (c.options & 3));
    }
}

TEST_F(T3100e, CursorRowsAreDoubled)
{
    program(0x09); // R10 = 6, R11 = 7
    writemembl(0xB8000, ' ');
    writemembl(0xB8001, 0x07);
    int shown = 0;
    ASSERT_TRUE(run_frames(2));
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit b = last_blit();
        EXPECT_EQ(b.at(0, 11), P);
        EXPECT_EQ(b.at(0, 15), P);
        if (b.at(0, 12) == I) {
            EXPECT_EQ(b.at(0, 13), I);
            EXPECT_EQ(b.at(0, 14), I);
            shown++;
        }
    }
    EXPECT_GE(shown, 10);
    EXPECT_LE(shown, 30);
}

TEST_F(T3100e, GraphicsBanks)
{
    // Offsets 0000h, 2000h, 4000h, 6000h: first pixel set in byte k at bit 7 - k.
    for (int k = 0; k < 4; k++)
        writemembl(0xB8000 + k * 0x2000, (uint8_t)(0x80 >> k));
    struct {
        int r9;
        int bank_of_line[4];
    } cases[] = {{3, {0, 1, 2, 3}}, {1, {0, 0, 1, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.r9);
        program(0x1A, 0x0F);
        crtc(9, (uint8_t)c.r9);
        ASSERT_TRUE(run_frames(2));
        Blit b = last_blit();
        for (int line = 0; line < 4; line++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(b.at(x, line), x == c.bank_of_line[line] ? I : P) << line << " " << x;
    }
    // Four levels use the dither of the line's parity.
    program(0x0A);
    crtc(9, 3);
    writemembl(0xB8000, 0x40); // value 1
    writemembl(0xBA000, 0x80); // value 2
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(0, 0), I);
    EXPECT_EQ(b.at(1, 0), P);
    EXPECT_EQ(b.at(0, 1), P);
    EXPECT_EQ(b.at(1, 1), I);
}

TEST_F(T3100e, MemoryWindowAndOptionsBit3)
{
    writemembl(0xBC123, 0x5A);
    EXPECT_EQ(card->vram[0x4123], 0x5A); // the 32 KB appear once
    EXPECT_EQ(readmembl(0xBC123), 0x5A);
    t3100e_video_options_set(0x08);
    tavo_test::fixture_run_usec(200);
    EXPECT_FALSE(card->mapping.enable);
    t3100e_video_options_set(0x00);
    tavo_test::fixture_run_usec(200);
    EXPECT_TRUE(card->mapping.enable);
}

TEST_F(T3100e, PanelAndExternalMonitor)
{
    program(0x09);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().h, 400);
    EXPECT_TRUE(t3100e_config_get() & 0x80);

    t3100e_display_set(0); // keyboard controller command B2h
    EXPECT_FALSE(t3100e_config_get() & 0x80);
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->internal, 0);
    EXPECT_EQ(card->cga.dispontime, (uint64_t)(80.0 * (double)CGACONST));
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().w, 656);
    EXPECT_EQ(video_res_y, 25);
    outb(0x3D4, 0x12);
    EXPECT_EQ(inb(0x3D5), 0x04);

    // The board's system port carries the options; the monitor takes the glyph base.
    t3100e_sys_out(0x8084, 0x85, nullptr);
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->video_options, 0x05);
    EXPECT_EQ(card->cga.glyph_base, 256 + 512);

    t3100e_display_set(1);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(card->internal, 1);
    EXPECT_EQ(last_blit().h, 400);
}

} // namespace
