// VGA core: the scanline timer, the frame hand-off, the display address remappings and the
// renderers. The line timer fires twice per line: at the end of the active part the line is
// drawn into buffer32, at the end of blanking the CRTC counters advance.
#include "video/vid_svga_render.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/plat.h"
#include "storage/fdc.h"
#include "video/video.h"

// Glyphs of 32 bytes: 16 rows of the left half, then 16 of the right. svga_render_text_80_ksc5601
// indexes up to glyph 191, so it relies on at least 6,144 bytes here.
uint8_t fontdatksc5601_user[KSC5601_USER_SIZE];

namespace {

// The picture starts at column 32. Panning moves a line left by 14 pixels at most (pel_pan 7,
// doubled), so it stays inside that margin, and at the right end the drawing loops stop before a
// unit that would pass this width.
constexpr int kLineWidth = 2048; // pixels of a buffer32 row

// ---------------------------------------------------------------------------------------------
// Display address remapping

template <int N> uint32_t remap(svga_t *svga, uint32_t a)
{
    // Bits 0-1 of N choose how far the address is rotated. mem_addr steps by 4 per fetch: cases 1
    // and 2 double that to 8 and put bit 15 or bit 17 into the freed bit 2; case 3 makes it 16 and
    // puts bits 16-17 into bits 2-3. So 4 becomes 8, 8 and 10h.
    switch (N & 3) {
    case 1: a = (a & 0xFFFE0000u) | ((a >> 13) & 4) | ((a & 0xFFFC) << 1); break;
    case 2: a = (a & 0xFFFE0000u) | ((a >> 15) & 4) | ((a & 0xFFFC) << 1); break;
    case 3: a = (a & 0xFFFC0000u) | ((a >> 14) & 0x0C) | ((a & 0xFFFC) << 2); break;
    default: break;
    }
    // Applied after the rotation: the row's scan line replaces address bit 15 here and bit 16
    // below, which interleaves lines in separate banks. With N = 4 and address 0, even scan lines
    // read from 0 and odd ones from 8000h.
    if (N & 4)
        a = (a & ~0x8000u) | ((uint32_t)(svga->row_scan & 1) << 15);
    if (N & 8)
        a = (a & ~0x10000u) | ((uint32_t)(svga->row_scan & 2) << 15);
    return a;
}

// ---------------------------------------------------------------------------------------------
// Renderer helpers

// The target row, or null when there is none to draw into.
inline uint32_t *target_line(svga_t *svga)
{
    // The unsigned comparison rejects a negative display_line together with one past the last row.
    if (!buffer32 || (unsigned)svga->display_line >= (unsigned)buffer32->h)
        return nullptr;
    return buffer32->line[svga->display_line];
}

// Widens the range of rows that svga_doblit hands over at vertical sync. Rows between the first
// and the last drawn one go along even if they were skipped.
inline void record_line(svga_t *svga)
{
    // 2000 means that nothing has been drawn in this frame; display_line never gets that far, as
    // svga_poll wraps it past 1500.
    if (svga->first_drawn_line == 2000)
        svga->first_drawn_line = svga->display_line;
    svga->last_drawn_line = svga->display_line;
}

// Graphics renderers skip a line whose video memory has not changed lately.
inline bool line_unchanged(svga_t *svga)
{
    // The start address is remapped first, since the counters belong to pages of video memory and
    // not to CRTC addresses. The next page counts too, because a line can cross a 4 KB boundary:
    // one starting at 1FF0h reads pages 1 and 2.
    const uint32_t page = svga->remap_addr(svga, svga->mem_addr) >> 12;
    return !svga_page_count(svga->changed_pages, page) && !svga_page_count(svga->changed_pages, page + 1) &&
           !svga->redraw_count;
}

// Everything a graphics renderer needs for one line; null line: nothing to draw.
struct Line {
    uint32_t *p = nullptr;
    uint32_t mask = 0; // display_mask within video memory
};

inline Line begin_graphics(svga_t *svga)
{
    Line l;
    // A skipped line leaves mem_addr where it was. That does no harm, as svga_poll reloads it from
    // row_addr before the next displayed line.
    if (line_unchanged(svga))
        return l;
    record_line(svga);
    if (svga->display_width < 0)
        return l;
    l.p = target_line(svga);
    l.mask = svga->display_mask & svga->vram_wrap;
    return l;
}

inline uint32_t fetch32(const svga_t *svga, uint32_t a, uint32_t mask)
{
    // The mask comes last because a remapping can move address bits above the end of the displayed
    // memory.
    return vram_load32(&svga->vram[a & mask]); // the allocation has slack past the last byte
}

inline uint32_t unit_addr(svga_t *svga)
{
    // Index 0 returns the address unchanged, so the indirect call can be left out without changing
    // the result.
    return svga->remap_active ? svga->remap_addr(svga, svga->mem_addr) : svga->mem_addr;
}

inline uint32_t ega_colour(const svga_t *svga, unsigned v)
{
    // Two lookups: the 4-bit value picks an attribute palette register, whose byte then picks one
    // of the 256 converted DAC colours.
    return svga->palette_lookup[svga->ega_palette[v & 15]];
}

// Text cells of width cw (dots doubled when wide).
// A text line is drawn (and handed over) only while a redraw is due; otherwise buffer32 and the
// frontend frame keep it as it was.
template <bool Wide> void render_text(svga_t *svga)
{
    if (!svga->redraw_count)
        return;
    record_line(svga);
    uint32_t *p = target_line(svga);
    if (svga->display_width <= 0 || !p)
        return;

    const bool eight = svga->seq_regs[1] & 1;
    const int dots = eight ? 8 : 9;
    const int cw = Wide ? dots * 2 : dots;
    const bool blink_enable = svga->attr_regs[0x10] & 8;
    const bool line_gfx = svga->attr_regs[0x10] & 4;
    const uint32_t mask = svga->display_mask & svga->vram_wrap;
    const uint32_t glyph_row = (uint32_t)(svga->row_scan & 31) * 4;
    // Panning starts the line left of column 32; in the wide mode one step moves two pixels.
    int col = 32 - (Wide ? 2 * svga->pel_pan : svga->pel_pan);
    // The line's constants in locals: the stores into the line may alias the card's fields.
    const uint8_t *const vram = svga->vram;
    const uint32_t wrap = svga->vram_wrap, font_a = svga->font_a_base, font_b = svga->font_b_base;
    const bool cursor_on = svga->cursor_scan_on && svga->cursor_blink_on;
    const uint32_t cursor_addr = svga->cursor_addr;
    // svga_poll counts blink_count up once per frame, so this bit changes every 16 frames.
    const bool blink_off = svga->blink_count & 0x10;
    const svga_remap_func_t remap_addr = svga->remap_addr;
    const int width = svga->display_width;
    uint32_t colour[16];
    for (unsigned v = 0; v < 16; v++)
        colour[v] = ega_colour(svga, v);
    uint32_t mem_addr = svga->mem_addr;

    for (int x = 0; x < width; x += cw, col += cw) {
        if (col + cw > kLineWidth)
            break;
        // Only the fetch uses the remapped address. mem_addr itself keeps counting in CRTC units,
        // which is what the cursor comparison below needs.
        const uint32_t a = remap_addr(svga, mem_addr) & mask;
        const uint16_t cell = vram_load16(&vram[a]);
        const uint8_t chr = (uint8_t)cell, attr = (uint8_t)(cell >> 8);
        // Attribute bit 3 selects the character map and also stays part of the foreground colour
        // index.
        const uint32_t font = (attr & 8) ? font_b : font_a;
        // The glyph address is limited by vram_wrap alone, because display_mask applies to the
        // cell addresses and not to the font.
        const uint8_t dat = vram_load8(&vram[((uint32_t)chr * 128 + font + glyph_row) & wrap]);

        uint32_t set, clear;
        // The cursor swaps foreground and background: attribute 1Fh gives colour 1 on colour 15.
        // It is tested before blinking, so the cell under a visible cursor does not blink.
        if (cursor_on && mem_addr == cursor_addr) {
            set = colour[attr >> 4];
            clear = colour[attr & 15];
        } else if ((attr & 0x80) && blink_enable) {
            // With blinking enabled, bit 7 is the blink flag and only three bits are left for the
            // background. 9Fh is colour 15 on colour 1, and in the off phase the glyph takes the
            // background colour.
            clear = colour[(attr >> 4) & 7];
            set = blink_off ? clear : colour[attr & 15];
        } else {
            set = colour[attr & 15];
            clear = colour[attr >> 4];
        }

        // Fixed-length stores: a copy of the cell's dot count would be a string move per cell.
        uint32_t px[9];
        for (int i = 0; i < 8; i++)
            px[i] = (dat & (0x80 >> i)) ? set : clear;
        // The ninth dot is background, except that characters C0h-DFh repeat their eighth dot when
        // line graphics are enabled, so that horizontal box lines join between cells.
        px[8] = (chr >= 0xC0 && chr <= 0xDF && line_gfx) ? px[7] : clear;
        uint32_t *q = p + col;
        if (Wide) {
            for (int i = 0; i < 8; i++)
                q[2 * i] = q[2 * i + 1] = px[i];
            if (!eight)
                q[16] = q[17] = px[8];
        } else {
            for (int i = 0; i < 8; i++)
                q[i] = px[i];
            if (!eight)
                q[8] = px[8];
        }
        mem_addr += 4;
    }
    svga->mem_addr = mem_addr;
    svga->mem_addr &= svga->display_mask;
}

template <bool Low> void render_2bpp(svga_t *svga)
{
    Line l = begin_graphics(svga);
    if (!l.p)
        return;
    const int unit = Low ? 16 : 8;
    int col = 32 - (Low ? 2 * svga->pel_pan : svga->pel_pan);
    // The comparison includes display_width, so one unit more than the width is drawn to fill the
    // right edge of a panned line. With width 640 and pel_pan 3, 80 units from column 29 end at
    // column 668, but the picture reaches column 671.
    for (int x = 0; x <= svga->display_width; x += unit, col += unit) {
        if (col + unit > kLineWidth)
            break;
        const uint32_t a = svga->remap_addr(svga, svga->mem_addr) & l.mask;
        const uint16_t pair = vram_load16(&svga->vram[a]);
        // The first byte in memory holds the leftmost pixels, so it has to go to the top before
        // the pairs are taken from bit 15 down. Bytes 1Bh, E4h become 1BE4h and give 0, 1, 2, 3,
        // 3, 2, 1, 0.
        const uint16_t dat = (uint16_t)((pair << 8) | (pair >> 8));
        for (int i = 0; i < 8; i++) {
            const uint32_t c = ega_colour(svga, (dat >> (14 - 2 * i)) & 3);
            if (Low)
                l.p[col + 2 * i] = l.p[col + 2 * i + 1] = c;
            else
                l.p[col + i] = c;
        }
        // A step of 4 bytes passes all four planes, although only the first two supply pixels.
        svga->mem_addr = (svga->mem_addr + 4) & svga->display_mask;
    }
}

template <bool Low> void render_4bpp(svga_t *svga)
{
    Line l = begin_graphics(svga);
    if (!l.p)
        return;
    const int unit = Low ? 16 : 8;
    const uint8_t enable = svga->plane_enable;
    int col = 32 - (Low ? 2 * svga->pel_pan : svga->pel_pan);
    for (int x = 0; x <= svga->display_width; x += unit, col += unit) {
        if (col + unit > kLineWidth)
            break;
        // Clearing the low two address bits keeps the four plane bytes of one group together, with
        // plane 0 in the lowest byte.
        const uint32_t dat = fetch32(svga, svga->remap_addr(svga, svga->mem_addr), l.mask & ~3u);
        for (int k = 0; k < 8; k++) {
            const int bit = 7 - k;
            // One bit of each plane byte forms the colour, plane 0 lowest and bit 7 leftmost. For
            // 80000080h the first pixel has planes 0 and 3 set, which is colour 9.
            unsigned v = ((dat >> bit) & 1) | (((dat >> (8 + bit)) & 1) << 1) | (((dat >> (16 + bit)) & 1) << 2) |
                         (((dat >> (24 + bit)) & 1) << 3);
            // A plane disabled in plane_enable reads as 0 in the index; the pixel is still drawn,
            // in the colour that remains.
            const uint32_t c = ega_colour(svga, v & enable);
            if (Low)
                l.p[col + 2 * k] = l.p[col + 2 * k + 1] = c;
            else
                l.p[col + k] = c;
        }
        svga->mem_addr = (svga->mem_addr + 4) & svga->display_mask;
    }
}

template <bool Low> void render_8bpp(svga_t *svga)
{
    Line l = begin_graphics(svga);
    if (!l.p)
        return;
    const int unit = Low ? 8 : 4;
    int col = 32 - (Low ? (svga->pel_pan & 6) : ((svga->pel_pan >> 1) & 3));
    const uint32_t *pal = svga->palette_lookup;
    for (int x = 0; x <= svga->display_width; x += unit, col += unit) {
        if (col + unit > kLineWidth)
            break;
        // mem_addr may run past display_mask within the line, as it is only masked after the loop;
        // l.mask keeps each fetch inside video memory.
        const uint32_t dat = fetch32(svga, unit_addr(svga), l.mask);
        if (Low) {
            uint32_t *o = l.p + col;
            o[0] = o[1] = pal[dat & 0xFF];
            o[2] = o[3] = pal[(dat >> 8) & 0xFF];
            o[4] = o[5] = pal[(dat >> 16) & 0xFF];
            o[6] = o[7] = pal[dat >> 24];
        } else {
            uint32_t *o = l.p + col;
            o[0] = pal[dat & 0xFF];
            o[1] = pal[(dat >> 8) & 0xFF];
            o[2] = pal[(dat >> 16) & 0xFF];
            o[3] = pal[dat >> 24];
        }
        svga->mem_addr += 4;
    }
    svga->mem_addr &= svga->display_mask;
}

// 15 and 16 bpp: two pixels per 32-bit unit through a colour table.
template <bool Low> void render_hicolour(svga_t *svga, const uint32_t *table)
{
    Line l = begin_graphics(svga);
    // begin_graphics has already recorded the line, so without a table the row is handed over with
    // its old contents.
    if (!l.p || !table)
        return;
    int col = 32 - (Low ? (svga->pel_pan & 6) : ((svga->pel_pan >> 1) & 3));
    for (int x = 0; x <= svga->display_width; x += 2, col += 2) {
        if (col + 2 > kLineWidth)
            break;
        const uint32_t dat = fetch32(svga, unit_addr(svga), l.mask);
        // The low half of the word is the left pixel. Any 16-bit value can come up as an index, so
        // the table needs 65,536 entries.
        l.p[col] = table[dat & 0xFFFF];
        l.p[col + 1] = table[dat >> 16];
        svga->mem_addr += 4;
    }
    svga->mem_addr &= svga->display_mask;
}

template <bool Low> void render_24bpp(svga_t *svga)
{
    Line l = begin_graphics(svga);
    if (!l.p)
        return;
    const int unit = Low ? 8 : 4;
    int col = 32 - (Low ? (svga->pel_pan & 6) : ((svga->pel_pan >> 1) & 3));
    for (int x = 0; x <= svga->display_width; x += 4, col += unit) {
        if (col + unit > kLineWidth)
            break;
        uint32_t w[3];
        // Four pixels take 12 bytes. Each of the three words is remapped on its own, because a
        // remapping can place consecutive words apart in video memory.
        for (int i = 0; i < 3; i++) {
            uint32_t a = svga->mem_addr + 4 * (uint32_t)i;
            if (svga->remap_active)
                a = svga->remap_addr(svga, a);
            w[i] = fetch32(svga, a, l.mask);
        }
        uint8_t bytes[12];
        memcpy(bytes, w, 12);
        for (int k = 0; k < 4; k++) {
            // Pixels are stored blue first: bytes 10h, 20h, 30h make 302010h, the red-high layout
            // of buffer32.
            const uint32_t c = bytes[3 * k] | ((uint32_t)bytes[3 * k + 1] << 8) | ((uint32_t)bytes[3 * k + 2] << 16);
            if (Low)
                l.p[col + 2 * k] = l.p[col + 2 * k + 1] = c;
            else
                l.p[col + k] = c;
        }
        svga->mem_addr += 12;
    }
    svga->mem_addr &= svga->display_mask;
}

// One 32-bit word per source pixel, converted by F.
template <bool Low, typename F> void render_32(svga_t *svga, F convert)
{
    Line l = begin_graphics(svga);
    if (!l.p)
        return;
    const int unit = Low ? 2 : 1;
    int col = 32 - (Low ? (svga->pel_pan & 6) : ((svga->pel_pan >> 1) & 3));
    for (int x = 0; x <= svga->display_width; x++, col += unit) {
        if (col + unit > kLineWidth)
            break;
        const uint32_t c = convert(fetch32(svga, unit_addr(svga), l.mask));
        l.p[col] = c;
        if (Low)
            l.p[col + 1] = c;
        svga->mem_addr += 4;
    }
    svga->mem_addr &= svga->display_mask;
}

} // namespace

