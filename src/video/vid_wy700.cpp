// Wyse 700. The CPU's CRTC values are kept as written; the card's own timing comes from fixed
// mode tables, and its frame is always 1280 x 800 in 832 lines.
#include "video/vid_wy700.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/plat.h"
#include "video/vid_fixed_raster.h"
#include "video/video.h"

namespace {

// Emulates a card whose picture has one fixed size whatever mode the guest sets. Port writes land
// in wy700_out, which stores them and, for the CRTC data, mode, base and control registers, calls
// wy700_checkchanges to choose card_mode, the memory window, the timing table and the cursor
// lines. CPU memory accesses are folded into the 128 KB vram according to card_mode. The timer
// runs wy700_poll, which picks a painter from card_mode to fill one row of buffer32 from vram. The
// colour tables must be built before text is painted, so wy700_init fills them before it adds the
// timer.
constexpr int kWidth = 1280, kHeight = 800, kLines = 832;

// Entries 0 and 1 set the line timing in wy700_recalctimings: 49 and 40 give 40 units of display
// and 49 + 1 - 40 = 10 units of blanking.
constexpr uint8_t mode_1280x800[10] = {49, 40, 41, 6, 27, 0, 25, 26, 3, 15};
constexpr uint8_t mode_1280x400[10] = {49, 40, 41, 6, 27, 0, 25, 26, 1, 15};
constexpr uint8_t mode_640x400[10] = {24, 20, 20, 3, 27, 0, 25, 26, 1, 15};
constexpr uint8_t mode_640x200[10] = {24, 20, 20, 255, 55, 0, 50, 52, 3, 7};
constexpr uint8_t mode_80x24[10] = {49, 40, 42, 255, 27, 0, 25, 26, 1, 15};
constexpr uint8_t mode_40x24[10] = {24, 20, 21, 255, 27, 0, 25, 26, 1, 15};

constexpr uint32_t wy700_pal[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

// [attribute][blink phase][pixel set]
uint32_t mdacols_wy[256][2][2];
// Same index order as mdacols_wy. Both tables are shared by every instance of the card.
uint32_t cgacols[256][2][2];

// Attribute nibble to grey: 0 is black, 1-7 light grey, 8 dark grey and 9-15 white.
uint32_t nibble_grey(int n) { return n == 0 ? 0 : n < 8 ? 0xAAAAAA : n == 8 ? 0x555555 : 0xFFFFFF; }

void build_tables()
{
    // The default is grey or, with bit 3, white on black. In blink phase 1 both entries are black,
    // which hides the character. The loops below overwrite the special attributes, so they have to
    // come after this one.
    for (int c = 0; c < 256; c++) {
        mdacols_wy[c][0][0] = mdacols_wy[c][1][0] = mdacols_wy[c][1][1] = 0;
        mdacols_wy[c][0][1] = (c & 8) ? 0xFFFFFF : 0xAAAAAA;
    }
    // Reverse video: black on white, and solid white while blinked off.
    for (int c : {0x70, 0xF0}) {
        mdacols_wy[c][0][1] = 0;
        mdacols_wy[c][0][0] = mdacols_wy[c][1][0] = mdacols_wy[c][1][1] = 0xFFFFFF;
    }
    for (int c : {0x78, 0xF8}) {
        mdacols_wy[c][0][1] = 0xAAAAAA;
        mdacols_wy[c][0][0] = mdacols_wy[c][1][0] = mdacols_wy[c][1][1] = 0xFFFFFF;
    }
    // These attributes hide the text in either phase.
    for (int c : {0x00, 0x08, 0x80, 0x88})
        mdacols_wy[c][0][0] = mdacols_wy[c][0][1] = mdacols_wy[c][1][0] = mdacols_wy[c][1][1] = 0;

    for (int c = 0; c < 256; c++) {
        const int bg = (c >> 4) & 15, fg = c & 15;
        const uint32_t back = nibble_grey(bg);
        uint32_t fore = nibble_grey(fg);
        // Different nibbles can map to the same grey, which would make text vanish, so the
        // foreground is moved away from the background. Attribute 0x17 has grey for both nibbles
        // and becomes black on grey; 0x9A has white for both and becomes dark grey on white.
        if (back == 0xAAAAAA && fg >= 1 && fg <= 7)
            fore = 0;
        else if (back == 0xFFFFFF && fg >= 9)
            fore = 0x555555;
        // Equal nibbles mean hidden text, so this undoes the contrast change above: 0x11 stays
        // grey on grey.
        if (bg == fg && fg != 0)
            fore = back;
        cgacols[c][0][0] = back;
        cgacols[c][0][1] = fore;
    }
    // A character blinked off shows its plain background. Bit 7 is the blink flag here and not
    // part of the colour, so 0xF1 takes the background of 0x71.
    for (int c = 0; c < 256; c++)
        cgacols[c][1][0] = cgacols[c][1][1] = cgacols[c & 0x7F][0][0];
}

// Copies R0-R9 and leaves R10 and R11, which wy700_checkchanges derives itself.
void load_table(wy700_t *w, const uint8_t *table) { memcpy(w->real_crtc, table, 10); }

// Mode 4/6 (CGA graphics) or a native byte: the painter class of a line.
int line_mode(const wy700_t *w) { return (w->card_mode & 0x80) ? (w->card_mode & 0xF0) : (w->card_mode & 0x0F); }

// The mask is applied once, to the first byte, so it must clear the low two bits to keep the other
// three bytes inside vram. With 0x1FFFC the last word starts at 0x1FFFC and ends at 0x1FFFF.
uint32_t be_word(const uint8_t *vram, uint32_t offset, uint32_t mask)
{
    const uint32_t o = offset & mask;
    return ((uint32_t)vram[o] << 24) | ((uint32_t)vram[o + 1] << 16) | ((uint32_t)vram[o + 2] << 8) | vram[o + 3];
}

// One line of big-endian 32-bit words: 32 one-bit or 16 two-bit pixels each `width` wide.
void paint_words(uint32_t *row, const uint8_t *vram, uint32_t offset, uint32_t mask, int words, bool two_bit,
                 int width)
{
    // The caller must choose words and width so that the pixels fill kWidth exactly: 20 words of
    // 16 pixels, each 4 wide, make 1280.
    int x = 0;
    for (int i = 0; i < words; i++) {
        const uint32_t dat = be_word(vram, offset + (uint32_t)i * 4, mask);
        if (two_bit) {
            for (int p = 0; p < 16; p++)
                for (int k = 0; k < width; k++)
                    row[x++] = wy700_pal[(dat >> (30 - 2 * p)) & 3];
        } else {
            for (int p = 0; p < 32; p++)
                for (int k = 0; k < width; k++)
                    row[x++] = ((dat >> (31 - p)) & 1) ? 0xFFFFFF : 0;
        }
    }
}

void black_line(uint32_t *row) { std::fill(row, row + kWidth, 0u); }

} // namespace

const device_t wy700_device = {
    "Wyse 700", 0, wy700_init, wy700_close, nullptr, wy700_speed_changed, nullptr, nullptr, nullptr,
};

// Splits a line into displayed and blanked time from R0 and R1 of the mode table. It has to run
// again whenever the table or MDACONST changes.
void wy700_recalctimings(wy700_t *w)
{
    w->dispontime = (uint64_t)(w->real_crtc[1] * (double)MDACONST);
    w->dispofftime = (uint64_t)((w->real_crtc[0] + 1 - w->real_crtc[1]) * (double)MDACONST);
}

void wy700_speed_changed(void *p) { wy700_recalctimings(static_cast<wy700_t *>(p)); }

// Applies a changed control or CGA mode register. Each is compared with the value last applied, so
// rewriting the same value does not reload the mode. A control change is taken first, and a CGA
// mode change pending at the same time waits for the next call. The cursor lines and timings are
// recomputed on every call.
void wy700_checkchanges(wy700_t *w)
{
    if (w->control != w->applied_control) {
        w->applied_control = w->control;
        switch (w->control) {
        case 1: w->font_bank = 0; w->enabled = 1; break;
        case 2: w->font_bank = 0; break;
        case 3: w->font_bank = 1; break;
        case 6: w->enabled = 0; break;
        case 7: w->enabled = 1; break;
        default:
            if (w->control & 0x80) {
                mem_mapping_set_addr(&w->mapping, 0xA0000, 0x20000);
                w->card_mode = w->control;
                // Bit 6 wins over bit 5: 0xC8 and 0xE8 load the 1280 x 800 table, 0xA8 the 1280 x
                // 400 one and 0x88 the 640 x 400 one.
                load_table(w, (w->control & 0x40)   ? mode_1280x800
                              : (w->control & 0x20) ? mode_1280x400
                                                    : mode_640x400);
            }
            break;
        }
    } else if (w->cga_mode != w->applied_cga_mode) {
        w->applied_cga_mode = w->cga_mode;
        // The window runs from 0xB0000 to 0xBBFFF and so takes in both the MDA and the CGA text
        // addresses. wy700_read and wy700_write keep 14 address bits in these modes, so 0xB0000
        // and 0xB8000 reach the same byte.
        mem_mapping_set_addr(&w->mapping, 0xB0000, 0xC000);
        if (w->cga_mode & 2) {
            w->card_mode = (w->cga_mode & 0x10) ? 6 : 4;
            load_table(w, mode_640x200);
        } else if (w->cga_mode & 1) {
            w->card_mode = 2;
            load_table(w, mode_80x24);
        } else {
            w->card_mode = 0;
            load_table(w, mode_40x24);
        }
    }
    // The card's cursor lines from the CPU's, scaled to its taller glyph rows.
    int r10, r11;
    if (w->crtc[9] == 13) {
        const int c = w->crtc[10] & 31, e = w->crtc[11] & 31;
        r10 = std::min(31, c + ((c + 5) >> 3));
        r11 = std::min(31, e + ((e + 5) >> 3));
    } else {
        // Otherwise the line numbers are doubled, so an 8-line cursor from 6 to 7 becomes 12 to
        // 14. Both ends are limited to 31, the largest value the five-bit compare in
        // wy700_textline can hold.
        r10 = (w->crtc[10] & 31) > 15 ? 31 : (w->crtc[10] & 31) * 2;
        r11 = std::min(31, (w->crtc[11] * 2) & 0x3E);
    }
    // Carries over the CRTC's cursor-off setting; r10 is at most 31 here, so the addition just
    // sets bit 5.
    if ((w->crtc[10] & 0x60) == 0x20)
        r10 += 0x20;
    w->real_crtc[10] = (uint8_t)r10;
    w->real_crtc[11] = (uint8_t)r11;
    wy700_recalctimings(w);
}

void wy700_out(uint16_t addr, uint8_t val, void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6: case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        // Five bits keep the index inside crtc[32].
        w->crtc_index = val & 31;
        break;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7: case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        w->crtc[w->crtc_index] = val;
        wy700_checkchanges(w);
        break;
    case 0x3B8: case 0x3D8:
        w->cga_mode = val;
        wy700_checkchanges(w);
        break;
    case 0x3D9: w->cga_colour = val; break;
    case 0x3DD:
        // The graphics start arrives in two halves, low byte here and high byte at 0x3DE, and each
        // half takes effect as soon as it is written.
        w->base = (uint16_t)((w->base & 0xFF00) | val);
        wy700_checkchanges(w);
        break;
    case 0x3DE:
        w->base = (uint16_t)((w->base & 0x00FF) | (val << 8));
        wy700_checkchanges(w);
        break;
    case 0x3DF:
        w->control = val;
        wy700_checkchanges(w);
        break;
    default: break;
    }
}

