// IBM Enhanced Graphics Adapter: sequencer, CRT controller, graphics and attribute controllers,
// four-plane video memory with latches and write modes 0-2, and a scanline renderer for text,
// 16-colour planar and CGA-compatible 4-colour modes.
#include "video/vid_ega.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/plat.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "storage/fdc.h"
#include "video/video.h"

// Only the low four bits matter: ega_init takes them from the monitor type, and reads of port 3C2
// return them one at a time.
int egaswitches = 9;
// Bits 2-3 of the last write to 3C2, which choose the switch that a read of 3C2 reports. It lives
// outside ega_t, so ega_state has to save it separately.
int egaswitchread;
uint32_t pallook16[256], pallook64[256];

namespace {

uint8_t ega_rotate[8][256];
constexpr int kLineWidth = 2048;

// Fills the lookup tables that the write path and the renderer index for each byte or pixel. They
// are globals, so ega_init must run before either is used, and a second call with another monitor
// type changes the colours for everyone who shares them.
void build_tables(int is_mono, int monitor_type)
{
    // Rotation to the right: with r = 1 the value 0x01 becomes 0x80. For r = 0 the left shift by 8
    // falls outside the byte and the value comes back unchanged.
    for (int r = 0; r < 8; r++)
        for (int v = 0; v < 256; v++)
            ega_rotate[r][v] = (uint8_t)((v >> r) | (v << (8 - r)));
    // Spreads two bits from each of two planes over two nibbles: the low bits go to bits 0 and 1,
    // the high bits to bits 4 and 5. For a = 2 and b = 1 the entry is 0x12. The renderer shifts a
    // second lookup left by two to add planes 2 and 3.
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            edatlookup[a][b] = (uint8_t)((a & 1) | ((b & 1) << 1) | ((a & 2) << 3) | ((b & 2) << 4));

    if (is_mono) {
        static constexpr uint32_t green[4] = {0x000000, 0x08C62C, 0x048A20, 0x34FF5D};
        static constexpr uint32_t amber[4] = {0x000000, 0xEF7900, 0xB24D00, 0xFFE434};
        static constexpr uint32_t white[4] = {0x000000, 0xAFB3B0, 0x7A8183, 0xFFFDED};
        // The high nibble of the monitor type is the tint: 58 is 0x3A and gives green, 74 is 0x4A
        // and gives amber, and 90 is 0x5A, which falls through to white. Bits 3 and 4 of the
        // colour value then pick one of four brightness levels, and both tables get the same
        // entries so that switching between them changes nothing.
        const int tint = (monitor_type >> 4) & 0x0F;
        const uint32_t *t = tint == 3 ? green : tint == 4 ? amber : white;
        for (int c = 0; c < 256; c++)
            pallook16[c] = pallook64[c] = t[(c >> 3) & 3];
        return;
    }
    // In the 64-colour table bits 0-2 add 0xAA to blue, green and red and bits 3-5 add 0x55, so
    // 0x3F is full white. In the 16-colour table bit 4 alone adds 0x55 to all three.
    for (int c = 0; c < 256; c++) {
        uint32_t v = 0;
        if (c & 1) v += 0xAA;
        if (c & 2) v += 0xAA00;
        if (c & 4) v += 0xAA0000;
        if (c & 8) v += 0x55;
        if (c & 0x10) v += 0x5500;
        if (c & 0x20) v += 0x550000;
        pallook64[c] = v;
        // Dark yellow is shown as brown. Bit 4 is part of the test so that 0x16 still becomes
        // bright yellow, 0xFFFF55.
        if ((c & 0x17) == 6) {
            pallook16[c] = 0xAA5500;
        } else {
            v = 0;
            if (c & 1) v += 0xAA;
            if (c & 2) v += 0xAA00;
            if (c & 4) v += 0xAA0000;
            if (c & 0x10) v += 0x555555;
            pallook16[c] = v;
        }
    }
}

// Works out the colour table index for each of the 16 attribute values in advance, so it must run
// again after a change to attribute registers 0-0x10 or 0x14. With bit 7 of register 0x10 set,
// register 0x14 supplies the whole high nibble: a palette value of 5 and 0x14 = 2 give 0x25.
// Otherwise it supplies just bits 6 and 7.
void rebuild_palette_map(ega_t *ega)
{
    for (int i = 0; i < 16; i++) {
        if (ega->attr[0x10] & 0x80)
            ega->palette_map[i] = (uint8_t)((ega->attr[i] & 0x0F) | (ega->attr[0x14] << 4));
        else
            ega->palette_map[i] = (uint8_t)((ega->attr[i] & 0x3F) | ((ega->attr[0x14] << 4) & 0xC0));
    }
}

void place_mapping(ega_t *ega, uint8_t gc6)
{
    switch ((gc6 >> 2) & 3) {
    case 0: mem_mapping_set_addr(&ega->mapping, 0xA0000, 0x20000); break;
    case 1: mem_mapping_set_addr(&ega->mapping, 0xA0000, 0x10000); break;
    case 2: mem_mapping_set_addr(&ega->mapping, 0xB0000, 0x8000); break;
    default: mem_mapping_set_addr(&ega->mapping, 0xB8000, 0x8000); break;
    }
}

inline uint32_t colour(const ega_t *ega, unsigned index) { return ega->colour_table[ega->palette_map[index & 15]]; }

// Merges a byte with the latch by replace, AND, OR or XOR. Bits outside the mask must come out as
// the latch had them, which is why AND fills them with ones and the others with zeros. XOR of 0xFF
// with mask 0x0F and latch 0xAA gives 0xA5.
inline uint8_t combine(int func, uint8_t src, uint8_t mask, uint8_t latch)
{
    switch (func) {
    case 0: return (uint8_t)((src & mask) | (latch & ~mask));
    case 1: return (uint8_t)((src | ~mask) & latch);
    case 2: return (uint8_t)((src & mask) | latch);
    default: return (uint8_t)((src & mask) ^ latch);
    }
}

// The plane address of a CPU access and its plane bits in odd/even mode.
inline uint32_t window_offset(uint32_t addr)
{
    return addr < 0xB0000 ? (addr & 0xFFFF) : (addr & 0x7FFF);
}

inline uint32_t odd_even_offset(uint32_t a)
{
    // Address bit 0 has already served to choose the plane, so bit 14 takes its place and is then
    // cleared: 0x4003 becomes 0x0003, while 0x0003 becomes 0x0002. Callers must pick the plane
    // from the address as it was before this.
    return ((a & ~1u) | ((a >> 14) & 1)) & 0xBFFF;
}

// Graphics address of display address m (word mode and the CGA/Hercules compatibility bits).
inline uint32_t graphics_addr(const ega_t *ega, uint32_t m)
{
    uint32_t a;
    if (!(ega->crtc[0x17] & 0x40)) {
        uint32_t high = (ega->crtc[0x17] & 0x20) ? ((m >> 17) & 1) : ((m >> 15) & 1);
        // Display addresses count bytes of video memory, four per plane address. Doubling
        // therefore leaves bit 2 free for the wrapped high bit: m = 4 gives 8, and m = 0x8000 with
        // register 0x17 bit 5 clear gives 0x10004.
        a = (((m << 1) & (uint32_t)ega->vram_mask) & ~7u) | (high << 2);
    } else {
        a = m;
    }
    // Bit 15 here is plane address bit 13. Taking it from the row scan puts odd rows 0x2000 plane
    // addresses higher, the interleaved layout of CGA graphics; the next test does the same with
    // bit 14 for four banks.
    if (!(ega->crtc[0x17] & 1))
        a = (a & ~0x8000u) | ((uint32_t)(ega->row_scan & 1) << 15);
    if (!(ega->crtc[0x17] & 2))
        a = (a & ~0x10000u) | ((uint32_t)(ega->row_scan & 2) << 15);
    return a;
}

// Draws one scan line from display_addr, which it advances as it goes. Pixels start at column 32,
// a margin that leaves room to begin further left when panning: at most 7 pixels, or 14 when they
// are doubled. ega_poll reloads display_addr before the next line, so the early returns need not
// move it.
void draw_line(ega_t *ega, uint32_t *p)
{
    const uint8_t seq1 = ega->seq[1];
    const bool eight = seq1 & 1, half = seq1 & 8;
    const uint32_t vmask = (uint32_t)ega->vram_mask;

    if (ega->screen_off) {
        int cw = eight ? 8 : 9;
        if (half)
            cw *= 2;
        const int n = std::min(ega->h_display * cw, kLineWidth - 32);
        if (n > 0)
            memset(p + 32, 0, (size_t)n * sizeof(uint32_t));
        return;
    }

    if (!(ega->gc[6] & 1)) {
        // Text is redrawn only while fullchange is non-zero, so anything that alters its look must
        // set fullchange or the old picture stays.
        if (!fullchange)
            return;
        const int dots = eight ? 8 : 9;
        const int cw = half ? dots * 2 : dots;
        const bool blink = ega->attr[0x10] & 8, line_gfx = ega->attr[0x10] & 4;
        // A glyph occupies 32 rows of four bytes, hence the 128 per character below. The charset
        // bases have bit 1 set to land in plane 2, so row 3 of character 0x41 in bank 0 is at 8320
        // + 12 + 2 = 8334.
        const uint32_t glyph_row = (uint32_t)(ega->row_scan & 31) * 4;
        int col = 32;
        for (int x = 0; x < ega->h_display; x++, col += cw) {
            if (col + cw > kLineWidth)
                break;
            // Odd/even writes put the character in plane 0 and its attribute in plane 1 at even
            // plane addresses, so cells are eight bytes apart while display_addr steps by four.
            // Doubling it bridges the two.
            const uint32_t a = (uint32_t)ega->display_addr * 2;
            const uint8_t chr = ega->vram[a & vmask], attr = ega->vram[(a + 1) & vmask];
            const int map = (attr & 8) ? ega->charset_a : ega->charset_b;
            const uint8_t dat = ega->vram[((uint32_t)chr * 128 + (uint32_t)map + glyph_row) & (EGA_VRAM_SIZE - 1)];
            uint32_t set, clear;
            // The cursor swaps foreground and background, and a cell under it skips the blink
            // handling.
            if (ega->display_addr == ega->cursor_addr && ega->cursor_in_row && ega->cursor_visible) {
                set = colour(ega, attr >> 4);
                clear = colour(ega, attr & 15);
            } else {
                set = colour(ega, attr & 15);
                clear = colour(ega, attr >> 4);
                if (blink && (attr & 0x80)) {
                    // With blinking on, attribute bit 7 no longer belongs to the background, so
                    // just three bits select it. The foreground takes the background colour for 16
                    // frames out of 32.
                    clear = colour(ega, (attr >> 4) & 7);
                    if (ega->blink_count & 0x10)
                        set = clear;
                }
            }
            uint32_t px[9];
            for (int i = 0; i < 8; i++)
                px[i] = (dat & (0x80 >> i)) ? set : clear;
            // The ninth column is normally background. For the line-drawing characters 0xC0-0xDF
            // it repeats the eighth, so that horizontal lines join up between cells.
            if (!eight)
                px[8] = (chr >= 0xC0 && chr <= 0xDF && line_gfx && (dat & 1)) ? set : clear;
            for (int i = 0; i < dots; i++) {
                if (half)
                    p[col + 2 * i] = p[col + 2 * i + 1] = px[i];
                else
                    p[col + i] = px[i];
            }
            ega->display_addr = (int)((uint32_t)(ega->display_addr + 4) & vmask);
        }
        return;
    }

    if (!(ega->gc[5] & 0x20)) {
        // 16-colour planar
        const int unit = half ? 16 : 8;
        int col = 32 - (half ? 2 * ega->pel_pan : ega->pel_pan);
        const uint8_t enable = ega->attr[0x12];
        // One character more than h_display is drawn, because panning shifts the line left and
        // would leave a gap at the right edge.
        for (int x = 0; x <= ega->h_display; x++, col += unit) {
            if (col + unit > kLineWidth)
                break;
            const uint32_t m = (uint32_t)ega->display_addr;
            uint32_t a = graphics_addr(ega, m);
            uint8_t p0, p1, p2, p3;
            if (!(seq1 & 4)) {
                a &= vmask & ~3u;
                p0 = ega->vram[a];
                p1 = ega->vram[a | 1];
                p2 = ega->vram[a | 2];
                p3 = ega->vram[a | 3];
                ega->display_addr = (int)((m + 4) & vmask);
            } else {
                // In this layout the address steps by two, so bit 1 of m says which half of the
                // plane group to show. graphics_addr has cleared the low bits; putting it back as
                // bit 0 makes p0 and p2 read planes 1 and 3 on alternate characters.
                if (!(ega->crtc[0x17] & 0x40))
                    a |= (((m << 1) & vmask) >> 2) & 1;
                a &= vmask;
                p0 = ega->vram[a];
                p2 = ega->vram[(a | 2) & vmask];
                p1 = p3 = 0;
                ega->display_addr = (int)((m + 2) & vmask);
            }
            for (int k = 0; k < 8; k += 2) {
                const int sh = 6 - k; // plane bits 7-6 are the two leftmost pixels
                // With 0x80 in plane 0 and zero elsewhere, the first lookup gives 0x10: colour 1
                // for the left pixel and 0 for the right.
                const uint8_t lo = (uint8_t)(edatlookup[(p0 >> sh) & 3][(p1 >> sh) & 3] |
                                             (edatlookup[(p2 >> sh) & 3][(p3 >> sh) & 3] << 2));
                // low nibble: the pixel of the lower bit (right one), high nibble: the left one
                const uint32_t left = colour(ega, (lo >> 4) & enable & 0x0F);
                const uint32_t right = colour(ega, lo & enable & 0x0F);
                if (half) {
                    p[col + 2 * k] = p[col + 2 * k + 1] = left;
                    p[col + 2 * k + 2] = p[col + 2 * k + 3] = right;
                } else {
                    p[col + k] = left;
                    p[col + k + 1] = right;
                }
            }
        }
        return;
    }

    // CGA-compatible 4 colours
    int col = 32 - 2 * ega->pel_pan;
    for (int x = 0; x <= ega->h_display; x++, col += 16) {
        if (col + 16 > kLineWidth)
            break;
        const uint32_t m = (uint32_t)ega->display_addr;
        const uint32_t a = graphics_addr(ega, m) & vmask;
        const uint8_t b0 = ega->vram[a], b1 = ega->vram[(a | 1) & vmask];
        // The bytes of planes 0 and 1 form one row of eight 2-bit pixels, highest bits first. Each
        // is drawn twice, which fills the 16 columns per character.
        const uint16_t dat = (uint16_t)((b0 << 8) | b1);
        for (int i = 0; i < 8; i++) {
            const uint32_t c = ega->colour_table[ega->palette_map[(dat >> (14 - 2 * i)) & 3]];
            p[col + 2 * i] = p[col + 2 * i + 1] = c;
        }
        ega->display_addr = (int)((m + ((seq1 & 4) ? 2 : 4)) & vmask);
    }
}

// Runs once per frame when ega_poll reaches the vertical sync line. It shows the drawn lines,
// works out the reported resolution, and latches the start and cursor addresses for the next
// frame, so writes to those registers do not disturb the frame being drawn.
void frame_end(ega_t *ega)
{
    ega->display_on = 0;
    ega->status |= 8;
    int width = (9 - (ega->seq[1] & 1)) * ega->h_display;
    if (ega->seq[1] & 8)
        width *= 2;
    // The frame holds every drawn line, the last one included.
    const int height = ega->last_line - ega->first_line + 1;
    if (width != xsize || height != ysize) {
        xsize = width;
        ysize = height;
        if (xsize < 64)
            xsize = 656;
        if (ysize < 32)
            ysize = 200;
    }
    video_blit_memtoscreen(32, 0, ega->first_line, ega->last_line + 1, xsize, height);
    ega->frames++;
    frames++;

    if (!(ega->gc[6] & 1)) {
        // In text modes the resolution is given in characters: 640 pixels at 8 per cell are 80
        // columns, and 350 lines at 14 per row are 25 rows.
        ega->res_x = xsize / (9 - (ega->seq[1] & 1));
        ega->res_y = ysize / ((ega->crtc[9] & 0x1F) + 1);
        ega->bpp = 0;
    } else {
        ega->res_y = ysize;
        if (ega->crtc[9] & 0x80)
            ega->res_y /= 2;
        // Interleaved rows show different memory, so they count as separate lines. With register 9
        // at 1 and bit 0 of 0x17 clear, 200 scan lines become 400 and then 200 again.
        if (!(ega->crtc[0x17] & 1))
            ega->res_y *= 2;
        ega->res_y /= (ega->crtc[9] & 0x1F) + 1;
        ega->res_x = xsize;
        if (ega->seq[1] & 8)
            ega->res_x /= 2;
        ega->bpp = (ega->gc[5] & 0x20) ? 2 : 4;
    }
    video_res_x = ega->res_x;
    video_res_y = ega->res_y;
    video_bpp = ega->bpp;

    readflash = 0;
    // 2000 marks that no line has been drawn yet; ega_poll replaces it at the first visible line.
    ega->first_line = 2000;
    ega->last_line = 0;
    ega->display_addr = ega->row_start = ((ega->crtc[0x0C] << 10) + ega->crtc[0x0D] * 4) & ega->vram_mask;
    ega->cursor_addr = (ega->crtc[0x0E] << 10) + ega->crtc[0x0F] * 4;
    changeframecount = 2;
    ega->retrace_lines = 0;
}

int ega_state_check(void *p)
{
    const ega_t *ega = static_cast<const ega_t *>(p);
    // Rejects a saved state whose values would index outside video memory or the attribute
    // registers. ega_poll lets display_line reach 500 before wrapping it, so 500 itself is valid.
    return ega->vram_limit > 0 && ega->vram_limit <= EGA_VRAM_SIZE && ega->vram_mask >= 0 &&
           ega->vram_mask < EGA_VRAM_SIZE && ega->display_line >= 0 && ega->display_line <= 500 &&
           ega->attr_index >= 0 && ega->attr_index < 32;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

const device_config_t ega_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 256, {{"64 kB", 64}, {"128 kB", 128}, {"256 kB", 256}, {""}}},
    {"monitor_type", "Monitor type", CONFIG_SELECTION, "", 9,
     {{"EGA Colour, 40x25", 6}, {"EGA Colour, 80x25", 7}, {"EGA Colour, ECD", 9}, {"EGA Monochrome (white)", 90},
      {"EGA Monochrome (green)", 58}, {"EGA Monochrome (amber)", 74}, {""}}},
    {"", "", CONFIG_END},
};

