// Toshiba T3100e built-in display. One timer drives either the CGA's own engine (the external
// monitor) or the plasma panel engine: 400 lines of 640 pixels in paper and ink, text in 8 x 16
// glyphs, graphics from two banks (each line twice) or four banks (400 distinct lines).
#include "video/vid_t3100e.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_t1000.h"
#include "video/video.h"

namespace {

// Bits 0 and 1 choose one of four sets of 512 glyphs, bit 2 swaps the two halves of a set, and bit
// 3 takes the memory window away.
uint8_t st_video_options = 0;
uint8_t st_display_internal = 0xFF;

// Kept apart from the T1000's tables, although the same toshiba_panel_attributes fills both,
// because this panel passes its own paper, ink and R18 value.
uint8_t boldcols[256];
uint32_t normcols[256][2];
uint32_t blinkcols[256][2];

// 651 dots per line x 416 lines x 60 frames = 16248960.
constexpr double PANEL_DOT_CLOCK = 16248960.0;
constexpr int PANEL_LINES = 416, PANEL_SHOWN = 400, PANEL_WIDTH = 640;

// The monitor branch leaves the panel's times as they were; t3100e_poll calls this again when the
// panel is switched back on, which brings them up to date.
void set_timing(t3100e_video_t *t)
{
    if (t->internal) {
        double dot = (double)cpuclock / PANEL_DOT_CLOCK * 4294967296.0;
        t->dispontime = (uint64_t)(640.0 * dot);
        t->dispofftime = (uint64_t)(11.0 * dot);
    } else {
        cga_recalctimings(&t->cga);
    }
}

// Draws one of the 16 scan lines of a text row, 25 rows filling the 400 lines. With wide set, each
// dot is written twice, so 40 cells still cover 640 pixels.
void text_row(t3100e_video_t *t, bool wide)
{
    if (!buffer32)
        return;
    uint32_t *out = buffer32->line[t->displine];
    const cga_t &cga = t->cga;
    const int sc = t->displine & 15, row = t->displine >> 4;
    const int start = ((cga.crtc[12] & 0x7F) << 8) | cga.crtc[13];
    const int cursor_addr = ((cga.crtc[14] & 0x7F) << 8) | cga.crtc[15];
    // R10 and R11 count in 8-line glyph rows and are doubled for the 16-line glyphs: 6 and 7 light
    // rows 12 to 14.
    const bool cursor_rows = (cga.mode & 8) && (cga.crtc[10] & 0x60) != 0x20 &&
                             2 * (cga.crtc[10] & 0x0F) <= sc && sc <= 2 * (cga.crtc[11] & 0x0F) &&
                             (cga.blink & 16);
    const int cells = wide ? 40 : 80;
    const int bank = 512 * (t->video_options & 3);
    const int swap = (t->video_options >> 2) & 1;
    for (int n = 0; n < cells; n++) {
        // In 40 columns, row 3, cell 2 with start 0 is at 240 + 4 = 244. The mask wraps at 32 KB
        // and keeps the offset even, so character and attribute stay a pair.
        int off = ((wide ? row * 80 : row * 160) + (start & 0x3FFE) * 2 + 2 * n) & 0x7FFE;
        uint8_t chr = t->vram[off], attr = t->vram[off + 1];
        bool cursor = cursor_rows && row * cells + start + n == cursor_addr;
        // With swap 0 the normal attributes use the upper 256 glyphs and the bold ones the lower;
        // swap 1 reverses this. A normal 41h is glyph 65 + 256 = 321 with options 0, and 65 + 1024
        // = 1089 with options 6.
        int glyph = chr + bank + (boldcols[attr] == swap ? 256 : 0);
        uint8_t dat = fontdatm[glyph & 2047][sc];
        uint32_t cols[2];
        if (cga.mode & 0x20) {
            cols[0] = blinkcols[attr][0];
            cols[1] = blinkcols[attr][1];
            // In the hidden half of the blink the glyph is painted in its own background. The
            // cursor cell is left out, so its character stays readable under the cursor.
            if ((cga.blink & 16) && !cursor && (attr & 0x80))
                cols[1] = cols[0];
        } else {
            cols[0] = normcols[attr][0];
            cols[1] = normcols[attr][1];
        }
        if (cursor) {
            cols[0] ^= T3100E_PAPER ^ T3100E_INK;
            cols[1] ^= T3100E_PAPER ^ T3100E_INK;
        }
        for (int c = 0; c < 8; c++) {
            uint32_t px = cols[(dat >> (7 - c)) & 1];
            if (wide)
                out[n * 16 + c * 2] = out[n * 16 + c * 2 + 1] = px;
            else
                out[n * 8 + c] = px;
        }
    }
}

// Byte n of the graphics line: four banks of 100 rows with R9 = 3, else two banks of 200 rows
// each shown on two panel lines.
inline uint8_t graphics_byte(const t3100e_video_t *t, int n)
{
    const uint8_t *crtc = t->cga.crtc;
    int bank = (crtc[9] == 3) ? (t->displine & 3) * 8192 : ((t->displine >> 1) & 1) * 8192;
    int addr = ((crtc[12] * 512 + crtc[13] * 2) & ~3) + bank + (t->displine >> 2) * 80 + n;
    return t->vram[addr & 0x7FFF];
}

// Sends the finished 400 lines to the screen and records the mode for the rest of the emulator:
// video_bpp is 0 for text, 1 for 640-dot and 2 for 320-dot graphics.
void frame_end(t3100e_video_t *t)
{
    if (xsize != PANEL_WIDTH || ysize != PANEL_SHOWN) {
        xsize = PANEL_WIDTH;
        ysize = PANEL_SHOWN;
    }
    video_blit_memtoscreen(0, 0, 0, PANEL_SHOWN, PANEL_WIDTH, PANEL_SHOWN);
    frames++;
    video_res_x = PANEL_WIDTH;
    video_res_y = PANEL_SHOWN;
    if (!(t->cga.mode & 2))
        video_bpp = 0;
    else
        video_bpp = (t->cga.mode & 0x10) ? 1 : 2;
    t->cga.blink++;
}

} // namespace

