// Voodoo fast fill and the Voodoo 2 blitter: screen-to-screen copies, host data, rectangle and
// SGRAM fills, on the FIFO thread.
#include "video/vid_voodoo_blitter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "video/vid_voodoo_dither.h"
#include "video/vid_voodoo_fifo.h"

namespace {

// Pixel accesses are kept inside frame-buffer memory by masking the byte address. On the
// Banshee the frame buffer is video memory that the CPU writes meanwhile: relaxed atomics.
inline uint16_t rd16(const voodoo_t *v, uint32_t a)
{
    // Clearing bit 0 keeps the halfword aligned, which atomic_ref requires. An address past the
    // end wraps round through the mask instead of being dropped.
    a &= v->fb_mask & ~1u;
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t *>(v->fb_mem + a)).load(std::memory_order_relaxed);
}
inline void wr16(voodoo_t *v, uint32_t a, uint16_t w)
{
    a &= v->fb_mask & ~1u;
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t *>(v->fb_mem + a)).store(w, std::memory_order_relaxed);
}

// Command bit 14 makes the base register count 4 KB units, so 3 gives 0x3000. Otherwise it is a
// byte address rounded down to 8.
inline uint32_t src_base(const voodoo_t *v)
{
    return (v->bltCommand & (1 << 14)) ? (v->bltSrcBaseAddr << 12) & 0x3ff000 : v->bltSrcBaseAddr & 0x3ffff8;
}
// Bit 15 selects the destination's form independently of the source, so a copy can go between the
// two layouts.
inline uint32_t dst_base(const voodoo_t *v)
{
    return (v->bltCommand & (1 << 15)) ? (v->bltDstBaseAddr << 12) & 0x3ff000 : v->bltDstBaseAddr & 0x3ffff8;
}
// With bit 14 the low six bits count 64-byte units, so 16 gives 1024 bytes. Otherwise the register
// holds bytes in multiples of 8.
inline int src_stride(const voodoo_t *v)
{
    return (v->bltCommand & (1 << 14)) ? (v->bltSrcXYStride & 0x3f) << 6 : v->bltSrcXYStride & 0xff8;
}
inline int dst_stride(const voodoo_t *v)
{
    return (v->bltCommand & (1 << 15)) ? ((v->bltDstXYStride & 0x3f) << 6) : v->bltDstXYStride & 0xff8;
}

// The bounds are inclusive and all three 565 fields must pass, so a channel whose minimum exceeds
// its maximum matches nothing.
inline bool in_range(uint16_t p, int rmin, int rmax, int gmin, int gmax, int bmin, int bmax)
{
    const int r = p >> 11, g = (p >> 5) & 0x3f, b = p & 0x1f;
    return r >= rmin && r <= rmax && g >= gmin && g <= gmax && b >= bmin && b <= bmax;
}

// The operation number is a truth table: bit 0 is the result for s=0 d=0, bit 1 for s=0 d=1, bit 2
// for s=1 d=0 and bit 3 for both set. Hence 12 (binary 1100) yields s and 6 yields s ^ d.
uint16_t rop(int op, uint16_t s, uint16_t d)
{
    switch (op & 15) {
    case 0: return 0;
    case 1: return ~(s | d);
    case 2: return d & ~s;
    case 3: return ~s;
    case 4: return s & ~d;
    case 5: return ~d;
    case 6: return s ^ d;
    case 7: return ~(s & d);
    case 8: return s & d;
    case 9: return ~(s ^ d);
    case 10: return d;
    case 11: return d | ~s;
    case 12: return s;
    case 13: return s | ~d;
    case 14: return s | d;
    default: return 0xffff;
    }
}

