// Voodoo display unit: scans the front buffer out into buffer32 one line per timer call,
// completes buffer swaps at vertical retrace, and models the video output filter.
#include "video/vid_voodoo_display.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/log.h"
#include "core/pit.h"
#include "core/thread.h"
#include "core/timer.h"
#include "video/vid_svga.h"
#include "video/vid_voodoo_banshee.h"
#include "video/video.h"

// Red, green and blue filter thresholds. They are global, so all cards share the last values
// voodoo_threshold_check stored.
int FILTCAP, FILTCAPG, FILTCAPB;

namespace {

constexpr int kBitmapWidth = 2048;
// Visible pixels start at this column of a buffer32 line, which is why draw_line limits the width
// to 2048 - 32 = 2016.
constexpr int kFirstColumn = 32;

// One RGB565 word of the front buffer, the address masked to frame-buffer memory.
inline uint16_t fb_word(const voodoo_t *v, uint32_t addr)
{
    // Clearing bit 0 keeps the access on a whole word, and the mask wraps an address past the end
    // back into memory.
    addr &= v->fb_mask & ~1u;
    return vram_load16(&v->fb_mem[addr]);
}

struct rgb_row_t {
    // The extra element holds the word just past the visible width, which filter_v2_channel reads
    // as p[w].
    uint8_t b[kBitmapWidth + 1], g[kBitmapWidth + 1], r[kBitmapWidth + 1];
};

inline void unpack(rgb_row_t &row, int x, uint16_t p)
{
    row.b[x] = (uint8_t)(p << 3);
    row.g[x] = (uint8_t)((p >> 3) & 0xFC);
    row.r[x] = (uint8_t)((p >> 8) & 0xF8);
}

// Four passes swap between a and b, three blending with the left neighbour and the last with the
// right, leaving the result in a. Element 0 of b is read but never written, so the caller must
// fill b beforehand.
void filter_v1_channel(uint8_t *a, uint8_t *b, const uint8_t (*f)[256], int w)
{
    for (int x = 1; x < w; x++)
        b[x] = f[a[x]][a[x - 1]];
    for (int x = 1; x < w; x++)
        a[x] = f[b[x]][b[x - 1]];
    for (int x = 1; x < w; x++)
        b[x] = f[a[x]][a[x - 1]];
    for (int x = 0; x < w - 1; x++)
        a[x] = f[b[x]][b[x + 1]];
}

// Folds each pixel with its unfiltered neighbours 3, 2 and 1 to the left, then 1 to the right, in
// a single sweep. Pixel 10 meets p[7], p[8], p[9] and p[11] at x = 10, 11, 12 and 14, alternating
// between b and a so that the final value lands in a.
void filter_v2_channel(uint8_t *a, uint8_t *b, const uint8_t *p, const uint8_t (*f)[256], int w)
{
    for (int x = 4; x < w; x++) {
        const uint8_t n = p[x - 3];
        b[x] = f[p[x]][n];
        a[x - 1] = f[b[x - 1]][n];
        b[x - 2] = f[a[x - 2]][n];
        a[x - 4] = f[b[x - 4]][n];
    }
    // The sweep ends before the last two columns get their right-hand step, so both are recomputed
    // from p, folded twice with the word past the visible width.
    const uint8_t e = p[w];
    if (w >= 2)
        a[w - 2] = f[f[p[w - 2]][e]][e];
    if (w >= 1)
        a[w - 1] = f[f[p[w - 1]][e]][e];
}

// Draws one visible line from the source card's row through the gamma table and,
// when enabled, the screen filter of `self`.
void draw_line(voodoo_t *self, voodoo_t *src, int row)
{
    const int line = self->line;
    if (line < 0 || line >= buffer32->h || row < 0 || row >= 2048 || !src->dirty_line[row])
        return;
    // Cleared before the pixels are read, so a mark set while the row is being drawn survives for
    // the next frame.
    src->dirty_line[row] = 0;
    if (line < self->dirty_line_low) {
        // The low bound restarts at 2000 each frame and lines are drawn in rising order, so this
        // wait normally happens once, at the frame's first changed line.
        self->dirty_line_low = line;
        video_wait_for_buffer();
    }
    if (line > self->dirty_line_high)
        self->dirty_line_high = line;

    const int w = std::clamp(self->h_disp, 0, kBitmapWidth - kFirstColumn);
    const uint32_t base = src->display_offset + (uint32_t)row * (uint32_t)src->row_width;
    uint32_t *dst = &buffer32->line[line][kFirstColumn];

    // Filter settings come from self but pixels and colour tables from src, which differ when one
    // SLI card scans out the other's rows.
    if (!self->screen_filter || !self->screen_filter_enabled) {
        for (int x = 0; x < w; x++)
            dst[x] = src->clut_16to32[fb_word(src, base + x * 2)];
        return;
    }

    // Static working rows, shared by all cards and calls: two threads must not run this at the
    // same time.
    static rgb_row_t a, b, p;
    for (int x = 0; x < w; x++)
        unpack(a, x, fb_word(src, base + x * 2));
    if (self->type == VOODOO_2) {
        // The filter reads one word past the visible width (masked into frame-buffer memory).
        unpack(a, w, fb_word(src, base + w * 2));
        p = b = a; // both working rows start from the unpacked pixels
        filter_v2_channel(a.r, b.r, p.r, self->filter_r, w);
        filter_v2_channel(a.g, b.g, p.g, self->filter_g, w);
        filter_v2_channel(a.b, b.b, p.b, self->filter_b, w);
    } else {
        b = a;
        if (line & 1) {
            for (int x = 0; x < w; x++) {
                a.b[x] = (uint8_t)self->odd_line_boost[a.b[x]][0];
                a.r[x] = (uint8_t)self->odd_line_boost[a.r[x]][2];
            }
        }
        if (w >= 2) {
            filter_v1_channel(a.r, b.r, self->filter_r, w);
            filter_v1_channel(a.g, b.g, self->filter_g, w);
            filter_v1_channel(a.b, b.b, self->filter_b, w);
        }
    }
    // Filtered channels no longer fit an RGB565 word, so they go through the 256-entry table one
    // by one instead of clut_16to32.
    for (int x = 0; x < w; x++)
        dst[x] = ((uint32_t)src->clut_lookup[a.r[x]].r << 16) |
                 ((uint32_t)src->clut_lookup[a.g[x]].g << 8) | src->clut_lookup[a.b[x]].b;
}

void mark_all_dirty(voodoo_t *v)
{
    std::fill(v->dirty_line, v->dirty_line + 1024, (uint8_t)1);
}

// The caller must hold swap_mutex. swap_count stops at zero, and the new offset takes effect with
// the next line drawn.
void complete_swap_locked(voodoo_t *v)
{
    v->display_offset = v->swap_offset;
    if (v->swap_count > 0)
        v->swap_count--;
    v->swap_pending = 0;
}

// Runs once per frame at the first line after the visible ones. A pending swap completes when
// enough retraces have passed since the last one; the FIFO thread is then woken and all rows are
// redrawn from the new buffer.
void retrace(voodoo_t *voodoo)
{
    voodoo->retrace_count++;
    voodoo_set_t *set = voodoo->set;
    const bool sli = set && set->nr_cards == 2 && (voodoo->fbiInit1 & (1u << 23));
    // In this SLI mode both cards must swap together, so card 0 decides for the pair under its own
    // mutex and card 1 only counts its retrace.
    if (sli && ((voodoo->fbiInit2 >> 9) & 3) == 3) {
        if (voodoo != set->cards[0])
            return;
        voodoo_t *c0 = set->cards[0], *c1 = set->cards[1];
        bool swapped = false;
        thread_lock_mutex(c0->swap_mutex);
        if (c0->swap_pending && c1->swap_pending && c0->retrace_count > c0->swap_interval) {
            for (voodoo_t *c : {c0, c1}) {
                mark_all_dirty(c);
                c->retrace_count = 0;
                complete_swap_locked(c);
            }
            swapped = true;
        }
        thread_unlock_mutex(c0->swap_mutex);
        if (swapped) {
            for (voodoo_t *c : {c0, c1}) {
                thread_set_event(c->fifo_wake_event);
                c->frame_count++;
            }
        }
    } else {
        bool swapped = false;
        thread_lock_mutex(voodoo->swap_mutex);
        // The count was raised before this test: interval 0 swaps at the first retrace after the
        // last swap, interval 1 at the second.
        if (voodoo->swap_pending && voodoo->retrace_count > voodoo->swap_interval) {
            complete_swap_locked(voodoo);
            swapped = true;
        }
        thread_unlock_mutex(voodoo->swap_mutex);
        if (swapped) {
            mark_all_dirty(voodoo);
            voodoo->retrace_count = 0;
            // Signalled after the mutex is released, so the woken thread does not run straight
            // into a held lock.
            thread_set_event(voodoo->fifo_wake_event);
            voodoo->frame_count++;
        }
    }
    voodoo->v_retrace = 1;
}

void rebuild_clut(voodoo_t *v)
{
    for (int i = 0; i < 256; i++) {
        // Blends two neighbouring table points by the low three bits: i = 12 gives c = 1, a = 4,
        // halfway between points 1 and 2. For i = 255 the upper point is entry 32, hence 33
        // entries.
        const int c = i >> 3, a = i & 7;
        const rgbvoodoo_t &lo = v->clutData[c], &hi = v->clutData[c + 1];
        v->clut_lookup[i].b = (uint8_t)((lo.b * (8 - a) + hi.b * a) >> 3);
        v->clut_lookup[i].g = (uint8_t)((lo.g * (8 - a) + hi.g * a) >> 3);
        v->clut_lookup[i].r = (uint8_t)((lo.r * (8 - a) + hi.r * a) >> 3);
    }
    // Needs clut_lookup finished. The indexes match unpack(), so a pixel gets the same colour with
    // the filter on or off as long as the filter leaves it unchanged.
    for (int p = 0; p < 0x10000; p++)
        v->clut_16to32[p] = ((uint32_t)v->clut_lookup[(p >> 8) & 0xF8].r << 16) |
                            ((uint32_t)v->clut_lookup[(p >> 3) & 0xFC].g << 8) |
                            v->clut_lookup[(p << 3) & 0xF8].b;
}

} // namespace

