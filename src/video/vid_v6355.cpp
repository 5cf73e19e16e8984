// Yamaha V6355D. The CGA's line walk, with the frame built from the display-size register:
// rows of 8 (text) or 2 (graphics) lines, the display for the register's line count, the
// retrace 24 lines later and 6 adjust lines after the last row.
#include "video/vid_v6355.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/plat.h"
#include "cpu/cpu.h"
#include "video/vid_cga.h"
#include "video/vid_cga_comp.h"
#include "video/video.h"

namespace {

// The row counter holds the 129 rows of a 204-line graphics frame.
constexpr cga_walk_t v6355_walk = {255, 360, 8};

// [attribute][blink phase][0 background, 1 foreground] colour numbers of monochrome text.
uint8_t mdamap[256][2][2];

// Fills in the ordinary case first and then overwrites the exceptions, so the loops must stay in
// this order. Ordinary attributes give colour 7, or 15 with bit 3 set, on black, and vanish in
// blink phase 1.
void build_mdamap()
{
    for (int c = 0; c < 256; c++) {
        mdamap[c][0][0] = mdamap[c][1][0] = mdamap[c][1][1] = 0;
        mdamap[c][0][1] = (uint8_t)((c & 8) | 7);
    }
    // Inverse video: black on 15, with the whole cell turning to 15 in blink phase 1.
    for (int c : {0x70, 0xF0}) {
        mdamap[c][0][0] = 0x0F;
        mdamap[c][0][1] = 0;
        mdamap[c][1][0] = mdamap[c][1][1] = 0x0F;
    }
    for (int c : {0x78, 0xF8}) {
        mdamap[c][0][0] = 0x0F;
        mdamap[c][0][1] = 0x07;
        mdamap[c][1][0] = mdamap[c][1][1] = 0x0F;
    }
    // These attributes show nothing in either phase.
    for (int c : {0x00, 0x08, 0x80, 0x88})
        mdamap[c][0][1] = mdamap[c][1][1] = 0;
}

// Scan lines per character row.
inline int row_lines(const v6355_t *v) { return (v->mode & 2) ? 2 : 8; }

// Replaces the vertical values from the CRTC with ones derived from the height. For 200 lines,
// text gets 25 displayed rows, retrace at 28 and a total of 31; graphics gets 100, 112 and 127.
cga_vgeom_t vgeom(const v6355_t *v)
{
    cga_vgeom_t g = cga_crtc_vgeom(v->crtc);
    const int h = v6355_height(v), d = row_lines(v);
    g.max_scan = d - 1;
    g.vdisplayed = h / d;
    g.vsync = (h + 24) / d;
    g.vtotal = (h + 54) / d;
    g.vadjust = 6;
    return g;
}

// An entry takes two registers: red in the low bits of the first, green in bits 4-6 and blue in
// bits 0-2 of the second. Each 3-bit level is stretched to 8 bits, so 4 becomes 145 and 7 becomes
// 255.
void set_true_colour(v6355_t *v, int entry)
{
    const uint8_t a = v->regs[0x40 + 2 * entry], b = v->regs[0x41 + 2 * entry];
    const uint32_t r = (a & 7) * 255 / 7, g = ((b >> 4) & 7) * 255 / 7, bl = (b & 7) * 255 / 7;
    v->true_palette[entry] = (r << 16) | (g << 8) | bl;
}

// High-resolution graphics, with mode bits 1 and 4 both set, has a black border because the colour
// register holds its foreground there.
inline uint8_t border_colour(const v6355_t *v) { return ((v->mode & 0x12) == 0x12) ? 0 : (v->colour & 0xF); }

// Background and foreground of a text cell.
inline void text_colours(const v6355_t *v, uint8_t attr, uint8_t &bg, uint8_t &fg)
{
    if (v->regs[0x66] & 0x40) {
        // Phase 1 needs blinking enabled, the blink counter in its second half and bit 7 set in
        // the attribute.
        const int phase = ((v->mode & 0x20) && (v->blink & 8)) ? (attr >> 7) : 0;
        bg = mdamap[attr][phase][0];
        fg = mdamap[attr][phase][1];
        return;
    }
    fg = attr & 15;
    // With blinking enabled, attribute bit 7 means blink and leaves eight backgrounds; otherwise
    // it is the background's intensity, giving sixteen.
    if (v->mode & 0x20) {
        bg = (attr >> 4) & 7;
        if ((v->blink & 8) && (attr & 0x80))
            fg = bg;
    } else {
        bg = attr >> 4;
    }
}

// Draws one scan line of character cells as colour numbers and leaves mem_addr advanced by one per
// cell. 80-column text comes from row_latch, filled by v6355_poll, while wide 40-column text is
// read from video memory as it is drawn.
void text_line(v6355_t *v, uint8_t *out, bool wide)
{
    const int w = v6355_width(v);
    const int cells = wide ? w / 16 : w / 8;
    const uint16_t ca = (uint16_t)(((v->crtc[14] & 0x3F) << 8) | v->crtc[15]);
    const bool video_on = v->mode & 8;
    const bool underline_on = v->regs[0x66] & 0x80;
    const int sc = v->row_scan & 7;
    for (int k = 0; k < cells; k++) {
        uint8_t chr = 0, attr = 0;
        if (video_on) {
            if (wide) {
                // The mask keeps the address even and within 16 KB, so the attribute at a + 1 is
                // also in range.
                const int a = (v->mem_addr << 1) & 0x3FFE;
                chr = v->vram[a];
                attr = v->vram[a + 1];
            } else {
                chr = v->row_latch[k << 1];
                attr = v->row_latch[(k << 1) + 1];
            }
        }
        uint8_t bg, fg;
        text_colours(v, attr, bg, fg);
        // Both colours are inverted under the cursor: 7 on 0 becomes 8 on 15.
        if (v->mem_addr == ca && v->in_cursor && v->blink_on) {
            fg ^= 15;
            bg ^= 15;
        }
        uint8_t dat = fontdat[chr][sc];
        // Only attributes whose low three bits are 1 are underlined, on the last line of the cell.
        if (underline_on && sc == 7 && (attr & 7) == 1)
            dat = 0xFF;
        for (int c = 0; c < 8; c++) {
            const uint8_t p = (dat & (0x80 >> c)) ? fg : bg;
            if (wide)
                out[(k << 4) + (c << 1)] = out[(k << 4) + (c << 1) + 1] = p;
            else
                out[(k << 3) + c] = p;
        }
        v->mem_addr++;
    }
}

// Draws one graphics line from 16-bit words, each giving 16 single pixels or 8 doubled ones. With
// the video bit off, the words count as 0 but mem_addr still advances.
void graphics_line(v6355_t *v, uint8_t *out)
{
    const int words = v6355_width(v) / 16;
    const bool video_on = v->mode & 8;
    uint8_t cols[4];
    // One bit per pixel needs just two entries, as dat >> 15 is 0 or 1.
    if (v->mode & 0x10) {
        cols[0] = 0;
        cols[1] = v->colour & 0xF;
    } else {
        cols[0] = v->colour & 0xF;
        // Adds 8 to the three foreground colours, so 3, 4, 7 becomes 11, 12, 15. Mode bit 2 takes
        // precedence over the palette choice in colour bit 5.
        const uint8_t i = (v->colour & 0x10) ? 8 : 0;
        if (v->mode & 4)
            cols[1] = i + 3, cols[2] = i + 4, cols[3] = i + 7;
        else if (v->colour & 0x20)
            cols[1] = i + 3, cols[2] = i + 5, cols[3] = i + 7;
        else
            cols[1] = i + 2, cols[2] = i + 4, cols[3] = i + 6;
    }
    for (int x = 0; x < words; x++) {
        // The low bit of the scan line selects the 8 KB half with the odd or even lines. The
        // masked address reaches at most 3FFEh, so the second byte still fits in 16 KB.
        const int a = ((v->row_scan & 1) << 13) + ((v->mem_addr & 0xFFF) << 1);
        uint16_t dat = video_on ? (uint16_t)((v->vram[a] << 8) | v->vram[a + 1]) : 0;
        v->mem_addr++;
        if (v->mode & 0x10) {
            for (int c = 0; c < 16; c++, dat <<= 1)
                out[(x << 4) + c] = cols[dat >> 15];
        } else {
            for (int c = 0; c < 8; c++, dat <<= 2)
                out[(x << 4) + (c << 1)] = out[(x << 4) + (c << 1) + 1] = cols[dat >> 14];
        }
    }
}

// Colour numbers to pixels of bitmap row y by the display type.
void output_line(v6355_t *v, const uint8_t *px, int n, int y)
{
    uint32_t *row = buffer32->line[y];
    if (v->display_type == 1) {
        // For composite output, colour numbers are first packed as bytes at the start of the row,
        // then converted in place. The length is passed in groups of four pixels: 656 becomes 164.
        uint8_t *bytes = reinterpret_cast<uint8_t *>(row);
        for (int c = 0; c < n; c++)
            bytes[c] = px[c] & 15;
        Composite_Process(v->mode, 0, (uint32_t)(n >> 2), bytes);
    } else if (v->display_type == 6) {
        for (int c = 0; c < n; c++)
            row[c] = v->true_palette[px[c] & 15];
    } else {
        for (int c = 0; c < n; c++)
            row[c] = cgapal[px[c] & 15];
    }
}

// Builds the line as colour numbers and converts it to pixels last. The buffer has 8 border pixels
// on each side of up to 640, and filling it with the border colour first takes care of lines
// outside the display.
void draw_line(v6355_t *v, bool displayed)
{
    uint8_t px[640 + 16];
    const int w = v6355_width(v);
    const uint8_t border = border_colour(v);
    memset(px, border, sizeof(px));
    if (displayed) {
        if (v->mode & 1)
            text_line(v, px + 8, false);
        else if (v->mode & 2)
            graphics_line(v, px + 8);
        else
            text_line(v, px + 8, true);
        // Drawn after the picture because its masks combine with the colour numbers already there.
        v6355_pointer(v, px);
    }
    // The line is composed even without a bitmap, so mem_addr moves on just the same.
    if (buffer32)
        output_line(v, px, w + 16, v->displine);
}

void frame_end(v6355_t *v)
{
    // Neither 640 nor 512 has this bit set, so the OR adds the 16 border pixels: 656 or 528.
    const int width = v6355_width(v) | 16;
    const int height = v->last_line - v->first_line + 1;
    if (width != xsize || height != ysize) {
        xsize = width;
        // A frame of fewer than 32 lines is shown with a height of 200.
        ysize = height < 32 ? 200 : height;
    }
    // Four lines above and four below the picture are included as border.
    video_blit_memtoscreen(0, v->first_line - 4, 0, height + 8, width, height + 8);
    frames++;
    video_res_x = width - 16;
    video_res_y = height;
    // Text modes report their size in characters, 80 by 25 for 640 by 200, and a depth of 0.
    // Low-resolution graphics halves the width because each pixel was drawn twice.
    if ((v->mode & 1) || !(v->mode & 2)) {
        video_res_x /= (v->mode & 1) ? 8 : 16;
        video_res_y /= row_lines(v);
        video_bpp = 0;
    } else if (v->mode & 0x10) {
        video_bpp = 1;
    } else {
        video_res_x /= 2;
        video_bpp = 2;
    }
}

} // namespace

