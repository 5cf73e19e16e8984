// Plantronics ColorPlus: the CGA's line walk runs every scan line; in the card's own graphics
// modes the lines come from the two 16 KB planes.
#include "video/vid_colorplus.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "cpu/cpu.h"
#include "video/video.h"

namespace {

// 16-colour mode: (plane 1's two bits) x 4 + (plane 0's two bits) to a palette entry.
constexpr uint8_t cols16[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};

// The plane bits alone are not enough: the CGA's graphics bit must be on as well, or the ordinary
// CGA drawing stays in use.
inline bool extra_modes(const colorplus_t *cp) { return (cp->plane_control & 0x30) && (cp->cga.mode & 2); }

// Without a plane bit the window shows the first 16 KB twice, as on a CGA. With one it reaches all
// 32 KB, and bit 6 exchanges the halves in the graphics modes. With plane control 50h, address
// BC010h then lands at offset 0010h instead of 4010h.
inline uint32_t offset(const colorplus_t *cp, uint32_t addr)
{
    if ((cp->plane_control & 0x40) && extra_modes(cp))
        addr ^= 0x4000;
    else if (!(cp->plane_control & 0x30))
        addr &= 0x3FFF;
    return addr & 0x7FFF;
}

// One line of the card's own modes into row displine; mem_addr advances by a cell per word.
void draw_line(colorplus_t *cp, bool displayed)
{
    cga_t &cga = cp->cga;
    // R1 is programmable, so the cell count is limited to the 40-column maximum before it sets the
    // extent of the row.
    const int cells = cga.crtc[1] < CGA_MAX_CELLS_40 ? cga.crtc[1] : CGA_MAX_CELLS_40;
    // With no bitmap to draw into, the address must still advance as if the line had been drawn,
    // or the following lines would start at the wrong place.
    if (!buffer32) {
        if (displayed)
            cga.mem_addr = (uint16_t)(cga.mem_addr + cells);
        return;
    }
    uint32_t *row = buffer32->line[cga.displine];
    const int row_scan = cga.row_scan;
    const int w = cells * 16;
    const uint32_t border = cgapal[cga.colour_select & 15];
    if (!displayed) {
        // A line outside the picture is border over its full width, including the 8 pixels on each
        // side, and leaves mem_addr alone.
        for (int x = 0; x < w + 16; x++)
            row[x] = border;
        return;
    }
    for (int x = 0; x < 8; x++)
        row[x] = row[w + 8 + x] = border;
    uint32_t *out = row + 8;

    uint8_t cols4[4];
    cols4[0] = cga.colour_select & 15;
    // Bit 4 of the colour register becomes the intensity bit, 8, of the three foreground colours.
    // A value of 30h with mode bit 2 clear gives i = 8 and colours 11, 13 and 15.
    const uint8_t i = (cga.colour_select >> 1) & 8;
    if (cga.mode & 4)
        cols4[1] = i + 3, cols4[2] = i + 4, cols4[3] = i + 7;
    else if (cga.colour_select & 0x20)
        cols4[1] = i + 3, cols4[2] = i + 5, cols4[3] = i + 7;
    else
        cols4[1] = i + 2, cols4[2] = i + 4, cols4[3] = i + 6;

    for (int x = 0; x < cells; x++) {
        // Odd scan lines lie 8 KB above the even ones, as in CGA graphics. Row scan 1 with
        // mem_addr 28h gives 2050h in plane 0 and 6050h in plane 1. The mask keeps the highest
        // access at 7FFFh, the last byte of the memory.
        const int a = ((row_scan & 1) << 13) + ((cga.mem_addr & 0xFFF) << 1);
        // The byte at the lower address goes into the upper half, so the leftmost pixel is in the
        // top bits and shifting left walks along the line.
        uint16_t p0 = (uint16_t)((cga.vram[a] << 8) | cga.vram[a + 1]);
        uint16_t p1 = (uint16_t)((cga.vram[a + 0x4000] << 8) | cga.vram[a + 0x4001]);
        cga.mem_addr++;
        // Each cell gives 8 pixels of double width, two bits from either plane. Plane 1 bits 01
        // and plane 0 bits 10 make index 6, which is colour 12. This mode wins when both plane
        // bits are set.
        if (cp->plane_control & 0x10) {
            for (int j = 0; j < 8; j++) {
                uint32_t px = cgapal[cols16[((p1 >> 14) << 2) | (p0 >> 14)]];
                out[(x << 4) + 2 * j] = out[(x << 4) + 2 * j + 1] = px;
                p0 <<= 2;
                p1 <<= 2;
            }
        } else {
            for (int j = 0; j < 16; j++) {
                // Here the planes supply one bit each, plane 1 the upper one, for 16 single pixels
                // a cell.
                out[(x << 4) + j] = cgapal[cols4[((p1 >> 14) & 2) | (p0 >> 15)]];
                p0 <<= 1;
                p1 <<= 1;
            }
        }
    }
}

} // namespace

