// Amstrad PC1512 built-in display. The CRTC registers only give the character height, cursor
// and start address: every scanline lasts 114 character clocks, a frame has 262 or more
// scanlines of which at most 200 are shown, always 640 pixels wide.
#include "video/vid_pc1512.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_cga.h"
#include "video/video.h"

namespace {

// Emulates the display one scanline at a time from a timer. Each line takes two pc1512_poll calls:
// the first draws the row into buffer32 from the registers as they stand, the second advances the
// row, cursor and frame counters and, at the end of a frame, calls frame_end to copy the picture
// out. The port handlers only store registers, so a change shows from the next drawn line.
// mem_addr links the two halves: the drawing functions move it along the row, and the poll either
// rewinds it to row_addr or keeps it as the start of the next row.
constexpr int PC1512_LINES = 360;
constexpr int MAX_W = 2048 - 16; // a line is W + 16 pixels of a 2,048-pixel bitmap row

inline bool sixteen_colour(const pc1512_t *pc) { return (pc->mode & 0x12) == 0x12; }

// The address is 14 bits wide and counts two-byte units, which is why the drawing code shifts it
// left by one.
inline uint16_t start_address(const pc1512_t *pc) { return (uint16_t)(((pc->crtc[12] & 0x3F) << 8) | pc->crtc[13]); }

inline uint16_t cursor_address(const pc1512_t *pc) { return (uint16_t)(((pc->crtc[14] & 0x3F) << 8) | pc->crtc[15]); }

inline int line_width(const pc1512_t *pc)
{
    // Register 1 counts characters of 8 or 16 pixels: 80 in the 80-column mode gives 640, while
    // 200 in a wide mode would give 3,200 and is cut to 2,032. The result only places the right
    // border; the drawing functions always produce 640 pixels.
    int w = pc->crtc[1] * ((pc->mode & 1) ? 8 : 16);
    return w < MAX_W ? w : MAX_W;
}

inline void fill(uint32_t *row, int from, int to, uint32_t colour)
{
    for (int x = from; x < to; x++)
        row[x] = colour;
}

void draw_text(pc1512_t *pc, uint32_t *out)
{
    const bool wide = !(pc->mode & 1);
    const int cells = wide ? 40 : 80, step = wide ? 2 : 1;
    const uint16_t ca = cursor_address(pc);
    for (int x = 0; x < cells; x++) {
        // The mask wraps the address within the first 16 KB and keeps it even, so character and
        // attribute stay paired.
        const int a = (pc->mem_addr << 1) & 0x3FFE;
        const uint8_t chr = pc->vram[a], attr = pc->vram[a + 1];
        const bool cursor = pc->mem_addr == ca && pc->in_cursor && pc->blink_on;
        uint8_t fg = attr & 15, bg;
        // With mode bit 5 set, attribute bit 7 means blinking and leaves eight background colours;
        // with it clear, the bit belongs to the background and gives sixteen. Blinking hides the
        // glyph by drawing it in the background colour.
        if (pc->mode & 0x20) {
            bg = (attr >> 4) & 7;
            // 80-column cells spare the cursor from blinking; 40-column cells do not.
            if ((pc->blink & 16) && (attr & 0x80) && (wide || !cursor))
                fg = bg;
        } else {
            bg = attr >> 4;
        }
        // Glyphs have eight lines, so taller character rows repeat them. With font bank 3,
        // glyph_base is 768 and character 65 uses glyph 833.
        const uint8_t dat = fontdat[(pc->glyph_base + chr) & 2047][pc->row_scan & 7];
        uint32_t *cell = out + x * 8 * step;
        for (int c = 0; c < 8; c++) {
            uint32_t col = cgapal[((dat >> (7 - c)) & 1) ? fg : bg];
            // The cursor inverts the whole cell on its scanlines, so it stays visible on most
            // colours.
            if (cursor)
                col ^= 0xFFFFFF;
            for (int s = 0; s < step; s++)
                cell[c * step + s] = col;
        }
        pc->mem_addr++;
    }
}

void draw_graphics(pc1512_t *pc, uint32_t *out)
{
    if (!sixteen_colour(pc)) {
        uint8_t cols[4];
        cols[0] = pc->colour_select & 15;
        const uint8_t i = (pc->colour_select & 0x10) ? 8 : 0;
        // Mode bit 2 takes precedence over the palette choice in bit 5 of colour_select. Bit 4
        // adds 8 to the three foreground colours but not to the background.
        if (pc->mode & 4) {
            cols[1] = i + 3, cols[2] = i + 4, cols[3] = i + 7;
        } else if (pc->colour_select & 0x20) {
            cols[1] = i + 3, cols[2] = i + 5, cols[3] = i + 7;
        } else {
            cols[1] = i + 2, cols[2] = i + 4, cols[3] = i + 6;
        }
        for (int x = 0; x < 40; x++) {
            // Odd scanlines live 8 KB above the even ones: with row_scan 1 and mem_addr 40 the
            // word is at 2000h + 50h = 2050h.
            const int a = ((pc->row_scan & 1) << 13) + ((pc->mem_addr & 0xFFF) << 1);
            uint16_t dat = (uint16_t)((pc->vram[a] << 8) | pc->vram[a + 1]);
            pc->mem_addr++;
            for (int c = 0; c < 8; c++) {
                // The top two bits select the colour, and each pixel is written twice: 40 words of
                // 8 pixels fill 640 columns.
                out[(x << 4) + (c << 1)] = out[(x << 4) + (c << 1) + 1] = cgapal[cols[dat >> 14]];
                dat <<= 2;
            }
        }
        return;
    }
    // In this mode the low bits of colour_select act as a plane mask and not as a colour.
    const uint8_t enable = pc->colour_select & 15;
    for (int x = 0; x < 40; x++) {
        const int a = ((pc->row_scan & 1) << 13) + ((pc->mem_addr & 0xFFF) << 1);
        uint16_t planes[4];
        for (int n = 0; n < 4; n++) {
            const uint8_t *plane = pc->vram + n * PC1512_PLANE_SIZE;
            planes[n] = (uint16_t)((plane[a] << 8) | plane[a + 1]);
        }
        pc->mem_addr++;
        for (int c = 0; c < 16; c++) {
            const int bit = 15 - c;
            // Plane n supplies bit n of the colour. Bits set in planes 0 and 2 give colour 5; with
            // enable at 3 only colour 1 remains.
            const uint8_t col = (uint8_t)(((planes[0] >> bit) & 1) | (((planes[1] >> bit) & 1) << 1) |
                                          (((planes[2] >> bit) & 1) << 2) | (((planes[3] >> bit) & 1) << 3));
            out[(x << 4) + c] = cgapal[col & enable];
        }
    }
}

void frame_end(pc1512_t *pc)
{
    // Makes last_line exclusive: rows 38 to 237 give a height of 200.
    pc->last_line++;
    const int height = pc->last_line - pc->first_line;
    // The width is fixed at 640 pixels plus an 8-pixel border on each side.
    if (xsize != 656 || height != ysize) {
        xsize = 656;
        ysize = height < 32 ? 200 : height;
    }
    // Four rows above and four below the picture are copied as the vertical border.
    video_blit_memtoscreen(0, pc->first_line - 4, 0, height + 8, xsize, height + 8);
    frames++;

    video_res_x = xsize - 16;
    video_res_y = ysize;
    // Text modes report their size in characters: 640 / 8 = 80 columns, and 200 lines with
    // register 9 at 7 make 25 rows. A video_bpp of 0 marks text.
    if (pc->mode & 1) {
        video_res_x /= 8;
        video_res_y = ysize / (pc->crtc[9] + 1);
        video_bpp = 0;
    } else if (!(pc->mode & 2)) {
        video_res_x /= 16;
        video_res_y = ysize / (pc->crtc[9] + 1);
        video_bpp = 0;
    } else if (sixteen_colour(pc)) {
        video_bpp = 4;
    } else {
        video_res_x /= 2;
        video_bpp = 2;
    }
    // 1000 lies above any displine, so the first shown line of the next frame always replaces it.
    pc->first_line = 1000;
    pc->last_line = 0;
    pc->blink++;
}

void set_timing(pc1512_t *pc)
{
    // The 80 shown and 34 hidden character clocks are constants, so no CRTC write can change the
    // line length.
    pc->dispontime = (uint64_t)(80.0 * (double)CGACONST);
    pc->dispofftime = (uint64_t)(34.0 * (double)CGACONST);
}

} // namespace

