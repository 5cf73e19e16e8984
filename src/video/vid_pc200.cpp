// Amstrad PC200 and PPC512 built-in display: the CGA and MDA engines on one shared 16 KB
// buffer, the emulation controller with its NMI traps, and the PPC512's two-colour LCD that
// runs either engine's counters with renderers of its own.
#include "video/vid_pc200.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "cpu/cpu.h"
#include "core/config.h"
#include "video/vid_cga.h"
#include "video/video.h"

// Emulates an adapter in which one of three scanline timers runs at a time: the CGA's, the MDA's
// or the LCD's. Port writes either reach the engines' registers or are held back for the guest's
// NMI handler, and a write to port 3DEh with bit 7 clear picks the engine, its timer and its
// memory window. On the LCD, pc200_poll passes the ticks to one of two scanline routines, which
// move the counters stored in the CGA or MDA record and draw in colours looked up in lcdcols. Both
// engines point at the same buffer, so it is allocated and freed once.
int pc200_is_mda;
uint32_t lcdcols[256][2][2];

namespace {

// Brightness order of an IRGB colour: green weighs most, intensity least.
constexpr int rank(int c) { return ((c >> 1) & 1) * 8 + ((c >> 2) & 1) * 4 + (c & 1) * 2 + ((c >> 3) & 1); }

// The ranks of two different colours differ, since each of the four colour bits has a weight of
// its own, so equality is the one tie to catch. Attribute 07h ranks 14 over 0 and gives class 1,
// dark on light; 70h gives class 2, light on dark.
constexpr uint8_t class1(int a)
{
    const int fg = a & 15, bg = a >> 4;
    if (fg == bg)
        return 0;
    return rank(fg) > rank(bg) ? 1 : 2;
}

// On a background other than 0 and 8 the comparison turns round: 70h is class 1 here but class 2
// under the other rule, and 17h is class 2 here, light on dark. Equal colours become solid dark,
// as 77h gives 3, while 88h still goes through class1 and stays solid light.
constexpr uint8_t class2(int a)
{
    const int fg = a & 15, bg = a >> 4;
    if (bg == 0 || bg == 8)
        return class1(a);
    if (fg == bg)
        return 3;
    return rank(fg) < rank(bg) ? 1 : 2;
}

template <uint8_t (*Rule)(int)> constexpr std::array<uint8_t, 256> make_mapping()
{
    std::array<uint8_t, 256> t{};
    for (int a = 0; a < 256; a++)
        t[a] = Rule(a);
    return t;
}


// Colours of a class: [blink phase 0: glyph bit 0, glyph bit 1], blink phase 1.
constexpr uint32_t L = PC200_LCD_LIGHT, D = PC200_LCD_DARK;
constexpr uint32_t class_colours[4][3] = {{L, L, L}, {L, D, L}, {D, L, D}, {D, D, D}};

void build_lcdcols(const uint8_t *mapping)
{
    for (int a = 0; a < 256; a++) {
        const uint32_t *c = class_colours[mapping[a] & 3];
        lcdcols[a][0][0] = c[0];
        lcdcols[a][0][1] = c[1];
        lcdcols[a][1][0] = lcdcols[a][1][1] = c[2];
    }
}

// Emulations 3 and 4 share the LCD's own timer, while television runs on the CGA's. Callers stop
// all three timers before starting the one returned here, which keeps two engines from drawing at
// once.
timer_entry_t *emulation_timer(pc200_t *pc)
{
    switch (pc->emulation) {
    case 0: case 2: return &pc->cga.timer;
    case 1: return &pc->mda.timer;
    default: return &pc->timer;
    }
}

void nmi_request(pc200_t *pc)
{
    if (pc->control & 0x80)
        nmi = 1;
}

// A CRTC data write through the controller: trapped for registers 0-11 unless bit 6 lets it
// pass. True when it was trapped.
bool crtc_trapped(pc200_t *pc, int index, uint8_t val)
{
    if ((pc->control & 0x40) || index >= 12)
        return false;
    // For CRTC register 9 the status becomes 29h: bit 5 marks a CRTC trap and the low bits carry
    // the register. The caller then returns without storing the value, so the engine's register
    // stays as it was.
    pc->nmi_status = (uint8_t)((index & 0x1F) | 0x20);
    nmi_request(pc);
    pc->trapped_value = val;
    return true;
}

// ---------------------------------------------------------------------------------------------
// LCD in CGA mode

inline bool cga_interlaced(const cga_t *cga) { return (cga->crtc[8] & 3) == 3; }

inline uint16_t cga_start_address(const cga_t *cga)
{
    return (uint16_t)((((cga->crtc[12] & 0x3F) << 8) | cga->crtc[13]) & 0x3FFF);
}

inline uint16_t crtc_cursor_address(const uint8_t *crtc) { return (uint16_t)(((crtc[14] & 0x3F) << 8) | crtc[15]); }

// Register 1 above the mode's limit is cut to it, which bounds what both the cell loop and the
// blank-line loop write into a bitmap row.
inline int lcdc_cells(const cga_t *cga)
{
    const int max = (cga->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return cga->crtc[1] < max ? cga->crtc[1] : max;
}

inline int lcdc_width(const cga_t *cga) { return lcdc_cells(cga) * ((cga->mode & 1) ? 8 : 16); }

// Text goes before graphics: mode bit 0 selects it even when bit 1 is set. Drawing also moves
// mem_addr on by one per cell, and lcdc_poll relies on that to find the next row's address.
void lcdc_draw_line(pc200_t *pc, uint32_t *row)
{
    cga_t *cga = &pc->cga;
    const int cells = lcdc_cells(cga);
    const uint16_t ca = crtc_cursor_address(cga->crtc);
    if (cga->mode & 1 || !(cga->mode & 2)) {
        const bool wide = !(cga->mode & 1);
        for (int x = 0; x < cells; x++) {
            uint8_t chr, attr;
            if (wide) {
                const int a = (cga->mem_addr << 1) & 0x3FFE;
                chr = cga->vram[a];
                attr = cga->vram[a + 1];
            } else {
                chr = cga->row_copy[x << 1];
                attr = cga->row_copy[(x << 1) + 1];
            }
            const int cursor = cga->mem_addr == ca && cga->in_cursor && cga->blink_on;
            // The cursor cell is exempt from blinking. Bit 4 of the frame counter gives 16 frames
            // shown and 16 hidden.
            const int blink = (cga->blink & 16) && (cga->mode & 0x20) && (attr & 0x80) && !cursor;
            if (wide)
                lcd_draw_char_40(pc, row + (x << 4), chr, attr, cursor, blink, cga->row_scan, cga->mode);
            else
                lcd_draw_char_80(pc, row + (x << 3), chr, attr, cursor, blink, cga->row_scan, cga->mode,
                                 cga->mode & 0x40);
            cga->mem_addr++;
        }
        return;
    }
    for (int x = 0; x < cells; x++) {
        // Even and odd scanlines lie in separate 8 KB halves: scanline 1 at mem_addr 28h reads
        // 2000h + 50h = 2050h. The address wraps within its half.
        const int a = ((cga->row_scan & 1) << 13) + ((cga->mem_addr & 0xFFF) << 1);
        uint16_t dat = (uint16_t)((cga->vram[a] << 8) | cga->vram[a + 1]);
        cga->mem_addr++;
        for (int c = 0; c < 16; c++) {
            row[(x << 4) + c] = (dat & 0x8000) ? PC200_LCD_DARK : PC200_LCD_LIGHT;
            dat <<= 1;
        }
    }
}

// Called by lcdc_poll as the row counter reaches the sync row. With register 7 at zero no picture
// is copied, yet the line, blink and field state still moves on to the next frame.
void lcdc_frame_end(pc200_t *pc)
{
    cga_t *cga = &pc->cga;
    cga->dispon = 0;
    cga->displine = 0;
    cga->vsync_left = 16;
    if (cga->crtc[7]) {
        const int w = lcdc_width(cga);
        cga->last_line++;
        const int height = cga->last_line - cga->first_line;
        if (w != xsize || height != ysize) {
            xsize = w < 64 ? 656 : w;
            ysize = height < 32 ? 200 : height;
        }
        video_blit_memtoscreen(0, cga->first_line, 0, height, xsize, height);
        frames++;

        video_res_x = xsize - 16;
        video_res_y = ysize;
        if (cga->mode & 1) {
            video_res_x /= 8;
            video_res_y = ysize / (cga->crtc[9] + 1);
            video_bpp = 0;
        } else if (!(cga->mode & 2)) {
            video_res_x /= 16;
            video_res_y = ysize / (cga->crtc[9] + 1);
            video_bpp = 0;
        } else if (cga->mode & 0x10) {
            video_bpp = 1;
        } else {
            video_res_x /= 2;
            video_bpp = 2;
        }
    }
    // 1000 lies above any displine, which wraps at 360, so the first displayed line of the next
    // frame replaces it.
    cga->first_line = 1000;
    cga->last_line = 0;
    cga->blink++;
    cga->odd_field ^= 1;
}

// ---------------------------------------------------------------------------------------------
// LCD in MDA mode: the MDA's counters through a view whose timer is the LCD's.

struct lcdm_scan_t {
    timer_entry_t &timer;
    uint8_t (&crtc)[32];
    uint8_t &status;
    uint64_t &dispontime, &dispofftime;
    int32_t &first_line, &last_line, &line_phase, &displine, &row_count, &row_scan;
    uint16_t &mem_addr, &row_addr;
    int32_t &in_cursor, &blink_on, &dispon, &blink, &vsync_left, &in_vadjust;
};

void lcdm_draw_line(pc200_t *pc, uint32_t *row)
{
    mda_t *mda = &pc->mda;
    const uint16_t ca = crtc_cursor_address(mda->crtc);
    for (int x = 0; x < mda->crtc[1]; x++) { // 255 cells of 8 pixels fit a bitmap row
        const uint8_t chr = mda->vram[(mda->mem_addr << 1) & 0xFFE];
        const uint8_t attr = mda->vram[((mda->mem_addr << 1) + 1) & 0xFFF];
        const int cursor = mda->mem_addr == ca && mda->in_cursor && mda->blink_on;
        const int blink = (mda->blink & 16) && (mda->ctrl & 0x20) && (attr & 0x80) && !cursor;
        lcd_draw_char_80(pc, row + (x << 3), chr, attr, cursor, blink, mda->row_scan, mda->ctrl, 0);
        mda->mem_addr++;
    }
}

void lcdm_frame_end(pc200_t *pc)
{
    mda_t *mda = &pc->mda;
    mda->dispon = 0;
    mda->displine = 0;
    mda->vsync_left = 16;
    if (mda->crtc[7]) {
        const int w = mda->crtc[1] * 8;
        mda->last_line++;
        const int height = mda->last_line - mda->first_line;
        if (w != xsize || height != ysize) {
            // Under 8 cells or 32 lines the size falls back to 656 or 200, and the copy then takes
            // this settled size instead of the measured one.
            xsize = mda->crtc[1] < 8 ? 656 : w;
            ysize = height < 32 ? 200 : height;
            video_blit_memtoscreen(0, mda->first_line, 0, ysize, xsize, ysize);
        } else {
            video_blit_memtoscreen(0, mda->first_line, 0, height, w, height);
        }
        frames++;
        video_res_x = mda->crtc[1];
        video_res_y = mda->crtc[6];
        video_bpp = 0;
    }
    mda->first_line = 1000;
    mda->last_line = 0;
    mda->blink++;
}

} // namespace

const std::array<uint8_t, 256> mapping1 = make_mapping<class1>();
const std::array<uint8_t, 256> mapping2 = make_mapping<class2>();

// ---------------------------------------------------------------------------------------------
// Cell renderers

void lcd_draw_char_80(const pc200_t *pc200, uint32_t *out, uint8_t chr, uint8_t attr, int cursor, int blink,
                      int row_scan, uint8_t mode, int attr_bitmap)
{
    // Here the attribute byte is the picture: F0h gives four dark pixels and then four light ones,
    // whatever the character, cursor or blink state.
    if (attr_bitmap) {
        for (int i = 0; i < 8; i++)
            out[i] = (attr & (0x80 >> i)) ? PC200_LCD_DARK : PC200_LCD_LIGHT;
        return;
    }
    // Scanlines past 7 read into the following glyphs, as the hardware does.
    uint8_t g = (&fontdat[0][0])[(((pc200->cga.glyph_base + chr) << 3) + (row_scan & 31)) & 0x3FFF];
    // A run needs two or more pixels for this: 3Ch becomes 1Ch, while the lone pixel of 10h stays.
    if (attr & 8)
        g &= (uint8_t)~(g & (g << 1) & ~(g >> 1)); // the leftmost pixel of every run goes
    if (cursor)
        g ^= 0xFF;
    // With mode bit 5 set, attribute bit 7 means blinking and must not count as background
    // intensity: 87h then takes the colours of 07h.
    const uint32_t *cols = lcdcols[(mode & 0x20) ? (attr & 0x7F) : attr][blink ? 1 : 0];
    for (int i = 0; i < 8; i++)
        out[i] = cols[(g >> (7 - i)) & 1];
}

void lcd_draw_char_40(const pc200_t *pc200, uint32_t *out, uint8_t chr, uint8_t attr, int cursor, int blink,
                      int row_scan, uint8_t mode)
{
    uint8_t g = (&fontdat[0][0])[(((pc200->cga.glyph_base + chr) << 3) + (row_scan & 31)) & 0x3FFF];
    // Unlike the 80-column rule, this drops a lone pixel altogether: 10h becomes 0, and 3Ch
    // becomes 1Ch.
    if (attr & 8)
        g &= (uint8_t)(g >> 1); // a pixel stays only beside a set pixel on its left
    if (cursor)
        g ^= 0xFF;
    const uint32_t *cols = lcdcols[(mode & 0x20) ? (attr & 0x7F) : attr][blink ? 1 : 0];
    for (int i = 0; i < 8; i++)
        out[i << 1] = out[(i << 1) + 1] = cols[(g >> (7 - i)) & 1];
}

// ---------------------------------------------------------------------------------------------
// Scanline callbacks

void lcdc_poll(void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    cga_t *cga = &pc->cga;
    // Two calls make one scanline: phase 0 ends the visible part and draws the line, phase 1 ends
    // the blanking and moves the counters. Drawing has to come first, as it uses the counters of
    // the line just passed.
    if (!cga->line_phase) {
        timer_advance_enable(&pc->timer, cga->dispofftime);
        cga->status |= 1;
        cga->line_phase = 1;
        const int saved_scan = cga->row_scan;
        if (cga_interlaced(cga))
            cga->row_scan = ((cga->row_scan << 1) + cga->odd_field) & 7;
        if (cga->dispon) {
            if (cga->displine < cga->first_line) {
                cga->first_line = cga->displine;
                video_wait_for_buffer();
            }
            cga->last_line = cga->displine;
            if (buffer32)
                lcdc_draw_line(pc, buffer32->line[cga->displine]);
        } else if (buffer32) {
            // Rows around the display belong to the rectangle the last copy may still read.
            if (blit_data.buffer_in_use.load(std::memory_order_acquire))
                video_wait_for_buffer();
            uint32_t *row = buffer32->line[cga->displine];
            const int w = lcdc_width(cga);
            for (int x = 0; x < w; x++)
                row[x] = PC200_LCD_LIGHT;
        }
        cga->row_scan = saved_scan;
        if (cga->row_count == cga->crtc[7] && !cga->row_scan)
            cga->status |= 8;
        cga->displine++;
        if (cga->displine >= 360)
            cga->displine = 0;
        return;
    }

    timer_advance_enable(&pc->timer, cga->dispontime);
    cga->line_phase = 0;
    if (cga->vsync_left) {
        cga->vsync_left--;
        if (!cga->vsync_left)
            cga->status &= ~8;
    }
    const bool il = cga_interlaced(cga);
    const int cursor_end = cga->crtc[11] & 31, cursor_start = cga->crtc[10] & 31;
    if (cga->row_scan == cursor_end || (il && cga->row_scan == (cursor_end >> 1)))
        cga->in_cursor = 0;
    // In interlace one CRTC row holds two character rows: with register 9 at 7, scans 0 to 3 cover
    // the glyph lines of one, then the address moves on and scans 4 to 7 show the next.
    if (il && cga->row_scan == (cga->crtc[9] >> 1))
        cga->row_addr = cga->mem_addr;
    if (cga->in_vadjust) {
        cga->row_scan = (cga->row_scan + 1) & 31;
        cga->mem_addr = cga->row_addr;
        cga->in_vadjust--;
        if (!cga->in_vadjust) {
            cga->dispon = 1;
            cga->mem_addr = cga->row_addr = cga_start_address(cga);
            cga->row_scan = 0;
        }
    } else if (cga->row_scan == cga->crtc[9]) {
        // By the last scanline mem_addr has moved past the row, so it becomes the next row's
        // start; on other scanlines it is set back to row_addr to read the same cells again.
        cga->row_addr = cga->mem_addr;
        cga->row_scan = 0;
        const int old_count = cga->row_count;
        cga->row_count = (cga->row_count + 1) & 127;
        if (cga->row_count == cga->crtc[6])
            cga->dispon = 0;
        // The count before the increment is compared, so register 4 set to 31 gives rows 0 to 31,
        // that is 32 rows.
        if (old_count == cga->crtc[4]) {
            cga->row_count = 0;
            cga->in_vadjust = cga->crtc[5];
            if (!cga->crtc[5]) {
                cga->dispon = 1;
                cga->mem_addr = cga->row_addr = cga_start_address(cga);
            }
            // Bits 5-6 of register 10 equal to 01 hide the cursor; otherwise bit 3 of the frame
            // counter shows it for 8 frames and hides it for 8.
            cga->blink_on = ((cga->crtc[10] & 0x60) == 0x20) ? 0 : (cga->blink & 8);
        }
        if (cga->row_count == cga->crtc[7])
            lcdc_frame_end(pc);
    } else {
        cga->row_scan = (cga->row_scan + 1) & 31;
        cga->mem_addr = cga->row_addr;
    }
    if (cga->dispon)
        cga->status &= ~1;
    if (cga->row_scan == cursor_start || (il && cga->row_scan == (cursor_start >> 1)))
        cga->in_cursor = 1;

    // Copying the row now means that later writes by the guest do not change the line while it is
    // shown. The length is capped at the copy's size, and the read wraps at 16 KB.
    if (cga->dispon && (cga->mode & 1)) {
        int n = cga->crtc[1] << 1;
        if (n > (int)sizeof(cga->row_copy))
            n = sizeof(cga->row_copy);
        for (int i = 0; i < n; i++)
            cga->row_copy[i] = cga->vram[((cga->mem_addr << 1) + i) & 0x3FFF];
    }
}

void lcdm_poll(void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    mda_t *m = &pc->mda;
    // The references bind by position, and neighbours such as row_count and row_scan have one
    // type, so a swapped pair would still compile. The view is rebuilt on each call, but the
    // counters live in the MDA record and persist.
    lcdm_scan_t scan{pc->timer,   m->crtc,      m->status,     m->dispontime, m->dispofftime, m->first_line,
                     m->last_line, m->line_phase, m->displine,  m->row_count,  m->row_scan,    m->mem_addr,
                     m->row_addr,  m->in_cursor,  m->blink_on,  m->dispon,     m->blink,       m->vsync_left,
                     m->in_vadjust};
    mda_crtc_poll(
        &scan, [pc](uint32_t *row) { lcdm_draw_line(pc, row); }, [pc] { lcdm_frame_end(pc); });
}

void pc200_poll(void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    if (pc->emulation == 3)
        lcdc_poll(p);
    else if (pc->emulation == 4)
        lcdm_poll(p);
}

// ---------------------------------------------------------------------------------------------
// Ports

void pc200_out(uint16_t addr, uint8_t val, void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    switch (addr) {
    case 0x3B1: case 0x3B3: case 0x3B5: case 0x3B7: {
        const int i = pc->mda.crtc_index & 31;
        if (crtc_trapped(pc, i, val))
            return;
        const uint8_t old = pc->mda.crtc[i];
        pc->mda.crtc[i] = val & crtcmask[i];
        if (old != val && i != 14 && i != 15 && i != 16) {
            fullchange = changeframecount;
            mda_recalctimings(&pc->mda);
        }
        return;
    }
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        if (crtc_trapped(pc, pc->cga.crtc_index & 31, val))
            return;
        cga_out(addr, val, &pc->cga); // masked store, retimed on a change
        return;
    case 0x3B8: {
        const uint8_t old = pc->mda.ctrl;
        pc->mda.ctrl = val;
        if ((old ^ val) & 3)
            mda_recalctimings(&pc->mda);
        // Bit 7 marks a mode write and the low five bits survive, so 29h turns into 89h. The
        // register was already stored above: unlike a trapped CRTC write, a mode write is reported
        // but not held back.
        pc->nmi_status = (uint8_t)((pc->nmi_status & 0x1F) | 0x80);
        nmi_request(pc);
        return;
    }
    case 0x3D8: {
        const uint8_t old = pc->cga.mode;
        pc->cga.mode = val;
        if ((old ^ val) & 3)
            cga_recalctimings(&pc->cga);
        pc->nmi_status = (uint8_t)((pc->nmi_status & 0x1F) | 0x80);
        // The LCD colours change only while NMIs are off; with bit 7 set the guest gets the NMI
        // and the table stays as it is.
        if (pc->control & 0x80) {
            nmi = 1;
            return;
        }
        build_lcdcols((val & 0x80) ? mapping2.data() : mapping1.data());
        return;
    }
    case 0x3DE: {
        pc->nmi_status = 0x1F;
        // With bit 7 set, only the controller state changes and an NMI is raised at once;
        // emulation, timers and windows stay. Otherwise the write picks the display: on the
        // PPC512, 01h gives CGA, 03h MDA, 00h the LCD in CGA mode and 02h the LCD in MDA mode.
        if (val & 0x80) {
            pc->control = val;
            pc->nmi_status = 0x5F;
            nmi = 1;
            return;
        }
        timer_disable(&pc->cga.timer);
        timer_disable(&pc->mda.timer);
        timer_disable(&pc->timer);
        pc->control = val;
        if (val & 1)
            pc->emulation = (val >> 1) & 1;
        else if (pc->lcd)
            pc->emulation = (val & 2) ? 4 : 3;
        else
            pc->emulation = 2;
        // The timer goes on from its old expiry; one left behind while it was off restarts now
        // rather than racing through the lines it missed.
        timer_entry_t *t = emulation_timer(pc);
        const uint64_t now = tsc << 32;
        uint64_t ts = timer_get_ts(t) + 1;
        if ((int64_t)(ts - now) < 0)
            ts = now;
        timer_set_ts(t, ts);
        timer_enable(t);
        if (pc->emulation == 1 || pc->emulation == 4) {
            mem_mapping_disable(&pc->cga_mapping);
            mem_mapping_enable(&pc->mda_mapping);
        } else {
            mem_mapping_disable(&pc->mda_mapping);
            mem_mapping_enable(&pc->cga_mapping);
        }
        return;
    }
    default:
        if (addr >= 0x3D0 && addr <= 0x3DF)
            cga_out(addr, val, &pc->cga);
        else
            mda_out(addr, val, &pc->mda);
        return;
    }
}

uint8_t pc200_in(uint16_t addr, void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    switch (addr) {
    case 0x3B8:
        return pc->mda.ctrl;
    case 0x3D8:
        return pc->cga.mode;
    case 0x3DD: {
        // Reading acknowledges the trap: the old value is returned, then bits 5-7 are cleared and
        // the NMI is dropped, so a second read after 29h gives 09h.
        const uint8_t v = pc->nmi_status;
        pc->nmi_status &= 0x1F;
        nmi = 0;
        return v;
    }
    case 0x3DE:
        // Bits 3-5 come from the configuration switches instead of the last written value, so the
        // guest cannot read those three back.
        return (uint8_t)((pc->control & 0xC7) | pc->switches);
    case 0x3DF:
        return pc->trapped_value;
    default:
        if (addr >= 0x3D0 && addr <= 0x3DF)
            return cga_in(addr, &pc->cga);
        return mda_in(addr, &pc->mda);
    }
}

// ---------------------------------------------------------------------------------------------
// Device

const device_config_t pc200_config[] = {
    {"video_emulation", "Display type", CONFIG_SELECTION, "", 0,
     {{"CGA monitor", 0}, {"MDA monitor", 1}, {"Television", 2}, {""}}},
    {"display_type", "Monitor type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4}, {"White Monochrome", 5},
      {""}}},
    {"codepage", "Hardware font", CONFIG_SELECTION, "", 3,
     {{"US English", 3}, {"Portugese", 2}, {"Norwegian", 1}, {"Greek", 0}, {""}}},
    {"", "", CONFIG_END},
};

