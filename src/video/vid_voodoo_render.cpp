// Voodoo triangle ring, render threads and the software pixel pipeline.
#include "video/vid_voodoo_render.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log.h"
#include "core/thread.h"
#include "core/timer.h"
#include "video/vid_voodoo_codegen.h"
#include "video/vid_voodoo_dither.h"
#include "video/vid_voodoo_pipeline.h"
#include "video/vid_voodoo_texture.h"

// ---- Pixel stages shared with the linear frame buffer ----

void voodoo_colour_combine(uint32_t fcp, const voodoo_combine_in_t &in, int out[4])
{
    // Each channel becomes (other - local) * (factor + 1) >> 8, plus an optional local term, then
    // is clamped and optionally inverted. With other 200, local 100, factor 127 and cc_add 1: 100
    // * 128 >> 8 = 50, and 50 + 100 = 150.
    const int cc_mselect = (fcp >> 10) & 7, cca_mselect = (fcp >> 19) & 7;
    const int cc_add = (fcp >> 14) & 3;
    int c[3], f[3];
    for (int i = 0; i < 3; i++) {
        // Bit 8 drops the other colour and bit 9 subtracts the local one. The difference may be
        // negative and must stay signed until the clamp.
        c[i] = ((fcp & (1 << 8)) ? 0 : in.cother[i]) - ((fcp & (1 << 9)) ? in.clocal[i] : 0);
        switch (cc_mselect) {
        case 0: f[i] = 0; break;
        case 1: f[i] = in.clocal[i]; break;
        case 2: f[i] = in.aother; break;
        case 3: f[i] = in.alocal; break;
        case 4: f[i] = in.tex_a; break;
        case 5: f[i] = in.tex[i]; break;
        default:
            pclog("Bad cc_mselect %i\n", cc_mselect);
            f[i] = 0;
            break;
        }
        // A clear bit 13 inverts the factor, so select 0 then means 255. Adding 1 below turns that
        // into 256, which the shift by 8 cancels exactly, and the difference passes unscaled.
        if (!(fcp & (1 << 13)))
            f[i] = 255 - f[i];
        c[i] = (c[i] * (f[i] + 1)) >> 8;
        if (cc_add == 1)
            c[i] += in.clocal[i];
        else if (cc_add == 2)
            c[i] += in.alocal;
        // The clamp must come before the inversion: XOR with 0xff equals 255 - x only for values
        // from 0 to 255.
        out[i] = voodoo_clamp(c[i]);
        if (fcp & (1 << 16))
            out[i] ^= 0xff;
    }
    // Checked outside the loop so a bad selector is logged once per pixel, not once per channel.
    // It adds nothing to the colour.
    if (cc_add == 3)
        pclog("Bad cc_add %i\n", cc_add);

    // Alpha follows the same formula with its own control bits, 17 to 25.
    int a = ((fcp & (1 << 17)) ? 0 : in.aother) - ((fcp & (1 << 18)) ? in.alocal : 0);
    int fa;
    switch (cca_mselect) {
    case 0: fa = 0; break;
    // Selectors 1 and 3 differ for colour (local colour, local alpha) but coincide here, as the
    // local value of this channel is alpha itself.
    case 1: case 3: fa = in.alocal; break;
    case 2: fa = in.aother; break;
    case 4: fa = in.tex_a; break;
    default:
        pclog("Bad cca_mselect %i\n", cca_mselect);
        fa = 0;
        break;
    }
    if (!(fcp & (1 << 22)))
        fa = 255 - fa;
    a = (a * (fa + 1)) >> 8;
    // Either add bit brings in local alpha, for the same reason.
    if ((fcp >> 23) & 3)
        a += in.alocal;
    out[3] = voodoo_clamp(a);
    if (fcp & (1 << 25))
        out[3] ^= 0xff;
}

int voodoo_fog_table_factor(const voodoo_params_t *params, int w_depth)
{
    // The top six bits of the 16-bit depth choose the entry and the next eight interpolate towards
    // the following one. Depth 0x1234 gives entry 4 and fraction 141; with dfog 64 that adds 141 *
    // 64 >> 10 = 8 to the entry's fog.
    const int i = (w_depth >> 10) & 63;
    return params->fogTable[i].fog + ((((w_depth >> 2) & 0xff) * params->fogTable[i].dfog) >> 10);
}

void voodoo_fog(const voodoo_params_t *params, int c[3], int f)
{
    const int fog[3] = {params->fogColor.r, params->fogColor.g, params->fogColor.b};
    // Constant fog: f and the two drop bits below play no part.
    if (params->fogMode & 0x20) {
        for (int i = 0; i < 3; i++)
            c[i] = voodoo_clamp(c[i] + fog[i]);
        return;
    }
    for (int i = 0; i < 3; i++) {
        // Bit 1 removes the fog colour and bit 2 the pixel colour from the blend S + (F - S) * (f
        // + 1) / 256. For pixel 100, fog 200 and f 127 the result is 100 + 50 = 150.
        const int F = (params->fogMode & 2) ? 0 : fog[i];
        const int S = (params->fogMode & 4) ? 0 : c[i];
        c[i] = voodoo_clamp(S + (((F - S) * (f + 1)) >> 8));
    }
}

bool voodoo_alpha_test(uint32_t alphaMode, int a)
{
    // The reference is the top byte of alphaMode. The enable bit (bit 0) is not looked at here;
    // shade_pixel tests it before calling.
    const int r = (alphaMode >> 24) & 0xff;
    switch ((alphaMode >> 1) & 7) {
    case 0: return false;
    case 1: return a < r;
    case 2: return a == r;
    case 3: return a <= r;
    case 4: return a > r;
    case 5: return a != r;
    case 6: return a >= r;
    default: return true;
    }
}

