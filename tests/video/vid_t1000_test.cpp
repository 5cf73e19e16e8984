// Toshiba T1000/T1200 display: the LCD panel's attribute mapping, renderers, timing and frame,
// R18, the memory window, and the board's hooks that switch panel, monitor, fonts and window.
#include "video/vid_t1000.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/m_xt_t1000.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint32_t P = T1000_PAPER, I = T1000_INK;
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};

class T1000 : public CardTest<t1000_video_t, t1000_device> {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // The hooks outlive the device: start every case from the panel, window on, no options.
        t1000_display_set(1);
        t1000_video_enable(1);
        t1000_video_options_set(0);
        memset(fontdat, 0, sizeof(fontdat));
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
    // The eight pixels of cell n on panel line y.
    static void cell(const Blit &b, int n, int y, uint32_t out[8])
    {
        for (int c = 0; c < 8; c++)
            out[c] = b.at(n * 8 + c, y);
    }
};

TEST_F(T1000, PanelFrameTimingAndSize)
{
    EXPECT_EQ(card->internal, 1);
    EXPECT_EQ(card->cga.status & 0xF0, 0xF0);
    double dot = (double)cpuclock / 8436960.0 * 4294967296.0;
    EXPECT_EQ(card->dispontime, (uint64_t)(640.0 * dot));
    EXPECT_EQ(card->dispofftime, (uint64_t)(11.0 * dot));

    // The panel ignores the CRTC geometry.
    const uint8_t odd[16] = {0x38, 0x10, 0x2D, 0x0A, 0x7F, 0x06, 0x05, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
    for (int r = 0; r < 16; r++)
        crtc(r, odd[r]);
    outb(0x3D8, 0x29);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.w, 640);
    EXPECT_EQ(b.h, 200);
    EXPECT_EQ(b.y, 0);
    EXPECT_EQ(xsize, 640);
    EXPECT_EQ(ysize, 200);
    EXPECT_EQ(video_res_x, 640);
    EXPECT_EQ(video_res_y, 200);
    EXPECT_EQ(video_bpp, 0);

    // 216 lines of 651 dots: 60 frames a second.
    int before = frames;
    tavo_test::fixture_run_usec(1000000);
    EXPECT_NEAR(frames - before, 60, 1);
}

TEST_F(T1000, StatusOnThePanel)
{
    ASSERT_TRUE(run_frames(1));
    int retrace = 0, blank = 0, shown = 0;
    for (int i = 0; i < 4 * 216; i++) {
        tavo_test::fixture_run_ticks(1105 / 4);
        uint8_t s = inb(0x3DA);
        EXPECT_EQ(s & 0xF6, 0xF4);
        if (s & 8) {
            retrace++;
            EXPECT_TRUE(s & 1);
        }
        (s & 1 ? blank : shown)++;
    }
    EXPECT_NEAR(retrace, 16 * 4, 4); // lines 200 to 215
    EXPECT_GT(shown, 0);
    EXPECT_GT(blank, 0);
}

TEST_F(T1000, R18MapsAttributesAndStaysOutOfTheCrtc)
{
    int full = fullchange = 0;
    outb(0x3D4, 0x12);
    EXPECT_EQ(inb(0x3D5), 0x24); // initial 04h, on the panel
    outb(0x3D5, 0x05);
    EXPECT_EQ(inb(0x3D5), 0x25);
    EXPECT_EQ(inb(0x3D1), 0x25);
    EXPECT_EQ(card->cga.crtc[18], 0);
    EXPECT_EQ(fullchange, full);
    // Other registers are the CGA's, with its masks.
    crtc(4, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    EXPECT_EQ(inb(0x3DB), 0xFF);

    t1000_display_set(0);
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->internal, 0);
    outb(0x3D4, 0x12);
    EXPECT_EQ(inb(0x3D5), 0x05);
}

struct AttrCase {
    const char *what;
    uint8_t attrmap, attr, mode;
    uint32_t ink_px, paper_px; // glyph bit set, glyph bit clear
};

