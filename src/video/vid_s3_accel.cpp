// S3 Vision864 / Trio drawing engine: the 8514-style ports and the accelerator window queue
// their writes; the worker executes them against the engine registers and video memory.
#include <cstring>

#include "core/log.h"
#include "core/timer.h"
#include "video/vid_s3.h"
#include "video/video.h"

namespace {

// Bits 0-1 stay, bits 2-15 move up to 4-17, and bits 16-17 drop into 2-3; bits 18 and up are
// untouched. For example 10004h becomes 14h. The mapping is one to one, and since the low two bits
// survive, the bytes of an aligned 16- or 32-bit pixel stay adjacent.
inline uint32_t chain4_addr(uint32_t a)
{
    return (a & 0xFFFC0003u) | ((a & 0xFFFCu) << 2) | ((a >> 14) & 0x0Cu);
}

// Flipping the sign bit and subtracting its weight extends the sign without a branch: 1FFFh gives
// FFFh - 1000h = -1, while 0005h stays 5. Bits above the field are dropped first.
inline int sext13(uint32_t v) { return (int)((v & 0x1FFF) ^ 0x1000) - 0x1000; }
inline int16_t sext14(uint32_t v) { return (int16_t)(((v & 0x3FFF) ^ 0x2000) - 0x2000); }

inline int bytes_per_pixel(const s3_t *s3) { return s3->bpp_mode == 0 ? 1 : s3->bpp_mode == 1 ? 2 : 4; }

// Values are held in 32 bits whatever the depth, so they must be cut to the pixel size before they
// are compared, or stray upper bits would make equal colours differ.
inline uint32_t pixel_cut(const s3_t *s3, uint32_t v)
{
    return s3->bpp_mode == 0 ? (v & 0xFF) : s3->bpp_mode == 1 ? (v & 0xFFFF) : v;
}

// p counts pixels, not bytes. It is scaled to a byte address before chain4_addr and the mask, so p
// = 3 in 16-bit mode starts from byte 6. The mask is applied last, which makes addresses outside
// video memory wrap instead of running past the buffer.
uint32_t read_pixel(const s3_t *s3, uint32_t p)
{
    const uint8_t *vram = s3->svga.vram;
    switch (s3->bpp_mode) {
    case 0: return vram_load8(&vram[chain4_addr(p) & s3->vram_mask]);
    case 1: {
        const uint32_t a = chain4_addr(p * 2) & s3->vram_mask;
        return vram_load16(&vram[a]);
    }
    default: {
        const uint32_t a = chain4_addr(p * 4) & s3->vram_mask;
        return vram_load32(vram + a);
    }
    }
}

// Uses the same address steps as read_pixel; the two must change together or a read-modify-write
// would hit different bytes.
void write_pixel(s3_t *s3, uint32_t p, uint32_t v)
{
    uint8_t *vram = s3->svga.vram;
    uint32_t a;
    switch (s3->bpp_mode) {
    case 0:
        a = chain4_addr(p) & s3->vram_mask;
        vram_store8(&vram[a], (uint8_t)v);
        break;
    case 1:
        a = chain4_addr(p * 2) & s3->vram_mask;
        vram_store16(&vram[a], (uint16_t)v);
        break;
    default:
        a = chain4_addr(p * 4) & s3->vram_mask;
        vram_store32(vram + a, v);
        break;
    }
    // The page is marked by the final masked address, after the chain-4 shuffle, because that is
    // where the bytes really changed.
    svga_mark_page(s3->svga.changed_pages, a);
}

// The inverting functions also set bits above the pixel size, so the result is not a valid pixel
// until pixel_cut has been applied, which pixel_step does after the write mask.
uint32_t mix_op(int fn, uint32_t d, uint32_t s)
{
    switch (fn & 15) {
    case 0: return ~d;
    case 1: return 0;
    case 2: return ~0u;
    case 3: return d;
    case 4: return ~s;
    case 5: return s ^ d;
    case 6: return ~(s ^ d);
    case 7: return s;
    case 8: return ~(s & d);
    case 9: return d | ~s;
    case 10: return ~d | s;
    case 11: return s | d;
    case 12: return s & d;
    case 13: return ~d & s;
    case 14: return d & ~s;
    default: return ~(s | d);
    }
}

// Value 2 takes the foreground/background choice from CPU mask bits, and 3 takes it from the
// source pixel in video memory. The other values leave CPU data to be treated as colour.
inline int pix_cntl_mode(const s3_t *s3) { return (s3->accel.MULTIFUNC[S3_PIX_CNTL] >> 6) & 3; }
inline int bus_code(const s3_t *s3) { return (s3->accel.CMD >> 9) & 3; }

// The mask bit tested per pixel: bit 7, 15 or 31 by bus size.
inline int mask_bit(const s3_t *s3)
{
    switch (bus_code(s3)) {
    case 0: return 7;
    case 1: return 15;
    case 2: return 31;
    // The Trio32 takes code 3 mask data in 8-bit pieces (see pixel_word and pixel_dword), so its
    // test bit is 7; the other chips take it as left-aligned 32-bit data.
    default: return s3->chip == S3_TRIO32 ? 7 : 31;
    }
}

// The bank counts megabytes, but engine addresses count pixels, hence the shift by pixel size:
// bank 1 in 16-bit mode is 100000h >> 1 = 80000h pixels. A non-zero field in MULT_MISC2 bits 4-6
// overrides MULT_MISC bits 2-3.
uint32_t src_base(const s3_t *s3)
{
    const uint16_t m2 = s3->accel.MULTIFUNC[S3_MULT_MISC2];
    uint32_t mb = (m2 & 0x70) ? ((m2 >> 4) & 3) : ((s3->accel.MULTIFUNC[S3_MULT_MISC] >> 2) & 3);
    const int sh = s3->bpp_mode == 0 ? 0 : s3->bpp_mode == 1 ? 1 : 2;
    return (mb << 20) >> sh;
}

// Same scheme as src_base with the destination fields: MULT_MISC2 bits 0-2 if non-zero, else
// MULT_MISC bits 0-1.
uint32_t dst_base(const s3_t *s3)
{
    const uint16_t m2 = s3->accel.MULTIFUNC[S3_MULT_MISC2];
    uint32_t mb = (m2 & 0x07) ? (m2 & 3) : (s3->accel.MULTIFUNC[S3_MULT_MISC] & 3);
    const int sh = s3->bpp_mode == 0 ? 0 : s3->bpp_mode == 1 ? 1 : 2;
    return (mb << 20) >> sh;
}

// All four edges are inclusive. Coordinates are compared as unsigned 12-bit values, so x = -1
// becomes FFFh and falls outside unless the right edge is also at least FFFh.
inline bool in_scissors(const s3_t *s3, int x, int y)
{
    const uint16_t *m = s3->accel.MULTIFUNC;
    const uint32_t ux = (uint32_t)x & 0xFFF, uy = (uint32_t)y & 0xFFF;
    return ux >= m[S3_SCISSORS_L] && ux <= m[S3_SCISSORS_R] && uy >= m[S3_SCISSORS_T] && uy <= m[S3_SCISSORS_B];
}

// One pixel: src is the source pixel (0 for lines and fills), with_src tells whether the
// command reads a source (BitBLT and patterns: PIX_CNTL mode 3 applies).
void pixel_step(s3_t *s3, int x, int y, uint32_t dest, uint32_t src, bool with_src, uint32_t mix_dat,
                uint32_t cpu_dat, bool poly = false)
{
    // A clipped pixel only skips the drawing; the caller still advances its position and its CPU
    // data, so the pixels that follow stay aligned with their bits.
    if (!in_scissors(s3, x, y))
        return;
    auto &a = s3->accel;
    const bool mode3 = with_src && pix_cntl_mode(s3) == 3;
    const uint32_t rd = pixel_cut(s3, a.RD_MASK);
    int bit;
    // In mode 3 the foreground mix is chosen only when every bit set in RD_MASK is also set in the
    // source pixel. With RD_MASK 04h, source 06h selects foreground and 03h background.
    if (mode3)
        bit = (src & rd) == rd;
    else
        bit = (mix_dat >> mask_bit(s3)) & 1;
    const uint8_t mix = bit ? a.FRGD_MIX : a.BKGD_MIX;
    // Bits 5-6 of a mix register choose the colour and bits 0-3 the operation. For a solid polygon
    // the colour choice comes from FRGD_MIX in either case, while the operation still follows the
    // selected mix.
    const uint8_t colour_mix = poly ? a.FRGD_MIX : mix;
    uint32_t s;
    switch ((colour_mix >> 5) & 3) {
    case 0: s = a.BKGD_COLOR; break;
    case 1: s = a.FRGD_COLOR; break;
    case 2: s = cpu_dat; break;
    default: s = with_src ? (mode3 ? (uint32_t)((src & rd) == rd) : src) : 0; break;
    }
    s = pixel_cut(s3, s);
    // Compare mode 2 drops pixels whose source colour equals COLOR_CMP and mode 3 drops those that
    // differ; 0 and 1 let everything through. The test is on the incoming colour, not on what is
    // already in video memory.
    const int cmp = (a.MULTIFUNC[S3_MULT_MISC] >> 7) & 3;
    const uint32_t cc = pixel_cut(s3, a.COLOR_CMP);
    if ((cmp == 2 && s == cc) || (cmp == 3 && s != cc))
        return;
    const uint32_t d = read_pixel(s3, dest);
    const uint32_t n = mix_op(mix, d, s);
    // Bits clear in WRT_MASK keep the old destination: with n = ABh, d = 34h and mask 0Fh the
    // stored pixel is 3Bh.
    write_pixel(s3, dest, pixel_cut(s3, (n & a.WRT_MASK) | (d & ~a.WRT_MASK)));
}

// Moves both data streams on by one pixel. Colour is used from the low end: 44332211h in 8-bit
// mode gives 11h, 22h, 33h, 44h. Mask bits are used from the top, and ones are shifted in, so the
// all-ones mask of a command without CPU data stays foreground for any length.
inline void advance_data(const s3_t *s3, uint32_t &mix_dat, uint32_t &cpu_dat)
{
    cpu_dat = s3->bpp_mode == 0 ? cpu_dat >> 8 : cpu_dat >> 16;
    mix_dat = (mix_dat << 1) | 1;
}

// Polygon edges: the step of an edge whose registers changed.
void poly_edges(s3_t *s3)
{
    auto &a = s3->accel;
    if (a.edge1_dirty) {
        // Edge positions are fixed point with 20 fraction bits, the whole pixel being in the top
        // 12 bits.
        const int32_t end = (int32_t)((uint32_t)a.DESTX_DIASTP << 20);
        const int dy = a.DESTY_AXSTP - a.poly_cy;
        // An edge with no height has no slope to divide out, so its x jumps straight to the end
        // point. For edge 1 poly_x must follow, since it is where the next span begins.
        if (dy == 0) {
            a.poly_dx1 = 0;
            a.poly_x1 = end;
            a.poly_x = a.poly_x1 >> 20;
        } else {
            // Going from x = 10 to x = 30 over 5 lines gives 20 << 20 divided by 5, or 400000h,
            // which is 4 pixels a line. The difference is taken in 64 bits because two 32-bit
            // positions of opposite sign can overflow 32.
            a.poly_dx1 = (int32_t)(((int64_t)end - a.poly_x1) / dy);
        }
        // With the flag cleared, an edge whose end point is not rewritten keeps its slope and its
        // fraction in the next polygon command, so one long edge can span several commands.
        a.edge1_dirty = 0;
    }
    if (a.edge2_dirty) {
        const int32_t end = (int32_t)((uint32_t)a.DESTX_DIASTP2 << 20);
        const int dy = a.DESTY_AXSTP2 - a.poly_cy2;
        if (dy == 0) {
            a.poly_dx2 = 0;
            a.poly_x2 = end;
        } else {
            a.poly_dx2 = (int32_t)(((int64_t)end - a.poly_x2) / dy);
        }
        a.edge2_dirty = 0;
    }
}

// Leaves the current position where the next polygon section can continue. The registers are set
// directly and not through the port path, which would reload poly_x1 and poly_x2 from whole pixels
// and lose their fractions.
void poly_finish(s3_t *s3)
{
    auto &a = s3->accel;
    a.CUR_X = (uint16_t)((a.poly_x1 >> 20) & 0xFFF);
    a.CUR_X2 = (uint16_t)((a.poly_x2 >> 20) & 0xFFF);
    a.CUR_Y = a.CUR_Y2 = (uint16_t)(a.poly_cy & 0xFFF);
}

inline bool poly_active(const s3_t *s3)
{
    return s3->accel.poly_cy < s3->accel.DESTY_AXSTP && s3->accel.poly_cy2 < s3->accel.DESTY_AXSTP2;
}

// Clearing poly_started makes poly_draw reload its x from the new poly_x; without it the next line
// would start at the end of the previous one.
void poly_next_line(s3_t *s3)
{
    auto &a = s3->accel;
    a.poly_x1 += a.poly_dx1;
    a.poly_x2 += a.poly_dx2;
    a.poly_x = a.poly_x1 >> 20;
    a.poly_cy++;
    a.poly_cy2++;
    a.poly_started = 0;
}

// Draws polygon pixels: up to count of them (count < 0: to the end).
void poly_draw(s3_t *s3, int count, uint32_t mix_dat, uint32_t cpu_dat, bool pattern)
{
    // The fill can stop after any pixel and resume on the next CPU write, because poly_px,
    // poly_started and the edge positions all live in the register block and not in locals.
    auto &a = s3->accel;
    const uint32_t dbase = dst_base(s3), sbase = src_base(s3);
    while (poly_active(s3)) {
        if (!a.poly_started) {
            a.poly_px = a.poly_x;
            a.poly_started = 1;
        }
        const int end = a.poly_x2 >> 20;
        // The edges may cross or be given in either order, so each line picks its own direction.
        // Both end pixels are drawn, so a span always has at least one.
        const int step = end >= a.poly_x ? 1 : -1;
        for (;;) {
            // Tested before drawing, so running out of data leaves poly_px on the first pixel not
            // yet drawn. A negative count never reaches zero and runs to the end.
            if (count == 0)
                return;
            const int x = a.poly_px, y = a.poly_cy;
            const uint32_t dest = dbase + (uint32_t)(y * s3->width) + (uint32_t)x;
            uint32_t src = 0;
            // The 8 x 8 tile is indexed by the destination coordinates, which keeps the pattern
            // continuous between neighbouring polygons. pattern_origin is the one worked out by
            // the setup of command 7.
            if (pattern)
                src = read_pixel(s3, (uint32_t)a.pattern_origin + sbase + (uint32_t)((y & 7) * s3->width) +
                                         (uint32_t)(x & 7));
            pixel_step(s3, x, y, dest, src, pattern, mix_dat, cpu_dat, !pattern);
            advance_data(s3, mix_dat, cpu_dat);
            if (count > 0)
                count--;
            if (x == end)
                break;
            a.poly_px += step;
        }
        poly_next_line(s3);
    }
    poly_finish(s3);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Commands

void s3_accel_start(int count, int cpu_input, uint32_t mix_dat, uint32_t cpu_dat, s3_t *s3)
{
    // Called in two ways: with count -1 and no CPU input to set up a new command, and with CPU
    // data to continue the one already set up. Progress is kept in the accel working state, so a
    // command can be fed over many calls.
    auto &a = s3->accel;
    // The command is in CMD bits 13-15. On the Trio64 bit 11 adds 8, so polygon fill 3 becomes
    // polygon pattern fill 11.
    int cmd = a.CMD >> 13;
    if (s3->chip == S3_TRIO64 && (a.CMD & 0x800))
        cmd += 8;
    // Makes the next read of port 9AE9h report busy once, even if the worker has already finished.
    s3->engine_touched.store(1, std::memory_order_relaxed);

    if (!cpu_input) {
        mix_dat = ~0u;
        cpu_dat = 0;
    } else if (pix_cntl_mode(s3) != 2) {
        // Colour data: count bytes become pixels by the pixel size.
        switch (s3->bpp_mode) {
        case 0:
        case 2: break;
        // Two bytes make one 16-bit pixel. A lone byte gives a count of 0 and is dropped by the
        // check below.
        case 1: count /= 2; break;
        default:
            // A 32-bit pixel sent over a 16-bit bus arrives in two calls, low half first: 3344h is
            // held back, then 1122h completes 11223344h and one pixel is drawn.
            if (count == 2) {
                if (!a.half_pixel_valid) {
                    a.half_pixel = cpu_dat & 0xFFFF;
                    a.half_pixel_valid = 1;
                    return;
                }
                cpu_dat = a.half_pixel | (cpu_dat << 16);
                a.half_pixel_valid = 0;
                count = 1;
            } else {
                count /= 4;
            }
            break;
        }
        if (count <= 0)
            return;
    }

    const bool setup = !cpu_input && count == -1;
    // With CMD bit 8 set, the setup call only loads the working state and returns; the pixels are
    // drawn as CPU data arrives.
    const bool wait_cpu = (a.CMD & 0x100) != 0;

    switch (cmd) {
    case 1: { // line
        if (setup) {
            a.cx = sext13(a.CUR_X);
            a.cy = sext13(a.CUR_Y);
            // The count is one less than the number of pixels: MAJ_AXIS_PCNT = 4 draws 5. A
            // negative value draws nothing.
            a.sy = a.MAJ_AXIS_PCNT;
            if (wait_cpu)
                return;
        }
        while (a.sy >= 0 && count != 0) {
            const uint32_t dest = (uint32_t)a.cx + (uint32_t)(a.cy * s3->width);
            pixel_step(s3, a.cx, a.cy, dest, 0, false, mix_dat, cpu_dat);
            advance_data(s3, mix_dat, cpu_dat);
            if (count > 0)
                count--;
            if (a.sy == 0) {
                // A negative sy marks the line as finished, so CPU data that arrives late draws
                // nothing. The last pixel's position goes back to CUR_X and CUR_Y so that a
                // following line can start from it.
                a.sy = -1;
                a.CUR_X = (uint16_t)(a.cx & 0x1FFF);
                a.CUR_Y = (uint16_t)(a.cy & 0x1FFF);
                break;
            }
            // Bit 3 selects a line in one of eight fixed directions, 45 degrees apart, from CMD
            // bits 5-7. Since y grows downwards, direction 2 (0, -1) goes up.
            if (a.CMD & 8) {
                static const int8_t ddx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
                static const int8_t ddy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
                const int dir = (a.CMD >> 5) & 7;
                a.cx += ddx[dir];
                a.cy += ddy[dir];
            } else {
                const int xs = (a.CMD & 0x20) ? 1 : -1, ys = (a.CMD & 0x80) ? 1 : -1;
                const bool ymajor = (a.CMD & 0x40) != 0;
                // Below MAJ_AXIS_PCNT only the major axis moves; otherwise both do. With a count
                // of 4, DESTY_AXSTP 4, DESTX_DIASTP -4 and ERR_TERM 0, the term goes 0, 4, 0, 4,
                // 0, so the line moves 4 pixels along and 2 across.
                if (a.ERR_TERM < a.MAJ_AXIS_PCNT) {
                    a.ERR_TERM = (int16_t)(a.ERR_TERM + a.DESTY_AXSTP);
                    if (ymajor)
                        a.cy += ys;
                    else
                        a.cx += xs;
                } else {
                    // DESTX_DIASTP is unsigned but holds a sign-extended value; the cast back to
                    // 16 bits makes the sum come out right: 4 + FFFCh wraps to 0.
                    a.ERR_TERM = (int16_t)(a.ERR_TERM + a.DESTX_DIASTP);
                    a.cx += xs;
                    a.cy += ys;
                }
            }
            a.sy--;
        }
        break;
    }

    case 2: { // rectangle fill
        if (setup) {
            a.sx = a.MAJ_AXIS_PCNT & 0xFFF;
            a.sy = a.MULTIFUNC[S3_MIN_AXIS_PCNT] & 0xFFF;
            a.cx = sext13(a.CUR_X);
            a.cy = sext13(a.CUR_Y);
            // dest_addr holds only the start of the row; x is added per pixel, which lets cx
            // return to the left without touching the address.
            a.dest_addr = dst_base(s3) + (uint32_t)(a.cy * s3->width);
            if (wait_cpu)
                return;
        }
        const int xs = (a.CMD & 0x20) ? 1 : -1, ys = (a.CMD & 0x80) ? 1 : -1;
        while (a.sy >= 0 && count != 0) {
            pixel_step(s3, a.cx, a.cy, a.dest_addr + (uint32_t)a.cx, 0, false, mix_dat, cpu_dat);
            advance_data(s3, mix_dat, cpu_dat);
            if (count > 0)
                count--;
            a.cx += xs;
            // The test comes before the decrement, so a row has MAJ_AXIS_PCNT + 1 pixels, and the
            // number of rows is likewise MIN_AXIS_PCNT + 1.
            if (a.sx-- == 0) {
                a.sx = a.MAJ_AXIS_PCNT & 0xFFF;
                a.cx = sext13(a.CUR_X);
                a.cy += ys;
                a.dest_addr += (uint32_t)(ys * s3->width);
                a.sy--;
                // At the end x is back at its starting column and y is one row past the last one
                // drawn, so a second fill continues directly after the first.
                if (a.sy < 0) {
                    a.CUR_X = (uint16_t)(a.cx & 0x1FFF);
                    a.CUR_Y = (uint16_t)(a.cy & 0x1FFF);
                }
                // Data left over at the end of a row is thrown away, so each row starts on a fresh
                // unit. A row of 10 pixels fed with 16 mask bits uses 10 and drops 6.
                if (cpu_input)
                    return;
            }
        }
        break;
    }

    case 6:   // BitBLT
    case 7: { // pattern fill
        const bool pattern = cmd == 7;
        if (setup) {
            a.sx = a.MAJ_AXIS_PCNT & 0xFFF;
            a.sy = a.MULTIFUNC[S3_MIN_AXIS_PCNT] & 0xFFF;
            a.dx = sext13(a.DESTX_DIASTP);
            a.dy = sext13(a.DESTY_AXSTP);
            a.dest_addr = dst_base(s3) + (uint32_t)(a.dy * s3->width);
            if (pattern) {
                // For a pattern, CUR_X and CUR_Y give the tile's place in video memory, and the
                // starting cell comes from the low three bits of the destination. Fills with
                // different corners therefore line up with each other.
                a.pattern_origin = sext13(a.CUR_X) + sext13(a.CUR_Y) * s3->width;
                a.cx = a.DESTX_DIASTP & 7;
                a.cy = a.DESTY_AXSTP & 7;
                a.src_addr = (uint32_t)a.pattern_origin + src_base(s3) + (uint32_t)(s3->width * a.cy);
            } else {
                a.cx = sext13(a.CUR_X);
                a.cy = sext13(a.CUR_Y);
                a.src_addr = src_base(s3) + (uint32_t)(a.cy * s3->width);
            }
            if (wait_cpu)
                return;
        }
        const int xs = (a.CMD & 0x20) ? 1 : -1, ys = (a.CMD & 0x80) ? 1 : -1;
        // Recomputed on every call, so the registers must keep their values until the last CPU
        // data of the command has been drawn.
        const int row_cx = pattern ? (a.DESTX_DIASTP & 7) : sext13(a.CUR_X);

        // Straight copy: source copy from display memory, +X +Y, no compare, no mask source.
        if (!pattern && !cpu_input && a.FRGD_MIX == 0x67 && (a.CMD & 0xA0) == 0xA0 &&
            ((a.MULTIFUNC[S3_MULT_MISC] >> 7) & 3) < 2 && pix_cntl_mode(s3) != 3) {
            // Mix 67h means colour from video memory with operation 7, plain copy. With no CPU
            // data the mask is all ones, so the foreground mix always applies and the result
            // equals the general loop below. Pixels are still copied one by one in ascending
            // order, which matters when source and destination overlap.
            const uint32_t wm = a.WRT_MASK;
            while (a.sy >= 0) {
                for (int i = 0; i <= a.sx; i++) {
                    const int x = a.dx + i;
                    if (!in_scissors(s3, x, a.dy))
                        continue;
                    const uint32_t dest = a.dest_addr + (uint32_t)x;
                    const uint32_t s = read_pixel(s3, a.src_addr + (uint32_t)(a.cx + i));
                    const uint32_t d = read_pixel(s3, dest);
                    write_pixel(s3, dest, pixel_cut(s3, (s & wm) | (d & ~wm)));
                }
                a.cy++;
                a.dy++;
                a.src_addr += (uint32_t)s3->width;
                a.dest_addr += (uint32_t)s3->width;
                a.sy--;
            }
            break;
        }

        while (a.sy >= 0 && count != 0) {
            // The source is read for clipped pixels too, because pixel_step makes the scissor test
            // only afterwards; the read has no side effect.
            const uint32_t src = read_pixel(s3, a.src_addr + (uint32_t)a.cx);
            pixel_step(s3, a.dx, a.dy, a.dest_addr + (uint32_t)a.dx, src, true, mix_dat, cpu_dat);
            advance_data(s3, mix_dat, cpu_dat);
            if (count > 0)
                count--;
            a.dx += xs;
            // Adding 7 modulo 8 is a step of -1, so the column wraps inside the tile in both
            // directions.
            if (pattern)
                a.cx = (a.cx + (xs > 0 ? 1 : 7)) & 7;
            else
                a.cx += xs;
            if (a.sx-- == 0) {
                a.sx = a.MAJ_AXIS_PCNT & 0xFFF;
                a.dx = sext13(a.DESTX_DIASTP);
                a.cx = row_cx;
                a.dy += ys;
                a.dest_addr += (uint32_t)(ys * s3->width);
                if (pattern) {
                    a.cy = (a.cy + (ys > 0 ? 1 : 7)) & 7;
                    // The row address is rebuilt from the origin because the tile row wraps from 7
                    // to 0, which a constant step per row could not follow.
                    a.src_addr = (uint32_t)a.pattern_origin + src_base(s3) + (uint32_t)(s3->width * a.cy);
                } else {
                    a.cy += ys;
                    a.src_addr += (uint32_t)(ys * s3->width);
                }
                a.sy--;
                // As in the rectangle fill, a row end drops the rest of the data unit.
                if (cpu_input)
                    return;
            }
        }
        break;
    }

    case 3:    // polygon fill
    case 11: { // polygon pattern fill
        if (s3->chip != S3_TRIO64)
            break;
        if (setup) {
            // Slopes must be ready before any pixel is drawn, and only edges whose end point was
            // written since the last polygon are recalculated.
            poly_edges(s3);
            a.poly_started = 0;
            if (wait_cpu)
                return;
        }
        poly_draw(s3, count, mix_dat, cpu_dat, cmd == 11);
        break;
    }

    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Register writes (worker)

namespace {

// Lets a 32-bit colour register be filled through a 16-bit port. MULT_MISC bit 4 says which half
// comes next and flips after each high byte: in 32-bit mode 44h, 33h, 22h, 11h written to offsets
// 0, 1, 0, 1 give 11223344h. With bit 9 set, the four offsets address the four bytes directly and
// nothing flips.
void colour_byte(s3_t *s3, uint32_t &reg, int port_off, uint8_t val)
{
    uint16_t &misc = s3->accel.MULTIFUNC[S3_MULT_MISC];
    // The half selector is read before it is flipped, so the byte being written still goes to the
    // current half.
    const bool t = misc & 0x10, w = misc & 0x200, d32 = s3->bpp_mode == 3;
    auto put = [&](int byte) { reg = (reg & ~(0xFFu << (8 * byte))) | ((uint32_t)val << (8 * byte)); };
    switch (port_off) {
    case 0: put(d32 && t && !w ? 2 : 0); break;
    case 1:
        put(d32 && t && !w ? 3 : 1);
        if (!w)
            misc ^= 0x10;
        break;
    case 2:
        if (w)
            put(2);
        else if (d32)
            put(t ? 2 : 0);
        break;
    default:
        if (w) {
            put(3);
        } else if (d32) {
            put(t ? 3 : 1);
            misc ^= 0x10;
        }
        break;
    }
}

// Mask bits left-aligned to the bit the engine tests for this bus.
void mask_feed(s3_t *s3, int n, uint32_t bits)
{
    // With 16 bits and test bit 31 the shift is 16, which puts the first mask bit at bit 31. When
    // the width already matches the bus the shift is 0.
    const int shift = mask_bit(s3) + 1 - n;
    const uint32_t m = shift >= 0 ? bits << shift : bits >> -shift;
    s3_accel_start(n, 1, m, 0, s3);
}

// n is in bytes here, and s3_accel_start turns it into pixels; for mask_feed it is already a
// number of pixels.
inline void colour_feed(s3_t *s3, int n, uint32_t data) { s3_accel_start(n, 1, ~0u, data, s3); }

void pixel_word(s3_t *s3, uint16_t v)
{
    const auto &a = s3->accel;
    // CMD bit 12 swaps the byte order before the data is split by bus size, so 1122h is used as
    // 2211h.
    if (a.CMD & 0x1000)
        v = (uint16_t)((v >> 8) | (v << 8));
    const int bus = bus_code(s3);
    if (pix_cntl_mode(s3) == 2) {
        if (bus == 0)
            mask_feed(s3, 8, v & 0xFF);
        else if (bus == 3 && s3->chip == S3_TRIO32) {
            // The high byte goes first, as its bits are the leftmost pixels. Two feeds of 8
            // instead of one of 16 mean that a row end discards at most the rest of one byte.
            mask_feed(s3, 8, v >> 8);
            mask_feed(s3, 8, v & 0xFF);
        } else
            mask_feed(s3, 16, v);
    } else {
        if (bus == 0)
            colour_feed(s3, 1, v & 0xFF);
        else
            colour_feed(s3, 2, v);
    }
}

void pixel_dword(s3_t *s3, uint32_t v)
{
    const auto &a = s3->accel;
    const int bus = bus_code(s3);
    // For 8- and 16-bit buses the bytes are swapped inside each half, and for wider ones the whole
    // word is reversed: 11223344h becomes 22114433h or 44332211h.
    if (a.CMD & 0x1000) {
        if (bus <= 1)
            v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
        else
            v = __builtin_bswap32(v);
    }
    if (pix_cntl_mode(s3) == 2) {
        switch (bus) {
        case 0:
            // An 8-bit bus uses only the low byte of each half, the same as two word writes
            // through pixel_word, low half first.
            mask_feed(s3, 8, v & 0xFF);
            mask_feed(s3, 8, (v >> 16) & 0xFF);
            break;
        case 1:
            mask_feed(s3, 16, v & 0xFFFF);
            mask_feed(s3, 16, v >> 16);
            break;
        case 2: mask_feed(s3, 32, v); break;
        default:
            if (s3->chip == S3_TRIO32) {
                for (int b = 3; b >= 0; b--)
                    mask_feed(s3, 8, (v >> (8 * b)) & 0xFF);
            } else {
                mask_feed(s3, 32, v);
            }
            break;
        }
    } else {
        switch (bus) {
        case 0:
            colour_feed(s3, 1, v & 0xFF);
            colour_feed(s3, 1, (v >> 16) & 0xFF);
            break;
        case 1:
            colour_feed(s3, 2, v & 0xFFFF);
            colour_feed(s3, 2, v >> 16);
            break;
        default: colour_feed(s3, 4, v); break;
        }
    }
}

// Bytes collect in PIX_TRANS, and the engine runs when the last byte of the bus width arrives:
// byte 0 for 8 bits, byte 1 for 16, byte 3 for 32. The tested value is the bus code together with
// the wait bit, so data is ignored unless the command waits for the CPU.
void pix_trans_byte(s3_t *s3, int n, uint8_t val)
{
    auto &a = s3->accel;
    a.PIX_TRANS[n] = val;
    const int bus = a.CMD & 0x700;
    const bool mono = pix_cntl_mode(s3) == 2;
    switch (n) {
    case 0:
        if (bus == 0x100) {
            // Repeating the byte puts its top bit at bits 7, 15, 23 and 31, so the pixel test
            // finds it wherever mask_bit looks.
            if (mono)
                s3_accel_start(8, 1, val * 0x01010101u, 0, s3);
            else
                s3_accel_start(1, 1, ~0u, val * 0x01010101u, s3);
        }
        break;
    case 1:
        if (bus == 0x300) {
            const uint16_t w = (a.CMD & 0x1000) ? (uint16_t)((a.PIX_TRANS[0] << 8) | a.PIX_TRANS[1])
                                                : (uint16_t)((a.PIX_TRANS[1] << 8) | a.PIX_TRANS[0]);
            if (mono)
                s3_accel_start(16, 1, w | ((uint32_t)w << 16), 0, s3);
            else
                s3_accel_start(2, 1, ~0u, w, s3);
        }
        break;
    case 3: {
        uint32_t d;
        memcpy(&d, a.PIX_TRANS, 4);
        if (mono) {
            if (bus == 0x700 && s3->chip == S3_TRIO32) {
                for (int b = 3; b >= 0; b--)
                    s3_accel_start(8, 1, a.PIX_TRANS[b] * 0x01010101u, 0, s3);
            } else if ((bus & 0x500) == 0x500) {
                s3_accel_start(32, 1, d, 0, s3);
            }
        } else if (bus == 0x500) {
            s3_accel_start(4, 1, ~0u, d, s3);
        }
        break;
    }
    default: break;
    }
}

} // namespace

void s3_accel_out_fifo(s3_t *s3, uint16_t port, uint8_t val)
{
    auto &a = s3->accel;
    switch (port) {
    // A write to the y registers also restarts the polygon edge at that line; the x registers
    // below reload the fixed-point position and clear its fraction.
    case 0x82E8: a.CUR_Y = (uint16_t)((a.CUR_Y & 0x0F00) | val); a.poly_cy = a.CUR_Y; break;
    case 0x82E9: a.CUR_Y = (uint16_t)((a.CUR_Y & 0xFF) | ((val & 0x1F) << 8)); a.poly_cy = a.CUR_Y; break;
    case 0x82EA: a.CUR_Y2 = (uint16_t)((a.CUR_Y2 & 0x0F00) | val); a.poly_cy2 = a.CUR_Y2; break;
    case 0x82EB: a.CUR_Y2 = (uint16_t)((a.CUR_Y2 & 0xFF) | ((val & 0x1F) << 8)); a.poly_cy2 = a.CUR_Y2; break;
    case 0x86E8:
    case 0x86E9:
        if (port & 1)
            a.CUR_X = (uint16_t)((a.CUR_X & 0xFF) | ((val & 0x1F) << 8));
        else
            a.CUR_X = (uint16_t)((a.CUR_X & 0x0F00) | val);
        a.poly_x1 = (int32_t)((uint32_t)a.CUR_X << 20);
        a.poly_x = a.poly_x1 >> 20;
        break;
    case 0x86EA:
    case 0x86EB:
        if (port & 1)
            a.CUR_X2 = (uint16_t)((a.CUR_X2 & 0xFF) | ((val & 0x1F) << 8));
        else
            a.CUR_X2 = (uint16_t)((a.CUR_X2 & 0x0F00) | val);
        a.poly_x2 = (int32_t)((uint32_t)a.CUR_X2 << 20);
        break;
    // End point writes only mark the edge. The slope is worked out when the command starts,
    // because x and y arrive as separate bytes and a half-written pair would give a wrong step.
    case 0x8AE8: a.DESTY_AXSTP = sext14(((uint32_t)a.DESTY_AXSTP & 0x3F00) | val); a.edge1_dirty = 1; break;
    case 0x8AE9: a.DESTY_AXSTP = sext14(((uint32_t)a.DESTY_AXSTP & 0xFF) | ((val & 0x3F) << 8)); a.edge1_dirty = 1; break;
    case 0x8AEA: a.DESTY_AXSTP2 = sext14(((uint32_t)a.DESTY_AXSTP2 & 0x3F00) | val); a.edge2_dirty = 1; break;
    case 0x8AEB: a.DESTY_AXSTP2 = sext14(((uint32_t)a.DESTY_AXSTP2 & 0xFF) | ((val & 0x3F) << 8)); a.edge2_dirty = 1; break;
    case 0x8EE8: a.DESTX_DIASTP = (uint16_t)sext14(((uint32_t)a.DESTX_DIASTP & 0x3F00) | val); a.edge1_dirty = 1; break;
    case 0x8EE9: a.DESTX_DIASTP = (uint16_t)sext14(((uint32_t)a.DESTX_DIASTP & 0xFF) | ((val & 0x3F) << 8)); a.edge1_dirty = 1; break;
    case 0x8EEA: a.DESTX_DIASTP2 = (uint16_t)((a.DESTX_DIASTP2 & 0x0F00) | val); a.edge2_dirty = 1; break;
    case 0x8EEB: a.DESTX_DIASTP2 = (uint16_t)((a.DESTX_DIASTP2 & 0xFF) | ((val & 0x0F) << 8)); a.edge2_dirty = 1; break;
    case 0x92E8: a.ERR_TERM = (int16_t)(((uint16_t)a.ERR_TERM & 0xFF00) | val); break;
    case 0x92E9:
        // Bit 5 of the high byte is the sign of a 14-bit value and is copied into bits 14-15: 3Fh
        // over a low byte of FFh gives -1.
        a.ERR_TERM = (int16_t)(((uint16_t)a.ERR_TERM & 0xFF) | ((val & 0x3F) << 8) | ((val & 0x20) ? 0xC000 : 0));
        break;
    case 0x92EA: a.ERR_TERM2 = (int16_t)(((uint16_t)a.ERR_TERM2 & 0xFF00) | val); break;
    case 0x92EB:
        a.ERR_TERM2 = (int16_t)(((uint16_t)a.ERR_TERM2 & 0xFF) | ((val & 0x3F) << 8) | ((val & 0x20) ? 0xC000 : 0));
        break;
    case 0x96E8: a.MAJ_AXIS_PCNT = (int16_t)(((uint16_t)a.MAJ_AXIS_PCNT & 0x3F00) | val); break;
    case 0x96E9:
        // Bit 3 of the high byte is extended as a sign, so 800h is stored as F800h. Fills and
        // blits mask the count with FFFh and get 800h back, while a line sees a negative count.
        a.MAJ_AXIS_PCNT =
            (int16_t)(((uint16_t)a.MAJ_AXIS_PCNT & 0xFF) | ((val & 0x0F) << 8) | ((val & 0x08) ? 0xF000 : 0));
        break;
    case 0x96EA: a.MAJ_AXIS_PCNT2 = (int16_t)(((uint16_t)a.MAJ_AXIS_PCNT2 & 0x0F00) | val); break;
    case 0x96EB:
        a.MAJ_AXIS_PCNT2 =
            (int16_t)(((uint16_t)a.MAJ_AXIS_PCNT2 & 0xFF) | ((val & 0x0F) << 8) | ((val & 0x08) ? 0xF000 : 0));
        break;
    case 0x9AE8: a.CMD = (uint16_t)((a.CMD & 0xFF00) | val); break;
    case 0x9AE9:
        // The high byte starts the command, so the low byte must be written first. Any unpaired
        // half pixel of the previous command is dropped before the start.
        a.CMD = (uint16_t)((a.CMD & 0xFF) | (val << 8));
        a.half_pixel_valid = 0;
        s3_accel_start(-1, 0, ~0u, 0, s3);
        // After a command the next colour write begins with the low half again.
        a.MULTIFUNC[S3_MULT_MISC] &= (uint16_t)~0x10;
        break;
    case 0x9EE8: a.SHORT_STROKE = (uint16_t)((a.SHORT_STROKE & 0xFF00) | val); break;
    case 0x9EE9: a.SHORT_STROKE = (uint16_t)((a.SHORT_STROKE & 0xFF) | (val << 8)); break;
    case 0xA2E8: case 0xA2E9: case 0xA2EA: case 0xA2EB: colour_byte(s3, a.BKGD_COLOR, port & 3, val); break;
    case 0xA6E8: case 0xA6E9: case 0xA6EA: case 0xA6EB: colour_byte(s3, a.FRGD_COLOR, port & 3, val); break;
    case 0xAAE8: case 0xAAE9: case 0xAAEA: case 0xAAEB: colour_byte(s3, a.WRT_MASK, port & 3, val); break;
    case 0xAEE8: case 0xAEE9: case 0xAEEA: case 0xAEEB: colour_byte(s3, a.RD_MASK, port & 3, val); break;
    case 0xB2E8: case 0xB2E9: case 0xB2EA: case 0xB2EB: colour_byte(s3, a.COLOR_CMP, port & 3, val); break;
    case 0xB6E8: a.BKGD_MIX = val; break;
    case 0xBAE8: a.FRGD_MIX = val; break;
    case 0xBEE8: a.MULTIFUNC_CNTL = (uint16_t)((a.MULTIFUNC_CNTL & 0xFF00) | val); break;
    case 0xBEE9:
        a.MULTIFUNC_CNTL = (uint16_t)((a.MULTIFUNC_CNTL & 0xFF) | (val << 8));
        // The top four bits pick the register and the low twelve are its value: A080h stores 080h
        // in PIX_CNTL, which is mode 2. The low byte must already be in MULTIFUNC_CNTL when the
        // high byte arrives.
        a.MULTIFUNC[val >> 4] = (uint16_t)(((val << 8) & 0xF00) | (a.MULTIFUNC_CNTL & 0xFF));
        break;
    case 0xE2E8: case 0xE2E9: case 0xE2EA: case 0xE2EB: pix_trans_byte(s3, port & 3, val); break;
    default: break;
    }
}

void s3_accel_write_fifo(s3_t *s3, uint32_t addr, uint8_t val)
{
    auto &a = s3->accel;
    addr &= 0xFFFF;
    // The packed layout puts the registers side by side. Offsets that match a port are translated
    // and take the normal port path, side effects included, while the colour and MULTIFUNC
    // registers are written directly.
    if (s3->packed_mmio && addr >= 0x8100 && addr < 0x816C) {
        struct Map {
            uint16_t off, port;
        };
        static constexpr Map map[] = {
            {0x8100, 0x82E8}, {0x8102, 0x86E8}, {0x8104, 0x82EA}, {0x8106, 0x86EA}, {0x8108, 0x8AE8},
            {0x810A, 0x8EE8}, {0x810C, 0x8AEA}, {0x810E, 0x8EEA}, {0x8110, 0x92E8}, {0x8112, 0x92EE},
            {0x8118, 0x9AE8}, {0x811A, 0x9AEA}, {0x811C, 0x9EE8}, {0x8134, 0xB6E8}, {0x8136, 0xBAE8},
            {0x814A, 0x96E8}, {0x814C, 0x96EA}, {0x8168, 0xEAE8}, {0x816A, 0xEAEA},
        };
        static constexpr int mf[] = {1, 2, 3, 4, 0xA, 0xD, 0xE, 0xF, 0};
        if (addr >= 0x8120 && addr < 0x8134) {
            uint32_t *regs[] = {&a.BKGD_COLOR, &a.FRGD_COLOR, &a.WRT_MASK, &a.RD_MASK, &a.COLOR_CMP};
            // Each register has four consecutive bytes here, so the half selector of colour_byte
            // is neither used nor changed. Offset 8126h is index 1, byte 2: bits 16-23 of
            // FRGD_COLOR.
            uint32_t &r = *regs[(addr - 0x8120) >> 2];
            const int b = (int)(addr & 3);
            r = (r & ~(0xFFu << (8 * b))) | ((uint32_t)val << (8 * b));
            return;
        }
        if (addr >= 0x8138 && addr < 0x814A) {
            // The mf table gives the index for each pair of bytes: 8140h is entry 4, which is
            // PIX_CNTL. No index is carried in the data, so all 16 bits are the value.
            uint16_t &r = a.MULTIFUNC[mf[(addr - 0x8138) >> 1]];
            r = (addr & 1) ? (uint16_t)((r & 0xFF) | (val << 8)) : (uint16_t)((r & 0xFF00) | val);
            return;
        }
        for (const Map &m : map)
            if (m.off == (addr & ~1u)) {
                addr = m.port + (addr & 1);
                break;
            }
    }
    // In the upper half of the window the offset is itself the port number. The lower half is
    // pixel data, where the exact offset does not matter.
    if (addr & 0x8000) {
        s3_accel_out_fifo(s3, (uint16_t)addr, val);
        return;
    }
    if (a.CMD & 0x100) {
        if (pix_cntl_mode(s3) == 2)
            s3_accel_start(8, 1, val * 0x01010101u, 0, s3);
        else
            s3_accel_start(1, 1, ~0u, val * 0x01010101u, s3);
    }
}

void s3_fifo_dispatch(s3_t *s3, const fifo_entry_t &e)
{
    // The entry type sits in the top 8 bits of addr_type and the address in the low 24, as queue
    // packs them.
    const uint32_t addr = e.addr_type & 0xFFFFFF;
    const uint32_t v = e.value;
    switch (e.addr_type >> 24) {
    case S3_FIFO_WRITE_BYTE: s3_accel_write_fifo(s3, addr, (uint8_t)v); break;
    case S3_FIFO_WRITE_WORD:
        if (addr & 0x8000) {
            // Register writes are split low byte first, because several registers, CMD among them,
            // act when their high byte arrives.
            s3_accel_write_fifo(s3, addr, (uint8_t)v);
            s3_accel_write_fifo(s3, addr + 1, (uint8_t)(v >> 8));
        } else if (s3->accel.CMD & 0x100) {
            pixel_word(s3, (uint16_t)v);
        }
        break;
    case S3_FIFO_WRITE_DWORD:
        if (addr & 0x8000) {
            for (uint32_t i = 0; i < 4; i++)
                s3_accel_write_fifo(s3, addr + i, (uint8_t)(v >> (8 * i)));
        } else if (s3->accel.CMD & 0x100) {
            pixel_dword(s3, v);
        }
        break;
    case S3_FIFO_OUT_BYTE: s3_accel_out_fifo(s3, (uint16_t)addr, (uint8_t)v); break;
    case S3_FIFO_OUT_WORD:
        // Wider port writes are taken as pixel data whatever the port number, and are dropped
        // unless the current command waits for the CPU.
        if (s3->accel.CMD & 0x100)
            pixel_word(s3, (uint16_t)v);
        break;
    case S3_FIFO_OUT_DWORD:
        if (s3->accel.CMD & 0x100)
            pixel_dword(s3, v);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Worker and queueing

void fifo_thread(s3_t *s3)
{
    accel_fifo_worker(
        s3, [](s3_t *c, fifo_entry_t &e) { s3_fifo_dispatch(c, e); },
        [](s3_t *c) { c->idle_pending.store(1, std::memory_order_release); });
}

void s3_sync_idle(s3_t *s3)
{
    // Exchanging instead of loading takes each mark once, so a status bit the guest has cleared
    // does not come back until the engine drains again.
    if (s3->idle_pending.exchange(0, std::memory_order_acq_rel)) {
        s3->subsys_stat |= 8;
        s3_update_irqs(s3);
    }
}

namespace {
void fifo_thread_entry(void *p) { fifo_thread(static_cast<s3_t *>(p)); }
} // namespace

bool s3_fifo_resume(s3_t *s3)
{
    if (s3->fifo_thread_handle)
        return true;
    // A failed start is remembered, so later writes do not try again or repeat the log line.
    if (s3->fifo_no_worker)
        return false;
    if (accel_fifo_resume(s3, fifo_thread_entry))
        return true;
    pclog("S3: the engine thread could not be started\n");
    s3->fifo_no_worker = 1;
    return false;
}

void s3_wait_fifo_idle(s3_t *s3)
{
    // For the emulation thread only: the worker would be waiting for itself. The idle mark is
    // taken up straight after, so the status bit is current when this returns.
    accel_fifo_wait_drained(s3);
    s3_sync_idle(s3);
}

namespace {
void queue(s3_t *s3, uint32_t addr, uint32_t val, uint32_t type)
{
    // Without a worker the entry runs at once on the caller, through the same dispatch, and the
    // idle mark is set by hand because there is no drain to report it.
    if (!s3->fifo_thread_handle && !s3_fifo_resume(s3)) { // no worker: the engine runs on this thread
        const fifo_entry_t e{(type << 24) | (addr & 0xFFFFFF), {val}};
        s3_fifo_dispatch(s3, e);
        s3->idle_pending.store(1, std::memory_order_relaxed);
        return;
    }
    accel_fifo_queue(s3, addr, val, type);
}
} // namespace

void s3_accel_out(uint16_t port, uint8_t val, void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    // Ports from 8000h up belong to the engine and must keep their order with the drawing, so they
    // are queued; the ones below take effect immediately.
    if (port & 0x8000) {
        queue(s3, port, val, S3_FIFO_OUT_BYTE);
        return;
    }
    switch (port) {
    case 0x42E8:
        // Writing ones clears status bits. The pending mark is folded in first, otherwise an idle
        // event from before this write would show up again after it was acknowledged.
        s3_sync_idle(s3);
        s3->subsys_stat &= (uint8_t)~val;
        s3_update_irqs(s3);
        break;
    case 0x42E9:
        s3->subsys_cntl = val;
        s3_update_irqs(s3);
        break;
    case 0x46E8: s3->accel.setup_md = val; break;
    case 0x4AE8: s3->accel.ADVFUNC_CNTL = val; break;
    default: break;
    }
}

void s3_accel_out_w(uint16_t port, uint16_t val, void *p) { queue(static_cast<s3_t *>(p), port, val, S3_FIFO_OUT_WORD); }
void s3_accel_out_l(uint16_t port, uint32_t val, void *p) { queue(static_cast<s3_t *>(p), port, val, S3_FIFO_OUT_DWORD); }

void s3_accel_write(uint32_t addr, uint8_t val, void *p)
{
    queue(static_cast<s3_t *>(p), addr & 0xFFFF, val, S3_FIFO_WRITE_BYTE);
}
void s3_accel_write_w(uint32_t addr, uint16_t val, void *p)
{
    queue(static_cast<s3_t *>(p), addr & 0xFFFF, val, S3_FIFO_WRITE_WORD);
}
void s3_accel_write_l(uint32_t addr, uint32_t val, void *p)
{
    queue(static_cast<s3_t *>(p), addr & 0xFFFF, val, S3_FIFO_WRITE_DWORD);
}

uint8_t s3_accel_read(uint32_t addr, void *p)
{
    addr &= 0xFFFF;
    // Reads from the pixel data half return 0; the upper half reads the port of the same number.
    return (addr & 0x8000) ? s3_accel_in((uint16_t)addr, p) : 0;
}

uint8_t s3_accel_in(uint16_t port, void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    auto &a = s3->accel;
    // Gives a sleeping worker a push when the guest polls, so queued work gets going while the
    // guest waits for it.
    auto wake = [s3] {
        if (!s3->fifo_busy.load(std::memory_order_acquire) && s3->fifo_wake_event)
            thread_set_event(s3->fifo_wake_event);
    };
    auto b = [](uint32_t v, int n) { return (uint8_t)(v >> (8 * n)); };
    switch (port) {
    case 0x42E8: s3_sync_idle(s3); return s3->subsys_stat;
    case 0x42E9: return s3->subsys_cntl;
    case 0x9AE8:
        wake();
        return accel_fifo_full(s3) ? 0xFF : 0x00;
    case 0x9AE9: {
        wake();
        s3_sync_idle(s3);
        // Reports 2 while work is queued or a command has run since the last read, else 4. The
        // flag is cleared by reading, so a second poll can see the engine idle.
        uint8_t v = (!accel_fifo_empty(s3) || s3->engine_touched.load(std::memory_order_acquire)) ? 2 : 4;
        s3->engine_touched.store(0, std::memory_order_relaxed);
        if (accel_fifo_full(s3))
            v = (uint8_t)(v - 8);
        return v;
    }
    default: break;
    }

    switch (port) {
    case 0x82E8: case 0x82E9: case 0x86E8: case 0x86E9: case 0x8AE8: case 0x8AE9: case 0x8EE8:
    case 0x8EE9: case 0x92E8: case 0x92E9: case 0x96E8: case 0x96E9: case 0xB6E8: case 0xBAE8:
    case 0xBEE8: case 0xBEE9:
        // These registers are changed by the worker, so the queue must drain before they are read;
        // otherwise the guest would miss its own earlier writes or the final position of a
        // command.
        s3_wait_fifo_idle(s3);
        break;
    default:
        // Covers offsets E8h to EBh of the five colour and mask registers: A6EAh & 3FCh is 2E8h.
        if (port >= 0xA2E8 && port <= 0xB2EB && (port & 0x3FC) == 0x2E8)
            s3_wait_fifo_idle(s3);
        break;
    }

    switch (port) {
    case 0x82E8: case 0x82E9: return b(a.CUR_Y, port & 1);
    case 0x86E8: case 0x86E9: return b(a.CUR_X, port & 1);
    case 0x8AE8: case 0x8AE9: return b((uint16_t)a.DESTY_AXSTP, port & 1);
    case 0x8EE8: case 0x8EE9: return b(a.DESTX_DIASTP, port & 1);
    case 0x92E8: case 0x92E9: return b((uint16_t)a.ERR_TERM, port & 1);
    case 0x96E8: case 0x96E9: return b((uint16_t)a.MAJ_AXIS_PCNT, port & 1);
    case 0xA2E8: case 0xA2E9: case 0xA2EA: case 0xA2EB: return b(a.BKGD_COLOR, port & 3);
    case 0xA6E8: case 0xA6E9: case 0xA6EA: case 0xA6EB: return b(a.FRGD_COLOR, port & 3);
    case 0xAAE8: case 0xAAE9: case 0xAAEA: case 0xAAEB: return b(a.WRT_MASK, port & 3);
    case 0xAEE8: case 0xAEE9: case 0xAEEA: case 0xAEEB: return b(a.RD_MASK, port & 3);
    case 0xB2E8: case 0xB2E9: case 0xB2EA: case 0xB2EB: return b(a.COLOR_CMP, port & 3);
    case 0xB6E8: return a.BKGD_MIX;
    case 0xBAE8: return a.FRGD_MIX;
    case 0xBEE8:
    case 0xBEE9: {
        // READ_SEL has its own numbering, which differs from the write index from 5 on: 5 reads
        // PIX_CNTL, whose write index is Ah.
        const int sel = a.MULTIFUNC[S3_READ_SEL] & 0x0F;
        const int hi = port & 1;
        uint8_t v;
        switch (sel) {
        case 0: v = b(a.MULTIFUNC[S3_MIN_AXIS_PCNT], hi); break;
        case 1: v = b(a.MULTIFUNC[S3_SCISSORS_T], hi); break;
        case 2: v = b(a.MULTIFUNC[S3_SCISSORS_L], hi); break;
        case 3: v = b(a.MULTIFUNC[S3_SCISSORS_B], hi); break;
        case 4: v = b(a.MULTIFUNC[S3_SCISSORS_R], hi); break;
        case 5: v = b(a.MULTIFUNC[S3_PIX_CNTL], hi); break;
        case 6: v = b(a.MULTIFUNC[S3_MULT_MISC], hi); break;
        case 7: v = b(a.CMD, hi); break;
        case 8: v = 0; break;
        case 9: v = hi ? 0 : a.setup_md; break;
        case 10: v = b(a.MULTIFUNC[S3_MULT_MISC2], hi); break;
        default: v = 0xFF; break;
        }
        if (hi)
            a.MULTIFUNC[S3_READ_SEL] = (uint16_t)((a.MULTIFUNC[S3_READ_SEL] & 0xFFF0) | ((sel + 1) & 0x0F));
        return v;
    }
    default: return 0;
    }
}