const device_t t3100e_device = {
    "Toshiba T3100e", 0, t3100e_init, t3100e_close, nullptr, t3100e_speed_changed, nullptr, nullptr, nullptr,
};

// The setters only store the request; the mapping, the font base and the engine change at the next
// t3100e_poll.
void t3100e_video_options_set(uint8_t v) { st_video_options = v; }
void t3100e_display_set(uint8_t internal) { st_display_internal = internal; }
uint8_t t3100e_display_get() { return st_display_internal; }

void t3100e_recalcattrs(t3100e_video_t *t)
{
    toshiba_panel_attributes(t->attrmap, T3100E_PAPER, T3100E_INK, boldcols, normcols, blinkcols);
}

void t3100e_recalctimings(t3100e_video_t *t) { set_timing(t); }

void t3100e_text_row80(t3100e_video_t *t) { text_row(t, false); }
void t3100e_text_row40(t3100e_video_t *t) { text_row(t, true); }

void t3100e_cgaline6(t3100e_video_t *t)
{
    if (!buffer32)
        return;
    uint32_t *out = buffer32->line[t->displine];
    const bool video_on = t->cga.mode & 8;
    // A colour select with a zero low nibble makes set dots paper as well, which blanks the
    // picture.
    const uint32_t on = (t->cga.colour_select & 0x0F) ? T3100E_INK : T3100E_PAPER;
    for (int n = 0; n < 80; n++) {
        uint8_t dat = video_on ? graphics_byte(t, n) : 0;
        for (int c = 0; c < 8; c++)
            out[n * 8 + c] = (dat & (0x80 >> c)) ? on : T3100E_PAPER;
    }
}

void t3100e_cgaline4(t3100e_video_t *t)
{
    if (!buffer32)
        return;
    uint32_t *out = buffer32->line[t->displine];
    // Four levels as a 2 x 2 dither over an even and an odd line: 0, 1, 2 or 4 ink dots.
    static const bool dither[2][4][2] = {
        {{false, false}, {true, false}, {true, false}, {true, true}},
        {{false, false}, {false, false}, {false, true}, {true, true}},
    };
    // With two banks, both lines of a pair read the same bytes, so each pixel gets its full 2 x 2
    // pattern. With four banks the lines hold different data, and each pixel shows only the half
    // that belongs to its line.
    const auto &d = dither[t->displine & 1];
    const bool video_on = t->cga.mode & 8;
    for (int n = 0; n < 80; n++) {
        uint8_t dat = video_on ? graphics_byte(t, n) : 0;
        for (int c = 0; c < 4; c++) {
            // The leftmost pixel sits in the top two bits: byte 80h starts with level 2, an ink
            // dot on the left in even lines and on the right in odd ones.
            int v = (dat >> (6 - 2 * c)) & 3;
            out[n * 8 + c * 2] = d[v][0] ? T3100E_INK : T3100E_PAPER;
            out[n * 8 + c * 2 + 1] = d[v][1] ? T3100E_INK : T3100E_PAPER;
        }
    }
}

void t3100e_out(uint16_t addr, uint8_t val, void *p)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(p);
    toshiba_panel_out(t, addr, val, [t] { t3100e_recalcattrs(t); }, [t] { set_timing(t); });
}

