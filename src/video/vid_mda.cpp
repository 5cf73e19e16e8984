// IBM Monochrome Display Adapter: the CGA's scanline pattern with 9-pixel cells, attribute
// colours from a table and the MDA's character clock.
#include "video/vid_mda.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "video/video.h"

// Models the adapter as a port handler, a 4 KB text memory and a timer callback. Port writes fill
// the CRTC registers in mda_t, and each mda_poll call plays half a scanline from them, drawing
// through mda_draw_cell and ending a frame through frame_end. Colours are precomputed: mda_init
// must rebuild cgapal before mda_build_attributes copies it into mdacols. That table is shared by
// the whole program, while the remaining state lives in the mda_t passed as p, so another display
// can embed the record and call the same handlers.
uint32_t mdacols[256][2][2];

namespace {

// The guest can program up to 255 cells; 227 cells x 9 pixels = 2,043 is the most that fits a
// 2,048-pixel bitmap row.
inline int line_cells(const uint8_t *crtc) { return crtc[1] < MDA_MAX_CELLS ? crtc[1] : MDA_MAX_CELLS; }

void frame_end(mda_t *mda)
{
    mda_crtc_frame_end(mda, line_cells(mda->crtc) * 9, mda->crtc[1], mda->crtc[6], 0);
}

} // namespace

const device_config_t mda_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 5, {{"Green", 3}, {"Amber", 4}, {"White", 5}, {""}}},
    {"", "", CONFIG_END},
};

const device_t mda_device = {
    "MDA", 0, mda_standalone_init, mda_close, nullptr, mda_speed_changed, nullptr, nullptr, mda_config,
    nullptr, mda_state,
};

void mda_build_attributes(uint32_t cols[256][2][2])
{
    // General rule first, exceptions after, so the order of the loops matters. In blink phase 1
    // foreground equals background, which makes the glyph vanish; attribute 07h gives cgapal[7] on
    // cgapal[0].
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
    // Underline: attributes whose low three bits are 001 turn row 12 into a solid foreground line,
    // replacing the glyph's own row.
    if (row_scan == 12 && (attr & 7) == 1) {
        for (int c = 0; c < 9; c++)
            out[c] = col[1];
    } else {
        // Rows 16 to 31 fall into the following glyph, as on the card.
        uint8_t dat = (&fontdatm[0][0])[chr * 16 + (row_scan & 31)];
        for (int c = 0; c < 8; c++)
            out[c] = col[(dat >> (7 - c)) & 1];
        // Codes C0h-DFh repeat their eighth pixel in the ninth column so that line graphics join;
        // C4h & E0h = C0h qualifies, 41h gets background.
        out[8] = ((chr & 0xE0) == 0xC0) ? col[dat & 1] : col[0];
    }
    // The XOR uses the unblinked foreground, so the cursor still shows over a glyph that is
    // blinked off.
    if (cursor) {
        uint32_t x = cols[attr][0][1];
        for (int c = 0; c < 9; c++)
            out[c] ^= x;
    }
}

void mda_recalctimings(mda_t *mda) { mda_crtc_recalctimings(mda); }

void mda_out(uint16_t addr, uint8_t val, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    if (!mda_crtc_out(mda, addr, val) && addr == 0x3B8)
        mda->ctrl = val;
}

uint8_t mda_in(uint16_t addr, void *p)
{
    mda_t *mda = static_cast<mda_t *>(p);
    const int crtc = mda_crtc_in(mda, addr);
    if (crtc >= 0)
        return (uint8_t)crtc;
    // The upper four status bits read as ones; other ports that the CRTC helper declines read FFh.
    return addr == 0x3BA ? mda->status | 0xF0 : 0xFF;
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
    mda_crtc_poll(
        mda, [mda](uint32_t *row) { mda_draw_text_row(mda, row, line_cells(mda->crtc), mdacols); },
        [mda] { frame_end(mda); });
}

void mda_init(const device_t *info, mda_t *mda)
{
    cgapal_rebuild(device_get_config_int(info, "display_type"), 0);
    mda_build_attributes(mdacols);
    // Higher than the largest displine (499), so the first line shown lowers it to the real top of
    // the picture.
    mda->first_line = 1000;
    timer_add(&mda->timer, mda_poll, mda, 1);
}

void mda_setcol(int chr, int blink, int fg, uint8_t cga_ink)
{
    mdacols[chr & 255][blink ? 1 : 0][fg ? 1 : 0] = cgapal[cga_ink & 15];
}

void *mda_standalone_init(const device_t *info)
{
    mda_t *mda = static_cast<mda_t *>(calloc(1, sizeof(mda_t)));
    if (!mda)
        return nullptr;
    mda_init(info, mda);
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
int mda_state_check(void *p) { return mda_crtc_state_check(static_cast<const mda_t *>(p)); }
} // namespace

void mda_state(void *p, ss_dev_t *d)
{
    // These fields hold pointers of the running program, so the live card's values are kept; the
    // video memory itself travels as the extra block.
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