void voodoo_clut_reset(voodoo_t *voodoo)
{
    for (int c = 0; c < 32; c++) {
        // Repeats the top bits at the bottom so the ramp reaches both ends: 4 becomes 33 and 31
        // becomes 255.
        const uint8_t v = (uint8_t)((c << 3) | (c >> 2));
        voodoo->clutData[c] = {v, v, v, 0};
    }
    voodoo->clutData[32] = {0xff, 0xff, 0xff, 0};
    rebuild_clut(voodoo);
    voodoo->clutData_dirty = 0;
}

// Timer handler for one scan line: draws it if visible, runs the retrace at line v_disp, advances
// the counter, presents the frame after its last visible line, and rearms itself.
void voodoo_callback(void *p)
{
    auto *voodoo = static_cast<voodoo_t *>(p);
    voodoo_set_t *set = voodoo->set;
    const bool sli = set && set->nr_cards == 2 && (voodoo->fbiInit1 & (1u << 23));

    if ((voodoo->fbiInit0 & 1) && voodoo->line < voodoo->v_disp) {
        if (!sli) {
            draw_line(voodoo, voodoo, voodoo->line);
        } else if (voodoo == set->cards[0]) {
            const int parity = (voodoo->line ^ (int)(voodoo->initEnable >> 11)) & 1;
            draw_line(voodoo, set->cards[parity], voodoo->line >> 1);
        }
    }
    if (voodoo->line == voodoo->v_disp)
        retrace(voodoo);

    voodoo->line++;

    if ((voodoo->fbiInit0 & 1) && voodoo->line == voodoo->v_disp) {
        if (voodoo->dirty_line_high > voodoo->dirty_line_low && voodoo->svga)
            svga_doblit(0, voodoo->v_disp, voodoo->h_disp, voodoo->v_disp - 1, voodoo->svga);
        if (voodoo->clutData_dirty) {
            // The flag is cleared before the rebuild, so a table write arriving meanwhile triggers
            // another one.
            voodoo->clutData_dirty = 0;
            rebuild_clut(voodoo);
        }
        voodoo->dirty_line_low = 2000;
        voodoo->dirty_line_high = -1;
    }
    if (voodoo->line >= voodoo->v_total) {
        voodoo->line = 0;
        voodoo->v_retrace = 0;
    }
    // Before a line time is known it is zero, and rearming with zero would fire again without time
    // passing; 32 microseconds stand in.
    timer_advance_enable(&voodoo->display_timer,
                         voodoo->line_time ? voodoo->line_time : 32 * TIMER_USEC);
}

