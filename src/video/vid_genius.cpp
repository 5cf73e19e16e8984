// MDSI Genius VHR. The line timing and frame size are fixed; the CRTC only places the text and
// its cursor.
#include "video/vid_genius.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/plat.h"
#include "core/rom.h"
#include "video/vid_fixed_raster.h"
#include "video/video.h"

namespace {

// Emulates a monochrome card whose picture is built line by line from video memory. Port writes
// store the mode, CRTC and control bytes in genius_t, and CPU accesses go through vram_offset into
// one 160 KB buffer. The timer calls genius_poll twice per line; on a shown line it fills the row,
// paints one of two bitmaps if enabled, then lays the text on top. Text colours come from
// genius_cols, which genius_init fills.
constexpr int kWidth = 728, kHeight = 1008, kLines = 1040;
constexpr uint32_t kWhite = 0xFFFFFF, kGrey = 0xAAAAAA;

// The card's own attribute colours: [attribute][blink phase][foreground].
uint32_t genius_cols[256][2][2];

// Phase 0 holds the visible colours and phase 1 the same colour for ink and paper, which is how a
// blinking character vanishes. The general rule runs first because the reverse and blank
// attributes then overwrite their own entries.
void build_attributes()
{
    for (int c = 0; c < 256; c++) {
        genius_cols[c][0][0] = genius_cols[c][1][0] = genius_cols[c][1][1] = 0;
        genius_cols[c][0][1] = (c & 8) ? kWhite : kGrey;
    }
    for (int c : {0x70, 0xF0}) {
        genius_cols[c][0][1] = 0;
        genius_cols[c][0][0] = genius_cols[c][1][0] = genius_cols[c][1][1] = kWhite;
    }
    for (int c : {0x78, 0xF8}) {
        genius_cols[c][0][1] = kGrey;
        genius_cols[c][0][0] = genius_cols[c][1][0] = genius_cols[c][1][1] = kWhite;
    }
    for (int c : {0x00, 0x08, 0x80, 0x88})
        genius_cols[c][0][0] = genius_cols[c][0][1] = genius_cols[c][1][0] = genius_cols[c][1][1] = 0;
}

uint32_t ink(const genius_t *g) { return (g->control & 0x20) ? 0 : kWhite; }

// 8 pixels of a bitmap byte, bit 7 first; clear bits leave the background.
void paint_byte(uint32_t *out, uint8_t dat, uint32_t colour)
{
    for (int b = 0; b < 8; b++)
        if (dat & (0x80 >> b))
            out[b] = colour;
}

// Both windows reach the same bytes. In the wide one A0000h is exactly four times 28000h, so the
// remainder starts at 0 and B0000h gives 10000h; in the narrow one B0000h also gives 10000h, the
// start of text memory.
uint32_t vram_offset(const genius_t *g, uint32_t addr)
{
    if (g->control & 1)
        return addr % GENIUS_VRAM_SIZE;
    return 0x10000 + (addr & 0xFFFF);
}

} // namespace

const device_t genius_device = {
    "Genius VHR", 0, genius_init, genius_close, genius_available, genius_speed_changed, nullptr, nullptr, nullptr,
};

int genius_available() { return rom_present("8x12.bin"); }

void genius_recalctimings(genius_t *g)
{
    g->dispontime = (uint64_t)(40 * (double)MDACONST);
    g->dispofftime = (uint64_t)(9 * (double)MDACONST);
}

void genius_speed_changed(void *p) { genius_recalctimings(static_cast<genius_t *>(p)); }

