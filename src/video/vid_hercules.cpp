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

// Runs a card that shares its CRTC, raster timing and text drawing with the MDA helpers and adds a
// bitmap mode. hercules_out records the control byte and the configuration switch; graphics and
// page 1 each need a bit set in both. hercules_poll leaves the line walk to mda_crtc_poll and
// supplies what differs: how a row is drawn and how a frame is handed over. The colour table is
// shared by all instances and filled in hercules_init.
uint32_t hercules_cols[256][2][2];

inline bool graphics_on(const hercules_t *h) { return (h->ctrl & 2) && (h->config_switch & 1); }
inline bool page1_on(const hercules_t *h) { return (h->ctrl & 0x80) && (h->config_switch & 2); }

// Caps the displayed width set in the CRTC; for graphics, 128 words of 16 pixels reach the
// 2,048-pixel limit. Drawing and frame_end both go through here, so drawn and reported widths
// agree.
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

void frame_end(hercules_t *h)
{
    // A graphics cell is 16 pixels wide and a row four scan lines high: 45 by 87 gives 720 x 348.
    // Text mode reports columns and rows instead.
    if (graphics_on(h))
        mda_crtc_frame_end(h, line_cells(h) * 16, h->crtc[1] * 16, h->crtc[6] * 4, 1);
    else
        mda_crtc_frame_end(h, line_cells(h) * 9, h->crtc[1], h->crtc[6], 0);
}

} // namespace

const device_config_t hercules_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 5, {{"Green", 3}, {"Amber", 4}, {"White", 5}, {""}}},
    {"", "", CONFIG_END},
};

const device_t hercules_device = {
    "Hercules", 0, hercules_init, hercules_close, nullptr, hercules_speed_changed, nullptr, nullptr,
    hercules_config, nullptr, hercules_state,
};

void hercules_recalctimings(hercules_t *h) { mda_crtc_recalctimings(h); }

void hercules_out(uint16_t addr, uint8_t val, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    if (mda_crtc_out(h, addr, val))
        return;
    switch (addr) {
    case 0x3B8:
        h->ctrl = val;
        break;
    case 0x3BF:
        h->config_switch = val;
        // The upper 32 KB answer to the CPU when bit 1 is set; otherwise the window stops at
        // B7FFFh.
        mem_mapping_set_addr(&h->mapping, 0xB0000, (val & 2) ? 0x10000 : 0x8000);
        break;
    default:
        break;
    }
}

uint8_t hercules_in(uint16_t addr, void *p)
{
    hercules_t *h = static_cast<hercules_t *>(p);
    const int crtc = mda_crtc_in(h, addr);
    if (crtc >= 0)
        return (uint8_t)crtc;
    // Bit 3 is repeated in bit 7: a status of 09h reads as 89h.
    return addr == 0x3BA ? (uint8_t)((h->status & 0x0F) | ((h->status & 8) << 4)) : 0xFF;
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
    // graphics_on is tested for each row, so a mode change shows from the next row drawn.
    mda_crtc_poll(
        h,
        [h](uint32_t *row) {
            if (graphics_on(h))
                draw_graphics(h, row);
            else
                mda_draw_text_row(h, row, line_cells(h), hercules_cols);
        },
        [h] { frame_end(h); });
}

void *hercules_init(const device_t *info)
{
    hercules_t *h = static_cast<hercules_t *>(calloc(1, sizeof(hercules_t)));
    if (!h)
        return nullptr;
    h->vram = static_cast<uint8_t *>(calloc(1, HERCULES_VRAM_SIZE));
    if (!h->vram) {
        free(h);
        return nullptr;
    }
    // Lies above the displine range of 0 to 499.
    h->first_line = 1000;
    timer_add(&h->timer, hercules_poll, h, 1);
    // 32 KB matches the zeroed config_switch.
    mem_mapping_add(&h->mapping, 0xB0000, 0x8000, hercules_read, nullptr, nullptr, hercules_write,
                    nullptr, nullptr, nullptr, MEM_MAPPING_EXTERNAL, h);
    io_sethandler(0x3B0, 0x10, hercules_in, nullptr, nullptr, hercules_out, nullptr, nullptr, h);
    cgapal_rebuild(device_get_config_int(info, "display_type"), 0);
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
int hercules_state_check(void *p) { return mda_crtc_state_check(static_cast<const hercules_t *>(p)); }
} // namespace

void hercules_state(void *p, ss_dev_t *d)
{
    // The structure is saved as raw bytes, so the live mapping, timer and vram pointer are listed
    // to be kept; the video memory itself travels as the extra block.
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
