// Banshee / Voodoo 3 2D engine. Every address it forms from guest registers is masked to the
// card's video memory; the host data of one line is bounded by the host buffer.
#include "video/vid_voodoo_banshee_blitter.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "video/vid_svga.h"
#include "video/vid_voodoo_fifo.h"
#include "video/video.h"

namespace {

// Command register bits tested while drawing. The pattern offsets in bits 17 to 22 and the first
// ROP in bits 24 to 31 are unpacked by command_write instead.
enum {
    COMMAND_CMD_MASK = 0xF,
    COMMAND_INITIATE = 1 << 8,
    COMMAND_INC_X_START = 1 << 10,
    COMMAND_INC_Y_START = 1 << 11,
    COMMAND_STIPPLE_LINE = 1 << 12,
    COMMAND_PATTERN_MONO = 1 << 13,
    COMMAND_DX = 1 << 14,
    COMMAND_DY = 1 << 15,
    COMMAND_TRANS_MONO = 1 << 16,
    COMMAND_CLIP_SEL = 1 << 23,
};
enum {
    CMD_NOP = 0,
    CMD_SCREEN_TO_SCREEN_BLT = 1,
    CMD_SCREEN_TO_SCREEN_STRETCH_BLT = 2,
    CMD_HOST_TO_SCREEN_BLT = 3,
    CMD_HOST_TO_SCREEN_STRETCH_BLT = 4,
    CMD_RECTFILL = 5,
    CMD_LINE = 6,
    CMD_POLYLINE = 7,
    CMD_POLYFILL = 8,
};
// The codes for 8, 16, 24 and 32 bits match those of the source formats below, which is why
// key_type_of can be given a destination format too.
enum { DST_FORMAT_8 = 1, DST_FORMAT_16 = 3, DST_FORMAT_24 = 4, DST_FORMAT_32 = 5 };
enum { SRC_FORMAT_MONO = 0, SRC_FORMAT_8 = 1, SRC_FORMAT_16 = 3, SRC_FORMAT_24 = 4, SRC_FORMAT_32 = 5 };
enum { KEY_8, KEY_16, KEY_32 };
enum { EXTRA_SRC_KEY = 1, EXTRA_DST_KEY = 2, EXTRA_PAT_ROW0 = 8 };

// Moves bit 12 up to the sign bit and shifts it back down arithmetically: 0x0FFF gives 4095,
// 0x1000 gives -4096 and 0x1FFF gives -1. Bits above the field are ignored, so callers need not
// mask the register.
inline int sext13(uint32_t v) { return (int)((v & 0x1FFF) << 19) >> 19; }

// A source of pixels: video memory or the host buffer, with its address mask.
struct source_t {
    const uint8_t *mem;
    // Applied to the offset of each byte, so it has to be a power of two less one.
    uint32_t mask;
};

inline source_t vram_source(voodoo_t *v) { return {v->banshee_vram, v->fb_mask}; }
// The size less one serves as the mask, which needs BANSHEE_HOST_BUFFER to be a power of two.
inline source_t host_source(voodoo_banshee_2d_t *b) { return {b->host_data, BANSHEE_HOST_BUFFER - 1}; }

// Builds a little-endian value byte by byte: bytes 34 12 with n = 2 give 0x1234. The mask is
// applied per byte, so a pixel that straddles the end of the memory wraps to its start instead of
// reading past it. n must not exceed 4.
inline uint32_t read_bytes(const source_t &s, uint32_t a, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= (uint32_t)vram_load8(&s.mem[(a + (uint32_t)i) & s.mask]) << (8 * i);
    return v;
}

inline int dst_bytes(int format)
{
    switch (format) {
    case DST_FORMAT_8: return 1;
    case DST_FORMAT_16: return 2;
    case DST_FORMAT_24: return 3;
    case DST_FORMAT_32: return 4;
    }
    return 0; // formats that draw nothing
}

// Mono, 24-bit and 32-bit formats share KEY_32, which compares three 8-bit channels.
inline int key_type_of(int format)
{
    switch (format) {
    case SRC_FORMAT_8: return KEY_8;
    case SRC_FORMAT_16: return KEY_16;
    }
    return KEY_32;
}

// Address of destination pixel (x, y), masked to video memory.
uint32_t dst_addr(const voodoo_t *v, const voodoo_banshee_2d_t *b, int x, int y, int bpp)
{
    // Worked in 64 bits because x and y may be negative and the stride large; the unsigned sums
    // wrap and the final mask brings them into range. A tile is 128 bytes by 32 rows, 4096 bytes
    // in all. With 2 bytes per pixel and a stride of 40960, pixel (100, 40) is at 72 in its row,
    // plus 4096 for tile column 1, plus 8 * 128 for the row in the tile, plus 40960 for tile row
    // 1: 46152 from the base.
    const int64_t o = (int64_t)x * bpp;
    uint64_t a;
    if (b->dst_tiled)
        a = (uint64_t)b->dst_base + (uint64_t)(o & 0x7F) + (uint64_t)(o >> 7) * 4096 +
            (uint64_t)(y & 31) * 128 + (uint64_t)(int64_t)(y >> 5) * (uint64_t)b->dst_stride;
    else
        a = (uint64_t)b->dst_base + (uint64_t)o + (uint64_t)(int64_t)y * (uint64_t)b->dst_stride;
    return (uint32_t)a & v->fb_mask;
}

// Start of source line y in video memory with the given stride, masked.
uint32_t src_line_addr(const voodoo_t *v, const voodoo_banshee_2d_t *b, int y, int stride)
{
    // For a tiled source this covers just the row inside the tile and the row of tiles; the tile
    // column depends on x and is added for each pixel by do_screen_to_screen_line.
    uint64_t a;
    if (b->src_tiled)
        a = (uint64_t)b->src_base + (uint64_t)(y & 31) * 128 + (uint64_t)(int64_t)(y >> 5) * (uint64_t)stride;
    else
        a = (uint64_t)b->src_base + (uint64_t)(int64_t)y * (uint64_t)stride;
    return (uint32_t)a & v->fb_mask;
}

// True if c lies in the key range, both ends included, in every channel separately. A plain
// compare of the whole value would let a high red hide an out-of-range blue. A channel whose
// minimum exceeds its maximum never matches, and the 24/32-bit case ignores the top byte.
bool colorkey(const voodoo_banshee_2d_t *b, uint32_t c, bool dst, int type)
{
    const uint32_t lo = dst ? b->dstColorkeyMin : b->srcColorkeyMin;
    const uint32_t hi = dst ? b->dstColorkeyMax : b->srcColorkeyMax;
    auto in = [](uint32_t v, uint32_t l, uint32_t h) { return v >= l && v <= h; };
    switch (type) {
    case KEY_8: return in(c & 0xFF, lo & 0xFF, hi & 0xFF);
    case KEY_16:
        return in((c >> 11) & 0x1F, (lo >> 11) & 0x1F, (hi >> 11) & 0x1F) &&
               in((c >> 5) & 0x3F, (lo >> 5) & 0x3F, (hi >> 5) & 0x3F) && in(c & 0x1F, lo & 0x1F, hi & 0x1F);
    default:
        return in(c & 0xFF, lo & 0xFF, hi & 0xFF) && in((c >> 8) & 0xFF, (lo >> 8) & 0xFF, (hi >> 8) & 0xFF) &&
               in((c >> 16) & 0xFF, (lo >> 16) & 0xFF, (hi >> 16) & 0xFF);
    }
}

// The ternary raster operation: bit (P * 4 + S * 2 + D) of rop, for every bit.
inline uint32_t mix(int rop, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    // Each set bit of the ROP adds one of the eight combinations of P, S and D, worked on all 32
    // bits at once. 0xCC has bits 2, 3, 6 and 7 set, just those with S = 1, so the result is s;
    // 0xF0 gives p and 0xAA gives d.
    for (int i = 0; i < 8; i++)
        if (rop & (1 << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

// Index 0 is the ROP of the command register, 1 to 3 come from the rop register: 1 if only the
// destination matches its key, 2 if only the source does, 3 for both. A test that is not enabled
// in commandExtra counts as no match, so without keying the command's own ROP is used.
inline int pick_rop(const voodoo_banshee_2d_t *b, uint32_t s, uint32_t d, int key_type)
{
    const bool sm = (b->commandExtra & EXTRA_SRC_KEY) && colorkey(b, s, false, key_type);
    const bool dm = (b->commandExtra & EXTRA_DST_KEY) && colorkey(b, d, true, key_type);
    return b->rops[(sm ? 2 : 0) + (dm ? 1 : 0)];
}

inline void mark(voodoo_t *v, uint32_t a) { svga_mark_page(v->banshee_changed_pages, a); }

// Combines the pattern P, source S and destination at (x, y) by the ROP and writes the result.
void write_pixel(voodoo_t *v, voodoo_banshee_2d_t *b, int x, int y, uint32_t p, uint32_t s, int key_type)
{
    const int bpp = dst_bytes(b->dst_format);
    if (!bpp)
        return;
    const uint32_t a = dst_addr(v, b, x, y, bpp);
    const source_t mem = vram_source(v);
    // The destination is read even if the ROP ignores it, since the destination colour key may
    // need it to choose the ROP.
    const uint32_t d = read_bytes(mem, a, bpp);
    const uint32_t r = mix(pick_rop(b, s, d, key_type), p, s, d);
    for (int i = 0; i < bpp; i++)
        vram_store8(&v->banshee_vram[(a + (uint32_t)i) & v->fb_mask], (uint8_t)(r >> (8 * i)));
    // A pixel of several bytes can cross a page boundary, so the pages of both its first and last
    // byte are marked as changed.
    mark(v, a);
    mark(v, (a + (uint32_t)bpp - 1) & v->fb_mask);
}

// The mono pattern has its leftmost pixel in bit 7. The & 7 also wraps a negative px or py
// properly: -1 becomes 7. The colour arrays are kept ready for each pixel size by write_pattern.
inline uint32_t pattern_colour(const voodoo_banshee_2d_t *b, int px, int py, uint8_t mono)
{
    if (b->command & COMMAND_PATTERN_MONO)
        return (mono & (0x80 >> (px & 7))) ? b->colorFore : b->colorBack;
    const int i = (py & 7) * 8 + (px & 7);
    switch (b->dst_format) {
    case DST_FORMAT_8: return b->pattern_8[i];
    case DST_FORMAT_16: return b->pattern_16[i];
    case DST_FORMAT_24: return b->pattern_24[i];
    default: return b->colorPattern[i];
    }
}

// PLOT: the pattern pixel at (px, py), the source colour and the destination at (x, y).
inline void plot(voodoo_t *v, voodoo_banshee_2d_t *b, int x, int y, int px, int py, uint8_t mono, uint32_t s,
                 int key_type)
{
    write_pixel(v, b, x, y, pattern_colour(b, px, py, mono), s, key_type);
}

// A mono pattern is the first eight bytes of colorPattern, one byte per row, so it shares its
// storage with the colour pattern and writing one replaces the other.
inline uint8_t mono_row(const voodoo_banshee_2d_t *b, int py)
{
    return ((const uint8_t *)b->colorPattern)[py & 7];
}

// The result is not reduced to 0 to 7; mono_row and pattern_colour do that.
inline int pattern_row(const voodoo_banshee_2d_t *b, int y)
{
    return (b->commandExtra & EXTRA_PAT_ROW0) ? 0 : y + b->patoff_y;
}

// Zero bits of the pattern leave the destination alone only when the pattern is mono and
// transparency is on; a colour pattern never masks pixels.
inline bool pattern_allows(const voodoo_banshee_2d_t *b, uint8_t mono, int px)
{
    const bool trans = (b->command & COMMAND_PATTERN_MONO) && (b->command & COMMAND_TRANS_MONO);
    return !trans || (mono & (0x80 >> (px & 7)));
}

inline const auto &clip_of(const voodoo_banshee_2d_t *b) { return b->clip[(b->command & COMMAND_CLIP_SEL) ? 1 : 0]; }

// The minimum is inside the window and the maximum outside: y_min 10 and y_max 12 pass rows 10 and
// 11. set_clip keeps bounds as unsigned 12-bit values, so negative coordinates fail here before
// any address is formed.
inline bool in_clip_y(const voodoo_banshee_2d_t *b, int y)
{
    const auto &c = clip_of(b);
    return y >= c.y_min && y < c.y_max;
}
inline bool in_clip_x(const voodoo_banshee_2d_t *b, int x)
{
    const auto &c = clip_of(b);
    return x >= c.x_min && x < c.x_max;
}

void unsupported_source(const voodoo_banshee_2d_t *b)
{
    pclog_limited("banshee_do_screen_to_screen_blt: unknown srcFormat %08x\n", b->srcFormat);
}

// One line of a blit from src (line start line_addr); codes 1 and 3.
void do_screen_to_screen_line(voodoo_t *v, voodoo_banshee_2d_t *b, const source_t &src, uint32_t line_addr,
                              bool directional, int src_x, bool src_tiled)
{
    const int py = pattern_row(b, b->dst_y);
    const uint8_t mono = mono_row(b, py);
    // Right-to-left order keeps an overlapping copy from overwriting source pixels before they are
    // read. Host data passes directional as false and runs left to right whatever the command bit
    // says.
    const bool back = directional && (b->command & COMMAND_DX);
    const int step = back ? -1 : 1;
    const int key_type = key_type_of(b->src_format);
    const bool same = b->src_format == b->dst_format;

    if (in_clip_y(b, b->dst_y)) {
        int x = b->dst_x, sx = src_x, px = b->dst_x + b->patoff_x;
        // Skipped pixels use continue, so x, the source index and the pattern index still move
        // together; clipping cuts the picture without shifting it.
        for (int n = 0; n < b->dst_size_x; n++, x += step, sx += step, px += step) {
            if (!in_clip_x(b, x) || !pattern_allows(b, mono, px))
                continue;
            // Counted in bits so that mono and colour sources share one path. For a tiled 16-bit
            // source, sx = 100 is bit 1600: byte 200, which is 72 within its tile row, and 1600 >>
            // 10 = 1 tile column, adding 4096.
            const int64_t bit = (int64_t)sx * b->src_bpp;
            uint32_t a;
            if (src_tiled)
                a = line_addr + (uint32_t)((bit >> 3) & 0x7F) + (uint32_t)(bit >> 10) * 4096;
            else
                a = line_addr + (uint32_t)(bit >> 3);
            uint32_t s;
            if (b->src_format == SRC_FORMAT_MONO) {
                // Mono pixels are stored from the top bit down: bit index 10 is bit 5 of the
                // second byte.
                const bool set = (read_bytes(src, a, 1) >> (7 - (bit & 7))) & 1;
                if (!set && (b->command & COMMAND_TRANS_MONO))
                    continue;
                s = set ? b->colorFore : b->colorBack;
            } else if (same) {
                // Equal formats are copied unconverted, which is also how palette indexes pass
                // through unchanged.
                s = read_bytes(src, a, b->src_bpp / 8);
            } else {
                switch (b->src_format) {
                case SRC_FORMAT_8: s = read_bytes(src, a, 1); break;
                case SRC_FORMAT_16: {
                    const uint32_t c = read_bytes(src, a, 2);
                    // Widens 5-6-5 to 8-8-8 by repeating the high bits in the low ones, so full
                    // intensity stays full: 0x1F becomes 0xFF, and 0x10 becomes 0x84.
                    const uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, bl = c & 0x1F;
                    s = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((bl << 3) | (bl >> 2));
                    break;
                }
                case SRC_FORMAT_24:
                case SRC_FORMAT_32: s = read_bytes(src, a, 4); break;
                default: unsupported_source(b); return;
                }
                if (b->dst_format == DST_FORMAT_16)
                    s = ((s >> 8) & 0xF800) | ((s >> 5) & 0x07E0) | ((s >> 3) & 0x001F);
            }
            plot(v, b, x, b->dst_y, px, py, mono, s, key_type);
        }
    }
    // Reached for a clipped line as well, since the next line has to start one row on in any case.
    // The screen blit recomputes its source address from src_y; host lines take theirs from the
    // buffer.
    const int ystep = (b->command & COMMAND_DY) ? -1 : 1;
    b->dst_y += ystep;
    b->src_y += ystep;
}

// One line of a stretch blit: source pixels (in the destination format) from index src_i.
void do_screen_to_screen_stretch_line(voodoo_t *v, voodoo_banshee_2d_t *b, const source_t &src, uint32_t line_addr,
                                      int src_i, int *src_y)
{
    const int bpp = dst_bytes(b->dst_format);
    // The width has to be above zero here, because the error loop below adds dst_size_x until the
    // error is no longer negative.
    if (bpp && in_clip_y(b, b->dst_y) && b->dst_size_x > 0) {
        const int py = pattern_row(b, b->dst_y);
        const uint8_t mono = mono_row(b, py);
        // Spreads src_size_x source pixels over dst_size_x destination pixels. Stretching 2 to 4,
        // the error starts at 2 and the source indexes are 0, 0, 1, 1; shrinking 4 to 2 starts at
        // 1 and takes indexes 0 and 2. Clipped pixels still step the error, so clipping does not
        // change the scaling.
        int e = b->dst_size_x / 2;
        int i = src_i;
        int x = b->dst_x;
        for (int n = 0; n < b->dst_size_x; n++, x++) {
            const int px = x + b->patoff_x;
            if (in_clip_x(b, x) && pattern_allows(b, mono, px)) {
                const uint32_t s = read_bytes(src, line_addr + (uint32_t)((int64_t)i * bpp), bpp);
                plot(v, b, x, b->dst_y, px, py, mono, s, key_type_of(b->dst_format));
            }
            e -= b->src_size_x;
            while (e < 0) {
                e += b->dst_size_x;
                i++;
            }
        }
    }
    const int ystep = (b->command & COMMAND_DY) ? -1 : 1;
    // The same error scheme for rows, but its state stays in the blitter between lines, as host
    // lines may arrive over many writes. It starts from bresError0: for 2 rows stretched to 4, a
    // start of 2 repeats the rows as 0, 0, 1, 1, while 0 gives 0, 1, 1, 2.
    b->bres_error_0 -= b->src_size_y;
    // With a height of zero the loop could never bring the error back above zero.
    if (b->dst_size_y > 0)
        while (b->bres_error_0 < 0) {
            b->bres_error_0 += b->dst_size_y;
            *src_y += ystep;
        }
    b->dst_y += ystep;
}

void copy_back_start(voodoo_banshee_2d_t *b)
{
    if (b->command & COMMAND_INC_X_START)
        b->dstXY = (b->dstXY & 0xFFFF0000u) | ((uint32_t)b->dst_x & 0xFFFF);
    // The line routines have already moved dst_y past the last row, so a blit of 4 rows from row
    // 10 going down stores 14, and the next command_write picks up there.
    if (b->command & COMMAND_INC_Y_START)
        b->dstXY = (b->dstXY & 0x0000FFFFu) | ((uint32_t)b->dst_y << 16);
}

void banshee_do_screen_to_screen_blt(voodoo_t *v, voodoo_banshee_2d_t *b)
{
    const source_t src = vram_source(v);
    for (int y = 0; y < b->dst_size_y; y++) {
        // The address is formed afresh for each row because do_screen_to_screen_line moves src_y.
        // An unscaled source row is as wide as the destination, hence the stride based on the
        // destination width.
        const uint32_t line = src_line_addr(v, b, b->src_y, b->src_stride_dest);
        do_screen_to_screen_line(v, b, src, line, true, b->src_x, b->src_tiled);
    }
    copy_back_start(b);
}

void banshee_do_screen_to_screen_stretch_blt(voodoo_t *v, voodoo_banshee_2d_t *b)
{
    const source_t src = vram_source(v);
    for (int y = 0; y < b->dst_size_y; y++) {
        // Here the source has its own width, so a packed stride comes from src_size_x. src_y moves
        // by zero, one or several rows per destination row, as the vertical error decides.
        const uint32_t line = src_line_addr(v, b, b->src_y, b->src_stride_src);
        do_screen_to_screen_stretch_line(v, b, src, line, b->src_x, &b->src_y);
    }
    copy_back_start(b);
}

// Draws one complete line from the host buffer; start is a byte offset in that buffer and src_x a
// pixel index from there. The blit has no loop of its own, so lines counts the rows and the start
// position is written back after the last one.
void host_line(voodoo_t *v, voodoo_banshee_2d_t *b, bool stretch, uint32_t start, int src_x)
{
    const source_t src = host_source(b);
    if (stretch)
        do_screen_to_screen_stretch_line(v, b, src, start, src_x, &b->src_y);
    else
        do_screen_to_screen_line(v, b, src, start, false, src_x, false);
    b->lines++;
    if (b->lines == b->dst_size_y)
        copy_back_start(b);
}

void host_overflow(voodoo_banshee_2d_t *b, int need)
{
    pclog_limited("Banshee 2D: host line of %d bytes exceeds the host buffer, data dropped\n", need);
    b->host_data_count = 0;
}

// Takes one dword of a host blit and draws when a line is complete. With packing, lines follow
// each other at a fixed length and leftover bytes begin the next line. Without packing, each line
// starts in a new dword at an offset given by src_x, and what is left of its last dword is
// dropped.
void banshee_do_host_to_screen(voodoo_t *v, voodoo_banshee_2d_t *b, uint32_t data, bool stretch)
{
    if (b->srcFormat & (1 << 20))
        data = __builtin_bswap32(data);
    // With both swaps on, the bytes are exchanged within each half: 0x11223344 becomes 0x44332211
    // and then 0x22114433.
    if (b->srcFormat & (1 << 21))
        data = (data >> 16) | (data << 16);
    // Checked before the copy, so the buffer is never written past its end.
    if (b->host_data_count + 4 > BANSHEE_HOST_BUFFER) {
        host_overflow(b, b->host_data_count + 4);
        return;
    }
    memcpy(&b->host_data[b->host_data_count], &data, 4);
    b->host_data_count += 4;

    if (b->host_packing) {
        const int len = stretch ? b->host_data_size_src : b->host_data_size_dest;
        // A length of zero would keep the loop below running for ever, and one above the buffer
        // size could never be collected.
        if (len <= 0 || len > BANSHEE_HOST_BUFFER) {
            if (len > 0)
                host_overflow(b, len);
            b->host_data_count = 0;
            return;
        }
        // One dword can finish several lines: at 8 bits per pixel, a width of 1 and byte packing
        // it draws four. Data beyond the last row is consumed without being drawn.
        while (b->host_data_count >= len) {
            if (b->lines < b->dst_size_y)
                host_line(v, b, stretch, 0, 0);
            b->host_data_count -= len;
            // The remaining bytes move to the front, where the next dword is appended; the two
            // ranges may overlap, so memcpy would not do.
            memmove(b->host_data, b->host_data + len, (size_t)b->host_data_count);
        }
        return;
    }

    const bool mono = !stretch && b->src_format == SRC_FORMAT_MONO;
    // src_x is a bit offset for mono data and a byte offset otherwise. Mono with src_x = 5 and 20
    // pixels needs (5 + 20 + 7) / 8 = 4 bytes.
    const int need = mono ? ((b->src_x & 31) + b->dst_size_x + 7) / 8
                          : (b->src_x & 3) + (stretch ? b->host_data_size_src : b->host_data_size_dest);
    if (need > BANSHEE_HOST_BUFFER) {
        host_overflow(b, need);
        return;
    }
    if (b->host_data_count < need)
        return;
    if (b->lines < b->dst_size_y) {
        // Splits the mono bit offset into a byte and a bit: src_x = 13 starts at byte 1, bit 5.
        if (mono)
            host_line(v, b, false, (uint32_t)((b->src_x >> 3) & 3), b->src_x & 7);
        else
            host_line(v, b, stretch, (uint32_t)(b->src_x & 3), 0);
    }
    // The alignment of the next line follows from the stride: with colour data, a stride of 6 and
    // src_x = 0, the next line starts 2 bytes into its first dword. Mono counts in bits, hence the
    // factor of 8.
    b->src_x += mono ? b->src_stride * 8 : b->src_stride;
    b->host_data_count = 0;
}

// Uses local copies of the position, so dst_x, dst_y and dstXY are the same after the fill as
// before it. The source operand of the ROP is the foreground colour.
void banshee_do_rectfill(voodoo_t *v, voodoo_banshee_2d_t *b)
{
    const int xdir = (b->command & COMMAND_DX) ? -1 : 1;
    const int ydir = (b->command & COMMAND_DY) ? -1 : 1;
    int y = b->dst_y;
    int py = pattern_row(b, y);
    const bool fixed_row = b->commandExtra & EXTRA_PAT_ROW0;
    for (int n = 0; n < b->dst_size_y; n++, y += ydir) {
        if (in_clip_y(b, y)) {
            const uint8_t mono = mono_row(b, py);
            int x = b->dst_x, px = b->dst_x + b->patoff_x;
            for (int i = 0; i < b->dst_size_x; i++, x += xdir, px += xdir)
                if (in_clip_x(b, x) && pattern_allows(b, mono, px))
                    plot(v, b, x, y, px, py, mono, b->colorFore, KEY_32);
        }
        // Pattern rows follow y, also on clipped rows, unless commandExtra holds the pattern at
        // row 0.
        if (!fixed_row)
            py += ydir;
    }
}

// Both limits are stored as one less than the count: a repeat of 1 and a size of 2 give bit
// positions 0, 0, 1, 1, 2, 2 and then 0 again.
void stipple_advance(voodoo_banshee_2d_t *b)
{
    if (b->stipple_cur_repeat == b->stipple_repeat) {
        b->stipple_cur_repeat = 0;
        b->stipple_pos++;
        if (b->stipple_pos > b->stipple_size)
            b->stipple_pos = 0;
    } else {
        b->stipple_cur_repeat++;
    }
}

void line_pixel(voodoo_t *v, voodoo_banshee_2d_t *b, int x, int y)
{
    // Without stippling all bits are ones, so each pixel takes the foreground colour. The position
    // is not reset by command_write, so a pattern carries on from one line to the next until
    // lineStyle is written.
    const uint32_t pattern = (b->command & COMMAND_STIPPLE_LINE) ? b->lineStipple : 0xFFFFFFFFu;
    const bool on = (pattern >> (b->stipple_pos & 31)) & 1;
    const auto &c = clip_of(b);
    if (x < c.x_min || x >= c.x_max || y < c.y_min || y >= c.y_max)
        return;
    if (!on && (b->command & COMMAND_TRANS_MONO))
        return;
    // PLOT_LINE: the stipple selects the pattern colour, the source is the foreground.
    write_pixel(v, b, x, y, on ? b->colorFore : b->colorBack, b->colorFore, key_type_of(b->dst_format));
}

// Draws from src to dst by Bresenham steps along the longer axis. A polyline leaves out the last
// pixel because the next segment starts on it; drawing it twice would, for example, undo itself
// with an XOR ROP.
void banshee_do_line(voodoo_t *v, voodoo_banshee_2d_t *b, bool draw_last)
{
    int x = b->src_x, y = b->src_y;
    const int x1 = b->dst_x, y1 = b->dst_y;
    const int dx = std::abs(x1 - x), dy = std::abs(y1 - y);
    const int sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    if (dx >= dy) {
        // For a line from (0, 0) to (4, 2) the error starts at 2 and the pixels are (0, 0), (1,
        // 0), (2, 1), (3, 1), then (4, 2) if the last is wanted. One correction per step is
        // enough, since dy is not above dx.
        int error = dx / 2;
        while (x != x1) {
            line_pixel(v, b, x, y);
            // Advances for clipped and transparent pixels too, so the dashes keep their place on
            // the line.
            stipple_advance(b);
            x += sx;
            error -= dy;
            if (error < 0) {
                error += dx;
                y += sy;
            }
        }
    } else {
        int error = dy / 2;
        while (y != y1) {
            line_pixel(v, b, x, y);
            stipple_advance(b);
            y += sy;
            error -= dx;
            if (error < 0) {
                error += dy;
                x += sx;
            }
        }
    }
    if (draw_last)
        line_pixel(v, b, x, y);
    // The end becomes the new start, in the register as well as the working copy, so connected
    // segments need only one launch write each.
    b->src_x = x;
    b->src_y = y;
    b->srcXY = ((uint32_t)(y & 0x1FFF) << 16) | (uint32_t)(x & 0x1FFF);
}

// Gives the edge a new end point while keeping its start; cur_x returns to the start, so it must
// be called on an edge that has been finished or freshly started.
void edge_to(banshee_edge_t &e, int x, int y)
{
    e.x1 = x;
    e.y1 = y;
    e.dx = std::abs(x - e.x0);
    e.dy = std::abs(y - e.y0);
    e.x_dir = x >= e.x0 ? 1 : -1;
    e.error = e.dy / 2;
    e.cur_x = e.x0;
}

// Shrinks the edge to its end point, from where edge_to takes it to the next vertex.
void edge_restart(banshee_edge_t &e)
{
    e.x0 = e.cur_x = e.x1;
    e.y0 = e.y1;
    e.dx = e.dy = e.error = 0;
}

// Moves the edge down one row. With dx = 6 and dy = 4 the error starts at 2 and cur_x moves by 1,
// 2, 1, 2, reaching the full 6 after four rows. A flat edge has dy = 0 and is left alone, or the
// loop would not end.
void edge_step(banshee_edge_t &e)
{
    e.error -= e.dx;
    if (e.dy > 0)
        while (e.error < 0) {
            e.error += e.dy;
            e.cur_x += e.x_dir;
        }
}

// Both edges begin with no length, the left at the source position and the right at the
// destination position; two different points give the polygon a flat top.
void banshee_polyfill_start(voodoo_banshee_2d_t *b)
{
    b->left = banshee_edge_t{b->src_x, b->src_y, b->src_x, b->src_y, b->src_x, 0, 0, 0, 1};
    b->right = banshee_edge_t{b->dst_x, b->dst_y, b->dst_x, b->dst_y, b->dst_x, 0, 0, 0, 1};
}

void banshee_polyfill_vertex(voodoo_t *v, voodoo_banshee_2d_t *b, uint32_t val)
{
    const int x = sext13(val), y = sext13(val >> 16);
    // The vertex extends whichever edge ends higher up, the left one on a tie. From (10, 0),
    // vertex (5, 10) goes left and draws nothing yet; (20, 4) goes right and fills rows 0 to 3;
    // (5, 10) goes right again and fills rows 4 to 9.
    if (b->right.y1 < b->left.y1)
        edge_to(b->right, x, y);
    else
        edge_to(b->left, x, y);

    const int y_end = std::min(b->left.y1, b->right.y1);
    // Fills the rows both edges cover. The last row is left out, as it belongs to the next piece,
    // and the right end of a span is left out as well, so neighbouring shapes do not overlap. The
    // longer edge keeps its cur_x and error for the next vertex.
    for (int yy = std::max(b->left.y0, b->right.y0); yy < y_end; yy++) {
        if (in_clip_y(b, yy)) {
            const int py = pattern_row(b, yy);
            const uint8_t mono = mono_row(b, py);
            for (int xx = b->left.cur_x; xx < b->right.cur_x; xx++) {
                const int px = xx + b->patoff_x;
                if (in_clip_x(b, xx) && pattern_allows(b, mono, px))
                    plot(v, b, xx, yy, px, py, mono, b->colorFore, KEY_32);
            }
        }
        // Both edges step on clipped rows too, or the slopes would be off once the polygon enters
        // the window.
        edge_step(b->left);
        edge_step(b->right);
    }

    // Restarts just the edge that has reached its end, or both if they end on the same row; the
    // other still has rows to go.
    if (b->left.y1 == b->right.y1) {
        edge_restart(b->left);
        edge_restart(b->right);
    } else if (b->left.y1 < b->right.y1) {
        edge_restart(b->left);
    } else {
        edge_restart(b->right);
    }
}

// The dispatcher; host_data is false for an initiate without data.
void banshee_do_2d_blit(voodoo_t *v, voodoo_banshee_2d_t *b, bool has_data, uint32_t data)
{
    switch (b->command & COMMAND_CMD_MASK) {
    case CMD_NOP: break;
    case CMD_SCREEN_TO_SCREEN_BLT: banshee_do_screen_to_screen_blt(v, b); break;
    case CMD_SCREEN_TO_SCREEN_STRETCH_BLT: banshee_do_screen_to_screen_stretch_blt(v, b); break;
    case CMD_HOST_TO_SCREEN_BLT:
    case CMD_HOST_TO_SCREEN_STRETCH_BLT:
        // An initiate without data has only set up the blit; the pixels follow as launch writes.
        if (has_data)
            banshee_do_host_to_screen(v, b, data, (b->command & COMMAND_CMD_MASK) == CMD_HOST_TO_SCREEN_STRETCH_BLT);
        break;
    case CMD_RECTFILL: banshee_do_rectfill(v, b); break;
    case CMD_LINE: banshee_do_line(v, b, true); break;
    case CMD_POLYLINE: banshee_do_line(v, b, false); break;
    default: pclog_limited("banshee_do_2d_blit: unknown command=%08x\n", b->command); break;
    }
}

// Must run after a change of source format, stride or either size. Packing 1, 2 and 3 round a line
// up to 1, 2 and 4 bytes: 35 mono pixels take 5, 6 and 8. Without packing the strides come from
// srcFormat.
void update_src_stride(voodoo_banshee_2d_t *b)
{
    const int bpp = b->src_bpp;
    auto bytes = [&](int w) {
        switch (b->host_packing) {
        case 2: return ((bpp * w + 15) >> 4) * 2;
        case 3: return ((bpp * w + 31) >> 5) * 4;
        default: return (bpp * w + 7) >> 3;
        }
    };
    b->host_data_size_src = bytes(b->src_size_x);
    b->host_data_size_dest = bytes(b->dst_size_x);
    if (b->host_packing) {
        b->src_stride_src = b->host_data_size_src;
        b->src_stride_dest = b->host_data_size_dest;
    } else {
        b->src_stride_src = b->src_stride_dest = b->src_stride;
    }
}

void recalc_dst(voodoo_banshee_2d_t *b)
{
    b->dst_base = b->dstBaseAddr & 0xFFFFFF;
    // A tiled stride counts tiles of 4096 bytes, so the tile flag has to be set before this is
    // called.
    b->dst_stride = (int)(b->dstFormat & 0x1FFF) * (b->dst_tiled ? 4096 : 1);
    b->dst_format = (b->dstFormat >> 16) & 7;
}

void recalc_src(voodoo_banshee_2d_t *b)
{
    b->src_base = b->srcBaseAddr & 0xFFFFFF;
    b->src_stride = (int)(b->srcFormat & 0x1FFF) * (b->src_tiled ? 4096 : 1);
    b->src_format = (b->srcFormat >> 16) & 0xF;
    b->host_packing = (b->srcFormat >> 22) & 3;
    switch (b->src_format) {
    case SRC_FORMAT_MONO: b->src_bpp = 1; break;
    case SRC_FORMAT_8: b->src_bpp = 8; break;
    case SRC_FORMAT_24: b->src_bpp = 24; break;
    case SRC_FORMAT_32: b->src_bpp = 32; break;
    // Code 3 and the codes not listed count as 16 bits per pixel.
    default: b->src_bpp = 16; break;
    }
    update_src_stride(b);
}

void set_clip(voodoo_banshee_2d_t *b, int n, uint32_t min, uint32_t max)
{
    b->clip[n].x_min = (int)(min & 0xFFF);
    b->clip[n].y_min = (int)((min >> 16) & 0xFFF);
    b->clip[n].x_max = (int)(max & 0xFFF);
    b->clip[n].y_max = (int)((max >> 16) & 0xFFF);
}

// Rebuilds all three unpacked copies from the same bytes on each write, so a later change of
// destination format needs no work. 64 pixels use the first 64, 128 or 192 bytes; 32-bit patterns
// are read from colorPattern directly.
void write_pattern(voodoo_banshee_2d_t *b, int n, uint32_t val)
{
    b->colorPattern[n & 63] = val;
    const uint8_t *bytes = (const uint8_t *)b->colorPattern;
    for (int i = 0; i < 64; i++) {
        b->pattern_8[i] = bytes[i];
        b->pattern_16[i] = (uint16_t)(bytes[i * 2] | (bytes[i * 2 + 1] << 8));
        b->pattern_24[i] =
            (uint32_t)bytes[i * 3] | ((uint32_t)bytes[i * 3 + 1] << 8) | ((uint32_t)bytes[i * 3 + 2] << 16);
    }
}

void command_write(voodoo_t *v, voodoo_banshee_2d_t *b, uint32_t val)
{
    // Comes before anything is drawn, as the 3D core shares this video memory.
    voodoo_wait_for_render_thread_idle(v);
    b->command = val;
    b->rops[0] = (int)(val >> 24);
    b->patoff_x = (val >> 17) & 7;
    b->patoff_y = (val >> 20) & 7;
    b->lines = 0;
    // The blits move the working coordinates, so each command reloads them from the registers.
    // Clearing lines and host_data_count drops what an unfinished host blit left behind.
    b->dst_x = sext13(b->dstXY);
    b->dst_y = sext13(b->dstXY >> 16);
    b->src_x = sext13(b->srcXY);
    b->src_y = sext13(b->srcXY >> 16);
    b->host_data_count = 0;
    b->bres_error_0 = (int)(b->bresError0 & 0xFFFF);

    if ((val & COMMAND_CMD_MASK) == CMD_POLYFILL) {
        // With initiate both edges start at the source point; otherwise the right one starts at
        // dstXY.
        if (val & COMMAND_INITIATE) {
            b->dstXY = b->srcXY;
            b->dst_x = b->src_x;
            b->dst_y = b->src_y;
        }
        banshee_polyfill_start(b);
    } else if (val & COMMAND_INITIATE) {
        banshee_do_2d_blit(v, b, false, 0);
    }
}

// What the dword means depends on the current command: a source position, pixel data, a
// destination position or a polygon vertex. The command's other settings stay in force, so one
// command can be followed by many launches.
void launch_write(voodoo_t *v, voodoo_banshee_2d_t *b, uint32_t val)
{
    switch (b->command & COMMAND_CMD_MASK) {
    case CMD_SCREEN_TO_SCREEN_BLT:
        b->srcXY = val;
        b->src_x = sext13(val);
        b->src_y = sext13(val >> 16);
        banshee_do_screen_to_screen_blt(v, b);
        break;
    case CMD_HOST_TO_SCREEN_BLT:
    case CMD_HOST_TO_SCREEN_STRETCH_BLT: banshee_do_2d_blit(v, b, true, val); break;
    case CMD_RECTFILL:
        b->dstXY = val;
        b->dst_x = sext13(val);
        b->dst_y = sext13(val >> 16);
        banshee_do_rectfill(v, b);
        break;
    case CMD_LINE:
    case CMD_POLYLINE:
        b->dstXY = val;
        b->dst_x = sext13(val);
        b->dst_y = sext13(val >> 16);
        banshee_do_line(v, b, (b->command & COMMAND_CMD_MASK) == CMD_LINE);
        break;
    case CMD_POLYFILL: banshee_polyfill_vertex(v, b, val); break;
    default: pclog_limited("launch area write, command=%08x\n", b->command); break;
    }
}

} // namespace

void voodoo_2d_reg_writel(voodoo_t *voodoo, uint32_t addr, uint32_t val)
{
    voodoo_banshee_2d_t *b = voodoo->banshee_blt;
    if (!b || !voodoo->banshee_vram)
        return;
    const uint32_t reg = addr & 0x1FC;
    // All addresses of this range act alike, so a guest can stream data through it with rising
    // addresses.
    if (reg >= 0x80 && reg < 0x100) {
        launch_write(voodoo, b, val);
        return;
    }
    if (reg >= 0x100) {
        // 0x100 to 0x1FC map to pattern entries 0 to 63.
        write_pattern(b, (int)((reg - 0x100) >> 2), val);
        return;
    }
    switch (reg) {
    case 0x08: b->clip0Min = val; set_clip(b, 0, b->clip0Min, b->clip0Max); break;
    case 0x0C: b->clip0Max = val; set_clip(b, 0, b->clip0Min, b->clip0Max); break;
    case 0x10:
        b->dstBaseAddr = val & 0xFFFFFF;
        // The tile flag is taken from val, since the stored base keeps just 24 bits, and is set
        // before recalc_dst uses it.
        b->dst_tiled = (val >> 31) & 1;
        recalc_dst(b);
        break;
    case 0x14: b->dstFormat = val; recalc_dst(b); break;
    case 0x18: b->srcColorkeyMin = val & 0xFFFFFF; break;
    case 0x1C: b->srcColorkeyMax = val & 0xFFFFFF; break;
    case 0x20: b->dstColorkeyMin = val & 0xFFFFFF; break;
    case 0x24: b->dstColorkeyMax = val & 0xFFFFFF; break;
    case 0x28: b->bresError0 = val; b->bres_error_0 = (int)(val & 0xFFFF); break;
    case 0x2C: b->bresError1 = val; break;
    case 0x30:
        b->rop = val;
        b->rops[1] = val & 0xFF;
        b->rops[2] = (val >> 8) & 0xFF;
        b->rops[3] = (val >> 16) & 0xFF;
        break;
    case 0x34:
        b->srcBaseAddr = val & 0xFFFFFF;
        b->src_tiled = (val >> 31) & 1;
        recalc_src(b);
        break;
    case 0x38: b->commandExtra = val; break;
    case 0x3C: b->lineStipple = val; break;
    case 0x40:
        b->lineStyle = val;
        b->stipple_repeat = val & 0xFF;
        b->stipple_size = (val >> 8) & 0x1F;
        b->stipple_cur_repeat = (val >> 16) & 0xFF;
        b->stipple_pos = (val >> 24) & 0x1F;
        break;
    // The same storage as pattern entries 0 and 1, whose eight bytes are the mono pattern.
    case 0x44: write_pattern(b, 0, val); break;
    case 0x48: write_pattern(b, 1, val); break;
    case 0x4C: b->clip1Min = val; set_clip(b, 1, b->clip1Min, b->clip1Max); break;
    case 0x50: b->clip1Max = val; set_clip(b, 1, b->clip1Min, b->clip1Max); break;
    case 0x54: b->srcFormat = val; recalc_src(b); break;
    case 0x58:
        b->srcSize = val;
        b->src_size_x = (int)(val & 0x1FFF);
        b->src_size_y = (int)((val >> 16) & 0x1FFF);
        update_src_stride(b);
        break;
    case 0x5C:
        b->srcXY = val;
        b->src_x = sext13(val);
        b->src_y = sext13(val >> 16);
        update_src_stride(b);
        break;
    case 0x60: b->colorBack = val; break;
    case 0x64: b->colorFore = val; break;
    case 0x68:
        b->dstSize = val;
        b->dst_size_x = (int)(val & 0x1FFF);
        b->dst_size_y = (int)((val >> 16) & 0x1FFF);
        update_src_stride(b);
        break;
    case 0x6C:
        b->dstXY = val;
        b->dst_x = sext13(val);
        b->dst_y = sext13(val >> 16);
        break;
    case 0x70: command_write(voodoo, b, val); break;
    default: pclog_limited("Unknown 2D reg write %03x %08x\n", reg, val); break;
    }
}

// known tells the caller whether the value came from a register, as all ones could also be real
// contents. It is false for a register without a case and when there is no blitter.
uint32_t voodoo_2d_reg_readl(const voodoo_t *voodoo, uint32_t addr, bool *known)
{
    const voodoo_banshee_2d_t *b = voodoo->banshee_blt;
    *known = true;
    if (b) {
        switch (addr & 0x1FC) {
        case 0x08: return b->clip0Min;
        case 0x0C: return b->clip0Max;
        case 0x10: return b->dstBaseAddr;
        case 0x14: return b->dstFormat;
        case 0x34: return b->srcBaseAddr;
        case 0x38: return b->commandExtra;
        case 0x5C: return b->srcXY;
        case 0x60: return b->colorBack;
        case 0x64: return b->colorFore;
        case 0x68: return b->dstSize;
        case 0x6C: return b->dstXY;
        case 0x70: return b->command;
        }
    }
    *known = false;
    return 0xFFFFFFFF;
}
