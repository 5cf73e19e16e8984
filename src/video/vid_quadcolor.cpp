// Quadram Quadcolor I / I+II: the CGA's scanline engine on 32 KB with a display page, a second
// character set, a background colour for 640 x 200 and the daughter board's layer of 4-bit
// values that are ORed into every displayed pixel.
#include "video/vid_quadcolor.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_cga.h"
#include "video/vid_cga_comp.h"
#include "video/video.h"

namespace {

// Turns the registers and two video memories into a picture, half a scanline at a time. The timer
// callback quadcolor_poll alternates between two phases: one ends the displayed part of a line by
// calling draw_line and output_line, the other advances the row counters and calls frame_end when
// the sync row is reached. The port and memory handlers change the same quadcolor_t that the
// phases read. draw_line also advances mem_addr and the daughter board's position, which later
// lines depend on, so it has to run once for each displayed line and emit its pixels from left to
// right.
constexpr uint8_t crtc_mask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xF3, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF,
    0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

inline bool interlace_video(const quadcolor_t *q) { return (q->crtc[8] & 3) == 3; }

inline uint16_t start_address(const quadcolor_t *q)
{
    return (uint16_t)((((q->crtc[12] & 0x7F) << 8) | q->crtc[13]) & 0x7FFF);
}

inline uint16_t cursor_address(const quadcolor_t *q) { return (uint16_t)(((q->crtc[14] & 0x7F) << 8) | q->crtc[15]); }

inline int line_cells(const quadcolor_t *q)
{
    // The limit keeps a large crtc[1] from making the line longer than the pixel buffer of the
    // poll function.
    const int max = (q->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return q->crtc[1] < max ? q->crtc[1] : max;
}

// 80-column cells are 8 pixels wide and all others 16, so 80 and 40 cells both give 640 pixels.
inline int line_width(const quadcolor_t *q) { return line_cells(q) * ((q->mode & 1) ? 8 : 16); }

inline uint8_t border_colour(const quadcolor_t *q)
{
    // In 640 x 200 the border follows the background colour from port 3DDh, because colour_select
    // holds the foreground there.
    return ((q->mode & 0x12) == 0x12) ? (q->quad_control & 15) : (q->colour_select & 15);
}

// The page flip applies to display fetches only; the CPU handlers index vram without it.
inline uint8_t display_byte(const quadcolor_t *q, int offset) { return q->vram[(offset ^ q->page_offset) & 0x7FFF]; }

// The daughter board's next nibble for one bitmap pixel.
inline uint8_t quad2_nibble(quadcolor_t *q)
{
    const uint8_t byte = q->quad2_vram[q->quad2_pos & 0xFFFF];
    uint8_t n;
    // The high nibble comes first, and the position moves on after the low one. A 640-pixel line
    // therefore uses 320 bytes, and 200 lines use 64000 of the 65536.
    if (q->quad2_mask == 0xF0) {
        n = byte >> 4;
        q->quad2_mask = 0x0F;
    } else {
        n = byte & 0x0F;
        q->quad2_mask = 0xF0;
        q->quad2_pos = (q->quad2_pos + 1) & 0xFFFF;
    }
    // The position advances even while the layer is off, so enabling it in the middle of a frame
    // shows the nibbles that belong to that place on the screen.
    return q->quad2_enable ? n : 0;
}

inline void put(quadcolor_t *q, uint8_t *out, uint16_t colour) { *out = (uint8_t)((colour | quad2_nibble(q)) & 15); }

// Renders one line as 4-bit colour numbers with 8 border pixels on each side. The border is
// written directly, without put, so it takes no nibbles from the daughter board.
void draw_line(quadcolor_t *q, uint8_t *px)
{
    const int cells = line_cells(q);
    const int w = line_width(q);
    const uint8_t border = border_colour(q);
    memset(px, border, 8);
    memset(px + w + 8, border, 8);
    uint8_t *out = px + 8;
    const uint16_t ca = cursor_address(q);
    const bool video_on = q->mode & 8;

    // Text is chosen by the 80-column bit or by a clear graphics bit; bit 0 wins when both are
    // set.
    if (q->mode & 1 || !(q->mode & 2)) {
        const bool wide = !(q->mode & 1);
        for (int x = 0; x < cells; x++) {
            // With video off the cell stays at character 0 and attribute 0, which draws black, but
            // the daughter board's layer is still ORed in.
            uint8_t chr = 0, attr = 0;
            if (video_on) {
                if (wide) {
                    const int a = (q->mem_addr << 1) & 0x7FFE;
                    chr = display_byte(q, a);
                    attr = display_byte(q, a | 1);
                } else {
                    // 80-column text comes from the copy taken when the line began, so CPU writes
                    // during the line do not show in it.
                    chr = q->row_copy[x << 1];
                    attr = q->row_copy[(x << 1) + 1];
                }
            }
            const bool cursor = q->mem_addr == ca && q->in_cursor && q->blink_on;
            uint16_t fg = attr & 15, bg;
            if (q->mode & 0x20) {
                bg = (attr >> 4) & 7;
                // Bit 3 of the frame counter hides blinking characters for 8 frames out of 16 by
                // drawing them in their background colour.
                if ((q->blink & 8) && (attr & 0x80))
                    fg = bg;
            } else {
                bg = attr >> 4;
            }
            if (cursor) {
                // Inverting all 16 bits is enough, since put keeps the low four: colour 7 becomes
                // 8.
                fg ^= 0xFFFF;
                bg ^= 0xFFFF;
            }
            // font_offset is 0 or 256 and picks the character set. Only 8 glyph rows are used, so
            // taller rows repeat the glyph from its top.
            const uint8_t dat = fontdat[(chr + q->font_offset) & 2047][q->row_scan & 7];
            for (int c = 0; c < 8; c++) {
                const uint16_t col = (dat & (0x80 >> c)) ? fg : bg;
                if (wide) {
                    put(q, &out[(x << 4) + (c << 1)], col);
                    put(q, &out[(x << 4) + (c << 1) + 1], col);
                } else {
                    put(q, &out[(x << 3) + c], col);
                }
            }
            q->mem_addr++;
        }
        return;
    }

    uint8_t cols[4];
    int shift, bits;
    if (!(q->mode & 0x10)) {
        cols[0] = q->colour_select & 15;
        // Bit 4 of colour_select becomes the intensity bit, 8. With colour_select 0x30, i is 8 and
        // bit 5 picks the second set, giving colours 11, 13 and 15.
        const uint8_t i = (q->colour_select >> 1) & 8;
        if (q->mode & 4)
            cols[1] = i + 3, cols[2] = i + 4, cols[3] = i + 7;
        else if (q->colour_select & 0x20)
            cols[1] = i + 3, cols[2] = i + 5, cols[3] = i + 7;
        else
            cols[1] = i + 2, cols[2] = i + 4, cols[3] = i + 6;
        // The top bits of the 16-bit word index cols, and bits is also the number of output pixels
        // for each value. In the 4-colour mode the word 0x1B00 starts with the values 0, 1, 2, 3,
        // each drawn twice.
        shift = 14, bits = 2;
    } else {
        cols[0] = q->quad_control & 15;
        cols[1] = q->colour_select & 15;
        shift = 15, bits = 1;
    }
    for (int x = 0; x < cells; x++) {
        // Odd scanlines come from the second 8 KB: mem_addr 40 on row_scan 1 gives 0x2000 + 80 =
        // 0x2050. The 0xFFF mask wraps the address inside its 8 KB half.
        const int a = ((q->row_scan & 1) << 13) + ((q->mem_addr & 0xFFF) << 1);
        uint16_t dat = video_on ? (uint16_t)((display_byte(q, a) << 8) | display_byte(q, a + 1)) : 0;
        q->mem_addr++;
        for (int c = 0; c < 16; c += bits) {
            const uint8_t col = cols[dat >> shift];
            for (int k = 0; k < bits; k++)
                put(q, &out[(x << 4) + c + k], col);
            dat = (uint16_t)(dat << bits);
        }
    }
}

void output_line(quadcolor_t *q, const uint8_t *px, int y)
{
    const int n = line_width(q) + 16;
    uint32_t *row = buffer32->line[y];
    if (q->composite) {
        // For composite output the colour numbers are packed as bytes into the start of the row
        // that is handed to Composite_Process. The width is a multiple of 8, so n >> 2 is exact:
        // 656 gives 164.
        uint8_t *bytes = reinterpret_cast<uint8_t *>(row);
        for (int c = 0; c < n; c++)
            bytes[c] = px[c] & 15;
        Composite_Process(q->mode, 0, (uint32_t)(n >> 2), bytes);
    } else {
        for (int c = 0; c < n; c++)
            row[c] = cgapal[px[c] & 15];
    }
}

// Ends the visible frame when the row counter reaches the sync row. A zero crtc[7] skips the blit,
// but the per-frame state is still reset.
void frame_end(quadcolor_t *q)
{
    q->dispon = 0;
    q->displine = 0;
    q->vsync_left = 16;
    if (q->crtc[7]) {
        const int w = line_width(q);
        q->last_line++;
        const int height = q->last_line - q->first_line;
        if (w + 16 != xsize || height != ysize) {
            // Degenerate sizes from half-programmed registers fall back to 656 pixels or 200
            // lines.
            xsize = w < 48 ? 656 : w + 16;
            ysize = height < 32 ? 200 : height;
        }
        video_blit_memtoscreen(0, q->first_line - 4, 0, height + 8, xsize, height + 8);
        frames++;
        video_res_x = xsize - 16;
        video_res_y = ysize;
        if (q->mode & 1) {
            // In text modes the resolution is reported in characters, and video_bpp 0 marks it as
            // text: 640 x 200 with crtc[9] = 7 becomes 80 x 25.
            video_res_x /= 8;
            video_res_y /= q->crtc[9] + 1;
            video_bpp = 0;
        } else if (!(q->mode & 2)) {
            video_res_x /= 16;
            video_res_y /= q->crtc[9] + 1;
            video_bpp = 0;
        } else if (!(q->mode & 0x10)) {
            video_res_x /= 2;
            video_bpp = 2;
        } else {
            video_bpp = 1;
        }
    }
    // 1000 lies above any displine, so the first displayed line of the next frame is sure to
    // replace it.
    q->first_line = 1000;
    q->last_line = 0;
    q->blink++;
    q->odd_field ^= 1;
}

} // namespace

const device_config_t quadcolor_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4},
      {"White Monochrome", 5}, {"Composite", 1}, {""}}},
    {"composite_type", "Composite type", CONFIG_SELECTION, "", 0, {{"Old", 0}, {"New", 1}, {""}}},
    {"has_2nd_charset", "Has secondary 8x8 character set", CONFIG_BINARY, "", 0},
    {"has_quadcolor_2", "Has Quadcolor II daughter board", CONFIG_BINARY, "", 1},
    {"contrast", "Alternate monochrome contrast", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

const device_t quadcolor_device = {
    "Quadram Quadcolor I / I+II", 0, quadcolor_standalone_init, quadcolor_close, nullptr,
    quadcolor_speed_changed, nullptr, nullptr, quadcolor_config,
};

void quadcolor_recalctimings(quadcolor_t *q)
{
    pclog_limited("Recalc - %i %i %i\n", q->crtc[0], q->crtc[1], q->mode & 1);
    double total = q->crtc[0] + 1;
    double shown = q->crtc[1];
    // Times are counted in 80-column character clocks, and the wider cells last two of them.
    // crtc[0] = 113 with 80 shown and crtc[0] = 56 with 40 shown both give 80 clocks on and 34
    // off.
    if (!(q->mode & 1)) {
        total *= 2;
        shown *= 2;
    }
    double off = total - shown;
    // More shown cells than the line holds would give a negative time, which cannot be converted
    // to the unsigned field.
    if (off < 0)
        off = 0;
    q->dispontime = (uint64_t)(shown * (double)CGACONST);
    q->dispofftime = (uint64_t)(off * (double)CGACONST);
}

void quadcolor_out(uint16_t addr, uint8_t val, void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    switch (addr) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        q->crtc_index = val & 31;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t old = q->crtc[q->crtc_index];
        // Only the bits set in crtc_mask are kept, and registers 18 to 31 always store 0.
        q->crtc[q->crtc_index] = val & crtc_mask[q->crtc_index];
        // Cursor address writes are frequent and do not affect the timing, so they skip the full
        // redraw and the recalculation.
        if (old != val && q->crtc_index != 14 && q->crtc_index != 15 && q->crtc_index != 16) {
            fullchange = changeframecount;
            quadcolor_recalctimings(q);
        }
        break;
    }
    case 0x3D8:
        // The composite colour tables are updated only when the 80-column bit or bit 2 changes.
        if ((val ^ q->mode) & 5) {
            q->mode = val;
            update_cga16_color(val);
        }
        q->mode = val;
        break;
    case 0x3D9:
        q->colour_select = val;
        break;
    case 0x3DD:
        // One register holds three things: bits 0 to 3 are the 640 x 200 background, bit 4 flips
        // the display page and bit 5 picks the character set if the second one is fitted.
        q->quad_control = val & 0x3F;
        q->page_offset = (val & 0x10) ? 0x1000 : 0;
        if (q->has_2nd_charset)
            q->font_offset = (val & 0x20) ? 256 : 0;
        break;
    case 0x3DE:
        if (q->has_quadcolor_2)
            q->quad2_enable = (val & 0x10) ? 0 : 1;
        break;
    default:
        break;
    }
}

