// Compaq CGA: the CGA itself, except for text with 14-line rows (R9 = 13), drawn from the MDA
// character set, with MDA attributes when mode register bit 7 is set, and a window that is not
// doubled in height.
#include "video/vid_compaq_cga.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/plat.h"
#include "video/video.h"

namespace {

// [attribute][blink phase][0 background, 1 foreground] as colour numbers.
uint8_t mdaattr[256][2][2];

// Fills the table in layers, later loops overriding earlier ones. It needs to run before the first
// line with MDA attributes is drawn.
void build_mdaattr()
{
    for (int c = 0; c < 256; c++) {
        mdaattr[c][0][0] = mdaattr[c][1][0] = mdaattr[c][1][1] = 0;
        // In the general case the text is 7, or 15 with the intensity bit, on black. In the blink
        // phase both entries are 0 and the character disappears.
        mdaattr[c][0][1] = (uint8_t)((c & 8) | 7);
    }
    // Reverse video has a background of 15. Its blink phase sets both entries to 15, so the text
    // fades into the light background and not into black.
    for (int c : {0x70, 0xF0}) {
        mdaattr[c][0][0] = 15;
        mdaattr[c][0][1] = 0;
        mdaattr[c][1][0] = mdaattr[c][1][1] = 15;
    }
    for (int c : {0x78, 0xF8}) {
        mdaattr[c][0][0] = 15;
        mdaattr[c][0][1] = 7;
        mdaattr[c][1][0] = mdaattr[c][1][1] = 15;
    }
    // These four attributes are invisible: text and background are both 0 in either phase.
    for (int c : {0x00, 0x08, 0x80, 0x88})
        mdaattr[c][0][1] = mdaattr[c][1][1] = 0;
}

// Both graphics bits have to be clear and R9 must be 13, which is 14 lines a row. Everything else
// is left to the plain CGA code.
inline bool hires_text(const cga_t *cga) { return !(cga->mode & 0x12) && cga->crtc[9] == 13; }

// Limits the programmable R1 to what a row can hold; the drawing, the address step and the window
// width all rely on this same count.
inline int line_cells(const cga_t *cga)
{
    const int max = (cga->mode & 1) ? CGA_MAX_CELLS_80 : CGA_MAX_CELLS_40;
    return cga->crtc[1] < max ? cga->crtc[1] : max;
}

inline int line_width(const cga_t *cga) { return line_cells(cga) * ((cga->mode & 1) ? 8 : 16); }

// The CGA's walk with a bitmap line counter that holds a 350-line frame and its blanking rows.
constexpr cga_walk_t hires_walk = {127, 500, 8};

// As the CGA's frame delivery, but the window is not doubled in height.
void frame_end(cga_t *cga)
{
    const int w = line_width(cga);
    // last_line becomes exclusive, so the difference is the number of lines. A first line of 20
    // and a last one of 369 give 350.
    cga->last_line++;
    const int height = cga->last_line - cga->first_line;
    if (w + 16 != xsize || height != ysize) {
        // Very small pictures, as seen while a program is still setting up the CRTC, fall back to
        // a 640-pixel width plus border and to 200 lines.
        xsize = w < 48 ? 656 : w + 16;
        ysize = height < 32 ? 200 : height;
    }
    // The copied area has four extra lines above the picture and four below it as border.
    video_blit_memtoscreen(0, cga->first_line - 4, 0, height + 8, xsize, height + 8);
    frames++;
    video_res_x = xsize - 16;
    video_res_y = ysize;
    // For text the reported resolution is in characters: 640 x 350 with 14-line rows becomes 80 x
    // 25. In 40 columns a cell is 16 pixels wide, hence the other divisor.
    if (cga->mode & 1) {
        video_res_x /= 8;
        video_res_y /= cga->crtc[9] + 1;
    } else {
        video_res_x /= 16;
        video_res_y /= cga->crtc[9] + 1;
    }
    video_bpp = 0;
}

// One displayed line of 14-line text into row; mem_addr advances by a cell each.
void draw_line(cga_t *cga, uint32_t *row, int row_scan)
{
    const bool wide = !(cga->mode & 1);
    const int cells = line_cells(cga);
    const int w = cells * (wide ? 16 : 8);
    const uint16_t ca = (uint16_t)(((cga->crtc[14] & 0x3F) << 8) | cga->crtc[15]);
    const uint32_t border = cgapal[cga->colour_select & 15];
    for (int x = 0; x < 8; x++)
        row[x] = row[w + 8 + x] = border;
    uint32_t *out = row + 8;
    const bool mda_attrs = cga->mode & 0x80;

    for (int x = 0; x < cells; x++) {
        uint8_t chr, attr;
        // 40-column text is read straight from video memory, wrapped at 16 KB. 80-column text
        // comes from row_copy, which has to be filled by cga_fetch_row before the row is drawn.
        if (wide) {
            const int a = (cga->mem_addr << 1) & 0x3FFE;
            chr = cga->vram[a];
            attr = cga->vram[a + 1];
        } else {
            chr = cga->row_copy[x << 1];
            attr = cga->row_copy[(x << 1) + 1];
        }
        const bool cursor = cga->mem_addr == ca && cga->in_cursor && cga->blink_on;
        cga->mem_addr++;
        // Blinking needs the enable bit in the mode register and bit 7 of the attribute. The cell
        // under the visible cursor is left out, so its character stays readable.
        const int phase = ((cga->blink & 8) && (cga->mode & 0x20) && (attr & 0x80) && !cursor) ? 1 : 0;
        uint8_t bg, fg;
        if (mda_attrs) {
            bg = mdaattr[attr][phase][0];
            fg = mdaattr[attr][phase][1];
        } else {
            fg = attr & 15;
            bg = attr >> 4;
            // With blinking enabled, attribute bit 7 no longer belongs to the background.
            // Attribute 9Fh is then white on colour 1, and without blinking white on colour 9.
            // Hiding the character means drawing it in its own background colour.
            if (cga->mode & 0x20) {
                bg &= 7;
                if (phase)
                    fg = bg;
            }
        }
        const int pw = wide ? 2 : 1;
        uint32_t *cell = out + x * 8 * pw;
        // The underline fills the whole cell on the 13th line of the row and replaces the glyph
        // there. As it uses fg, it vanishes together with a blinking character.
        if (mda_attrs && (attr & 7) == 1 && row_scan == 12) { // underline
            for (int c = 0; c < 8 * pw; c++)
                cell[c] = cgapal[fg & 15];
            continue;
        }
        // The mask keeps the sum of character and font base inside 2048 glyphs.
        const uint8_t dat = fontdatm[(chr + cga->glyph_base) & 2047][row_scan & 15];
        // The cursor inverts the colour numbers of text and background alike: 7 on 0 becomes 8 on
        // 15.
        const uint8_t inv = cursor ? 15 : 0;
        for (int c = 0; c < 8; c++) {
            const uint32_t px = cgapal[(((dat >> (7 - c)) & 1) ? fg : bg) ^ inv];
            for (int k = 0; k < pw; k++)
                cell[c * pw + k] = px;
        }
    }
}

} // namespace

