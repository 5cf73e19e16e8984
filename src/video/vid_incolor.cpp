// Hercules InColor: the Hercules card's CRTC, timing and graphics addressing over four bit
// planes, with planar write modes, latches, a colour-compare read, a 16-of-64 palette and
// three text modes (ROM font, RAM font, 48 KB RAM font with underline and overstrike).
#include "video/vid_incolor.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "video/vid_mda.h"
#include "video/video.h"

// Holds each colour as 0xRRGGBB. incolor_init fills the table from init_rgb, and colour() indexes
// it with palette entries masked to 0 .. 63.
uint32_t incolor_rgb[64];

namespace {

// Entries 8-15 jump to 56-63, the numbers with all three 0x55 bits set, which gives the bright
// half. Entry 9 is colour 57: blue 0xFF, green and red 0x55, so 0x5555FF.
constexpr uint8_t defpal[16] = {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Colour number bits 0-2 give 0xAA of blue, green, red; bits 3-5 add 0x55 of each.
constexpr uint32_t init_rgb(int n)
{
    uint32_t b = ((n & 1) ? 0xAA : 0) + ((n & 8) ? 0x55 : 0);
    uint32_t g = ((n & 2) ? 0xAA : 0) + ((n & 16) ? 0x55 : 0);
    uint32_t r = ((n & 4) ? 0xAA : 0) + ((n & 32) ? 0x55 : 0);
    return (r << 16) | (g << 8) | b;
}

// The values are indexes into crtc[], counting up from 20 to R_PALETTE at 28, so the order of the
// names matters.
enum : int { R_TEXT = 20, R_UNDERLINE, R_OVERSTRIKE, R_EXCEPTION, R_PLANE_MASK, R_RW_CONTROL, R_RW_COLOUR,
             R_LATCH_PROTECT, R_PALETTE };

constexpr int MAX_GFX_CELLS = 128; // 16-pixel words of a 2,048-pixel bitmap row

// The mode bit in ctrl counts only while the matching permission bit in config_switch is set.
// page1_on works the same way.
inline bool graphics_on(const incolor_t *c) { return (c->ctrl & 2) && (c->config_switch & 1); }
inline bool page1_on(const incolor_t *c) { return (c->ctrl & 0x80) && (c->config_switch & 2); }
inline uint8_t *plane(incolor_t *c, int p) { return c->vram + p * INCOLOR_PLANE_SIZE; }

// Limits the guest's R1 (up to 255) to what a row may hold: 128 graphics words make 2,048 pixels.
// Both drawing and frame_end use the limited count.
inline int line_cells(const incolor_t *c)
{
    int max = graphics_on(c) ? MAX_GFX_CELLS : MDA_MAX_CELLS;
    return c->crtc[1] < max ? c->crtc[1] : max;
}

// The loaded palette applies only while bit 4 of the exception register is set; otherwise defpal
// is used. The & 63 is needed because palette writes store all eight bits.
inline uint32_t colour(const incolor_t *c, int n)
{
    const uint8_t *pal = (c->crtc[R_EXCEPTION] & 0x10) ? c->palette : defpal;
    return incolor_rgb[pal[n & 15] & 63];
}

// Builds one bitmap row from four planes, 16 pixels per cell. The two low bits of row_scan choose
// one of four 8 KB banks and page 1 adds 32 KB: row_scan 2 on page 1 with mem_addr 5 reads offset
// 0xC00A.
void draw_graphics(incolor_t *c, uint32_t *row)
{
    const int base = ((c->row_scan & 3) << 13) + (page1_on(c) ? 0x8000 : 0);
    const int cells = line_cells(c);
    // The low four bits of the plane mask say which planes are displayed; a hidden plane
    // contributes 0 to the colour number. The high four bits belong to incolor_write.
    const uint8_t shown = c->crtc[R_PLANE_MASK] & 15;
    for (int x = 0; x < cells; x++) {
        // The mask makes the address wrap inside its 8 KB bank, and the result is even, so offset
        // | 1 below is the second byte of the same word.
        const int offset = ((c->mem_addr << 1) & 0x1FFE) | base;
        uint16_t words[4];
        for (int p = 0; p < 4; p++) {
            const uint8_t *pl = plane(c, p);
            words[p] = (shown & (1 << p)) ? (uint16_t)((pl[offset] << 8) | pl[offset | 1]) : 0;
        }
        c->mem_addr++;
        for (int px = 0; px < 16; px++) {
            int col = 0;
            for (int p = 0; p < 4; p++)
                col |= ((words[p] >> (15 - px)) & 1) << p;
            row[(x << 4) + px] = colour(c, col);
        }
    }
}

// A glyph row as 9 bits, bit 8 leftmost; the ninth pixel repeats bit 0 for the line-drawing
// characters.
inline unsigned widen(uint8_t dat, uint8_t chr)
{
    // Characters 0xC0-0xDF get the repeated pixel: dat 0x01 becomes 0x003 for character 0xC4 but
    // 0x002 for 0x41.
    return ((unsigned)dat << 1) | (((chr & 0xE0) == 0xC0) ? (dat & 1) : 0);
}

inline int line_colour(uint8_t reg) { return (reg >> 4) ? (reg >> 4) : 7; }

// Draws one scan line of text. Character and attribute come from plane 0, one of two font paths
// fills cols with colour numbers, the cursor may overwrite them, and colour() turns them into RGB
// at the end.
void draw_text(incolor_t *c, uint32_t *row)
{
    const uint8_t *crtc = c->crtc;
    // Eight-pixel cells simply drop the ninth pixel; the glyph bits are still read from bit 8
    // downwards.
    const int cw = (crtc[R_TEXT] & 2) ? 8 : 9;
    const int cells = c->crtc[1] < MDA_MAX_CELLS ? c->crtc[1] : MDA_MAX_CELLS;
    const uint16_t ca = (uint16_t)(((crtc[14] & 0x3F) << 8) | crtc[15]);
    const bool mda_attrs = crtc[R_EXCEPTION] & 0x20;
    const bool blink_enable = c->ctrl & 0x20;
    const bool blink_phase = c->blink & 16;
    const bool ram_font = crtc[R_TEXT] & 1;
    // The 48 KB font needs both bits. With bit 0 clear, bit 2 has no effect and the ROM font is
    // used.
    const bool ram48 = ram_font && (crtc[R_TEXT] & 4);
    const int rs = c->row_scan;
    const uint8_t *p0 = plane(c, 0);

    for (int x = 0; x < cells; x++) {
        // Text wraps within the first 16 KB of plane 0, the area that incolor_write treats as
        // plain text memory.
        const int off = (c->mem_addr << 1) & 0x3FFE;
        const uint8_t chr = p0[off];
        uint8_t attr = p0[off + 1];
        const bool cursor = c->mem_addr == ca && c->in_cursor && c->blink_on;
        c->mem_addr++;
        uint8_t cols[16] = {}; // 8 or 9 used

        if (!ram48) {
            bool off_phase = false;
            // With blinking enabled, bit 7 is the blink flag and must be removed here, or the code
            // below would take it for background intensity.
            if (blink_enable) {
                off_phase = (attr & 0x80) && blink_phase;
                attr &= 0x7F;
            }
            int fg, bg;
            bool blank = off_phase, underline = false;
            // Colour attributes split into two nibbles, so 0x1E is colour 14 on colour 1.
            if (!mda_attrs) {
                fg = attr & 15;
                bg = attr >> 4;
            } else {
                // Reverse video matches 0x70, 0x78, 0xF0 and 0xF8. Attribute 0x70 gives 0 on 7,
                // 0x07 gives 7 on 0 and 0x0F gives 15 on 0.
                const bool reverse = (attr & 0x77) == 0x70;
                bg = ((attr & 0x80) ? 8 : 0) | (reverse ? 7 : 0);
                fg = (attr & 8) | (reverse ? 0 : 7);
                if ((attr & 0x77) == 0)
                    blank = true;
                // The off_phase test makes the underline blink together with its character.
                if ((attr & 7) == 1 && rs == 13 && !off_phase)
                    underline = true;
            }
            if (!ram_font) {
                const uint8_t dat = (&fontdatm[0][0])[chr * 16 + (rs & 31)];
                const unsigned bits = widen(dat, chr);
                for (int px = 0; px < cw; px++) {
                    bool on = underline || (!blank && ((bits >> (8 - px)) & 1));
                    cols[px] = (uint8_t)((blank && !underline) ? bg : (on ? fg : bg));
                }
            } else {
                unsigned bits[4];
                // The RAM font starts at 0x4000 in each plane with 16 bytes per character:
                // character 0x41, row 3 is at 0x4413. The four planes supply four glyph bits per
                // pixel.
                const int goff = (0x4000 + chr * 16 + rs) & 0xFFFF;
                for (int p = 0; p < 4; p++)
                    bits[p] = widen(plane(c, p)[goff], chr);
                for (int px = 0; px < cw; px++) {
                    if (underline) {
                        cols[px] = (uint8_t)fg;
                    } else if (blank) {
                        cols[px] = (uint8_t)bg;
                    } else {
                        int col = 0;
                        // Each plane's glyph bit picks that plane's bit from the foreground or the
                        // background. With 14 on 1 and glyph bits set in planes 0 and 1 only, the
                        // result is colour 2. Identical glyphs in all planes give plain foreground
                        // and background.
                        for (int p = 0; p < 4; p++)
                            col |= (((bits[p] >> (8 - px)) & 1) ? (fg >> p) & 1 : (bg >> p) & 1) << p;
                        cols[px] = (uint8_t)col;
                    }
                }
            }
        } else {
            // Twelve 4 KB banks fill 0x4000-0xFFFF, so bank numbers 12-15 fold back to 4-7. Bank
            // 2, character 0x41, row 3 is at 0x6413.
            int bank = attr & 15;
            if (bank > 11)
                bank = attr & 7;
            const int goff = 0x4000 + bank * 0x1000 + chr * 16 + rs;
            unsigned bits[4];
            for (int p = 0; p < 4; p++)
                bits[p] = widen(plane(c, p)[goff & 0xFFFF], chr);
            int rev = 0, line = -1;
            bool blank = false;
            if (mda_attrs) {
                // The meaning of bit 6 depends on blink enable: blink when it is on, reverse when
                // it is off. A cell is therefore never blanked and reversed at once.
                if (blink_enable) {
                    blank = (attr & 0x40) && blink_phase;
                } else {
                    if (attr & 0x80) // bold: each row ORed with itself one pixel to the right
                        for (auto &b : bits)
                            b |= b >> 1;
                    if (attr & 0x40)
                        rev = 15;
                }
                // Underline wins when both lines fall on the same row. The register's low nibble
                // is the row, its high nibble the colour.
                if ((attr & 0x10) && rs == (crtc[R_UNDERLINE] & 15))
                    line = line_colour(crtc[R_UNDERLINE]);
                else if ((attr & 0x20) && rs == (crtc[R_OVERSTRIKE] & 15))
                    line = line_colour(crtc[R_OVERSTRIKE]);
            }
            for (int px = 0; px < cw; px++) {
                int col = 0;
                // The line is tested before blank, so an underline or overstrike stays visible
                // while the glyph blinks off.
                if (line >= 0) {
                    col = line ^ rev;
                } else if (!blank) {
                    for (int p = 0; p < 4; p++) {
                        int bit = (bits[p] >> (8 - px)) & 1;
                        // Without MDA attributes, attribute bits 4-7 switch off planes 0-3:
                        // attribute 0x30 turns pixel colour 15 into 12.
                        if (!mda_attrs && (attr & (0x10 << p)))
                            bit = 0;
                        col |= bit << p;
                    }
                    col ^= rev;
                } else {
                    col = rev;
                }
                cols[px] = (uint8_t)col;
            }
        }

        if (cursor) {
            // A cursor colour of 0 means "use the attribute's". With MDA attributes, intensity
            // comes from the attribute in either case: register colour 1 over attribute 0x0F gives
            // colour 9.
            int cc = crtc[R_EXCEPTION] & 15;
            if (!cc)
                cc = (attr & 8) | 7;
            if (mda_attrs)
                cc = (cc & 7) | (attr & 8);
            for (int px = 0; px < cw; px++)
                cols[px] = (uint8_t)cc;
        }
        uint32_t *out = row + x * cw;
        for (int px = 0; px < cw; px++)
            out[px] = colour(c, cols[px]);
    }
}

void frame_end(incolor_t *c)
{
    // In graphics R1 counts 16-pixel words and an R6 row is four scan lines, so R1 = 45 and R6 =
    // 87 report 720 x 348.
    if (graphics_on(c))
        mda_crtc_frame_end(c, line_cells(c) * 16, c->crtc[1] * 16, c->crtc[6] * 4, 1);
    else
        mda_crtc_frame_end(c, line_cells(c) * 9, c->crtc[1], c->crtc[6], 0);
}

} // namespace

const device_t incolor_device = {
    "Hercules InColor", 0, incolor_init, incolor_close, nullptr, incolor_speed_changed, nullptr, nullptr, nullptr,
};

void incolor_recalctimings(incolor_t *c) { mda_crtc_recalctimings(c); }

void incolor_out(uint16_t addr, uint8_t val, void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        // Five bits keep the index inside crtc[32].
        c->crtc_index = val & 31;
        break;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        if (c->crtc_index > R_PALETTE)
            break;
        // Each write to R28 fills the next palette entry and wraps after sixteen. The byte then
        // goes on to the shared CRTC code like other register data.
        if (c->crtc_index == R_PALETTE)
            c->palette[c->palette_index++ & 15] = val;
        mda_crtc_out(c, 0x3B5, val);
        break;
    case 0x3B8:
        c->ctrl = val;
        break;
    case 0x3BF:
        c->config_switch = val;
        // Bit 1 widens the memory window from 32 KB to 64 KB, which makes page 1 reachable for the
        // CPU.
        mem_mapping_set_addr(&c->mapping, 0xB0000, (val & 2) ? 0x10000 : 0x8000);
        break;
    default:
        break;
    }
}