// Clipping, the chroma-range tests and the raster operation for one destination pixel.
void blt_pixel(voodoo_t *v, uint32_t row, int x, int y, uint16_t s)
{
    const uint32_t cmd = v->bltCommand;
    // Left and low Y are inside the window, right and high Y outside it. y is the screen line, not
    // the halved storage row that an SLI caller used to compute row.
    if ((cmd & (1 << 16)) &&
        (x < v->bltClipLeft || x >= v->bltClipRight || y < v->bltClipLowY || y >= v->bltClipHighY))
        return;
    const uint32_t a = row + (uint32_t)x * 2;
    const uint16_t d = rd16(v, a);
    // Bit 1 records a source match and bit 0 a destination match, so the index picks one of four
    // raster operations: 0 for no match, 3 for both.
    int idx = 0;
    if ((cmd & (1 << 10)) && in_range(s, v->bltSrcChromaMinR, v->bltSrcChromaMaxR, v->bltSrcChromaMinG,
                                      v->bltSrcChromaMaxG, v->bltSrcChromaMinB, v->bltSrcChromaMaxB))
        idx |= 2;
    if ((cmd & (1 << 12)) && in_range(d, v->bltDstChromaMinR, v->bltDstChromaMaxR, v->bltDstChromaMinG,
                                      v->bltDstChromaMaxG, v->bltDstChromaMinB, v->bltDstChromaMaxB))
        idx |= 1;
    wr16(v, a, rop(v->bltRop[idx], s, d));
}

inline bool sli(const voodoo_t *v) { return v->fbiInit1 & (1 << 23); }
inline int sli_parity(const voodoo_t *v) { return (v->initEnable & (1 << 11)) ? 1 : 0; }

} // namespace

// Waits for the render threads before touching pixels, then runs copies and fills to completion.
// Host mode only sets up the counters that voodoo_v2_blit_data advances word by word.
void voodoo_v2_blit_start(voodoo_t *voodoo)
{
    voodoo_wait_for_render_thread_idle(voodoo);
    voodoo_t *v = voodoo;
    const uint32_t sb = src_base(v), db = dst_base(v);
    const int ss = src_stride(v), ds = dst_stride(v);
    // Sizes hold the pixel count minus one and their sign gives the direction, so 3 and -3 both
    // cover four pixels. A size of 0 is a single pixel, for which the direction does not matter.
    const int y_dir = v->bltSizeY < 1 ? -1 : 1, x_dir = v->bltSizeX < 1 ? -1 : 1;
    const int width = std::abs(v->bltSizeX), height = std::abs(v->bltSizeY);

    switch (v->bltCommand & 7) {
    case 0: { // screen to screen
        uint32_t src_row = sb + (uint32_t)(v->bltSrcY & 0x7ff) * ss;
        uint32_t dst_row = db + (uint32_t)v->bltDstY * ds;
        int dy = v->bltDstY;
        for (int r = 0; r <= height; r++) {
            int sx = v->bltSrcX, dx = v->bltDstX;
            // Each pixel is read just before its write, so overlapping copies depend on the
            // direction. Moving pixels 0-3 to 1-4 must run right to left, or pixel 0 would be
            // smeared along the row.
            for (int c = 0; c <= width; c++) {
                blt_pixel(v, dst_row, dx, dy, rd16(v, src_row + (uint32_t)sx * 2));
                sx += x_dir;
                dx += x_dir;
            }
            src_row += (uint32_t)(ss * y_dir);
            dst_row += (uint32_t)(ds * y_dir);
            dy += y_dir;
        }
        break;
    }
    case 1: // host to screen
        // Position, extents and stride are latched here, while the command and destination base
        // are read again for each data word and so must stay unchanged during the transfer.
        v->blt_cur_x = v->bltDstX;
        v->blt_cur_y = v->bltDstY;
        v->blt_x_count = 0;
        v->blt_width = width;
        v->blt_rows_left = height;
        v->blt_x_dir = x_dir;
        v->blt_y_dir = y_dir;
        v->blt_dst_stride = ds;
        break;
    case 2: { // rectangle fill
        int y = v->bltDstY;
        for (int r = 0; r <= height; r++, y += y_dir) {
            int row_y = y;
            if (sli(v)) {
                if ((y & 1) != sli_parity(v))
                    continue;
                row_y = y >> 1;
            }
            const uint32_t row = db + (uint32_t)row_y * ds;
            int x = v->bltDstX;
            for (int c = 0; c <= width; c++, x += x_dir)
                blt_pixel(v, row, x, y, v->bltColorFg);
        }
        break;
    }
    case 3: { // SGRAM fill, 8-byte units of four pixels in 4 KB rows
        const uint64_t unit = 0x0001000100010001ull * (uint16_t)v->bltColorFg;
        const int rows = v->bltSizeY & 0x3ff;
        const int y0 = v->bltDstY & 0x3ff;
        for (int k = 0; k <= rows; k++) {
            // The first row starts at unit bltDstX, the last ends at unit bltSizeX and the rows
            // between are filled whole. A single-row fill runs to unit 511 and ignores bltSizeX.
            const int first = k == 0 ? (v->bltDstX & 0x1ff) : 0;
            const int last = k == rows && k != 0 ? (v->bltSizeX & 0x1ff) : 511;
            for (int u = first; u <= last; u++) {
                const uint32_t a = ((uint32_t)(y0 + k) * 4096 + (uint32_t)u * 8) & v->fb_mask & ~7u;
                vram_store64(v->fb_mem + a, unit);
            }
        }
        break;
    }
    default:
        pclog("bad blit command %08x\n", v->bltCommand);
        break;
    }
}