const device_t compaq_cga_device = {
    "Compaq CGA", 0, compaq_cga_init, compaq_cga_close, nullptr, compaq_cga_speed_changed, nullptr, nullptr,
    cga_config,
};

void compaq_cga_recalctimings(cga_t *cga)
{
    double shown = cga->crtc[1];
    double off = cga->crtc[0] + 1 - shown;
    // R1 can be larger than the line total. A negative time must not reach the unsigned
    // conversion, so the blank part is then zero. With R0 = 97 and R1 = 80 the split is 80 to 18.
    if (off < 0)
        off = 0;
    cga->dispontime = (uint64_t)(shown * (double)MDACONST);
    cga->dispofftime = (uint64_t)(off * (double)MDACONST);
}

void compaq_cga_speed_changed(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    if (cga->crtc[9] == 13)
        compaq_cga_recalctimings(cga);
    else
        cga_recalctimings(cga);
}

void compaq_cga_poll(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    // Checked on every poll, so a change of R9 or of the mode takes effect from the next call
    // without any reset.
    if (!hires_text(cga)) {
        cga_poll(cga);
        return;
    }
    const auto draw = [cga](bool displayed) {
        // The address moves on by the same number of cells as draw_line would step, so the CRTC's
        // state does not depend on whether a bitmap exists.
        if (!buffer32) {
            if (displayed)
                cga->mem_addr = (uint16_t)(cga->mem_addr + line_cells(cga));
        } else if (displayed) {
            draw_line(cga, buffer32->line[cga->displine], cga->row_scan);
        } else {
            hline(buffer32, 0, cga->displine, line_width(cga) + 16, cgapal[cga->colour_select & 15]);
        }
    };
    if (cga_crtc_poll(cga, hires_walk, cga_crtc_vgeom(cga->crtc), draw, [cga] { frame_end(cga); }))
        cga_fetch_row(cga);
}

void *compaq_cga_init(const device_t *info)
{
    cga_t *cga = static_cast<cga_t *>(calloc(1, sizeof(cga_t)));
    if (!cga)
        return nullptr;
    // The poll and the memory handlers work on vram, so it is allocated before they are
    // registered; on failure nothing has been hooked up yet and only the structure is freed.
    cga->vram = static_cast<uint8_t *>(calloc(1, CGA_VRAM_SIZE));
    if (!cga->vram) {
        free(cga);
        return nullptr;
    }
    cga->first_line = 1000;
    timer_add(&cga->timer, compaq_cga_poll, cga, 1);
    mem_mapping_add(&cga->mapping, 0xB8000, 0x8000, cga_read, nullptr, nullptr, cga_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, cga);
    io_sethandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    cgapal_rebuild(device_get_config_int(info, "display_type"), device_get_config_int(info, "contrast"));
    // The table is shared by the whole file and does not depend on the configuration, so building
    // it again gives the same contents.
    build_mdaattr();
    return cga;
}

void compaq_cga_close(void *p)
{
    cga_t *cga = static_cast<cga_t *>(p);
    // Window and ports are detached first, since their handlers still refer to the structure and
    // its memory.
    mem_mapping_remove(&cga->mapping);
    io_removehandler(0x3D0, 0x10, cga_in, nullptr, nullptr, cga_out, nullptr, nullptr, cga);
    free(cga->vram);
    free(cga);
}