// The position is the N of remap: bits 0-1 the rotation, bit 2 the replacement of address bit 15,
// bit 3 that of bit 16. svga_recalc_remap_func builds its index the same way, so the order must
// not change.
const svga_remap_func_t address_remap_funcs[16] = {
    remap<0>, remap<1>, remap<2>,  remap<3>,  remap<4>,  remap<5>,  remap<6>,  remap<7>,
    remap<8>, remap<9>, remap<10>, remap<11>, remap<12>, remap<13>, remap<14>, remap<15>,
};

// These give the sixteen mappings names that can be linked to, since the template is local to this
// file.
uint32_t address_remap_func_0(svga_t *s, uint32_t a) { return remap<0>(s, a); }
uint32_t address_remap_func_1(svga_t *s, uint32_t a) { return remap<1>(s, a); }
uint32_t address_remap_func_2(svga_t *s, uint32_t a) { return remap<2>(s, a); }
uint32_t address_remap_func_3(svga_t *s, uint32_t a) { return remap<3>(s, a); }
uint32_t address_remap_func_4(svga_t *s, uint32_t a) { return remap<4>(s, a); }
uint32_t address_remap_func_5(svga_t *s, uint32_t a) { return remap<5>(s, a); }
uint32_t address_remap_func_6(svga_t *s, uint32_t a) { return remap<6>(s, a); }
uint32_t address_remap_func_7(svga_t *s, uint32_t a) { return remap<7>(s, a); }
uint32_t address_remap_func_8(svga_t *s, uint32_t a) { return remap<8>(s, a); }
uint32_t address_remap_func_9(svga_t *s, uint32_t a) { return remap<9>(s, a); }
uint32_t address_remap_func_10(svga_t *s, uint32_t a) { return remap<10>(s, a); }
uint32_t address_remap_func_11(svga_t *s, uint32_t a) { return remap<11>(s, a); }
uint32_t address_remap_func_12(svga_t *s, uint32_t a) { return remap<12>(s, a); }
uint32_t address_remap_func_13(svga_t *s, uint32_t a) { return remap<13>(s, a); }
uint32_t address_remap_func_14(svga_t *s, uint32_t a) { return remap<14>(s, a); }
uint32_t address_remap_func_15(svga_t *s, uint32_t a) { return remap<15>(s, a); }