const device_config_t v6355_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Truecolour", 6}, {"Green Monochrome", 3}, {"Amber Monochrome", 4},
      {"White Monochrome", 5}, {"Composite", 1}, {""}}},
    {"composite_type", "Composite type", CONFIG_SELECTION, "", 0, {{"Old", 0}, {"New", 1}, {""}}},
    {"contrast", "Alternate monochrome contrast", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

const device_t v6355d_device = {
    "Yamaha V6355D", 0, v6355_standalone_init, v6355_close, nullptr, v6355_speed_changed, nullptr, nullptr,
    v6355_config,
};

int v6355_width(const v6355_t *v) { return (v->regs[0x65] & 4) ? 512 : 640; }

// The low two bits of register 65h select the height; v6355_standalone_init presets them to 1,
// which is 200 lines.
int v6355_height(const v6355_t *v)
{
    static constexpr int heights[4] = {192, 200, 204, 64};
    return heights[v->regs[0x65] & 3];
}

void v6355_recalctimings(v6355_t *v)
{
    const int w = v6355_width(v);
    pclog_limited("Recalc - %i %i %i\n", w + 32, w, v->mode & 1);
    // The active part is w pixels of 8 per character clock; blanking takes 33 character clocks,
    // so a 640-pixel line lasts 113 clocks, as on the CGA.
    v->dispontime = (uint64_t)((w / 8) * (double)CGACONST);
    v->dispofftime = (uint64_t)(33 * (double)CGACONST);
}

void v6355_speed_changed(void *p) { v6355_recalctimings(static_cast<v6355_t *>(p)); }

void v6355_out(uint16_t addr, uint8_t val, void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    switch (addr) {
    // The index and data ports repeat through 3D0h-3D7h: even ports take the index, odd ports the
    // data.
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        v->crtc_index = val & 0x1F;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t old = v->crtc[v->crtc_index];
        v->crtc[v->crtc_index] = val & crtcmask[v->crtc_index];
        // Cursor address registers 14 and 15, along with 16, can change without new timings or a
        // full redraw.
        if (old != val && v->crtc_index != 14 && v->crtc_index != 15 && v->crtc_index != 16) {
            fullchange = changeframecount;
            v6355_recalctimings(v);
        }
        break;
    }
    case 0x3D8:
        // The composite colours are rebuilt only when mode bit 0 or 2 changes.
        if ((val ^ v->mode) & 5) {
            v->mode = val;
            update_cga16_color(val);
        }
        v->mode = val;
        break;
    case 0x3D9:
        v->colour = val;
        break;
    case 0x3DD:
        v->reg_index = val;
        break;
    case 0x3DE: {
        // An index beyond the bank stores nothing; the next data byte goes to register 0.
        const uint8_t i = v->reg_index;
        if (i < V6355_REGS) {
            v->regs[i] = val;
            // Palette registers come in pairs, so 42h and 43h both belong to entry 1. The entry is
            // recalculated after each byte.
            if (i >= 0x40 && i < 0x60)
                set_true_colour(v, (i - 0x40) >> 1);
        }
        v->reg_index = (i >= V6355_REGS - 1) ? 0 : (uint8_t)(i + 1);
        break;
    }
    default:
        break;
    }
}