uint8_t quadcolor_in(uint16_t addr, void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)q->crtc_index;
    case 0x3D5:
        return q->crtc[q->crtc_index];
    case 0x3DA:
        return q->status;
    default:
        return 0xFF;
    }
}

void quadcolor_write(uint32_t addr, uint8_t val, void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    q->vram[addr & 0x7FFF] = val;
    egawrites++;
    // Each CPU access to display memory costs 4 cycles, here and in the read handler.
    cpu_state.cycles -= 4;
}

uint8_t quadcolor_read(uint32_t addr, void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    cpu_state.cycles -= 4;
    egareads++;
    return q->vram[addr & 0x7FFF];
}

void quadcolor_2_write(uint32_t addr, uint8_t val, void *p)
{
    static_cast<quadcolor_t *>(p)->quad2_vram[addr & 0xFFFF] = val;
}

uint8_t quadcolor_2_read(uint32_t addr, void *p) { return static_cast<quadcolor_t *>(p)->quad2_vram[addr & 0xFFFF]; }

void quadcolor_poll(void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    if (!q->line_phase) {
        timer_advance_enable(&q->timer, q->dispofftime);
        q->status |= 1;
        q->line_phase = 1;
        const int saved_scan = q->row_scan;
        // Interlaced video draws every other glyph row, with the field choosing which: row_scan 2
        // in the odd field shows row 5. The change is for drawing only and is undone below,
        // because the vertical counters use the plain value.
        if (interlace_video(q))
            q->row_scan = ((q->row_scan << 1) + q->odd_field) & 7;

        uint8_t px[2048 + 16];
        if (q->dispon) {
            // True on the first displayed line of a frame, which waits for the buffer before
            // drawing into it.
            if (q->displine < q->first_line) {
                q->first_line = q->displine;
                video_wait_for_buffer();
            }
            q->last_line = q->displine;
            draw_line(q, px);
        } else {
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            memset(px, border_colour(q), (size_t)line_width(q) + 16);
        }
        if (buffer32)
            output_line(q, px, q->displine);

        q->row_scan = saved_scan;
        if (q->row_count == q->crtc[7] && !q->row_scan)
            q->status |= 8;
        q->displine++;
        // Wrapping keeps the row index bounded when the registers never produce a sync.
        if (q->displine >= 360)
            q->displine = 0;
        return;
    }

    timer_advance_enable(&q->timer, q->dispontime);
    q->line_phase = 0;
    if (q->vsync_left) {
        q->vsync_left--;
        if (!q->vsync_left)
            q->status &= ~8;
        // Holding the position at 0 through the 16 sync lines makes the daughter board's picture
        // start again at the top of each frame.
        q->quad2_pos = 0;
        q->quad2_mask = 0xF0;
    }
    const int cursor_end = q->crtc[11] & 31, cursor_start = q->crtc[10] & 31;
    // The end test runs before the row counter moves and the start test after it, so both limits
    // are inclusive: start 6 and end 7 show the cursor on rows 6 and 7.
    if (q->row_scan == cursor_end || (interlace_video(q) && q->row_scan == (cursor_end >> 1)))
        q->in_cursor = 0;
    if (interlace_video(q) && q->row_scan == (q->crtc[9] >> 1))
        q->row_addr = q->mem_addr;

    // After the last character row, crtc[5] extra scanlines pass before the display restarts at
    // the start address.
    if (q->in_vadjust) {
        q->row_scan = (q->row_scan + 1) & 31;
        q->mem_addr = q->row_addr;
        q->in_vadjust--;
        if (!q->in_vadjust) {
            q->dispon = 1;
            q->mem_addr = q->row_addr = start_address(q);
            q->row_scan = 0;
        }
    } else if (q->row_scan == q->crtc[9]) {
        // draw_line has left mem_addr just past the row, so that becomes the start of the next
        // one. Within a row, the last branch rewinds to row_addr instead.
        q->row_addr = q->mem_addr;
        q->row_scan = 0;
        const int old_count = q->row_count;
        q->row_count = (q->row_count + 1) & 127;
        if (q->row_count == q->crtc[6])
            q->dispon = 0;
        // The old count is compared so that row crtc[4] is finished before the counter returns to
        // 0; crtc[4] = 24 gives 25 rows.
        if (old_count == q->crtc[4]) {
            q->row_count = 0;
            q->in_vadjust = q->crtc[5];
            if (!q->crtc[5]) {
                q->dispon = 1;
                q->mem_addr = q->row_addr = start_address(q);
            }
            // The cursor state is set once per frame: 0x20 in bits 5 and 6 of crtc[10] hides it,
            // and other values make it blink every 8 frames.
            q->blink_on = ((q->crtc[10] & 0x60) == 0x20) ? 0 : (q->blink & 8);
        }
        if (q->row_count == q->crtc[7])
            frame_end(q);
    } else {
        q->row_scan = (q->row_scan + 1) & 31;
        q->mem_addr = q->row_addr;
    }
    // Status bit 0 is cleared only while rows are displayed, so it stays set through vertical
    // blanking.
    if (q->dispon)
        q->status &= ~1;
    if (q->row_scan == cursor_start || (interlace_video(q) && q->row_scan == (cursor_start >> 1)))
        q->in_cursor = 1;

    if (q->dispon && (q->mode & 1)) {
        int n = q->crtc[1] << 1;
        // crtc[1] can ask for up to 510 bytes, so the count is limited to the size of the array.
        if (n > (int)sizeof(q->row_copy))
            n = sizeof(q->row_copy);
        for (int i = 0; i < n; i++)
            q->row_copy[i] = display_byte(q, ((q->mem_addr << 1) + i) & 0x7FFF);
    }
}