void genius_out(uint16_t addr, uint8_t val, void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    switch (addr) {
    case 0x3B0:
        g->control = val;
        // vram_offset tests the same bit, so the mapping has to move together with control.
        if (val & 1)
            mem_mapping_set_addr(&g->mapping, 0xA0000, 0x28000);
        else
            mem_mapping_set_addr(&g->mapping, 0xB0000, 0x10000);
        break;
    case 0x3B1: g->char_height = val; break;
    case 0x3B2: case 0x3B4: case 0x3B6: case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        g->crtc_index = val & 31;
        break;
    case 0x3B3: case 0x3B5: case 0x3B7: case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        g->crtc[g->crtc_index] = val;
        genius_recalctimings(g);
        break;
    case 0x3B8: g->mda_mode = val; break;
    case 0x3D8: g->cga_mode = val; break;
    case 0x3D9: g->cga_colour = val; break;
    default: break;
    }
}

uint8_t genius_in(uint16_t addr, void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    switch (addr) {
    // Reads of 3B0h and 3B1h give the CRTC index and data, not the control and row height bytes
    // written there.
    case 0x3B0: case 0x3B2: case 0x3B4: case 0x3B6: case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        return (uint8_t)g->crtc_index;
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7: case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        return g->crtc[g->crtc_index];
    case 0x3B8: return g->mda_mode;
    case 0x3BA: return g->mda_status;
    case 0x3D8: return g->cga_mode;
    case 0x3D9: return g->cga_colour;
    case 0x3DA: return g->cga_status;
    default: return 0xFF;
    }
}

void genius_write(uint32_t addr, uint8_t val, void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    egawrites++;
    g->vram[vram_offset(g, addr)] = val;
}

uint8_t genius_read(uint32_t addr, void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    egareads++;
    return g->vram[vram_offset(g, addr)];
}

void genius_hiresline(genius_t *g, uint32_t)
{
    const int l = g->displine;
    const uint32_t base = (uint32_t)l * 128 + (l >= 512 ? 0x8000 : 0);
    uint32_t *row = buffer32->line[l];
    for (int x = 0; x < kWidth / 8; x++)
        paint_byte(row + x * 8, g->vram[(base + x) % GENIUS_VRAM_SIZE], ink(g));
}

void genius_cgaline(genius_t *g, uint32_t)
{
    if (g->displine < 600 || g->displine >= kHeight)
        return;
    const int l = g->displine - 600;
    // Each row of pixels fills two scan lines: bit 0 of l is ignored, bit 1 picks the bank 2000h
    // higher, and l / 4 counts 80-byte rows. For l = 6 that gives 18000h + 2000h + 80.
    const uint32_t base = 0x18000 + (uint32_t)(l & 2) * 0x1000 + (uint32_t)(l >> 2) * 80;
    uint32_t *row = buffer32->line[g->displine];
    for (int x = 0; x < 80; x++)
        paint_byte(row + x * 8, g->vram[(base + x) % GENIUS_VRAM_SIZE], ink(g));
}