uint8_t incolor_in(uint16_t addr, void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6:
        return (uint8_t)c->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7:
        if (c->crtc_index > R_PALETTE)
            return 0xFF;
        // Reading a register up to R28 rewinds the palette pointer, so a read followed by sixteen
        // writes loads the palette from entry 0.
        c->palette_index = 0;
        return c->crtc[c->crtc_index];
    case 0x3BA:
        // Status bit 3 is repeated in bit 7: a status of 0x08 reads as 0xD8.
        return (uint8_t)((c->status & 0x0F) | ((c->status & 8) << 4) | 0x50);
    default:
        return 0xFF;
    }
}

void incolor_write(uint32_t addr, uint8_t val, void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    addr &= 0xFFFF;
    egawrites++;
    // In text mode the first 16 KB bypass masks, modes and latches and go straight to plane 0,
    // where draw_text looks for characters and attributes.
    if (addr < 0x4000 && !(c->ctrl & 2)) {
        c->vram[addr] = val;
        return;
    }
    const int mode = (c->crtc[R_RW_CONTROL] >> 4) & 3;
    const uint8_t rw = c->crtc[R_RW_COLOUR];
    for (int pl = 0; pl < 4; pl++) {
        // A set bit in the high nibble of the plane mask write-protects that plane.
        if (c->crtc[R_PLANE_MASK] & (0x10 << pl))
            continue;
        const uint8_t fg = ((rw >> pl) & 1) ? 0xFF : 0, bg = ((rw >> (4 + pl)) & 1) ? 0xFF : 0;
        const uint8_t l = c->latch[pl];
        uint8_t out;
        // A 1 bit in val takes the foreground (modes 0, 1) or keeps the latch (mode 2); a 0 bit
        // takes the background (modes 0, 2) or keeps the latch (mode 1). The last mode inverts the
        // latch where val is 0. In mode 0 with register 0x1E, val 0xF0 writes four pixels of
        // colour 14, then four of colour 1.
        switch (mode) {
        case 0: out = (uint8_t)((val & fg) | (~val & bg)); break;
        case 1: out = (uint8_t)((val & fg) | (~val & l)); break;
        case 2: out = (uint8_t)((val & l) | (~val & bg)); break;
        default: out = (uint8_t)~(val ^ l); break;
        }
        plane(c, pl)[addr] = out;
    }
}

