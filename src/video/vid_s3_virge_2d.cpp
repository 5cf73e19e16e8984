// ViRGE 2D engine: BitBLT (screen or host source, mono or colour), rectangle fill, line runs
// and trapezoid fills with ternary raster operations, 8x8 patterns and clipping.
#include <cstdint>

#include "core/log.h"
#include "video/vid_s3_virge.h"
#include "video/video.h"

namespace {

// Bits of the CMD_SET value held in cmd_set. The multi-bit fields are decoded where they are used:
// pixel format in bits 2-4, host line alignment in 10-11, raster operation in 17-24 and command in
// 27-30.
enum : uint32_t {
    CMD_AUTOEXEC = 1u << 0,
    CMD_CLIP = 1u << 1,
    CMD_MONO_SRC = 1u << 6,
    CMD_HOST = 1u << 7,
    CMD_MONO_PAT = 1u << 8,
    CMD_TRANSPARENT = 1u << 9,
    CMD_XPOS = 1u << 25,
    CMD_YPOS = 1u << 26,
};

// Fixed-point edge step; wraps like the 32-bit register instead of overflowing.
inline int32_t fx_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

inline int cmd_code(uint32_t cmd) { return (int)((cmd >> 27) & 0xF); }
// Format 0 is one byte per pixel and 1 is two; every other value is treated as three.
inline int bytes_pp(uint32_t cmd)
{
    const int f = (cmd >> 2) & 7;
    return f == 0 ? 1 : f == 1 ? 2 : 3;
}

// Each set bit k of rop adds the bit positions where pattern, source and destination spell k in
// binary, pattern highest. For CCh, k is 2, 3, 6 and 7, exactly the cases with source set, so the
// result is the source. F0h gives the pattern the same way.
inline uint32_t rop_apply(uint8_t rop, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t out = 0;
    for (int k = 0; k < 8; k++) {
        if (!((rop >> k) & 1))
            continue;
        const uint32_t pm = (k & 4) ? p : ~p, sm = (k & 2) ? s : ~s, dm = (k & 1) ? d : ~d;
        out |= pm & sm & dm;
    }
    return out & 0xFFFFFF;
}

// Built anew for every engine call, with depth and mask fixed for that call. r refers to the
// card's own registers, so progress made through it survives until the next host data write.
struct Ctx {
    virge_t *v;
    svga_t *svga;
    s3d_regs_t &r;
    int bpp;
    uint32_t mask;  // pixel bits by destination format
    // Applied as an AND mask, so it relies on the memory size being a power of two.
    uint32_t wrap;  // video memory size - 1