// Takes one host word. Once the last row is complete blt_x_count stays above blt_width, so surplus
// words are ignored.
void voodoo_v2_blit_data(voodoo_t *voodoo, uint32_t data)
{
    voodoo_t *v = voodoo;
    if ((v->bltCommand & 7) != 1 || v->blt_x_count > v->blt_width)
        return;
    const int cur_y = v->blt_cur_y;
    const int row_y = sli(v) ? cur_y >> 1 : cur_y;
    const uint32_t row = dst_base(v) + (uint32_t)row_y * v->blt_dst_stride;
    // The unsigned subtraction needs row at or past display_offset, and the row_width check
    // prevents a division by zero.
    if (row >= v->display_offset && v->row_width) {
        const uint32_t line = (row - v->display_offset) / (uint32_t)v->row_width;
        if (line < (uint32_t)v->v_disp && line < sizeof(v->dirty_line))
            v->dirty_line[line] = 1;
    }
    const int format = (v->bltCommand >> 3) & 7, lanes = (v->bltCommand >> 6) & 3;
    // Rows of the other parity still consume host data and advance the counters. Only the store is
    // skipped, so the position keeps step with the stream.
    const bool write_row = !sli(v) || (cur_y & 1) == sli_parity(v);

    int npix;
    switch (format) {
    case 0: case 1: npix = 32; break;
    case 2: npix = 2; break;
    default: npix = 1; break;
    }
    // The loop stops at the end of the row and drops the rest of the word, so each row starts on a
    // fresh word. A 33-pixel monochrome row takes two words and uses one bit of the second.
    for (int i = 0; i < npix && v->blt_x_count <= v->blt_width; i++) {
        const int x = v->blt_cur_x + (v->blt_x_dir < 0 ? -v->blt_x_count : v->blt_x_count);
        uint16_t s = 0;
        switch (format) {
        case 0:
        case 1:
            s = (data >> i) & 1 ? v->bltColorFg : v->bltColorBg;
            break;
        case 2:
            s = (uint16_t)(data >> (16 * i));
            // Lane bit 0 swaps red and blue around an unchanged green: 0xf800 becomes 0x001f.
            if (lanes & 1)
                s = (uint16_t)((s & 0x07e0) | (s >> 11) | ((s & 0x1f) << 11));
            break;
        case 3:
        case 4:
        case 5: {
            const int b0 = data & 0xff, b1 = (data >> 8) & 0xff, b2 = (data >> 16) & 0xff, b3 = data >> 24;
            int r, g, b;
            switch (lanes) {
            case 0: b = b0; g = b1; r = b2; break;
            case 1: r = b0; g = b1; b = b2; break;
            case 2: b = b1; g = b2; r = b3; break;
            default: b = b3; g = b2; r = b1; break;
            }
            s = voodoo_dither565(r, g, b, x, cur_y, format != 3, format == 4);
            break;
        }
        default:
            s = 0;
            break;
        }
        if (write_row)
            blt_pixel(v, row, x, cur_y, s);
        v->blt_x_count++;
    }
    if (v->blt_x_count > v->blt_width) {
        // blt_rows_left starts at the row count minus one. With 1, the first row end resets the
        // column for a second row; the next finds 0 and leaves the column past the width, which
        // marks the blit finished.
        if (v->blt_rows_left-- > 0) {
            v->blt_x_count = 0;
            v->blt_cur_y += v->blt_y_dir;
        }
    }
}