const device_config_t colorplus_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4},
      {"White Monochrome", 5}, {""}}},
    {"contrast", "Alternate monochrome contrast", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

const device_t colorplus_device = {
    "Colorplus", 0, colorplus_init, colorplus_close, nullptr, colorplus_speed_changed, nullptr, nullptr,
    colorplus_config,
};

void colorplus_recalctimings(colorplus_t *cp) { cga_recalctimings(&cp->cga); }

void colorplus_out(uint16_t addr, uint8_t val, void *p)
{
    colorplus_t *cp = static_cast<colorplus_t *>(p);
    if (addr == 0x3DD)
        cp->plane_control = val & 0x70;
    else
        cga_out(addr, val, &cp->cga);
}

uint8_t colorplus_in(uint16_t addr, void *p) { return cga_in(addr, &static_cast<colorplus_t *>(p)->cga); }

void colorplus_write(uint32_t addr, uint8_t val, void *p)
{
    colorplus_t *cp = static_cast<colorplus_t *>(p);
    cp->cga.vram[offset(cp, addr)] = val;
    egawrites++;
    // Each access to the card costs the CPU four cycles, for reads as well as writes.
    cpu_state.cycles -= 4;
}

uint8_t colorplus_read(uint32_t addr, void *p)
{
    colorplus_t *cp = static_cast<colorplus_t *>(p);
    cpu_state.cycles -= 4;
    egareads++;
    return cp->cga.vram[offset(cp, addr)];
}

void colorplus_poll(void *p)
{
    colorplus_t *cp = static_cast<colorplus_t *>(p);
    cga_t *cga = &cp->cga;
    // The mode is looked up on every poll, so a program can switch between CGA and plane modes in
    // the middle of a frame.
    const bool own_modes = extra_modes(cp);
    const auto draw = [cp, cga, own_modes](bool displayed) {
        if (own_modes)
            draw_line(cp, displayed);
        else
            cga_draw_line(cga, displayed);
    };
    if (cga_crtc_poll(cga, cga_walk, cga_crtc_vgeom(cga->crtc), draw, [cga] { cga_frame_end(cga); }))
        cga_fetch_row(cga);
}

void *colorplus_init(const device_t *info)
{
    colorplus_t *cp = static_cast<colorplus_t *>(calloc(1, sizeof(colorplus_t)));
    if (!cp)
        return nullptr;
    // The memory comes before the timer and the handlers, because the poll and the window
    // functions use it without a check. If it cannot be had, the card structure is released and
    // the caller gets null.
    cp->cga.vram = static_cast<uint8_t *>(calloc(1, COLORPLUS_VRAM_SIZE));
    if (!cp->cga.vram) {
        free(cp);
        return nullptr;
    }
    cp->cga.composite = 0;
    cp->cga.snow_enabled = 0;
    cp->cga.first_line = 1000;
    const int display_type = device_get_config_int(info, "display_type");
    const int contrast = device_get_config_int(info, "contrast");
    timer_add(&cp->cga.timer, colorplus_poll, cp, 1);
    // Only byte handlers are supplied, so that the plane offset is worked out separately for each
    // byte.
    mem_mapping_add(&cp->cga.mapping, 0xB8000, 0x8000, colorplus_read, nullptr, nullptr, colorplus_write,
                    nullptr, nullptr, nullptr, 0, cp);
    io_sethandler(0x3D0, 0x10, colorplus_in, nullptr, nullptr, colorplus_out, nullptr, nullptr, cp);
    cgapal_rebuild(display_type, contrast);
    return cp;
}

void colorplus_close(void *p)
{
    colorplus_t *cp = static_cast<colorplus_t *>(p);
    // The window and the ports are unhooked before the memory goes, as both sets of handlers take
    // cp as their context. The port arguments repeat those of the registration.
    mem_mapping_remove(&cp->cga.mapping);
    io_removehandler(0x3D0, 0x10, colorplus_in, nullptr, nullptr, colorplus_out, nullptr, nullptr, cp);
    free(cp->cga.vram);
    free(cp);
}

void colorplus_speed_changed(void *p) { colorplus_recalctimings(static_cast<colorplus_t *>(p)); }
