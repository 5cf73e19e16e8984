#pragma once
// IBM Monochrome Display Adapter: 80 x 25 text in 9-pixel cells, 4 KB of video memory at
// B0000h. The record and its handlers are also driven by the displays that embed an MDA.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/pit.h"
#include "core/timer.h"
#include "video/video.h"

struct mda_t {
    mem_mapping_t mapping;

    uint8_t crtc[32];
    int32_t crtc_index;

    uint8_t ctrl; // bit 5: blink enable
    uint8_t status;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
    int32_t line_phase;
    int32_t displine; // 0 .. 499
    int32_t row_count;
    int32_t row_scan;
    uint16_t mem_addr, row_addr;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t dispon;
    int32_t blink;
    int32_t vsync_left, in_vadjust;

    uint8_t *vram; // 4 KB
};
static_assert(std::is_standard_layout_v<mda_t>); // saved raw, keep list by offset

constexpr int MDA_VRAM_SIZE = 0x1000;
constexpr int MDA_MAX_CELLS = 227; // 9-pixel cells of a 2,048-pixel bitmap row

// Attribute colours: [attribute][blink phase][0 background, 1 foreground].
extern uint32_t mdacols[256][2][2];

extern const device_t mda_device;
extern const device_config_t mda_config[];

void *mda_standalone_init(const device_t *info);
void mda_init(const device_t *info, mda_t *mda);
void mda_setcol(int chr, int blink, int fg, uint8_t cga_ink);
void mda_close(void *p);
void mda_speed_changed(void *p);
void mda_recalctimings(mda_t *mda);
void mda_out(uint16_t addr, uint8_t val, void *p);
uint8_t mda_in(uint16_t addr, void *p);
void mda_write(uint32_t addr, uint8_t val, void *p);
uint8_t mda_read(uint32_t addr, void *p);
void mda_poll(void *p);
void mda_state_loaded(void *p);

// Fills an attribute table from cgapal with the MDA's rules (also used by the Hercules card).
void mda_build_attributes(uint32_t cols[256][2][2]);
// Draws one 9-pixel text cell row into out (9 pixels) with the MDA's rules.
void mda_draw_cell(uint32_t *out, uint8_t chr, uint8_t attr, int row_scan, bool cursor,
                   bool blink_off, const uint32_t cols[256][2][2]);

// The 6845 side of the MDA, shared with the cards built on it (the Hercules card). Card is a
// record with mda_t's fields from crtc to in_vadjust.

inline bool mda_crtc_interlaced(const uint8_t *crtc) { return (crtc[8] & 3) == 3; }

inline uint16_t mda_crtc_start_address(const uint8_t *crtc)
{
    return (uint16_t)((((crtc[12] & 0x3F) << 8) | crtc[13]) & 0x3FFF);
}

template <class Card> void mda_crtc_recalctimings(Card *c)
{
    double shown = c->crtc[1];
    double off = c->crtc[0] + 1 - shown;
    if (off < 0)
        off = 0;
    c->dispontime = (uint64_t)(shown * (double)MDACONST);
    c->dispofftime = (uint64_t)(off * (double)MDACONST);
}

// The CRTC ports 3B0h-3B7h; false for the others.
template <class Card> bool mda_crtc_out(Card *c, uint16_t addr, uint8_t val)
{
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        c->crtc_index = val & 31;
        return true;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        c->crtc[c->crtc_index] = val;
        if (c->crtc[10] == 6 && c->crtc[11] == 7) { // a CGA-style cursor
            c->crtc[10] = 0x0B;
            c->crtc[11] = 0x0C;
        }
        mda_crtc_recalctimings(c);
        return true;
    default:
        return false;
    }
}

// The CRTC ports 3B0h-3B7h; -1 for the others.
template <class Card> int mda_crtc_in(const Card *c, uint16_t addr)
{
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        return (uint8_t)c->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        return c->crtc[c->crtc_index];
    default:
        return -1;
    }
}

// One text scanline of cells cells from the 4 KB of text at the CRTC's address.
template <class Card>
inline void mda_draw_text_row(Card *c, uint32_t *row, int cells, const uint32_t cols[256][2][2])
{
    const uint16_t ca = (uint16_t)(((c->crtc[14] & 0x3F) << 8) | c->crtc[15]);
    for (int x = 0; x < cells; x++) {
        uint8_t chr = c->vram[(c->mem_addr << 1) & 0xFFE];
        uint8_t attr = c->vram[((c->mem_addr << 1) + 1) & 0xFFF];
        bool cursor = c->mem_addr == ca && c->in_cursor && c->blink_on;
        bool off = (c->blink & 16) && (c->ctrl & 0x20) && (attr & 0x80) && !cursor;
        mda_draw_cell(row + x * 9, chr, attr, c->row_scan, cursor, off, cols);
        c->mem_addr++;
    }
}

