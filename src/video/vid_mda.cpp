// IBM Monochrome Display Adapter: the CGA's scanline pattern with 9-pixel cells, attribute
// colours from a table and the MDA's character clock.
#include "video/vid_mda.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "video/video.h"

uint32_t mdacols[256][2][2];

namespace {

inline bool interlace_video(const mda_t *mda) { return (mda->crtc[8] & 3) == 3; }

inline uint16_t start_address(const uint8_t *crtc)
{
    return (uint16_t)((((crtc[12] & 0x3F) << 8) | crtc[13]) & 0x3FFF);
}

inline int line_cells(const uint8_t *crtc) { return crtc[1] < MDA_MAX_CELLS ? crtc[1] : MDA_MAX_CELLS; }

void frame_end(mda_t *mda)
{
    mda->dispon = 0;
    mda->displine = 0;
    mda->vsync_left = 16;
    if (mda->crtc[7]) {
        int w = line_cells(mda->crtc) * 9;
        int height = mda->last_line + 1 - mda->first_line;
        if (w != xsize || height != ysize) {
            xsize = w < 64 ? 656 : w;
            ysize = height < 32 ? 200 : height;
            updatewindowsize(xsize, ysize);
        }
        video_blit_memtoscreen(0, mda->first_line, 0, ysize, xsize, ysize);
        frames++;
        video_res_x = mda->crtc[1];
        video_res_y = mda->crtc[6];
        video_bpp = 0;
    }
    mda->first_line = 1000;
    mda->last_line = 0;
    mda->blink++;
}

} // namespace

const device_config_t mda_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 5, {{"Green", 3}, {"Amber", 4}, {"White", 5}, {""}}},
    {"", "", CONFIG_END},
};

const device_t mda_device = {
    "MDA", 0, mda_standalone_init, mda_close, nullptr, mda_speed_changed, nullptr, nullptr, mda_config,
};

void mda_build_attributes(uint32_t cols[256][2][2])
{
    for (int c = 0; c < 256; c++) {
        cols[c][0][0] = cols[c][1][0] = cols[c][1][1] = cgapal[0];
        cols[c][0][1] = (c & 8) ? cgapal[15] : cgapal[7];
    }
    for (int c : {0x70, 0xF0}) {
        cols[c][0][1] = cgapal[0];
        cols[c][0][0] = cols[c][1][0] = cols[c][1][1] = cgapal[15];
    }
    for (int c : {0x78, 0xF8}) {
        cols[c][0][1] = cgapal[7];
        cols[c][0][0] = cols[c][1][0] = cols[c][1][1] = cgapal[15];
    }
    for (int c : {0x00, 0x08, 0x80, 0x88})
        cols[c][0][0] = cols[c][0][1] = cols[c][1][0] = cols[c][1][1] = cgapal[0];
}

void mda_draw_cell(uint32_t *out, uint8_t chr, uint8_t attr, int row_scan, bool cursor,
                   bool blink_off, const uint32_t cols[256][2][2])
{
    const uint32_t *col = cols[attr][blink_off ? 1 : 0];
    if (row_scan == 12 && (attr & 7) == 1) {
        for (int c = 0; c < 9; c++)
            out[c] = col[1];
    } else {
        // Rows 16 to 31 fall into the following glyph, as on the card.
        uint8_t dat = (&fontdatm[0][0])[chr * 16 + (row_scan & 31)];
        for (int c = 0; c < 8; c++)
            out[c] = col[(dat >> (7 - c)) & 1];
        out[8] = ((chr & 0xE0) == 0xC0) ? col[dat & 1] : col[0];
    }
    if (cursor) {
        uint32_t x = cols[attr][0][1];
        for (int c = 0; c < 9; c++)
            out[c] ^= x;
    }
}

void mda_recalctimings(mda_t *mda)
{
    double shown = mda->crtc[1];
    double off = mda->crtc[0] + 1 - shown;
    if (off < 0)
        off = 0;
    mda->dispontime = (uint64_t)(shown * (double)MDACONST);
    mda->dispofftime = (uint64_t)(off * (double)MDACONST);
}

void mda_out(uint16_t addr, uint8_t val, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        mda->crtc_index = val & 31;
        break;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        mda->crtc[mda->crtc_index] = val;
        if (mda->crtc[10] == 6 && mda->crtc[11] == 7) { // a CGA-style cursor
            mda->crtc[10] = 0x0B;
            mda->crtc[11] = 0x0C;
        }
        mda_recalctimings(mda);
        break;
    case 0x3B8:
        mda->ctrl = val;
        break;
    default:
        break;
    }
}

uint8_t mda_in(uint16_t addr, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        return (uint8_t)mda->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        return mda->crtc[mda->crtc_index];
    case 0x3BA:
        return mda->status | 0xF0;
    default:
        return 0xFF;
    }
}

void mda_write(uint32_t addr, uint8_t val, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    egawrites++;
    mda->vram[addr & 0xFFF] = val;
}

uint8_t mda_read(uint32_t addr, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    egareads++;
    return mda->vram[addr & 0xFFF];
}