void voodoo_pixelclock_update(voodoo_t *voodoo)
{
    const int pll = voodoo->dac_pll_regs[0];
    // The added 2 keeps the divisor n above zero. For 0x221A, m = 28, n = 4 and k = 1, giving
    // about 50.1 MHz.
    const int m = (pll & 0x7F) + 2, n = ((pll >> 8) & 0x1F) + 2, k = pll >> 13;
    float t = (float)((double)((float)m / (float)n) * 14318184.0 / (double)(1 << k));
    const int mode = voodoo->dac_data[6] >> 4;
    if (mode == 2 || mode == 6 || mode == 7)
        t /= 2.0f;
    voodoo->pixel_clock = t;
    const int line_len = (int)(voodoo->hSync & 0xFF) + (int)((voodoo->hSync >> 16) & 0x3FF);
    // CPU cycles per pixel times pixels per line, scaled by 2^32 into the timer's 32.32 format. A
    // zero hSync gives zero, which voodoo_callback replaces.
    voodoo->line_time = (uint64_t)((double)line_len * ((double)cpuclock / (double)t) * 4294967296.0);
}

void voodoo_generate_filter_v1(voodoo_t *voodoo)
{
    const float caps[3] = {(float)FILTCAP, (float)FILTCAPG, (float)FILTCAPB};
    const float limits[3] = {caps[0] * 5, caps[1] * 6, caps[2] * 5};
    uint8_t (*tables[3])[256] = {voodoo->filter_r, voodoo->filter_g, voodoo->filter_b};
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < 256; i++) {
            for (int j = 0; j < 256; j++) {
                const float t = caps[c];
                const float d = std::max(-t, std::min(t, (float)(j - i)));
                // Moves the pixel by half the difference, capped at the threshold: with cap 16, i
                // = 100 becomes 105 for j = 110, 108 for j = 200 and 92 for j = 50. The limit test
                // fails only for a cap of 0, where d is 0 anyway.
                float v = d < limits[c] ? (float)i + d / 2 : (float)i;
                v = std::clamp(v, 0.0f, 255.0f);
                tables[c][i][j] = (uint8_t)v;
            }
        }
    }
    for (int v = 0; v < 256; v++) {
        const uint16_t boosted = (uint16_t)(v >= 252 ? 255 : v + 4);
        voodoo->odd_line_boost[v][0] = boosted;
        voodoo->odd_line_boost[v][1] = (uint16_t)v;
        voodoo->odd_line_boost[v][2] = boosted;
    }
}

