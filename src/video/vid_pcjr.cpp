// IBM PCjr video gate array. A scanline timer fires twice per line: at the end of the active
// part the line is drawn from the CRT page into buffer32, at the end of blanking the CRTC
// counters move; every vertical sync raises IRQ 5.
#include "video/vid_pcjr.h"

#include <cstdlib>

#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"
#include "video/vid_cga_comp.h"

namespace {

// Draws the picture from a page of main memory instead of memory of its own. Port 3DFh sets two
// pointers into guest RAM, one for the display and one for the CPU's window, and ports 3D4h to
// 3DAh fill the CRTC and gate array registers that the drawing reads. The timer callback
// alternates between drawing a line and moving the counters, leaving the shared mechanics to
// helpers that take callbacks. Line timing, frame delivery and line output are free functions on
// plain values, so the Tandy displays can use them too.
constexpr uint8_t crtc_mask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xF3, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF,
    0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

inline bool high_bandwidth(const pcjr_t *pcjr) { return pcjr->array[0] & 1; }
inline int cell_width(const pcjr_t *pcjr) { return high_bandwidth(pcjr) ? 8 : 16; }
inline int line_width(const pcjr_t *pcjr)
{
    return pcjr_line_cells(pcjr->crtc[1], cell_width(pcjr)) * cell_width(pcjr);
}

// One displayed line as colour numbers, pixels 0 .. width + 15. Every page and bank offset
// stays inside the first 128 KB of guest RAM.
void draw_line(pcjr_t *pcjr, uint8_t *px)
{
    const int cw = cell_width(pcjr);
    const int cells = pcjr_line_cells(pcjr->crtc[1], cw);
    const int w = cells * cw;
    memset(px, pcjr->array[2] & 15, (size_t)w + 16); // borders, and what no renderer draws
    uint8_t *out = px + 8;
    const uint8_t *pal = &pcjr->array[0x10];
    const uint8_t mask = pcjr->array[1];
    // Folds bit 3 of register 3 and bits 0, 1 and 4 of register 0 into one key: 08h and 02h give
    // 102h, the one-bit mode.
    const int mode = ((pcjr->array[3] & 8) << 5) | (pcjr->array[0] & 0x13);
    const uint16_t ca = (uint16_t)(((pcjr->crtc[14] & 0x3F) << 8) | pcjr->crtc[15]);

    int addr_mask = 0x3FFF, offset = 0;
    // Banked modes pick an 8 KB bank by scanline: with addr_mode 3, scanline 3 and mem_addr 28h
    // read 6000h + 50h = 6050h, so the picture spans 32 KB.
    switch (pcjr->addr_mode) {
    case 1: addr_mask = 0x1FFF, offset = (pcjr->row_scan & 1) << 13; break;
    case 2: addr_mask = 0x1FFF; break;
    case 3: addr_mask = 0x1FFF, offset = (pcjr->row_scan & 3) << 13; break;
    default: break;
    }

    // Before the first page-register write no CRT page exists: the active area shows the border.
    const bool drawn = pcjr->vram && (mode == 0x00 || mode == 0x01 || mode == 0x02 || mode == 0x03 ||
                                      mode == 0x12 || mode == 0x13 || mode == 0x102);
    if (drawn) {
        for (int x = 0; x < cells; x++) {
            const int a = ((pcjr->mem_addr << 1) & addr_mask) + offset;
            const uint8_t b0 = pcjr->vram[a], b1 = pcjr->vram[a | 1];
            uint8_t *cell = out + x * cw;
            switch (mode) {
            case 0x00:
            case 0x01: {
                const bool blink_mode = pcjr->array[3] & 4;
                const bool cursor = pcjr->mem_addr == ca && pcjr->in_cursor && pcjr->blink_on;
                uint8_t fg = pal[(b1 & mask) & 15];
                // With blinking on, bit 7 is the blink flag and the background has 8 colours: 97h
                // takes palette entry 1, but entry 9 with blinking off, if the mask lets all bits
                // through.
                uint8_t bg = blink_mode ? pal[((b1 >> 4) & mask) & 7] : pal[(b1 >> 4) & mask];
                if (blink_mode && (b1 & 0x80) && (pcjr->blink & 0x10) && !cursor)
                    fg = bg;
                // Glyphs have 8 lines; scanlines 8-15 of a taller row stay blank.
                const uint8_t dat = (pcjr->row_scan & 8) ? 0 : fontdat[b0][pcjr->row_scan & 7];
                pcjr_text_cell(cell, dat, fg, bg, mode == 0x00, cursor ? 15 : 0);
                break;
            }
            case 0x02: {
                const uint8_t cols[4] = {pal[0], pal[1], pal[2], pal[3]};
                pcjr_2bpp_cell(cell, b0, b1, cols);
                break;
            }
            case 0x03: pcjr_planar_cell(cell, b0, b1, pal, mask); break;
            case 0x12: pcjr_nibble_cell(cell, b0, b1, pal, mask, 4); break;
            case 0x13: pcjr_nibble_cell(cell, b0, b1, pal, mask, 2); break;
            default: pcjr_1bpp_cell(cell, b0, b1, pal[0], pal[1]); break;
            }
            pcjr->mem_addr++;
        }
        // The address moves on by the full register 1 count although fewer cells may be drawn, so
        // the next row still starts where the CRTC expects it.
        pcjr->mem_addr = (uint16_t)(pcjr->mem_addr + pcjr->crtc[1] - cells);
    } else {
        pcjr->mem_addr = (uint16_t)(pcjr->mem_addr + pcjr->crtc[1]);
    }
}

void frame_end(pcjr_t *pcjr)
{
    // The interrupt comes even with register 7 at zero; only the frame copy is skipped then.
    picint(1 << 5);
    if (pcjr->crtc[7])
        pcjr_deliver_frame(line_width(pcjr), pcjr->first_line, pcjr->last_line);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared with the Tandy displays

void pcjr_line_times(const uint8_t *crtc, bool high_rate, uint64_t *on, uint64_t *off)
{
    double total = crtc[0] + 1;
    double shown = crtc[1];
    // At the low rate a cell lasts twice as long: registers 0 and 1 at 56 and 40 give 114 units,
    // 80 shown and 34 blank, the same as 113 and 80 at the high rate.
    if (!high_rate) {
        total *= 2;
        shown *= 2;
    }
    double blank = total - shown;
    // A register 1 beyond the total makes this negative, and a negative value has no valid
    // conversion to an unsigned time.
    if (blank < 0)
        blank = 0;
    *on = (uint64_t)(shown * (double)CGACONST);
    *off = (uint64_t)(blank * (double)CGACONST);
}

void pcjr_deliver_frame(int width, int32_t &first_line, int32_t &last_line)
{
    // The increment turns the last line into an end, so the difference is a count. With the
    // borders, 640 by 200 is copied as 656 by 208, starting 4 lines above the picture.
    last_line++;
    const int height = last_line - first_line;
    if (width + 16 != xsize || height != ysize) {
        xsize = width < 48 ? 656 : width + 16;
        ysize = height < 32 ? 200 : height;
    }
    video_blit_memtoscreen(0, first_line - 4, 0, height + 8, xsize, height + 8);
    frames++;
    video_res_x = xsize - 16;
    video_res_y = ysize;
}

void pcjr_output_line(const uint8_t *px, int n, int y, bool composite, uint8_t comp_mode)
{
    uint32_t *row = buffer32->line[y];
    if (composite) {
        // The colour numbers are packed as bytes at the start of the row, and the converter is
        // given their count in groups of four pixels, hence n >> 2.
        uint8_t *bytes = reinterpret_cast<uint8_t *>(row);
        for (int c = 0; c < n; c++)
            bytes[c] = px[c] & 15;
        Composite_Process(comp_mode, 0, (uint32_t)(n >> 2), bytes);
    } else {
        for (int c = 0; c < n; c++)
            row[c] = cgapal[px[c] & 15];
    }
}

// ---------------------------------------------------------------------------------------------

const device_t pcjr_video_device = {
    "IBM PCjr (video)", 0, pcjr_video_init, pcjr_video_close, nullptr, pcjr_speed_changed,
    nullptr, nullptr, nullptr,
};

void pcjr_recalctimings(pcjr_t *pcjr)
{
    pcjr_line_times(pcjr->crtc, high_bandwidth(pcjr), &pcjr->dispontime, &pcjr->dispofftime);
}

void pcjr_recalcaddress(pcjr_t *pcjr)
{
    if (pcjr->memctrl < 0)
        return;
    // With both top bits set a display page covers 32 KB, so bit 0 of the page number is dropped:
    // page 7 becomes 6 and starts at 18000h, which keeps all four banks below 20000h.
    const int mask = ((pcjr->memctrl & 0xC0) == 0xC0) ? 6 : 7;
    pcjr->vram = ram + (size_t)(pcjr->memctrl & mask) * 16384;
    pcjr->b8000 = ram + (size_t)((pcjr->memctrl >> 3) & mask) * 16384;
}

void pcjr_out(uint16_t addr, uint8_t val, void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    switch (addr) {
    case 0x3D4:
        pcjr->crtc_index = val & 31;
        break;
    case 0x3D5: {
        const uint8_t old = pcjr->crtc[pcjr->crtc_index];
        pcjr->crtc[pcjr->crtc_index] = val & crtc_mask[pcjr->crtc_index];
        if (old != val && pcjr->crtc_index != 14 && pcjr->crtc_index != 15 && pcjr->crtc_index != 16) {
            fullchange = changeframecount;
            pcjr_recalctimings(pcjr);
        }
        break;
    }
    case 0x3DA:
        // Two writes make one: the first sets the index and the second the data. A read of 3DAh
        // returns to the index step, whichever was due.
        if (!pcjr->array_ff) {
            pcjr->array_index = val & 31;
        } else {
            pcjr->array[pcjr->array_index] = pcjr->array_index & 0x10 ? (val & 15) : val;
            if (!pcjr->array_index)
                update_cga16_color(val);
        }
        pcjr->array_ff = !pcjr->array_ff;
        break;
    case 0x3DF:
        pcjr->memctrl = val;
        pcjr->addr_mode = val >> 6;
        pcjr_recalcaddress(pcjr);
        break;
    default:
        break;
    }
}

uint8_t pcjr_in(uint16_t addr, void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)pcjr->crtc_index;
    case 0x3D5:
        return pcjr->crtc[pcjr->crtc_index];
    case 0x3DA:
        pcjr->array_ff = 0;
        pcjr->status ^= 0x10;
        return pcjr->status;
    default:
        return 0xFF;
    }
}