void mda_poll(void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    if (!mda->line_phase) {
        timer_advance_enable(&mda->timer, mda->dispofftime);
        mda->status |= 1;
        mda->line_phase = 1;
        int saved_scan = mda->row_scan;
        if (interlace_video(mda))
            mda->row_scan = (mda->row_scan << 1) & 7;
        if (mda->dispon) {
            if (mda->displine < mda->first_line) {
                mda->first_line = mda->displine;
                video_wait_for_buffer();
            }
            mda->last_line = mda->displine;
            if (buffer32) {
                uint32_t *row = buffer32->line[mda->displine];
                const uint16_t ca = (uint16_t)(((mda->crtc[14] & 0x3F) << 8) | mda->crtc[15]);
                const int cells = line_cells(mda->crtc);
                for (int x = 0; x < cells; x++) {
                    uint8_t chr = mda->vram[(mda->mem_addr << 1) & 0xFFE];
                    uint8_t attr = mda->vram[((mda->mem_addr << 1) + 1) & 0xFFF];
                    bool cursor = mda->mem_addr == ca && mda->in_cursor && mda->blink_on;
                    bool off = (mda->blink & 16) && (mda->ctrl & 0x20) && (attr & 0x80) && !cursor;
                    mda_draw_cell(row + x * 9, chr, attr, mda->row_scan, cursor, off, mdacols);
                    mda->mem_addr++;
                }
            }
        }
        mda->row_scan = saved_scan;
        if (mda->row_count == mda->crtc[7] && !mda->row_scan)
            mda->status |= 8;
        mda->displine++;
        if (mda->displine >= 500)
            mda->displine = 0;
        return;
    }

    timer_advance_enable(&mda->timer, mda->dispontime);
    if (mda->dispon)
        mda->status &= ~1;
    mda->line_phase = 0;
    if (mda->vsync_left) {
        mda->vsync_left--;
        if (!mda->vsync_left)
            mda->status &= ~8;
    }
    const int cursor_end = mda->crtc[11] & 31, cursor_start = mda->crtc[10] & 31;
    if (mda->row_scan == cursor_end || (interlace_video(mda) && mda->row_scan == (cursor_end >> 1)))
        mda->in_cursor = 0;
    if (mda->in_vadjust) {
        mda->row_scan = (mda->row_scan + 1) & 31;
        mda->mem_addr = mda->row_addr;
        mda->in_vadjust--;
        if (!mda->in_vadjust) {
            mda->dispon = 1;
            mda->mem_addr = mda->row_addr = start_address(mda->crtc);
            mda->row_scan = 0;
        }
    } else if (mda->row_scan == mda->crtc[9] ||
               (interlace_video(mda) && mda->row_scan == (mda->crtc[9] >> 1))) {
        mda->row_addr = mda->mem_addr;
        mda->row_scan = 0;
        int old_count = mda->row_count;
        mda->row_count = (mda->row_count + 1) & 127;
        if (mda->row_count == mda->crtc[6])
            mda->dispon = 0;
        if (old_count == mda->crtc[4]) {
            mda->row_count = 0;
            mda->in_vadjust = mda->crtc[5];
            if (!mda->crtc[5]) {
                mda->dispon = 1;
                mda->mem_addr = mda->row_addr = start_address(mda->crtc);
            }
            mda->blink_on = ((mda->crtc[10] & 0x60) == 0x20) ? 0 : (mda->blink & 16);
        }
        if (mda->row_count == mda->crtc[7])
            frame_end(mda);
    } else {
        mda->row_scan = (mda->row_scan + 1) & 31;
        mda->mem_addr = mda->row_addr;
    }
    if (mda->row_scan == cursor_start || (interlace_video(mda) && mda->row_scan == (cursor_start >> 1)))
        mda->in_cursor = 1;
}

void mda_init(mda_t *mda)
{
    cgapal_rebuild(device_get_config_int("display_type"), 0);
    mda_build_attributes(mdacols);
    mda->first_line = 1000;
    timer_add(&mda->timer, mda_poll, mda, 1);
}

void mda_setcol(int chr, int blink, int fg, uint8_t cga_ink)
{
    mdacols[chr & 255][blink ? 1 : 0][fg ? 1 : 0] = cgapal[cga_ink & 15];
}

void *mda_standalone_init()
{
    mda_t *mda = static_cast<mda_t *>(calloc(1, sizeof(mda_t)));
    if (!mda)
        return nullptr;
    mda_init(mda);
    mda->vram = static_cast<uint8_t *>(calloc(1, MDA_VRAM_SIZE));
    if (!mda->vram) {
        free(mda);
        return nullptr;
    }
    mem_mapping_add(&mda->mapping, 0xB0000, 0x8000, mda_read, nullptr, nullptr, mda_write, nullptr,
                    nullptr, nullptr, MEM_MAPPING_EXTERNAL, mda);
    io_sethandler(0x3B0, 0x10, mda_in, nullptr, nullptr, mda_out, nullptr, nullptr, mda);
    return mda;
}

void mda_close(void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    mem_mapping_remove(&mda->mapping);
    io_removehandler(0x3B0, 0x10, mda_in, nullptr, nullptr, mda_out, nullptr, nullptr, mda);
    free(mda->vram);
    free(mda);
}

void mda_speed_changed(void *p) { mda_recalctimings(static_cast<mda_t *>(p)); }
// The line timings are part of the record: a loaded card needs nothing re-applied.
void mda_state_loaded(void *) {}

namespace {
int mda_state_check(void *p)
{
    const mda_t *mda = static_cast<const mda_t *>(p);
    return mda->crtc_index >= 0 && mda->crtc_index < 32 && mda->displine >= 0 && mda->displine < 500;
}
} // namespace

void mda_state(void *p, ss_dev_t *d)
{
    static const ss_keep_t keep[] = {SS_KEEP(mda_t, mapping), SS_KEEP(mda_t, timer), SS_KEEP(mda_t, vram),
                                     SS_KEEP_END};
    mda_t *mda = static_cast<mda_t *>(p);
    d->state = mda;
    d->size = sizeof(mda_t);
    d->keep = keep;
    d->extra[0] = mda->vram;
    d->extra_len[0] = MDA_VRAM_SIZE;
    d->check = mda_state_check;
    d->loaded = mda_state_loaded;
}