const device_config_t pc1512_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"PC-CM (Colour)", 0}, {"PC-MM (Monochrome)", 5}, {""}}},
    {"codepage", "Hardware font", CONFIG_SELECTION, "", 3, {{"US English", 3}, {"Danish", 1}, {"Greek", 0}, {""}}},
    {"", "", CONFIG_END},
};

const device_t pc1512_device = {
    "Amstrad PC1512 (video)", 0, pc1512_init, pc1512_close, nullptr, pc1512_speed_changed, nullptr, nullptr,
    pc1512_config,
};

void pc1512_speed_changed(void *p) { set_timing(static_cast<pc1512_t *>(p)); }

void pc1512_out(uint16_t addr, uint8_t val, void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    switch (addr) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        pc->crtc_index = val & 31;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const int i = pc->crtc_index;
        const uint8_t old = pc->crtc[i];
        pc->crtc[i] = val & crtcmask[i];
        // Registers 14 and 15, the cursor position, are left out with 16, so moving the cursor
        // does not force a full redraw.
        if (old != val && i != 14 && i != 15 && i != 16) {
            fullchange = changeframecount;
            set_timing(pc);
        }
        break;
    }
    case 0x3D8:
        // Only the change into 16-colour mode resets the plane registers to write all and read
        // plane 0; writing the same mode again keeps the program's selection.
        if ((val & 0x12) == 0x12 && !sixteen_colour(pc)) {
            pc->plane_write = 0x0F;
            pc->plane_read = 0;
        }
        pc->mode = val;
        break;
    case 0x3D9:
        pc->colour_select = val;
        break;
    case 0x3DD:
        pc->plane_write = val;
        break;
    case 0x3DE:
        pc->plane_read = val & 3;
        break;
    case 0x3DF:
        pc->border = val;
        break;
    default:
        break;
    }
}

