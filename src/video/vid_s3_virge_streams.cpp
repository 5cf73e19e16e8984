// ViRGE streams processor: register file, streams-mode display timing and the scaled
// secondary-stream overlay, decoded four source pixels at a time.
#include "video/vid_s3_virge_streams.h"

#include <algorithm>

#include "video/vid_s3_virge.h"
#include "video/vid_svga.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Bit is the position of the sign bit, so bit + 1 low bits are kept and the rest dropped. Flipping
// the sign bit and subtracting its weight extends it: sext(0x7FF, 10) gives 0x3FF - 0x400 = -1,
// and sext(0x3FF, 10) gives 0x7FF - 0x400 = 1023.
constexpr int32_t sext(uint32_t v, int bit)
{
    const uint32_t m = 1u << bit;
    v &= (m << 1) - 1;
    return (int32_t)(v ^ m) - (int32_t)m;
}

int lo11(uint32_t v) { return (int)(v & 0x7FF); }
int hi11(uint32_t v) { return (int)((v >> 16) & 0x7FF); }

// Works as a wrap mask only while the memory size is a power of two: 4 MB gives 3FFFFFh.
uint32_t vram_mask(const virge_t *virge) { return ((uint32_t)virge->vram_size_mb << 20) - 1; }

// Callers store the new register value first, because the recalculation reads the register file.
void recalc(virge_t *virge)
{
    svga_recalctimings(&virge->svga);
    virge->svga.redraw_count = changeframecount;
}

constexpr uint8_t clamp8(int v) { return (uint8_t)std::clamp(v, 0, 255); }
constexpr uint32_t rgb(int r, int g, int b) { return (uint32_t)clamp8(r) << 16 | (uint32_t)clamp8(g) << 8 | clamp8(b); }

// YCbCr pair sharing Cr and Cb.
void ycbcr(uint32_t *out, int y0, int y1, int cr, int cb)
{
    cr -= 128;
    cb -= 128;
    // Coefficients are in 1/256 units, so 359 stands for about 1.402. With cr = 228 the offset is
    // 100 * 359 >> 8 = 140. The green term is subtracted from luma, the other two are added, and
    // rgb() clamps the sums that leave 0..255.
    const int r = (cr * 359) >> 8, g = (cr * 183 + cb * 88) >> 8, b = (cb * 453) >> 8;
    out[0] = rgb(y0 + r, y0 - g, y0 + b);
    out[1] = rgb(y1 + r, y1 - g, y1 + b);
}

// YUV pixels sharing U and V; luma is expanded from video range first.
void yuv(uint32_t *out, int n, const int *ys, int u, int v)
{
    u -= 128;
    v -= 128;
    const int r = (v * 409) >> 8, g = (u * 100 + v * 208) >> 8, b = (u * 516) >> 8;
    for (int i = 0; i < n; i++) {
        // 60768 is 65536 - 298 * 16: the black level is subtracted while the sum stays positive,
        // and the mask removes the extra 256. Luma 16 gives 65536 >> 8 = 256, masked to 0; luma
        // 235 gives 510, masked to 254.
        const int y = ((298 * ys[i] + 60768) >> 8) & 0xFF;
        out[i] = rgb(y + r, y - g, y + b);
    }
}

// Copying the top bits into the low ones makes full scale reach 255: 31 becomes 248 | 7 = 255,
// while 0 stays 0.
constexpr uint32_t expand5(uint32_t c) { return (c << 3) | (c >> 2); }
constexpr uint32_t expand6(uint32_t c) { return (c << 2) | (c >> 4); }

// Source bytes one group of four pixels takes, by secondary format.
constexpr uint32_t group_bytes[8] = {16, 8, 8, 8, 6, 8, 12, 16};

