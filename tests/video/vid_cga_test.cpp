// CGA: CRTC programming to frame sizes, text and graphics drawing, blink and cursor, ports.
#include "video/vid_cga.h"

#include <cstring>
#include <ostream>
#include <vector>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/x86_mmu.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "core/timer.h"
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

// Every pixel of an 80- and a 40-column text screen of varied glyphs and colours, against the
// character generator's rule: glyph bit set, the attribute's foreground, else its background
// (blink off: all 16), each pixel doubled at 40 columns.
TEST_F(Cga, TextPixelsFollowGlyphsAndAttributes)
{
    for (int c = 0; c < 256; c++)
        for (int r = 0; r < 8; r++)
            fontdat[c][r] = (uint8_t)((c * 37 + r * 11) ^ (c >> 3) ^ (r << 5));
    for (int i = 0; i < 80 * 25; i++) {
        writemembl(0xB8000 + 2 * i, (uint8_t)(i * 7));
        writemembl(0xB8001 + 2 * i, (uint8_t)(i * 13 + 5));
    }
    struct {
        const uint8_t *regs;
        uint8_t mode;
        int cols, dot;
    } cases[] = {{crtc_80x25, 0x09, 80, 1}, {crtc_40x25, 0x08, 40, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cols);
        program(c.regs, c.mode, 0x03);
        crtc(10, 0x20); // no cursor
        ASSERT_TRUE(run_frames(3));
        const Blit b = last_blit();
        size_t wrong = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < c.cols * 8 * c.dot; x++) {
                const int cell = (y / 8) * c.cols + x / (8 * c.dot);
                const uint8_t chr = (uint8_t)(cell * 7), attr = (uint8_t)(cell * 13 + 5);
                const bool ink = fontdat[chr][y % 8] & (0x80 >> ((x / c.dot) % 8));
                wrong += b.at(8 + x, 4 + y) != (cgapal[ink ? attr & 15 : attr >> 4] & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(b.at(3, 50), cgapal[3] & 0xFFFFFF);                       // left border
        EXPECT_EQ(b.at(8 + c.cols * 8 * c.dot + 2, 50), cgapal[3] & 0xFFFFFF); // right border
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
        {"40 columns, cells wrapping at the end of memory", [] { crtc(12, 0x3F), crtc(13, 0xF8); }},
        {"a wrapped cell", [] { writemembl(0xB8000 + 2 * 3, 'B'); }},
        {"monochrome palette", [] { cgapal_rebuild(3, 1); }},
        {"colour palette", [] { cgapal_rebuild(0, 1); }},
        {"320x200 graphics", [] { program(crtc_gfx, 0x0A, 0x01); }},
        {"one graphics byte", [] { writemembl(0xBA010, 0x5A); }},
        {"graphics cells wrapping at the end of a bank", [] { crtc(12, 0x0F), crtc(13, 0xF8); }},
        {"a wrapped graphics byte", [] { writemembl(0xB8000 + 5, 0xA5); }},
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

// The scan fields of the card, compared whole.
struct scan_t {
    int32_t line_phase, displine, row_scan, row_count, dispon, in_cursor, blink_on, blink, vsync_left,
        in_vadjust, odd_field, first_line, last_line;
    uint16_t mem_addr, row_addr;
    uint8_t status;
    uint64_t next; // expiry of the next half line
    bool operator==(const scan_t &) const = default;
};
scan_t scan_of(const cga_t *c, uint64_t next)
{
    return {c->line_phase, c->displine, c->row_scan, c->row_count, c->dispon, c->in_cursor, c->blink_on,
            c->blink, c->vsync_left, c->in_vadjust, c->odd_field, c->first_line, c->last_line, c->mem_addr,
            c->row_addr, c->status, next};
}
std::ostream &operator<<(std::ostream &o, const scan_t &s)
{
    return o << "phase " << s.line_phase << " line " << s.displine << " scan " << s.row_scan << " row "
             << s.row_count << " dispon " << s.dispon << " cursor " << s.in_cursor << "/" << s.blink_on
             << " blink " << s.blink << " vsync " << s.vsync_left << " vadjust " << s.in_vadjust << " field "
             << s.odd_field << " lines " << s.first_line << "-" << s.last_line << " addr " << s.mem_addr << "/"
             << s.row_addr << " status " << (int)s.status << " next " << s.next;
}

// Registers as they come out of reset make every line a frame of its own that shows nothing
// (R0 = R1 = 0: two character clocks), about 1.8 million half lines a second on a fast CPU.
// However many of them are due at once, the card ends where the plain walk of the CRTC's
// counters (cga_crtc_poll on a copy of the card, one half line at a time) ends, status included,
// with the border row drawn in the current colour.
TEST_F(Cga, OneLineFramesFollowTheLineWalk)
{
    struct case_t {
        const char *what;
        uint8_t r0, r1, r6, r8, r10, r11, mode, colour;
    } cases[] = {
        {"reset values", 0, 0, 0, 0, 0, 0, 0, 0},
        {"80 columns, blinking, border colour", 0, 0, 0, 0, 0, 0, 0x29, 0x05},
        {"cursor rows 6-7", 0, 0, 0, 0, 6, 7, 0x29, 0},
        {"cursor ending on row 0", 0, 0, 0, 0, 3, 0, 0x28, 0},
        {"cursor hidden", 0, 0, 1, 0, 0x20, 0, 0x29, 0},
        {"interlaced video, cursor 1-1", 0, 0, 0, 3, 1, 1, 0x2A, 0x0C},
        {"graphics, one row displayed", 0, 0, 1, 0, 0x40, 0x1F, 0x1E, 0x09},
        {"a whole line of 80 columns", 0x71, 0x50, 0, 0, 0, 0, 0x29, 0x03},
        {"a line of 40 columns, one shown", 0x38, 0x01, 0, 0, 6, 7, 0x28, 0x0E},
    };
    // Steps of the machine's time: short ones (a half line or two), long ones (hundreds), and
    // 0: to the next half line's end exactly.
    const uint32_t steps[] = {1, 3, 40, 0, 0, 90, 7, 5000, 0, 120, 11, 20000, 0, 64, 1, 700, 30000, 13, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int r = 0; r < 16; r++)
            crtc(r, 0);
        crtc(0, c.r0), crtc(1, c.r1), crtc(6, c.r6), crtc(8, c.r8), crtc(10, c.r10), crtc(11, c.r11);
        outb(0x3D8, c.mode);
        outb(0x3D9, c.colour);
        tavo_test::fixture_run_ticks(3000);
        // No retrace bit yet, as after a line whose blanking ended with R7 still set.
        card->status &= (uint8_t)~8;
        for (uint32_t step : steps) {
            cga_t ref;
            memcpy(&ref, card, sizeof ref);
            uint64_t ref_next = timer_get_ts(&card->timer);
            tsc += step ? step : (uint32_t)(card->timer.ts_integer - (uint32_t)tsc);
            timer_process();
            // The walk on the copy, to the half line the card is waiting for.
            const uint64_t next = timer_get_ts(&card->timer);
            const cga_vgeom_t g = cga_crtc_vgeom(ref.crtc);
            int half_lines = 0;
            uint64_t last_run = ref_next;
            while (ref_next < next && half_lines < 1000000) {
                last_run = ref_next;
                cga_crtc_poll(&ref, cga_walk, g, [](bool) {}, [] {}, [&](uint64_t d) { ref_next += d; });
                half_lines++;
            }
            ASSERT_EQ(scan_of(card, next), scan_of(&ref, ref_next)) << "after a step of " << step << " ticks";
            // The card stopped at the first half line not due.
            if (half_lines)
                EXPECT_LE((int32_t)((uint32_t)(last_run >> 32) - (uint32_t)tsc), 0);
            EXPECT_GT((int32_t)((uint32_t)(next >> 32) - (uint32_t)tsc), 0);
            EXPECT_EQ(inb(0x3DA), ref.status);
        }
        ASSERT_NE(buffer32, nullptr);
        const uint8_t border = (c.mode & 0x12) == 0x12 ? 0 : (c.colour & 15);
        const int w = (c.mode & 1 ? 8 : 16) * c.r1 + 16;
        for (int x = 0; x < w; x++)
            ASSERT_EQ(buffer32->line[0][x], cgapal[border]) << x;
    }
}

// The recompiler's loop runs the timers only between chunks of blocks, and the card then runs
// one-line frames lazily: its timer far ahead, the half lines run when something looks at it.
// The same chunks and looks, with the timers run eagerly and lazily, give the same status reads
// (inside a chunk, the card as the last chunk's end left it), the same counters and expiry at a
// save state's prepare call, after a register write that ends the one-line frames, and at the end.
TEST_F(Cga, OneLineFramesRunLazilyLookAsRunEagerly)
{
    struct case_t {
        const char *what;
        uint8_t r0, r1, r10, r11, mode, colour;
    } cases[] = {
        {"reset values", 0, 0, 0, 0, 0, 0},
        {"80 columns, blinking, cursor rows 6-7", 0, 0, 6, 7, 0x29, 0x05},
        {"a whole line of 80 columns", 0x71, 0x50, 0, 0, 0x29, 0x03},
        {"a line of 40 columns, one shown", 0x38, 0x01, 6, 7, 0x28, 0x0E},
    };
    ss_dev_t d{};
    cga_state(card, &d);
    ASSERT_NE(d.prepare, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int r = 0; r < 16; r++)
            crtc(r, 0);
        crtc(0, c.r0), crtc(1, c.r1), crtc(10, c.r10), crtc(11, c.r11);
        outb(0x3D8, c.mode);
        outb(0x3D9, c.colour);
        tavo_test::fixture_run_ticks(3000);
        // The card's start, the same for both runs, its expiry relative to the run's start.
        timer_disable(&card->timer);
        cga_t start;
        memcpy(&start, card, sizeof start);
        const uint64_t start_rel = timer_get_ts(&card->timer) - ((uint64_t)(uint32_t)tsc << 32);
        struct look_t {
            uint8_t status;
            scan_t scan;
            bool operator==(const look_t &) const = default;
        };
        bool went_lazy = false;
        auto run = [&](bool chunked) {
            timer_disable(&card->timer);
            memcpy(card, &start, sizeof start);
            const uint64_t base = (uint64_t)(uint32_t)tsc << 32;
            timer_set_ts(&card->timer, base + start_rel);
            timer_enable(&card->timer);
            std::vector<look_t> looks;
            auto look = [&](uint8_t status) {
                looks.push_back({status, scan_of(card, timer_get_ts(&card->timer) - base)});
            };
            timer_chunked = chunked;
            timer_ran_tsc = tsc;
            uint32_t x = 12345;
            for (int i = 0; i < 600; i++) {
                x = x * 1103515245u + 12345u;
                const uint32_t chunk = 100 + (x >> 12) % 4000;
                const uint32_t part = (x >> 4) % chunk;
                tsc += part; // blocks ran this far into the chunk
                if (i % 5 == 0)
                    looks.push_back({inb(0x3DA), {}});
                if (i % 11 == 0) {
                    d.prepare(card);
                    look(0);
                }
                if (i == 450) // ends the one-line frames: a display of one row of text
                    crtc(4, 1), crtc(6, 1), crtc(9, 1);
                tsc += chunk - part;
                timer_ran_tsc = tsc;
                if (timer_is_due())
                    timer_process();
                if (chunked && (int32_t)(card->timer.ts_integer - (uint32_t)tsc) > 100000)
                    went_lazy = true;
                if (i == 301) {
                    // The loop's end at a chunk's end, between two slices: the card back on its
                    // own expiries, at the next half line; then the loop again.
                    timer_chunked = 0;
                    if (timer_unchunked_hook)
                        timer_unchunked_hook();
                    EXPECT_LT((int32_t)(card->timer.ts_integer - (uint32_t)tsc), 10000);
                    EXPECT_TRUE(card->timer.enabled);
                    look(inb(0x3DA));
                    timer_chunked = chunked;
                }
            }
            timer_chunked = 0;
            look(inb(0x3DA));
            for (int r : {4, 6, 9})
                crtc(r, 0);
            return looks;
        };
        const std::vector<look_t> eager = run(false);
        const std::vector<look_t> lazy = run(true);
        EXPECT_TRUE(went_lazy) << "the card never ran lazily";
        ASSERT_EQ(eager.size(), lazy.size());
        for (size_t i = 0; i < eager.size(); i++) {
            ASSERT_EQ(eager[i].status, lazy[i].status) << "look " << i;
            ASSERT_EQ(eager[i].scan, lazy[i].scan) << "look " << i;
        }
    }
}

// The lines of a display, however the machine's time is cut: a run in long steps (many half
// lines due at each timer call) and one that stops at every half line end alike, status and
// counters after every step and the frames handed over, through mode and register changes
// made between the steps (some mid-frame), text with blinking and a cursor, and both graphics
// modes.
TEST_F(Cga, LongStepsMatchHalfLineSteps)
{
    memset(fontdat['A'], 0xF0, 8);
    memset(fontdat['B'], 0x3C, 8);
    struct trace_t {
        std::vector<scan_t> scans;
        std::vector<uint8_t> status;
        std::vector<std::vector<uint32_t>> frames;
    };
    const auto run = [this](bool long_steps) {
        trace_t t;
        for (int i = 0; i < 80 * 25; i++) {
            writemembl(0xB8000 + 2 * i, (uint8_t)(i % 3 ? 'A' : 'B'));
            writemembl(0xB8001 + 2 * i, (uint8_t)((i * 37) & 0xFF));
        }
        program(crtc_80x25, 0x29, 0x04);
        crtc(10, 0x06), crtc(11, 0x07), crtc(14, 0x01), crtc(15, 0x10);
        uint32_t seed = 12345;
        size_t seen = blit_count();
        for (int i = 0; i < 1200; i++) {
            seed = seed * 1103515245u + 12345u;
            const uint64_t step = 200 + (seed >> 16) % 9000;
            if (long_steps) {
                tsc += step;
                timer_process();
            } else {
                tavo_test::fixture_run_ticks(step);
            }
            t.scans.push_back(scan_of(card, timer_get_ts(&card->timer)));
            t.status.push_back(inb(0x3DA));
            switch (i) {
            case 150: crtc(4, 0x10); break;            // a shorter frame, mid-frame
            case 300: program(crtc_gfx, 0x0A, 0x21); break;
            case 420: writemembl(0xB9000, 0x1B); break;
            case 500: program(crtc_gfx, 0x1E, 0x0F); break;
            case 620: crtc(9, 0x03), crtc(1, 0x20); break;
            case 700: for (int r = 0; r < 16; r++) crtc(r, 0); break; // registers as after reset
            case 850: program(crtc_40x25, 0x28, 0x01); break;
            case 1000: outb(0x3D8, 0x09); crtc(12, 0x00), crtc(13, 0x28); break;
            default: break;
            }
            if (blit_count() != seen) {
                seen = blit_count();
                t.frames.push_back(last_blit().pixels);
            }
        }
        return t;
    };
    const trace_t stepped = run(false);
    TearDown();
    SetUp();
    memset(fontdat['A'], 0xF0, 8);
    memset(fontdat['B'], 0x3C, 8);
    const trace_t batched = run(true);
    ASSERT_EQ(stepped.scans.size(), batched.scans.size());
    for (size_t i = 0; i < stepped.scans.size(); i++) {
        ASSERT_EQ(stepped.scans[i], batched.scans[i]) << "step " << i;
        ASSERT_EQ(stepped.status[i], batched.status[i]) << "step " << i;
    }
    EXPECT_GT(stepped.frames.size(), 10u);
    ASSERT_EQ(stepped.frames.size(), batched.frames.size());
    for (size_t f = 0; f < stepped.frames.size(); f++)
        EXPECT_TRUE(stepped.frames[f] == batched.frames[f]) << "frame " << f;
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
