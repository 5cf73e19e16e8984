// Olivetti M24 built-in display. The CRTC walks 200 scanlines of a CGA frame; each scanline is
// drawn twice (lineff 0 and 1) into 400 output lines at twice the CGA's character clock.
#include "video/vid_olivetti_m24.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "video/vid_cga.h"
#include "video/video.h"

namespace {

// Emulates a CGA-like display from a timer. m24_poll alternates between two phases per output
// line: the first draws the line into buffer32 and enters blanking, the second ends blanking and
// prepares the next line, stepping the CRTC after every second one. Drawing moves mem_addr along,
// and crtc_advance takes its final value as the start of the next character row, so the order of
// the phases matters. Guest writes change registers, video memory and the row copy, which later
// polls pick up, and the finished frame goes out at the vertical sync row.
constexpr int M24_LINES = 720;

inline bool interlaced(const m24_t *m) { return (m->crtc[8] & 3) == 3; }

// Addresses count characters of two bytes and hold 14 bits: register values 0x01 and 0x40 give
// 0x140, the fifth row of an 80-column screen.
inline uint16_t start_address(const m24_t *m) { return (uint16_t)(((m->crtc[12] & 0x3F) << 8) | m->crtc[13]); }

inline uint16_t cursor_address(const m24_t *m) { return (uint16_t)(((m->crtc[14] & 0x3F) << 8) | m->crtc[15]); }

// Character positions of a line, clipped to the row copy (80 columns) or the bitmap row.
inline int line_cells(const m24_t *m)
{
    int max = (m->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return m->crtc[1] < max ? m->crtc[1] : max;
}

inline int line_width(const m24_t *m) { return line_cells(m) * ((m->mode & 1) ? 8 : 16); }

// In 640-pixel graphics (mode bits 1 and 4 set) the colour select register can supply the ink, so
// the border is black instead.
inline uint8_t border_colour(const m24_t *m) { return ((m->mode & 0x12) == 0x12) ? 0 : (m->colour_select & 15); }

inline void fill(uint32_t *row, int from, int to, uint32_t colour)
{
    for (int x = from; x < to; x++)
        row[x] = colour;
}

// One text cell: glyph row dat, colours fg and bg, cell width 8 or 16.
inline void draw_cell(uint32_t *out, uint8_t dat, uint8_t fg, uint8_t bg, bool cursor, int width)
{
    const int step = width >> 3;
    for (int c = 0; c < 8; c++) {
        uint32_t col = cgapal[((dat >> (7 - c)) & 1) ? fg : bg];
        // Inverting the chosen colour, rather than painting a block, keeps the glyph readable
        // under the cursor.
        if (cursor)
            col ^= 0xFFFFFF;
        for (int s = 0; s < step; s++)
            out[c * step + s] = col;
    }
}

void draw_line(m24_t *m, uint32_t *row)
{
    const int cells = line_cells(m);
    const uint16_t ca = cursor_address(m);
    uint32_t *out = row + 8;

    // Mode bit 0 takes precedence over the graphics bit, so 80-column text is drawn even with bit
    // 1 set.
    if (m->mode & 1 || !(m->mode & 2)) {
        const bool wide = !(m->mode & 1);
        // Eight scanlines of two output lines each address sixteen glyph rows: row_scan 3 with
        // lineff 1 gives 6 | 1 = 7.
        const int glyph_row = ((m->row_scan << 1) & 14) | m->lineff;
        for (int x = 0; x < cells; x++) {
            uint8_t chr, attr;
            if (wide) {
                // 40-column text reads video memory directly, wrapping within 16 KB; 80-column
                // text uses the copy made by m24_poll, where m24_write can leave snow.
                int a = ((m->mem_addr << 1) & 0x3FFE) + m->base;
                chr = m->vram[a];
                attr = m->vram[a + 1];
            } else {
                chr = m->row_copy[x << 1];
                attr = m->row_copy[(x << 1) + 1];
            }
            const bool cursor = m->mem_addr == ca && m->in_cursor && m->blink_on;
            uint8_t fg = attr & 15, bg;
            if (m->mode & 0x20) {
                // Attribute bit 7 now means blinking, which leaves eight background colours. blink
                // counts frames, so its bit 4 hides and shows the glyph for 16 frames each.
                bg = (attr >> 4) & 7;
                // 80-column text spares the cursor cell from blinking; 40-column text does not.
                if ((m->blink & 16) && (attr & 0x80) && (wide || !cursor))
                    fg = bg;
            } else {
                bg = attr >> 4;
            }
            draw_cell(out + x * (wide ? 16 : 8), fontdatm[chr][glyph_row], fg, bg, cursor, wide ? 16 : 8);
            m->mem_addr++;
        }
    } else if (!(m->mode & 0x10)) {
        uint8_t cols[4];
        cols[0] = m->colour_select & 15;
        // Bit 4 picks the bright versions: a colour select of 0x30 with mode bit 2 clear gives
        // colours 11, 13 and 15.
        const uint8_t i = (m->colour_select & 0x10) ? 8 : 0;
        if (m->mode & 4) {
            cols[1] = i + 3, cols[2] = i + 4, cols[3] = i + 7;
        } else if (m->colour_select & 0x20) {
            cols[1] = i + 3, cols[2] = i + 5, cols[3] = i + 7;
        } else {
            cols[1] = i + 2, cols[2] = i + 4, cols[3] = i + 6;
        }
        for (int x = 0; x < cells; x++) {
            // Odd scanlines lie 0x2000 bytes above the even ones, and the mask keeps the 4096
            // words of one bank from running into the next.
            int a = ((m->row_scan & 1) << 13) + ((m->mem_addr & 0xFFF) << 1) + m->base;
            uint16_t dat = (uint16_t)((m->vram[a] << 8) | m->vram[a + 1]);
            m->mem_addr++;
            for (int c = 0; c < 8; c++) {
                // The top two bits choose the colour and each pixel is written twice, so 8 pixels
                // fill a 16-pixel cell.
                out[(x << 4) + (c << 1)] = out[(x << 4) + (c << 1) + 1] = cgapal[cols[dat >> 14]];
                dat <<= 2;
            }
        }
    } else {
        int bank;
        uint32_t ink;
        if (m->ctrl & 1) {
            // Here lineff selects a bank, so the two output lines of a scanline show different
            // data: row_scan 1 with lineff 1 starts at 0x6000.
            bank = (m->lineff << 13) + ((m->row_scan & 1) << 14); // four banks, 400 lines
            ink = cgapal[15];
        } else {
            bank = (m->row_scan & 1) << 13;
            ink = cgapal[m->colour_select & 15];
        }
        for (int x = 0; x < cells; x++) {
            int a = bank + ((m->mem_addr & 0xFFF) << 1);
            uint16_t dat = (uint16_t)((m->vram[a] << 8) | m->vram[a + 1]);
            m->mem_addr++;
            for (int c = 0; c < 16; c++) {
                out[(x << 4) + c] = (dat & 0x8000) ? ink : cgapal[0];
                dat <<= 1;
            }
        }
    }
}

void frame_end(m24_t *m)
{
    const int w = line_width(m);
    m->last_line++;
    const int height = m->last_line - m->first_line;
    // xsize includes the 8 border pixels on each side, while ysize leaves the border rows out; the
    // copy below adds 8 rows above and 8 below.
    if (w + 16 != xsize || height != ysize) {
        xsize = w < 48 ? 656 : w + 16;
        ysize = height < 32 ? 200 : height;
    }
    video_blit_memtoscreen(0, m->first_line - 8, 0, height + 16, xsize, height + 16);
    frames++;

    video_res_x = xsize - 16;
    video_res_y = ysize;
    if (m->mode & 1) {
        video_res_x /= 8;
        // A character row takes crtc[9] + 1 scanlines of two output lines: with crtc[9] at 7, 400
        // lines make 400 / 16 = 25 rows.
        video_res_y = ysize / (2 * m->crtc[9] + 2);
        video_bpp = 0;
    } else if (!(m->mode & 2)) {
        video_res_x /= 16;
        video_res_y = ysize / (2 * m->crtc[9] + 2);
        video_bpp = 0;
    } else if (!(m->mode & 0x10)) {
        video_res_x /= 2;
        video_res_y /= 2;
        video_bpp = 2;
    } else if (!(m->ctrl & 1)) {
        video_res_y /= 2;
        video_bpp = 1;
    }
}

// The CRTC's move to the next scanline (once per pair of output lines).
void crtc_advance(m24_t *m)
{
    // Counts down the scanlines of the sync pulse, set below to the upper nibble of register 3
    // plus one, and drops the status bit that m24_poll raised.
    if (m->vsync_left) {
        m->vsync_left--;
        if (!m->vsync_left)
            m->status &= ~8;
    }
    const bool il = interlaced(m);
    const int cursor_end = m->crtc[11] & 31, cursor_start = m->crtc[10] & 31;
    // This test sees the scanline just drawn, while the start test at the end sees the coming one,
    // so both limits are inclusive: 6 and 7 show the cursor on scanlines 6 and 7.
    if (m->row_scan == cursor_end || (il && m->row_scan == (cursor_end >> 1))) {
        m->in_cursor = 0;
        m->coff = 1;
    }
    if (m->in_vadjust) {
        m->row_scan = (m->row_scan + 1) & 31;
        m->mem_addr = m->row_addr;
        m->in_vadjust--;
        if (!m->in_vadjust) {
            m->dispon = 1;
            m->mem_addr = m->row_addr = start_address(m);
            m->row_scan = 0;
        }
    } else if (m->row_scan == m->crtc[9] || (il && m->row_scan == (m->crtc[9] >> 1))) {
        // draw_line has left mem_addr just past the last character shown, which is where the next
        // row begins; within a row the address goes back to row_addr instead.
        m->row_addr = m->mem_addr;
        m->row_scan = 0;
        const int old_count = m->row_count;
        m->row_count = (m->row_count + 1) & 127;
        if (m->row_count == m->crtc[6])
            m->dispon = 0;
        // The count before the increment is compared, so 25 in register 4 means 26 rows. Any
        // scanlines asked for by register 5 are run off before the new frame starts.
        if (old_count == m->crtc[4]) {
            m->row_count = 0;
            m->in_vadjust = m->crtc[5];
            if (!m->crtc[5]) {
                m->dispon = 1;
                m->mem_addr = m->row_addr = start_address(m);
            }
            // The value 01 in bits 5-6 of register 10 hides the cursor; with the others it follows
            // bit 4 of the frame counter.
            m->blink_on = ((m->crtc[10] & 0x60) == 0x20) ? 0 : (m->blink & 16);
        }
        if (m->row_count == m->crtc[7]) {
            m->dispon = 0;
            m->displine = 0;
            m->vsync_left = (m->crtc[3] >> 4) + 1;
            if (m->crtc[7])
                frame_end(m);
            // displine stays below M24_LINES, so 1000 guarantees that the next displayed line
            // becomes first_line.
            m->first_line = 1000;
            m->last_line = 0;
            m->blink++;
        }
    } else {
        m->row_scan = (m->row_scan + 1) & 31;
        m->mem_addr = m->row_addr;
    }
    if (m->row_scan == cursor_start || (il && m->row_scan == (cursor_start >> 1)))
        m->in_cursor = 1;
}

} // namespace

const device_t m24_device = {
    "Olivetti M24 (video)", 0, m24_init, m24_close, nullptr, m24_speed_changed, nullptr, nullptr, nullptr,
};

void m24_recalctimings(m24_t *m24)
{
    double shown = m24->crtc[1];
    double total = m24->crtc[0] + 1;
    // 40-column characters last twice as long, and doubling puts both widths in one unit: 57 total
    // and 40 shown become 114 and 80, as in an 80-column setup.
    if (!(m24->mode & 1)) {
        shown *= 2;
        total *= 2;
    }
    double off = total - shown;
    if (off < 0)
        off = 0; // more characters shown than the line holds: no blanking
    const double h = (double)(CGACONST >> 1);
    m24->dispontime = (uint64_t)(shown * h);
    m24->dispofftime = (uint64_t)(off * h);
}

void m24_speed_changed(void *p) { m24_recalctimings(static_cast<m24_t *>(p)); }

void m24_out(uint16_t addr, uint8_t val, void *p)
{
    m24_t *m24 = static_cast<m24_t *>(p);
    switch (addr) {
    case 0x3D4:
        m24->crtc_index = val & 31;
        break;
    case 0x3D5: {
        const int i = m24->crtc_index;
        const uint8_t old = m24->crtc[i];
        m24->crtc[i] = val & crtcmask[i];
        // Registers 14 and 15 hold the cursor address, which draw_line reads afresh for each line,
        // so moving the cursor needs no new timing.
        if (old != val && i != 14 && i != 15 && i != 16) {
            fullchange = changeframecount;
            m24_recalctimings(m24);
        }
        break;
    }
    case 0x3D8:
        m24->mode = val;
        break;
    case 0x3D9:
        m24->colour_select = val;
        break;
    case 0x3DE:
        m24->ctrl = val;
        // Bit 3 selects the upper 16 KB page: 8 << 11 is 0x4000.
        m24->base = (val & 8) << 11;
        break;
    default:
        break;
    }
}

uint8_t m24_in(uint16_t addr, void *p)
{
    m24_t *m24 = static_cast<m24_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)m24->crtc_index;
    case 0x3D5:
        return m24->crtc[m24->crtc_index];
    case 0x3DA:
        return m24->status;
    default:
        return 0xFF;
    }
}

