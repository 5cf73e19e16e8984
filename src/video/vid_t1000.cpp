// Toshiba T1000 and T1200 built-in display. One timer drives either the CGA's own engine (the
// external monitor) or the panel engine, which ignores the CRTC geometry and always shows
// 200 lines of 640 pixels in paper and ink.
#include "video/vid_t1000.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/video.h"

namespace {

// The board's requests live at file scope, not in the device record, so they can arrive before
// t1000_init and outlast a close; t1000_poll compares them with the copies last applied.
uint8_t st_video_options = 0;
uint8_t st_enabled = 1;
uint8_t st_display_internal = 0xFF;
uint8_t language = 0;

uint8_t boldcols[256];
uint32_t normcols[256][2];
uint32_t blinkcols[256][2];

// 651 dots per line (640 shown, 11 blanked) x 216 lines x 60 frames = 8436960, so a change to one
// of these numbers needs a new clock.
constexpr double PANEL_DOT_CLOCK = 8436960.0;
constexpr int PANEL_LINES = 216, PANEL_SHOWN = 200, PANEL_WIDTH = 640;

// Works out CPU clocks per dot as a fixed-point number with 32 fraction bits, hence the factor
// 2^32, and multiplies it by the dots in each part of the line. It must run again whenever
// cpuclock changes.
void set_timing(t1000_video_t *t)
{
    if (t->internal) {
        double dot = (double)cpuclock / PANEL_DOT_CLOCK * 4294967296.0;
        t->dispontime = (uint64_t)(640.0 * dot);
        t->dispofftime = (uint64_t)(11.0 * dot);
    } else {
        cga_recalctimings(&t->cga);
    }
}

void text_row(t1000_video_t *t, uint32_t *out, bool wide)
{
    const cga_t &cga = t->cga;
    const int sc = t->displine & 7, row = t->displine >> 3;
    const int start = ((cga.crtc[12] & 0x3F) << 8) | cga.crtc[13];
    const int cursor_addr = ((cga.crtc[14] & 0x3F) << 8) | cga.crtc[15];
    // The cursor covers glyph rows R10 to R11 inclusive, so 6 and 7 light the bottom two of eight.
    // Bits 5 and 6 of R10 equal to 01 hide it, and blink bit 4 shows and hides it for 16 frames
    // each.
    const bool cursor_rows = (cga.mode & 8) && (cga.crtc[10] & 0x60) != 0x20 &&
                             (cga.crtc[10] & 0x0F) <= sc && sc <= (cga.crtc[11] & 0x0F) && (cga.blink & 16);
    const int cells = wide ? 40 : 80;
    const int bank = 512 * ((t->video_options >> 1) & 1);
    for (int n = 0; n < cells; n++) {
        // Byte offset of the cell, wrapped within 16 KB: in 80 columns, row 2, cell 5 with start 0
        // is 320 + 10 = 330. Clearing the low bit keeps the attribute at off + 1 inside the
        // memory.
        int off = ((wide ? row * 80 : row * 160) + (start & 0x1FFE) * 2 + 2 * n) & 0x3FFE;
        uint8_t chr = t->vram[off], attr = t->vram[off + 1];
        int cell_addr = row * cells + start + n;
        bool cursor = cursor_rows && cell_addr == cursor_addr;
        // Character 41h with a bold attribute and options 0 picks glyph 65 + 256 = 321; option bit
        // 0 turns that into 65, and option bit 1 adds 512.
        int glyph = chr + 256 * (boldcols[attr] ^ (t->video_options & 1)) + bank;
        uint8_t dat = fontdat[glyph & 2047][sc];
        uint32_t cols[2];
        if (cga.mode & 0x20) {
            cols[0] = blinkcols[attr][0];
            cols[1] = blinkcols[attr][1];
            if ((cga.blink & 16) && !cursor && (attr & 0x80))
                cols[1] = cols[0];
        } else {
            cols[0] = normcols[attr][0];
            cols[1] = normcols[attr][1];
        }
        if (cursor) {
            // The XOR turns paper into ink and ink into paper, so the cursor is visible even on a
            // cell whose two colours are equal.
            cols[0] ^= T1000_PAPER ^ T1000_INK;
            cols[1] ^= T1000_PAPER ^ T1000_INK;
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

// Byte n of the graphics line (the panel's 200 lines in two interleaved banks).
inline uint8_t graphics_byte(const t1000_video_t *t, int n)
{
    const uint8_t *crtc = t->cga.crtc;
    int addr = ((crtc[12] * 512 + crtc[13] * 2) & 0x7FFC) + (t->displine & 1) * 8192 + (t->displine >> 1) * 80 + n;
    return t->vram[addr & 0x3FFF];
}

void graphics_row(t1000_video_t *t, uint32_t *out)
{
    const bool video_on = t->cga.mode & 8;
    if (t->cga.mode & 0x10) {
        // With colour 0 selected, set dots are drawn in paper too and the picture is blank.
        const uint32_t on = (t->cga.colour_select & 0x0F) ? T1000_INK : T1000_PAPER;
        for (int n = 0; n < 80; n++) {
            uint8_t dat = video_on ? graphics_byte(t, n) : 0;
            for (int c = 0; c < 8; c++)
                out[n * 8 + c] = (dat & (0x80 >> c)) ? on : T1000_PAPER;
        }
        return;
    }
    // Four levels as a 2 x 2 dither over an even and an odd line: 0, 1, 2 or 4 ink dots.
    static const bool dither[2][4][2] = {
        {{false, false}, {true, false}, {true, false}, {true, true}},
        {{false, false}, {false, false}, {false, true}, {true, true}},
    };
    const auto &d = dither[t->displine & 1];
    for (int n = 0; n < 80; n++) {
        uint8_t dat = video_on ? graphics_byte(t, n) : 0;
        for (int c = 0; c < 4; c++) {
            // Byte 1Bh holds levels 0, 1, 2, 3 from left to right: with # for ink, an even line
            // gets ..#.#.## and an odd line .....###.
            int v = (dat >> (6 - 2 * c)) & 3;
            out[n * 8 + c * 2] = d[v][0] ? T1000_INK : T1000_PAPER;
            out[n * 8 + c * 2 + 1] = d[v][1] ? T1000_INK : T1000_PAPER;
        }
    }
}

void panel_frame_end(t1000_video_t *t)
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
    // The panel has to advance the blink counter itself, because cga_poll is not called while it
    // is on.
    t->cga.blink++;
}

} // namespace

const device_config_t t1000_config[] = {
    {"display_language", "Language", CONFIG_SELECTION, "", 0, {{"USA", 0}, {"Danish", 1}, {""}}},
    {"", "", CONFIG_END},
};

const device_t t1000_device = {
    "Toshiba T1000", 0, t1000_init, t1000_close, nullptr, t1000_speed_changed, nullptr, nullptr, t1000_config,
};

void t1000_video_options_set(uint8_t v) { st_video_options = (uint8_t)((v & 1) | language); }
void t1000_video_enable(uint8_t v) { st_enabled = v; }
void t1000_display_set(uint8_t v) { st_display_internal = v; }
uint8_t t1000_display_get() { return st_display_internal; }

// Fills the tables in layers: later loops overwrite entries of earlier ones, so the order of the
// loops decides the result.
void toshiba_panel_attributes(uint8_t attrmap, uint32_t paper, uint32_t ink, uint8_t bold[256],
                              uint32_t norm[256][2], uint32_t blink[256][2])
{
    const uint32_t normal[2] = {paper, ink}, reverse[2] = {ink, paper}, blank[2] = {paper, paper};
    auto set = [](uint32_t dst[2], const uint32_t src[2]) {
        dst[0] = src[0];
        dst[1] = src[1];
    };
    for (int a = 0; a < 256; a++) {
        bold[a] = (a >> 3) & 1;
        set(norm[a], reverse);
        set(blink[a], reverse);
    }
    // Attributes whose low three bits are 0, such as 70h, are skipped and keep the reverse pair
    // and the bold flag of the first loop.
    for (int a = 0x11; a <= 0xFF; a++) {
        if (!(a & 7))
            continue;
        set(norm[a], (attrmap & 4) ? reverse : normal);
        set(blink[a], (attrmap & 4) ? reverse : normal);
        if (attrmap & 8)
            bold[a] = 1;
    }
    // The entry at a + 80h changes in the blink table only: with blinking on, 81h takes the
    // colours of 01h.
    for (int a = 0x01; a <= 0x0E; a++) {
        if (a == 7)
            continue;
        const uint32_t *pair = (attrmap & 1) ? reverse : normal;
        set(norm[a], pair);
        set(blink[a], pair);
        set(blink[a + 0x80], pair);
        if (attrmap & 2)
            bold[a] = 1;
    }
    for (int a : {0x07, 0x0F}) {
        set(norm[a], normal);
        set(blink[a], normal);
    }
    set(blink[0x87], normal);
    set(blink[0x8F], normal);
    // Overrides the 11h to FFh loop for this range: R18 has no say here, and bold follows
    // attribute bit 3 alone.
    for (int a = 0x81; a <= 0x8F; a++) {
        set(norm[a], normal);
        bold[a] = (a >> 3) & 1;
    }
    // Equal foreground and background nibbles give invisible text, which must win over the loops
    // above. In the blink table bit 7 does not count as background, so 11h and 91h are both blank.
    for (int k = 0; k < 16; k++)
        set(norm[0x11 * k], blank);
    for (int k = 0; k < 8; k++) {
        set(blink[0x11 * k], blank);
        set(blink[0x80 + 0x11 * k], blank);
    }
}

void t1000_recalcattrs(t1000_video_t *t)
{
    toshiba_panel_attributes(t->attrmap, T1000_PAPER, T1000_INK, boldcols, normcols, blinkcols);
}

void t1000_recalctimings(t1000_video_t *t) { set_timing(t); }

void t1000_out(uint16_t addr, uint8_t val, void *p)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(p);
    toshiba_panel_out(t, addr, val, [t] { t1000_recalcattrs(t); }, [t] { set_timing(t); });
}

uint8_t t1000_in(uint16_t addr, void *p)
{
    // With the panel on, an R18 of 04h reads back as 24h; with the monitor on, as 04h.
    return toshiba_panel_in(static_cast<t1000_video_t *>(p), addr, 0x20);
}

void t1000_write(uint32_t addr, uint8_t val, void *p)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(p);
    // The window is 32 KB over 16 KB of memory, so BC000h shows the same byte as B8000h.
    t->vram[addr & 0x3FFF] = val;
    egawrites++;
    cpu_state.cycles -= 4;
}