void voodoo_generate_filter_v2(voodoo_t *voodoo)
{
    const int caps[3] = {FILTCAP, FILTCAPG, FILTCAPB};
    uint8_t (*tables[3])[256] = {voodoo->filter_r, voodoo->filter_g, voodoo->filter_b};
    for (int c = 0; c < 3; c++) {
        const int t = caps[c], clamp_to = std::min(t, 32);
        for (int i = 0; i < 256; i++) {
            for (int j = 0; j < 256; j++) {
                float v;
                // Only a brighter neighbour within the threshold changes the pixel; darker or
                // distant ones leave it as it is.
                if (std::abs(i - j) > t || j <= i) {
                    v = (float)i;
                } else {
                    // About three fifths of the difference, in integer steps: i = 100, j = 110
                    // gives |102 - 108| = 6, so 106. The rise is capped at 32 or the threshold,
                    // whichever is smaller.
                    const int s = std::abs((4 * i + j) / 5 - (i + 4 * j) / 5);
                    v = (float)(i + std::min(s, clamp_to));
                }
                tables[c][i][j] = (uint8_t)std::clamp(v, 0.0f, 255.0f);
            }
        }
    }
}

void voodoo_threshold_check(voodoo_t *voodoo)
{
    // Each rebuild fills tables of 65536 entries per channel, so it is done only when the filter
    // is on and the threshold has changed.
    if (!voodoo->screen_filter_enabled ||
        voodoo->screen_filter_threshold == voodoo->screen_filter_threshold_old)
        return;
    const uint32_t th = (uint32_t)voodoo->screen_filter_threshold;
    FILTCAP = (th >> 16) & 0xFF;
    FILTCAPG = (th >> 8) & 0xFF;
    FILTCAPB = th & 0xFF;
    pclog("Voodoo Filter Threshold Check: %06x - RED %i GREEN %i BLUE %i\n", th, FILTCAP, FILTCAPG,
          FILTCAPB);
    voodoo->screen_filter_threshold_old = voodoo->screen_filter_threshold;
    if (voodoo->type == VOODOO_2)
        voodoo_generate_filter_v2(voodoo);
    else
        voodoo_generate_filter_v1(voodoo);
    // Red and blue share one table here, built from the red threshold; the blue one is not passed.
    if (voodoo->type >= VOODOO_BANSHEE)
        voodoo_generate_vb_filters(voodoo, FILTCAP, FILTCAPG);
}

