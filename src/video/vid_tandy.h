#pragma once
// Tandy 1000 and 1000 HX display: CGA-compatible registers plus a video array of 32 registers
// (palette, palette mask, border, extra modes) and a page register, with its video memory in
// the top 128 KB of system RAM, which it takes away from the machine's ordinary RAM.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"
#include "video/vid_pcjr.h"
#include "video/video.h"

struct tandy_t {
    mem_mapping_t mapping;     // the 32 KB window at B8000h
    mem_mapping_t ram_mapping; // the 128 KB window onto the video area

    uint8_t crtc[32];
    int32_t crtc_index;

    int32_t array_index;
    uint8_t array[32]; // video array

    int32_t memctrl; // last page-register value, -1 before the first write
    int32_t base;    // offset of the video area in guest RAM

    uint8_t mode;
    uint8_t colour_select;
    uint8_t status;

    uint8_t *vram;  // CRT page (null before the first page-register write)
    uint8_t *b8000; // CPU page
    int32_t b8000_mask;

    int32_t line_phase;
    int32_t displine;
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor, coff;
    int32_t blink_on;
    int32_t blink;
    int32_t vsync_left;
    int32_t in_vadjust;
    uint16_t mem_addr, row_addr;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
    int32_t composite;
};

extern const device_t tandy_device;

void *tandy_init(const device_t *info);
void tandy_close(void *p);
void tandy_speed_changed(void *p);
void tandy_recalctimings(tandy_t *tandy);
void tandy_recalcaddress(tandy_t *tandy);
void tandy_out(uint16_t addr, uint8_t val, void *p);
uint8_t tandy_in(uint16_t addr, void *p);
void tandy_write(uint32_t addr, uint8_t val, void *p);
uint8_t tandy_read(uint32_t addr, void *p);
void tandy_ram_write(uint32_t addr, uint8_t val, void *p);
uint8_t tandy_ram_read(uint32_t addr, void *p);
void tandy_poll(void *p);

// Reports the mode drawn in the last frame (video_res_x/y, video_bpp) from the video-array
// register 3, the mode register and R9; shared with the Tandy 1000 SL display.
void tandy_report_mode(uint8_t array3, uint8_t mode, uint8_t r9);

// ---------------------------------------------------------------------------------------------
// The line renderer shared with the Tandy 1000 SL display (records with the same field names).

// Bytes of guest RAM from page onward (0 for no page).
inline size_t tandy_page_bytes(const uint8_t *page)
{
    if (!page || page < ram)
        return 0;
    const size_t off = (size_t)(page - ram);
    return off < ram_size ? ram_size - off : 0;
}

// Border and blank-line colour.
template <class T> uint8_t tandy_border_colour(const T *t)
{
    if (t->array[3] & 4)
        return t->array[2] & 15;
    return ((t->mode & 0x12) == 0x12) ? 0 : (t->colour_select & 15);
}

// One displayed line as colour numbers, pixels 0 .. width + 15, width = R1 cells of 8 pixels
// (mode bit 0 set) or 16. Reads past the end of guest RAM show 0. two_bank_wide_16: the
// 16-colour mode with 4 pixels per nibble reads two banks instead of four. cursor_invert is
// XORed into the colour numbers of the cursor cell.
template <class T> void tandy_draw_line(T *t, uint8_t *px, bool two_bank_wide_16, uint8_t cursor_invert)
{
    const int cw = (t->mode & 1) ? 8 : 16;
    const int cells = pcjr_line_cells(t->crtc[1], cw);
    memset(px, tandy_border_colour(t), (size_t)cells * cw + 16);
    uint8_t *out = px + 8;
    const uint8_t *pal = &t->array[0x10];
    const uint8_t mask = t->array[1];
    const uint8_t *vram = t->vram;
    const size_t avail = tandy_page_bytes(vram);
    auto byte = [&](size_t off) -> uint8_t { return off < avail ? vram[off] : 0; };
    const int row_scan = t->row_scan;

    if (vram) {
        if (t->array[3] & 0x18) {
            const bool sixteen = t->array[3] & 0x10;
            const int banks = (sixteen && !(t->mode & 1) && two_bank_wide_16) ? 1 : 3;
            const int n = (t->mode & 1) ? 2 : 4; // pixels per nibble
            for (int x = 0; x < cells; x++) {
                const size_t a = ((size_t)(row_scan & banks) << 13) + ((t->mem_addr & 0xFFF) << 1);
                const uint8_t b0 = byte(a), b1 = byte(a + 1);
                if (sixteen)
                    pcjr_nibble_cell(out + x * 4 * n, b0, b1, pal, mask, n);
                else
                    pcjr_planar_cell(out + x * 8, b0, b1, pal, mask);
                t->mem_addr++;
            }
        } else if ((t->mode & 1) || !(t->mode & 2)) {
            const bool wide = !(t->mode & 1);
            const bool blink_mode = t->mode & 0x20;
            const uint16_t ca = (uint16_t)(((t->crtc[14] & 0x3F) << 8) | t->crtc[15]);
            for (int x = 0; x < cells; x++) {
                const size_t a = (size_t)(t->mem_addr << 1) & 0x3FFE;
                const uint8_t chr = byte(a), attr = byte(a + 1);
                const bool cursor = t->mem_addr == ca && t->in_cursor && t->blink_on;
                uint8_t fg = pal[(attr & mask) & 15];
                uint8_t bg = blink_mode ? pal[((attr >> 4) & mask) & 7] : pal[(attr >> 4) & mask];
                if (blink_mode && (attr & 0x80) && (t->blink & 0x10) && !cursor)
                    fg = bg;
                const uint8_t dat = (row_scan & 8) ? 0 : fontdat[chr][row_scan & 7];
                pcjr_text_cell(out + x * cw, dat, fg, bg, wide, cursor ? cursor_invert : 0);
                t->mem_addr++;
            }
        } else {
            uint8_t cols[4];
            if (!(t->mode & 0x10)) {
                const uint8_t i = (t->colour_select & 0x10) ? 8 : 0;
                cols[0] = t->colour_select & 15;
                if (t->mode & 4)
                    cols[1] = i + 3, cols[2] = i + 4, cols[3] = i + 7;
                else if (t->colour_select & 0x20)
                    cols[1] = i + 3, cols[2] = i + 5, cols[3] = i + 7;
                else
                    cols[1] = i + 2, cols[2] = i + 4, cols[3] = i + 6;
            }
            // 2-colour ink: the palette index keeps to the 16 entries.
            const uint8_t ink = pal[(t->colour_select & mask) & 15];
            for (int x = 0; x < cells; x++) {
                const size_t a = ((size_t)(row_scan & 1) << 13) + ((t->mem_addr & 0xFFF) << 1);
                const uint8_t b0 = byte(a), b1 = byte(a + 1);
                if (t->mode & 0x10)
                    pcjr_1bpp_cell(out + x * 16, b0, b1, 0, ink);
                else
                    pcjr_2bpp_cell(out + x * 16, b0, b1, cols);
                t->mem_addr++;
            }
        }
        t->mem_addr = (uint16_t)(t->mem_addr + t->crtc[1] - cells);
    } else {
        // No CRT page yet: the active area shows the border.
        t->mem_addr = (uint16_t)(t->mem_addr + t->crtc[1]);
    }
}