TEST_F(T1000, TextAttributesOnThePanel)
{
    // Glyph: left half set. Bold bank (256 up): left quarter set.
    for (int c = 0; c < 256; c++) {
        memset(fontdat[c], 0xF0, 8);
        memset(fontdat[256 + c], 0xC0, 8);
    }
    const AttrCase cases[] = {
        {"07h: ink on paper", 0x04, 0x07, 0x09, I, P},
        {"70h: paper on ink", 0x04, 0x70, 0x09, P, I},
        {"00h: blank", 0x04, 0x00, 0x09, P, P},
        {"77h: blank", 0x04, 0x77, 0x09, P, P},
        {"1Fh: reverse", 0x04, 0x1F, 0x09, P, I},
        {"1Fh with bit 2 clear: normal", 0x00, 0x1F, 0x09, I, P},
        {"01h: normal", 0x04, 0x01, 0x09, I, P},
        {"01h with bit 0: reverse", 0x05, 0x01, 0x09, P, I},
        {"10h keeps reverse", 0x00, 0x10, 0x09, P, I},
        {"81h without blink: normal", 0x05, 0x81, 0x09, I, P},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.mode);
        crtc(10, 0x20);
        outb(0x3D4, 0x12);
        outb(0x3D5, c.attrmap);
        writemembl(0xB8000, 'A');
        writemembl(0xB8001, c.attr);
        ASSERT_TRUE(run_frames(2));
        uint32_t px[8];
        cell(last_blit(), 0, 3, px);
        EXPECT_EQ(px[0], c.ink_px);
        EXPECT_EQ(px[6], c.paper_px);
    }

    // Bit 3 of the attribute takes the bold bank; option bit 0 swaps the banks.
    program(0x09);
    crtc(10, 0x20);
    writemembl(0xB8001, 0x0F);
    ASSERT_TRUE(run_frames(2));
    uint32_t px[8];
    cell(last_blit(), 0, 3, px);
    EXPECT_EQ(px[1], I);
    EXPECT_EQ(px[2], P); // bold glyph: two pixels only
    t1000_video_options_set(1);
    ASSERT_TRUE(run_frames(2));
    cell(last_blit(), 0, 3, px);
    EXPECT_EQ(px[2], I); // normal glyph now
    EXPECT_EQ(card->cga.glyph_base, 256);
}

TEST_F(T1000, BlinkAndCursor)
{
    memset(fontdat['A'], 0xFF, 8);
    program(0x29); // blink enabled
    crtc(10, 0x20);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x87);
    writemembl(0xB8002, 'A');
    writemembl(0xB8003, 0x07);
    ASSERT_TRUE(run_frames(2)); // the first frame after start is not drawn yet
    int lit = 0, off = 0;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        uint32_t px = last_blit().at(0, 0);
        (px == I ? lit : off)++;
        EXPECT_EQ(last_blit().at(8, 0), I); // no blink bit: always shown
    }
    EXPECT_GE(lit, 10);
    EXPECT_GE(off, 10);

    // Cursor on cell 1, lines 6-7 of the row: the colours swap while the blink phase shows it.
    crtc(10, 0x06);
    crtc(11, 0x07);
    crtc(14, 0);
    crtc(15, 1);
    int shown = 0;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit b = last_blit();
        EXPECT_EQ(b.at(8, 5), I);
        if (b.at(8, 6) == P) {
            EXPECT_EQ(b.at(8, 7), P);
            shown++;
        }
    }
    EXPECT_GE(shown, 10);
    EXPECT_LE(shown, 30);
}

TEST_F(T1000, FortyColumnsDoubleThePixels)
{
    memset(fontdat['A'], 0x80, 8);
    program(0x08);
    crtc(10, 0x20);
    writemembl(0xB8002, 'A');
    writemembl(0xB8003, 0x07);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(16, 2), I);
    EXPECT_EQ(b.at(17, 2), I);
    EXPECT_EQ(b.at(18, 2), P);
    EXPECT_EQ(b.w, 640);
}