int voodoo_alpha_blend(uint32_t alphaMode, int c[3], int a, const int dst[3], int dst_a, const int pre_fog[3])
{
    // Four 4-bit factor selectors: source and destination for colour, then the same pair for
    // alpha. The colour terms divide by 255, so a factor of 255 leaves a value unchanged.
    const int src_f = (alphaMode >> 8) & 15, dst_f = (alphaMode >> 12) & 15;
    const int src_af = (alphaMode >> 16) & 15, dst_af = (alphaMode >> 20) & 15;
    for (int i = 0; i < 3; i++) {
        // The destination term is computed first because source selector 15 replaces it. Both
        // terms read c[i], which is overwritten only after they are complete.
        int d;
        switch (dst_f) {
        case 1: d = dst[i] * a / 255; break;
        case 2: d = dst[i] * c[i] / 255; break;
        case 3: d = dst[i] * dst_a / 255; break;
        case 4: d = dst[i]; break;
        case 5: d = dst[i] * (255 - a) / 255; break;
        case 6: d = dst[i] * (255 - c[i]) / 255; break;
        case 7: d = dst[i] * (255 - dst_a) / 255; break;
        // Uses the combine output from before fog, which is why the caller keeps a copy of it.
        case 15: d = dst[i] * pre_fog[i] / 255; break;
        // Unlisted destination selectors count as zero, while unlisted source selectors count as
        // one.
        default: d = 0; break;
        }
        int s;
        switch (src_f) {
        case 0: s = 0; break;
        case 1: s = c[i] * a / 255; break;
        case 2: s = c[i] * dst[i] / 255; break;
        case 3: s = c[i] * dst_a / 255; break;
        case 5: s = c[i] * (255 - a) / 255; break;
        case 6: s = c[i] * (255 - dst[i]) / 255; break;
        case 7: s = c[i] * (255 - dst_a) / 255; break;
        case 15:
            // Alpha saturate: the source stays, the destination is scaled by min(As, 1 - Ad).
            s = c[i];
            d = dst[i] * std::min(a, 255 - dst_a) / 255;
            break;
        default: s = c[i]; break; // 4 and 8-14: one
        }
        c[i] = voodoo_clamp(s + d);
    }
    // For alpha only selector 4 (one) contributes; other selectors give zero. The sum is capped,
    // so 200 + 100 returns 255.
    return std::min((src_af == 4 ? a : 0) + (dst_af == 4 ? dst_a : 0), 255);
}

// ---- Triangle ring and render threads ----

namespace {

int active_threads(const voodoo_t *voodoo)
{
    // Rounds the configured count down to 1, 2 or 4, so a setting of 3 runs two threads.
    return voodoo->render_threads >= 4 ? 4 : voodoo->render_threads >= 2 ? 2 : 1;
}

int pending(const voodoo_t *voodoo, int i)
{
    // The indices run on without wrapping to the ring size and are masked only when a slot is
    // addressed, so a full ring (PARAM_SIZE) differs from an empty one (0).
    return voodoo->params_write_idx.load(std::memory_order_acquire) -
           voodoo->params_read_idx[i].load(std::memory_order_acquire);
}

} // namespace

// Copies the triangle into the ring, where each active thread reads it through its own read index.
// Needs a single producer: the write index is loaded and later stored as w + 1, not incremented
// atomically.
void voodoo_queue_triangle(voodoo_t *voodoo, voodoo_params_t *params)
{
    const int n = active_threads(voodoo);
    const int w = voodoo->params_write_idx.load(std::memory_order_relaxed);
    voodoo_params_t *slot = &voodoo->params_buffer[w & PARAM_MASK];

    // A slot is reusable only when the slowest thread has drawn it, so one full thread is enough
    // to block.
    for (;;) {
        bool full = false;
        for (int i = 0; i < n; i++)
            full = full || pending(voodoo, i) >= PARAM_SIZE;
        if (!full)
            break;
        // The events are reset before the fill level is read again. A thread that frees a slot in
        // between leaves its event set, and the wait returns at once instead of missing the
        // signal.
        for (int i = 0; i < n; i++)
            thread_reset_event(voodoo->render_not_full_event[i]);
        for (int i = 0; i < n; i++)
            if (pending(voodoo, i) >= PARAM_SIZE) {
                // Makes sure the thread is running before it is waited for; a sleeping one would
                // not free a slot.
                thread_set_event(voodoo->wake_render_thread[i]);
                thread_wait_event(voodoo->render_not_full_event[i], -1);
            }
    }

    // Done before the copy so that whatever the texture lookup stores in params reaches the slot
    // the render threads read.
    voodoo_use_texture(voodoo, params, 0);
    if (voodoo->dual_tmus)
        voodoo_use_texture(voodoo, params, 1);

    *slot = *params;
    // Release order makes the slot contents visible before the new index. It pairs with the
    // acquire load in render_thread.
    voodoo->params_write_idx.store(w + 1, std::memory_order_release);

    // Waking is skipped when every active thread has four or more triangles waiting. A thread that
    // had run dry shows a count of 1 here, so it still gets its signal.
    bool all_busy = true;
    for (int i = 0; i < n; i++)
        all_busy = all_busy && pending(voodoo, i) >= 4;
    if (all_busy)
        return;
    for (int i = 0; i < n; i++)
        thread_set_event(voodoo->wake_render_thread[i]);
}

// Sleeps until woken, then drains the ring from this thread's own read index. Each active thread
// draws every queued triangle, limited to the lines it owns.
void render_thread(voodoo_t *voodoo, int index)
{
    for (;;) {
        // Signalled on each return to idle, so a producer waiting on this thread is released once
        // the ring is drained.
        thread_set_event(voodoo->render_not_full_event[index]);
        thread_wait_event(voodoo->wake_render_thread[index], -1);
        // Reset before draining, not after: a triangle queued during the drain sets the event
        // again and earns another pass.
        thread_reset_event(voodoo->wake_render_thread[index]);
        // The stop flag is seen only after a wake, so whoever sets it must also signal the event.
        // Triangles still queued are then left undrawn.
        if (voodoo->render_stop.load(std::memory_order_acquire))
            return;
        voodoo->render_thread_busy[index].store(1, std::memory_order_release);
        for (;;) {
            // Only this thread advances its read index, so a relaxed load is enough; the acquire
            // load of the write index makes the slot contents visible.
            const int r = voodoo->params_read_idx[index].load(std::memory_order_relaxed);
            if (r == voodoo->params_write_idx.load(std::memory_order_acquire))
                break;
            const uint64_t start = timer_read();
            voodoo_triangle(voodoo, &voodoo->params_buffer[r & PARAM_MASK], index);
            // Advanced only after drawing, because the triangle is read in place and the producer
            // may overwrite the slot once the index has moved.
            voodoo->params_read_idx[index].store(r + 1, std::memory_order_release);
            // The producer can only be blocked on a nearly full ring, so the event call is spared
            // at lower fill levels.
            if (pending(voodoo, index) >= PARAM_SIZE - 9)
                thread_set_event(voodoo->render_not_full_event[index]);
            voodoo->render_time[index].fetch_add((int)(timer_read() - start), std::memory_order_relaxed);
        }
        voodoo->render_thread_busy[index].store(0, std::memory_order_release);
    }
}