void genius_textline(genius_t *g, uint32_t background)
{
    const int t = g->displine >> ((g->char_height >> 4) & 1);
    const int h = 15 - (g->char_height & 3);
    const int r = t / h, s = t % h;
    const uint16_t start = (uint16_t)(((g->crtc[12] & 0x3F) << 8) | g->crtc[13]);
    const uint16_t ca = (uint16_t)(((g->crtc[14] & 0x3F) << 8) | g->crtc[15]);
    // Kind 20h hides the cursor, 0 blinks it at twice the rate of 60h, and 40h holds it steady.
    const int cursor_kind = g->crtc[10] & 0x60;
    const bool cursor_line = cursor_kind != 0x20 && (g->crtc[10] & 31) <= s && s <= (g->crtc[11] & 31);
    const bool cursor_blink = cursor_kind == 0x60 ? (g->blink & 32) != 0
                              : cursor_kind == 0    ? (g->blink & 16) != 0
                                                    : true;
    const uint32_t reverse = (g->control & 0x20) ? 0xFFFFFF : 0;
    uint32_t *row = buffer32->line[g->displine];
    for (int x = 0; x < 80; x++) {
        // The mask keeps the cells inside the 16 KB from 10000h, so a scrolled page wraps round
        // instead of running past them.
        const uint32_t cell = 0x10000 + ((((uint32_t)r * 80 + (start & 0x1FFE) + x) * 2) & 0x3FFE);
        const uint8_t chr = g->vram[cell];
        uint8_t attr = g->vram[cell + 1];
        const bool cursor = (uint16_t)(start + r * 80 + x) == ca && cursor_line && (g->mda_mode & 8) && cursor_blink;
        // Worked out before bit 7 is stripped from attr, since that bit asks for blinking when
        // mda_mode bit 5 is set. The cursor cell stays in phase 0.
        const bool phase1 = (g->blink & 16) && (g->mda_mode & 0x20) && (attr & 0x80) && !cursor;
        if (g->mda_mode & 0x20)
            attr &= 0x7F;
        const uint32_t *col = genius_cols[attr][phase1 ? 1 : 0];
        // s stays below 15: always inside the character's 16-byte pattern.
        const uint8_t dat = fontdat8x12[chr][s];
        uint32_t px[9];
        for (int b = 0; b < 8; b++)
            px[b] = col[(dat >> (7 - b)) & 1] ^ reverse;
        // C0h to DFh repeat the eighth column in the ninth, so line-drawing characters join up;
        // the others get paper there.
        px[8] = ((chr & 0xE0) == 0xC0) ? px[7] : (col[0] ^ reverse);
        for (int b = 0; b < 9; b++) {
            uint32_t c = px[b];
            if (cursor)
                c ^= genius_cols[attr][0][1];
            // Pixels equal to the page colour are skipped, which lets the bitmap show through; in
            // the cursor they are written regardless.
            if (c != background || cursor)
                row[x * 9 + b] = c;
        }
    }
}

void genius_poll(void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    fixed_raster_poll(
        g, kWidth, kHeight, kLines,
        [g] {
            const uint32_t background = (g->control & 0x20) ? kWhite : 0;
            uint32_t *row = buffer32->line[g->displine];
            for (int x = 0; x < kWidth; x++)
                row[x] = background;
            if (g->cga_mode & 8) {
                if (g->control & 8)
                    genius_cgaline(g, background);
                else
                    genius_hiresline(g, background);
            }
            if (g->mda_mode & 8)
                genius_textline(g, background);
        },
        [] { return 1; });
}

void *genius_init(const device_t *info)
{
    genius_t *g = static_cast<genius_t *>(calloc(1, sizeof(genius_t)));
    if (!g)
        return nullptr;
    g->vram = static_cast<uint8_t *>(calloc(1, GENIUS_VRAM_SIZE));
    if (!g->vram) {
        free(g);
        return nullptr;
    }
    genius_recalctimings(g);
    // The record is zeroed, so dispon is 0 and nothing is painted until the first pass over the
    // 1040 lines ends.
    timer_add(&g->timer, genius_poll, g, 1);
    mem_mapping_add(&g->mapping, 0xB0000, 0x10000, genius_read, nullptr, nullptr, genius_write, nullptr,
                    nullptr, nullptr, 0, g);
    io_sethandler(0x3B0, 0x0C, genius_in, nullptr, nullptr, genius_out, nullptr, nullptr, g);
    io_sethandler(0x3D0, 0x10, genius_in, nullptr, nullptr, genius_out, nullptr, nullptr, g);
    build_attributes();
    g->cga_status = 0xF4;
    g->char_height = 0x90;
    return g;
}

void genius_close(void *p)
{
    genius_t *g = static_cast<genius_t *>(p);
    timer_disable(&g->timer);
    mem_mapping_remove(&g->mapping);
    io_removehandler(0x3B0, 0x0C, genius_in, nullptr, nullptr, genius_out, nullptr, nullptr, g);
    io_removehandler(0x3D0, 0x10, genius_in, nullptr, nullptr, genius_out, nullptr, nullptr, g);
    free(g->vram);
    free(g);
}