uint8_t t1000_read(uint32_t addr, void *p)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(p);
    egareads++;
    cpu_state.cycles -= 4;
    return t->vram[addr & 0x3FFF];
}

// Timer callback, called twice per panel line: phase 0 draws the line and starts its blanking,
// phase 1 starts the display period. Requests are applied first, so a switch of display takes
// effect before the engine is chosen.
void t1000_poll(void *p)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(p);
    if (st_video_options != t->video_options || st_enabled != t->enabled) {
        t->video_options = st_video_options;
        t->enabled = st_enabled;
        t->cga.glyph_base = (t->video_options & 3) * 256;
        if (t->enabled)
            mem_mapping_enable(&t->mapping);
        else
            mem_mapping_disable(&t->mapping);
    }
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
        // dispon is 0 after init, so nothing is drawn until displine first wraps at 216.
        if (t->dispon) {
            if (t->displine == 0)
                video_wait_for_buffer();
            if (buffer32) {
                uint32_t *out = buffer32->line[t->displine];
                if (!(t->cga.mode & 2))
                    text_row(t, out, !(t->cga.mode & 1));
                else
                    graphics_row(t, out);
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
    // displine is 200 at just one phase 1 event per frame, so the picture is sent once.
    if (t->displine == PANEL_SHOWN)
        panel_frame_end(t);
}

void *t1000_init(const device_t *info)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(calloc(1, sizeof(t1000_video_t)));
    if (!t)
        return nullptr;
    t->vram = static_cast<uint8_t *>(calloc(1, T1000_VRAM_SIZE));
    if (!t->vram) {
        free(t);
        return nullptr;
    }
    cga_init(&t->cga);
    t->internal = 1;
    // Set after cga_init so that events arrive at t1000_poll, which passes them to cga_poll itself
    // in monitor mode.
    t->cga.timer.callback = t1000_poll;
    t->cga.timer.p = t;
    mem_mapping_add(&t->mapping, 0xB8000, 0x8000, t1000_read, nullptr, nullptr, t1000_write, nullptr,
                    nullptr, nullptr, 0, t);
    io_sethandler(0x3D0, 0x0C, t1000_in, nullptr, nullptr, t1000_out, nullptr, nullptr, t);
    t->attrmap = 0x04;
    t1000_recalcattrs(t);
    t->cga.status = 0xF4;
    // The CGA engine borrows this memory, so CPU, panel and monitor work on the same bytes;
    // t1000_close frees it once, through t->vram.
    t->cga.vram = t->vram;
    t->enabled = 1;
    t->video_options = 0x01;
    language = device_get_config_int(info, "display_language") ? 2 : 0;
    return t;
}

void t1000_close(void *p)
{
    t1000_video_t *t = static_cast<t1000_video_t *>(p);
    // The mapping and the port handlers carry t, so they go before the memory they point to is
    // freed.
    mem_mapping_remove(&t->mapping);
    io_removehandler(0x3D0, 0x0C, t1000_in, nullptr, nullptr, t1000_out, nullptr, nullptr, t);
    free(t->vram);
    free(t);
}

void t1000_speed_changed(void *p) { set_timing(static_cast<t1000_video_t *>(p)); }