// Only the CRTC index, CRTC data and status ports can be read; the others, including the register
// bank, return FFh.
uint8_t v6355_in(uint16_t addr, void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)v->crtc_index;
    case 0x3D5:
        return v->crtc[v->crtc_index];
    case 0x3DA:
        return v->status;
    default:
        return 0xFF;
    }
}

void v6355_write(uint32_t addr, uint8_t val, void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    // The 16 KB of memory appear twice in the 32 KB window. Each access also costs the CPU 4
    // cycles.
    v->vram[addr & 0x3FFF] = val;
    egawrites++;
    cpu_state.cycles -= 4;
}

uint8_t v6355_read(uint32_t addr, void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    cpu_state.cycles -= 4;
    egareads++;
    return v->vram[addr & 0x3FFF];
}

void v6355_pointer(v6355_t *v, uint8_t *line)
{
    const int r = v->displine - v->first_line;
    const int y = v->regs[0x63];
    if (r < y - 16 || r >= y)
        return;
    // With bit 0 of register 64h set, the pointer disappears for half of each blink period.
    if ((v->regs[0x64] & 1) && (v->blink & 8))
        return;
    const int row = r - y + 16;
    // The position counts in steps of two dots and lies 32 dots to the right of the pointer's left
    // edge: 0 in register 60h and 16 in 61h start it at dot 0.
    const int x0 = v->regs[0x60] * 512 + v->regs[0x61] * 2 - 32;
    const uint8_t and_val = v->regs[0x68] & 0xF, xor_val = v->regs[0x68] >> 4;
    for (int i = 0; i < 32; i++) {
        const int x = x0 + i;
        if (x < 0 || x >= 640)
            continue;
        // Each row takes two bytes, and two neighbouring dots share a bit. The AND mask occupies
        // registers 00h-1Fh and the XOR mask 20h-3Fh.
        const int byte = (row << 1) + (i >> 4);
        const uint8_t bit = (uint8_t)(0x80 >> ((i >> 1) & 7));
        uint8_t &p = line[8 + x];
        // AND is applied before XOR. With F0h in register 68h, a dot set in both masks is first
        // cleared to 0 and then turned to 15.
        if ((v->regs[0x64] & 2) && (v->regs[byte] & bit))
            p &= and_val;
        if ((v->regs[0x64] & 4) && (v->regs[0x20 + byte] & bit))
            p ^= xor_val;
    }
}

