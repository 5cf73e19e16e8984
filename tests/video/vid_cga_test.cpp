// CGA: CRTC programming to frame sizes, text and graphics drawing, blink and cursor, ports.
#include "video/vid_cga.h"

#include <cstring>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "support/fixture.h"
#include "video/frame_capture.h"
#include "video/video.h"

using namespace video_test;

namespace {

constexpr uint8_t crtc_40x25[16] = {0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_80x25[16] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0, 0, 0, 0};
constexpr uint8_t crtc_gfx[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};

class Cga : public CardTest<cga_t, cga_device> {
protected:
    static void crtc(int reg, uint8_t val)
    {
        outb(0x3D4, (uint8_t)reg);
        outb(0x3D5, val);
    }
    // As a BIOS sets a mode: mode register (its clock), CRTC registers, then the mode again.
    static void program(const uint8_t *regs, uint8_t mode, uint8_t colour = 0)
    {
        outb(0x3D8, mode & ~8);
        for (int r = 0; r < 16; r++)
            crtc(r, regs[r]);
        outb(0x3D8, mode);
        outb(0x3D9, colour);
    }
};

struct ModeCase {
    const char *what;
    const uint8_t *regs;
    uint8_t mode;
    int frame_w, frame_h, res_x, res_y, bpp;
};

TEST_F(Cga, CrtcTimingsGiveTheFrameSize)
{
    const ModeCase cases[] = {
        {"80x25 text", crtc_80x25, 0x29, 656, 208, 80, 25, 0},
        {"40x25 text", crtc_40x25, 0x28, 656, 208, 40, 25, 0},
        {"320x200", crtc_gfx, 0x2A, 656, 208, 320, 200, 2},
        {"640x200", crtc_gfx, 0x1E, 656, 208, 640, 200, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program(c.regs, c.mode);
        ASSERT_TRUE(run_frames(3));
        Blit b = last_blit();
        EXPECT_EQ(b.w, c.frame_w);
        EXPECT_EQ(b.h, c.frame_h);
        EXPECT_EQ(b.y2, c.frame_h);
        EXPECT_EQ(xsize, c.frame_w);
        EXPECT_EQ(ysize, c.frame_h - 8);
        EXPECT_EQ(video_res_x, c.res_x);
        EXPECT_EQ(video_res_y, c.res_y);
        EXPECT_EQ(video_bpp, c.bpp);
    }
}

TEST_F(Cga, LineTimesFollowTheCharacterClock)
{
    program(crtc_80x25, 0x29);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * (double)CGACONST));
    // 40 columns: the same line, every time doubled.
    program(crtc_40x25, 0x28);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
    EXPECT_EQ(card->dispofftime, (uint64_t)(34.0 * (double)CGACONST));
    // A mode change alone keeps the line times until the next timing write.
    outb(0x3D8, 0x29);
    EXPECT_EQ(card->dispontime, (uint64_t)(80.0 * (double)CGACONST));
    crtc(0, 0x71);
    EXPECT_EQ(card->dispontime, (uint64_t)(40.0 * (double)CGACONST));
    // A guest showing more characters than the line holds gets no blanking, not a huge time.
    crtc(1, 0xF0);
    EXPECT_EQ(card->dispofftime, 0u);
}

TEST_F(Cga, SmallSettingsUseTheMinimumWindow)
{
    program(crtc_80x25, 0x29);
    crtc(1, 2); // 16 pixels of text
    ASSERT_TRUE(run_frames(3));
    EXPECT_EQ(xsize, 656);
    EXPECT_EQ(last_blit().w, 656);
}

// A display that starts on bitmap row 2: the copy starts at row 0, never above the bitmap.
TEST_F(Cga, DisplayNearTheTopIsCopiedFromRowZero)
{
    const uint8_t regs[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x00, 0x64, 0x7F, 0x02, 0x01, 0x06, 0x07, 0, 0, 0, 0};
    program(regs, 0x1E);
    ASSERT_TRUE(run_frames(3));
    Blit b = last_blit();
    EXPECT_EQ(card->crtc[7], 0x7F);
    EXPECT_LT(b.y, 0);
    EXPECT_GE(b.y + b.y1, 0);
    EXPECT_EQ(b.h, 208);
}

// Registers beyond what the row copy and the bitmap hold draw clipped lines, nothing more.
TEST_F(Cga, WideSettingsStayInsideTheBuffers)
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

