// IBM Colour Graphics Adapter. A scanline timer fires twice per line: at the end of the
// display part the line is drawn into buffer32, at the end of blanking the CRTC counters move.
#include "video/vid_cga.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "video/vid_cga_comp.h"
#include "video/video.h"

namespace {

inline uint16_t cursor_address(const cga_t *cga)
{
    return (uint16_t)(((cga->crtc[14] & 0x3F) << 8) | cga->crtc[15]);
}

// Cells of a line, clipped to the row copy (80-column text) or to the bitmap row.
inline int line_cells(const cga_t *cga)
{
    int cells = cga->crtc[1];
    int max = (cga->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return cells < max ? cells : max;
}

inline int line_width(const cga_t *cga) { return line_cells(cga) * ((cga->mode & 1) ? 8 : 16); }

// A snowy access lands in the row copy at the cell that the CRTC is fetching.
void snow(cga_t *cga, uint8_t val)
{
    if (!CGACONST)
        return;
    uint64_t left = 0;
    if (cga->timer.enabled) {
        int64_t r = (int64_t)(timer_get_ts(&cga->timer) - (tsc << 32));
        if (r > 0)
            left = (uint64_t)r;
    }
    uint64_t k = left / CGACONST;
    int offset = (int)((k * 2) & 0xFC);
    cga->row_copy[offset] = cga->row_copy[offset + 1] = val;
}

// The bits of every glyph byte, leftmost first, as masks of all ones or zeros.
struct glyph_masks_t {
    uint32_t m[256][8];
};
constexpr glyph_masks_t make_glyph_masks()
{
    glyph_masks_t g{};
    for (int d = 0; d < 256; d++)
        for (int c = 0; c < 8; c++)
            g.m[d][c] = (d & (0x80 >> c)) ? 0xFFFFFFFFu : 0;
    return g;
}
constexpr glyph_masks_t glyph_masks = make_glyph_masks();

inline uint8_t border_colour(const cga_t *cga)
{
    return ((cga->mode & 0x12) == 0x12) ? 0 : (cga->colour_select & 15);
}

// One displayed line, pixels 0 .. w + 15, as colour[] of its colour numbers: the numbers
// themselves (for the composite decoder) or bitmap pixels (cgapal).
template <class T> void draw_line(cga_t *cga, T *px, const T *colour)
{
    int cells = line_cells(cga);
    int w = line_width(cga);
    const T border = colour[border_colour(cga)];
    std::fill_n(px, 8, border);
    std::fill_n(px + w + 8, 8, border);
    T *out = px + 8;
    const uint16_t ca = cursor_address(cga);
    const bool video_on = cga->mode & 8;

    if (cga->mode & 1 || !(cga->mode & 2)) {
        const bool wide = !(cga->mode & 1);
        for (int x = 0; x < cells; x++) {
            uint8_t chr = 0, attr = 0;
            if (video_on) {
                if (wide) {
                    int a = (cga->mem_addr << 1) & 0x3FFE;
                    chr = cga->vram[a];
                    attr = cga->vram[a + 1];
                } else {
                    chr = cga->row_copy[x << 1];
                    attr = cga->row_copy[(x << 1) + 1];
                }
            }
            bool cursor = cga->mem_addr == ca && cga->in_cursor && cga->blink_on;
            uint8_t fg = attr & 15, bg;
            if (cga->mode & 0x20) {
                bg = (attr >> 4) & 7;
                if ((cga->blink & 8) && (attr & 0x80))
                    fg = bg;
            } else {
                bg = attr >> 4;
            }
            if (cursor) {
                fg ^= 15;
                bg ^= 15;
            }
            const T fgc = colour[fg], bgc = colour[bg];
            uint8_t dat = fontdat[(chr + cga->glyph_base) & 2047][cga->row_scan & 7];
            if constexpr (sizeof(T) == 4) {
                // Each pixel picked by its glyph bit's mask, without a branch.
                const uint32_t *m = glyph_masks.m[dat];
                const uint32_t diff = fgc ^ bgc;
                if (wide) {
                    uint32_t *o = out + (x << 4);
                    for (int c = 0; c < 8; c++)
                        o[c << 1] = o[(c << 1) + 1] = bgc ^ (diff & m[c]);
                } else {
                    uint32_t *o = out + (x << 3);
                    for (int c = 0; c < 8; c++)
                        o[c] = bgc ^ (diff & m[c]);
                }
            } else if (wide) {
                for (int c = 0; c < 8; c++)
                    out[(x << 4) + (c << 1)] = out[(x << 4) + (c << 1) + 1] = (dat & (0x80 >> c)) ? fgc : bgc;
            } else {
                for (int c = 0; c < 8; c++)
                    out[(x << 3) + c] = (dat & (0x80 >> c)) ? fgc : bgc;
            }
            cga->mem_addr++;
        }
    } else if (!(cga->mode & 0x10)) {
        uint8_t nums[4];
        nums[0] = cga->colour_select & 15;
        uint8_t i = (cga->colour_select >> 1) & 8;
        if (cga->mode & 4) {
            nums[1] = i + 3, nums[2] = i + 4, nums[3] = i + 7;
        } else if (cga->colour_select & 0x20) {
            nums[1] = i + 3, nums[2] = i + 5, nums[3] = i + 7;
        } else {
            nums[1] = i + 2, nums[2] = i + 4, nums[3] = i + 6;
        }
        const T cols[4] = {colour[nums[0]], colour[nums[1]], colour[nums[2]], colour[nums[3]]};
        for (int x = 0; x < cells; x++) {
            int a = ((cga->mem_addr & 0xFFF) << 1) + ((cga->row_scan & 1) << 13);
            uint16_t dat = video_on ? (uint16_t)((cga->vram[a] << 8) | cga->vram[a + 1]) : 0;
            cga->mem_addr++;
            for (int c = 0; c < 8; c++) {
                out[(x << 4) + (c << 1)] = out[(x << 4) + (c << 1) + 1] = cols[dat >> 14];
                dat <<= 2;
            }
        }
    } else {
        const T cols[2] = {colour[0], colour[cga->colour_select & 15]};
        for (int x = 0; x < cells; x++) {
            int a = ((cga->mem_addr & 0xFFF) << 1) + ((cga->row_scan & 1) << 13);
            uint16_t dat = video_on ? (uint16_t)((cga->vram[a] << 8) | cga->vram[a + 1]) : 0;
            cga->mem_addr++;
            for (int c = 0; c < 16; c++) {
                out[(x << 4) + c] = cols[dat >> 15];
                dat <<= 1;
            }
        }
    }
}

// Colour numbers to pixels of bitmap row y: through cgapal or the composite decoder.
void output_line(cga_t *cga, const uint8_t *px, int y)
{
    int n = line_width(cga) + 16;
    uint32_t *row = buffer32->line[y];
    if (cga->composite) {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(row);
        for (int c = 0; c < n; c++)
            bytes[c] = px[c] & 15;
        Composite_Process(cga->mode, 0, (uint32_t)(n >> 2), bytes);
    } else {
        for (int c = 0; c < n; c++)
            row[c] = cgapal[px[c] & 15];
    }
}

} // namespace

void cga_frame_end(cga_t *cga)
{
    int w = line_width(cga);
    cga->last_line++;
    int height = cga->last_line - cga->first_line;
    if (w + 16 != xsize || height != ysize) {
        xsize = w < 48 ? 656 : w + 16;
        ysize = height < 32 ? 200 : height;
    }
    video_blit_memtoscreen(0, cga->first_line - 4, 0, height + 8, xsize, height + 8);
    frames++;

    video_res_x = xsize - 16;
    video_res_y = ysize;
    if (cga->mode & 1) {
        video_res_x /= 8;
        video_res_y /= cga->crtc[9] + 1;
        video_bpp = 0;
    } else if (!(cga->mode & 2)) {
        video_res_x /= 16;
        video_res_y /= cga->crtc[9] + 1;
        video_bpp = 0;
    } else if (!(cga->mode & 0x10)) {
        video_res_x /= 2;
        video_bpp = 2;
    } else {
        video_bpp = 1;
    }
}

namespace {

// What a bitmap row was last drawn from, for the standalone card: a line whose inputs are the
// same as last time keeps the pixels it has. Only that card draws into buffer32 rows through
// this record; the cards that embed a cga_t draw every line.
// The headers of all rows are kept together, apart from the cells' bytes: most lines are told
// apart, or found unchanged without cells, by the header alone. The cells' bytes of a row count
// only while its header says the line is displayed with the video on; otherwise they are not kept.
struct line_head_t {
    int32_t glyph_base, row_scan, cells;
    uint16_t mem_addr, cursor;
    uint8_t valid, displayed, mode, colour_select, blink8, cursor_on;
    uint8_t pad[2];
};
static_assert(sizeof(line_head_t) == 24);
// Field by field: the header being built stays in registers (a byte compare would read it back
// from the stack in wider loads than its stores).
inline bool same_head(const line_head_t &a, const line_head_t &b)
{
    return a.valid == b.valid && a.cells == b.cells && a.displayed == b.displayed && a.mode == b.mode &&
           a.colour_select == b.colour_select && a.mem_addr == b.mem_addr && a.row_scan == b.row_scan &&
           a.glyph_base == b.glyph_base && a.cursor == b.cursor && a.blink8 == b.blink8 &&
           a.cursor_on == b.cursor_on;
}
constexpr int CACHED_ROWS = 360;
struct line_cache_t {
    const cga_t *owner;
    const bitmap_t *bitmap;
    uint32_t pal[16];
    line_head_t heads[CACHED_ROWS];
    uint8_t data[CACHED_ROWS][CGA_MAX_CELLS_80 * 2];
};
line_cache_t *line_cache;

// The header of the line about to be drawn at displine.
line_head_t line_head(const cga_t *cga, bool displayed)
{
    const int cells = line_cells(cga);
    line_head_t h;
    h.pad[0] = h.pad[1] = 0;
    h.valid = 1;
    h.displayed = displayed;
    h.mode = cga->mode;
    h.colour_select = cga->colour_select;
    // The blink phase and the cursor count only where they can show: blinking text, and the
    // line holding the cursor's cell.
    const bool text = displayed && (cga->mode & 1 || !(cga->mode & 2));
    const uint16_t ca = cursor_address(cga);
    const bool cursor_here = text && (uint16_t)(ca - cga->mem_addr) < (uint32_t)cells;
    h.blink8 = text && (cga->mode & 0x20) ? (uint8_t)(cga->blink & 8) : 0;
    h.cursor_on = cursor_here && cga->in_cursor && cga->blink_on;
    h.mem_addr = displayed ? cga->mem_addr : 0;
    h.cursor = cursor_here ? ca : 0;
    h.glyph_base = displayed ? cga->glyph_base : 0;
    h.row_scan = displayed ? cga->row_scan : 0;
    h.cells = cells;
    return h;
}

// The cells' bytes of a displayed line as draw_line reads them: the row copy (80 columns), or
// up to two runs of video memory (the address wraps within the 16 KB, or within the
// graphics bank). Compared with, or copied into, a row's kept bytes.
template <class Op> bool line_cells_op(const cga_t *cga, int cells, Op op)
{
    const int n = cells * 2;
    if (cga->mode & 1)
        return op(cga->row_copy, 0, n);
    int base, start, span;
    if (!(cga->mode & 2)) {
        base = 0, start = (cga->mem_addr << 1) & 0x3FFE, span = 0x4000;
    } else {
        base = (cga->row_scan & 1) << 13, start = (cga->mem_addr & 0xFFF) << 1, span = 0x2000;
    }
    const int first = n < span - start ? n : span - start;
    if (!op(cga->vram + base + start, 0, first))
        return false;
    return first == n || op(cga->vram + base, first, n - first);
}

// Whether the bitmap and the palette that the kept rows were drawn with are still the ones in
// use; forgets the rows when not. Run before the lines of a timer call are drawn.
void line_cache_check(const cga_t *cga)
{
    if (!line_cache || line_cache->owner != cga)
        return;
    if (line_cache->bitmap != buffer32 || memcmp(line_cache->pal, cgapal, sizeof(cgapal))) {
        for (line_head_t &r : line_cache->heads)
            r.valid = 0;
        line_cache->bitmap = buffer32;
        memcpy(line_cache->pal, cgapal, sizeof(cgapal));
    }
}

// True when row displine already shows this line; the cells are then stepped over as drawing
// would. The row's bitmap and palette are line_cache_check's.
bool line_unchanged(cga_t *cga, bool displayed)
{
    if (!line_cache || line_cache->owner != cga || cga->composite || !buffer32 || cga->displine < 0 ||
        cga->displine >= CACHED_ROWS)
        return false;
    const line_head_t h = line_head(cga, displayed);
    line_head_t &row = line_cache->heads[cga->displine];
    uint8_t *const row_data = line_cache->data[cga->displine];
    const bool cells_kept = displayed && (cga->mode & 8);
    if (row.valid && same_head(row, h)) {
        if (!cells_kept ||
            line_cells_op(cga, h.cells, [row_data](const uint8_t *src, int at, int len) {
                return !memcmp(row_data + at, src, (size_t)len);
            })) {
            if (displayed)
                cga->mem_addr = (uint16_t)(cga->mem_addr + h.cells);
            return true;
        }
    }
    row = h;
    if (cells_kept)
        line_cells_op(cga, h.cells, [row_data](const uint8_t *src, int at, int len) {
            memcpy(row_data + at, src, (size_t)len);
            return true;
        });
    return false;
}

void line_cache_forget(const cga_t *cga)
{
    if (line_cache && line_cache->owner == cga)
        for (line_head_t &r : line_cache->heads)
            r.valid = 0;
}

} // namespace

void cga_draw_line(cga_t *cga, bool displayed)
{
    if (line_unchanged(cga, displayed))
        return;
    if (buffer32 && !cga->composite) {
        // Straight into the bitmap row, each cell's colours looked up once.
        uint32_t *row = buffer32->line[cga->displine];
        if (displayed)
            draw_line(cga, row, cgapal);
        else
            std::fill_n(row, line_width(cga) + 16, cgapal[border_colour(cga)]);
        return;
    }
    static constexpr uint8_t numbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t px[2048 + 16];
    if (displayed)
        draw_line(cga, px, numbers);
    else
        memset(px, border_colour(cga), (size_t)line_width(cga) + 16);
    if (buffer32)
        output_line(cga, px, cga->displine);
}

void cga_fetch_row(cga_t *cga)
{
    if (!cga->dispon || !(cga->mode & 1))
        return;
    int n = cga->crtc[1] << 1;
    if (n > (int)sizeof(cga->row_copy))
        n = sizeof(cga->row_copy);
    // Up to two runs: the address wraps at the end of the 16 KB.
    const int start = (cga->mem_addr << 1) & 0x3FFF;
    const int first = n < CGA_VRAM_SIZE - start ? n : CGA_VRAM_SIZE - start;
    memcpy(cga->row_copy, cga->vram + start, (size_t)first);
    memcpy(cga->row_copy + first, cga->vram, (size_t)(n - first));
}

const device_config_t cga_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4},
      {"White Monochrome", 5}, {"Composite", 1}, {""}}},
    {"composite_type", "Composite type", CONFIG_SELECTION, "", 0, {{"Old", 0}, {"New", 1}, {""}}},
    {"snow_enabled", "Snow emulation", CONFIG_BINARY, "", 1},
    {"contrast", "Alternate monochrome contrast", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

const device_t cga_device = {
    "CGA", 0, cga_standalone_init, cga_close, nullptr, cga_speed_changed, nullptr, nullptr, cga_config,
    nullptr, cga_state,
};

void cga_recalctimings(cga_t *cga)
{
    pclog_limited("Recalc - %i %i %i\n", cga->crtc[0], cga->crtc[1], cga->mode & 1);
    double total = cga->crtc[0] + 1;
    double shown = cga->crtc[1];
    if (!(cga->mode & 1)) {
        total *= 2;
        shown *= 2;
    }
    double off = total - shown;
    if (off < 0)
        off = 0; // more characters shown than the line holds: no blanking
    cga->dispontime = (uint64_t)(shown * (double)CGACONST);
    cga->dispofftime = (uint64_t)(off * (double)CGACONST);
}

namespace {
void cga_sync(cga_t *cga);
} // namespace

void cga_out(uint16_t addr, uint8_t val, void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    cga_sync(cga);
    switch (addr) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        cga->crtc_index = val & 31;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        uint8_t old = cga->crtc[cga->crtc_index];
        cga->crtc[cga->crtc_index] = val & crtcmask[cga->crtc_index];
        if (old != val && cga->crtc_index != 14 && cga->crtc_index != 15 && cga->crtc_index != 16) {
            fullchange = changeframecount;
            cga_recalctimings(cga);
        }
        break;
    }
    case 0x3D8:
        if ((val ^ cga->mode) & 5) {
            cga->mode = val;
            update_cga16_color(val);
        }
        cga->mode = val;
        break;
    case 0x3D9:
        cga->colour_select = val;
        break;
    default:
        break;
    }
}

