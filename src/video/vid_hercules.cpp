// Hercules Graphics Card: the MDA's text mode and timing, plus a graphics mode of 16-pixel
// words in four interleaved banks per page.
#include "video/vid_hercules.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "video/vid_mda.h"
#include "video/video.h"

namespace {

uint32_t hercules_cols[256][2][2];

inline bool interlace_video(const hercules_t *h) { return (h->crtc[8] & 3) == 3; }
inline bool graphics_on(const hercules_t *h) { return (h->ctrl & 2) && (h->config_switch & 1); }
inline bool page1_on(const hercules_t *h) { return (h->ctrl & 0x80) && (h->config_switch & 2); }

inline uint16_t start_address(const uint8_t *crtc)
{
    return (uint16_t)((((crtc[12] & 0x3F) << 8) | crtc[13]) & 0x3FFF);
}

inline int line_cells(const hercules_t *h)
{
    int max = graphics_on(h) ? HERCULES_MAX_GFX_CELLS : MDA_MAX_CELLS;
    return h->crtc[1] < max ? h->crtc[1] : max;
}

void draw_graphics(hercules_t *h, uint32_t *row)
{
    const int base = ((h->row_scan & 3) << 13) + (page1_on(h) ? 0x8000 : 0);
    const int cells = line_cells(h);
    const uint32_t on = cgapal[7];
    for (int x = 0; x < cells; x++) {
        int offset = ((h->mem_addr << 1) & 0x1FFE) | base;
        uint16_t dat = (uint16_t)((h->vram[offset] << 8) | h->vram[offset | 1]);
        h->mem_addr++;
        for (int c = 0; c < 16; c++)
            row[(x << 4) + c] = (dat & (0x8000 >> c)) ? on : 0;
    }
}

void draw_text(hercules_t *h, uint32_t *row)
{
    const uint16_t ca = (uint16_t)(((h->crtc[14] & 0x3F) << 8) | h->crtc[15]);
    const int cells = line_cells(h);
    for (int x = 0; x < cells; x++) {
        uint8_t chr = h->vram[(h->mem_addr << 1) & 0xFFE];
        uint8_t attr = h->vram[((h->mem_addr << 1) + 1) & 0xFFF];
        bool cursor = h->mem_addr == ca && h->in_cursor && h->blink_on;
        bool off = (h->blink & 16) && (h->ctrl & 0x20) && (attr & 0x80) && !cursor;
        mda_draw_cell(row + x * 9, chr, attr, h->row_scan, cursor, off, hercules_cols);
        h->mem_addr++;
    }
}

void frame_end(hercules_t *h)
{
    h->dispon = 0;
    h->displine = 0;
    h->vsync_left = 16;
    if (h->crtc[7]) {
        const bool gfx = graphics_on(h);
        int w = line_cells(h) * (gfx ? 16 : 9);
        int height = h->last_line + 1 - h->first_line;
        if (w != xsize || height != ysize) {
            xsize = w < 64 ? 656 : w;
            ysize = height < 32 ? 200 : height;
            updatewindowsize(xsize, ysize);
        }
        video_blit_memtoscreen(0, h->first_line, 0, ysize, xsize, ysize);
        frames++;
        if (gfx) {
            video_res_x = h->crtc[1] * 16;
            video_res_y = h->crtc[6] * 4;
            video_bpp = 1;
        } else {
            video_res_x = h->crtc[1];
            video_res_y = h->crtc[6];
            video_bpp = 0;
        }
    }
    h->first_line = 1000;
    h->last_line = 0;
    h->blink++;
}

} // namespace

const device_config_t hercules_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 5, {{"Green", 3}, {"Amber", 4}, {"White", 5}, {""}}},
    {"", "", CONFIG_END},
};

const device_t hercules_device = {
    "Hercules", 0, hercules_init, hercules_close, nullptr, hercules_speed_changed, nullptr, nullptr,
    hercules_config,
};

void hercules_recalctimings(hercules_t *h)
{
    double shown = h->crtc[1];
    double off = h->crtc[0] + 1 - shown;
    if (off < 0)
        off = 0;
    h->dispontime = (uint64_t)(shown * (double)MDACONST);
    h->dispofftime = (uint64_t)(off * (double)MDACONST);
}

void hercules_out(uint16_t addr, uint8_t val, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        h->crtc_index = val & 31;
        break;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        h->crtc[h->crtc_index] = val;
        if (h->crtc[10] == 6 && h->crtc[11] == 7) {
            h->crtc[10] = 0x0B;
            h->crtc[11] = 0x0C;
        }
        hercules_recalctimings(h);
        break;
    case 0x3B8:
        h->ctrl = val;
        break;
    case 0x3BF:
        h->config_switch = val;
        mem_mapping_set_addr(&h->mapping, 0xB0000, (val & 2) ? 0x10000 : 0x8000);
        break;
    default:
        break;
    }
}

uint8_t hercules_in(uint16_t addr, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        return (uint8_t)h->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        return h->crtc[h->crtc_index];
    case 0x3BA:
        return (uint8_t)((h->status & 0x0F) | ((h->status & 8) << 4));
    default:
        return 0xFF;
    }
}

void hercules_write(uint32_t addr, uint8_t val, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    egawrites++;
    h->vram[addr & 0xFFFF] = val;
}

uint8_t hercules_read(uint32_t addr, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    egareads++;
    return h->vram[addr & 0xFFFF];
}