    uint32_t read_px(uint32_t base, int x, int y, int stride) const
    {
        const uint32_t a = base + (uint32_t)y * (uint32_t)stride + (uint32_t)x * (uint32_t)bpp;
        const uint8_t *m = svga->vram;
        // Each byte address is wrapped separately, so a pixel that straddles the end of video
        // memory continues at address 0.
        uint32_t val = vram_load8(&m[a & wrap]);
        if (bpp > 1)
            val |= (uint32_t)vram_load8(&m[(a + 1) & wrap]) << 8;
        if (bpp > 2)
            val |= (uint32_t)vram_load8(&m[(a + 2) & wrap]) << 16;
        return val;
    }
    void write_px(int x, int y, uint32_t val) const
    {
        const uint32_t a = r.dest_base + (uint32_t)y * (uint32_t)r.dest_str + (uint32_t)x * (uint32_t)bpp;
        uint8_t *m = svga->vram;
        for (int k = 0; k < bpp; k++) {
            const uint32_t b = (a + (uint32_t)k) & wrap;
            vram_store8(&m[b], (uint8_t)(val >> (8 * k)));
            // Marked per byte because a multi-byte pixel can cross into another page.
            svga_mark_page(svga->changed_pages, b);
        }
    }
    bool clipped(int x, int y) const
    {
        // All four edges are inclusive: clip_l and clip_r both 10 leave one column visible.
        return (r.cmd_set & CMD_CLIP) && (x < r.clip_l || x > r.clip_r || y < r.clip_t || y > r.clip_b);
    }
    uint32_t pattern(int x, int y) const
    {
        // Indexed by destination coordinates, which anchors the pattern to the screen grid and not
        // to the rectangle's corner. For a mono pattern, x 3 and y 5 give n 43, which is bit 11 of
        // mono_pat_1.
        const int n = (y & 7) * 8 + (x & 7);
        if (r.cmd_set & CMD_MONO_PAT) {
            const uint32_t word = n < 32 ? r.mono_pat_0 : r.mono_pat_1;
            return ((word >> (n & 31)) & 1) ? r.pat_fg_clr : r.pat_bg_clr;
        }
        switch (bpp) {
        case 1: return (uint32_t)r.colour_pattern_8bpp[n];
        case 2: return (uint32_t)r.colour_pattern_16bpp[n];
        default: return (uint32_t)r.colour_pattern_24bpp[n];
        }
    }
    void draw(int x, int y, uint32_t p, uint32_t s) const
    {
        const uint32_t d = read_px(r.dest_base, x, y, r.dest_str);
        write_px(x, y, rop_apply(r.rop, p, s, d) & mask);
    }
};

// Copies the programmed registers into working state, so a command can count down and step without
// destroying its parameters. rect_step still needs the originals to rewind at each line end.
void start_command(virge_t *v)
{
    s3d_regs_t &r = v->s3d;
    r.rop = (uint8_t)(r.cmd_set >> 17);
    switch (cmd_code(r.cmd_set)) {
    case 0:
    case 2:
        r.src_x = r.rsrc_x;
        r.src_y = r.rsrc_y;
        r.dest_x = r.rdest_x;
        r.dest_y = r.rdest_y;
        r.w = r.r_width;
        r.h = r.r_height;
        // Drops a partial host pixel left by an earlier command, which would otherwise be merged
        // into the first pixel of this one.
        r.data_left_count = 0;
        r.data_left = 0;
        break;
    case 3:
        r.dest_x = r.lxstart;
        r.dest_y = r.lystart;
        r.h = r.lycnt;
        break;
    case 5:
        // Bits 28 and 29 reload the right and left edges. With a bit clear, that edge carries on
        // from where the previous poly_fill left it, so stacked trapezoids can share an edge
        // without a restart.
        if (r.pycnt & (1u << 28))
            r.pr_x = r.prxstart;
        if (r.pycnt & (1u << 29))
            r.pl_x = r.plxstart;
        r.h = (int)(r.pycnt & 0x7FF);
        break;
    default: break;
    }
}

// Advances one pixel along the rectangle; returns true when a line ended.
bool rect_step(s3d_regs_t &r)
{
    const int xd = (r.cmd_set & CMD_XPOS) ? 1 : -1, yd = (r.cmd_set & CMD_YPOS) ? 1 : -1;
    r.src_x = (r.src_x + xd) & 0x7FF;
    r.dest_x = (r.dest_x + xd) & 0x7FF;
    // w holds pixels minus one: r_width 3 draws four pixels as w runs 3, 2, 1, 0. The height is a
    // plain count, so r_height 0 draws nothing.
    if (r.w) {
        r.w--;
        return false;
    }
    r.src_x = r.rsrc_x;
    r.dest_x = r.rdest_x;
    r.w = r.r_width;
    r.src_y = (r.src_y + yd) & 0x7FF;
    r.dest_y = (r.dest_y + yd) & 0x7FF;
    r.h--;
    return true;
}

// Resumable: a screen source runs the whole rectangle in one call, while a host source consumes
// count bits and returns when they run out, leaving position and any partial pixel in r. Once h
// reaches 0, further host data has no effect.
void bitblt(const Ctx &c, int count, uint32_t data)
{
    s3d_regs_t &r = c.r;
    const uint32_t cmd = r.cmd_set;
    const bool host = cmd & CMD_HOST, mono = host && (cmd & CMD_MONO_SRC);
    const int align_bits = ((cmd >> 10) & 3) == 0 ? 8 : ((cmd >> 10) & 3) == 1 ? 16 : 32;
    const uint32_t fg = r.src_fg_clr & c.mask, bg = r.src_bg_clr & c.mask;
    const int pbits = c.bpp * 8;
    int bits_used = 0; // bits of this call consumed (for line alignment)

    if (host && count <= 0)
        return;
    while (r.h > 0) {
        uint32_t s;
        bool draw = true;
        if (!host) {
            s = c.read_px(r.src_base, r.src_x, r.src_y, r.src_str);
            // For colour sources the source foreground register acts as the transparent key; for
            // mono sources the zero bits are skipped instead.
            if ((cmd & CMD_TRANSPARENT) && (s & c.mask) == fg)
                draw = false;
        } else if (mono) {
            if (count <= 0)
                return;
            // Mono bits are taken from bit 31 downwards, so a caller passing 8 or 16 bits must
            // place them at the top of the word.
            const bool bit = data & 0x80000000u;
            data <<= 1;
            count--;
            bits_used++;
            s = bit ? fg : bg;
            if ((cmd & CMD_TRANSPARENT) && !bit)
                draw = false;
        } else {
            // Colour host data: low bits first, a pixel may span two host words.
            const int need = pbits - r.data_left_count;
            // Too few bits for a whole pixel are parked until the next call. With 24-bit pixels
            // and 32-bit writes, the first word yields one pixel and parks 8 bits; the next pixel
            // then needs 16 bits from the second word, placed above those 8.
            if (count < need) {
                r.data_left |= (count ? (data & ((1u << count) - 1)) : 0) << r.data_left_count;
                r.data_left_count += count;
                bits_used += count;
                return;
            }
            const uint32_t part = need >= 32 ? data : data & ((1u << need) - 1);
            s = (r.data_left | (part << r.data_left_count)) & c.mask;
            data = need >= 32 ? 0 : data >> need;
            count -= need;
            bits_used += need;
            r.data_left = 0;
            r.data_left_count = 0;
            if ((cmd & CMD_TRANSPARENT) && s == fg)
                draw = false;
        }
        // A clipped or transparent pixel has already consumed its source bits and still steps
        // below, which keeps host data and position in step.
        if (draw && !c.clipped(r.dest_x, r.dest_y))
            c.draw(r.dest_x, r.dest_y, c.pattern(r.dest_x, r.dest_y), s);
        if (rect_step(r) && host) {
            // Each line of host data starts on an alignment boundary of the host stream.
            r.data_left = 0;
            r.data_left_count = 0;
            // Ten mono pixels per line with 16-bit alignment use 10 bits, so 6 are skipped and the
            // next line starts at the 17th bit of the word.
            const int skip = (align_bits - (bits_used % align_bits)) % align_bits;
            if (skip >= count)
                return; // the rest of this word is padding
            // Padding is dropped from the end being consumed: the top for mono, the bottom for
            // colour.
            if (mono)
                data <<= skip;
            else
                data >>= skip;
            count -= skip;
            bits_used += skip;
        }
        if (host && count <= 0)
            return;
    }
}

// A count of -1 fills the whole rectangle; a positive count limits the pixels stepped, clipped
// ones included. The raster operation sees the solid pattern foreground colour as its pattern and
// zero as its source.
void rect_fill(const Ctx &c, int count)
{
    s3d_regs_t &r = c.r;
    const uint32_t p = r.pat_fg_clr;
    while (r.h > 0) {
        if (count == 0)
            return;
        if (count > 0)
            count--;
        if (!c.clipped(r.dest_x, r.dest_y))
            c.draw(r.dest_x, r.dest_y, p, 0);
        rect_step(r);
    }
}

// Draws the line as one horizontal run per scanline, moving up the screen. dest_x is a fixed-point
// position with 20 fraction bits, and each run extends from it towards the next scanline's
// position. lxend0 and lxend1 trim the first and last runs.
void line_draw(const Ctx &c)
{
    s3d_regs_t &r = c.r;
    const bool ltr = r.line_dir;
    const int end0 = r.lxend0, end1 = r.lxend1;
    const int total = r.lycnt;
    while (r.h > 0) {
        const int n = r.h;
        int x = r.dest_x >> 20;
        // On the first scanline the run is pulled back to lxend0 if it would start past it, so
        // that the end pixel is not missed.
        if (n == total)
            x = ltr ? (x < end0 ? x : end0) : (x > end0 ? x : end0);
        int g;
        // The last scanline has no successor, so its run aims one pixel beyond lxend1, which makes
        // lxend1 itself the last pixel drawn.
        if (n == 1)
            g = ltr ? end1 + 1 : end1 - 1;
        else
            g = fx_add(r.dest_x, r.ldx) >> 20;
        if (!((ltr && x > g) || (!ltr && x < g))) {
            const int step = ltr ? 1 : -1;
            const int y = r.dest_y & 0x7FF;
            for (int px = x;; px += step) {
                // The first pixel of a run is exempt from the near limit except on the first
                // scanline, and from the far limit except on the last, so middle scanlines keep at
                // least that pixel, subject to clipping.
                const bool first = px == x;
                const bool near_ok = (first && n != total) || (ltr ? px >= end0 : px <= end0);
                const bool far_ok = (first && n != 1) || (ltr ? px <= end1 : px >= end1);
                if (near_ok && far_ok && !c.clipped(px & 0x7FF, y))
                    c.draw(px & 0x7FF, y, r.pat_fg_clr, 0);
                // Stops short of g, which belongs to the next scanline: x 10 and g 13 draw 10, 11
                // and 12. When x equals g, as on steep lines, the one pixel is still drawn.
                if (px == g || px + step == g)
                    break;
            }
        }
        r.dest_x = fx_add(r.dest_x, r.ldx);
        r.dest_y = (r.dest_y - 1) & 0x7FF;
        r.h--;
    }
}

// Fills upwards from pystart, both edge pixels included and in whichever horizontal order the
// edges lie. The edges and pystart are written back, so a following trapezoid can continue from
// them.
void poly_fill(const Ctx &c)
{
    s3d_regs_t &r = c.r;
    int y = r.pystart & 0x7FF;
    while (r.h > 0) {
        // The top 12 bits are the whole pixel position: 00A80000h is 10.5 and gives 10.
        const int left = (int)((uint32_t)r.pl_x >> 20) & 0xFFF, right = (int)((uint32_t)r.pr_x >> 20) & 0xFFF;
        const int step = right >= left ? 1 : -1;
        for (int x = left;; x += step) {
            if (!c.clipped(x & 0x7FF, y))
                c.draw(x & 0x7FF, y, c.pattern(x, y), 0);
            if (x == right)
                break;
        }
        r.pl_x = fx_add(r.pl_x, r.pldx);
        r.pr_x = fx_add(r.pr_x, r.prdx);
        y = (y - 1) & 0x7FF;
        r.pystart = y;
        r.h--;
    }
}

} // namespace