const device_t ega_device = {
    "EGA", 0, ega_standalone_init, ega_close, ega_standalone_available, ega_speed_changed, nullptr,
    ega_add_status_info, ega_config, nullptr, ega_state,
};

void ega_init(ega_t *ega, int monitor_type, int is_mono)
{
    // The full size is allocated whatever memory is configured, so the glyph and CPU accesses that
    // mask with EGA_VRAM_SIZE - 1 stay inside the block.
    ega->vram = static_cast<uint8_t *>(calloc(1, EGA_VRAM_SIZE));
    ega->vram_mask = EGA_VRAM_SIZE - 1;
    ega->vram_limit = EGA_VRAM_SIZE;
    build_tables(is_mono, monitor_type);
    ega->colour_table = pallook16;
    egaswitches = monitor_type & 0x0F;
    ega->first_line = 2000;
    timer_add(&ega->timer, ega_poll, ega, 1);
}

void *ega_standalone_init(const device_t *info)
{
    ega_t *ega = static_cast<ega_t *>(calloc(1, sizeof(ega_t)));
    if (!ega)
        return nullptr;
    rom_init(&ega->bios_rom, "ibm_6277356_ega_card_u44_27128.bin", 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    // A BIOS image starts with 55 AA. Finding those bytes swapped at the end of the first 16 kB
    // means the image is stored back to front, and reversing it puts them at offsets 0 and 1.
    if (ega->bios_rom.rom && ega->bios_rom.rom[0x3FFE] == 0xAA && ega->bios_rom.rom[0x3FFF] == 0x55) {
        pclog("Read EGA ROM in reverse\n");
        std::reverse(ega->bios_rom.rom, ega->bios_rom.rom + 0x4000);
    }
    const int monitor_type = device_get_config_int(info, "monitor_type");
    ega_init(ega, monitor_type, (monitor_type & 0x0F) == 0x0A);
    int kb = device_get_config_int(info, "memory");
    // The mask is the size minus one, which works only for powers of two, so other values fall
    // back to 256 kB.
    if (kb != 64 && kb != 128 && kb != 256)
        kb = 256;
    ega->vram_limit = kb * 1024;
    ega->vram_mask = ega->vram_limit - 1;
    mem_mapping_add(&ega->mapping, 0xA0000, 0x20000, ega_read, nullptr, nullptr, ega_write, nullptr, nullptr, nullptr,
                    MEM_MAPPING_EXTERNAL, ega);
    io_sethandler(0x3A0, 0x40, ega_in, nullptr, nullptr, ega_out, nullptr, nullptr, ega);
    return ega;
}

int ega_standalone_available() { return rom_present("ibm_6277356_ega_card_u44_27128.bin"); }

void ega_close(void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    // The timer, mapping and port handlers all carry this pointer, so they go before the memory is
    // freed.
    timer_disable(&ega->timer);
    mem_mapping_remove(&ega->mapping);
    io_removehandler(0x3A0, 0x40, ega_in, nullptr, nullptr, ega_out, nullptr, nullptr, ega);
    if (ega->bios_rom.rom)
        rom_deinit(&ega->bios_rom);
    free(ega->vram);
    free(ega);
}

void ega_speed_changed(void *p) { ega_recalctimings(static_cast<ega_t *>(p)); }

// ---------------------------------------------------------------------------------------------
// Ports

void ega_out(uint16_t port, uint8_t val, void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    // With bit 0 of the misc register clear, the card answers at 3Bx instead of 3Dx. The XOR swaps
    // the two ranges, so 3B4 becomes 3D4 and is handled below, while 3D4 becomes 3B4 and matches
    // no case.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ega->misc_output & 1))
        port ^= 0x60;

    switch (port) {
    case 0x3C0:
        // Port 3C0 takes an index and a data byte in turn. Reading the status port resets the
        // order, so software does that first to be sure the next write is an index.
        if (!ega->attr_flipflop) {
            ega->attr_index = val & 0x1F;
        } else {
            const int idx = ega->attr_index & 0x1F;
            ega->attr[idx] = val;
            if (idx < 16)
                fullchange = changeframecount;
            if (idx < 16 || idx == 0x10 || idx == 0x14)
                rebuild_palette_map(ega);
        }
        ega->attr_flipflop ^= 1;
        break;
    case 0x3C2:
        egaswitchread = val & 0x0C;
        ega->line200 = !(val & 0x80);
        ega->colour_table = (val & 0x80) ? pallook64 : pallook16;
        ega->clock_select = val & 4;
        ega->misc_output = val;
        break;
    case 0x3C4:
        ega->seq_index = val;
        break;
    case 0x3C5: {
        const int i = ega->seq_index & 0x0F;
        const uint8_t old = ega->seq[i];
        ega->seq[i] = val;
        // ega_recalctimings reads the character width and clock halving from this register, so it
        // has to run after the new value is stored.
        if (old != val && i == 1)
            ega_recalctimings(ega);
        switch (i) {
        case 1:
            if (ega->screen_off && !(val & 0x20))
                fullchange = 3;
            ega->screen_off = val & 0x20;
            break;
        case 2:
            ega->plane_mask = val & 0x0F;
            break;
        case 3:
            // Each bank is 64 kB of interleaved memory, so bits 2-3 move up to bits 16-17: a value
            // of 4 gives 0x10002. The low bit pair does the same for the other set.
            ega->charset_a = ((val & 0x0C) << 14) | 2;
            ega->charset_b = ((val & 3) << 16) | 2;
            break;
        case 4:
            ega->odd_even_write = !(val & 4);
            break;
        default:
            break;
        }
        break;
    }
    case 0x3CE:
        ega->gc_index = val;
        break;
    case 0x3CF: {
        const int i = ega->gc_index & 0x0F;
        ega->gc[i] = val;
        switch (i) {
        case 2: ega->colour_compare = val; break;
        case 4: ega->read_plane = val & 3; break;
        case 5:
            ega->write_mode = val & 3;
            ega->read_mode = val & 8;
            ega->odd_even_read = val & 0x10;
            break;
        case 6: place_mapping(ega, val); break;
        case 7: ega->colour_dont_care = val; break;
        default: break;
        }
        break;
    }
    case 0x3D4:
        pclog_limited("Write 3d4 %02X  %04X:%04X\n", val, cpu_state.seg_cs.seg, cpu_state.pc);
        ega->crtc_index = val & 0x1F;
        break;
    case 0x3D5: {
        const int idx = ega->crtc_index & 0x1F;
        pclog_limited("Write 3d5 %02X %02X %02X\n", idx, val, ega->crtc[0x11]);
        // Bit 7 of register 0x11 locks registers 0-7, which hold the horizontal timing and the
        // vertical overflow bits.
        if (idx <= 7 && (ega->crtc[0x11] & 0x80))
            break;
        const uint8_t old = ega->crtc[idx];
        ega->crtc[idx] = val;
        if (idx == 0x0E || idx == 0x0F || idx == 0x10)
            break;
        if (old != val) {
            fullchange = changeframecount;
            ega_recalctimings(ega);
        }
        break;
    }
    default:
        break;
    }
}

uint8_t ega_in(uint16_t port, void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    if (port != 0x3BA && port != 0x3DA)
        pclog_limited("ega_in %04X\n", port);
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ega->misc_output & 1))
        port ^= 0x60;

    switch (port) {
    case 0x3C0:
        return (uint8_t)(ega->attr_index & 0x1F);
    case 0x3C1:
        return ega->attr[ega->attr_index & 0x1F];
    case 0x3C2:
        // The switch chosen through 3C2 comes back in bit 4. For the value 9, selections 0 and 3
        // read 0x10 and selections 1 and 2 read 0.
        switch (egaswitchread >> 2) {
        case 0: return (uint8_t)((egaswitches & 8) << 1);
        case 1: return (uint8_t)((egaswitches & 4) << 2);
        case 2: return (uint8_t)((egaswitches & 2) << 3);
        default: return (uint8_t)((egaswitches & 1) << 4);
        }
    case 0x3C4:
        return (uint8_t)ega->seq_index;
    case 0x3C5:
        return ega->seq[ega->seq_index & 0x0F];
    case 0x3CE:
        return (uint8_t)ega->gc_index;
    case 0x3CF:
        return ega->gc[ega->gc_index & 0x0F];
    case 0x3D4:
        return ega->crtc_index;
    case 0x3D5:
        return ega->crtc[ega->crtc_index & 0x1F];
    case 0x3DA:
        ega->attr_flipflop = 0;
        // Bits 4 and 5 flip on each read, so a program that waits for them to change does not
        // hang.
        ega->status ^= 0x30;
        return ega->status;
    default:
        return 0xFF;
    }
}