void quadcolor_init(quadcolor_t *q)
{
    timer_add(&q->timer, quadcolor_poll, q, 1);
    q->composite = 0;
    q->first_line = 1000;
}

void *quadcolor_standalone_init(const device_t *info)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(calloc(1, sizeof(quadcolor_t)));
    if (!q)
        return nullptr;
    const int display_type = device_get_config_int(info, "display_type");
    q->composite = display_type == 1;
    q->composite_type = device_get_config_int(info, "composite_type");
    q->has_2nd_charset = device_get_config_int(info, "has_2nd_charset");
    q->has_quadcolor_2 = device_get_config_int(info, "has_quadcolor_2");
    const int contrast = device_get_config_int(info, "contrast");
    q->vram = static_cast<uint8_t *>(calloc(1, QUADCOLOR_VRAM_SIZE));
    q->quad2_vram = static_cast<uint8_t *>(calloc(1, QUADCOLOR_2_VRAM_SIZE));
    if (!q->vram || !q->quad2_vram) {
        // Either allocation may have failed; free accepts null, so both cases share this path.
        free(q->vram);
        free(q->quad2_vram);
        free(q);
        return nullptr;
    }
    q->first_line = 1000;
    q->quad2_mask = 0xF0;
    cga_comp_init(q->composite_type);
    timer_add(&q->timer, quadcolor_poll, q, 1);
    mem_mapping_add(&q->mapping, 0xB8000, 0x8000, quadcolor_read, nullptr, nullptr, quadcolor_write, nullptr,
                    nullptr, nullptr, MEM_MAPPING_EXTERNAL, q);
    if (q->has_quadcolor_2)
        mem_mapping_add(&q->quad2_mapping, 0xD0000, 0x20000, quadcolor_2_read, nullptr, nullptr,
                        quadcolor_2_write, nullptr, nullptr, nullptr, MEM_MAPPING_EXTERNAL, q);
    io_sethandler(0x3D0, 0x10, quadcolor_in, nullptr, nullptr, quadcolor_out, nullptr, nullptr, q);
    cgapal_rebuild(display_type, contrast);
    return q;
}

void quadcolor_close(void *p)
{
    quadcolor_t *q = static_cast<quadcolor_t *>(p);
    mem_mapping_remove(&q->mapping);
    mem_mapping_remove(&q->quad2_mapping);
    // The ports are detached with the same range, handlers and pointer as at registration, before
    // the structure they point to is freed.
    io_removehandler(0x3D0, 0x10, quadcolor_in, nullptr, nullptr, quadcolor_out, nullptr, nullptr, q);
    free(q->vram);
    free(q->quad2_vram);
    free(q);
}

void quadcolor_speed_changed(void *p) { quadcolor_recalctimings(static_cast<quadcolor_t *>(p)); }