TEST_F(T1000, GraphicsOnThePanel)
{
    program(0x1A, 0x0F); // 640 x 200, ink
    writemembl(0xB8000, 0xA0);
    writemembl(0xBA000, 0x01); // line 1 from the second bank
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(video_bpp, 1);
    EXPECT_EQ(b.at(0, 0), I);
    EXPECT_EQ(b.at(1, 0), P);
    EXPECT_EQ(b.at(2, 0), I);
    EXPECT_EQ(b.at(7, 1), I);
    outb(0x3D9, 0x00); // colour 0: set bits show paper
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), P);
    outb(0x3D9, 0x0F);
    outb(0x3D8, 0x12); // video off: all paper
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(last_blit().at(0, 0), P);

    // Four levels: values 0-3 in one byte, on an even and an odd line.
    program(0x0A);
    writemembl(0xB8000, 0x1B);
    writemembl(0xBA000, 0x1B);
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(video_bpp, 2);
    const uint32_t even[8] = {P, P, I, P, I, P, I, I}, odd[8] = {P, P, P, P, P, I, I, I};
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(b.at(x, 0), even[x]) << x;
        EXPECT_EQ(b.at(x, 1), odd[x]) << x;
    }
}

TEST_F(T1000, MemoryWindowAndEnable)
{
    writemembl(0xBC000 + 5, 0x42);
    EXPECT_EQ(readmembl(0xB8000 + 5), 0x42);
    EXPECT_EQ(card->vram[5], 0x42);
    int before = cpu_state.cycles;
    readmembl(0xB8000);
    EXPECT_EQ(before - cpu_state.cycles, 4);

    t1000_video_enable(0);
    EXPECT_TRUE(card->mapping.enable); // sampled at the next scanline event
    tavo_test::fixture_run_usec(200);
    EXPECT_FALSE(card->mapping.enable);
    writemembl(0xB8006, 0x99);
    EXPECT_EQ(card->vram[6], 0);
    t1000_video_enable(1);
    tavo_test::fixture_run_usec(200);
    EXPECT_TRUE(card->mapping.enable);
}

TEST_F(T1000, ExternalMonitorRunsTheCga)
{
    program(0x29);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(t1000_display_get(), 1);
    t1000_display_set(0);
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->internal, 0);
    EXPECT_EQ(card->cga.dispontime, (uint64_t)(80.0 * (double)CGACONST));
    EXPECT_EQ(card->cga.dispofftime, (uint64_t)(34.0 * (double)CGACONST));
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(last_blit().w, 656);
    EXPECT_EQ(video_res_x, 80);
    EXPECT_EQ(video_res_y, 25);

    t1000_display_set(0xFF); // no request: stays on the monitor
    ASSERT_TRUE(run_frames(1));
    EXPECT_EQ(card->internal, 0);
    t1000_display_set(1);
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(card->internal, 1);
    EXPECT_EQ(last_blit().w, 640);
}

TEST_F(T1000, BoardControlPortDrivesTheHooks)
{
    write_t1000_ctl(0xE3, 'Z', nullptr);
    write_t1000_ctl(0xE4, 0x40, nullptr);
    EXPECT_EQ(t1000_display_get(), 0);
    write_t1000_ctl(0xE4, 0x20, nullptr);
    EXPECT_EQ(t1000_display_get(), 1);
    tavo_test::fixture_run_usec(200);
    EXPECT_EQ(card->video_options, 1);
    write_t1000_ctl(0xE3, 0, nullptr);
    write_t1000_ctl(0xE4, 0x40, nullptr); // register 3 not 'Z': ignored
    EXPECT_EQ(t1000_display_get(), 1);
}

class T1000Danish : public T1000 {
protected:
    void SetUp() override
    {
        config_set_int(0, "Toshiba T1000", "display_language", 1);
        T1000::SetUp();
    }
    void TearDown() override
    {
        T1000::TearDown();
        config_set_int(0, "Toshiba T1000", "display_language", 0);
    }
};

TEST_F(T1000Danish, LanguageSelectsTheSecondBankPair)
{
    memset(fontdat[512 + 'A'], 0xFF, 8);
    program(0x09);
    crtc(10, 0x20);
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x07);
    ASSERT_TRUE(run_frames(2));
    EXPECT_EQ(card->video_options, 2);
    EXPECT_EQ(card->cga.glyph_base, 512);
    EXPECT_EQ(last_blit().at(7, 0), I);
}

} // namespace