void voodoo_generate_vb_filters(voodoo_t *voodoo, int fr, int fg)
{
    for (int g = 0; g < 256; g++)
        for (int h = 0; h < 256; h++) {
            // Takes the brighter of the two values unless they differ by more than the threshold:
            // with 16, g = 100 becomes 110 for h = 110 but stays 100 for h = 130.
            voodoo->vb_filter_bx_rb[g][h] = (uint8_t)(std::abs(g - h) > fr ? g : std::max(g, h));
            voodoo->vb_filter_bx_g[g][h] = (uint8_t)(std::abs(g - h) > fg ? g : std::max(g, h));
        }
    for (int k = 0; k < 256; k++)
        for (int l = 0; l < 256; l++) {
            auto v1 = [&](int t) {
                const int d = l - k;
                const int e = std::clamp(d, -t, t);
                // Unlike voodoo_generate_filter_v1, a neighbour brighter by t or more has no
                // effect: with t = 16, k = 100 gives 105 for l = 110 but 100 for l = 116. Darker
                // ones still pull it down, to 92 at most.
                const float r = d < t ? (float)k + (float)e / 2.0f : (float)k;
                return (uint8_t)std::clamp(r, 0.0f, 255.0f);
            };
            voodoo->vb_filter_v1_rb[k][l] = v1(fr);
            voodoo->vb_filter_v1_g[k][l] = v1(fg);
        }
    for (int v = 0; v < 256; v++) {
        const uint8_t t = (uint8_t)std::min(v + 4, 255);
        voodoo->even_line_tint[v][0] = t;
        voodoo->even_line_tint[v][1] = (uint8_t)v;
        voodoo->even_line_tint[v][2] = t;
    }
}