// Picks the display address mapping from CR14, CR17 and the chip's flags. The choice is stored, so
// this has to run again after any of them changes.
void svga_recalc_remap_func(svga_t *svga)
{
    int index = 0;
    // A plain framebuffer keeps index 0, whatever the CRTC registers hold.
    if (!svga->plain_fb) {
        const uint8_t cr14 = svga->crtc_regs[0x14], cr17 = svga->crtc_regs[0x17];
        // Doubleword addressing outranks the byte mode bit of CR17. Packed chain-4 memory already
        // has consecutive pixels in consecutive bytes, so it needs no rotation.
        if ((cr14 & 0x40) || svga->force_dword)
            index = svga->chain4_packed ? 0 : 3;
        else if (cr17 & 0x40)
            index = 0;
        else
            index = (cr17 & 0x20) ? 2 : 1;
        // A clear bit turns the replacement on. CR17 = A2h with CR14 = 0 gives 2 for the rotation
        // plus 4, index 6: doubled addresses with odd scan lines in the second bank.
        if (!(cr17 & 1))
            index += 4;
        if (!(cr17 & 2))
            index += 8;
    }
    svga->remap_active = index != 0;
    svga->remap_addr = address_remap_funcs[index];
}

// ---------------------------------------------------------------------------------------------
// Renderers