// ---------------------------------------------------------------------------------------------
// Timing and the scanline timer

void ega_recalctimings(ega_t *ega)
{
    const uint8_t *cr = ega->crtc;
    // The vertical values are 10 bits wide, with bits 8 and 9 spread over registers 7 and 9. A
    // display end of 0x5D with bit 1 of register 7 set is 0x15D + 1 = 350 lines.
    ega->vertical_total = cr[6] + ((cr[7] & 1) << 8) + ((cr[7] & 0x20) << 4) + 1;
    ega->display_end = cr[0x12] + ((cr[7] & 2) << 7) + ((cr[7] & 0x40) << 3) + 1;
    ega->vsync_start = cr[0x10] + ((cr[7] & 4) << 6) + ((cr[7] & 0x80) << 2) + 1;
    ega->split_line = cr[0x18] + ((cr[7] & 0x10) << 4) + ((cr[9] & 0x40) << 3) + 2;
    ega->h_display = cr[1] + 1;
    ega->row_offset = cr[0x13];
    pclog_limited("Recalc! %i %i %i %i   %i %02X\n", ega->vertical_total, ega->display_end, ega->vsync_start,
                  ega->split_line, ega->h_display, ega->attr[0x16]);

    double c = (double)(ega->clock_select ? MDACONST : CGACONST);
    // Nine dots per character instead of eight make it 9/8 as long.
    if (!(ega->seq[1] & 1))
        c *= 1.125;
    double total = cr[0] + 2, shown = cr[1] + 1;
    if (ega->seq[1] & 8) {
        total *= 2;
        shown *= 2;
    }
    pclog_limited("Disptime %f dispontime %f hdisp %i\n", total, shown, ega->h_display);
    double off = total - shown;
    if (off < 0)
        off = 0; // more characters shown than the line holds: no blanking
    ega->dispontime = (uint64_t)(shown * c);
    ega->dispofftime = (uint64_t)(off * c);
    if (!ega->dispontime && !ega->dispofftime)
        ega->dispontime = TIMER_USEC; // a line of no time would spin the timer
    pclog_limited("dispontime %i (%f)  dispofftime %i (%f)\n", (int)(ega->dispontime >> 32), shown * c,
                  (int)(ega->dispofftime >> 32), off * c);
}

