// ViRGE 3D engine: register decode, the triangle ring, the render thread, the trapezoid
// rasteriser with Z buffer, blending and dithering, and texture sampling.
#include "video/vid_s3_virge_3d.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log.h"
#include "core/thread.h"
#include "core/timer.h"
#include "video/vid_s3_virge.h"
#include "video/video.h"

namespace {

// Register writes gather in tri_regs, queue_triangle copies that set into a ring slot, and the
// render thread draws the slots in order, so later register writes cannot disturb a queued
// triangle. The size has to be a power of two, since positions run on freely and are masked to a
// slot: position 300 lands in slot 300 & 255 = 44.
constexpr uint32_t TRI_RING_SIZE = 256;

// The engine's own part of the card: the triangle ring and the render thread.
struct s3d_engine_t {
    virge_t *virge;
    s3d_tri_t tri_ring[TRI_RING_SIZE];
    // Free-running counts that are masked only when a slot is picked. The producer moves the write
    // position and the render thread the read position; init and close also set them, to empty the
    // ring.
    std::atomic<uint32_t> tri_read_pos, tri_write_pos;
    thread_handle_t *render_thread_handle;
    thread_event_t *render_wake_event, *render_not_full_event, *render_idle_event;
    std::atomic<int> stop;
    std::atomic<int> closed;   // after close: triangles are dropped, no producer waits
    std::atomic<int> threaded; // 0: no render thread, the producer draws
};

// One engine per card; a machine has one video card at a time, tests may hold a few in turn.
constexpr int MAX_ENGINES = 4;
// Static storage starts out zeroed, so a null virge marks a slot that has not been used yet.
s3d_engine_t engines[MAX_ENGINES];

// A closed slot still holds its card pointer, so the closed flag is tested too. Callers get null
// for a card that is closed or found no slot, and treat it as having no engine.
s3d_engine_t *engine_of(const virge_t *virge)
{
    for (auto &e : engines)
        if (e.virge == virge && !e.closed.load(std::memory_order_acquire))
            return &e;
    return nullptr;
}

// Unsigned subtraction keeps the count right when the write position has wrapped past zero and the
// read position has not: 2 - 0xFFFFFFFE gives 4.
uint32_t pending(const s3d_engine_t *e)
{
    return e->tri_write_pos.load(std::memory_order_acquire) - e->tri_read_pos.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Working state of one triangle (render thread)

struct s3d_state_t {
    // accumulators wrap like the hardware's adders
    uint32_t r, g, b, a, u, v, d, w;
    // Values at the x1 edge of the current row. They step once per row, while the plain r to w
    // above are reloaded from them and step once per pixel; the running Z is a local of tri.
    uint32_t base_r, base_g, base_b, base_a, base_u, base_v, base_d, base_w, base_z;
    int32_t tbu, tbv;
    uint32_t cmd_set;
    int max_d;
    // Entry k belongs to a level 1 << k texels wide. There are ten entries, so a level has to be
    // kept within 0 to 9 before it is used as an index.
    uint32_t texture[10]; // level offsets in video memory by log2 of the level width
    uint32_t tex_bdr_clr;
    uint32_t x1, x2;
    int64_t y; // from the raw 32-bit TYS: 64 bits so that the row count cannot wrap it
    int dest_r, dest_g, dest_b, dest_a;
    const uint8_t *vram;
    uint32_t vram_mask;
};

// A coordinate where 1 << 27 spans the whole texture at every level. The shift is 27 - level,
// which brings the texel number down to bit 0.
struct tex_coord_t {
    int level, shift;
    int32_t s, t;
};

struct texel_t {
    int r, g, b, a;
};

using dest_pixel_fn = void (*)(s3d_state_t *state);
using tex_sample_fn = void (*)(s3d_state_t *state);
using tex_read_fn = void (*)(const s3d_state_t *state, const tex_coord_t *coord, texel_t *out);

// Chosen by draw_triangle for each triangle and called from tri and the samplers. They are shared
// by the whole file rather than kept per engine, so two triangles must not be drawn at the same
// time on different threads.
dest_pixel_fn dest_pixel;
tex_sample_fn tex_sample;
tex_read_fn tex_read;
int pixel_x, pixel_y;

// Indexed by the texture format field. Halved in draw_triangle, the first three entries give 4, 2
// and 2 bytes per texel.
constexpr int tex_size[8] = {8, 4, 4, 2, 2, 2, 2, 2};
constexpr int dither[4][4] = {{0, 4, 1, 5}, {6, 2, 7, 3}, {1, 5, 0, 4}, {7, 3, 6, 2}};

// The accumulators are unsigned so that they may wrap; this reads one as signed again, so negative
// values keep their sign in the shift.
int32_t sra(uint32_t v, int n) { return (int32_t)v >> n; }
int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// (step * o) >> 5 for the sub-pixel start offset, without overflow.
uint32_t frac_step(int32_t step, int o) { return (uint32_t)(((int64_t)step * o) >> 5); }

// ---------------------------------------------------------------------------------------------
// Texels

uint32_t read16(const s3d_state_t *s, uint32_t addr)
{
    // Each byte address is masked by itself, so a texel that straddles the end of video memory
    // continues at its start.
    return vram_load8(&s->vram[addr & s->vram_mask]) | (uint32_t)vram_load8(&s->vram[(addr + 1) & s->vram_mask]) << 8;
}
uint32_t read32(const s3d_state_t *s, uint32_t addr) { return read16(s, addr) | read16(s, addr + 2) << 16; }

uint32_t texel_index(const tex_coord_t *c)
{
    // The mask keeps bits 18 to 26, so whole repeats of the texture drop out and the coordinate
    // wraps. At level 3 the shift is 24: s = 0x5000000 gives column 5, t = 0x2000000 gives row 2,
    // and the index is 5 + (2 << 3) = 21.
    const uint32_t s = (uint32_t)c->s & 0x7FC0000, t = (uint32_t)c->t & 0x7FC0000;
    return (s >> c->shift) + ((t >> c->shift) << c->level);
}

bool outside(const tex_coord_t *c) { return ((uint32_t)c->s | (uint32_t)c->t) >= 0xF8000000u; }

void decode_8888(uint32_t v, texel_t *o)
{
    o->r = (v >> 16) & 0xFF;
    o->g = (v >> 8) & 0xFF;
    o->b = v & 0xFF;
    o->a = v >> 24;
}
// Multiplying by 17 repeats the four bits, so 0 stays 0, 8 becomes 136 and 15 becomes the full
// 255.
void decode_4444(uint32_t v, texel_t *o)
{
    o->r = ((v >> 8) & 0xF) * 17;
    o->g = ((v >> 4) & 0xF) * 17;
    o->b = (v & 0xF) * 17;
    o->a = ((v >> 12) & 0xF) * 17;
}
void decode_1555(uint32_t v, texel_t *o)
{
    // The top three bits are copied into the low ones, so that 31 widens to 255 rather than 248;
    // 16 becomes 132.
    const auto x = [](uint32_t c) { return (int)((c << 3) | (c >> 2)); };
    o->r = x((v >> 10) & 0x1F);
    o->g = x((v >> 5) & 0x1F);
    o->b = x(v & 0x1F);
    o->a = (v & 0x8000) ? 0xFF : 0;
}

void tex_ARGB8888(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    decode_8888(read32(s, s->texture[c->level] + texel_index(c) * 4), o);
}
void tex_ARGB4444(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    decode_4444(read16(s, s->texture[c->level] + texel_index(c) * 2), o);
}
void tex_ARGB1555(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    decode_1555(read16(s, s->texture[c->level] + texel_index(c) * 2), o);
}
// The border colour goes through the same decoder as a texel. The register write keeps 24 bits of
// it, so in this format the border has alpha 0.
void tex_ARGB8888_nowrap(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    if (outside(c))
        decode_8888(s->tex_bdr_clr, o);
    else
        tex_ARGB8888(s, c, o);
}
// Here the low 16 bits of the border register are read as a 4444 texel, so its alpha comes from
// bits 12 to 15.
void tex_ARGB4444_nowrap(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    if (outside(c))
        decode_4444(s->tex_bdr_clr & 0xFFFF, o);
    else
        tex_ARGB4444(s, c, o);
}
void tex_ARGB1555_nowrap(const s3d_state_t *s, const tex_coord_t *c, texel_t *o)
{
    if (outside(c))
        decode_1555(s->tex_bdr_clr & 0xFFFF, o);
    else
        tex_ARGB1555(s, c, o);
}

// ---------------------------------------------------------------------------------------------
// Samplers

int mip_level(const s3d_state_t *s)
{
    // The level of detail is signed, with its whole part from bit 27 up; negative values select
    // the largest level. With max_d = 8, d = 0x10000000 gives lod 2 and so level 6. The clamp
    // matters because max_d is a four-bit field and can reach 15.
    const int32_t d = (int32_t)s->d;
    const int lod = d < 0 ? 0 : (d >> 27) & 0xF;
    return std::min(std::max(s->max_d - lod, 0), 9);
}
// Without mipmapping the largest level is used, still limited to the last entry of the level
// table.
int normal_level(const s3d_state_t *s) { return std::min(s->max_d, 9); }

void sample_nearest(s3d_state_t *s, int level, int32_t ss, int32_t tt)
{
    const tex_coord_t c{level, 27 - level, ss, tt};
    texel_t o;
    tex_read(s, &c, &o);
    s->dest_r = o.r;
    s->dest_g = o.g;
    s->dest_b = o.b;
    s->dest_a = o.a;
}

void sample_bilinear(s3d_state_t *s, int level, int32_t ss, int32_t tt)
{
    // One step is one texel at this level. The neighbours are formed in unsigned arithmetic so
    // that the sum may wrap, and each goes through tex_read, which applies wrapping or the border
    // colour to it separately.
    const int shift = 27 - level;
    const uint32_t step = 1u << shift;
    const int32_t s1 = (int32_t)((uint32_t)ss + step), t1 = (int32_t)((uint32_t)tt + step);
    const tex_coord_t c00{level, shift, ss, tt}, c10{level, shift, s1, tt}, c01{level, shift, ss, t1},
        c11{level, shift, s1, t1};
    texel_t t00, t10, t01, t11;
    tex_read(s, &c00, &t00);
    tex_read(s, &c10, &t10);
    tex_read(s, &c01, &t01);
    tex_read(s, &c11, &t11);
    // These are the eight bits just below the texel number, the position between two texels. The
    // shift is at least 18 for levels up to 9, so shift - 8 stays positive.
    const uint32_t fs = ((uint32_t)ss >> (shift - 8)) & 0xFF, ft = ((uint32_t)tt >> (shift - 8)) & 0xFF;
    // The four weights add up to 65536, which the shift by 16 in mix divides out again. Halfway
    // both ways, fs = ft = 128, each weight is 16384, and one texel of 200 among three of 0 gives
    // 50. The sum stays below 1 << 24, so 32 bits are enough.
    const uint32_t w00 = (256 - fs) * (256 - ft), w10 = fs * (256 - ft), w01 = (256 - fs) * ft, w11 = fs * ft;
    const auto mix = [&](int a, int b, int c, int d) {
        return (int)(((uint32_t)a * w00 + (uint32_t)b * w10 + (uint32_t)c * w01 + (uint32_t)d * w11) >> 16);
    };
    s->dest_r = mix(t00.r, t10.r, t01.r, t11.r);
    s->dest_g = mix(t00.g, t10.g, t01.g, t11.g);
    s->dest_b = mix(t00.b, t10.b, t01.b, t11.b);
    s->dest_a = mix(t00.a, t10.a, t01.a, t11.a);
}

int32_t affine_s(const s3d_state_t *s) { return (int32_t)(s->u + (uint32_t)s->tbu); }
int32_t affine_t(const s3d_state_t *s) { return (int32_t)(s->v + (uint32_t)s->tbv); }

// Perspective-correct coordinates; the ViRGE/DX keeps four more fraction bits.
template <int EXTRA> void persp_coords(const s3d_state_t *s, int32_t *ss, int32_t *tt)
{
    const int32_t w = (int32_t)s->w;
    // A w of zero is caught before the division. A negative w turns into a huge unsigned divisor
    // and yields 0, so in both cases the result is just the base offset tbu or tbv. The quotient
    // is cut to 32 signed bits, which keeps the products with u and v within 64 bits.
    const int64_t q = w ? (int64_t)(int32_t)(uint32_t)((1ull << 46) / (uint64_t)(int64_t)w) : 0;
    // EXTRA is 12 on the plain chip and 8 on the 375. The smaller shift leaves the product 16
    // times larger, so the two scales are not interchangeable.
    const int sh = s->max_d + EXTRA;
    *ss = (int32_t)(uint32_t)(uint64_t)((((int64_t)(int32_t)s->u * q) >> sh) + s->tbu);
    *tt = (int32_t)(uint32_t)(uint64_t)((((int64_t)(int32_t)s->v * q) >> sh) + s->tbv);
}

void tex_sample_mipmap(s3d_state_t *s) { sample_nearest(s, mip_level(s), affine_s(s), affine_t(s)); }
void tex_sample_mipmap_filter(s3d_state_t *s) { sample_bilinear(s, mip_level(s), affine_s(s), affine_t(s)); }
void tex_sample_normal(s3d_state_t *s) { sample_nearest(s, normal_level(s), affine_s(s), affine_t(s)); }
void tex_sample_normal_filter(s3d_state_t *s) { sample_bilinear(s, normal_level(s), affine_s(s), affine_t(s)); }

// MIP and FILTER are fixed when the template is instantiated; the named wrappers below give
// draw_triangle plain functions to store in tex_sample.
template <int EXTRA, bool MIP, bool FILTER> void persp_sample(s3d_state_t *s)
{
    int32_t ss, tt;
    persp_coords<EXTRA>(s, &ss, &tt);
    const int level = MIP ? mip_level(s) : normal_level(s);
    if (FILTER)
        sample_bilinear(s, level, ss, tt);
    else
        sample_nearest(s, level, ss, tt);
}
void tex_sample_persp_mipmap(s3d_state_t *s) { persp_sample<12, true, false>(s); }
void tex_sample_persp_mipmap_filter(s3d_state_t *s) { persp_sample<12, true, true>(s); }
void tex_sample_persp_normal(s3d_state_t *s) { persp_sample<12, false, false>(s); }
void tex_sample_persp_normal_filter(s3d_state_t *s) { persp_sample<12, false, true>(s); }
void tex_sample_persp_mipmap_375(s3d_state_t *s) { persp_sample<8, true, false>(s); }
void tex_sample_persp_mipmap_filter_375(s3d_state_t *s) { persp_sample<8, true, true>(s); }
void tex_sample_persp_normal_375(s3d_state_t *s) { persp_sample<8, false, false>(s); }
void tex_sample_persp_normal_filter_375(s3d_state_t *s) { persp_sample<8, false, true>(s); }

// ---------------------------------------------------------------------------------------------
// Pixel routines

int col(uint32_t c) { return clamp255(sra(c, 7)); }

// Colour accumulators carry seven fraction bits: 0x4000 >> 7 is 128. Interpolation can overshoot
// at the edges, hence the clamp in col.
void dest_pixel_gouraud_shaded_triangle(s3d_state_t *s)
{
    s->dest_r = col(s->r);
    s->dest_g = col(s->g);
    s->dest_b = col(s->b);
    s->dest_a = col(s->a);
}

// The light is added as a signed value without clamping it first, so a negative colour darkens the
// texel. Command bit 18 also adds the interpolated alpha; without it the texel's own alpha stays.
void dest_pixel_lit_texture_reflection(s3d_state_t *s)
{
    tex_sample(s);
    s->dest_r = clamp255(s->dest_r + sra(s->r, 7));
    s->dest_g = clamp255(s->dest_g + sra(s->g, 7));
    s->dest_b = clamp255(s->dest_b + sra(s->b, 7));
    if (s->cmd_set & (1u << 18))
        s->dest_a = clamp255(s->dest_a + sra(s->a, 7));
}

void dest_pixel_lit_texture_modulate(s3d_state_t *s)
{
    tex_sample(s);
    // Dividing by 256 rather than 255 makes full light slightly lossy: 255 * 255 >> 8 is 254.
    s->dest_r = (col(s->r) * s->dest_r) >> 8;
    s->dest_g = (col(s->g) * s->dest_g) >> 8;
    s->dest_b = (col(s->b) * s->dest_b) >> 8;
    if (s->cmd_set & (1u << 18))
        s->dest_a = col(s->a);
}

// The colour is the bare texel. Alpha may leave 0 to 255 here because it is not clamped; tri
// clamps it before using it as a blend weight.
void dest_pixel_lit_texture_decal(s3d_state_t *s)
{
    tex_sample(s);
    if (s->cmd_set & (1u << 18))
        s->dest_a = sra(s->a, 7);
}

void dest_pixel_unlit_texture_triangle(s3d_state_t *s)
{
    tex_sample(s);
    if (s->cmd_set & (1u << 18))
        s->dest_a = sra(s->a, 7);
}

// ---------------------------------------------------------------------------------------------
// Rasteriser

bool z_pass(uint32_t cmd, uint16_t nz, uint16_t oz)
{
    // Command bits 20 to 22 pick the comparison, with the new depth on the left and the stored one
    // on the right: with mode 4, a new 100 against a stored 200 passes.
    switch ((cmd >> 20) & 7) {
    case 0: return false;
    case 1: return nz > oz;
    case 2: return nz == oz;
    case 3: return nz >= oz;
    case 4: return nz < oz;
    case 5: return nz != oz;
    case 6: return nz <= oz;
    default: return true;
    }
}

// Draws n rows of one trapezoid from the bottom up, so y falls and the row addresses step back by
// their strides. Edge x1 carries the interpolated values and x2 only ends the row. The state in s
// is left ready for the row after the last one, and draw_triangle relies on this to join its two
// halves.
void tri(virge_t *virge, const s3d_tri_t *t, s3d_state_t *s, int n, int32_t dx1, int32_t dx2)
{
    svga_t *svga = &virge->svga;
    uint8_t *vram = svga->vram;
    const uint32_t mask = s->vram_mask;
    const uint32_t cmd = t->cmd_set;
    const bool clip = cmd & 2;
    const bool ltr = t->tlr != 0;
    const int dest_fmt = (cmd >> 2) & 7;
    const int bpp = dest_fmt + 1;
    // The depth test runs only when command bits 24 and 25 are both clear. Bit 23 allows depth
    // writes, but has no effect when the test is off.
    const bool z_on = !(cmd & (3u << 24));
    const bool z_update = z_on && (cmd & (1u << 23));
    const bool blend = cmd & (1u << 19);
    const bool dith = virge->dithering_enabled != 0;

    int64_t y = s->y;
    // Row addresses are left to wrap in 32 bits; masking happens at each memory access instead.
    uint32_t dest_row = t->dest_base + (uint32_t)y * t->dest_str;
    uint32_t z_row = t->z_base + (uint32_t)y * t->z_str;

    // Skips k rows at once. In wrapping arithmetic k * step equals k single additions, so the rows
    // that follow get the same values as if the skipped ones had been walked. It has to step the
    // same fields as the end of the row loop.
    const auto advance_rows = [&](uint32_t k) {
        s->base_u += (uint32_t)t->TdUdY * k;
        s->base_v += (uint32_t)t->TdVdY * k;
        s->base_z += (uint32_t)t->TdZdY * k;
        s->base_r += (uint32_t)(int32_t)t->TdRdY * k;
        s->base_g += (uint32_t)(int32_t)t->TdGdY * k;
        s->base_b += (uint32_t)(int32_t)t->TdBdY * k;
        s->base_a += (uint32_t)(int32_t)t->TdAdY * k;
        s->base_d += (uint32_t)t->TdDdY * k;
        s->base_w += (uint32_t)t->TdWdY * k;
        s->x1 += (uint32_t)dx1 * k;
        s->x2 += (uint32_t)dx2 * k;
        y -= (int)k;
        dest_row -= t->dest_str * k;
        z_row -= t->z_str * k;
    };

    if (clip) {
        // Rows only go upwards from here, so nothing can come back into view. s->y is unchanged,
        // and the call for the second half therefore returns here too.
        if (y < t->clip_t)
            return;
        if (y > t->clip_b) {
            // With y = 110, clip_b = 100 and n = 30, ten rows are skipped and 20 are left,
            // starting at row 100. If the trapezoid lies wholly below the window, n becomes 0 but
            // the edges still move on for the next half.
            const int k = (int)std::min<int64_t>(n, y - t->clip_b);
            advance_rows((uint32_t)k);
            n -= k;
        }
        // Keeps rows y down to clip_t, both included. The loop then ends with y at clip_t - 1, so
        // the second half is dropped by the first test above.
        if (y - n < t->clip_t)
            n = (int)(y - t->clip_t + 1);
    }

    uint64_t pixels = 0;
    for (; n > 0; n--) {
        // X has 20 fraction bits and is rounded up. Left to right, edges 10.5 and 14.0 give start
        // 11 and end 14, so pixels 11 to 13 are drawn. Right to left with the edges swapped, the
        // decrement gives start 13 and end 10, which covers the same pixels, so neighbours sharing
        // an edge neither overlap nor leave a gap.
        int start = sra(s->x1 + 0xFFFFF, 20);
        int end = sra(s->x2 + 0xFFFFF, 20);
        if (!ltr) {
            start--;
            end--;
        }
        const bool empty = start == end || (ltr && start > end) || (!ltr && start < end);
        if (!empty) {
            // o is the sub-pixel offset for the first pixel in 32nds, counted in the drawing
            // direction. For x1 = 10.5, f is 15, giving 17 from left to right and 15 from right to
            // left.
            const int f = sra(s->x1 - 1, 15) & 0x1F;
            const int o = ltr ? ((31 - f) & 0x1F) + 1 : f;
            s->r = s->base_r + frac_step(t->TdRdX, o);
            s->g = s->base_g + frac_step(t->TdGdX, o);
            s->b = s->base_b + frac_step(t->TdBdX, o);
            s->a = s->base_a + frac_step(t->TdAdX, o);
            s->u = s->base_u + frac_step(t->TdUdX, o);
            s->v = s->base_v + frac_step(t->TdVdX, o);
            s->w = s->base_w + frac_step(t->TdWdX, o);
            s->d = s->base_d + frac_step(t->TdDdX, o);
            // base_z is held at half the scale of zc. TdZdY therefore works on the half scale and
            // TdZdX on the full one, and the 16-bit depth is taken from the top of zc.
            uint32_t zc = 2 * s->base_z + frac_step(t->TdZdX, o);

            bool skip = false;
            // The X steps are applied as positive counts in either direction, so they are per
            // pixel along the drawing direction and not per pixel to the right.
            const auto advance_px = [&](uint32_t k) {
                s->r += (uint32_t)(int32_t)t->TdRdX * k;
                s->g += (uint32_t)(int32_t)t->TdGdX * k;
                s->b += (uint32_t)(int32_t)t->TdBdX * k;
                s->a += (uint32_t)(int32_t)t->TdAdX * k;
                s->u += (uint32_t)t->TdUdX * k;
                s->v += (uint32_t)t->TdVdX * k;
                s->w += (uint32_t)t->TdWdX * k;
                s->d += (uint32_t)t->TdDdX * k;
                zc += (uint32_t)t->TdZdX * k;
            };
            if (clip) {
                if (ltr) {
                    if (start > t->clip_r || end < t->clip_l)
                        skip = true;
                    else {
                        // clip_r is still drawn, while end is the first pixel not drawn, hence the
                        // + 1.
                        if (end > t->clip_r)
                            end = t->clip_r + 1;
                        if (start < t->clip_l) {
                            // The values must move along with the start: with start 5 and clip_l
                            // 8, three steps are taken so that pixel 8 gets its own colour, depth
                            // and texture position.
                            advance_px((uint32_t)(t->clip_l - start));
                            start = t->clip_l;
                        }
                    }
                } else {
                    if (start < t->clip_l || end > t->clip_r)
                        skip = true;
                    else {
                        // The mirror of the case above: end lies one pixel beyond the last one on
                        // the left, so clip_l itself is still drawn.
                        if (end < t->clip_l)
                            end = t->clip_l - 1;
                        if (start > t->clip_r) {
                            advance_px((uint32_t)(start - t->clip_r));
                            start = t->clip_r;
                        }
                    }
                }
            }
            if (!skip) {
                svga_mark_page(svga->changed_pages, dest_row & mask);
                const int dir = ltr ? 1 : -1;
                // The pixel counter wraps at 12 bits and is compared with an equally masked end. A
                // start of -2 becomes 0xFFE and reaches an end of 3 after five pixels. The
                // addresses below use the unmasked start.
                int x = start & 0xFFF;
                uint32_t z_addr = z_row + 2u * (uint32_t)start;
                uint32_t p_addr = dest_row + (uint32_t)start * (uint32_t)bpp;
                pixel_y = y;
                while (x != (end & 0xFFF)) {
                    pixel_x = x;
                    const uint16_t nz = (uint16_t)(zc >> 16);
                    bool draw = true;
                    if (z_on) {
                        const uint16_t oz =
                            (uint16_t)(vram_load8(&vram[z_addr & mask]) | vram_load8(&vram[(z_addr + 1) & mask]) << 8);
                        draw = z_pass(cmd, nz, oz);
                    }
                    if (draw) {
                        // Fills dest_r to dest_a. It comes after the depth test, so hidden pixels
                        // cost no texture reads.
                        dest_pixel(s);
                        if (blend) {
                            int dr = 0, dg = 0, db = 0;
                            if (dest_fmt == 2) {
                                db = vram_load8(&vram[p_addr & mask]);
                                dg = vram_load8(&vram[(p_addr + 1) & mask]);
                                dr = vram_load8(&vram[(p_addr + 2) & mask]);
                            } else if (dest_fmt == 1) {
                                const uint32_t p =
                                    vram_load8(&vram[p_addr & mask]) | vram_load8(&vram[(p_addr + 1) & mask]) << 8;
                                const auto x5 = [](uint32_t c) { return (int)((c << 3) | (c >> 2)); };
                                dr = x5((p >> 10) & 0x1F);
                                dg = x5((p >> 5) & 0x1F);
                                db = x5(p & 0x1F);
                            }
                            // alpha taken unclamped by some routines: keep it a weight
                            const int A = clamp255(s->dest_a);
                            // Dividing by 255 makes the ends exact: weight 255 gives the new
                            // colour and 0 the old one. With A = 64, 200 over 100 gives 31900 /
                            // 255 = 125.
                            s->dest_r = (A * s->dest_r + (255 - A) * dr) / 255;
                            s->dest_g = (A * s->dest_g + (255 - A) * dg) / 255;
                            s->dest_b = (A * s->dest_b + (255 - A) * db) / 255;
                        }
                        if (dest_fmt == 2) {
                            vram_store8(&vram[p_addr & mask], (uint8_t)s->dest_b);
                            vram_store8(&vram[(p_addr + 1) & mask], (uint8_t)s->dest_g);
                            vram_store8(&vram[(p_addr + 2) & mask], (uint8_t)s->dest_r);
                        } else if (dest_fmt == 1) {
                            int r5, g5, b5;
                            if (dith) {
                                // A position-dependent 0 to 7 is added before the low three bits
                                // are cut. A value of 100 becomes 12 or 13, with 13 in the 8 of 16
                                // cells that hold 4 or more.
                                const int k = dither[y & 3][x & 3];
                                // From 249 up, adding 7 would give 32 and spill into the
                                // neighbouring colour field, so these values go straight to 31.
                                r5 = s->dest_r > 248 ? 31 : (s->dest_r + k) >> 3;
                                g5 = s->dest_g > 248 ? 31 : (s->dest_g + k) >> 3;
                                b5 = s->dest_b > 248 ? 31 : (s->dest_b + k) >> 3;
                            } else {
                                r5 = s->dest_r >> 3;
                                g5 = s->dest_g >> 3;
                                b5 = s->dest_b >> 3;
                            }
                            const uint16_t p = (uint16_t)(r5 << 10 | g5 << 5 | b5);
                            vram_store8(&vram[p_addr & mask], (uint8_t)p);
                            vram_store8(&vram[(p_addr + 1) & mask], (uint8_t)(p >> 8));
                        }
                        if (z_update) {
                            vram_store8(&vram[z_addr & mask], (uint8_t)nz);
                            vram_store8(&vram[(z_addr + 1) & mask], (uint8_t)(nz >> 8));
                        }
                    }
                    // Done for rejected pixels as well, otherwise the ones behind them would get
                    // the wrong values. The pixel count likewise includes pixels that failed the
                    // depth test.
                    advance_px(1);
                    pixels++;
                    x = (x + dir) & 0xFFF;
                    z_addr += (uint32_t)(2 * dir);
                    p_addr += (uint32_t)(bpp * dir);
                }
            }
        }
        s->x1 += (uint32_t)dx1;
        s->x2 += (uint32_t)dx2;
        s->base_r += (uint32_t)(int32_t)t->TdRdY;
        s->base_g += (uint32_t)(int32_t)t->TdGdY;
        s->base_b += (uint32_t)(int32_t)t->TdBdY;
        s->base_a += (uint32_t)(int32_t)t->TdAdY;
        s->base_u += (uint32_t)t->TdUdY;
        s->base_v += (uint32_t)t->TdVdY;
        s->base_z += (uint32_t)t->TdZdY;
        s->base_d += (uint32_t)t->TdDdY;
        s->base_w += (uint32_t)t->TdWdY;
        y--;
        dest_row -= t->dest_str;
        z_row -= t->z_str;
    }
    // The second half continues from this row, with x1 and the base values also carried on in s.
    s->y = y;
    __atomic_fetch_add(&virge->pixel_count, (int)pixels, __ATOMIC_RELAXED);
}

void draw_triangle(virge_t *virge, const s3d_tri_t *t)
{
    const uint64_t t0 = timer_read();
    s3d_state_t s{};
    s.vram = virge->svga.vram;
    // Turns the size in megabytes into an address mask, which works only for power-of-two sizes: 4
    // MB gives 0x3FFFFF.
    s.vram_mask = ((uint32_t)virge->vram_size_mb << 20) - 1;
    // The 20-bit offset is moved to the coordinate scale, where 1 << 16 in the register is one
    // whole texture width. The largest value, 0x7FFFF800, still fits a signed 32-bit integer.
    s.tbu = (int32_t)(t->tbu << 11);
    s.tbv = (int32_t)(t->tbv << 11);
    s.cmd_set = t->cmd_set;
    s.max_d = (int)((t->cmd_set >> 8) & 0xF);
    s.tex_bdr_clr = t->tex_bdr_clr;
    s.base_u = (uint32_t)t->tus;
    s.base_v = (uint32_t)t->tvs;
    s.base_z = (uint32_t)t->tzs;
    s.base_d = (uint32_t)t->tds;
    s.base_w = (uint32_t)t->tws;
    s.base_r = t->trs;
    s.base_g = t->tgs;
    s.base_b = t->tbs;
    s.base_a = t->tas;

    const uint32_t cmd = t->cmd_set;
    // Bit 2 of this field is command bit 29, the perspective flag tested below, so kinds 5 and 6
    // are the perspective forms of 1 and 2. An unknown kind returns before drawing and is not
    // counted.
    const int kind = (int)((cmd >> 27) & 0xF);
    switch (kind) {
    case 0: dest_pixel = dest_pixel_gouraud_shaded_triangle; break;
    case 1:
    case 5:
        switch ((cmd >> 15) & 3) {
        case 0: dest_pixel = dest_pixel_lit_texture_reflection; break;
        case 1: dest_pixel = dest_pixel_lit_texture_modulate; break;
        case 2: dest_pixel = dest_pixel_lit_texture_decal; break;
        default: pclog("bad triangle type %x\n", kind); return;
        }
        break;
    case 2:
    case 6: dest_pixel = dest_pixel_unlit_texture_triangle; break;
    default: pclog("bad triangle type %x\n", kind); return;
    }

    const bool persp = cmd & (1u << 29);
    const bool bil = virge->bilinear_enabled != 0;
    const bool dx = virge->is_375 != 0;
    // Values 0 to 3 use mipmaps and 4 to 7 do not; in each group the upper pair asks for
    // filtering, which falls back to nearest when bilinear_enabled is off.
    switch ((cmd >> 12) & 7) {
    case 0:
    case 1:
        tex_sample = persp ? (dx ? tex_sample_persp_mipmap_375 : tex_sample_persp_mipmap) : tex_sample_mipmap;
        break;
    case 2:
    case 3:
        if (bil)
            tex_sample = persp ? (dx ? tex_sample_persp_mipmap_filter_375 : tex_sample_persp_mipmap_filter)
                               : tex_sample_mipmap_filter;
        else
            tex_sample = persp ? (dx ? tex_sample_persp_mipmap_375 : tex_sample_persp_mipmap) : tex_sample_mipmap;
        break;
    case 4:
    case 5:
        tex_sample = persp ? (dx ? tex_sample_persp_normal_375 : tex_sample_persp_normal) : tex_sample_normal;
        break;
    default:
        if (bil)
            tex_sample = persp ? (dx ? tex_sample_persp_normal_filter_375 : tex_sample_persp_normal_filter)
                               : tex_sample_normal_filter;
        else
            tex_sample = persp ? (dx ? tex_sample_persp_normal_375 : tex_sample_persp_normal) : tex_sample_normal;
        break;
    }
    const bool wrap = cmd & (1u << 26);
    const int fmt = (int)((cmd >> 5) & 7);
    switch (fmt) {
    case 0: tex_read = wrap ? tex_ARGB8888 : tex_ARGB8888_nowrap; break;
    case 1: tex_read = wrap ? tex_ARGB4444 : tex_ARGB4444_nowrap; break;
    case 2: tex_read = wrap ? tex_ARGB1555 : tex_ARGB1555_nowrap; break;
    default:
        pclog("bad texture type %i\n", fmt);
        tex_read = wrap ? tex_ARGB1555 : tex_ARGB1555_nowrap;
        break;
    }

    // the largest level at the base, each smaller one after the previous
    const uint32_t e = (uint32_t)std::max(tex_size[fmt] / 2, 1);
    // Entries from the base level up all point at tex_base. Going down, each level starts after
    // the larger one: with max_d = 3 and two bytes per texel, level 2 is at +128, level 1 at +160
    // and level 0 at +168.
    const int m = std::min(s.max_d, 9);
    for (int k = 9; k >= 0; k--)
        s.texture[k] = k >= m ? t->tex_base : s.texture[k + 1] + (1u << (2 * (k + 1))) * e;

    s.y = t->tys;
    s.x1 = (uint32_t)t->txs;
    s.x2 = (uint32_t)t->txend01;
    // The triangle is split at its middle vertex. Edge 02 runs the whole height as x1, while x2
    // follows edge 01 and is then reloaded for edge 12. The order matters, because the second call
    // starts from what the first left in s.
    tri(virge, t, &s, t->ty01, t->TdXdY02, t->TdXdY01);
    s.x2 = (uint32_t)t->txend12;
    tri(virge, t, &s, t->ty12, t->TdXdY02, t->TdXdY12);

    __atomic_fetch_add(&virge->tri_count, 1, __ATOMIC_RELAXED);
    virge_time.fetch_add(timer_read() - t0);
}

void drain(s3d_engine_t *e)
{
    while (pending(e)) {
        const uint32_t rp = e->tri_read_pos.load(std::memory_order_relaxed);
        draw_triangle(e->virge, &e->tri_ring[rp & (TRI_RING_SIZE - 1)]);
        // Released only after drawing: until then the slot counts as taken, so the producer cannot
        // overwrite it and the engine still reads as busy.
        e->tri_read_pos.store(rp + 1, std::memory_order_release);
        // A producer sleeps only on a full ring, so the step from 256 to 255 is the moment it
        // needs waking; signalling after each triangle would be wasted.
        if (pending(e) == TRI_RING_SIZE - 1)
            thread_set_event(e->render_not_full_event);
    }
}

void render_thread(void *p)
{
    s3d_engine_t *e = static_cast<s3d_engine_t *>(p);
    virge_t *virge = e->virge;
    for (;;) {
        thread_wait_event(e->render_wake_event, -1);
        // Reset before the ring is examined, so that a wake sent during the work below stays set
        // for the next wait.
        thread_reset_event(e->render_wake_event);
        if (e->stop.load(std::memory_order_acquire) && !pending(e))
            return;
        virge->render_busy.store(1, std::memory_order_release);
        for (;;) {
            drain(e);
            // Busy is cleared first and the ring looked at afterwards. queue_triangle sends no
            // wake while it reads busy as 1, so with the order reversed a triangle arriving in
            // between could be left lying in the ring.
            virge->render_busy.store(0, std::memory_order_release);
            if (!pending(e))
                break;
            virge->render_busy.store(1, std::memory_order_release);
        }
        // Raised once when the ring has run empty, not once per triangle.
        virge->int_status.fetch_or(2);
        s3_virge_update_irq(virge);
        thread_set_event(e->render_idle_event);
        thread_set_event(e->render_not_full_event);
    }
}

void queue_triangle(virge_t *virge)
{
    s3d_engine_t *e = engine_of(virge);
    if (!e)
        return;
    if (!e->threaded.load(std::memory_order_acquire)) {
        // Without a render thread the ring is bypassed and the registers are drawn in place before
        // the write returns.
        draw_triangle(virge, &virge->tri_regs);
        return;
    }
    while (pending(e) >= TRI_RING_SIZE && !e->closed.load(std::memory_order_acquire)) {
        // Reset, look again, then wait. Resetting after the second look could erase the signal for
        // a slot freed in between and leave the producer asleep.
        thread_reset_event(e->render_not_full_event);
        if (pending(e) < TRI_RING_SIZE)
            break;
        thread_wait_event(e->render_not_full_event, -1);
    }
    // The wait may have ended because the card closed, in which case the triangle is dropped.
    if (e->closed.load(std::memory_order_acquire))
        return;
    const uint32_t wp = e->tri_write_pos.load(std::memory_order_relaxed);
    e->tri_ring[wp & (TRI_RING_SIZE - 1)] = virge->tri_regs;
    // The release store publishes the slot: the render thread reads the position with acquire and
    // so sees the whole copy.
    e->tri_write_pos.store(wp + 1, std::memory_order_release);
    if (!virge->render_busy.load(std::memory_order_acquire))
        thread_set_event(e->render_wake_event);
}

} // namespace

// Takes the first slot that is unused or closed. If there is none, engine_of keeps returning null
// for this card, and triangles are dropped while waits return at once.
void s3_virge_3d_init(virge_t *virge)
{
    virge->render_busy.store(0);
    s3d_engine_t *e = nullptr;
    for (auto &slot : engines)
        if (!slot.virge || slot.closed.load(std::memory_order_acquire)) {
            e = &slot;
            break;
        }
    if (!e) {
        pclog("S3 ViRGE: no room for another 3D engine, 3D commands are ignored\n");
        return;
    }
    e->virge = virge;
    e->tri_read_pos.store(0);
    e->tri_write_pos.store(0);
    e->stop.store(0);
    // A slot keeps its events for good: the card's FIFO worker may still be leaving a wait on
    // them while the card closes.
    for (thread_event_t **ev : {&e->render_wake_event, &e->render_not_full_event, &e->render_idle_event}) {
        if (!*ev)
            *ev = thread_create_event();
        thread_reset_event(*ev);
    }
    // A reused slot stays invisible to engine_of until this store, by which time its positions and
    // events have been reset.
    e->closed.store(0, std::memory_order_release);
    e->render_thread_handle = nullptr;
    // The render thread waits on and signals these events, so it is started only if they all
    // exist; otherwise threaded stays 0 and the producer draws.
    if (e->render_wake_event && e->render_not_full_event && e->render_idle_event)
        e->render_thread_handle = thread_create(render_thread, e);
    e->threaded.store(e->render_thread_handle != nullptr, std::memory_order_release);
    if (!e->render_thread_handle) // triangles are then drawn by the FIFO worker itself
        pclog("S3 ViRGE: the 3D render thread could not be started\n");
}

void s3_virge_3d_close(virge_t *virge)
{
    s3d_engine_t *e = engine_of(virge);
    if (!e)
        return;
    if (e->render_thread_handle) {
        e->stop.store(1, std::memory_order_release);
        thread_set_event(e->render_wake_event);
        thread_wait(e->render_thread_handle);
    }
    // Set before the event below, so that a producer woken by it finds the flag, leaves its loop
    // and drops its triangle.
    e->closed.store(1, std::memory_order_release);
    e->render_thread_handle = nullptr;
    if (e->render_not_full_event)
        thread_set_event(e->render_not_full_event); // a producer still waiting gives up
    virge->render_busy.store(0, std::memory_order_release);
    e->tri_read_pos.store(e->tri_write_pos.load());
}

// Most writes only store a field, and fields keep their values from one triangle to the next.
// Drawing starts from one of two registers, depending on bit 0 of the command: at once when the
// command is written with it clear, or on the write to B57C when it is set.
void s3_virge_3d_write(virge_t *virge, uint32_t addr, uint32_t val)
{
    s3d_tri_t &t = virge->tri_regs;
    switch (addr & 0xFFFC) {
    // The mask keeps base addresses on 8-byte boundaries within 4 MB.
    case 0xB4D4: t.z_base = val & 0x3FFFF8; break;
    case 0xB4D8: t.dest_base = val & 0x3FFFF8; break;
    case 0xB4DC:
        t.clip_l = (int32_t)((val >> 16) & 0x7FF);
        t.clip_r = (int32_t)(val & 0x7FF);
        break;
    case 0xB4E0:
        t.clip_t = (int32_t)((val >> 16) & 0x7FF);
        t.clip_b = (int32_t)(val & 0x7FF);
        break;
    // Strides are multiples of 8 bytes, at most 4088.
    case 0xB4E4: t.dest_str = (val >> 16) & 0xFF8; break;
    case 0xB4E8: t.z_str = val & 0xFF8; break;
    case 0xB4EC: t.tex_base = val & 0x3FFFF8; break;
    case 0xB4F0: t.tex_bdr_clr = val & 0xFFFFFF; break;
    case 0xB500:
        t.cmd_set = val;
        if (!(val & 1))
            queue_triangle(virge);
        break;
    case 0xB504: t.tbv = val & 0xFFFFF; break;
    case 0xB508: t.tbu = val & 0xFFFFF; break;
    case 0xB50C: t.TdWdX = (int32_t)val; break;
    case 0xB510: t.TdWdY = (int32_t)val; break;
    case 0xB514: t.tws = (int32_t)val; break;
    case 0xB518: t.TdDdX = (int32_t)val; break;
    case 0xB51C: t.TdVdX = (int32_t)val; break;
    case 0xB520: t.TdUdX = (int32_t)val; break;
    case 0xB524: t.TdDdY = (int32_t)val; break;
    case 0xB528: t.TdVdY = (int32_t)val; break;
    case 0xB52C: t.TdUdY = (int32_t)val; break;
    case 0xB530: t.tds = (int32_t)val; break;
    case 0xB534: t.tvs = (int32_t)val; break;
    case 0xB538: t.tus = (int32_t)val; break;
    case 0xB53C:
        // Two signed 16-bit steps share one register. The casts keep the sign, so 0xFFFF is a step
        // of -1.
        t.TdGdX = (int16_t)(val >> 16);
        t.TdBdX = (int16_t)val;
        break;
    case 0xB540:
        t.TdAdX = (int16_t)(val >> 16);
        t.TdRdX = (int16_t)val;
        break;
    case 0xB544:
        t.TdGdY = (int16_t)(val >> 16);
        t.TdBdY = (int16_t)val;
        break;
    case 0xB548:
        t.TdAdY = (int16_t)(val >> 16);
        t.TdRdY = (int16_t)val;
        break;
    case 0xB54C:
        // Unlike the steps, the starting colours are unsigned 16-bit values.
        t.tgs = val >> 16;
        t.tbs = val & 0xFFFF;
        break;
    case 0xB550:
        t.tas = val >> 16;
        t.trs = val & 0xFFFF;
        break;
    case 0xB554: t.TdZdX = (int32_t)val; break;
    case 0xB558: t.TdZdY = (int32_t)val; break;
    case 0xB55C: t.tzs = (int32_t)val; break;
    case 0xB560: t.TdXdY12 = (int32_t)val; break;
    case 0xB564: t.txend12 = (int32_t)val; break;
    case 0xB568: t.TdXdY01 = (int32_t)val; break;
    case 0xB56C: t.txend01 = (int32_t)val; break;
    case 0xB570: t.TdXdY02 = (int32_t)val; break;
    case 0xB574: t.txs = (int32_t)val; break;
    case 0xB578: t.tys = (int32_t)val; break;
    case 0xB57C:
        t.ty01 = (int32_t)((val >> 16) & 0x7FF);
        t.ty12 = (int32_t)(val & 0x7FF);
        t.tlr = (int32_t)(val >> 31);
        // This tests the command stored earlier, so in this mode the command has to be written
        // before this register.
        if (t.cmd_set & 1)
            queue_triangle(virge);
        break;
    default: break; // B4F4h-B4FCh (fog) and the gaps: no effect
    }
}

int s3_virge_3d_busy(const virge_t *virge)
{
    const s3d_engine_t *e = engine_of(virge);
    if (!e)
        return 0;
    // Both parts are needed: a triangle may be queued before the render thread has woken and set
    // render_busy.
    return (virge->render_busy.load(std::memory_order_acquire) || pending(e)) ? 1 : 0;
}

void s3_virge_3d_wait_idle(virge_t *virge)
{
    s3d_engine_t *e = engine_of(virge);
    if (!e || !e->threaded.load(std::memory_order_acquire))
        return;
    for (;;) {
        // Reset before the busy test, so that the engine going idle after the test still ends the
        // wait. The loop tests again because a signal can stem from an earlier batch while new
        // triangles are already queued.
        thread_reset_event(e->render_idle_event);
        if (!s3_virge_3d_busy(virge))
            return;
        thread_wait_event(e->render_idle_event, -1);
    }
}