TEST_F(Cga, TextColoursBorderAndBlink)
{
    memset(fontdat['A'], 0xF0, 8); // left half ink
    program(crtc_80x25, 0x29, 0x04);
    crtc(10, 0x20); // no cursor
    writemembl(0xB8000, 'A');
    writemembl(0xB8001, 0x9E); // blinking yellow on blue
    ASSERT_TRUE(run_frames(2));

    int lit = 0, hidden = 0;
    for (int f = 0; f < 20; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit b = last_blit();
        EXPECT_EQ(b.at(0, 10), 0xAA0000u);            // border: colour select 4
        EXPECT_EQ(b.at(8 + 4, 4), 0x0000AAu);         // background 1
        uint32_t ink = b.at(8, 4);
        if (ink == 0xFFFF55)
            lit++;
        else if (ink == 0x0000AA)
            hidden++;
        else
            ADD_FAILURE() << std::hex << ink;
    }
    EXPECT_GE(lit, 4);
    EXPECT_GE(hidden, 4);

    // Blink off: bit 7 selects a bright background instead.
    outb(0x3D8, 0x09);
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0xFFFF55u);
    EXPECT_EQ(b.at(8 + 4, 4), 0x5555FFu);
}

TEST_F(Cga, CursorInvertsItsRows)
{
    memset(fontdat[' '], 0, 8);
    program(crtc_80x25, 0x29);
    writemembl(0xB8000, ' ');
    writemembl(0xB8001, 0x07);
    ASSERT_TRUE(run_frames(2));
    int shown = 0;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(run_frames(1));
        Blit b = last_blit();
        EXPECT_EQ(b.at(8, 4 + 5), 0u); // above the cursor lines
        if (b.at(8, 4 + 6) == 0xFFFFFF) {
            EXPECT_EQ(b.at(8, 4 + 7), 0xFFFFFFu);
            shown++;
        }
    }
    EXPECT_GT(shown, 5);
    EXPECT_LT(shown, 35);

    crtc(10, 0x26); // start line 6, cursor off
    for (int f = 0; f < 20; f++) {
        ASSERT_TRUE(run_frames(1));
        EXPECT_EQ(last_blit().at(8, 4 + 6), 0u);
    }
}

TEST_F(Cga, GraphicsPixels)
{
    program(crtc_gfx, 0x1E, 0x0F); // 640x200, white ink
    writemembl(0xB8000, 0xA0);  // even line: 1010 0000
    writemembl(0xBA000, 0x01);  // odd line: last pixel of the byte
    ASSERT_TRUE(run_frames(2));
    Blit b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0xFFFFFFu);
    EXPECT_EQ(b.at(9, 4), 0u);
    EXPECT_EQ(b.at(10, 4), 0xFFFFFFu);
    EXPECT_EQ(b.at(15, 5), 0xFFFFFFu);
    EXPECT_EQ(b.at(0, 0), 0u); // 640x200: black border whatever the colour register holds

    program(crtc_gfx, 0x0A, 0x20 | 0x01); // 320x200, palette 1, blue background
    writemembl(0xB8000, 0x1B);            // pixels 0, 1, 2, 3
    ASSERT_TRUE(run_frames(2));
    b = last_blit();
    EXPECT_EQ(b.at(8, 4), 0x0000AAu);  // colour 0: background
    EXPECT_EQ(b.at(10, 4), 0x00AAAAu); // cyan
    EXPECT_EQ(b.at(12, 4), 0xAA00AAu); // magenta
    EXPECT_EQ(b.at(14, 4), 0xAAAAAAu); // white
    EXPECT_EQ(b.at(15, 4), 0xAAAAAAu); // pixels doubled
}