uint8_t wy700_in(uint16_t addr, void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    switch (addr) {
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6: case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        return (uint8_t)w->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7: case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        return w->crtc[w->crtc_index];
    case 0x3B8: case 0x3D8: return w->cga_mode;
    case 0x3D9: return w->cga_colour;
    case 0x3BA: return w->mda_status;
    case 0x3DA: return w->cga_status;
    default: return 0xFF;
    }
}

// Native modes fold the window onto one 64 KB bank. With bit 6 set, bit 1 of card_mode selects the
// upper bank for writes, while wy700_read looks at bit 0, so the guest can read one bank and write
// the other. The largest offset is 0xFFFF + 0x10000 = 0x1FFFF, the last byte of vram.
void wy700_write(uint32_t addr, uint8_t val, void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    egawrites++;
    uint32_t o;
    if (w->card_mode & 0x80)
        o = (addr & 0xFFFF) + (((w->card_mode & 0x42) == 0x42) ? 0x10000 : 0);
    else
        o = addr & 0x3FFF;
    w->vram[o] = val;
}

uint8_t wy700_read(uint32_t addr, void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    egareads++;
    uint32_t o;
    if (w->card_mode & 0x80)
        o = (addr & 0xFFFF) + (((w->card_mode & 0x41) == 0x41) ? 0x10000 : 0);
    else
        o = addr & 0x3FFF;
    return w->vram[o];
}