// Decodes four source pixels at byte address src (wrapping within video memory) into out[0..3].
void decode4(const uint8_t *vram, uint32_t mask, uint32_t src, int format, uint32_t *out)
{
    // Sized for the largest entry of group_bytes; a format with a longer group needs a larger
    // buffer.
    uint8_t b[16];
    const uint32_t n = group_bytes[format];
    // The mask is applied to each byte, not just to src, so a group that straddles the end of
    // video memory continues at address 0.
    for (uint32_t i = 0; i < n; i++)
        b[i] = vram_load8(&vram[(src + i) & mask]);
    switch (format) {
    // Two pixels per four bytes: luma in the even bytes, Cr in byte 1 and Cb in byte 3, shared by
    // the pair.
    case 1:
        ycbcr(out, b[0], b[2], b[1], b[3]);
        ycbcr(out + 2, b[4], b[6], b[5], b[7]);
        break;
    // Here luma sits in the odd bytes, with U in byte 0 and V in byte 2 of each pair.
    case 2: {
        const int y01[2] = {b[1], b[3]}, y23[2] = {b[5], b[7]};
        yuv(out, 2, y01, b[0], b[2]);
        yuv(out + 2, 2, y23, b[4], b[6]);
        break;
    }
    case 3:
    case 5:
        for (int i = 0; i < 4; i++) {
            // Pixels are little-endian words. Format 3 is 5-5-5 with the top bit ignored, so 7C00h
            // decodes to FF0000h; format 5 is 5-6-5, whose red needs no mask because p never
            // exceeds 16 bits.
            const uint32_t p = b[2 * i] | (uint32_t)b[2 * i + 1] << 8;
            if (format == 3)
                out[i] = expand5((p >> 10) & 0x1F) << 16 | expand5((p >> 5) & 0x1F) << 8 | expand5(p & 0x1F);
            else
                out[i] = expand5(p >> 11) << 16 | expand6((p >> 5) & 0x3F) << 8 | expand5(p & 0x1F);
        }
        break;
    // Six bytes carry four pixels: one U and one V serve the whole group, and the luma bytes lie
    // around them.
    case 4: {
        const int ys[4] = {b[1], b[2], b[4], b[5]};
        yuv(out, 4, ys, b[0], b[3]);
        break;
    }
    case 6:
        for (int i = 0; i < 4; i++)
            out[i] = (uint32_t)b[3 * i + 2] << 16 | (uint32_t)b[3 * i + 1] << 8 | b[3 * i];
        break;
    default: // 0 and 7: XRGB, the fourth byte unused
        for (int i = 0; i < 4; i++)
            out[i] = (uint32_t)b[4 * i + 2] << 16 | (uint32_t)b[4 * i + 1] << 8 | b[4 * i];
        break;
    }
}

} // namespace

// Reading has no side effects. The vertical scale registers return their sign-extended form, so
// 7FFh written to 81E0h reads back as FFFFFFFFh.
uint32_t s3_virge_streams_read(virge_t *virge, uint32_t addr)
{
    const streams_regs_t &s = virge->streams;
    switch (addr & 0xFFFC) {
    case 0x8180: return s.pri_ctrl;
    case 0x8184: return s.chroma_ctrl;
    case 0x8190: return s.sec_ctrl;
    case 0x8194: return s.chroma_upper_bound;
    case 0x8198: return s.sec_filter;
    case 0x81A0: return s.blend_ctrl;
    case 0x81C0: return s.pri_fb0;
    case 0x81C4: return s.pri_fb1;
    case 0x81C8: return s.pri_stride;
    case 0x81CC: return s.buffer_ctrl;
    case 0x81D0: return s.sec_fb0;
    case 0x81D4: return s.sec_fb1;
    case 0x81D8: return s.sec_stride;
    case 0x81DC: return s.overlay_ctrl;
    case 0x81E0: return (uint32_t)s.k1_vert_scale;
    case 0x81E4: return (uint32_t)s.k2_vert_scale;
    case 0x81E8: return (uint32_t)s.dda_vert_accumulator;
    case 0x81EC: return s.fifo_ctrl;
    case 0x81F0: return s.pri_start;
    case 0x81F4: return s.pri_size;
    case 0x81F8: return s.sec_start;
    case 0x81FC: return s.sec_size;
    default: return 0xFFFFFFFF;
    }
}

