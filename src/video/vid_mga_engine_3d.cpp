// Matrox drawing engine: Gouraud-shaded lines and trapezoids with the 16-bit depth buffer, and
// perspective-corrected texture-mapped trapezoids.
#include "core/log.h"
#include "video/vid_mga.h"
#include "video/vid_mga_engine.h"
#include "video/vid_mga_engine_int.h"

namespace mga {

namespace {

// The integer depth sits above 15 fraction bits, so 0x00018000 gives 3. A negative accumulator
// clamps to 0; without that the cast would turn it into a large depth.
inline uint16_t depth_of(int32_t acc) { return acc < 0 ? 0 : (uint16_t)(acc >> 15); }
// Bit 23 is the sign and bits 22-15 the value: 0x400000 gives 128, while an overshoot below zero
// gives 0 instead of wrapping to a bright colour.
inline int comp_of(int32_t acc) { return (acc & 0x800000) ? 0 : (acc >> 15) & 0xFF; }

// Byte address of the depth word of column x on the current line.
inline uint32_t zaddr(const mystique_t *m, int x)
{
    // ydst_lin counts pixels, so doubling it gives bytes for 16-bit depth at whatever colour width
    // is in use. The second mask wraps the column offset into VRAM, and clearing bit 0 keeps the
    // access word-aligned.
    uint32_t line = (2 * m->ydst_lin + m->zorg) & m->vram_mask;
    return (line + 2 * (uint32_t)x) & m->vram_mask & ~1u;
}
inline uint16_t zread(const mystique_t *m, int x)
{
    uint32_t a = zaddr(m, x);
    return vram_load16(&m->svga.vram[a]);
}
inline void zwrite(mystique_t *m, int x, uint16_t z)
{
    uint32_t a = zaddr(m, x);
    vram_store16(&m->svga.vram[a], z);
    mark_page(m, a);
}

// Compares the new depth with the stored one and leaves the buffer alone; callers store z
// themselves for ATYPE_ZI. Modes 0 and 1 pass without reading VRAM. At equal depths mode 5 passes
// and mode 4 fails.
bool ztest(const mystique_t *m, int x, uint16_t z)
{
    int zmode = (m->dwgctl_run >> 8) & 7;
    if (zmode < 2)
        return true;
    uint16_t old = zread(m, x);
    switch (zmode) {
    case 2: return z == old;
    case 3: return z != old;
    case 4: return z < old;
    case 5: return z <= old;
    case 6: return z > old;
    default: return z >= old;
    }
}

// The interpolated values of a trapezoid: the line-start accumulators live in DR0/4/8/12
// (and TMR6-8 for textures); per-pixel steps and per-line steps beside them.
struct interp_t {
    // Points into the register file, so line-start values persist after the command, while the two
    // steps are copies taken at its start.
    int32_t *start;
    int32_t pixel_step, line_step;
};

template <int N> void interp_line_end(interp_t (&v)[N])
{
    for (auto &i : v)
        *i.start = (int32_t)((uint32_t)*i.start + (uint32_t)i.line_step);
}

// Moves the line-start values by d pixels when the left edge has shifted. With d = -2 and a step
// of 0x8000 the start drops by 0x10000; unsigned arithmetic makes negative d and overflow wrap.
template <int N> void interp_edge_fix(interp_t (&v)[N], int d)
{
    for (auto &i : v)
        *i.start = (int32_t)((uint32_t)*i.start + (uint32_t)d * (uint32_t)i.pixel_step);
}

// With black_low_widths set, 8- and 24-bit targets receive 0. With it clear, widths other than 32
// take the 16-bit encoding. Components must already lie in 0-255, because encode16 uses them as
// table indices.
void write_colour(mystique_t *m, int x, int r, int g, int b, bool black_low_widths)
{
    int pw = m->maccess_run & 3;
    uint32_t p = m->ydst_lin + (uint32_t)x;
    if (pw == PW_32)
        pix_write(m, p, PW_32, (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
    else if (pw == PW_16 || !black_low_widths)
        pix_write(m, p, PW_16, encode16(m, r, g, b, x));
    else
        pix_write(m, p, pw, 0);
}

// The trapezoid walk shared by the shaded and the textured variant; pixel(x, values) draws.
template <int N, typename F> void trap_walk(mystique_t *m, interp_t (&v)[N], F &&pixel)
{
    int pixels = 0;
    for (; m->len > 0; m->len--) {
        int32_t cur[N];
        for (int i = 0; i < N; i++)
            cur[i] = *v[i].start;
        // The right edge is exclusive: fxleft 10 and fxright 13 visit columns 10, 11 and 12, and
        // equal edges draw nothing.
        for (uint16_t x = m->fxleft; x != m->fxright; x++) {
            pixels++;
            int sx = (int16_t)x;
            if (clip_pass(m, sx) && trans_pass(m, x))
                pixel(sx, cur);
            // Stepping stays outside the clip and pattern tests, so skipped columns still advance
            // the values and the next visible pixel gets its proper colour and depth.
            for (int i = 0; i < N; i++)
                cur[i] = (int32_t)((uint32_t)cur[i] + (uint32_t)v[i].pixel_step);
        }
        interp_line_end(v);
        // The line step applies to the old left column, so the old edge must be saved before
        // edge_step moves it. The signed 16-bit difference then shifts the values sideways; an
        // edge going from 0 to 0xFFFF counts as -1.
        uint16_t old_left = m->fxleft;
        edge_step(m, true);
        interp_edge_fix(v, (int16_t)(uint16_t)(m->fxleft - old_left));
        line_advance(m);
    }
    m->pixel_count += pixels;
}

} // namespace

// Packs 8-bit components as 5:6:5 (modes 0 and 1) or 5:5:5 (2 and 3), with the even modes
// dithered. k picks a cell of a 2x2 pattern from the column and line parity. In mode 1, r 255, g
// 128, b 8 gives 0xFC01.
uint16_t encode16(const mystique_t *m, int r, int g, int b, int x)
{
    int k = (x & 1) | ((m->sellin & 1) << 1);
    switch (m->dither_mode & 3) {
    case 0: return (uint16_t)(dither5[b][k] | dither6[g][k] << 5 | dither5[r][k] << 11);
    case 1: return (uint16_t)(b >> 3 | (g >> 2) << 5 | (r >> 3) << 11);
    case 2: return (uint16_t)(dither5[b][k] | dither5[g][k] << 5 | dither5[r][k] << 10);
    default: return (uint16_t)(b >> 3 | (g >> 3) << 5 | (r >> 3) << 10);
    }
}

void line_shaded(mystique_t *m)
{
    int pw = m->maccess_run & 3;
    if (pw != PW_16) {
        pclog_limited("LINE I/ZI PWIDTH %x %08x\n", pw, m->dwgctl_run);
        return;
    }
    bool zi = ((m->dwgctl_run >> 4) & 7) == ATYPE_ZI;
    int x = (int16_t)m->xdst;
    for (; m->len > 0; m->len--) {
        if (clip_pass(m, x)) {
            uint16_t z = depth_of(m->dr[0]);
            if (ztest(m, x, z)) {
                if (zi)
                    zwrite(m, x, z);
                // Takes the top five or six bits of the component directly, so lines are written
                // as 5:6:5 without dithering, whatever dither_mode says.
                uint32_t r = (m->dr[4] & 0x800000) ? 0 : (m->dr[4] >> 18) & 0x1F;
                uint32_t g = (m->dr[8] & 0x800000) ? 0 : (m->dr[8] >> 17) & 0x3F;
                uint32_t b = (m->dr[12] & 0x800000) ? 0 : (m->dr[12] >> 18) & 0x1F;
                pix_write(m, m->ydst_lin + (uint32_t)x, PW_16, r << 11 | g << 5 | b);
            }
        }
        // This step changes x and possibly ydst_lin, so the pixel and its depth must be finished
        // first. The values take their pixel step regardless, and the line step on top when the
        // minor axis moved.
        bool minor = major_minor_step(m, x);
        static constexpr int pix_steps[4][2] = {{0, 2}, {4, 6}, {8, 10}, {12, 14}};
        for (auto &s : pix_steps)
            m->dr[s[0]] = (int32_t)((uint32_t)m->dr[s[0]] + (uint32_t)m->dr[s[1]]);
        if (minor) {
            static constexpr int line_steps[4][2] = {{0, 3}, {4, 7}, {8, 11}, {12, 15}};
            for (auto &s : line_steps)
                m->dr[s[0]] = (int32_t)((uint32_t)m->dr[s[0]] + (uint32_t)m->dr[s[1]]);
        }
    }
}

void trap_shaded(mystique_t *m)
{
    bool zi = ((m->dwgctl_run >> 4) & 7) == ATYPE_ZI;
    // The order here fixes the indices used in the pixel callback: depth, red, green, blue.
    interp_t v[4] = {{&m->dr[0], m->dr[2], m->dr[3]},
                     {&m->dr[4], m->dr[6], m->dr[7]},
                     {&m->dr[8], m->dr[10], m->dr[11]},
                     {&m->dr[12], m->dr[14], m->dr[15]}};
    trap_walk(m, v, [&](int x, const int32_t *cur) {
        uint16_t z = depth_of(cur[0]);
        if (!ztest(m, x, z))
            return;
        if (zi)
            zwrite(m, x, z);
        write_colour(m, x, comp_of(cur[1]), comp_of(cur[2]), comp_of(cur[3]), true);
    });
}

void blit_texture_trap(mystique_t *m)
{
    int atype = (m->dwgctl_run >> 4) & 7;
    m->trap_count++;
    if (atype != ATYPE_ZI && atype != ATYPE_I) {
        pclog_limited("Unknown atype %03x %08x TEXTURE_TRAP\n", atype << 4, m->dwgctl_run);
        return;
    }
    uint32_t ctl = m->texctl;
    uint32_t mode = ctl & 0xE1000000;
    if (mode != 0x00000000 && mode != 0x01000000 && mode != 0x20000000 && mode != 0x41000000 &&
        mode != 0x60000000) {
        pclog_limited("Bad TEXCTL %08x %08x\n", ctl, mode);
        return;
    }
    // An unknown format is logged but still drawn: its texel stays black with a raw value of 0,
    // which goes through the colour key test as usual.
    int format = ctl & 7;
    if (format > 3)
        pclog_limited("Unknown texture format %i\n", format);
    bool zi = atype == ATYPE_ZI;
    int log2w = m->texwidth & 0x3F, log2h = m->texheight & 0x3F;
    int32_t wmask = (m->texwidth >> 18) & 0x7FF, hmask = (m->texheight >> 18) & 0x7FF;
    // Texture rows are a power of two apart, from 8 to 1024 texels.
    int tpitch_shift = ((ctl >> 16) & 7) + 3;
    // Keeps shift counts defined, since the 6-bit size fields can exceed 36 or 20. The two scales
    // agree at q = 0x10000: for log2w 8 and s 0x5000, the perspective shift of 28 and the linear
    // shift of 12 both yield column 5.
    auto clamp_shift = [](int s, int max) { return s < 0 ? 0 : (s > max ? max : s); };
    int persp_sw = clamp_shift(36 - log2w, 63), persp_sh = clamp_shift(36 - log2h, 63);
    int lin_sw = clamp_shift(20 - log2w, 31), lin_sh = clamp_shift(20 - log2h, 31);
    uint32_t key = m->textrans & 0xFFFF, keymask = m->textrans >> 16;
    const uint8_t *vram = m->svga.vram;

    interp_t v[7] = {{&m->dr[0], m->dr[2], m->dr[3]},    {&m->dr[4], m->dr[6], m->dr[7]},
                     {&m->dr[8], m->dr[10], m->dr[11]},  {&m->dr[12], m->dr[14], m->dr[15]},
                     {&m->tmr[6], m->tmr[0], m->tmr[1]}, {&m->tmr[7], m->tmr[2], m->tmr[3]},
                     {&m->tmr[8], m->tmr[4], m->tmr[5]}};
    trap_walk(m, v, [&](int x, const int32_t *cur) {
        uint16_t z = depth_of(cur[0]);
        if (!ztest(m, x, z))
            return;
        int32_t s = cur[4], t = cur[5], q = cur[6];
        int32_t sp, tp;
        if (!(ctl & (1u << 21))) {
            // The reciprocal is scaled by 2^32, and q = 0 selects texel 0 instead of dividing. The
            // product needs 128 bits: s = -2^31 with q = -1 gives 2^63, which overflows a signed
            // 64-bit value.
            int64_t r = q ? (int64_t)(0x100000000LL / q) : 0;
            sp = (int32_t)(int64_t)(((__int128)s * r) >> persp_sw);
            tp = (int32_t)(int64_t)(((__int128)t * r) >> persp_sh);
        } else {
            sp = s >> lin_sw;
            tp = t >> lin_sh;
        }
        // Bit 28 clamps columns to the edge and bit 27 does so for rows; otherwise the mask
        // repeats the texture, so with a mask of 255 column -1 becomes 255.
        if (ctl & (1u << 28))
            sp = sp < 0 ? 0 : (sp > wmask ? wmask : sp);
        else
            sp &= wmask;
        if (ctl & (1u << 27))
            tp = tp < 0 ? 0 : (tp > hmask ? hmask : tp);
        else
            tp &= hmask;
        uint32_t i = (uint32_t)sp + ((uint32_t)tp << tpitch_shift);
        int tr = 0, tg = 0, tb = 0;
        uint32_t raw = 0;
        bool akey = false;
        switch (format) {
        case 0: {
            uint8_t byte = vram_load8(&vram[((i >> 1) + m->texorg) & m->vram_mask]);
            // Two texels share a byte, the even column in the low nibble. TEXCTL bits 7-4 choose
            // the palette bank: texel 5 in bank 0x30 reads entry 0x35.
            raw = (sp & 1) ? byte >> 4 : byte & 0xF;
            const uint8_t *c = m->tlut[raw | (ctl & 0xF0)];
            tr = c[0], tg = c[1], tb = c[2];
            break;
        }
        case 1: {
            raw = vram_load8(&vram[(i + m->texorg) & m->vram_mask]);
            const uint8_t *c = m->tlut[raw];
            tr = c[0], tg = c[1], tb = c[2];
            break;
        }
        case 2:
        case 3: {
            // texorg is a byte address, halved here because i counts 16-bit texels; the sum is
            // masked as a word index before doubling.
            uint32_t a = ((i + m->texorg / 2) & m->vram_mask_w) << 1;
            raw = vram_load16(&vram[a]);
            if (format == 2) {
                tr = (raw >> 7) & 0xF8, tg = (raw >> 2) & 0xF8, tb = (raw << 3) & 0xFF;
                akey = (int)((raw >> 15) & (uint32_t)m->tex_amask) == m->tex_akey;
            } else {
                tr = (raw >> 8) & 0xF8, tg = (raw >> 3) & 0xFC, tb = (raw << 3) & 0xFF;
            }
            break;
        }
        default: break; // black
        }
        // The key is compared with the raw texel, which is the palette index in formats 0 and 1. A
        // zero mask with a zero key matches every texel.
        bool ckey = (keymask & raw) == key;
        int sr = comp_of(cur[1]), sg = comp_of(cur[2]), sb = comp_of(cur[3]);
        int r, g, b;
        switch (mode) {
        case 0x00000000:
            // Returning here skips the depth write as well, so a keyed-out texel leaves a hole
            // through which later drawing can appear.
            if (ckey)
                return;
            if (akey)
                r = sr, g = sg, b = sb;
            else
                r = tr, g = tg, b = tb;
            break;
        case 0x01000000:
            if (ckey)
                r = sr, g = sg, b = sb;
            else
                r = tr, g = tg, b = tb;
            break;
        case 0x41000000:
            if (ckey)
                return;
            r = tr, g = tg, b = tb;
            break;
        default: // 0x20000000, 0x60000000: modulated
            if (ckey || (mode == 0x60000000 && akey))
                return;
            // Dividing by 256 rather than 255 darkens slightly: 255 times 248 gives 247.
            r = (sr * tr) >> 8, g = (sg * tg) >> 8, b = (sb * tb) >> 8;
            break;
        }
        write_colour(m, x, r, g, b, false);
        if (zi)
            zwrite(m, x, z);
    });
}

} // namespace mga