void wy700_textline(wy700_t *w)
{
    const int n = w->card_mode == 0 ? 40 : 80;
    const int cell_w = n == 40 ? 32 : 16;
    const int r = w->displine >> 5, s = (w->displine >> 1) & 15;
    const uint16_t start = (uint16_t)(((w->crtc[12] & 0x3F) << 8) | w->crtc[13]);
    const uint16_t ca = (uint16_t)(((w->crtc[14] & 0x3F) << 8) | w->crtc[15]);
    const bool mda = w->crtc[9] == 13 || w->crtc[9] == 0;
    const uint32_t(*cols)[2][2] = mda ? mdacols_wy : cgacols;
    const bool cursor_line = (w->real_crtc[10] & 0x60) != 0x20 && (w->real_crtc[10] & 31) <= s &&
                             s <= (w->real_crtc[11] & 31);
    const bool shown = w->enabled && (w->cga_mode & 8);
    uint32_t *row = buffer32->line[w->displine];
    const uint8_t *font = &fontdatw[0][0];
    for (int x = 0; x < n; x++) {
        // Byte address of the character, wrapped to 16 KB, with its attribute in the next byte.
        // With start 0 and 80 columns, row 1 column 3 is (80 * 2) + 6 = 166.
        const uint32_t cell = ((((((uint32_t)(start & 0x1FFE) + (uint32_t)r * n) * 2) & 0x3FFC) + 2u * x) & 0x3FFE);
        const uint8_t chr = w->vram[cell];
        uint8_t attr = w->vram[cell + 1];
        const bool cursor = (uint16_t)(start + r * n + x) == ca && cursor_line && shown && (w->blink & 16);
        // The cursor is lit in the same blink phase that hides blinking characters, so the cell
        // under it is exempted and keeps its glyph. This must be worked out before bit 7 is masked
        // off below.
        const bool phase1 = (w->blink & 16) && (w->cga_mode & 0x20) && (attr & 0x80) && !cursor;
        if (w->cga_mode & 0x20)
            attr &= 0x7F;
        const uint32_t *col = cols[attr][phase1 ? 1 : 0];
        uint32_t *out = row + x * cell_w;
        if (mda && s == 14 && (attr & 7) == 1) {
            std::fill(out, out + cell_w, col[1]);
            continue;
        }
        const uint8_t *g = font + w->font_bank * 8192 + chr * 32 + s * 2;
        const uint16_t bits = (uint16_t)((g[0] << 8) | g[1]);
        for (int b = 0; b < 16; b++) {
            const uint32_t c = shown ? col[(bits >> (15 - b)) & 1] : cols[0][0][0];
            if (cell_w == 32)
                out[2 * b] = out[2 * b + 1] = c;
            else
                out[b] = c;
        }
        // XOR with the foreground swaps the colours on a black background: for attribute 0x07,
        // black turns grey and grey turns black.
        if (cursor)
            for (int b = 0; b < cell_w; b++)
                out[b] ^= cols[attr][0][1];
    }
}