const device_config_t ppc512_config[] = {
    {"video_emulation", "Display type", CONFIG_SELECTION, "", 3,
     {{"CGA monitor", 0}, {"MDA monitor", 1}, {"LCD (CGA mode)", 3}, {"LCD (MDA mode)", 4}, {""}}},
    {"display_type", "External monitor", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4}, {"White Monochrome", 5},
      {""}}},
    {"codepage", "Hardware font", CONFIG_SELECTION, "", 3,
     {{"US English", 3}, {"Portugese", 2}, {"Norwegian", 1}, {"Greek", 0}, {""}}},
    {"", "", CONFIG_END},
};

const device_t pc200_device = {
    "Amstrad PC200 (video)", 0, pc200_init, pc200_close, nullptr, pc200_speed_changed, nullptr, nullptr,
    pc200_config,
};

const device_t ppc512_device = {
    "Amstrad PPC512 (video)", 0, ppc512_init, pc200_close, nullptr, pc200_speed_changed, nullptr, nullptr,
    ppc512_config,
};

namespace {

// The PC200 and the PPC512 differ in the configuration switches at port 3DEh and the LCD.
void *common_init(const device_t *info, bool lcd)
{
    // The zeroed record leaves control at 0, so NMIs are off while writes to CRTC registers 0-11
    // are trapped until the guest sets bit 6.
    pc200_t *pc = static_cast<pc200_t *>(calloc(1, sizeof(pc200_t)));
    if (!pc)
        return nullptr;
    uint8_t *vram = static_cast<uint8_t *>(calloc(1, PC200_VRAM_SIZE));
    if (!vram) {
        free(pc);
        return nullptr;
    }

    int emulation = device_get_config_int(info, "video_emulation");
    // Anything outside 0-4 falls back to CGA, which also keeps the index into the five-entry
    // switch tables in range.
    if (emulation < 0 || emulation > 4)
        emulation = 0;
    pc->emulation = (uint8_t)emulation;
    pc->lcd = lcd ? 1 : 0;
    static constexpr uint8_t pc200_sw[5] = {0x10, 0x30, 0x00, 0x10, 0x10};
    static constexpr uint8_t ppc512_sw[5] = {0x08, 0x18, 0x10, 0x00, 0x10};
    pc->switches = (lcd ? ppc512_sw : pc200_sw)[emulation];
    pc200_is_mda = (emulation == 1 || emulation == 4) ? 1 : 0;

    pc->cga.vram = vram;
    pc->mda.vram = vram;
    cga_init(&pc->cga);
    mda_init(info, &pc->mda);
    mda_setcol(0x08, 0, 1, 15);
    mda_setcol(0x88, 0, 1, 15);
    mda_setcol(0x40, 0, 1, 0);
    mda_setcol(0xC0, 0, 1, 0);

    pc->cga.glyph_base = (device_get_config_int(info, "codepage") & 3) * 256;
    timer_add(&pc->timer, pc200_poll, pc, 1);
    mem_mapping_add(&pc->cga_mapping, 0xB8000, 0x8000, cga_read, nullptr, nullptr, cga_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, &pc->cga);
    mem_mapping_add(&pc->mda_mapping, 0xB0000, 0x8000, mda_read, nullptr, nullptr, mda_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, &pc->mda);
    io_sethandler(0x3D0, 0x10, pc200_in, nullptr, nullptr, pc200_out, nullptr, nullptr, pc);
    io_sethandler(0x3B0, 0x0C, pc200_in, nullptr, nullptr, pc200_out, nullptr, nullptr, pc);

    cgapal_rebuild(device_get_config_int(info, "display_type"), 0);
    build_lcdcols(mapping1.data());

    timer_disable(&pc->cga.timer);
    timer_disable(&pc->mda.timer);
    timer_disable(&pc->timer);
    timer_enable(emulation_timer(pc));
    return pc;
}

} // namespace

void *pc200_init(const device_t *info) { return common_init(info, false); }
void *ppc512_init(const device_t *info) { return common_init(info, true); }

// The window and port entries carry pointers into the record and go first. The buffer is freed
// once, through the CGA, since mda.vram is the same pointer.
void pc200_close(void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    mem_mapping_remove(&pc->cga_mapping);
    mem_mapping_remove(&pc->mda_mapping);
    io_removehandler(0x3D0, 0x10, pc200_in, nullptr, nullptr, pc200_out, nullptr, nullptr, pc);
    io_removehandler(0x3B0, 0x0C, pc200_in, nullptr, nullptr, pc200_out, nullptr, nullptr, pc);
    free(pc->cga.vram);
    free(pc);
}

// Both engines are retimed whichever is active, because a 3DEh write can switch to the other and
// the LCD borrows their line times.
void pc200_speed_changed(void *p)
{
    pc200_t *pc = static_cast<pc200_t *>(p);
    cga_recalctimings(&pc->cga);
    mda_recalctimings(&pc->mda);
}