// Registers kept whole go through reg; masked or sign-extended ones are stored in their case. The
// timing flag marks registers whose change triggers a recalculation. The scale and format settings
// of the secondary stream need none, since s3_virge_overlay_draw reads them afresh on each line.
void s3_virge_streams_write(virge_t *virge, uint32_t addr, uint32_t val)
{
    streams_regs_t &s = virge->streams;
    uint32_t *reg = nullptr;
    bool timing = false;
    switch (addr & 0xFFFC) {
    case 0x8180: reg = &s.pri_ctrl, timing = true; break;
    case 0x8184: reg = &s.chroma_ctrl; break;
    case 0x8190: reg = &s.sec_ctrl; break;
    case 0x8194: reg = &s.chroma_upper_bound; break;
    case 0x8198: reg = &s.sec_filter; break;
    case 0x81A0: reg = &s.blend_ctrl; break;
    case 0x81C0: s.pri_fb0 = val & 0x3FFFFF, timing = true; break;
    case 0x81C4: s.pri_fb1 = val & 0x3FFFFF, timing = true; break;
    case 0x81C8: s.pri_stride = val & 0xFFF, timing = true; break;
    case 0x81CC: reg = &s.buffer_ctrl, timing = true; break;
    case 0x81D0: reg = &s.sec_fb0, timing = true; break;
    case 0x81D4: reg = &s.sec_fb1, timing = true; break;
    case 0x81D8: reg = &s.sec_stride, timing = true; break;
    case 0x81DC: reg = &s.overlay_ctrl; break;
    case 0x81E0: s.k1_vert_scale = sext(val, 10); break;
    case 0x81E4: s.k2_vert_scale = sext(val, 10); break;
    case 0x81E8: s.dda_vert_accumulator = sext(val, 11); break;
    case 0x81EC: reg = &s.fifo_ctrl; break;
    case 0x81F0: reg = &s.pri_start, timing = true; break;
    case 0x81F4: reg = &s.pri_size, timing = true; break;
    case 0x81F8: reg = &s.sec_start, timing = true; break;
    case 0x81FC: reg = &s.sec_size, timing = true; break;
    default: return;
    }
    if (reg)
        *reg = val;
    if (timing)
        recalc(virge);
}

int s3_virge_streams_recalctimings(virge_t *virge, svga_t *svga)
{
    const streams_regs_t &s = virge->streams;
    const uint32_t mask = vram_mask(virge);

    // The frame buffer registers hold byte addresses, while start_address counts dwords.
    svga->start_address = (int)(((s.buffer_ctrl & 1) ? s.pri_fb1 : s.pri_fb0) / 4);
    svga->display_width = hi11(s.pri_size) + 1;
    // The stream height can only shorten the display, never extend it past what the CRTC timing
    // gave.
    if (lo11(s.pri_size) < svga->display_end_line)
        svga->display_end_line = lo11(s.pri_size);

    svga_hwcursor_t &ov = svga->overlay;
    // The overlay position is relative to the primary stream's origin, so moving both starts
    // together leaves it unchanged.
    ov.x = hi11(s.sec_start) - hi11(s.pri_start);
    ov.y = lo11(s.sec_start) - lo11(s.pri_start);
    ov.xoff = ov.yoff = 0;
    ov.ysize = lo11(s.sec_size);
    ov.xsize = hi11(s.sec_size);
    ov.addr = (int)(((s.buffer_ctrl & 2) ? s.sec_fb1 : s.sec_fb0) & mask);
    ov.pitch = (int)(s.sec_stride & mask);
    ov.v_acc = s.dda_vert_accumulator;
    // A secondary stream that starts left of the primary one is not shown at all.
    ov.ena = ov.x >= 0;

    // The stride is in bytes and row_offset in units of eight: 1280 bytes gives 160.
    svga->row_offset = (int)(s.pri_stride / 8);

    // 15 and 16 bits take two clocks per pixel: the horizontal timing is halved.
    auto halve = [svga] {
        svga->char_total /= 2;
        svga->display_chars /= 2;
    };
    switch ((s.pri_ctrl >> 24) & 7) {
    case 0: svga->render = svga_render_8bpp_highres, svga->bpp = 8; break;
    case 3: halve(), svga->render = svga_render_15bpp_highres, svga->bpp = 15; break;
    case 5: halve(), svga->render = svga_render_16bpp_highres, svga->bpp = 16; break;
    case 6: svga->render = svga_render_24bpp_highres, svga->bpp = 24; break;
    case 7: svga->render = svga_render_32bpp_highres, svga->bpp = 32; break;
    default: break; // the core's choice stands
    }
    return 1;
}