uint8_t incolor_read(uint32_t addr, void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    addr &= 0xFFFF;
    egareads++;
    const uint8_t keep = c->crtc[R_LATCH_PROTECT];
    // Loads the latches that a later incolor_write combines with. Bits set in the protect register
    // keep their old latch value.
    for (int pl = 0; pl < 4; pl++)
        c->latch[pl] = (uint8_t)((c->latch[pl] & keep) | (plane(c, pl)[addr] & ~keep));
    if (addr < 0x4000 && !(c->ctrl & 2))
        return c->latch[0];

    const uint8_t ignore = c->crtc[R_RW_CONTROL] & 15;
    const int cmp = c->crtc[R_RW_COLOUR] >> 4;
    uint8_t result = 0;
    // Yields a 1 for each pixel whose colour equals cmp. An ignored plane borrows cmp's own bit
    // and so cannot cause a mismatch.
    for (int b = 7; b >= 0; b--) {
        int col = 0;
        for (int pl = 0; pl < 4; pl++) {
            int bit = (ignore & (1 << pl)) ? (cmp >> pl) & 1 : (c->latch[pl] >> b) & 1;
            col |= bit << pl;
        }
        if (col == cmp)
            result |= (uint8_t)(1 << b);
    }
    // Bit 6 inverts the answer. With the initial registers (compare colour 0, inverted) a read
    // returns 1 for each pixel that is not colour 0.
    if (c->crtc[R_RW_CONTROL] & 0x40)
        result = (uint8_t)~result;
    return result;
}