void wy700_cgaline(wy700_t *w)
{
    uint32_t *row = buffer32->line[w->displine];
    if (!w->enabled || !(w->cga_mode & 8)) {
        black_line(row);
        return;
    }
    const uint32_t offset = ((((uint32_t)w->crtc[12] * 512) + (w->crtc[13] * 2u)) & 0x7FFC) +
                            (uint32_t)(w->displine >> 3) * 80 + (uint32_t)(w->displine & 4) * 0x800;
    // Each byte offset wraps at 16 KB; a word read takes four wrapped bytes.
    int x = 0;
    for (int i = 0; i < 20; i++) {
        uint32_t dat = 0;
        for (int k = 0; k < 4; k++)
            dat = (dat << 8) | w->vram[(offset + i * 4u + k) & 0x3FFF];
        // Both formats fill the row from 20 words: 32 pixels 2 wide or 16 pixels 4 wide make 64
        // raster pixels per word.
        if (w->card_mode == 6) {
            for (int p = 0; p < 32; p++, x += 2)
                row[x] = row[x + 1] = ((dat >> (31 - p)) & 1) ? 0xFFFFFF : 0;
        } else {
            for (int p = 0; p < 16; p++, x += 4)
                std::fill(row + x, row + x + 4, wy700_pal[(dat >> (30 - 2 * p)) & 3]);
        }
    }
}