// The fixed index picks this thread's events, read index and share of the screen lines.
void voodoo_render_thread_1(void *param) { render_thread((voodoo_t *)param, 0); }
void voodoo_render_thread_2(void *param) { render_thread((voodoo_t *)param, 1); }
void voodoo_render_thread_3(void *param) { render_thread((voodoo_t *)param, 2); }
void voodoo_render_thread_4(void *param) { render_thread((voodoo_t *)param, 3); }

// ---- Software pipeline ----

namespace {

// Reads the low 16 bits as signed, so 0xfff0 becomes -16.
inline int32_t sext16(int32_t v) { return (int16_t)(uint16_t)v; }
// Wrapping products, as the hardware's fixed-width arithmetic.
inline int32_t mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int64_t mul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

// W as a 16-bit floating depth.
inline int w_to_depth(int64_t w)
{
    // W has 32 fraction bits, so anything from 1.0 up, and also a negative value, maps to the
    // nearest depth, 0.
    if (w & 0xffff00000000ll)
        return 0;
    if (!(w & 0xffff0000))
        return 0xf001;
    // The exponent is the number of leading zeros in bits 31 to 16, from 0 to 15. The earlier
    // return guarantees a set bit, as __builtin_clz is undefined for zero.
    const int e = __builtin_clz((uint32_t)((w >> 16) & 0xffff)) - 16;
    // Takes the twelve bits below the leading one, inverted so that depth grows as W shrinks. W
    // 0.5 (0x80000000) gives e 0, m 0xfff and depth 0x1000; W 0.25 gives 0x2000.
    const int m = (int)((~w) >> (19 - e)) & 0xfff;
    // The cap matters at W 0x10000, where e 15 and m 0xfff would add up to 0x10000.
    return std::min(((e << 12) | m) + 1, 0xffff);
}

// Interpolated values at one pixel. z has 12 fraction bits; the pairs are indexed by TMU, and W is
// the separate value used for depth and fog.
struct iter_t {
    int32_t r, g, b, a, z;
    int64_t s[2], t[2], w[2], W;
};

// Adds n steps (dX or dY) to the iterators.
inline void iter_add(iter_t &it, const voodoo_params_t *p, int64_t n, bool y)
{
    // n may be negative. Truncating it is harmless, as the 32-bit products and sums wrap modulo
    // 2^32; going through unsigned keeps that wrap defined.
    const int32_t n32 = (int32_t)n;
    it.r = (int32_t)((uint32_t)it.r + (uint32_t)mul32(n32, (y ? p->dRdY : p->dRdX)));
    it.g = (int32_t)((uint32_t)it.g + (uint32_t)mul32(n32, (y ? p->dGdY : p->dGdX)));
    it.b = (int32_t)((uint32_t)it.b + (uint32_t)mul32(n32, (y ? p->dBdY : p->dBdX)));
    it.a = (int32_t)((uint32_t)it.a + (uint32_t)mul32(n32, (y ? p->dAdY : p->dAdX)));
    it.z = (int32_t)((uint32_t)it.z + (uint32_t)mul32(n32, (y ? p->dZdY : p->dZdX)));
    for (int t = 0; t < 2; t++) {
        it.s[t] = (int64_t)((uint64_t)it.s[t] + (uint64_t)mul64(n, (y ? p->tmu[t].dSdY : p->tmu[t].dSdX)));
        it.t[t] = (int64_t)((uint64_t)it.t[t] + (uint64_t)mul64(n, (y ? p->tmu[t].dTdY : p->tmu[t].dTdX)));
        it.w[t] = (int64_t)((uint64_t)it.w[t] + (uint64_t)mul64(n, (y ? p->tmu[t].dWdY : p->tmu[t].dWdX)));
    }
    it.W = (int64_t)((uint64_t)it.W + (uint64_t)mul64(n, (y ? p->dWdY : p->dWdX)));
}

// The pixel pipeline starts from the iterators at the current pixel.
inline void load_iters(voodoo_state_t &st, const iter_t &it)
{
    // The caller steps its iter_t and reloads this copy, so nothing the pixel stages do to st can
    // disturb the interpolation.
    st.ir = it.r; st.ig = it.g; st.ib = it.b; st.ia = it.a; st.iz = it.z;
    for (int i = 0; i < 2; i++) {
        st.tmu_s[i] = it.s[i];
        st.tmu_t[i] = it.t[i];
        st.tmu_w[i] = it.w[i];
    }
    st.w = it.W;
}

// Combine of one TMU's texel with the upstream texel (TMU 0) or none (TMU 1).
void tmu_combine(const voodoo_params_t *p, const voodoo_state_t *st, int tmu, const int *up, int out[4])
{
    const uint32_t tm = p->textureMode[tmu];
    const int L[4] = {st->tex_r[tmu], st->tex_g[tmu], st->tex_b[tmu], st->tex_a[tmu]};
    // With the trilinear bit set, odd LOD levels invert the factor, so a LOD fraction of 200 acts
    // as 55 on one level and 200 on the next.
    const bool odd = (tm & (1u << 30)) && (st->lod & 1);
    auto factor = [&](int sel, int ch, bool alpha) {
        int f;
        switch (sel) {
        case 0: f = 0; break;
        case 1: f = alpha ? L[3] : L[ch]; break;
        case 2: f = up ? up[3] : 0; break;
        case 3: f = L[3]; break;
        case 4:
            // Detail factor: distance from the bias scaled by a power of two, then capped. Bias 8,
            // LOD 3 and scale 2 give 5 * 4 = 20, or 15 if the maximum is 15.
            f = std::min((p->tex_detail_bias[tmu] - st->lod) * (1 << (p->tex_detail_scale[tmu] & 31)),
                         p->tex_detail_max[tmu]);
            break;
        case 5: f = st->lod_frac[tmu]; break;
        default:
            pclog(alpha ? "Bad tca_mselect %i\n" : "Bad tc_mselect %i\n", sel);
            f = 0;
            break;
        }
        // As in the colour combine unit, a set bit means the factor is used as it is and a clear
        // bit inverts it.
        bool invert = !(tm & (alpha ? (1u << 26) : (1u << 17)));
        if (odd)
            invert = !invert;
        return invert ? 255 - f : f;
    };
    const int tc_sel = (tm >> 14) & 7, tca_sel = (tm >> 23) & 7;
    // With an upstream texel the sum is (up - local) * (factor + 1) >> 8 plus an add term. Local
    // colour (bit 18) takes precedence over local alpha (bit 19).
    if (up) {
        for (int i = 0; i < 3; i++) {
            int c = ((tm & (1 << 12)) ? 0 : up[i]) - ((tm & (1 << 13)) ? L[i] : 0);
            c = (c * (factor(tc_sel, i, false) + 1)) >> 8;
            if (tm & (1 << 18))
                c += L[i];
            else if (tm & (1 << 19))
                c += L[3];
            out[i] = voodoo_clamp(c);
            if (tm & (1 << 20))
                out[i] ^= 0xff;
        }
        int a = ((tm & (1 << 21)) ? 0 : up[3]) - ((tm & (1 << 22)) ? L[3] : 0);
        a = ((a * (factor(tca_sel, 3, true) + 1)) >> 8) + ((tm & (3 << 27)) ? L[3] : 0);
        out[3] = voodoo_clamp(a);
        if (tm & (1 << 29))
            out[3] ^= 0xff;
        return;
    }
    // With no upstream texel, only the subtracted local term can be scaled. When that subtraction
    // is off the texel passes straight through, without the factor or add terms.
    for (int i = 0; i < 3; i++) {
        if (tm & (1 << 13)) {
            // Texel 100 with factor 255 gives -100; adding the local colour brings it back to 0.
            int c = (-(L[i] * (factor(tc_sel, i, false) + 1))) >> 8;
            if (tm & (1 << 18))
                c += L[i];
            else if (tm & (1 << 19))
                c += L[3];
            out[i] = voodoo_clamp(c);
        } else
            out[i] = L[i];
    }
    if (tm & (1 << 22))
        out[3] = voodoo_clamp(((-(L[3] * (factor(tca_sel, 3, true) + 1))) >> 8) + ((tm & (3 << 27)) ? L[3] : 0));
    else
        out[3] = L[3];
}

// Byte offset of a pixel's 16-bit word, kept inside frame-buffer memory.
inline uint32_t pix_addr(const voodoo_t *v, uint32_t row, int x, bool tiled)
{
    // A tile is 64 pixels (128 bytes) wide and 32 lines high, so the next tile across starts 2048
    // words on. Pixel x 70 is word 2048 + 6, byte 4108 from the row.
    const uint32_t col = tiled ? (uint32_t)((((unsigned)x >> 6) << 11) | (x & 63)) : (uint32_t)x;
    // The mask wraps the offset at the end of memory and clears bit 0, keeping the 16-bit access
    // aligned.
    return (row + col * 2) & (v->fb_mask & ~1u);
}

inline uint16_t rd16(const voodoo_t *v, uint32_t a) { return vram_load16(v->fb_mem + a); }
inline void wr16(voodoo_t *v, uint32_t a, uint16_t w) { vram_store16(v->fb_mem + a, w); }

// The triangle's constants shared by its pixel pipeline pieces.
struct tri_ctx {
    voodoo_t *voodoo;
    const voodoo_params_t *p;
    // Holds fbzMode, fbzColorPath, alphaMode, fogMode and textureMode[0], in that order.
    // voodoo_triangle fills the struct by position, so reordering members breaks it.
    uint32_t fbz, fcp, am, fm, tm0;
    bool col_tiled, aux_tiled;
};

// Pixels in, written, and failing each test, summed per triangle.
struct pixel_counts {
    // Each pixel counted in ends in exactly one of the other four counters.
    uint32_t in, out, zfail, afail, chroma;
};

// The iterators at vertex A, moved to the pixel centre when subpixel correction is on.
inline iter_t start_iters(const voodoo_params_t *p)
{
    iter_t base;
    base.r = (int32_t)p->startR;
    base.g = (int32_t)p->startG;
    base.b = (int32_t)p->startB;
    base.a = (int32_t)p->startA;
    base.z = (int32_t)p->startZ;
    for (int i = 0; i < 2; i++) {
        base.s[i] = p->tmu[i].startS;
        base.t[i] = p->tmu[i].startT;
        base.w[i] = p->tmu[i].startW;
    }
    base.W = p->startW;
    if (!(p->fbzColorPath & (1 << 26)))
        return base;

    // Distance in sixteenths to the next pixel centre, from 0 to 15. A fraction of 4 gives 4; a
    // fraction of 12 lies past the centre at 8, so it gives -4 + 16 = 12, the centre of the next
    // pixel.
    int dx = 8 - (p->vertexAx & 15);
    if ((p->vertexAx & 15) > 8)
        dx += 16;
    int dy = 8 - (p->vertexAy & 15);
    if ((p->vertexAy & 15) > 8)
        dy += 16;
    // Gradients are guest values (saturated float conversions included): the products
    // wrap as the hardware's fixed-point adders do instead of overflowing.
    auto c32 = [&](int32_t &v, int32_t gx, int32_t gy) {
        // dx and dy count sixteenths of a pixel, hence the shift by 4: a dx of 4 with gradient
        // 0x1000 adds 0x400, a quarter step.
        v = (int32_t)((uint32_t)v + (uint32_t)((int32_t)((uint32_t)mul32(dx, gx) + (uint32_t)mul32(dy, gy)) >> 4));
    };
    auto c64 = [&](int64_t &v, int64_t gx, int64_t gy) {
        v = (int64_t)((uint64_t)v + (uint64_t)((int64_t)((uint64_t)mul64(dx, gx) + (uint64_t)mul64(dy, gy)) >> 4));
    };
    c32(base.r, p->dRdX, p->dRdY);
    c32(base.g, p->dGdX, p->dGdY);
    c32(base.b, p->dBdX, p->dBdY);
    c32(base.a, p->dAdX, p->dAdY);
    c32(base.z, p->dZdX, p->dZdY);
    for (int i = 0; i < 2; i++) {
        c64(base.s[i], p->tmu[i].dSdX, p->tmu[i].dSdY);
        c64(base.t[i], p->tmu[i].dTdX, p->tmu[i].dTdY);
        c64(base.w[i], p->tmu[i].dWdX, p->tmu[i].dWdY);
    }
    c64(base.W, p->dWdX, p->dWdY);
    return base;
}

// The vertices (sign-extended 12.4) and the 16.16 slopes of the three edges.
inline void setup_edges(const voodoo_params_t *p, voodoo_state_t &st)
{
    st.vertexAx = sext16(p->vertexAx);
    st.vertexAy = sext16(p->vertexAy);
    st.vertexBx = sext16(p->vertexBx);
    st.vertexBy = sext16(p->vertexBy);
    st.vertexCx = sext16(p->vertexCx);
    st.vertexCy = sext16(p->vertexCy);
    const int32_t Ax = st.vertexAx, Ay = st.vertexAy, Bx = st.vertexBx, By = st.vertexBy, Cx = st.vertexCx,
                  Cy = st.vertexCy;
    // Both differences are 12.4, so their scales cancel and the quotient is 16.16: 160 across over
    // 80 down gives 0x20000, or 2.0. A horizontal edge gets slope 0 to avoid dividing by zero.
    st.dxAB = By != Ay ? (int32_t)((uint32_t)(Bx - Ax) << 16) / (By - Ay) : 0;
    st.dxAC = Cy != Ay ? (int32_t)((uint32_t)(Cx - Ax) << 16) / (Cy - Ay) : 0;
    st.dxBC = Cy != By ? (int32_t)((uint32_t)(Cx - Bx) << 16) / (Cy - By) : 0;
    // Spans start at edge AC; the sign says whether the opposite edge lies to its left (-1) or
    // right (1).
    st.xdir = p->triangle_sign ? -1 : 1;
}

// The first and last pixel of line y between the edges, clipped; false when the line is empty.
// The iterators move to the first pixel.
inline bool span_extent(const voodoo_params_t *p, const voodoo_state_t &st, int y, iter_t &it, int &x_out,
                        int &x2_out)
{
    const int32_t Ax = st.vertexAx, Ay = st.vertexAy, Bx = st.vertexBx, By = st.vertexBy;
    // Edges are sampled at the line's centre, in 12.4 units.
    const int real_y = y * 16 + 8;
    int x = (Ax << 12) + (mul32(st.dxAC, real_y - Ay) >> 4);
    // The far side follows AB down to vertex B and BC below it, which relies on the vertices being
    // ordered by rising y.
    int x2 = real_y < By ? (Ax << 12) + (mul32(st.dxAB, real_y - Ay) >> 4)
                         : (Bx << 12) + (mul32(st.dxBC, real_y - By) >> 4);
    // The right-hand edge is exclusive, whichever end it is, so triangles sharing an edge do not
    // both draw the pixels along it.
    if (st.xdir > 0)
        x2 -= 0x10000;
    else
        x -= 0x10000;
    // Adding 7/16 before truncating picks the first pixel whose centre is on or past the edge: 7.5
    // gives 7, 7.5625 gives 8.
    x = (x + 0x7000) >> 16;
    x2 = (x2 + 0x7000) >> 16;

    // The base iterators belong to vertex A's pixel column, found with the same rounding, so
    // whole-pixel steps bring them to x.
    iter_add(it, p, x - (((Ax << 12) + 0x7000) >> 16), false);

    if (p->fbzMode & 1) {
        if (st.xdir > 0) {
            // Moving the start of the span must move the iterators too; trimming its far end need
            // not. clipLeft is inclusive and clipRight exclusive.
            if (x < p->clipLeft) {
                iter_add(it, p, p->clipLeft - x, false);
                x = p->clipLeft;
            }
            if (x2 >= p->clipRight)
                x2 = p->clipRight - 1;
        } else {
            if (x >= p->clipRight) {
                iter_add(it, p, p->clipRight - 1 - x, false);
                x = p->clipRight - 1;
            }
            if (x2 < p->clipLeft)
                x2 = p->clipLeft;
        }
    }
    x_out = x;
    x2_out = x2;
    // Equal ends are a span of one pixel, not an empty one.
    return !((st.xdir > 0 && x2 < x) || (st.xdir < 0 && x2 > x));
}

// Byte offsets of the colour and aux rows of a screen line.
inline void line_rows(const voodoo_t *voodoo, const voodoo_params_t *p, bool sli, bool col_tiled, bool aux_tiled,
                      int line, uint32_t &col_row, uint32_t &aux_row)
{
    if (sli) {
        col_row = p->draw_buffer_offset + (uint32_t)(line >> 1) * p->col_buffer_stride;
        aux_row = p->aux_buffer_offset + (uint32_t)(line >> 1) * p->col_buffer_stride;
    } else {
        col_row = col_tiled ? p->draw_buffer_offset + (line & 31) * 128 + (uint32_t)(line >> 5) * p->col_buffer_stride
                            : p->draw_buffer_offset + (uint32_t)line * p->col_buffer_stride;
        aux_row = aux_tiled ? p->aux_buffer_offset + (line & 31) * 128 + (uint32_t)(line >> 5) * p->aux_buffer_stride
                            : p->aux_buffer_offset + (uint32_t)line * p->col_buffer_stride;
    }
    aux_row &= voodoo->fb_mask;
}

// The depth the pixel tests and writes: Z or W, plus the depth bias.
[[gnu::always_inline]] inline int pixel_depth(const tri_ctx &c, const voodoo_state_t &st, int w_depth)
{
    int depth;
    if (c.fbz & (1 << 3))
        depth = w_depth;
    else
        depth = st.iz < 0 ? 0 : st.iz > 0x0fffffff ? 0xffff : st.iz >> 12;
    if (c.fbz & (1 << 16))
        depth = std::clamp(depth + (int16_t)(c.p->zaColor & 0xffff), 0, 0xffff);
    return depth;
}

// The texel of the pixel into tex_*[0], through one TMU or both; false when chroma keying
// drops the pixel.
[[gnu::always_inline]] inline bool pixel_texture(const tri_ctx &c, voodoo_state_t &st)
{
    voodoo_t *voodoo = c.voodoo;
    const voodoo_params_t *p = c.p;
    if (c.fcp & (1 << 27)) {
        // TMU 1 is needed only if there are two TMUs and TMU 0 is not set to use just its own
        // texel.
        if (voodoo->dual_tmus && (c.tm0 & 0x643000) != 0x241000) {
            int t1[4], t0[4];
            // TMU 1 goes first because its combined texel is the upstream input of TMU 0.
            voodoo_tmu_fetch(voodoo, p, &st, 1);
            tmu_combine(p, &st, 1, nullptr, t1);
            if (!(c.tm0 & 0x3ffff000)) {
                std::copy(t1, t1 + 4, t0);
            } else {
                voodoo_tmu_fetch(voodoo, p, &st, 0);
                tmu_combine(p, &st, 0, t1, t0);
            }
            // The result replaces TMU 0's texel, where the chroma key and the colour combine unit
            // look for it.
            st.tex_r[0] = t0[0];
            st.tex_g[0] = t0[1];
            st.tex_b[0] = t0[2];
            st.tex_a[0] = t0[3];
        } else {
            voodoo_tmu_fetch(voodoo, p, &st, 0);
        }
        // The key must match all three texture channels exactly, and is tested on the texel before
        // colour combine.
        if ((c.fbz & 2) && st.tex_r[0] == p->chromaKey_r && st.tex_g[0] == p->chromaKey_g &&
            st.tex_b[0] == p->chromaKey_b)
            return false;
    }
    // Overrides the texel with the TMU configuration in blue. It comes after the chroma test, so
    // the key never sees this value; alpha is left as it was.
    if (voodoo->trexInit1[0] & (1 << 18)) {
        st.tex_r[0] = st.tex_g[0] = 0;
        st.tex_b[0] = voodoo->tmu_config;
    }
    return true;
}

// The colour combine unit's inputs: local and other colour and alpha as fbzColorPath selects.
[[gnu::always_inline]] inline voodoo_combine_in_t combine_inputs(const tri_ctx &c, const voodoo_state_t &st)
{
    const voodoo_params_t *p = c.p;
    const uint32_t fcp = c.fcp;
    voodoo_combine_in_t in;
    const int iter_c[3] = {voodoo_clamp12(st.ir), voodoo_clamp12(st.ig), voodoo_clamp12(st.ib)};
    const int c0[3] = {(int)(p->color0 >> 16) & 0xff, (int)(p->color0 >> 8) & 0xff, (int)p->color0 & 0xff};
    const int c1[3] = {(int)(p->color1 >> 16) & 0xff, (int)(p->color1 >> 8) & 0xff, (int)p->color1 & 0xff};
    const int tex[3] = {st.tex_r[0], st.tex_g[0], st.tex_b[0]};
    // Bit 7 lets the top bit of the texel's alpha choose between color0 and the iterated colour
    // for each pixel; otherwise bit 4 fixes the choice for the whole triangle.
    const bool local_sel = (fcp & (1 << 7)) ? (st.tex_a[0] & 0x80) : (fcp & (1 << 4));
    for (int i = 0; i < 3; i++) {
        in.clocal[i] = local_sel ? c0[i] : iter_c[i];
        switch (fcp & 3) {
        case 0: in.cother[i] = iter_c[i]; break;
        case 1: in.cother[i] = tex[i]; break;
        case 2: in.cother[i] = c1[i]; break;
        default: in.cother[i] = 0; break;
        }
        in.tex[i] = tex[i];
    }
    // The top eight bits of the 28-bit Z range, saturated like the depth: 0x08000000 gives 128.
    const int iz_col = st.iz < 0 ? 0 : st.iz > 0x0fffffff ? 255 : (st.iz >> 20) & 0xff;
    switch ((fcp >> 5) & 3) {
    case 0: in.alocal = voodoo_clamp12(st.ia); break;
    case 1: in.alocal = (int)(p->color0 >> 24); break;
    case 2: in.alocal = iz_col; break;
    default:
        pclog("Bad cca_localselect %i\n", 3);
        in.alocal = 0;
        break;
    }
    switch ((fcp >> 2) & 3) {
    case 0: in.aother = voodoo_clamp12(st.ia); break;
    case 1: in.aother = st.tex_a[0]; break;
    case 2: in.aother = (int)(p->color1 >> 24); break;
    default:
        pclog("Bad a_sel %i\n", 3);
        in.aother = 0;
        break;
    }
    in.tex_a = st.tex_a[0];
    return in;
}

// Fog with the factor fogMode selects.
[[gnu::always_inline]] inline void pixel_fog(const tri_ctx &c, const voodoo_state_t &st, int w_depth, int col[3])
{
    const uint32_t fm = c.fm;
    if (!(fm & 1))
        return;
    int f = 0;
    // Sources for the factor are the fog table, iterated alpha, Z bits 20 to 27, or the low byte
    // of W's integer part.
    switch ((fm >> 3) & 3) {
    case 0: f = voodoo_fog_table_factor(c.p, w_depth); break;
    case 1: f = voodoo_clamp12(st.ia); break;
    case 2: f = (st.iz >> 20) & 0xff; break;
    case 3: f = (int)((st.w >> 32) & 0xff); break;
    }
    voodoo_fog(c.p, col, f);
}

// Alpha blending with the destination pixel (dither-subtracted when enabled); returns the
// alpha for the alpha plane.
[[gnu::always_inline]] inline int pixel_blend(const tri_ctx &c, int col[3], int a, const int pre_fog[3],
                                              uint16_t dst565, uint32_t aux_a, int px, int line)
{
    voodoo_t *voodoo = c.voodoo;
    const uint32_t fbz = c.fbz;
    if (!(c.am & (1 << 4)))
        return 0xff;
    // Expands 5-6-5 to eight bits by repeating the top bits below, so full scale stays full: red
    // 31 becomes 255 and red 16 becomes 132.
    int dst[3] = {((dst565 >> 11) << 3) | (dst565 >> 13), (((dst565 >> 5) & 0x3f) << 2) | ((dst565 >> 9) & 3),
                  ((dst565 & 0x1f) << 3) | ((dst565 >> 2) & 7)};
    // The tables are indexed by the pixel's position as well as its value, using a 2x2 or 4x4
    // pattern as bit 11 selects.
    if ((fbz & (1 << 19)) && voodoo->dithersub_enabled) {
        if (fbz & (1 << 11)) {
            dst[0] = dithersub_rb2x2[dst[0]][line & 1][px & 1];
            dst[1] = dithersub_g2x2[dst[1]][line & 1][px & 1];
            dst[2] = dithersub_rb2x2[dst[2]][line & 1][px & 1];
        } else {
            dst[0] = dithersub_rb[dst[0]][line & 3][px & 3];
            dst[1] = dithersub_g[dst[1]][line & 3][px & 3];
            dst[2] = dithersub_rb[dst[2]][line & 3][px & 3];
        }
    }
    // The alpha plane occupies the low byte of the aux word; without one the destination counts as
    // opaque.
    const int dst_a = (fbz & (1 << 18)) ? (rd16(voodoo, aux_a) & 0xff) : 0xff;
    return voodoo_alpha_blend(c.am, col, a, dst, dst_a, pre_fog);
}

// One pixel through the whole pipeline: depth test, texture, combine, fog, alpha test,
// blend and the writes. The iterators are those of the pixel.
[[gnu::always_inline]] inline void shade_pixel(const tri_ctx &c, voodoo_state_t &st, uint32_t col_row,
                                               uint32_t aux_row, int px, int line, pixel_counts &n)
{
    voodoo_t *voodoo = c.voodoo;
    const uint32_t fbz = c.fbz;
    // Computed even when Z is used for depth, because the fog table is indexed by it.
    const int w_depth = w_to_depth(st.w);
    st.w_depth = w_depth;
    const int depth = pixel_depth(c, st, w_depth);

    const uint32_t aux_a = pix_addr(voodoo, aux_row, px, c.aux_tiled);
    const uint32_t col_a = pix_addr(voodoo, col_row, px, c.col_tiled);
    if (fbz & (1 << 4)) {
        // Bit 20 swaps only the value being compared; the write further down still stores the
        // pixel's own depth.
        const uint16_t cmp = (fbz & (1 << 20)) ? (uint16_t)c.p->zaColor : (uint16_t)depth;
        if (!voodoo_depth_test((fbz >> 5) & 7, cmp, rd16(voodoo, aux_a))) {
            n.zfail++;
            return;
        }
    }
    const uint16_t dst565 = rd16(voodoo, col_a);

    if (!pixel_texture(c, st)) {
        n.chroma++;
        return;
    }

    int out[4];
    voodoo_colour_combine(c.fcp, combine_inputs(c, st), out);
    int col[3] = {out[0], out[1], out[2]};
    // Blending can use the colour before fog as a factor, and pixel_fog changes col in place.
    const int pre_fog[3] = {out[0], out[1], out[2]};
    const int a = out[3];

    pixel_fog(c, st, w_depth, col);

    // Must precede the writes below: a rejected pixel leaves both the colour and the aux buffer
    // untouched.
    if ((c.am & 1) && !voodoo_alpha_test(c.am, a)) {
        n.afail++;
        return;
    }

    const int aux_alpha = pixel_blend(c, col, a, pre_fog, dst565, aux_a, px, line);

    if (fbz & (1 << 9))
        wr16(voodoo, col_a, voodoo_dither565(col[0], col[1], col[2], px, line, fbz & (1 << 8), fbz & (1 << 11)));
    // Writing depth needs the depth enable as well as the write mask.
    if ((fbz & (1 << 4)) && (fbz & (1 << 10)))
        wr16(voodoo, aux_a, (uint16_t)depth);
    // Depth and alpha share the aux word, so with the alpha plane on this later store is the one
    // that remains.
    if (fbz & (1 << 18))
        wr16(voodoo, aux_a, (uint16_t)aux_alpha);
    n.out++;
}

// The triangle's statistics, published once: the counters are shared by the render threads.
void publish_counts(voodoo_t *voodoo, int t, const pixel_counts &n, int texels)
{
    if (!n.in)
        return;
    // Relaxed order is enough, as these are plain totals that guard no other data.
    voodoo->pixel_count[t].fetch_add((int)n.in, std::memory_order_relaxed);
    voodoo->texel_count[t].fetch_add((int)n.in * texels, std::memory_order_relaxed);
    voodoo->fbiPixelsIn.fetch_add(n.in, std::memory_order_relaxed);
    voodoo->fbiPixelsOut.fetch_add(n.out, std::memory_order_relaxed);
    voodoo->fbiZfuncFail.fetch_add(n.zfail, std::memory_order_relaxed);
    voodoo->fbiAfuncFail.fetch_add(n.afail, std::memory_order_relaxed);
    voodoo->fbiChromaFail.fetch_add(n.chroma, std::memory_order_relaxed);
}

} // namespace