// Timer callback. cga_crtc_poll walks the frame and calls back to draw a line or finish a frame.
// The geometry is worked out afresh on each call, so register changes need no separate update.
void v6355_poll(void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    if (!cga_crtc_poll(v, v6355_walk, vgeom(v), [v](bool displayed) { draw_line(v, displayed); },
                       [v] { frame_end(v); }))
        return;
    // The row latch of 80-column text, taken as the active part begins.
    if (v->dispon && (v->mode & 1)) {
        // Two bytes per 8-pixel cell: 160 for 640 pixels, 128 for 512.
        const int n = v6355_width(v) / 4;
        for (int i = 0; i < n; i++)
            v->row_latch[i] = v->vram[((v->mem_addr << 1) + i) & 0x3FFF];
    }
}

// Prepares a structure that the caller provides, without allocating video memory or attaching the
// memory window and ports, which v6355_standalone_init does for itself.
void v6355_init(v6355_t *v)
{
    timer_add(&v->timer, v6355_poll, v, 1);
    v->display_type = 0;
    v->first_line = 1000;
}

void *v6355_standalone_init(const device_t *info)
{
    v6355_t *v = static_cast<v6355_t *>(calloc(1, sizeof(v6355_t)));
    if (!v)
        return nullptr;
    // The sixteen CGA colours on 3-bit levels: red, green, blue.
    static constexpr uint8_t levels[16][3] = {
        {0, 0, 0}, {0, 0, 4}, {0, 4, 0}, {0, 4, 4}, {4, 0, 0}, {4, 0, 4}, {4, 4, 0}, {4, 4, 4},
        {1, 1, 1}, {0, 0, 6}, {0, 6, 0}, {0, 6, 6}, {6, 0, 0}, {6, 0, 6}, {6, 6, 0}, {7, 7, 7},
    };
    for (int n = 0; n < 16; n++) {
        // These stores bypass v6355_out, so set_true_colour has to be called here. Colour 6
        // becomes 04h and 40h, giving levels 145, 145, 0.
        v->regs[0x40 + 2 * n] = levels[n][0];
        v->regs[0x41 + 2 * n] = (uint8_t)((levels[n][1] << 4) | levels[n][2]);
        set_true_colour(v, n);
    }
    v->regs[0x65] = 1;
    build_mdamap();
    v->display_type = device_get_config_int(info, "display_type");
    v->composite_type = device_get_config_int(info, "composite_type");
    const int contrast = device_get_config_int(info, "contrast");
    v->vram = static_cast<uint8_t *>(calloc(1, V6355_VRAM_SIZE));
    // Nothing has been registered at this point, so freeing the structure is enough to undo the
    // work.
    if (!v->vram) {
        free(v);
        return nullptr;
    }
    v->first_line = 1000;
    cga_comp_init(v->composite_type);
    // The timer, memory window and ports come after the allocation, because their handlers use
    // v->vram.
    timer_add(&v->timer, v6355_poll, v, 1);
    mem_mapping_add(&v->mapping, 0xB8000, 0x8000, v6355_read, nullptr, nullptr, v6355_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, v);
    io_sethandler(0x3D0, 0x10, v6355_in, nullptr, nullptr, v6355_out, nullptr, nullptr, v);
    cgapal_rebuild(v->display_type, contrast);
    return v;
}

void v6355_close(void *p)
{
    v6355_t *v = static_cast<v6355_t *>(p);
    // The timer, memory window and ports are detached before the memory is freed, as their
    // handlers hold a pointer to v.
    timer_disable(&v->timer);
    mem_mapping_remove(&v->mapping);
    io_removehandler(0x3D0, 0x10, v6355_in, nullptr, nullptr, v6355_out, nullptr, nullptr, v);
    free(v->vram);
    free(v);
}