void svga_render_null(svga_t *svga) { record_line(svga); }

void svga_render_blank(svga_t *svga)
{
    record_line(svga);
    uint32_t *p = target_line(svga);
    if (svga->display_width <= 0 || !p)
        return;
    int cw = (svga->seq_regs[1] & 1) ? 8 : 9;
    if (svga->seq_regs[1] & 8)
        cw *= 2;
    // The cap of 2,016 pixels keeps the fill, which starts at column 32, inside the row.
    const int n = std::min(svga->display_width * cw, kLineWidth - 32);
    memset(p + 32, 0, (size_t)n * sizeof(uint32_t));
}

void svga_render_text_80(svga_t *svga) { render_text<false>(svga); }
void svga_render_text_40(svga_t *svga) { render_text<true>(svga); }

// Draws text in which a lead byte and the byte after it can form one glyph two cells wide. Other
// characters come from the loaded character maps or from the KSC font. As in render_text, nothing
// is drawn unless a redraw is due.
void svga_render_text_80_ksc5601(svga_t *svga)
{
    if (!svga->redraw_count)
        return;
    record_line(svga);
    uint32_t *p = target_line(svga);
    if (svga->display_width <= 0 || !p)
        return;

    const bool eight = svga->seq_regs[1] & 1;
    const int cw = eight ? 8 : 9;
    const bool blink_enable = svga->attr_regs[0x10] & 8;
    const bool line_gfx = svga->attr_regs[0x10] & 4;
    const uint32_t mask = svga->display_mask & svga->vram_wrap;
    const int glyph_row = svga->row_scan & 15; // the glyphs are 16 lines high

    // The same colour rules as in render_text, kept apart because the second half of a wide glyph
    // has an attribute of its own.
    auto colours = [&](uint8_t attr, bool cursor, uint32_t &set, uint32_t &clear) {
        if (cursor) {
            set = ega_colour(svga, attr >> 4);
            clear = ega_colour(svga, attr & 15);
        } else if ((attr & 0x80) && blink_enable) {
            clear = ega_colour(svga, (attr >> 4) & 7);
            set = (svga->blink_count & 0x10) ? clear : ega_colour(svga, attr & 15);
        } else {
            set = ega_colour(svga, attr & 15);
            clear = ega_colour(svga, attr >> 4);
        }
    };
    auto draw = [&](int col, uint8_t chr, uint8_t dat, uint32_t set, uint32_t clear) {
        for (int i = 0; i < 8; i++)
            p[col + i] = (dat & (0x80 >> i)) ? set : clear;
        if (!eight)
            p[col + 8] = (chr >= 0xC0 && chr <= 0xDF && line_gfx && (dat & 1)) ? set : clear;
    };

    int col = 32 - svga->pel_pan;
    for (int x = 0; x < svga->display_width; col += cw) {
        if (col + cw > kLineWidth)
            break;
        const uint32_t a = svga->remap_addr(svga, svga->mem_addr) & mask;
        const uint16_t cell = vram_load16(&svga->vram[a]);
        uint8_t chr = (uint8_t)cell;
        const uint8_t attr = (uint8_t)(cell >> 8);
        // Under the doubling remappings, cells 4 apart in mem_addr lie 8 bytes apart in video
        // memory, so the next character is at a + 8.
        const uint8_t next = vram_load8(&svga->vram[(a + 8) & mask]);
        const bool cursor = svga->mem_addr == svga->cursor_addr && svga->cursor_scan_on && svga->cursor_blink_on;
        uint32_t set, clear;
        colours(attr, cursor, set, clear);
        // x moves on before the test below, which thus asks whether a cell is left for the right
        // half. A lead byte in the last column is drawn as a single character.
        x += cw;

        // The character needs its high bit, and so does the following byte unless ksc_lead_mask
        // has bit 7 set. B0h followed by 41h is two single characters with mask 0 and a wide pair
        // with mask 80h.
        if (x < svga->display_width && (((svga->ksc_lead_mask | next) & chr) & 0x80)) {
            const uint8_t *glyph;
            bool user = (chr == svga->ksc_user_area[0] || chr == svga->ksc_user_area[1]) && next >= 0xA1 && next <= 0xFE;
            if (user) {
                // Each of the two user lead bytes has 96 slots. The second one followed by A1h
                // gives 96 + 21h - 32 = 97.
                int g = (chr == svga->ksc_user_area[1] ? 96 : 0) + (next & 0x7F) - 32;
                glyph = &fontdatksc5601_user[(size_t)std::clamp(g, 0, 191) * 32];
            } else {
                // Exchanges the lead byte ranges 80h-98h and B0h-C8h, which lie 48 apart. User
                // glyphs were matched before this and are not affected.
                if (svga->ksc_swap_mode == 1 && next >= 0xA1 && next <= 0xFE) {
                    if (chr >= 0x80 && chr <= 0x98)
                        chr = (uint8_t)(chr + 48);
                    else if (chr >= 0xB0 && chr <= 0xC8)
                        chr = (uint8_t)(chr - 48);
                }
                // Seven bits of each byte form the glyph number: B0h, A1h gives 30h * 128 + 21h =
                // 1821h.
                glyph = fontdatksc5601[(((chr & 0x7F) << 7) | (next & 0x7F)) & 16383];
            }
            // A trail byte without its high bit gets this far only through ksc_lead_mask. It has
            // no glyph, so both cells are filled with the foreground colour.
            const bool full = user || (next & 0x80);
            draw(col, chr, full ? glyph[glyph_row] : 0xFF, set, clear);
            svga->mem_addr += 4;
            col += cw;
            if (col + cw > kLineWidth)
                break;
            // mem_addr is now at the second cell. If it is 4, this reads byte 9, the attribute
            // beside the character at byte 8. The cursor state of the lead cell is kept, so a
            // cursor there covers both halves.
            const uint8_t attr2 = vram_load8(&svga->vram[(2 * svga->mem_addr + 1) & mask]);
            colours(attr2, cursor, set, clear);
            draw(col, chr, full ? glyph[16 + glyph_row] : 0xFF, set, clear);
            x += cw;
        } else {
            uint8_t dat;
            // With 01h in the high byte, single characters come from the KSC font, two to a
            // 32-byte glyph: 41h is the second half of glyph 20h in the bank given by the low
            // bits.
            if ((svga->ksc_ascii_font & 0xFF00) == 0x100)
                dat = fontdatksc5601[(((svga->ksc_ascii_font & 0x7F) << 7) | (chr >> 1)) & 16383]
                                    [(chr & 1) * 16 + glyph_row];
            else {
                const uint32_t font = (attr & 8) ? svga->font_b_base : svga->font_a_base;
                dat = vram_load8(
                    &svga->vram[((uint32_t)chr * 128 + font + (uint32_t)(svga->row_scan & 31) * 4) & svga->vram_wrap]);
            }
            draw(col, chr, dat, set, clear);
        }
        svga->mem_addr += 4;
    }
    svga->mem_addr &= svga->display_mask;
}