void voodoo_fastfill(voodoo_t *voodoo, voodoo_params_t *params)
{
    voodoo_t *v = voodoo;
    const voodoo_params_t *p = params;
    int low = p->clipLowY, high = p->clipHighY;
    if (p->fbzMode & (1 << 17)) {
        const int yo = v->type >= VOODOO_BANSHEE ? v->y_origin_swap + 1 : v->v_disp;
        low = yo - p->clipHighY;
        high = yo - p->clipLowY;
    }
    const bool is_sli = sli(v);
    // Under SLI two screen lines share one stored row, so stepping by two writes each row once.
    const int step = is_sli ? 2 : 1;
    const uint32_t c = p->color1;
    // Low bits are cut off without dithering: 0xff8040 gives 31, 32 and 8, packed as 0xfc08.
    const uint16_t col = (uint16_t)((((c >> 19) & 0x1f) << 11) | (((c >> 10) & 0x3f) << 5) | ((c >> 3) & 0x1f));
    const uint16_t z = (uint16_t)p->zaColor;
    // A tile is 64 pixels by 32 lines, 4096 bytes or 2048 pixels of storage, so column 70 lies at
    // pixel 2048 + 6 = 2054.
    const auto column = [](int x, bool tiled) {
        return tiled ? (uint32_t)((((unsigned)x >> 6) << 11) | (x & 63)) : (uint32_t)x;
    };
    for (int y = low; y < high; y += step) {
        if (y < 0)
            continue;
        if (p->fbzMode & (1 << 9)) {
            const bool tiled = !is_sli && v->col_tiled;
            uint32_t row;
            if (is_sli)
                row = p->draw_buffer_offset + (uint32_t)(y >> 1) * v->row_width;
            else if (tiled)
                row = p->draw_buffer_offset + (y & 31) * 128 + (uint32_t)(y >> 5) * v->row_width;
            else
                row = p->draw_buffer_offset + (uint32_t)y * v->row_width;
            for (int x = p->clipLeft; x < p->clipRight; x++)
                wr16(v, (row & v->fb_mask) + column(x, tiled) * 2, col);
        }
        if (p->fbzMode & (1 << 10)) {
            const bool tiled = !is_sli && v->aux_tiled;
            uint32_t row;
            if (is_sli)
                row = p->aux_buffer_offset + (uint32_t)(y >> 1) * v->row_width;
            else if (tiled)
                row = p->aux_buffer_offset + (y & 31) * 128 + (uint32_t)(y >> 5) * v->aux_row_width;
            else
                row = p->aux_buffer_offset + (uint32_t)y * v->aux_row_width;
            for (int x = p->clipLeft; x < p->clipRight; x++)
                wr16(v, (row & v->fb_mask) + column(x, tiled) * 2, z);
        }
    }
}