// Entry point for both starting a command and feeding it. Working state must be loaded by
// start_command before the switch, because the drawing loops run on r.h and the positions it sets.
void s3_virge_bitblt(virge_t *virge, int count, uint32_t cpu_dat)
{
    s3d_regs_t &r = virge->s3d;
    Ctx c{virge, &virge->svga, r, bytes_pp(r.cmd_set), 0, virge->svga.vram_wrap};
    c.mask = c.bpp == 1 ? 0xFF : c.bpp == 2 ? 0xFFFF : 0xFFFFFF;
    const int code = cmd_code(r.cmd_set);
    if (count == -1)
        start_command(virge);
    switch (code) {
    case 0:
        // Starting a host blit just loads the state; pixels are drawn as later calls bring data.
        if (count == -1 && (r.cmd_set & CMD_HOST))
            return;
        bitblt(c, count, cpu_dat);
        break;
    case 2: rect_fill(c, count == -1 ? -1 : count); break;
    case 3:
        // Lines and polygons run to completion at the start, so host data sent during these
        // commands is ignored.
        if (count == -1)
            line_draw(c);
        break;
    case 5:
        if (count == -1)
            poly_fill(c);
        break;
    case 15: break;
    default: pclog_limited("s3_virge_bitblt : blit command %i %08x\n", code, r.cmd_set); break;
    }
}