void m24_write(uint32_t addr, uint8_t val, void *p)
{
    m24_t *m24 = static_cast<m24_t *>(p);
    m24->vram[addr & 0x7FFF] = val;
    // Snow: the byte lands in the row copy at the cell the CRTC is fetching.
    uint64_t q = 0;
    if (m24->timer.enabled && CGACONST) {
        // Timer stamps carry 32 fraction bits, so tsc is shifted to match. An expired timer leaves
        // q at zero.
        int64_t left = (int64_t)(timer_get_ts(&m24->timer) - (tsc << 32));
        if (left > 0)
            q = (uint64_t)left / CGACONST;
    }
    // One CGACONST lasts two of this display's characters of two bytes each, hence the 4: a q of
    // 10 lands at byte 40, the start of cell 20.
    const int offset = (int)((q * 4) & 0xFF);
    m24->row_copy[offset] = m24->row_copy[offset + 1] = val;
}

uint8_t m24_read(uint32_t addr, void *p) { return static_cast<m24_t *>(p)->vram[addr & 0x7FFF]; }

void m24_poll(void *p)
{
    m24_t *m24 = static_cast<m24_t *>(p);
    if (!m24->line_phase) {
        timer_advance_enable(&m24->timer, m24->dispofftime);
        m24->status |= 1;
        m24->line_phase = 1;
        const int saved_scan = m24->row_scan;
        // Interlaced drawing uses altered scanline numbers: 3 becomes 6 and 5 becomes 2. The real
        // number must be back before the sync test below and before crtc_advance.
        if (interlaced(m24))
            m24->row_scan = (m24->row_scan << 1) & 6;

        const int w = line_width(m24);
        const uint32_t border = cgapal[border_colour(m24)];
        if (m24->dispon) {
            // Normally true once per frame, at its first displayed line; waiting here keeps new
            // pixels out of a buffer that is still being copied.
            if (m24->displine < m24->first_line) {
                m24->first_line = m24->displine;
                video_wait_for_buffer();
            }
            m24->last_line = m24->displine;
            if (buffer32) {
                uint32_t *row = buffer32->line[m24->displine];
                fill(row, 0, 8, border);
                fill(row, w + 8, w + 16, border);
                draw_line(m24, row);
            }
        } else if (buffer32) {
            // Rows around the display belong to the rectangle the last copy may still read.
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            fill(buffer32->line[m24->displine], 0, w + 16, border);
        }

        m24->row_scan = saved_scan;
        if (!m24->row_scan && m24->row_count == m24->crtc[7])
            m24->status |= 8;
        m24->displine++;
        if (m24->displine >= M24_LINES)
            m24->displine = 0;
        return;
    }

    timer_advance_enable(&m24->timer, m24->dispontime);
    // Cleared only while the display is on, so bit 0 stays set throughout vertical blanking.
    if (m24->dispon)
        m24->status &= ~1;
    m24->line_phase = 0;
    m24->lineff ^= 1;
    if (m24->lineff)
        m24->mem_addr = m24->row_addr; // the second output line repeats the scanline
    else
        crtc_advance(m24);

    if (m24->dispon && (m24->mode & 1) && m24->crtc[1]) {
        int n = m24->crtc[1] << 1;
        if (n > (int)sizeof(m24->row_copy))
            n = sizeof(m24->row_copy);
        // The copy is renewed for each displayed output line, so snow from m24_write lasts until
        // the next refill. Addresses wrap within the 16 KB page that base selects.
        for (int i = 0; i < n; i++)
            m24->row_copy[i] = m24->vram[(((m24->mem_addr << 1) + i) & 0x3FFF) + m24->base];
    }
}

void *m24_init(const device_t *info)
{
    m24_t *m24 = static_cast<m24_t *>(calloc(1, sizeof(m24_t)));
    if (!m24)
        return nullptr;
    m24->vram = static_cast<uint8_t *>(calloc(1, M24_VRAM_SIZE));
    if (!m24->vram) {
        free(m24);
        return nullptr;
    }
    m24->first_line = 1000;
    timer_add(&m24->timer, m24_poll, m24, 1);
    mem_mapping_add(&m24->mapping, 0xB8000, 0x8000, m24_read, nullptr, nullptr, m24_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, m24);
    io_sethandler(0x3D0, 0x10, m24_in, nullptr, nullptr, m24_out, nullptr, nullptr, m24);
    return m24;
}

void m24_close(void *p)
{
    m24_t *m24 = static_cast<m24_t *>(p);
    // The mapping and the port handlers carry m24 as their context, so they are removed before the
    // memory is freed.
    mem_mapping_remove(&m24->mapping);
    io_removehandler(0x3D0, 0x10, m24_in, nullptr, nullptr, m24_out, nullptr, nullptr, m24);
    free(m24->vram);
    free(m24);
}