uint8_t pc1512_in(uint16_t addr, void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)pc->crtc_index;
    case 0x3D5:
        return pc->crtc[pc->crtc_index];
    case 0x3DA: {
        const uint8_t v = pc->status;
        // Bit 0 flips on every read and does not follow the beam, so a loop waiting for either
        // state ends within two reads. Bit 3 comes from pc1512_poll.
        pc->status ^= 1;
        return v;
    }
    default:
        return 0xFF;
    }
}

void pc1512_write(uint32_t addr, uint8_t val, void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    egawrites++;
    cpu_state.cycles -= 12;
    // The 32 KB window shows the same 16 KB twice: BC000h is again offset 0. Outside the 16-colour
    // mode only the first plane is reached.
    const uint32_t offset = addr & 0x3FFF;
    if (!sixteen_colour(pc)) {
        pc->vram[offset] = val;
        return;
    }
    for (int n = 0; n < 4; n++)
        if (pc->plane_write & (1 << n))
            pc->vram[n * PC1512_PLANE_SIZE + offset] = val;
}

uint8_t pc1512_read(uint32_t addr, void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    egareads++;
    cpu_state.cycles -= 12;
    const uint32_t offset = addr & 0x3FFF;
    // A read returns one plane, whereas a write may store into several at once.
    return sixteen_colour(pc) ? pc->vram[pc->plane_read * PC1512_PLANE_SIZE + offset] : pc->vram[offset];
}