void wy700_medresline(wy700_t *w)
{
    uint32_t *row = buffer32->line[w->displine];
    if (!(w->card_mode & 8)) {
        black_line(row);
        return;
    }
    const uint32_t offset = (uint32_t)(w->displine >> 1) * 80 + w->base * 4u;
    const bool two = (w->card_mode & 0x10) != 0;
    paint_words(row, w->vram, offset, 0x1FFFC, 20, two, two ? 4 : 2);
}

void wy700_hiresline(wy700_t *w)
{
    uint32_t *row = buffer32->line[w->displine];
    if (!(w->card_mode & 8)) {
        black_line(row);
        return;
    }
    uint32_t offset = (uint32_t)(w->displine >> 1) * 160 + w->base * 4u;
    if ((w->card_mode & 0x40) && (w->displine & 1))
        offset += 0x10000;
    const bool two = (w->card_mode & 0x10) != 0;
    paint_words(row, w->vram, offset, 0x1FFFC, 40, two, two ? 2 : 1);
}

void wy700_poll(void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    // The mode is read once and captured by both callbacks, so the painter and the value from the
    // second one agree. That value is 0 for text and otherwise the bits per pixel, 1 or 2.
    const int m = line_mode(w);
    fixed_raster_poll(
        w, kWidth, kHeight, kLines,
        [w, m] {
            if (m == 4 || m == 6)
                wy700_cgaline(w);
            else if (m == 0x80 || m == 0x90)
                wy700_medresline(w);
            else if (m >= 0xA0)
                wy700_hiresline(w);
            else
                wy700_textline(w);
        },
        [m] { return (m == 0 || m == 2) ? 0 : (m == 4 || m == 0x90 || m == 0xB0 || m == 0xD0 || m == 0xF0) ? 2 : 1; });
}

// Returns null when either allocation fails, having released what it had already taken. The
// cleared state is then set to 80-column text, with card_mode and the timing table matching,
// before the timer, memory window and ports can call into it.
void *wy700_init(const device_t *info)
{
    wy700_t *w = static_cast<wy700_t *>(calloc(1, sizeof(wy700_t)));
    if (!w)
        return nullptr;
    w->vram = static_cast<uint8_t *>(calloc(1, WY700_VRAM_SIZE));
    if (!w->vram) {
        free(w);
        return nullptr;
    }
    build_tables();
    w->cga_status = 0xF4;
    w->card_mode = 2;
    w->enabled = 1;
    load_table(w, mode_80x24);
    wy700_recalctimings(w);
    timer_add(&w->timer, wy700_poll, w, 1);
    mem_mapping_add(&w->mapping, 0xB0000, 0x10000, wy700_read, nullptr, nullptr, wy700_write, nullptr, nullptr,
                    nullptr, 0, w);
    io_sethandler(0x3B0, 0x0C, wy700_in, nullptr, nullptr, wy700_out, nullptr, nullptr, w);
    io_sethandler(0x3D0, 0x10, wy700_in, nullptr, nullptr, wy700_out, nullptr, nullptr, w);
    return w;
}

void wy700_close(void *p)
{
    wy700_t *w = static_cast<wy700_t *>(p);
    // The timer, memory window and ports all hold w as their argument, so they are detached before
    // the memory goes. The port ranges have to match those registered in wy700_init.
    timer_disable(&w->timer);
    mem_mapping_remove(&w->mapping);
    io_removehandler(0x3B0, 0x0C, wy700_in, nullptr, nullptr, wy700_out, nullptr, nullptr, w);
    io_removehandler(0x3D0, 0x10, wy700_in, nullptr, nullptr, wy700_out, nullptr, nullptr, w);
    free(w->vram);
    free(w);
}
