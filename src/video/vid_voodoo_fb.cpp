// Voodoo linear frame buffer: raw reads, and writes in the guest's pixel formats with an
// optional pass through the pixel pipeline.
#include "video/vid_voodoo_fb.h"

#include <cstring>

#include "core/log.h"
#include "video/vid_voodoo_dither.h"
#include "video/vid_voodoo_pipeline.h"

namespace {

// A row of the window spans 4096 bytes from Banshee on and 2048 before, which must agree with
// col_mask: 2048 or 1024 pixels of two bytes.
inline int row_shift(const voodoo_t *v) { return v->type >= VOODOO_BANSHEE ? 12 : 11; }
inline uint32_t col_mask(const voodoo_t *v) { return v->type >= VOODOO_BANSHEE ? 0xffe : 0x7fe; }
inline int y_origin(const voodoo_t *v) { return v->type >= VOODOO_BANSHEE ? v->y_origin_swap : v->v_disp - 1; }

// Byte offset in the buffer at base for row y and byte offset x_off in the row.
inline uint32_t buf_offset(uint32_t base, uint32_t x_off, uint32_t addr, int y, int stride, bool tiled)
{
    // A tile is 128 bytes wide and 32 rows high, 4096 bytes in all, and stride is the size of one
    // row of tiles. With x_off 0x86 and y 33 the parts are tile 1 (0x1000), byte 6 and tile row 1
    // (0x80), giving base + 0x1086 + stride.
    if (tiled)
        return base + (((x_off << 5) & 0x1f000) | (addr & 0x7e) | ((y & 31) << 7)) + (uint32_t)(y >> 5) * stride;
    return base + x_off + (uint32_t)y * stride;
}

inline void wr16(voodoo_t *v, uint32_t a, uint16_t w)
{
    // An offset past the end wraps inside the frame buffer, and bit 0 is dropped to keep the
    // access aligned.
    a &= v->fb_mask & ~1u;
    vram_store16(v->fb_mem + a, w);
}
inline uint16_t rd16(const voodoo_t *v, uint32_t a)
{
    a &= v->fb_mask & ~1u;
    return vram_load16(v->fb_mem + a);
}

struct lfb_pixel_t {
    int r, g, b, a;
    int table_a; // the alpha the conversion table gives (factor selects 2 and 4)
    uint16_t depth;
};

// Leaves px.a alone: the caller decides whether the pixel's alpha is table_a or another value.
void from_table(uint32_t c, lfb_pixel_t &px)
{
    px.r = (c >> 16) & 0xff;
    px.g = (c >> 8) & 0xff;
    px.b = c & 0xff;
    px.table_a = (c >> 24) & 0xff;
}

// Only bit 0 of the lane order matters, because 565 has no alpha whose place could change.
const uint32_t *table_565(int lanes) { return (lanes & 1) ? bgr565 : rgb565; }
const uint32_t *table_1555(int lanes)
{
    static const uint32_t *const t[4] = {argb1555, abgr1555, rgba1555, bgra1555};
    return t[lanes & 3];
}

// For 0x11223344, lane order 0 reads alpha 0x11, red 0x22, green 0x33, blue 0x44; order 2 reads
// red 0x11, green 0x22, blue 0x33, alpha 0x44.
void from_8888(uint32_t val, int lanes, lfb_pixel_t &px)
{
    const int b0 = val & 0xff, b1 = (val >> 8) & 0xff, b2 = (val >> 16) & 0xff, b3 = val >> 24;
    switch (lanes & 3) {
    case 0: px.b = b0; px.g = b1; px.r = b2; px.a = b3; break;
    case 1: px.r = b0; px.g = b1; px.b = b2; px.a = b3; break;
    case 2: px.a = b0; px.b = b1; px.g = b2; px.r = b3; break;
    default: px.a = b0; px.r = b1; px.g = b2; px.b = b3; break;
    }
}

// Writes the converted pixels at (x, y) of this card. colour / depth say what the format holds.
void lfb_write(voodoo_t *v, uint32_t addr, int x_byte, const lfb_pixel_t *pix, int count, bool colour, bool depth)
{
    const voodoo_params_t *p = &v->params;
    const uint32_t lfb = v->lfbMode;
    const bool pipeline = lfb & (1 << 8);
    int y = (addr >> row_shift(v)) & 0x3ff;
    // The flip has its own enable bit in each path: lfbMode bit 13 for raw writes, fbzMode bit 17
    // for the pipeline.
    if ((!pipeline && (lfb & (1 << 13))) || (pipeline && (p->fbzMode & (1 << 17))))
        y = y_origin(v) - y;
    // With scan lines shared between two cards, each keeps the rows of its own parity and stores
    // them packed. Row 101 is kept by the card with initEnable bit 11 set, as its row 50. The
    // parity is that of the flipped row, so this must follow the flip.
    if (v->fbiInit1 & (1 << 23)) {
        if ((y & 1) != ((v->initEnable & (1 << 11)) ? 1 : 0))
            return;
        y >>= 1;
    }
    // The flip can leave y negative, so the range is checked before indexing dirty_line. The
    // display needs the mark only when the write goes to the front buffer.
    if (y >= 0 && y <= 2047 && v->fb_write_offset == p->front_buffer_offset)
        v->dirty_line[y] = 1;

    const uint32_t col = buf_offset(v->fb_write_offset, x_byte, addr, y, v->row_width, v->col_tiled);
    const uint32_t aux = buf_offset(p->aux_buffer_offset, x_byte, addr, y, v->row_width, v->aux_tiled);
    const uint32_t fbz = p->fbzMode;
    const bool dither = fbz & (1 << 8), d2 = fbz & (1 << 11);

    for (int i = 0; i < count; i++) {
        const lfb_pixel_t &px = pix[i];
        const int x = (x_byte >> 1) + i;
        const uint32_t ca = col + 2 * i, aa = aux + 2 * i;
        // Raw writes skip all tests and blending and store just what the format carries.
        if (!pipeline) {
            if (colour)
                wr16(v, ca, voodoo_dither565(px.r, px.g, px.b, x, y, dither, d2));
            if (depth)
                wr16(v, aa, px.depth);
            continue;
        }
        // Function 7 skips the test and so saves the read of the aux buffer.
        if ((fbz & (1 << 4)) && ((fbz >> 5) & 7) < 7 && !voodoo_depth_test((fbz >> 5) & 7, px.depth, rd16(v, aa))) {
            v->fbiZfuncFail.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The key is compared with the colour as written, before the combine can change it.
        if ((fbz & 2) && px.r == p->chromaKey_r && px.g == p->chromaKey_g && px.b == p->chromaKey_b)
            continue;

        const uint32_t fcp = p->fbzColorPath;
        voodoo_combine_in_t in;
        const int c0[3] = {(int)(p->color0 >> 16) & 0xff, (int)(p->color0 >> 8) & 0xff, (int)p->color0 & 0xff};
        const int wc[3] = {px.r, px.g, px.b};
        // With fbzColorPath bit 7 set, the top bit of the pixel's alpha makes the choice for each
        // pixel; otherwise bit 4 makes it for all of them.
        const bool local_sel = (fcp & (1 << 7)) ? (px.a & 0x80) : (fcp & (1 << 4));
        for (int c = 0; c < 3; c++) {
            in.clocal[c] = local_sel ? c0[c] : 0;
            in.cother[c] = wc[c];
            in.tex[c] = wc[c];
        }
        switch ((fcp >> 5) & 3) {
        case 0: in.alocal = 0; break;
        case 1: in.alocal = (int)(p->color0 >> 24); break;
        case 2: in.alocal = px.depth >> 8; break;
        default:
            pclog("Bad cca_localselect %i\n", 3);
            in.alocal = 0;
            break;
        }
        in.aother = in.tex_a = px.table_a;
        int out[4];
        voodoo_colour_combine(fcp, in, out);
        int c[3] = {out[0], out[1], out[2]};
        // Fog changes c in place, so the blend is also handed this copy of the colour before fog.
        const int pre_fog[3] = {out[0], out[1], out[2]};
        const int a = px.a;

        if (p->fogMode & 1) {
            int f = 0;
            switch ((p->fogMode >> 3) & 3) {
            case 0: f = voodoo_fog_table_factor(p, px.depth); break;
            case 1: f = a; break;
            case 2: f = px.depth >> 8; break;
            default: f = 0; break;
            }
            voodoo_fog(p, c, f);
        }
        if ((p->alphaMode & 1) && !voodoo_alpha_test(p->alphaMode, a)) {
            v->fbiAfuncFail.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The blend needs 8-bit channels, so the 565 destination is widened by repeating its top
        // bits below: red 31 becomes 255 and red 16 becomes 132, where a plain shift would give
        // 248 and 128.
        if (p->alphaMode & (1 << 4)) {
            const uint16_t d = rd16(v, ca);
            const int dst[3] = {((d >> 11) << 3) | (d >> 13), (((d >> 5) & 0x3f) << 2) | ((d >> 9) & 3),
                                ((d & 0x1f) << 3) | ((d >> 2) & 7)};
            voodoo_alpha_blend(p->alphaMode, c, a, dst, 0xff, pre_fog);
        }
        // Here the fbzMode write masks decide, not colour and depth: a colour-only format also
        // stores zaColor's depth when bit 10 is set.
        if (fbz & (1 << 9))
            wr16(v, ca, voodoo_dither565(c[0], c[1], c[2], x, y, dither, d2));
        if (fbz & (1 << 10))
            wr16(v, aa, px.depth);
    }
}

// v is a reference because the row may belong to the other card of the pair: row 7 is row 3 of
// card 1. The caller must use v afterwards for both the bounds check and the memory.
inline uint32_t read_offset(voodoo_t *&v, uint32_t addr)
{
    int y = (addr >> row_shift(v)) & 0x3ff;
    const uint32_t x_off = addr & col_mask(v);
    if ((v->fbiInit1 & (1 << 23)) && v->set) {
        voodoo_t *card = v->set->cards[y & 1];
        if (card)
            v = card;
        y >>= 1;
    }
    return buf_offset(v->fb_read_offset, x_off, addr, y, v->row_width, v->col_tiled);
}

} // namespace

uint16_t voodoo_fb_readw(uint32_t addr, voodoo_t *voodoo)
{
    const uint32_t off = read_offset(voodoo, addr);
    // Reads past the end return all ones instead of wrapping as wr16 does. The first test also
    // keeps off + 2 from overflowing when off is near the 32-bit limit.
    if (off > voodoo->fb_mask || off + 2 > (uint32_t)voodoo->fb_mask + 1)
        return 0xffff;
    return vram_load16(voodoo->fb_mem + off);
}

uint32_t voodoo_fb_readl(uint32_t addr, voodoo_t *voodoo)
{
    const uint32_t off = read_offset(voodoo, addr);
    if (off > voodoo->fb_mask || off + 4 > (uint32_t)voodoo->fb_mask + 1)
        return 0xffffffff;
    return vram_load32(voodoo->fb_mem + off);
}

void voodoo_fb_writew(uint32_t addr, uint16_t val, voodoo_t *voodoo)
{
    const uint32_t lfb = voodoo->lfbMode;
    const int format = lfb & 15, lanes = (lfb >> 9) & 3;
    const voodoo_params_t *p = &voodoo->params;
    lfb_pixel_t px{};
    // Colour formats carry no depth, so the low half of zaColor stands in; format 15 replaces it.
    px.depth = (uint16_t)p->zaColor;
    bool colour = true, depth = false;
    switch (format) {
    case 0:
        from_table(table_565(lanes)[val], px);
        px.a = 0xff;
        break;
    case 1:
        from_table(table_1555(lanes)[val], px);
        px.a = 0xff;
        break;
    case 2:
        from_table(table_1555(lanes)[val], px);
        px.a = px.table_a;
        break;
    case 15:
        px.depth = val;
        colour = false;
        depth = true;
        break;
    default:
        pclog("voodoo_fb_writew : bad LFB format %08X\n", lfb);
        return;
    }
    lfb_write(voodoo, addr, addr & col_mask(voodoo), &px, 1, colour, depth);
}

void voodoo_fb_writel(uint32_t addr, uint32_t val, voodoo_t *voodoo)
{
    const uint32_t lfb = voodoo->lfbMode;
    const int format = lfb & 15, lanes = (lfb >> 9) & 3;
    const voodoo_params_t *p = &voodoo->params;
    lfb_pixel_t px[2]{};
    px[0].depth = px[1].depth = (uint16_t)p->zaColor;
    const int za_alpha = (int)(p->zaColor >> 24);
    int count = 1;
    bool colour = true, depth = false;
    switch (format) {
    case 0:
    case 1:
    case 2:
        // The low half of the word is the left pixel, at the lower address.
        for (int i = 0; i < 2; i++) {
            const uint16_t h = (uint16_t)(val >> (16 * i));
            from_table(format == 0 ? table_565(lanes)[h] : table_1555(lanes)[h], px[i]);
            px[i].a = format == 2 ? px[i].table_a : za_alpha;
        }
        count = 2;
        break;
    case 4:
    case 5:
        from_8888(val, lanes, px[0]);
        if (format == 4)
            px[0].a = za_alpha;
        px[0].table_a = px[0].a;
        // The guest spends four bytes on a pixel that takes two in the buffer, so the address is
        // halved before row and column are taken from it. With 2048-byte rows, 0x1008 becomes
        // 0x804: row 1, byte 4, pixel 2.
        addr >>= 1;
        break;
    case 12:
    case 13:
    case 14: {
        // The low half is the colour and the high half the pixel's own depth, which replaces the
        // one from zaColor.
        const uint16_t h = (uint16_t)val;
        from_table(format == 12 ? table_565(lanes)[h] : table_1555(lanes)[h], px[0]);
        px[0].a = format == 14 ? px[0].table_a : za_alpha;
        px[0].depth = (uint16_t)(val >> 16);
        depth = true;
        break;
    }
    case 15:
        px[0].depth = (uint16_t)val;
        px[1].depth = (uint16_t)(val >> 16);
        count = 2;
        colour = false;
        depth = true;
        break;
    default:
        pclog("voodoo_fb_writel : bad LFB format %08X\n", lfb);
        return;
    }
    lfb_write(voodoo, addr, addr & col_mask(voodoo), px, count, colour, depth);
}