void svga_render_2bpp_lowres(svga_t *svga) { render_2bpp<true>(svga); }
void svga_render_2bpp_highres(svga_t *svga) { render_2bpp<false>(svga); }
void svga_render_4bpp_lowres(svga_t *svga) { render_4bpp<true>(svga); }
void svga_render_4bpp_highres(svga_t *svga) { render_4bpp<false>(svga); }
void svga_render_8bpp_lowres(svga_t *svga) { render_8bpp<true>(svga); }
void svga_render_8bpp_highres(svga_t *svga) { render_8bpp<false>(svga); }
void svga_render_15bpp_lowres(svga_t *svga) { render_hicolour<true>(svga, video_15to32); }
void svga_render_15bpp_highres(svga_t *svga) { render_hicolour<false>(svga, video_15to32); }
void svga_render_16bpp_lowres(svga_t *svga) { render_hicolour<true>(svga, video_16to32); }
void svga_render_16bpp_highres(svga_t *svga) { render_hicolour<false>(svga, video_16to32); }
void svga_render_24bpp_lowres(svga_t *svga) { render_24bpp<true>(svga); }
void svga_render_24bpp_highres(svga_t *svga) { render_24bpp<false>(svga); }
void svga_render_32bpp_lowres(svga_t *svga)
{
    render_32<true>(svga, [](uint32_t v) { return v & 0xFFFFFF; });
}
void svga_render_32bpp_highres(svga_t *svga)
{
    render_32<false>(svga, [](uint32_t v) { return v & 0xFFFFFF; });
}
void svga_render_ABGR8888_highres(svga_t *svga)
{
    // Swaps the outer colour bytes: 00112233h becomes 332211h.
    render_32<false>(svga, [](uint32_t v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); });
}
void svga_render_RGBA8888_highres(svga_t *svga)
{
    // The lowest byte is alpha and drops out: 112233FFh becomes 112233h.
    render_32<false>(svga, [](uint32_t v) { return v >> 8; });
}