uint8_t cga_in(uint16_t addr, void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    cga_sync(cga);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)cga->crtc_index;
    case 0x3D5:
        return cga->crtc[cga->crtc_index];
    case 0x3DA:
        return cga->status;
    default:
        return 0xFF;
    }
}

void cga_write(uint32_t addr, uint8_t val, void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    cga_sync(cga);
    cga->vram[addr & 0x3FFF] = val;
    if (cga->snow_enabled)
        snow(cga, val);
    egawrites++;
    cpu_state.cycles -= 4;
}

uint8_t cga_read(uint32_t addr, void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    cga_sync(cga);
    cpu_state.cycles -= 4;
    if (cga->snow_enabled)
        snow(cga, cga->vram[addr & 0x3FFF]);
    egareads++;
    return cga->vram[addr & 0x3FFF];
}

namespace {

// The CRTC at values where every line is a frame of its own that shows nothing (R4, R5, R7 and
// R9 zero, as the registers come out of reset), and the counters where such a line leaves them.
bool one_line_frames(const cga_t *c, const cga_vgeom_t &g)
{
    return !g.vtotal && !g.vadjust && !g.vsync && !g.max_scan && !c->in_vadjust && !c->row_scan &&
           !c->row_count && c->vsync_left == 16;
}

// Where the card's half lines are due up to: the list's head (the card's timer runs again
// while it would be the head, as timer_due_again has it; none: no other timer in the way) and
// the tsc.
struct due_t {
    const timer_entry_t *head;
    uint32_t now;
};
due_t due_now() { return {timer_head, (uint32_t)tsc}; }

bool due_again(const timer_entry_t *t, const due_t &l) { return timer_due_again_by(t, l.head, l.now); }

// How many whole lines (display and blanking) from expiry ts on a timer off the list would all
// pass due_again, so that the loop below would run them one by one; 0 where it must (far
// times, or no line length).
uint64_t due_whole_lines(const timer_entry_t *t, uint64_t ts, uint64_t line, const due_t &l)
{
    if (!line || line >= (1ull << 50) || t->magic != TIMER_MAGIC || t->enabled || t->prev || t->next)
        return 0;
    const uint32_t base = (uint32_t)(ts >> 32);
    // Due while the whole ticks past base are at most d: the tsc's and the list head's.
    int64_t d = (int32_t)(l.now - base);
    if (const timer_entry_t *head = l.head) {
        if (head->magic != TIMER_MAGIC)
            return 0;
        d = std::min<int64_t>(d, (int32_t)(head->ts_integer - base));
    }
    if (d < 0 || d >= (1 << 30))
        return 0;
    const uint64_t q = (uint32_t)ts, lim = (uint64_t)(d + 1) << 32;
    return q + line < lim ? (lim - 1 - q) / line : 0;
}

// Runs the due half lines of such frames from the end of a line's blanking (due now) to
// the first half line not due, with cga_crtc_poll's results, and leaves the timer at that one.
// The row counters end where they started; the cursor, blink and field state move; the border
// row that every line draws alike is drawn once.
void run_one_line_frames(cga_t *c, const cga_vgeom_t &g, const due_t &l)
{
    const bool cursor_starts = !g.cursor_start || (g.interlaced && !(g.cursor_start >> 1));
    const bool cursor_ends = !g.cursor_end || (g.interlaced && !(g.cursor_end >> 1));
    uint64_t ts = timer_get_ts(&c->timer);
    bool drawn = false, whole = false;
    c->row_addr = c->mem_addr = g.start;
    c->row_scan = c->row_count = c->dispon = c->in_vadjust = 0;
    c->vsync_left = 16;
    c->first_line = 1000;
    c->last_line = 0;
    for (;;) {
        // End of blanking: the row and frame counters restart, the frame's retrace begins.
        if (cursor_ends)
            c->in_cursor = 0;
        if (cursor_starts)
            c->in_cursor = 1;
        c->blink_on = g.cursor_hidden ? 0 : (c->blink & 8);
        c->blink = (int32_t)((uint32_t)c->blink + 1);
        c->odd_field ^= 1;
        ts += c->dispontime;
        timer_set_ts(&c->timer, ts);
        whole = false;
        if (!due_again(&c->timer, l))
            break;
        // End of the display part: the border row 0.
        if (!drawn) {
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            c->displine = 0;
            cga_draw_line(c, false);
            drawn = true;
        }
        ts += c->dispofftime;
        timer_set_ts(&c->timer, ts);
        whole = true;
        if (!due_again(&c->timer, l))
            break;
        // The whole lines due after this one at once: each moves blink and field as above (the
        // cursor state is already where every line leaves it).
        if (const uint64_t n = due_whole_lines(&c->timer, ts, c->dispontime + c->dispofftime, l)) {
            const uint32_t blink = (uint32_t)c->blink + (uint32_t)n;
            c->blink_on = g.cursor_hidden ? 0 : (int32_t)((blink - 1) & 8);
            c->blink = (int32_t)blink;
            c->odd_field ^= (int32_t)(n & 1);
            ts += n * (c->dispontime + c->dispofftime);
            timer_set_ts(&c->timer, ts);
        }
    }
    if (whole) {
        c->line_phase = 1;
        c->displine = 1;
        c->status |= 1 | cga_walk.vsync_bit;
    } else {
        c->line_phase = 0;
        c->displine = 0;
    }
}

// One step of the line walk from the timer's expiry (due now): a half line, or all the due
// lines of one-line frames. The timer is moved on, not enabled.
void poll_step(cga_t *cga, const due_t &l)
{
    const cga_vgeom_t g = cga_crtc_vgeom(cga->crtc);
    if (cga->line_phase && one_line_frames(cga, g))
        run_one_line_frames(cga, g, l);
    else if (cga_crtc_poll(cga, cga_walk, g, [cga](bool on) { cga_draw_line(cga, on); },
                           [cga] { cga_frame_end(cga); },
                           [cga](uint64_t delay) { timer_advance(&cga->timer, delay); }))
        cga_fetch_row(cga);
}

// One-line frames run lazily. They show nothing and deliver no frame, and only the card's own
// counters and status move; so while the recompiler's loop runs the timers between chunks of
// blocks, the standalone card arms its timer far ahead instead of at every half line, and
// runs the half lines up to where the timers have run (timer_ran_to) when anything looks at
// it: its ports and memory, a save state, a speed change, that far expiry, or the end of the
// loop's slice (timer_unchunked_hook). eager_ts is the expiry the line walk has meanwhile.
struct lazy_t {
    cga_t *owner; // the standalone card
    bool on;
    uint64_t eager_ts;
};
lazy_t lazy;
constexpr uint64_t LAZY_TICKS = 1u << 22; // how far ahead the lazy expiry lies

// Brings a lazy card to where the timers have run, its timer back at the walk's expiry: on the
// list again, unless timer_process has just taken it off (in_callback).
void lazy_catch_up(cga_t *cga, bool in_callback)
{
    lazy.on = false;
    if (!in_callback)
        timer_disable(&cga->timer);
    timer_set_ts(&cga->timer, lazy.eager_ts);
    line_cache_check(cga);
    const due_t l{nullptr, (uint32_t)timer_ran_to()};
    while (due_again(&cga->timer, l))
        poll_step(cga, l);
    if (!in_callback)
        timer_enable(&cga->timer);
}

void cga_sync(cga_t *cga)
{
    if (lazy.on && lazy.owner == cga) [[unlikely]]
        lazy_catch_up(cga, false);
}

// At the end of a timer call with the timer off the list: runs the card lazily from here when
// it can (see lazy_t), with the timer at the far expiry; false when it cannot.
bool go_lazy(cga_t *cga)
{
    if (!timer_chunked || lazy.owner != cga || cga->timer.callback != cga_poll ||
        !one_line_frames(cga, cga_crtc_vgeom(cga->crtc)))
        return false;
    lazy.on = true;
    lazy.eager_ts = timer_get_ts(&cga->timer);
    timer_set_delay(&cga->timer, LAZY_TICKS << 32);
    timer_enable(&cga->timer);
    return true;
}

} // namespace