void s3_virge_2d_write(virge_t *virge, uint32_t addr, uint32_t val)
{
    s3d_regs_t &r = virge->s3d;
    if (addr >= 0xA000 && addr < 0xA200) {
        // The same dword is stored in all three depth layouts, since the pixel format is not
        // consulted until drawing. It holds four 8-bit, two 16-bit or one 24-bit pixel; a write to
        // A084h sets 8-bit entries 4-7, 16-bit entries 2-3 and 24-bit entry 33.
        for (int k = 0; k < 4; k++)
            r.colour_pattern_8bpp[(addr & 0x3C) + k] = (int)((val >> (8 * k)) & 0xFF);
        for (int k = 0; k < 2; k++)
            r.colour_pattern_16bpp[((addr >> 1) & 0x3E) + k] = (int)((val >> (16 * k)) & 0xFFFF);
        r.colour_pattern_24bpp[(addr >> 2) & 0x3F] = (int)(val & 0xFFFFFF);
        return;
    }
    // With autoexec set, writing the last parameter register starts the command, so software can
    // repeat it without rewriting CMD_SET. The other parameters must therefore be written before
    // that register.
    auto start_on = [&](bool autoexec_reg) {
        if (autoexec_reg && (r.cmd_set & CMD_AUTOEXEC))
            s3_virge_bitblt(virge, -1, 0);
    };
    // One offset can mean different registers in different blocks, hence the block tests below.
    // The pattern foreground and CMD_SET cases have no such test and share one copy between the
    // blocks.
    const uint32_t set = addr & 0xFC00; // A400h, A800h or AC00h block
    const uint32_t off = addr & 0x3FF;
    const bool blt = set == 0xA400, line = set == 0xA800, poly = set == 0xAC00;
    switch (off) {
    // Bases are multiples of 8 bytes within the first 4 MB.
    case 0x0D4: if (blt || line) r.src_base = val & 0x3FFFF8; break;
    case 0x0D8: if (blt || line) r.dest_base = val & 0x3FFFF8; break;
    case 0x0DC:
        if (blt || line) {
            r.clip_l = (int)((val >> 16) & 0x7FF);
            r.clip_r = (int)(val & 0x7FF);
        }
        break;
    case 0x0E0:
        if (blt || line) {
            r.clip_t = (int)((val >> 16) & 0x7FF);
            r.clip_b = (int)(val & 0x7FF);
        }
        break;
    case 0x0E4:
        if (blt || line) {
            r.dest_str = (int)((val >> 16) & 0xFF8);
            r.src_str = (int)(val & 0xFF8);
        }
        break;
    case 0x0E8: if (blt || poly) r.mono_pat_0 = val; break;
    case 0x0EC: if (blt || poly) r.mono_pat_1 = val; break;
    case 0x0F0: if (blt || poly) r.pat_bg_clr = val; break;
    case 0x0F4: r.pat_fg_clr = val; break;
    case 0x0F8: if (blt) r.src_bg_clr = val; break;
    case 0x0FC: if (blt) r.src_fg_clr = val; break;
    case 0x100:
        // Stored before the start, which reads the command from cmd_set. With autoexec set,
        // nothing is drawn until a trigger register is written.
        r.cmd_set = val;
        if (!(val & CMD_AUTOEXEC))
            s3_virge_bitblt(virge, -1, 0);
        break;
    case 0x104:
        if (blt) {
            r.r_width = (int)((val >> 16) & 0x7FF);
            r.r_height = (int)(val & 0x7FF);
        }
        break;
    case 0x108:
        if (blt) {
            r.rsrc_x = (int)((val >> 16) & 0x7FF);
            r.rsrc_y = (int)(val & 0x7FF);
        }
        break;
    case 0x10C:
        if (blt) {
            r.rdest_x = (int)((val >> 16) & 0x7FF);
            r.rdest_y = (int)(val & 0x7FF);
            // The destination position is the blit and rectangle trigger, stored first so the
            // command uses the new value.
            start_on(true);
        }
        break;
    case 0x168:
        if (poly)
            r.prdx = (int32_t)val;
        break;
    case 0x16C:
        if (line) {
            r.lxend0 = (int)((val >> 16) & 0x7FF);
            r.lxend1 = (int)(val & 0x7FF);
        } else if (poly)
            r.prxstart = (int32_t)val;
        break;
    case 0x170:
        if (line)
            r.ldx = (int32_t)val;
        else if (poly)
            r.pldx = (int32_t)val;
        break;
    case 0x174:
        if (line)
            r.lxstart = (int32_t)val;
        else if (poly)
            r.plxstart = (int32_t)val;
        break;
    case 0x178:
        if (line)
            r.lystart = (int)(val & 0x7FF);
        else if (poly)
            r.pystart = (int)(val & 0x7FF);
        break;
    case 0x17C:
        if (line) {
            r.lycnt = (int)(val & 0x7FF);
            r.line_dir = (val >> 31) & 1;
            start_on(true);
        } else if (poly) {
            // Keeps the 11-bit scanline count and the two edge reload flags that start_command
            // tests.
            r.pycnt = val & 0x300007FF;
            start_on(true);
        }
        break;
    default: break;
    }
}