// ---------------------------------------------------------------------------------------------
// Scanline timer

void svga_doblit(int y1, int y2, int wx, int wy, svga_t *svga)
{
    svga->frame_count++;
    frames++;
    // Nothing drawn: the frame goes on with the rows it has. Without displayed lines (wy < 0) the
    // size stays too.
    if (y1 > y2) {
        // An empty range is passed on, so the frontend still gets its call for this frame.
        y1 = y2 = 0;
        if (wy < 0) {
            video_blit_memtoscreen(32, 0, 0, 0, xsize, ysize);
            return;
        }
    }
    if (!vid_resize) {
        if (wx != xsize || wy + 1 != ysize) {
            // Very small sizes are replaced here: a frame of 640 by 20 is shown as 640 by 200,
            // while 720 by 400 is taken as it is.
            xsize = wx < 64 ? 656 : wx;
            ysize = wy <= 30 ? 200 : wy + 1;
        }
    } else {
        xsize = wx;
        ysize = wy + 1;
    }
    video_blit_memtoscreen(32, 0, y1, y2, xsize, ysize);
}

namespace {

void reported_resolution(svga_t *svga)
{
    svga->res_x = svga->display_width;
    svga->res_y = svga->last_line - svga->first_line + 1;
    const uint8_t *cr = svga->crtc_regs;
    // Text needs both graphics bits clear, in GR6 and in AR10. A frame of 720 by 400 with 9-dot
    // cells of 16 lines is reported as 80 by 25 with depth 0.
    if (!(svga->gc_regs[6] & 1) && !(svga->attr_regs[0x10] & 1)) {
        // Cells of the 40-column modes are two character widths wide.
        const int cell = (svga->char_width > 0 ? svga->char_width : 9) * ((svga->seq_regs[1] & 8) ? 2 : 1);
        svga->res_x /= cell;
        svga->res_y /= (cr[9] & 0x1F) + 1;
        svga->res_bpp = 0;
    } else {
        // Undoes line doubling and scan line banking to get the logical height. With CR9 = C1h and
        // CR17 = A2h, 400 lines are halved to 200, doubled for the two banks and divided by 2 scan
        // lines per row: 200.
        if (cr[9] & 0x80)
            svga->res_y /= 2;
        if (!(cr[0x17] & 2))
            svga->res_y *= 4;
        else if (!(cr[0x17] & 1))
            svga->res_y *= 2;
        svga->res_y /= (cr[9] & 0x1F) + 1;
        auto r = svga->render;
        if (r == svga_render_8bpp_lowres || r == svga_render_15bpp_lowres || r == svga_render_16bpp_lowres ||
            r == svga_render_24bpp_lowres || r == svga_render_32bpp_lowres || r == svga_render_2bpp_lowres ||
            r == svga_render_4bpp_lowres)
            svga->res_x /= 2;
        switch ((svga->gc_regs[5] >> 5) & 3) {
        case 2:
        case 3: svga->res_bpp = svga->bpp; break;
        case 1: svga->res_bpp = 2; break;
        default: svga->res_bpp = 4; break;
        }
    }
    video_res_x = svga->res_x;
    video_res_y = svga->res_y;
    video_bpp = svga->res_bpp;
}

// Starts the countdown of lines to draw when the scan reaches the rectangle's top. The lines cut
// off by yoff are taken away first, and a result below zero counts as none.
void cursor_start(svga_t *svga, const svga_hwcursor_t &latch, int ysize, int &lines, int &odd)
{
    if (!latch.ena)
        return;
    if (svga->display_line == latch.y) {
        lines = std::max(ysize - latch.yoff, 0);
        odd = 0;
    }
    if (svga->display_line == latch.y + 1 && svga->interlaced) {
        lines = std::max(ysize - latch.yoff, 0);
        odd = 1;
    }
}

} // namespace