// Runs twice per scan line. The first phase draws the line and starts the blanking interval; the
// second advances the row and line counters and starts the visible interval. The counters are
// therefore ready for the following line before it is drawn.
void ega_poll(void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    if (!ega->line_phase) {
        timer_advance_enable(&ega->timer, ega->dispofftime);
        ega->status |= 1;
        ega->line_phase = 1;
        if (ega->display_on) {
            if (ega->first_line == 2000) {
                ega->first_line = ega->display_line;
                video_wait_for_buffer();
            }
            if (buffer32 && (unsigned)ega->display_line < (unsigned)buffer32->h)
                draw_line(ega, buffer32->line[ega->display_line]);
            if (ega->display_line > ega->last_line)
                ega->last_line = ega->display_line;
        }
        const int before = ega->display_line;
        ega->display_line++;
        // retrace_lines is zero on the first call after frame_end, which keeps the retrace bit set
        // for at least one line even if the end value already matches.
        if ((ega->status & 8) && ega->retrace_lines && (ega->display_line & 0x0F) == (ega->crtc[0x11] & 0x0F))
            ega->status &= ~8;
        ega->retrace_lines++;
        if (before >= 500)
            ega->display_line = 0;
        return;
    }

    timer_advance_enable(&ega->timer, ega->dispontime);
    if (ega->display_on)
        ega->status &= ~1;
    ega->line_phase = 0;
    // This test comes before the row advances and the start test comes after, so both limits are
    // inclusive: start 6 and end 7 show the cursor on rows 6 and 7.
    if (ega->row_scan == (ega->crtc[0x0B] & 0x1F))
        ega->cursor_in_row = 0;
    if (ega->display_on) {
        if (ega->row_scan == (ega->crtc[9] & 0x1F)) {
            ega->row_scan = 0;
            if (!(ega->crtc[0x0B] & 0x1F))
                ega->cursor_in_row = 0;
            // The offset register counts pairs of plane addresses, eight bytes of video memory. An
            // 80-column screen uses 40, which moves on 320 bytes, or 80 characters of four.
            ega->row_start = (ega->row_start + ega->row_offset * 8) & ega->vram_mask;
        } else {
            ega->row_scan = (ega->row_scan + 1) & 0x1F;
        }
        ega->display_addr = ega->row_start;
    }
    ega->line_counter = (ega->line_counter + 1) & 0x3FF;

    // From the split line down the picture comes from address 0, and bit 5 of attribute register
    // 0x10 also stops that part from panning.
    if (ega->line_counter == ega->split_line) {
        ega->display_addr = ega->row_start = 0;
        if (ega->attr[0x10] & 0x20)
            ega->pel_pan = 0;
    }
    if (ega->line_counter == ega->display_end) {
        ega->display_on = 0;
        ega->cursor_visible = (ega->crtc[0x0A] & 0x20) ? 0 : (ega->blink_count & 0x10);
        // Bit 4 of blink_count changes every 16 frames. Forcing a redraw at that moment lets
        // blinking text and the cursor change even when nothing was written; in other frames the
        // pending redraw count runs down by one.
        if (!(ega->gc[6] & 1) && !(ega->blink_count & 0x0F)) {
            ega->blink_count++;
            fullchange = 1;
        } else {
            ega->blink_count++;
            if (fullchange)
                fullchange--;
        }
    }
    if (ega->line_counter == ega->vsync_start)
        frame_end(ega);
    // Row scan preset and panning are latched here, once per frame, so the top row can start
    // partway through a character for smooth scrolling.
    if (ega->line_counter == ega->vertical_total) {
        ega->line_counter = 0;
        ega->row_scan = ega->crtc[8] & 0x1F;
        ega->display_on = 1;
        ega->display_line = 0;
        ega->pel_pan = ega->attr[0x13] & 7;
    }
    if (ega->row_scan == (ega->crtc[0x0A] & 0x1F))
        ega->cursor_in_row = 1;
}