// The end of a frame: the window takes width x the lines shown, and the reported mode.
template <class Card> void mda_crtc_frame_end(Card *c, int width, int res_x, int res_y, int bpp)
{
    c->dispon = 0;
    c->displine = 0;
    c->vsync_left = 16;
    if (c->crtc[7]) {
        int height = c->last_line + 1 - c->first_line;
        if (width != xsize || height != ysize) {
            xsize = width < 64 ? 656 : width;
            ysize = height < 32 ? 200 : height;
        }
        video_blit_memtoscreen(0, c->first_line, 0, ysize, xsize, ysize);
        frames++;
        video_res_x = res_x;
        video_res_y = res_y;
        video_bpp = bpp;
    }
    c->first_line = 1000;
    c->last_line = 0;
    c->blink++;
}

// One half of a scanline: the shown part (draw_row(row) draws a line of the buffer) or the
// retrace with the CRTC's row, cursor and frame counting (frame_end() ends a frame).
template <class Card, class DrawRow, class FrameEnd>
inline void mda_crtc_poll(Card *c, DrawRow draw_row, FrameEnd frame_end)
{
    if (!c->line_phase) {
        timer_advance_enable(&c->timer, c->dispofftime);
        c->status |= 1;
        c->line_phase = 1;
        int saved_scan = c->row_scan;
        if (mda_crtc_interlaced(c->crtc))
            c->row_scan = (c->row_scan << 1) & 7;
        if (c->dispon) {
            if (c->displine < c->first_line) {
                c->first_line = c->displine;
                video_wait_for_buffer();
            }
            c->last_line = c->displine;
            if (buffer32)
                draw_row(buffer32->line[c->displine]);
        }
        c->row_scan = saved_scan;
        if (c->row_count == c->crtc[7] && !c->row_scan)
            c->status |= 8;
        c->displine++;
        if (c->displine >= 500)
            c->displine = 0;
        return;
    }

    timer_advance_enable(&c->timer, c->dispontime);
    if (c->dispon)
        c->status &= ~1;
    c->line_phase = 0;
    if (c->vsync_left) {
        c->vsync_left--;
        if (!c->vsync_left)
            c->status &= ~8;
    }
    const bool interlaced = mda_crtc_interlaced(c->crtc);
    const int cursor_end = c->crtc[11] & 31, cursor_start = c->crtc[10] & 31;
    if (c->row_scan == cursor_end || (interlaced && c->row_scan == (cursor_end >> 1)))
        c->in_cursor = 0;
    if (c->in_vadjust) {
        c->row_scan = (c->row_scan + 1) & 31;
        c->mem_addr = c->row_addr;
        c->in_vadjust--;
        if (!c->in_vadjust) {
            c->dispon = 1;
            c->mem_addr = c->row_addr = mda_crtc_start_address(c->crtc);
            c->row_scan = 0;
        }
    } else if (c->row_scan == c->crtc[9] || (interlaced && c->row_scan == (c->crtc[9] >> 1))) {
        c->row_addr = c->mem_addr;
        c->row_scan = 0;
        int old_count = c->row_count;
        c->row_count = (c->row_count + 1) & 127;
        if (c->row_count == c->crtc[6])
            c->dispon = 0;
        if (old_count == c->crtc[4]) {
            c->row_count = 0;
            c->in_vadjust = c->crtc[5];
            if (!c->crtc[5]) {
                c->dispon = 1;
                c->mem_addr = c->row_addr = mda_crtc_start_address(c->crtc);
            }
            c->blink_on = ((c->crtc[10] & 0x60) == 0x20) ? 0 : (c->blink & 16);
        }
        if (c->row_count == c->crtc[7])
            frame_end();
    } else {
        c->row_scan = (c->row_scan + 1) & 31;
        c->mem_addr = c->row_addr;
    }
    if (c->row_scan == cursor_start || (interlaced && c->row_scan == (cursor_start >> 1)))
        c->in_cursor = 1;
}

// A loaded record whose CRTC index and line are in range.
template <class Card> int mda_crtc_state_check(const Card *c)
{
    return c->crtc_index >= 0 && c->crtc_index < 32 && c->displine >= 0 && c->displine < 500;
}
