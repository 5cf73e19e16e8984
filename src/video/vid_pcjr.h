#pragma once
// IBM PCjr video gate array: a 6845 CRT controller, 32 gate-array registers behind port 3DAh
// and a page register that picks the 16 KB pages of system RAM that the display shows (CRT
// page) and that the CPU reaches through B8000h (CPU page). The display has no memory of its
// own. The scanline engine and the cell renderers below are shared with the Tandy displays.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"
#include "video/video.h"

struct pcjr_t {
    mem_mapping_t mapping; // the 32 KB window at B8000h

    uint8_t crtc[32];
    int32_t crtc_index;

    int32_t array_index;
    uint8_t array[32]; // gate-array registers
    int32_t array_ff;  // 0: the next write of 3DAh is an index, 1: data

    int32_t memctrl; // last page-register value, -1 before the first write
    uint8_t status;
    int32_t addr_mode; // page register bits 6-7

    uint8_t *vram;  // CRT page in guest RAM (null before the first page-register write)
    uint8_t *b8000; // CPU page in guest RAM

    int32_t line_phase; // 0 before the drawing phase of a scanline, 1 before its active phase
    int32_t displine;   // bitmap row, 0 .. 359
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor, coff;
    int32_t blink_on; // the cursor shows in this frame
    int32_t blink;    // frame counter
    int32_t vsync_left;
    int32_t in_vadjust;
    uint16_t mem_addr, row_addr;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
    int32_t composite;
};

extern const device_t pcjr_video_device;

void *pcjr_video_init(const device_t *info);
void pcjr_video_close(void *p);
void pcjr_speed_changed(void *p);
void pcjr_out(uint16_t addr, uint8_t val, void *p);
uint8_t pcjr_in(uint16_t addr, void *p);
void pcjr_write(uint32_t addr, uint8_t val, void *p);
uint8_t pcjr_read(uint32_t addr, void *p);
void pcjr_recalctimings(pcjr_t *pcjr);
void pcjr_recalcaddress(pcjr_t *pcjr);
void pcjr_poll(void *p);

// ---------------------------------------------------------------------------------------------
// Shared by the PCjr and Tandy displays

// Character positions of a line that fit the 2,048-pixel bitmap row with both 8-pixel borders.
inline int pcjr_line_cells(int r1, int cell_width)
{
    const int max = (2048 - 16) / cell_width;
    return r1 < max ? r1 : max;
}

// Active and blanked part of a scanline from R0 and R1, doubled for 16-pixel positions. A
// guest showing more characters than the line holds gets no blanking.
void pcjr_line_times(const uint8_t *crtc, bool high_rate, uint64_t *on, uint64_t *off);

// Frame end: reports a size change, hands rows first_line - 4 on to the blit thread and sets
// video_res_x/y. width is the active line width (R1 times the position width).
void pcjr_deliver_frame(int width, int32_t &first_line, int32_t &last_line);

// n colour numbers of px to row y of buffer32: through cgapal, or the composite decoder in
// its mode comp_mode.
void pcjr_output_line(const uint8_t *px, int n, int y, bool composite, uint8_t comp_mode);

// One text cell: glyph row dat, 8 pixels or 16 (each bit doubled), colour numbers XORed with
// invert.
inline void pcjr_text_cell(uint8_t *out, uint8_t dat, uint8_t fg, uint8_t bg, bool wide,
                           uint8_t invert)
{
    fg ^= invert;
    bg ^= invert;
    for (int c = 0; c < 8; c++) {
        uint8_t col = (dat & (0x80 >> c)) ? fg : bg;
        if (wide)
            out[c * 2] = out[c * 2 + 1] = col;
        else
            out[c] = col;
    }
}

// The four nibbles of b0 and b1, high first, each n pixels wide, through palette & mask.
inline void pcjr_nibble_cell(uint8_t *out, uint8_t b0, uint8_t b1, const uint8_t *pal, uint8_t mask,
                             int n)
{
    const uint8_t nib[4] = {(uint8_t)(b0 >> 4), (uint8_t)(b0 & 15), (uint8_t)(b1 >> 4),
                            (uint8_t)(b1 & 15)};
    for (int i = 0; i < 4; i++)
        memset(out + i * n, pal[nib[i] & mask], (size_t)n);
}

// 8 pixels, pixel i takes bit 7 - i of b0 as its high bit and of b1 as its low bit.
inline void pcjr_planar_cell(uint8_t *out, uint8_t b0, uint8_t b1, const uint8_t *pal, uint8_t mask)
{
    for (int c = 0; c < 8; c++) {
        int v = (((b0 >> (7 - c)) & 1) << 1) | ((b1 >> (7 - c)) & 1);
        out[c] = pal[v & mask];
    }
}