// ---------------------------------------------------------------------------------------------
// Video memory

void ega_write(uint32_t addr, uint8_t val, void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    egawrites++;
    cpu_state.cycles -= video_timing_write_b;
    cycles_lost += video_timing_write_b;

    uint32_t a = window_offset(addr);
    unsigned mask = ega->plane_mask;
    if (ega->odd_even_write) {
        // Even addresses reach planes 0 and 2, odd ones planes 1 and 3: a plane mask of 3 becomes
        // 1 or 2. This must use the address before odd_even_offset replaces bit 0.
        mask = (mask & 5) << (a & 1);
        a = odd_even_offset(a);
    }
    // Accesses past the fitted memory are dropped. With 64 kB each plane holds 16 kB, so this
    // starts at plane address 0x4000.
    if (a * 4 >= (uint32_t)ega->vram_limit)
        return;
    if (!(ega->gc[6] & 1))
        fullchange = 2;

    uint8_t *dst = &ega->vram[(a * 4) & (EGA_VRAM_SIZE - 1)];
    const uint8_t bm = ega->gc[8];
    const int func = (ega->gc[3] >> 3) & 3;
    switch (ega->write_mode) {
    case 0: {
        const uint8_t v = ega_rotate[ega->gc[3] & 7][val];
        // With no set/reset, no logic function and a full bit mask the latches cannot affect the
        // result, so the byte is stored directly.
        if (!ega->gc[1] && !func && bm == 0xFF) {
            for (int i = 0; i < 4; i++)
                if (mask & (1u << i))
                    dst[i] = v;
            break;
        }
        for (int i = 0; i < 4; i++)
            if (mask & (1u << i)) {
                const uint8_t src = (ega->gc[1] & (1 << i)) ? ((ega->gc[0] & (1 << i)) ? 0xFF : 0x00) : v;
                dst[i] = combine(func, src, bm, ega->latch[i]);
            }
        break;
    }
    // Copies the latches filled by the last read, moving four planes with one CPU access; the data
    // byte and bit mask play no part.
    case 1:
        for (int i = 0; i < 4; i++)
            if (mask & (1u << i))
                dst[i] = ega->latch[i];
        break;
    // Here the data byte is a colour: each of its low four bits fills the whole byte of its plane
    // before the function and mask apply.
    case 2:
        for (int i = 0; i < 4; i++)
            if (mask & (1u << i))
                dst[i] = combine(func, (val & (1 << i)) ? 0xFF : 0x00, bm, ega->latch[i]);
        break;
    default:
        break;
    }
}