uint8_t t3100e_in(uint16_t addr, void *p)
{
    // With the panel on, an R18 of 04h reads back as 34h.
    return toshiba_panel_in(static_cast<t3100e_video_t *>(p), addr, 0x30);
}

void t3100e_write(uint32_t addr, uint8_t val, void *p)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(p);
    // Here the memory fills the whole 32 KB window, so no address in it is mirrored.
    t->vram[addr & 0x7FFF] = val;
    egawrites++;
    cpu_state.cycles -= 4;
}

uint8_t t3100e_read(uint32_t addr, void *p)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(p);
    egareads++;
    cpu_state.cycles -= 4;
    return t->vram[addr & 0x7FFF];
}

// Applies pending requests, then runs one event of the chosen engine. The panel's own line_phase
// and displine stand still while the monitor is on, and the panel resumes from them later.
void t3100e_poll(void *p)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(p);
    if (st_video_options != t->video_options) {
        t->video_options = st_video_options;
        if (t->video_options & 8)
            mem_mapping_disable(&t->mapping);
        else
            mem_mapping_enable(&t->mapping);
        // Gives the monitor engine its font base: options 5 make 256 + 512 = 768.
        t->cga.glyph_base = 256 * ((t->video_options >> 2) & 1) + 512 * (t->video_options & 3);
    }
    // FFh means nothing was requested yet, so the panel chosen in t3100e_init stays on.
    if (st_display_internal != 0xFF && st_display_internal != t->internal) {
        t->internal = st_display_internal;
        set_timing(t);
    }
    if (!t->internal) {
        cga_poll(&t->cga);
        return;
    }

    if (!t->line_phase) {
        timer_advance_enable(&t->cga.timer, t->dispofftime);
        t->cga.status |= 1;
        t->line_phase = 1;
        if (t->dispon) {
            if (t->displine == 0)
                video_wait_for_buffer();
            // Mode bit 1 separates text from graphics; bit 0 then chooses 80 or 40 columns, and
            // bit 4 chooses 640 or 320 dots.
            if (!(t->cga.mode & 2)) {
                if (t->cga.mode & 1)
                    t3100e_text_row80(t);
                else
                    t3100e_text_row40(t);
            } else if (t->cga.mode & 0x10) {
                t3100e_cgaline6(t);
            } else {
                t3100e_cgaline4(t);
            }
        }
        t->displine++;
        if (t->displine == PANEL_LINES) {
            t->displine = 0;
            t->cga.status &= ~8;
            t->dispon = 1;
        } else if (t->displine == PANEL_SHOWN) {
            t->cga.status |= 8;
            t->dispon = 0;
        }
        return;
    }

    if (t->dispon)
        t->cga.status &= ~1;
    timer_advance_enable(&t->cga.timer, t->dispontime);
    t->line_phase = 0;
    if (t->displine == PANEL_SHOWN)
        frame_end(t);
}

void *t3100e_init(const device_t *info)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(calloc(1, sizeof(t3100e_video_t)));
    if (!t)
        return nullptr;
    t->vram = static_cast<uint8_t *>(calloc(1, T3100E_VRAM_SIZE));
    if (!t->vram) {
        free(t);
        return nullptr;
    }
    cga_init(&t->cga);
    t->internal = 1;
    // Must follow cga_init, so that the shared timer calls t3100e_poll in both display modes.
    t->cga.timer.callback = t3100e_poll;
    t->cga.timer.p = t;
    mem_mapping_add(&t->mapping, 0xB8000, 0x8000, t3100e_read, nullptr, nullptr, t3100e_write, nullptr,
                    nullptr, nullptr, 0, t);
    io_sethandler(0x3D0, 0x0C, t3100e_in, nullptr, nullptr, t3100e_out, nullptr, nullptr, t);
    t->attrmap = 0x04;
    t3100e_recalcattrs(t);
    t->cga.status = 0xF4;
    t->cga.vram = t->vram;
    // An impossible-looking start value that differs from the initial request of 0, so the first
    // poll sets the mapping and the font base.
    t->video_options = 0xFF;
    return t;
}

void t3100e_close(void *p)
{
    t3100e_video_t *t = static_cast<t3100e_video_t *>(p);
    // Undo the registrations before freeing, since both hand t to the read and write functions.
    mem_mapping_remove(&t->mapping);
    io_removehandler(0x3D0, 0x0C, t3100e_in, nullptr, nullptr, t3100e_out, nullptr, nullptr, t);
    free(t->vram);
    free(t);
}

void t3100e_speed_changed(void *p) { set_timing(static_cast<t3100e_video_t *>(p)); }