// Lines whose inputs did not change keep last frame's pixels; every change below must show as
// it would in a frame drawn from scratch (the cache forgotten, as after a state load).
TEST_F(Cga, UnchangedLinesMatchAFullRedraw)
{
    memset(fontdat['A'], 0xF0, 8);
    memset(fontdat['B'], 0x3C, 8);
    struct step_t {
        const char *what;
        void (*change)();
    } steps[] = {
        {"text set up", [] {
             program(crtc_80x25, 0x29, 0x04);
             for (int i = 0; i < 80 * 25; i++) {
                 writemembl(0xB8000 + 2 * i, (uint8_t)(i % 3 ? 'A' : 'B'));
                 writemembl(0xB8001 + 2 * i, (uint8_t)(i & 0x7F));
             }
         }},
        {"one character", [] { writemembl(0xB8000 + 2 * 845, 'B'); }},
        {"one attribute", [] { writemembl(0xB8001 + 2 * 1999, 0x4E); }},
        {"cursor moved", [] { crtc(14, 0x03), crtc(15, 0x20); }},
        {"border colour", [] { outb(0x3D9, 0x02); }},
        {"start address", [] { crtc(13, 80); }},
        {"40 columns", [] { program(crtc_40x25, 0x28, 0x01); }},
        {"monochrome palette", [] { cgapal_rebuild(3, 1); }},
        {"colour palette", [] { cgapal_rebuild(0, 1); }},
        {"320x200 graphics", [] { program(crtc_gfx, 0x0A, 0x01); }},
        {"one graphics byte", [] { writemembl(0xBA010, 0x5A); }},
        {"640x200 graphics", [] { program(crtc_gfx, 0x1E, 0x0F); }},
        {"video off", [] { outb(0x3D8, 0x16); }},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        ASSERT_TRUE(run_frames(3));
        const Blit kept = last_blit();
        cga_state_loaded(card);
        ASSERT_TRUE(run_frames(1));
        const Blit fresh = last_blit();
        ASSERT_EQ(kept.w, fresh.w);
        ASSERT_EQ(kept.h, fresh.h);
        size_t diff = 0;
        for (size_t i = 0; i < kept.pixels.size(); i++)
            diff += kept.pixels[i] != fresh.pixels[i];
        EXPECT_EQ(diff, 0u);
    }
}

TEST_F(Cga, PortsAndMemoryWindow)
{
    crtc(4, 0xFF);
    EXPECT_EQ(inb(0x3D5), 0x7F);
    crtc(18, 0x55);
    EXPECT_EQ(inb(0x3D5), 0x00);
    outb(0x3D4, 1);
    outb(0x3D1, 0x33); // any odd port writes the data register ...
    EXPECT_EQ(inb(0x3D5), 0x33);
    EXPECT_EQ(inb(0x3D1), 0xFF); // ... but only 3D5h reads it
    EXPECT_EQ(inb(0x3D8), 0xFF);
    writemembl(0xBC000 + 5, 0x42);
    EXPECT_EQ(readmembl(0xB8000 + 5), 0x42);
}

TEST_F(Cga, StatusRetraceAndBlanking)
{
    program(crtc_80x25, 0x29);
    ASSERT_TRUE(run_frames(1));
    int retrace_lines = 0, blank_seen = 0, shown_seen = 0;
    uint64_t line = (uint64_t)(114.0 * (double)CGACONST) >> 32;
    for (int i = 0; i < 262 * 4; i++) {
        tavo_test::fixture_run_ticks(line / 4);
        uint8_t s = inb(0x3DA);
        EXPECT_EQ(s & ~9, 0);
        if (s & 8) {
            retrace_lines++;
            EXPECT_TRUE(s & 1);
        }
        (s & 1 ? blank_seen : shown_seen)++;
    }
    EXPECT_NEAR(retrace_lines, 16 * 4, 6);
    EXPECT_GT(blank_seen, 0);
    EXPECT_GT(shown_seen, 0);
}

TEST_F(Cga, MonochromeTintFromOptions)
{
    device_close_all();
    config_set_int(0, "CGA", "display_type", 3);
    card = static_cast<cga_t *>(device_add(&cga_device));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(cgapal[15], 0x34FF5Du);
    EXPECT_EQ(card->composite, 0);
    config_set_int(0, "CGA", "display_type", 0);
}

} // namespace

namespace {

TEST_F(Cga, StateDescriptorAndLoadCheck)
{
    ss_dev_t d{};
    cga_state(card, &d);
    EXPECT_EQ(d.state, card);
    EXPECT_EQ(d.size, sizeof(cga_t));
    EXPECT_EQ(d.extra[0], card->vram);
    EXPECT_EQ(d.extra_len[0], (size_t)CGA_VRAM_SIZE);
    ASSERT_NE(d.check, nullptr);
    EXPECT_EQ(d.check(card), 1);
    // Loaded values that would index outside the register file or the bitmap are refused.
    card->crtc_index = 40;
    EXPECT_EQ(d.check(card), 0);
    card->crtc_index = 0;
    card->displine = 5000;
    EXPECT_EQ(d.check(card), 0);
    card->displine = 0;
}

} // namespace