uint8_t ega_read(uint32_t addr, void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    egareads++;
    cpu_state.cycles -= video_timing_read_b;
    cycles_lost += video_timing_read_b;

    uint32_t a = window_offset(addr);
    int plane = ega->read_plane & 3;
    if (ega->odd_even_read) {
        plane = (ega->read_plane & 2) | (int)(addr & 1);
        a = odd_even_offset(a);
    }
    if (a * 4 >= (uint32_t)ega->vram_limit)
        return 0xFF;
    const uint8_t *src = &ega->vram[(a * 4) & (EGA_VRAM_SIZE - 1)];
    // The latches are loaded in both read modes, because later writes merge with them.
    memcpy(ega->latch, src, 4);
    if (ega->read_mode) {
        // Collects the bits that differ from the compare colour, so the inverted result has a 1
        // for each matching pixel. Despite the register's name, a set bit makes a plane count;
        // with none set the result is 0xFF.
        uint8_t temp = 0;
        for (int i = 0; i < 4; i++)
            if (ega->colour_dont_care & (1 << i))
                temp |= ega->latch[i] ^ ((ega->colour_compare & (1 << i)) ? 0xFF : 0x00);
        return (uint8_t)~temp;
    }
    return ega->latch[plane];
}

// ---------------------------------------------------------------------------------------------
// Status and save states