// The eight 2-bit values of b0 then b1, bits 7-6 first, each 2 pixels wide.
inline void pcjr_2bpp_cell(uint8_t *out, uint8_t b0, uint8_t b1, const uint8_t *cols)
{
    uint16_t dat = (uint16_t)((b0 << 8) | b1);
    for (int c = 0; c < 8; c++) {
        out[c * 2] = out[c * 2 + 1] = cols[dat >> 14];
        dat = (uint16_t)(dat << 2);
    }
}

// The 16 bits of b0 then b1, bit 7 first, one pixel each.
inline void pcjr_1bpp_cell(uint8_t *out, uint8_t b0, uint8_t b1, uint8_t c0, uint8_t c1)
{
    uint16_t dat = (uint16_t)((b0 << 8) | b1);
    for (int c = 0; c < 16; c++)
        out[c] = (dat & (0x8000 >> c)) ? c1 : c0;
}

inline bool pcjr_interlaced(const uint8_t *crtc) { return (crtc[8] & 3) == 3; }

// First event of a scanline, at the end of its active part: the line is drawn into buffer32
// at displine. draw(px) fills the colour numbers of a displayed line, blank(px) those of a
// line with the display off, output(px, y) converts them into row y.
template <class D, class Draw, class Blank, class Output>
void pcjr_engine_draw(D *d, Draw draw, Blank blank, Output output)
{
    const int saved_scan = d->row_scan;
    if (pcjr_interlaced(d->crtc))
        d->row_scan = (d->row_scan << 1) & 6;
    uint8_t px[2048];
    if (d->dispon) {
        if (d->displine < d->first_line) {
            d->first_line = d->displine;
            video_wait_for_buffer();
        }
        d->last_line = d->displine;
        draw(px);
    } else {
        // Rows outside the display belong to the rectangle that the last copy may still read.
        if (blit_data.buffer_in_use.load(std::memory_order_acquire))
            video_wait_for_buffer();
        blank(px);
    }
    if (buffer32)
        output(px, d->displine);
    d->row_scan = saved_scan;
    if (!d->row_scan && d->row_count == d->crtc[7])
        d->status |= 8;
    if (++d->displine >= 360)
        d->displine = 0;
}

// Second event of a scanline, at the end of its blanking: the CRTC counters move on.
// row_mask is 127 or 255; vsync() runs when the vertical-sync row begins, before the frame
// counters are reset.
template <class D, class VSync> void pcjr_engine_count(D *d, int row_mask, VSync vsync)
{
    const uint8_t *crtc = d->crtc;
    const bool il = pcjr_interlaced(crtc);
    if (d->vsync_left && !--d->vsync_left)
        d->status &= ~8;
    const int cursor_end = crtc[11] & 31, cursor_start = crtc[10] & 31;
    if (d->row_scan == cursor_end || (il && d->row_scan == cursor_end / 2)) {
        d->in_cursor = 0;
        d->coff = 1;
    }
    const uint16_t start = (uint16_t)(((crtc[12] & 0x3F) << 8) | crtc[13]);
    if (d->in_vadjust) {
        d->row_scan = (d->row_scan + 1) & 31;
        d->mem_addr = d->row_addr;
        if (!--d->in_vadjust) {
            d->dispon = 1;
            d->mem_addr = d->row_addr = start;
            d->row_scan = 0;
        }
    } else if (d->row_scan == crtc[9] || (il && d->row_scan == crtc[9] / 2)) {
        d->row_addr = d->mem_addr;
        d->row_scan = 0;
        const int old_count = d->row_count;
        d->row_count = (d->row_count + 1) & row_mask;
        if (d->row_count == crtc[6])
            d->dispon = 0;
        if (old_count == crtc[4]) {
            d->row_count = 0;
            d->in_vadjust = crtc[5];
            if (!crtc[5]) {
                d->dispon = 1;
                d->mem_addr = d->row_addr = start;
            }
            d->blink_on = ((crtc[10] & 0x60) == 0x20) ? 0 : (d->blink & 0x10);
        }
        if (d->row_count == crtc[7]) {
            d->dispon = 0;
            d->displine = 0;
            d->vsync_left = 16;
            vsync();
            d->first_line = 1000;
            d->last_line = 0;
            d->blink++;
        }
    } else {
        d->row_scan = (d->row_scan + 1) & 31;
        d->mem_addr = d->row_addr;
    }
    if (d->row_scan == cursor_start || (il && d->row_scan == cursor_start / 2))
        d->in_cursor = 1;
}