void cga_poll(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    if (lazy.on && lazy.owner == cga) {
        // The far expiry: every half line due by now is run, the next one lies ahead.
        lazy_catch_up(cga, true);
        if (!go_lazy(cga))
            timer_enable(&cga->timer);
        return;
    }
    line_cache_check(cga);
    // Half lines already due run here one after the other, in the order the timers would run
    // them; while the next one is due at once the timer stays off the list.
    for (;;) {
        poll_step(cga, due_now());
        if (timer_due_again(&cga->timer))
            continue;
        if (go_lazy(cga))
            break;
        timer_enable_inline(&cga->timer);
        // Not due yet: timer_take_due_head would leave it on the list.
        if ((int32_t)(cga->timer.ts_integer - (uint32_t)tsc) > 0 || !timer_take_due_head(&cga->timer))
            break;
    }
}

void cga_init(cga_t *cga)
{
    timer_add(&cga->timer, cga_poll, cga, 1);
    cga->composite = 0;
    cga->first_line = 1000;
}

void *cga_standalone_init(const device_t *info)
{
    cga_t *cga = static_cast<cga_t *>(calloc(1, sizeof(cga_t)));
    if (!cga)
        return nullptr;
    int display_type = device_get_config_int(info, "display_type");
    cga->composite = display_type == 1;
    cga->composite_type = device_get_config_int(info, "composite_type");
    cga->snow_enabled = device_get_config_int(info, "snow_enabled");
    int contrast = device_get_config_int(info, "contrast");

    cga->vram = static_cast<uint8_t *>(calloc(1, CGA_VRAM_SIZE));
    if (!cga->vram) {
        free(cga);
        return nullptr;
    }
    cga->first_line = 1000;
    cga_comp_init(cga->composite_type);
    if (!line_cache)
        line_cache = static_cast<line_cache_t *>(calloc(1, sizeof(line_cache_t)));
    if (line_cache) {
        line_cache->owner = cga;
        for (line_head_t &r : line_cache->heads)
            r.valid = 0;
    }
    lazy = {cga, false, 0};
    timer_unchunked_hook = [] {
        if (lazy.owner)
            cga_sync(lazy.owner);
    };
    timer_add(&cga->timer, cga_poll, cga, 1);
    mem_mapping_add(&cga->mapping, 0xB8000, 0x8000, cga_read, nullptr, nullptr, cga_write, nullptr,
                    nullptr, nullptr, MEM_MAPPING_EXTERNAL, cga);
    io_sethandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    cgapal_rebuild(display_type, contrast);
    return cga;
}