// Draws the lines of one triangle that belong to thread odd_even. Render threads run this on the
// same slot at the same time, so shared counters are atomic and pixel state lives in locals.
void voodoo_triangle(voodoo_t *voodoo, voodoo_params_t *params, int odd_even)
{
    voodoo_params_t *p = params;
    voodoo_state_t st{};
    const int t = odd_even & 3;

    voodoo->tri_count.fetch_add(1, std::memory_order_relaxed);
    iter_t base = start_iters(p);
    tris.fetch_add(1, std::memory_order_relaxed);
    setup_edges(p, st);

    int ystart = (st.vertexAy + 7) >> 4, yend = (st.vertexCy + 7) >> 4;

    voodoo_tmu_triangle_setup(voodoo, p, &st, 0);
    voodoo_tmu_triangle_setup(voodoo, p, &st, 1);

    const bool sli = voodoo->fbiInit1 & (1 << 23);
    const int ystep = sli ? 2 : 1;
    const int yo = voodoo->type >= VOODOO_BANSHEE ? voodoo->y_origin_swap : voodoo->v_disp - 1;

    const uint32_t tm0 = p->textureMode[0];
    const int texels = (!(tm0 & 0x3ffff000) || (tm0 & 0x643000) == 0x241000) ? 1 : 2;

    if (p->fbzMode & 1) {
        if (p->clipLowY > ystart) {
            // Skipped lines must be stepped through as well, or colours and texture would slide
            // with the clip edge.
            iter_add(base, p, p->clipLowY - ystart, true);
            ystart = p->clipLowY;
        }
        yend = std::min(yend, p->clipHighY);
    }
    if (sli) {
        // This card draws only lines of one parity. Moving the start by one line, with its
        // iterators, aligns it, and the step of 2 keeps it aligned. The parity is that of the
        // screen line, after any vertical flip.
        const int line = (p->fbzMode & (1 << 17)) ? yo - ystart : ystart;
        const int parity = (voodoo->initEnable & (1 << 11)) ? 1 : 0;
        if ((line & 1) != parity) {
            ystart++;
            iter_add(base, p, 1, true);
        }
    }

    const bool col_tiled = !sli && p->col_buffer_tiled, aux_tiled = !sli && p->aux_buffer_tiled;
    const tri_ctx c = {voodoo, p, p->fbzMode, p->fbzColorPath, p->alphaMode, p->fogMode, tm0, col_tiled, aux_tiled};
    pixel_counts n{};
    // A null result, or the recompiler being off, selects the software loop.
    voodoo_span_fn span_fn = voodoo->use_recompiler ? voodoo_codegen_lookup(voodoo, p, &st, t, col_tiled, aux_tiled) : nullptr;
    voodoo_span_t span{};

    // The base iterators advance in the loop header, so the continue statements for other threads'
    // lines and empty spans still step them.
    for (int y = ystart; y < yend; y += ystep, iter_add(base, p, ystep, true)) {
        const int line = (c.fbz & (1 << 17)) ? yo - y : y;
        // Lines are interleaved between threads. In SLI the card's lines all have the same low
        // bit, so it is shifted out first; otherwise some threads would get no work.
        const int owner = sli ? ((line >> 1) & voodoo->thread_line_mask) : (line & voodoo->thread_line_mask);
        if (owner != t)
            continue;
        // A copy for this line, since span_extent and the pixel loop move it sideways while base
        // has to stay at vertex A's column.
        iter_t it = base;
        int x, x2;
        if (!span_extent(p, st, y, it, x, x2))
            continue;

        uint32_t col_row, aux_row;
        line_rows(voodoo, p, sli, col_tiled, aux_tiled, line, col_row, aux_row);
        st.fb_line = (uint16_t *)(voodoo->fb_mem + (col_row & voodoo->fb_mask & ~1u));
        st.aux_line = (uint16_t *)(voodoo->fb_mem + (aux_row & ~1u));
        st.x = x;
        st.x2 = x2;

        if (span_fn) { // the generated routine draws the span, else the software loop below
            load_iters(st, it);
            span.voodoo = voodoo;
            span.fb_mem = voodoo->fb_mem;
            span.fb_mask = voodoo->fb_mask & ~1u;
            span.col_row = col_row;
            span.aux_row = aux_row;
            span.x = x;
            span.x2 = x2;
            span.line = line;
            span.tmu_config = voodoo->tmu_config;
            // The failure counts in span add up over the triangle, so the total before the call is
            // kept to work out this span's share.
            const uint32_t fails = span.n_zfail + span.n_afail + span.n_chroma;
            span_fn(&st, p, &span);
            // Every pixel either fails a test or is written.
            const uint32_t pixels = (uint32_t)((x2 - x) * st.xdir + 1);
            n.in += pixels;
            span.n_out += pixels - (span.n_zfail + span.n_afail + span.n_chroma - fails);
        } else {
            // Tests for the end after drawing, because x2 is inclusive and the direction varies.
            // span_extent has already rejected empty spans, so x2 is always reached.
            for (int px = x;; px += st.xdir) {
                load_iters(st, it);
                n.in++;
                shade_pixel(c, st, col_row, aux_row, px, line, n);
                iter_add(it, p, st.xdir, false);
                if (px == x2)
                    break;
            }
        }

        if (voodoo->params.draw_buffer_offset == voodoo->params.front_buffer_offset) {
            const int row = sli ? line >> 1 : line;
            // A flipped or unclipped line can fall outside the table, so the index is checked
            // first.
            if (row >= 0 && row < 2048)
                voodoo->dirty_line[row] = 1;
        }
    }

    // Only one of the two paths ran for this triangle; the other contributes zeros or nothing, so
    // the sums hold for both.
    n.out += span.n_out;
    n.zfail += span.n_zfail;
    n.afail += span.n_afail;
    n.chroma += span.n_chroma;
    publish_counts(voodoo, t, n, texels);

    // Marks this thread as done with the texture, even if it drew no line, so no early return may
    // be added above. Release order keeps the texel reads before the count.
    voodoo->texture_cache[0][p->tex_cache_entry[0] & (TEX_CACHE_MAX - 1)].refcount_r[t].fetch_add(
        1, std::memory_order_release);
    if (voodoo->dual_tmus)
        voodoo->texture_cache[1][p->tex_cache_entry[1] & (TEX_CACHE_MAX - 1)].refcount_r[t].fetch_add(
            1, std::memory_order_release);
}
