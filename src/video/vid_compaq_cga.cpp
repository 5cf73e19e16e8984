// Compaq CGA: the CGA itself, except for text with 14-line rows (R9 = 13), drawn from the MDA
// character set, with MDA attributes when mode register bit 7 is set, and a window that is not
// doubled in height.
#include "video/vid_compaq_cga.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/plat.h"
#include "video/video.h"

namespace {

// [attribute][blink phase][0 background, 1 foreground] as colour numbers.
uint8_t mdaattr[256][2][2];

void build_mdaattr()
{
    for (int c = 0; c < 256; c++) {
        mdaattr[c][0][0] = mdaattr[c][1][0] = mdaattr[c][1][1] = 0;
        mdaattr[c][0][1] = (uint8_t)((c & 8) | 7);
    }
    for (int c : {0x70, 0xF0}) {
        mdaattr[c][0][0] = 15;
        mdaattr[c][0][1] = 0;
        mdaattr[c][1][0] = mdaattr[c][1][1] = 15;
    }
    for (int c : {0x78, 0xF8}) {
        mdaattr[c][0][0] = 15;
        mdaattr[c][0][1] = 7;
        mdaattr[c][1][0] = mdaattr[c][1][1] = 15;
    }
    for (int c : {0x00, 0x08, 0x80, 0x88})
        mdaattr[c][0][1] = mdaattr[c][1][1] = 0;
}

inline bool hires_text(const cga_t *cga) { return !(cga->mode & 0x12) && cga->crtc[9] == 13; }

inline int line_cells(const cga_t *cga)
{
    const int max = (cga->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return cga->crtc[1] < max ? cga->crtc[1] : max;
}

inline int line_width(const cga_t *cga) { return line_cells(cga) * ((cga->mode & 1) ? 8 : 16); }

inline bool interlace_video(const cga_t *cga) { return (cga->crtc[8] & 3) == 3; }

inline uint16_t start_address(const cga_t *cga)
{
    return (uint16_t)((((cga->crtc[12] & 0x3F) << 8) | cga->crtc[13]) & 0x3FFF);
}

constexpr int HIRES_LINES = 500; // bitmap rows of 14-line text

// As the CGA's frame end, but the window is not doubled in height.
void frame_end(cga_t *cga)
{
    cga->dispon = 0;
    cga->displine = 0;
    cga->vsync_left = 16;
    if (cga->crtc[7]) {
        const int w = line_width(cga);
        cga->last_line++;
        const int height = cga->last_line - cga->first_line;
        if (w + 16 != xsize || height != ysize) {
            xsize = w < 48 ? 656 : w + 16;
            ysize = height < 32 ? 200 : height;
            updatewindowsize(xsize, ysize + 16);
        }
        video_blit_memtoscreen(0, cga->first_line - 4, 0, height + 8, xsize, height + 8);
        frames++;
        video_res_x = xsize - 16;
        video_res_y = ysize;
        if (cga->mode & 1) {
            video_res_x /= 8;
            video_res_y /= cga->crtc[9] + 1;
        } else {
            video_res_x /= 16;
            video_res_y /= cga->crtc[9] + 1;
        }
        video_bpp = 0;
    }
    cga->first_line = 1000;
    cga->last_line = 0;
    cga->blink++;
    cga->odd_field ^= 1;
}

// One displayed line of 14-line text into row; mem_addr advances by a cell each.
void draw_line(cga_t *cga, uint32_t *row, int row_scan)
{
    const bool wide = !(cga->mode & 1);
    const int cells = line_cells(cga);
    const int w = cells * (wide ? 16 : 8);
    const uint16_t ca = (uint16_t)(((cga->crtc[14] & 0x3F) << 8) | cga->crtc[15]);
    const uint32_t border = cgapal[cga->colour_select & 15];
    for (int x = 0; x < 8; x++)
        row[x] = row[w + 8 + x] = border;
    uint32_t *out = row + 8;
    const bool mda_attrs = cga->mode & 0x80;

    for (int x = 0; x < cells; x++) {
        uint8_t chr, attr;
        if (wide) {
            const int a = (cga->mem_addr << 1) & 0x3FFE;
            chr = cga->vram[a];
            attr = cga->vram[a + 1];
        } else {
            chr = cga->row_copy[x << 1];
            attr = cga->row_copy[(x << 1) + 1];
        }
        const bool cursor = cga->mem_addr == ca && cga->in_cursor && cga->blink_on;
        cga->mem_addr++;
        const int phase = ((cga->blink & 8) && (cga->mode & 0x20) && (attr & 0x80) && !cursor) ? 1 : 0;
        uint8_t bg, fg;
        if (mda_attrs) {
            bg = mdaattr[attr][phase][0];
            fg = mdaattr[attr][phase][1];
        } else {
            fg = attr & 15;
            bg = attr >> 4;
            if (cga->mode & 0x20) {
                bg &= 7;
                if (phase)
                    fg = bg;
            }
        }
        const int pw = wide ? 2 : 1;
        uint32_t *cell = out + x * 8 * pw;
        if (mda_attrs && (attr & 7) == 1 && row_scan == 12) { // underline
            for (int c = 0; c < 8 * pw; c++)
                cell[c] = cgapal[fg & 15];
            continue;
        }
        const uint8_t dat = fontdatm[(chr + cga->glyph_base) & 2047][row_scan & 15];
        const uint8_t inv = cursor ? 15 : 0;
        for (int c = 0; c < 8; c++) {
            const uint32_t px = cgapal[(((dat >> (7 - c)) & 1) ? fg : bg) ^ inv];
            for (int k = 0; k < pw; k++)
                cell[c * pw + k] = px;
        }
    }
}

} // namespace

const device_t compaq_cga_device = {
    "Compaq CGA", 0, compaq_cga_init, compaq_cga_close, nullptr, compaq_cga_speed_changed, nullptr, nullptr,
    cga_config,
};

void compaq_cga_recalctimings(cga_t *cga)
{
    double shown = cga->crtc[1];
    double off = cga->crtc[0] + 1 - shown;
    if (off < 0)
        off = 0;
    cga->dispontime = (uint64_t)(shown * (double)MDACONST);
    cga->dispofftime = (uint64_t)(off * (double)MDACONST);
}

void compaq_cga_speed_changed(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    if (cga->crtc[9] == 13)
        compaq_cga_recalctimings(cga);
    else
        cga_recalctimings(cga);
}

void compaq_cga_poll(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    if (!hires_text(cga)) {
        cga_poll(cga);
        return;
    }
    // The CGA's line walk, with a bitmap row counter that holds a 350-line frame and its
    // blanking rows.
    if (!cga->line_phase) {
        timer_advance_enable(&cga->timer, cga->dispofftime);
        cga->status |= 1;
        cga->line_phase = 1;
        int row_scan = cga->row_scan;
        if (interlace_video(cga))
            row_scan = ((row_scan << 1) + cga->odd_field) & 7;
        if (cga->dispon) {
            if (cga->displine < cga->first_line) {
                cga->first_line = cga->displine;
                video_wait_for_buffer();
            }
            cga->last_line = cga->displine;
            if (buffer32)
                draw_line(cga, buffer32->line[cga->displine], row_scan);
        } else {
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            if (buffer32)
                hline(buffer32, 0, cga->displine, line_width(cga) + 16, cgapal[cga->colour_select & 15]);
        }
        if (cga->row_count == cga->crtc[7] && !cga->row_scan)
            cga->status |= 8;
        cga->displine++;
        if (cga->displine >= HIRES_LINES)
            cga->displine = 0;
        return;
    }

    timer_advance_enable(&cga->timer, cga->dispontime);
    cga->line_phase = 0;
    if (cga->vsync_left) {
        cga->vsync_left--;
        if (!cga->vsync_left)
            cga->status &= ~8;
    }
    const bool interlaced = interlace_video(cga);
    const int cursor_end = cga->crtc[11] & 31, cursor_start = cga->crtc[10] & 31;
    if (cga->row_scan == cursor_end || (interlaced && cga->row_scan == (cursor_end >> 1)))
        cga->in_cursor = 0;
    if (interlaced && cga->row_scan == (cga->crtc[9] >> 1))
        cga->row_addr = cga->mem_addr;
    if (cga->in_vadjust) {
        cga->row_scan = (cga->row_scan + 1) & 31;
        cga->mem_addr = cga->row_addr;
        cga->in_vadjust--;
        if (!cga->in_vadjust) {
            cga->dispon = 1;
            cga->mem_addr = cga->row_addr = start_address(cga);
            cga->row_scan = 0;
        }
    } else if (cga->row_scan == cga->crtc[9]) {
        cga->row_addr = cga->mem_addr;
        cga->row_scan = 0;
        const int old_count = cga->row_count;
        cga->row_count = (cga->row_count + 1) & 127;
        if (cga->row_count == cga->crtc[6])
            cga->dispon = 0;
        if (old_count == cga->crtc[4]) {
            cga->row_count = 0;
            cga->in_vadjust = cga->crtc[5];
            if (!cga->crtc[5]) {
                cga->dispon = 1;
                cga->mem_addr = cga->row_addr = start_address(cga);
            }
            cga->blink_on = ((cga->crtc[10] & 0x60) == 0x20) ? 0 : (cga->blink & 8);
        }
        if (cga->row_count == cga->crtc[7])
            frame_end(cga);
    } else {
        cga->row_scan = (cga->row_scan + 1) & 31;
        cga->mem_addr = cga->row_addr;
    }
    if (cga->dispon)
        cga->status &= ~1;
    if (cga->row_scan == cursor_start || (interlaced && cga->row_scan == (cursor_start >> 1)))
        cga->in_cursor = 1;
    if (cga->dispon && (cga->mode & 1)) {
        int n = cga->crtc[1] << 1;
        if (n > (int)sizeof(cga->row_copy))
            n = sizeof(cga->row_copy);
        for (int i = 0; i < n; i++)
            cga->row_copy[i] = cga->vram[((cga->mem_addr << 1) + i) & 0x3FFF];
    }
}

void *compaq_cga_init()
{
    cga_t *cga = static_cast<cga_t *>(calloc(1, sizeof(cga_t)));
    if (!cga)
        return nullptr;
    cga->vram = static_cast<uint8_t *>(calloc(1, CGA_VRAM_SIZE));
    if (!cga->vram) {
        free(cga);
        return nullptr;
    }
    cga->first_line = 1000;
    timer_add(&cga->timer, compaq_cga_poll, cga, 1);
    mem_mapping_add(&cga->mapping, 0xB8000, 0x8000, cga_read, nullptr, nullptr, cga_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, cga);
    io_sethandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    cgapal_rebuild(device_get_config_int("display_type"), device_get_config_int("contrast"));
    build_mdaattr();
    return cga;
}

void compaq_cga_close(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    mem_mapping_remove(&cga->mapping);
    io_removehandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    free(cga->vram);
    free(cga);
}