void pcjr_write(uint32_t addr, uint8_t val, void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    // Until the first 3DFh write b8000 is null, so the access must stop here.
    if (pcjr->memctrl == -1)
        return;
    egawrites++;
    // The window is 32 KB but a page is 16 KB, so B8000h and BC000h reach the same byte.
    pcjr->b8000[addr & 0x3FFF] = val;
}

uint8_t pcjr_read(uint32_t addr, void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    if (pcjr->memctrl == -1)
        return 0xFF;
    egareads++;
    return pcjr->b8000[addr & 0x3FFF];
}

void pcjr_poll(void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    if (!pcjr->line_phase) {
        timer_advance_enable(&pcjr->timer, pcjr->dispofftime);
        pcjr->status &= ~1;
        pcjr->line_phase = 1;
        const int w = line_width(pcjr);
        pcjr_engine_draw(
            pcjr, [&](uint8_t *px) { draw_line(pcjr, px); },
            [&](uint8_t *px) {
                const uint8_t c = (pcjr->array[3] & 4) ? (pcjr->array[2] & 15) : pcjr->array[0x10];
                memset(px, c, (size_t)w + 16);
            },
            [&](const uint8_t *px, int y) {
                pcjr_output_line(px, w + 16, y, pcjr->composite, pcjr->array[0]);
            });
        return;
    }
    timer_advance_enable(&pcjr->timer, pcjr->dispontime);
    if (pcjr->dispon)
        pcjr->status |= 1;
    pcjr->line_phase = 0;
    pcjr_engine_count(pcjr, 127, [&] { frame_end(pcjr); });
}