void cga_close(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    mem_mapping_remove(&cga->mapping);
    io_removehandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    if (lazy.owner == cga) {
        lazy = {nullptr, false, 0};
        timer_unchunked_hook = nullptr;
    }
    if (line_cache && line_cache->owner == cga) {
        free(line_cache);
        line_cache = nullptr;
    }
    free(cga->vram);
    free(cga);
}

void cga_speed_changed(void *p)
{
    cga_sync(static_cast<cga_t *>(p));
    cga_recalctimings(static_cast<cga_t *>(p));
}

void cga_state_loaded(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    if (lazy.owner == cga)
        lazy.on = false;
    line_cache_forget(cga);
    if (cga->composite)
        update_cga16_color(cga->mode);
    // The line timings are part of the record; recomputing them here would change a loaded machine.
}

namespace {
// A loaded record whose register index or bitmap row lies outside its arrays is refused.
int cga_state_check(void *p)
{
    const cga_t *cga = static_cast<const cga_t *>(p);
    return cga->crtc_index >= 0 && cga->crtc_index < 32 && cga->displine >= 0 && cga->displine < 360;
}
} // namespace

void cga_state(void *p, ss_dev_t *d)
{
    static const ss_keep_t keep[] = {SS_KEEP(cga_t, mapping), SS_KEEP(cga_t, timer), SS_KEEP(cga_t, vram),
                                     SS_KEEP_END};
    cga_t *cga = static_cast<cga_t *>(p);
    d->state = cga;
    d->size = sizeof(cga_t);
    d->keep = keep;
    d->extra[0] = cga->vram;
    d->extra_len[0] = CGA_VRAM_SIZE;
    d->check = cga_state_check;
    d->prepare = [](void *c) { cga_sync(static_cast<cga_t *>(c)); };
    d->loaded = cga_state_loaded;
}