void s3_virge_overlay_draw(svga_t *svga, int displine)
{
    virge_t *virge = static_cast<virge_t *>(svga->priv);
    const streams_regs_t &s = virge->streams;
    const uint32_t mask = vram_mask(virge);
    // Address and vertical accumulator carry over from line to line in the latched copy, so calls
    // must follow line order, one per overlay line.
    svga_hwcursor_t &ov = svga->overlay_latch;

    const int x0 = hi11(s.sec_start) - hi11(s.pri_start);
    const int sec_w = hi11(s.sec_size), pri_w = hi11(s.pri_size);
    // Clips the overlay to the primary width. With primary start 1, primary width field 639,
    // secondary start 401 and width 320, x0 is 400 and 721 exceeds 639, so n = 639 - 401 = 238. A
    // negative n means nothing is visible.
    const int n = (x0 + 1 + sec_w > pri_w) ? pri_w - hi11(s.sec_start) : sec_w;

    if (n >= 0 && displine >= 0 && displine < buffer32->h) {
        const int format = (int)((s.sec_ctrl >> 24) & 7);
        const int k1 = sext(s.sec_filter, 10), k2 = sext(s.sec_filter >> 16, 10);
        uint32_t *line = buffer32->line[displine];
        uint32_t src = (uint32_t)ov.addr & mask;
        // Two groups of four decoded pixels. The first group goes into the upper half, where rx
        // starts; ry names the half to be filled next.
        uint32_t ring[8];
        decode4(svga->vram, mask, src, format, ring + 4);
        src += group_bytes[format];
        int rx = 4, ry = 0;
        int acc = sext(s.sec_ctrl, 11);
        const int first = 33 + x0;
        // The end column is inclusive and limited to the bitmap, so the loop cannot write past the
        // row.
        const int last = std::min(first + n, buffer32->w - 1);
        for (int col = first; col <= last; col++) {
            // Columns left of the bitmap are not stored but still step the accumulator, so the
            // picture is cut off there and not shifted.
            if (col >= 0)
                line[col] = ring[rx];
            // Each column adds K1; on reaching zero the source moves on one pixel and the column's
            // net step becomes K2. With K1 = 1, K2 = -1 and a start of -2, the accumulator runs
            // -1, 0 (step, back to -2), so each source pixel fills two columns. At most one source
            // pixel is consumed per column.
            acc += k1;
            if (acc >= 0) {
                // On the last pixel of a half, the other half is refilled before rx enters it.
                if (rx == 3 || rx == 7) {
                    decode4(svga->vram, mask, src, format, ring + ry);
                    src += group_bytes[format];
                    ry = (ry + 4) & 7;
                }
                rx = (rx + 1) & 7;
                acc += k2 - k1;
            }
        }
    }

    // The same stepping applied vertically. It stands outside the visibility test so that lines
    // with nothing to draw still advance the source; otherwise the rows below would show the wrong
    // source line.
    ov.v_acc += s.k1_vert_scale;
    if (ov.v_acc >= 0) {
        ov.v_acc += s.k2_vert_scale - s.k1_vert_scale;
        ov.addr = (int)(((uint32_t)ov.addr + (s.sec_stride & mask)) & mask);
    }
}