void *pcjr_video_init(const device_t *info)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(calloc(1, sizeof(pcjr_t)));
    if (!pcjr)
        return nullptr;
    pcjr->composite = model_get_config_int("display_type") != 0;
    // No byte written to 3DFh can give -1, so it marks that no page has been chosen yet, which the
    // window accesses test.
    pcjr->memctrl = -1;
    pcjr->first_line = 1000;
    timer_add(&pcjr->timer, pcjr_poll, pcjr, 1);
    mem_mapping_add(&pcjr->mapping, 0xB8000, 0x8000, pcjr_read, nullptr, nullptr, pcjr_write, nullptr,
                    nullptr, nullptr, 0, pcjr);
    io_sethandler(0x3D0, 0x10, pcjr_in, nullptr, nullptr, pcjr_out, nullptr, nullptr, pcjr);
    return pcjr;
}

// The window and the ports are given back with the record, so no claim points into freed memory.
void pcjr_video_close(void *p)
{
    pcjr_t *pcjr = static_cast<pcjr_t *>(p);
    mem_mapping_remove(&pcjr->mapping);
    io_removehandler(0x3D0, 0x10, pcjr_in, nullptr, nullptr, pcjr_out, nullptr, nullptr, pcjr);
    // The picture memory is guest RAM and not owned here, so only the record is freed.
    free(pcjr);
}

void pcjr_speed_changed(void *p) { pcjr_recalctimings(static_cast<pcjr_t *>(p)); }