void incolor_poll(void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    // The shared MDA code owns the timing and calls back for each row to draw and for the end of a
    // frame; the mode is tested per row, so a mid-frame change takes effect at the next row.
    mda_crtc_poll(
        c,
        [c](uint32_t *row) {
            if (graphics_on(c))
                draw_graphics(c, row);
            else
                draw_text(c, row);
        },
        [c] { frame_end(c); });
}

void *incolor_init(const device_t *info)
{
    incolor_t *c = static_cast<incolor_t *>(calloc(1, sizeof(incolor_t)));
    if (!c)
        return nullptr;
    c->vram = static_cast<uint8_t *>(calloc(1, INCOLOR_VRAM_SIZE));
    if (!c->vram) {
        free(c);
        return nullptr;
    }
    c->first_line = 1000;
    timer_add(&c->timer, incolor_poll, c, 1);
    mem_mapping_add(&c->mapping, 0xB0000, 0x8000, incolor_read, nullptr, nullptr, incolor_write, nullptr,
                    nullptr, nullptr, MEM_MAPPING_EXTERNAL, c);
    io_sethandler(0x3B0, 0x10, incolor_in, nullptr, nullptr, incolor_out, nullptr, nullptr, c);
    for (int n = 0; n < 64; n++)
        incolor_rgb[n] = init_rgb(n);
    // Starts with MDA attributes, the default palette in force, all planes shown and writable, and
    // foreground 15 on background 0.
    c->crtc[R_EXCEPTION] = 0x20;
    c->crtc[R_PLANE_MASK] = 0x0F;
    c->crtc[R_RW_CONTROL] = 0x40;
    c->crtc[R_RW_COLOUR] = 0x0F;
    memcpy(c->palette, defpal, sizeof(defpal));
    c->palette_index = 0;
    memset(c->latch, 0, sizeof(c->latch));
    return c;
}

void incolor_close(void *p)
{
    incolor_t *c = static_cast<incolor_t *>(p);
    // The mapping and the ports hold c as their context, so both go before the memory is freed.
    mem_mapping_remove(&c->mapping);
    io_removehandler(0x3B0, 0x10, incolor_in, nullptr, nullptr, incolor_out, nullptr, nullptr, c);
    free(c->vram);
    free(c);
}

void incolor_speed_changed(void *p) { incolor_recalctimings(static_cast<incolor_t *>(p)); }