void svga_poll(void *p)
{
    svga_t *svga = static_cast<svga_t *>(p);
    const uint8_t *cr = svga->crtc_regs;

    if (!svga->line_phase) {
        cursor_start(svga, svga->hwcursor_latch, svga->hwcursor.ysize, svga->hwcursor_lines, svga->hwcursor_odd);
        cursor_start(svga, svga->overlay_latch, svga->overlay_latch.ysize, svga->overlay_lines, svga->overlay_odd);

        // The timer is set before the drawing, so the next event follows from the emulated time
        // and not from how long the renderer takes.
        timer_advance_enable(&svga->line_timer, svga->display_off_time);
        svga->input_status |= 1;
        svga->line_phase = 1;

        if (svga->display_active) {
            svga->line_active = 1;
            svga->mem_addr &= svga->display_mask;
            // The first displayed line of a frame waits until the frontend is done with the
            // buffer; later lines do not wait again.
            if (svga->first_line == 2000) {
                svga->first_line = svga->display_line;
                video_wait_for_buffer();
            }
            if (svga->hwcursor_lines || svga->overlay_lines) {
                // Marking the pages makes the renderer draw the line under the cursor now. As the
                // counters drop by one per frame, it is drawn again in the next frame, which
                // removes the cursor if it has moved away.
                const uint8_t mark = svga->interlaced ? 3 : 2;
                svga_set_page(svga->changed_pages, svga->mem_addr >> 12, mark);
                svga_set_page(svga->changed_pages, (svga->mem_addr >> 12) + 1, mark);
            }
            if (!svga->override)
                svga->render(svga);
            // The cursor and the overlay draw over the line: it goes with the frame's rows.
            if ((svga->overlay_lines || svga->hwcursor_lines) && !svga->override)
                record_line(svga);
            if (svga->overlay_lines) {
                if (!svga->override && svga->overlay_draw)
                    svga->overlay_draw(svga, svga->display_line);
                svga->overlay_lines--;
                // A field passes two picture lines at a time. The second decrement is conditional
                // so that an odd count stops at 0 and does not go negative.
                if (svga->interlaced && svga->overlay_lines)
                    svga->overlay_lines--;
            }
            if (svga->hwcursor_lines) {
                if (!svga->override && svga->hwcursor_draw)
                    svga->hwcursor_draw(svga, svga->display_line);
                svga->hwcursor_lines--;
                if (svga->interlaced && svga->hwcursor_lines)
                    svga->hwcursor_lines--;
            }
            if (svga->display_line > svga->last_line)
                svga->last_line = svga->display_line;
        }

        svga->display_line += svga->interlaced ? 2 : 1;
        // Vertical retrace ends when the low four bits of the line match CR11. The
        // lines_since_vsync test keeps a match on the first line after vertical sync from ending
        // it at once.
        if ((svga->input_status & 8) && (svga->display_line & 15) == (cr[0x11] & 15) && svga->lines_since_vsync)
            svga->input_status &= ~8;
        svga->lines_since_vsync++;
        // Bounds the row number when the programmed timing has more lines than that, which also
        // keeps it below the 2000 marker.
        if (svga->display_line > 1500)
            svga->display_line = 0;
        return;
    }

    timer_advance_enable(&svga->line_timer, svga->display_on_time);
    // The bit is cleared only while lines are displayed, so it stays set through vertical
    // blanking.
    if (svga->display_active)
        svga->input_status &= ~1;
    svga->line_active = 0;
    svga->line_phase = 0;

    if (svga->row_scan == (cr[0x0B] & 0x1F))
        svga->cursor_scan_on = 0;

    if (svga->display_active) {
        // The first pass of a doubled line only rewinds mem_addr, so the same data is shown once
        // more before the row advances.
        if (svga->scan_double && !svga->scan_double_phase) {
            svga->scan_double_phase = 1;
            svga->mem_addr = svga->row_addr;
        } else {
            svga->scan_double_phase = 0;
            if (svga->row_scan == svga->max_scanline) {
                svga->row_scan = 0;
                // row_offset counts units of 8 bytes: 40 gives 320, or 80 text cells of 4. An
                // interlaced field skips the line that belongs to the other field, hence 16.
                svga->row_addr += (uint32_t)svga->row_offset * (svga->interlaced ? 16 : 8);
                svga->row_addr &= svga->display_mask;
            } else {
                svga->row_scan = (svga->row_scan + 1) & 31;
            }
            svga->mem_addr = svga->row_addr;
        }
    }

    svga->count_toggle ^= 1;
    // With CR17 bit 2 set the vertical counter runs at half the line rate, so on every other line
    // the frame events below are not tested.
    if (svga->count_toggle && (cr[0x17] & 4))
        return;

    svga->vcount = (svga->vcount + 1) & 0x7FF;

    // Below the split line the picture restarts at address 0. A chip's line_compare hook can
    // refuse this by returning 0, and AR10 bit 5 stops the lower part from panning with the upper
    // one.
    if (svga->vcount == svga->split_line) {
        if (!svga->line_compare || svga->line_compare(svga)) {
            svga->mem_addr = svga->row_addr = 0;
            svga->row_scan = 0;
            if (svga->attr_regs[0x10] & 0x20)
                svga->pel_pan = 0;
        }
    }

    if (svga->vcount == svga->display_end_line) {
        if (svga->vblank_start)
            svga->vblank_start(svga);
        svga->display_active = 0;
        svga->cursor_blink_on = (cr[0x0A] & 0x20) ? 0 : (svga->blink_count & 0x10);
        // Text is drawn only while redraw_count is nonzero, so blinking has to request it every 16
        // frames. The count drops to 1 a few lines below, which leaves one full redraw for the
        // next frame.
        if (!(svga->gc_regs[6] & 1) && !(svga->blink_count & 15))
            svga->redraw_count = 2;
        svga->blink_count++;
        // Only pages that exist are aged: 4 MB of video memory has 1,024 of them.
        const uint32_t pages = std::min<uint32_t>((svga->vram_wrap + 1) >> 12, SVGA_CHANGED_PAGES);
        svga_age_pages(svga->changed_pages, pages);
        if (svga->redraw_count)
            svga->redraw_count--;
    }

    if (svga->vcount == svga->vsync_line) {
        svga->display_active = 0;
        svga->input_status |= 8;
        // Makes both fields report the full height. For 480 lines the even field covers 0 to 478
        // and gains one at the end; the odd field covers 1 to 479 and gains one at the start.
        if (svga->interlaced) {
            if (svga->odd_field)
                svga->first_line--;
            else
                svga->last_line++;
        }
        if (!svga->override)
            svga_doblit(svga->first_drawn_line, svga->last_drawn_line + 1, svga->display_width,
                        svga->last_line - svga->first_line, svga);
        // The reported resolution needs this frame's lines, so it is taken before they reset.
        if (!svga->res_fixed)
            reported_resolution(svga);
        readflash = 0;
        // Empty ranges for the next frame: the first line starts above any real line and the last
        // at 0, which svga_doblit recognises as nothing drawn.
        svga->first_line = svga->first_drawn_line = 2000;
        svga->last_line = svga->last_drawn_line = 0;
        svga->odd_field ^= 1;
        std::atomic_ref<int>(changeframecount).store(svga->interlaced ? 3 : 2, std::memory_order_relaxed);
        svga->lines_since_vsync = 0;
        // The start address is taken once per frame, so a later change waits for the next vertical
        // sync. It counts groups of 4 bytes. odd_field has just been flipped, and row_offset * 2
        // groups put the odd field one row further down.
        svga->row_addr = svga->mem_addr =
            4u * (uint32_t)(svga->start_address + ((svga->interlaced && svga->odd_field) ? svga->row_offset * 2 : 0));
        // In the same units as mem_addr, so the text renderers can compare the two directly.
        svga->cursor_addr = 4u * (uint32_t)(((cr[0x0E] << 8) | cr[0x0F]) + svga->cursor_adjust);
        if (svga->vsync_callback)
            svga->vsync_callback(svga);
    }

    if (svga->vcount == svga->total_lines) {
        svga->vcount = 0;
        // CR8 lets the first row start part way down, for smooth vertical scrolling.
        svga->row_scan = cr[8] & 0x1F;
        svga->display_active = 1;
        svga->display_line = (svga->interlaced && svga->odd_field) ? 1 : 0;
        // Reloaded for each frame, since the split may have set it to 0 during the last one.
        svga->pel_pan = svga->attr_regs[0x13] & 7;
        svga->scan_double_phase = 0;
        svga->hwcursor_lines = svga->overlay_lines = 0;
        // The latched copies hold position and size for the whole frame, so a cursor moved while
        // the frame is being scanned does not start at two places.
        svga->hwcursor_latch = svga->hwcursor;
        svga->overlay_latch = svga->overlay;
    }

    // Comes last because row_scan may have changed above, at the next line, the split or the top
    // of the frame.
    if (svga->row_scan == (cr[0x0A] & 0x1F))
        svga->cursor_scan_on = 1;
}