void ega_add_status_info(char *s, int max_len, void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    char temp[128];
    auto add = [&](const char *line) {
        size_t have = strlen(s);
        if (max_len > 0 && have < (size_t)max_len - 1)
            strncat(s, line, (size_t)max_len - 1 - have);
    };
    if (!ega->bpp)
        snprintf(temp, sizeof(temp), "EGA in text mode\n");
    else
        snprintf(temp, sizeof(temp), "EGA colour depth : %i bpp\n", ega->bpp);
    add(temp);
    snprintf(temp, sizeof(temp), "EGA resolution : %i x %i\n", ega->res_x, ega->res_y);
    add(temp);
    // The count covers the frames since the previous call, so it is a rate in Hz only if this is
    // called once a second.
    snprintf(temp, sizeof(temp), "EGA refresh rate : %i Hz\n\n", ega->frames);
    add(temp);
    ega->frames = 0;
}

// Rebuilds what depends on the restored registers but lives outside the saved bytes: the memory
// window, the colour table pointer and the line timing.
void ega_state_loaded(void *p)
{
    ega_t *ega = static_cast<ega_t *>(p);
    place_mapping(ega, ega->gc[6]);
    ega->colour_table = ega->line200 ? pallook16 : pallook64;
    ega_recalctimings(ega);
}

void ega_state(void *p, ss_dev_t *d)
{
    static const ss_keep_t keep[] = {SS_KEEP(ega_t, mapping), SS_KEEP(ega_t, bios_rom), SS_KEEP(ega_t, colour_table),
                                     SS_KEEP(ega_t, timer), SS_KEEP(ega_t, vram), SS_KEEP_END};
    ega_t *ega = static_cast<ega_t *>(p);
    d->state = ega;
    d->size = sizeof(ega_t);
    d->keep = keep;
    // ega_t holds just a pointer to video memory, so its contents are handed over as a separate
    // block, at full size whatever memory is configured.
    d->extra[0] = ega->vram;
    d->extra_len[0] = EGA_VRAM_SIZE;
    d->extra[1] = &egaswitchread;
    d->extra_len[1] = sizeof(egaswitchread);
    d->check = ega_state_check;
    d->loaded = ega_state_loaded;
}