void pc1512_poll(void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    // The timer is re-armed first in both phases, with the length of the phase that now begins.
    if (!pc->line_phase) {
        timer_advance_enable(&pc->timer, pc->dispofftime);
        pc->line_phase = 1;
        const int w = line_width(pc);
        const bool sixteen = sixteen_colour(pc);
        if (pc->dispon) {
            // True once per frame, at its first shown line; waiting here keeps the drawing from
            // overwriting rows that are still being copied.
            if (pc->displine < pc->first_line) {
                pc->first_line = pc->displine;
                video_wait_for_buffer();
            }
            pc->last_line = pc->displine;
            if (buffer32) {
                uint32_t *row = buffer32->line[pc->displine];
                fill(row, 0, 8, cgapal[sixteen ? (pc->border & 15) : (pc->colour_select & 15)]);
                fill(row, w + 8, w + 16, cgapal[sixteen ? 0 : (pc->colour_select & 15)]);
                if ((pc->mode & 1) || !(pc->mode & 2))
                    draw_text(pc, row + 8);
                else
                    draw_graphics(pc, row + 8);
            }
        } else if (buffer32) {
            // Rows around the display belong to the rectangle the last copy may still read.
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            fill(buffer32->line[pc->displine], 0, w + 16, cgapal[sixteen ? 0 : (pc->colour_select & 15)]);
        }
        if (pc->vsync_left)
            pc->status |= 8;
        pc->displine++;
        // Keeps the row index within the bitmap when register 9 delays the end of the frame.
        if (pc->displine >= PC1512_LINES)
            pc->displine = 0;
        return;
    }

    timer_advance_enable(&pc->timer, pc->dispontime);
    // Checked after a line is drawn, so the 200th line is still shown.
    if (pc->last_line - pc->first_line == 199)
        pc->dispon = 0; // at most 200 displayed lines
    pc->line_phase = 0;
    if (pc->vsync_left) {
        pc->vsync_left--;
        if (!pc->vsync_left)
            pc->status &= ~8;
    }
    if (pc->row_scan == (pc->crtc[11] & 31)) {
        pc->in_cursor = 0;
        pc->coff = 1;
    }
    if (pc->in_vadjust) {
        pc->row_scan = (pc->row_scan + 1) & 31;
        pc->mem_addr = pc->row_addr;
        pc->in_vadjust--;
        // The display starts here: the start address is read once per frame, so a change during
        // the picture waits for the next one.
        if (!pc->in_vadjust) {
            pc->dispon = 1;
            pc->mem_addr = pc->row_addr = start_address(pc);
            pc->row_scan = 0;
        }
    } else if (pc->row_scan == pc->crtc[9]) {
        // The drawing has moved mem_addr past the row, which makes it the start of the next one.
        pc->row_addr = pc->mem_addr;
        pc->row_scan = 0;
        // displine already counts the line just finished. With 8-line rows the fourth row ends at
        // 32, the six extra lines follow and row 38 is the first one shown; from there 28 rows
        // lead to 262, the end of the frame.
        if (pc->displine == 32) {
            pc->in_vadjust = 6; // the displayed frame starts 6 scanlines later
            // The value 01 in bits 6-5 of register 10 hides the cursor; otherwise it changes state
            // every 16 frames.
            pc->blink_on = ((pc->crtc[10] & 0x60) == 0x20) ? 0 : (pc->blink & 16);
        } else if (pc->displine >= 262) {
            pc->dispon = 0;
            pc->displine = 0;
            pc->vsync_left = 46;
            frame_end(pc);
        }
    } else {
        pc->row_scan = (pc->row_scan + 1) & 31;
        // The same character row continues, so the address the drawing advanced is rewound.
        pc->mem_addr = pc->row_addr;
    }
    if (pc->row_scan == (pc->crtc[10] & 31))
        pc->in_cursor = 1;
}

void *pc1512_init(const device_t *info)
{
    pc1512_t *pc = static_cast<pc1512_t *>(calloc(1, sizeof(pc1512_t)));
    if (!pc)
        return nullptr;
    pc->vram = static_cast<uint8_t *>(calloc(1, PC1512_VRAM_SIZE));
    if (!pc->vram) {
        free(pc);
        return nullptr;
    }
    pc->colour_select = 0x07;
    pc->mode = 0x12;
    // Each font bank has 256 glyphs, so the codepage setting serves directly as the bank number.
    pc->glyph_base = (device_get_config_int(info, "codepage") & 3) * 256;
    pc->first_line = 1000;
    timer_add(&pc->timer, pc1512_poll, pc, 1);
    mem_mapping_add(&pc->mapping, 0xB8000, 0x8000, pc1512_read, nullptr, nullptr, pc1512_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, pc);
    io_sethandler(0x3D0, 0x10, pc1512_in, nullptr, nullptr, pc1512_out, nullptr, nullptr, pc);
    cgapal_rebuild(device_get_config_int(info, "display_type"), 0);
    return pc;
}

void pc1512_close(void *p)
{
    pc1512_t *pc = static_cast<pc1512_t *>(p);
    // The mapping and port handlers refer to pc and must be gone before it is freed.
    mem_mapping_remove(&pc->mapping);
    io_removehandler(0x3D0, 0x10, pc1512_in, nullptr, nullptr, pc1512_out, nullptr, nullptr, pc);
    free(pc->vram);
    free(pc);
}
