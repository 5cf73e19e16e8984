// Mach64 drawing engine: the write queue and its worker, register decode, fills, blits, lines
// and context loads.
#include "video/vid_mach64_engine.h"

#include <cstring>

#include "core/log.h"
#include "core/timer.h"
#include "video/vid_mach64.h"
#include "video/video.h"

namespace {

// A 19-bit signed register value (the line error term and its steps).
inline int32_t bres_sext19(int64_t v) { return (int32_t)((uint32_t)v << 13) >> 13; }

inline uint32_t pending(const mach64_t *m) { return accel_fifo_pending(m); }

// A byte view of an engine register: which stored register and at which bit position a byte
// lane lands (reg null: nothing stored).
struct view_t {
    // Points straight into the mach64_t, so a store through the view changes the live register at
    // once.
    uint32_t *reg;
    int shift;
};

// Used for both directions: mach64_accel_readb reads through the view and mach64_accel_write_fifo
// writes through it. Several offsets are alternative windows on one packed register, so a value
// written through one can be read back through another.
view_t engine_view(mach64_t *m, uint32_t off)
{
    const int lane = (int)(off & 3);
    const bool low = lane < 2;
    switch (off & 0x3FC) {
    case 0x100: return {&m->dst_off_pitch, 8 * lane};
    // The low two lanes reach the X half in bits 16-31, so byte 0x105 is lane 1 and lands at shift
    // 24. The next case does the same for the Y half in bits 0-15.
    case 0x104: return low ? view_t{&m->dst_y_x, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x108: return low ? view_t{&m->dst_y_x, 8 * lane} : view_t{nullptr, 0};
    case 0x10C: return {&m->dst_y_x, 8 * lane};
    case 0x110: return low ? view_t{&m->dst_height_width, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x114: return low ? view_t{&m->dst_height_width, 8 * lane} : view_t{nullptr, 0};
    case 0x118: return {&m->dst_height_width, 8 * lane};
    // Mixed window: lanes 0-1 set the X half of dst_y_x and lanes 2-3 the width half of
    // dst_height_width. Byte 0x11F therefore lands at shift 24, which is why it counts as a fill
    // trigger in mach64_accel_write_fifo.
    case 0x11C: return low ? view_t{&m->dst_y_x, 16 + 8 * lane} : view_t{&m->dst_height_width, 16 + 8 * (lane - 2)};
    case 0x120: return {&m->dst_bres_lnth, 8 * lane};
    case 0x124: return {&m->dst_bres_err, 8 * lane};
    case 0x128: return {&m->dst_bres_inc, 8 * lane};
    case 0x12C: return {&m->dst_bres_dec, 8 * lane};
    case 0x130: return {&m->dst_cntl, 8 * lane};
    case 0x180: return {&m->src_off_pitch, 8 * lane};
    case 0x184: return low ? view_t{&m->src_y_x, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x188: return low ? view_t{&m->src_y_x, 8 * lane} : view_t{nullptr, 0};
    case 0x18C: return {&m->src_y_x, 8 * lane};
    case 0x190: return low ? view_t{&m->src_height1_width1, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x194: return low ? view_t{&m->src_height1_width1, 8 * lane} : view_t{nullptr, 0};
    case 0x198: return {&m->src_height1_width1, 8 * lane};
    case 0x19C: return low ? view_t{&m->src_y_x_start, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x1A0: return low ? view_t{&m->src_y_x_start, 8 * lane} : view_t{nullptr, 0};
    case 0x1A4: return {&m->src_y_x_start, 8 * lane};
    case 0x1A8: return low ? view_t{&m->src_height2_width2, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x1AC: return low ? view_t{&m->src_height2_width2, 8 * lane} : view_t{nullptr, 0};
    case 0x1B0: return {&m->src_height2_width2, 8 * lane};
    case 0x1B4: return {&m->src_cntl, 8 * lane};
    case 0x240: return {&m->host_cntl, 8 * lane};
    case 0x280: return {&m->pat_reg0, 8 * lane};
    case 0x284: return {&m->pat_reg1, 8 * lane};
    // The scissor pairs run the other way from the coordinates: the first offset is the low half,
    // the second the high half.
    case 0x2A0: return low ? view_t{&m->sc_left_right, 8 * lane} : view_t{nullptr, 0};
    case 0x2A4: return low ? view_t{&m->sc_left_right, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x2A8: return {&m->sc_left_right, 8 * lane};
    case 0x2AC: return low ? view_t{&m->sc_top_bottom, 8 * lane} : view_t{nullptr, 0};
    case 0x2B0: return low ? view_t{&m->sc_top_bottom, 16 + 8 * lane} : view_t{nullptr, 0};
    case 0x2B4: return {&m->sc_top_bottom, 8 * lane};
    case 0x2C0: return {&m->dp_bkgd_clr, 8 * lane};
    case 0x2C4: return {&m->dp_frgd_clr, 8 * lane};
    case 0x2D0: return {&m->dp_pix_width, 8 * lane};
    case 0x2D4: return {&m->dp_mix, 8 * lane};
    case 0x2D8: return {&m->dp_src, 8 * lane};
    case 0x300: return {&m->clr_cmp_clr, 8 * lane};
    case 0x304: return {&m->clr_cmp_mask, 8 * lane};
    case 0x308: return {&m->clr_cmp_cntl, 8 * lane};
    case 0x320: return {&m->context_mask, 8 * lane};
    case 0x32C: return {&m->context_load_cntl, 8 * lane};
    case 0x330: return {&m->gui_traj_cntl, 8 * lane};
    // Reads of such an offset give 0 and writes are dropped. Host data and the read of 0x288 are
    // picked out by the callers before they come here.
    default: return {nullptr, 0};
    }
}

// Replaces one byte and keeps the other three. The value is widened to unsigned first, so a shift
// by 24 cannot run into the sign bit of an int.
inline void store(view_t v, uint8_t val)
{
    if (v.reg)
        *v.reg = (*v.reg & ~(0xFFu << v.shift)) | ((uint32_t)val << v.shift);
}

// Bytes-per-pixel shift of a pixel width code; -1 for 1 bit per pixel.
inline int width_shift(int code)
{
    switch (code & 7) {
    case 0: return -1;
    case 3:
    case 4: return 1;
    case 5:
    case 6: return 2;
    default: return 0;
    }
}

// The result counts pixels, not bytes, because read_pixel and write_pixel scale by the pixel size
// again. The field counts units of 8 bytes: 0x100 is byte 0x800, which is pixel 0x400 at 16 bits
// (shift 1) and pixel 0x4000 at 1 bit.
inline uint32_t surface_offset(uint32_t off_pitch, int shift)
{
    const uint32_t off = off_pitch & 0xFFFFF;
    return shift < 0 ? off * 64 : (off * 8) >> shift;
}

// pix is a pixel index from the start of video memory. The byte address is masked, so an index
// past the end wraps round instead of leaving the buffer.
inline uint32_t read_pixel(const mach64_t *m, uint32_t pix, int shift)
{
    const uint8_t *vram = m->svga.vram;
    const uint32_t mask = m->vram_mask;
    switch (shift) {
    // Pixels fill a byte from bit 0 upwards: pixel 9 is bit 1 of byte 1.
    case -1: return (vram_load8(&vram[(pix >> 3) & mask]) >> (pix & 7)) & 1;
    case 0: return vram_load8(&vram[pix & mask]);
    case 1: {
        const uint32_t a = (pix << 1) & mask;
        return (uint32_t)vram_load8(&vram[a]) | ((uint32_t)vram_load8(&vram[(a + 1) & mask]) << 8);
    }
    default: {
        const uint32_t a = (pix << 2) & mask;
        return vram_load32(&vram[a]); // a is 4-aligned and below the size: inside memory
    }
    }
}

inline void write_pixel(mach64_t *m, uint32_t pix, int shift, uint32_t val)
{
    uint8_t *vram = m->svga.vram;
    const uint32_t mask = m->vram_mask;
    uint32_t a;
    switch (shift) {
    case -1:
        a = (pix >> 3) & mask;
        // Eight pixels share the byte, so it is read, changed in one bit and written back to keep
        // the other seven.
        if (val & 1)
            vram_store8(&vram[a], (uint8_t)(vram_load8(&vram[a]) | (1u << (pix & 7))));
        else
            vram_store8(&vram[a], (uint8_t)(vram_load8(&vram[a]) & ~(1u << (pix & 7))));
        break;
    case 0:
        a = pix & mask;
        vram_store8(&vram[a], (uint8_t)val);
        break;
    case 1:
        a = (pix << 1) & mask;
        vram_store8(&vram[a], (uint8_t)val);
        vram_store8(&vram[(a + 1) & mask], (uint8_t)(val >> 8));
        break;
    default:
        a = (pix << 2) & mask;
        vram_store32(&vram[a], val);
        break;
    }
    // Must follow every write with the byte address used, so the display side knows the page
    // changed. A 16-bit pixel starts on an even address, so marking its first byte covers both.
    svga_mark_page(m->svga.changed_pages, a);
}

// d is the destination and s the source. The mix fields are five bits wide, so codes 16-31 reach
// the default and leave the pixel as it was. Inverting codes also set bits above the pixel width;
// write_pixel cuts them off.
inline uint32_t do_mix(int mix, uint32_t d, uint32_t s)
{
    switch (mix) {
    case 0: return ~d;
    case 1: return 0;
    case 2: return 0xFFFFFFFF;
    case 3: return d;
    case 4: return ~s;
    case 5: return d ^ s;
    case 6: return ~(d ^ s);
    case 7: return s;
    case 8: return ~(d & s);
    case 9: return d | ~s;
    case 10: return ~d | s;
    case 11: return d | s;
    case 12: return d & s;
    case 13: return ~d & s;
    case 14: return d & ~s;
    case 15: return ~(d | s);
    default: return d;
    }
}

// Turns a colour by one byte for 24-bit pixels drawn as single bytes. 0x00112233 gives 0x22331122,
// then 0x11223311, so the low byte runs 33, 22, 11 and then repeats.
inline uint32_t rotate24(uint32_t c) { return (c << 16) | ((c >> 8) & 0xFFFF); }

// Latches the parts that fills and lines share.
void start_common(mach64_t *m)
{
    // Most settings are copied here, but the blit loops still read dst_cntl, host_cntl, the source
    // start registers and the line steps directly from the register file. A change to those
    // between two host data writes affects the operation in progress.
    mach64_accel_t &a = m->accel;
    a.dst_pix_width = (int)(m->dp_pix_width & 7);
    a.src_pix_width = (int)((m->dp_pix_width >> 8) & 7);
    a.host_pix_width = (int)((m->dp_pix_width >> 16) & 7);
    // The sizes have to be known before the offsets below, since surface_offset converts to pixels
    // with them.
    a.dst_size = width_shift(a.dst_pix_width);
    a.src_size = width_shift(a.src_pix_width);
    a.host_size = width_shift(a.host_pix_width);
    a.host_lsb = (m->dp_pix_width >> 24) & 1;
    // The pitch field counts units of 8 pixels: 80 means 640 pixels per row.
    a.dst_pitch = (m->dst_off_pitch >> 22) * 8;
    a.src_pitch = (m->src_off_pitch >> 22) * 8;
    a.dst_offset = surface_offset(m->dst_off_pitch, a.dst_size);
    a.src_offset = surface_offset(m->src_off_pitch, a.src_size);
    a.xinc = (m->dst_cntl & 1) ? 1 : -1;
    a.yinc = (m->dst_cntl & 2) ? 1 : -1;
    a.mix_bg = (int)(m->dp_mix & 0x1F);
    a.mix_fg = (int)((m->dp_mix >> 16) & 0x1F);
    a.source_bg = (int)(m->dp_src & 7);
    a.source_fg = (int)((m->dp_src >> 8) & 7);
    a.source_mix = (int)((m->dp_src >> 16) & 7);
    // One host source is enough: each pixel then uses up a whole host pixel, even where the mono
    // bit selects the other source.
    a.host_data_colour = a.source_bg == 2 || a.source_fg == 2;
    a.host_mono = a.source_mix == 2;
    // Rows 0-3 come from pat_reg0 and rows 4-7 from pat_reg1, column 0 in the lowest bit of each
    // byte. Row 5, column 2 is bit 10 of pat_reg1.
    for (int r = 0; r < 8; r++) {
        const uint32_t pat = r < 4 ? m->pat_reg0 : m->pat_reg1;
        for (int c = 0; c < 8; c++)
            a.pattern[r][c] = (uint8_t)((pat >> (8 * (r & 3) + c)) & 1);
    }
    a.sc_left = (int)(m->sc_left_right & 0x1FFF);
    a.sc_right = (int)((m->sc_left_right >> 16) & 0x1FFF);
    a.sc_top = (int)(m->sc_top_bottom & 0x7FFF);
    a.sc_bottom = (int)((m->sc_top_bottom >> 16) & 0x7FFF);
    a.dp_bkgd_clr = m->dp_bkgd_clr;
    a.dp_frgd_clr = m->dp_frgd_clr;
    // Masked once here, so draw has to mask only the pixel it compares.
    a.clr_cmp_clr = m->clr_cmp_clr & m->clr_cmp_mask;
    a.clr_cmp_mask = m->clr_cmp_mask;
    a.clr_cmp_fn = (int)(m->clr_cmp_cntl & 7);
    a.clr_cmp_src = (m->clr_cmp_cntl >> 24) & 1;
    a.src_linear = (m->src_cntl >> 2) & 1;
    a.src_wrap2 = (m->src_cntl & 3) == 3;
    a.src_width1 = (int)((m->src_height1_width1 >> 16) & 0x7FFF);
    a.src_height1 = (int)(m->src_height1_width1 & 0x1FFF);
    a.src_width2 = (int)((m->src_height2_width2 >> 16) & 0x7FFF);
    a.src_height2 = (int)(m->src_height2_width2 & 0x1FFF);
    a.poly_draw = 0;
    // Set even for an empty operation; the two start functions clear it again when there is
    // nothing to draw.
    a.eng_busy = 1;
}

// Host data that no colour source takes, most significant bit first: it is consumed from bit 31.
inline bool mono_msb_first(const mach64_t *m)
{
    // Looks at the registers, not the latched state, because it decides how incoming host data is
    // arranged before the blit sees it. A byte 0x80 moved to the top makes the first pixel 1.
    const bool colour = (m->dp_src & 7) == 2 || ((m->dp_src >> 8) & 7) == 2;
    return !colour && !(m->dp_pix_width & (1u << 24));
}

// Decides how an operation runs after its start: false lets the caller finish it at once with a
// count of -1, true leaves it busy until host data writes feed it. Needs the state latched by
// start_common.
bool takes_host_data(const mach64_accel_t &a) { return a.host_mono || a.host_data_colour; }

// Source surface pixel at source coordinates (x, y), or at the running offset x when linear.
inline uint32_t source_pixel(const mach64_t *m, int x, int y)
{
    const mach64_accel_t &a = m->accel;
    uint32_t pix;
    // In linear mode y and the pitch play no part; x alone runs on from the surface offset.
    // Otherwise both coordinates wrap at 4096.
    if (a.src_linear)
        pix = a.src_offset + (uint32_t)x;
    else
        pix = a.src_offset + ((uint32_t)x & 0xFFF) + a.src_pitch * ((uint32_t)y & 0xFFF);
    return read_pixel(m, pix, a.src_size);
}

// One host data step: the pixel's host colour and monochrome bit, consuming count.
struct host_step_t {
    uint32_t colour;
    int mono;
};

// All four edges are inclusive, so equal left and right leave one column, and left greater than
// right rejects everything.
inline bool in_scissors(const mach64_accel_t &a, int x, int y)
{
    return x >= a.sc_left && x <= a.sc_right && y >= a.sc_top && y <= a.sc_bottom;
}

inline uint32_t colour_of(const mach64_t *m, int source, uint32_t host, int sx, int sy)
{
    const mach64_accel_t &a = m->accel;
    // source_pixel is called only for code 3, so the source coordinates do not matter for the
    // other codes.
    switch (source) {
    case 0: return a.dp_bkgd_clr;
    case 1: return a.dp_frgd_clr;
    case 2: return host;
    case 3: return source_pixel(m, sx, sy);
    default: return 0;
    }
}

// Compare, mix and write of one destination pixel.
inline void draw(mach64_t *m, uint32_t dpix, int mono, uint32_t src)
{
    const mach64_accel_t &a = m->accel;
    // The destination is always read first, since both the compare and the mix may need it.
    const uint32_t dst = read_pixel(m, dpix, a.dst_size);
    const uint32_t cmp = a.clr_cmp_src ? src : dst;
    // Function 1 suppresses every write, 4 writes only where the compared pixel equals the colour,
    // 5 only where it differs. The remaining codes do not filter.
    switch (a.clr_cmp_fn) {
    case 1: return;
    case 4:
        if ((cmp & a.clr_cmp_mask) != a.clr_cmp_clr)
            return;
        break;
    case 5:
        if ((cmp & a.clr_cmp_mask) == a.clr_cmp_clr)
            return;
        break;
    default: break;
    }
    const uint32_t out = do_mix(mono ? a.mix_fg : a.mix_bg, dst, src);
    write_pixel(m, dpix, a.dst_size, out);
}

// count is the number of host data bits on offer, or -1 for no host data, which runs until the
// operation ends. Position and remaining counts live in accel, so a blit that runs out of bits
// resumes at the same pixel on the next write.
void blit_fill(uint32_t cpu_dat, int count, mach64_t *m)
{
    mach64_accel_t &a = m->accel;
    while (count && a.eng_busy) {
        const int x = a.dst_x_start + a.dst_x;
        const int y = a.dst_y_start + a.dst_y;
        const int sx = a.src_linear ? a.src_x : ((a.src_x + a.src_x_start) & 0xFFF);
        const int sy = (a.src_y + a.src_y_start) & 0xFFF;

        uint32_t host = 0;
        // Host pixels are taken from the low end: a 32-bit write with 8-bit host pixels feeds four
        // pixels, lowest byte first.
        if (a.host_data_colour) {
            host = cpu_dat;
            switch (a.host_size) {
            case 0: cpu_dat >>= 8; count -= 8; break;
            case 1: cpu_dat >>= 16; count -= 16; break;
            default: count -= 32; break;
            }
            // A short write can go below zero, for example 16 - 32. Without the clamp the negative
            // count would look like the endless -1 and the loop would go on without data.
            if (count < 0)
                count = 0;
        } else if (count > 0) {
            count--;
        }

        int mono;
        switch (a.source_mix) {
        case 0: mono = 1; break;
        // Indexed by absolute destination coordinates, so the pattern lines up across neighbouring
        // rectangles.
        case 1: mono = a.pattern[y & 7][x & 7]; break;
        case 2:
            if (a.host_lsb) {
                mono = cpu_dat & 1;
                cpu_dat >>= 1;
            } else {
                mono = (cpu_dat >> 31) & 1;
                cpu_dat <<= 1;
            }
            break;
        case 3: mono = source_pixel(m, sx, sy) ? 1 : 0; break;
        default: mono = 0; break;
        }

        // Only the write is suppressed outside the scissors. The pixel still consumes its host
        // data and moves the source, otherwise everything after a clipped pixel would shift.
        bool write = in_scissors(a, x, y);
        const uint32_t src = colour_of(m, mono ? a.source_fg : a.source_bg, host, sx, sy);
        // Polygon fill: a nonzero source pixel toggles drawing before the test, so the left edge
        // is drawn and the right edge is not. Source bits 0 1 0 0 1 0 draw pixels 1 to 3.
        if (m->dst_cntl & 0x40) {
            if (source_pixel(m, sx, sy))
                a.poly_draw = !a.poly_draw;
            if (!a.poly_draw)
                write = false;
        }
        if (write)
            draw(m, a.dst_offset + (uint32_t)x + a.dst_pitch * (uint32_t)y, mono, src);

        // Done for skipped pixels too, so the colour byte stays in step with the position. Only
        // the latched copies turn; the registers keep their values.
        if (m->dst_cntl & 0x80) {
            a.dp_bkgd_clr = rotate24(a.dp_bkgd_clr);
            a.dp_frgd_clr = rotate24(a.dp_frgd_clr);
        }
        a.src_x += a.xinc;
        a.dst_x += a.xinc;
        if (!a.src_linear) {
            // Source row used up: it starts over, which tiles it. With width 8 and a destination
            // of 20 pixels, columns 0-7 are read twice and then 0-3. In the two-part wrap, later
            // repeats use the second start and width.
            if (--a.src_x_count <= 0) {
                a.src_x = 0;
                if (a.src_wrap2) {
                    a.src_x_start = (int)((m->src_y_x_start >> 16) & 0xFFF);
                    a.src_x_count = a.src_width2;
                } else {
                    a.src_x_count = a.src_width1;
                }
            }
        }
        if (--a.x_count <= 0) {
            a.x_count = a.width;
            a.dst_x = 0;
            a.dst_y += a.yinc;
            // Reloaded because the two-part wrap may have replaced it during the row. A linear
            // source keeps src_x, so its data runs on from one row into the next.
            a.src_x_start = (int)((m->src_y_x >> 16) & 0xFFF);
            if (!a.src_linear) {
                a.src_x = 0;
                a.src_x_count = a.src_width1;
            }
            a.src_y += a.yinc;
            if (--a.src_y_count <= 0) {
                a.src_y = 0;
                if (a.src_wrap2) {
                    a.src_y_start = (int)(m->src_y_x_start & 0xFFF);
                    a.src_y_count = a.src_height2;
                } else {
                    a.src_y_count = a.src_height1;
                }
            }
            // Each row starts outside the polygon, so an odd number of edges cannot spill into the
            // next row.
            a.poly_draw = 0;
            if (--a.y_count <= 0) {
                a.eng_busy = 0;
                // On completion the destination X can move on by the width for the next operation:
                // X 100 and width 50 leave 150. The sum wraps within its 16 bits and never carries
                // out of the X half, whatever the drawing direction.
                if (m->dst_cntl & 8)
                    m->dst_y_x = (m->dst_y_x & 0xFFFF) | ((((m->dst_y_x >> 16) + (uint32_t)a.width) & 0xFFFF) << 16);
                if (m->dst_cntl & 0x10)
                    m->dst_y_x = (m->dst_y_x & 0xFFFF0000u) | (((m->dst_y_x & 0xFFFF) + (uint32_t)a.height) & 0xFFFF);
                return;
            }
            // With byte alignment on, each row of mono data starts at a new byte. A 13-pixel row
            // fed by a 32-bit write leaves 19 bits; 3 are dropped and the next row starts at bit
            // 16.
            if ((m->host_cntl & 1) && a.host_mono && count > 0) {
                const int rest = count & 7;
                if (a.host_lsb)
                    cpu_dat >>= rest;
                else
                    cpu_dat <<= rest;
                count -= rest;
            }
        }
    }
}

// Takes count as blit_fill does, but dst_x and dst_y are absolute coordinates here, not offsets
// from a start.
void blit_line(uint32_t cpu_dat, int count, mach64_t *m)
{
    mach64_accel_t &a = m->accel;
    while (count && a.eng_busy) {
        const int x = a.dst_x, y = a.dst_y;
        uint32_t host = 0;
        if (a.host_data_colour) {
            host = cpu_dat;
            switch (a.host_size) {
            case 0: cpu_dat >>= 8; count -= 8; break;
            case 1: cpu_dat >>= 16; count -= 16; break;
            default: count -= 32; break;
            }
            if (count < 0)
                count = 0;
        } else if (count > 0) {
            count--;
        }
        int mono;
        switch (a.source_mix) {
        case 0: mono = 1; break;
        case 1: mono = a.pattern[y & 7][x & 7]; break;
        case 2:
            mono = (cpu_dat >> 31) & 1;
            cpu_dat <<= 1;
            break;
        case 3: mono = source_pixel(m, a.src_x, a.src_y) ? 1 : 0; break;
        default: mono = 0; break;
        }

        bool write = true;
        // Polygon outlines thin an x-major line, which can have several pixels in a row; a y-major
        // line changes row at each step and needs no thinning. Going left, a pixel passes when the
        // error term is not negative, which is the one just before the Y step.
        if ((m->dst_cntl & 0x40) && !(m->dst_cntl & 4)) {
            if (m->dst_cntl & 1)
                write = (uint32_t)a.err < m->dst_bres_inc + m->dst_bres_dec;
            else
                write = a.err >= 0;
        }
        // The last pixel is left out unless bit 5 is set, so joined lines need not draw the shared
        // point twice, which would show with an XOR mix.
        if (a.len == 1 && !(m->dst_cntl & 0x20))
            write = false;
        if (!in_scissors(a, x, y))
            write = false;
        if (write) {
            const uint32_t src = colour_of(m, mono ? a.source_fg : a.source_bg, host, a.src_x, a.src_y);
            draw(m, a.dst_offset + (uint32_t)x + a.dst_pitch * (uint32_t)y, mono, src);
        }

        // Tested before stepping, so a line of length n visits exactly n pixels. The end position
        // is not written back to dst_y_x.
        if (--a.len <= 0) {
            a.eng_busy = 0;
            return;
        }
        const bool y_major = m->dst_cntl & 4;
        if (y_major) {
            a.dst_y += a.yinc;
            a.src_y += a.yinc;
        } else {
            a.dst_x += a.xinc;
            a.src_x += a.xinc;
        }
        // The error term and its steps are 19-bit signed registers: raw 32-bit guest values
        // would overflow the sum, so the step wraps as the chip's adder does.
        if (a.err < 0) {
            // A negative term steps the major axis only; otherwise the minor axis steps too. With
            // a term of -1, inc 4 and dec -6 it runs -1, 3, -3, 1, -5, -1: two minor steps in five
            // pixels.
            a.err = bres_sext19(a.err + bres_sext19(m->dst_bres_inc));
        } else {
            a.err = bres_sext19(a.err + bres_sext19(m->dst_bres_dec));
            if (y_major) {
                a.dst_x += a.xinc;
                a.src_x += a.xinc;
            } else {
                a.dst_y += a.yinc;
                a.src_y += a.yinc;
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Emulation thread side

void mach64_queue(mach64_t *m, uint32_t addr, uint32_t val, uint32_t type)
{
    // Aligns the address down to the access size, so the worker can split the value into byte
    // lanes: a word at 0x10F is queued as 0x10E.
    switch (type) {
    case MACH64_FIFO_WRITE_WORD: addr &= 0x3FE; break;
    case MACH64_FIFO_WRITE_DWORD: addr &= 0x3FC; break;
    default: addr &= 0x3FF; break;
    }
    if (!m->fifo_thread_handle) { // no worker: the engine runs on this thread
        // The type sits in the top byte and the register offset in the low 10 bits;
        // mach64_process_entry unpacks the same layout.
        const fifo_entry_t e{(type << 24) | addr, val};
        mach64_process_entry(m, e);
        return;
    }
    accel_fifo_queue(m, addr, val, type);
}

// Needed before the emulation thread reads engine registers, because the worker changes them, for
// example dst_y_x at the end of a fill.
void mach64_wait_fifo_idle(mach64_t *m) { accel_fifo_wait_drained(m); }

uint8_t mach64_accel_readb(mach64_t *m, uint32_t addr)
{
    addr &= 0x3FF;
    // Answered without waiting, so the guest sees the real queue level. Waking the worker keeps a
    // polling guest from waiting on a sleeping queue. The low two bytes read FFh only when the
    // queue is full, and 0 otherwise.
    if (addr >= 0x310 && addr <= 0x313) {
        const uint32_t n = pending(m);
        if (n)
            thread_set_event(m->fifo_wake_event);
        return (addr <= 0x311 && n > ACCEL_FIFO_MASK) ? 0xFF : 0;
    }
    // Bit 0 reports work still queued, again without draining the queue first.
    if (addr >= 0x338 && addr <= 0x33B)
        return (addr == 0x338 && pending(m)) ? 1 : 0;
    // From here on the value may depend on queued writes, so they have to be finished first.
    mach64_wait_fifo_idle(m);
    if ((addr & 0x3FC) == 0x288)
        return (uint8_t)(m->pat_cntl >> (8 * (addr & 3)));
    const view_t v = engine_view(m, addr);
    return v.reg ? (uint8_t)(*v.reg >> v.shift) : 0;
}

// ---------------------------------------------------------------------------------------------
// Worker side

void mach64_fifo_thread(mach64_t *m)
{
    accel_fifo_worker(m, [](mach64_t *c, fifo_entry_t &e) { mach64_process_entry(c, e); }, [](mach64_t *) {});
}

void mach64_process_entry(mach64_t *m, const fifo_entry_t &e)
{
    const uint32_t addr = e.addr_type & 0x3FF;
    const uint32_t val = e.val;
    switch (e.addr_type >> 24) {
    case MACH64_FIFO_WRITE_BYTE: mach64_accel_write_fifo(m, addr, (uint8_t)val); break;
    case MACH64_FIFO_WRITE_WORD:
        // The whole window is one data port; the offset within it is ignored. The word goes on as
        // one piece, since splitting it would break up 16-bit host pixels. In mono order 0x1234
        // becomes 0x34120000.
        if (addr >= 0x200 && addr < 0x240) {
            // Monochrome data most significant bit first: memory order, aligned on top.
            const uint32_t d = mono_msb_first(m) ? ((val & 0xFF) << 24) | ((val & 0xFF00) << 8) : (val & 0xFFFF);
            mach64_blit(d, 16, m);
        } else {
            // The low byte goes first, so a trigger in the high byte finds the low one already
            // stored.
            mach64_accel_write_fifo(m, addr, (uint8_t)val);
            mach64_accel_write_fifo(m, addr + 1, (uint8_t)(val >> 8));
        }
        break;
    case MACH64_FIFO_WRITE_DWORD:
        if (addr >= 0x200 && addr < 0x240) {
            // The swap puts the lowest-addressed byte on top, where mono data is taken from first:
            // 0x44332211 becomes 0x11223344.
            mach64_blit(mono_msb_first(m) ? __builtin_bswap32(val) : val, 32, m);
        } else if (addr == 0x32C) {
            // Stored whole before loading, so the record pointer and the load bits are complete
            // and the load runs once.
            m->context_load_cntl = val;
            if (val & 0x30000)
                mach64_load_context(m);
        } else {
            // Ascending order matters: in a dword to 0x118 the byte at 0x11B comes last and starts
            // the fill with width and height already in place.
            for (int i = 0; i < 4; i++)
                mach64_accel_write_fifo(m, addr + (uint32_t)i, (uint8_t)(val >> (8 * i)));
        }
        break;
    default: break;
    }
}

void mach64_accel_write_fifo(mach64_t *m, uint32_t addr, uint8_t val)
{
    addr &= 0x3FF;
    if (addr >= 0x200 && addr < 0x240) {
        mach64_blit(mono_msb_first(m) ? (uint32_t)val << 24 : val, 8, m);
        return;
    }
    // One write fans out over several registers and is also kept in gui_traj_cntl for reading
    // back. A byte of 0x15 at 0x333 sets pat_cntl to 5 and bit 0 of host_cntl to 1.
    if ((addr & 0x3FC) == 0x330) {
        store(engine_view(m, addr), val);
        switch (addr & 3) {
        case 0: m->dst_cntl = (m->dst_cntl & ~0xFFu) | val; break;
        case 1: m->dst_cntl = (m->dst_cntl & ~0xFF00u) | ((uint32_t)val << 8); break;
        case 2: m->src_cntl = (m->src_cntl & ~0xFFu) | val; break;
        default:
            m->pat_cntl = val & 7;
            m->host_cntl = (m->host_cntl & ~1u) | ((val >> 4) & 1);
            break;
        }
        return;
    }
    store(engine_view(m, addr), val);
    switch (addr) {
    // The bytes at 0x11B and 0x11F land in bits 24-31 of dst_height_width. The one at 0x113 is not
    // stored, but it ends a dword write to 0x110. Bit 7 set writes the size without starting a
    // fill.
    case 0x113:
    case 0x11B:
    case 0x11F:
        if (!(val & 0x80)) {
            mach64_start_fill(m);
            if (((m->dst_height_width >> 16) & 0x7FF) && (m->dst_height_width & 0x7FF) &&
                !takes_host_data(m->accel))
                mach64_blit(0, -1, m);
        }
        break;
    case 0x123:
        // Top byte of dst_bres_lnth, with bit 7 holding back the start as for fills. A line that
        // needs host data stays busy here and is drawn by the writes that follow.
        if (!(val & 0x80)) {
            mach64_start_line(m);
            if ((m->dst_bres_lnth & 0x7FFF) && !takes_host_data(m->accel))
                mach64_blit(0, -1, m);
        }
        break;
    case 0x32E:
    case 0x32F:
        if (m->context_load_cntl & 0x30000)
            mach64_load_context(m);
        break;
    default: break;
    }
}

void mach64_start_fill(mach64_t *m)
{
    mach64_accel_t &a = m->accel;
    start_common(m);
    a.dst_x_start = (int)((m->dst_y_x >> 16) & 0xFFF);
    a.dst_y_start = (int)(m->dst_y_x & 0xFFF);
    // Offsets from the start corner; with a negative direction they count down from 0.
    a.dst_x = a.dst_y = 0;
    a.width = (int)((m->dst_height_width >> 16) & 0x1FFF);
    a.height = (int)(m->dst_height_width & 0x1FFF);
    a.x_count = a.width;
    a.y_count = a.height;
    a.src_x_start = (int)((m->src_y_x >> 16) & 0xFFF);
    a.src_y_start = (int)(m->src_y_x & 0xFFF);
    a.src_x = a.src_y = 0;
    // The largest int stands for no wrapping. It is used for a linear source, for rows when bit 0
    // of src_cntl is clear, and below for a zero width or height.
    a.src_x_count = a.src_linear ? 0x7FFFFFFF : a.src_width1;
    a.src_y_count = (m->src_cntl & 1) ? a.src_height1 : 0x7FFFFFFF;
    if (a.src_x_count <= 0)
        a.src_x_count = 0x7FFFFFFF;
    if (a.src_y_count <= 0)
        a.src_y_count = 0x7FFFFFFF;
    a.eng_line = 0;
    // An empty rectangle ends at once, so host data written afterwards is ignored by mach64_blit.
    if (!a.width || !a.height)
        a.eng_busy = 0;
}

void mach64_start_line(mach64_t *m)
{
    mach64_accel_t &a = m->accel;
    start_common(m);
    a.dst_x = (int)((m->dst_y_x >> 16) & 0xFFF);
    a.dst_y = (int)(m->dst_y_x & 0xFFF);
    a.src_x = (int)((m->src_y_x >> 16) & 0xFFF);
    a.src_y = (int)(m->src_y_x & 0xFFF);
    a.len = (int)(m->dst_bres_lnth & 0x7FFF);
    // Sign-extended from 19 bits: 0x7FFFF starts the line with -1.
    a.err = bres_sext19(m->dst_bres_err);
    a.eng_line = 1;
    if (!a.len)
        a.eng_busy = 0;
}

void mach64_blit(uint32_t cpu_dat, int count, mach64_t *m)
{
    // Host data that arrives with no operation running is dropped, including what is left over
    // after the last pixel.
    if (!m->accel.eng_busy)
        return;
    if (m->accel.eng_line)
        blit_line(cpu_dat, count, m);
    else
        blit_fill(cpu_dat, count, m);
}

void mach64_load_context(mach64_t *m)
{
    // Each record names the next one: a chain that loops back is cut after one pass over
    // every possible record.
    for (int guard = 0; (m->context_load_cntl & 0x30000) && guard < 0x4000; guard++) {
        // The low 14 bits number records of 256 bytes downwards from the top of a 4 MB space: 0
        // gives 0x3FFF00 and 1 gives 0x3FFE00. Smaller memory folds the address with vram_mask.
        const uint32_t base = (~(m->context_load_cntl << 8)) & m->vram_mask & 0x3FFF00;
        auto rd = [&](uint32_t off) {
            return vram_load32(&m->svga.vram[(base + off) & m->vram_mask & ~3u]);
        };
        m->context_mask = rd(0);
        // The first dword of the record says which registers it supplies; a clear bit leaves that
        // register unchanged.
        const uint32_t mask = m->context_mask;
        // The offset is four times the bit number, so bit 10 is at 0x28.
        struct item {
            int bit;
            uint32_t off;
            uint32_t *reg;
        };
        // Plain copies only. Bits 4 and 27 have side effects and are handled separately.
        const item items[] = {
            {2, 0x08, &m->dst_off_pitch},       {3, 0x0C, &m->dst_y_x},
            {5, 0x14, &m->dst_bres_err},        {6, 0x18, &m->dst_bres_inc},
            {7, 0x1C, &m->dst_bres_dec},        {8, 0x20, &m->src_off_pitch},
            {9, 0x24, &m->src_y_x},             {10, 0x28, &m->src_height1_width1},
            {11, 0x2C, &m->src_y_x_start},      {12, 0x30, &m->src_height2_width2},
            {13, 0x34, &m->pat_reg0},           {14, 0x38, &m->pat_reg1},
            {15, 0x3C, &m->sc_left_right},      {16, 0x40, &m->sc_top_bottom},
            {17, 0x44, &m->dp_bkgd_clr},        {18, 0x48, &m->dp_frgd_clr},
            {21, 0x54, &m->dp_pix_width},       {22, 0x58, &m->dp_mix},
            {23, 0x5C, &m->dp_src},             {24, 0x60, &m->clr_cmp_clr},
            {25, 0x64, &m->clr_cmp_mask},       {26, 0x68, &m->clr_cmp_cntl},
        };
        for (const item &it : items) {
            if (mask & (1u << it.bit))
                *it.reg = rd(it.off);
            // Tied to the table position, not to bit 3 of the mask, so the size is loaded even
            // when the record leaves dst_y_x alone.
            if (it.bit == 3 && (mask & (1u << 4))) {
                // DST_HEIGHT_WIDTH comes after DST_Y_X and may start a fill.
                m->dst_height_width = rd(0x10);
                if (!(m->dst_height_width & 0x80000000u)) {
                    mach64_start_fill(m);
                    if (!takes_host_data(m->accel))
                        mach64_blit(0, -1, m);
                }
            }
        }
        // Sent through the normal write path so that it spreads over dst_cntl, src_cntl, pat_cntl
        // and host_cntl as a guest write does.
        if (mask & (1u << 27)) {
            const uint32_t v = rd(0x6C);
            for (int i = 0; i < 4; i++)
                mach64_accel_write_fifo(m, 0x330 + (uint32_t)i, (uint8_t)(v >> (8 * i)));
        }
        // Read last, as it replaces the pointer this record was found with. Its load bits decide
        // whether the loop goes on to another record.
        m->context_load_cntl = rd(0x70);
    }
    // True only when the guard ran out, since the loop otherwise ends with these bits clear.
    if (m->context_load_cntl & 0x30000) {
        pclog_limited("Mach64: context load chain does not end, stopped\n");
        m->context_load_cntl &= ~0x30000u;
    }
}