void hercules_poll(void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    if (!h->line_phase) {
        timer_advance_enable(&h->timer, h->dispofftime);
        h->status |= 1;
        h->line_phase = 1;
        int saved_scan = h->row_scan;
        if (interlace_video(h))
            h->row_scan = (h->row_scan << 1) & 7;
        if (h->dispon) {
            if (h->displine < h->first_line) {
                h->first_line = h->displine;
                video_wait_for_buffer();
            }
            h->last_line = h->displine;
            if (buffer32) {
                uint32_t *row = buffer32->line[h->displine];
                if (graphics_on(h))
                    draw_graphics(h, row);
                else
                    draw_text(h, row);
            }
        }
        h->row_scan = saved_scan;
        if (h->row_count == h->crtc[7] && !h->row_scan)
            h->status |= 8;
        h->displine++;
        if (h->displine >= 500)
            h->displine = 0;
        return;
    }

    timer_advance_enable(&h->timer, h->dispontime);
    if (h->dispon)
        h->status &= ~1;
    h->line_phase = 0;
    if (h->vsync_left) {
        h->vsync_left--;
        if (!h->vsync_left)
            h->status &= ~8;
    }
    const int cursor_end = h->crtc[11] & 31, cursor_start = h->crtc[10] & 31;
    if (h->row_scan == cursor_end || (interlace_video(h) && h->row_scan == (cursor_end >> 1)))
        h->in_cursor = 0;
    if (h->in_vadjust) {
        h->row_scan = (h->row_scan + 1) & 31;
        h->mem_addr = h->row_addr;
        h->in_vadjust--;
        if (!h->in_vadjust) {
            h->dispon = 1;
            h->mem_addr = h->row_addr = start_address(h->crtc);
            h->row_scan = 0;
        }
    } else if (h->row_scan == h->crtc[9] || (interlace_video(h) && h->row_scan == (h->crtc[9] >> 1))) {
        h->row_addr = h->mem_addr;
        h->row_scan = 0;
        int old_count = h->row_count;
        h->row_count = (h->row_count + 1) & 127;
        if (h->row_count == h->crtc[6])
            h->dispon = 0;
        if (old_count == h->crtc[4]) {
            h->row_count = 0;
            h->in_vadjust = h->crtc[5];
            if (!h->crtc[5]) {
                h->dispon = 1;
                h->mem_addr = h->row_addr = start_address(h->crtc);
            }
            h->blink_on = ((h->crtc[10] & 0x60) == 0x20) ? 0 : (h->blink & 16);
        }
        if (h->row_count == h->crtc[7])
            frame_end(h);
    } else {
        h->row_scan = (h->row_scan + 1) & 31;
        h->mem_addr = h->row_addr;
    }
    if (h->row_scan == cursor_start || (interlace_video(h) && h->row_scan == (cursor_start >> 1)))
        h->in_cursor = 1;
}

void *hercules_init()
{
    hercules_t *h = static_cast<hercules_t *>(calloc(1, sizeof(hercules_t)));
    if (!h)
        return nullptr;
    h->vram = static_cast<uint8_t *>(calloc(1, HERCULES_VRAM_SIZE));
    if (!h->vram) {
        free(h);
        return nullptr;
    }
    h->first_line = 1000;
    timer_add(&h->timer, hercules_poll, h, 1);
    mem_mapping_add(&h->mapping, 0xB0000, 0x8000, hercules_read, nullptr, nullptr, hercules_write,
                    nullptr, nullptr, nullptr, MEM_MAPPING_EXTERNAL, h);
    io_sethandler(0x3B0, 0x10, hercules_in, nullptr, nullptr, hercules_out, nullptr, nullptr, h);
    cgapal_rebuild(device_get_config_int("display_type"), 0);
    mda_build_attributes(hercules_cols);
    return h;
}

void hercules_close(void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    // The claim goes with the record it points into.
    mem_mapping_remove(&h->mapping);
    io_removehandler(0x3B0, 0x10, hercules_in, nullptr, nullptr, hercules_out, nullptr, nullptr, h);
    free(h->vram);
    free(h);
}

void hercules_speed_changed(void *p) { hercules_recalctimings(static_cast<hercules_t *>(p)); }

void hercules_state_loaded(void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    // The window follows the loaded switch; the line timings are part of the record.
    mem_mapping_set_addr(&h->mapping, 0xB0000, 0x8000 + 0x8000 * ((h->config_switch >> 1) & 1));
}

namespace {
int hercules_state_check(void *p)
{
    const hercules_t *h = static_cast<const hercules_t *>(p);
    return h->crtc_index >= 0 && h->crtc_index < 32 && h->displine >= 0 && h->displine < 500;
}
} // namespace

void hercules_state(void *p, ss_dev_t *d)
{
    static const ss_keep_t keep[] = {SS_KEEP(hercules_t, mapping), SS_KEEP(hercules_t, timer),
                                     SS_KEEP(hercules_t, vram), SS_KEEP_END};
    hercules_t *h = static_cast<hercules_t *>(p);
    d->state = h;
    d->size = sizeof(hercules_t);
    d->keep = keep;
    d->extra[0] = h->vram;
    d->extra_len[0] = HERCULES_VRAM_SIZE;
    d->check = hercules_state_check;
    d->loaded = hercules_state_loaded;
}
