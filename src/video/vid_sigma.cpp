// Sigma Color 400. The CGA's line walk with 560 bitmap rows and the vertical retrace in status
// bit 4; every line's colour numbers pass through the card's 16 palette registers.
#include "video/vid_sigma.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/pit.h"
#include "core/plat.h"
#include "cpu/cpu.h"
#include "video/vid_cga.h"
#include "video/video.h"

namespace {

constexpr cga_walk_t sigma_walk = {127, SIGMA_LINES, 0x10};
constexpr uint32_t BIOS_BASE = 0xC0000;
constexpr int BIOS_SIZE = 0x2000;
// RAM can replace the last 2 KB of the 8 KB ROM, at C1800h-C1FFFh.
constexpr int BIOS_RAM_OFFSET = 0x1800;
constexpr int BIOS_VIEW_SIZE = 0x4000; // the 16 KB memory block that the BIOS window claims

// CRTC characters of a line: 16 pixels each in the 80-column modes, 32 in the 40-column modes,
// clipped to the 2,048-pixel bitmap row.
inline int line_cells(const sigma_t *s)
{
    // The 16 pixels held back are the two 8-pixel side borders. The limits are 127 characters
    // (2032 pixels) and 63 characters (2016 pixels), so any R1 value fits the line buffer of
    // draw_line.
    const int max = (s->sigmamode & 1) ? (2048 - 16) / 16 : (2048 - 16) / 32;
    return s->crtc[1] < max ? s->crtc[1] : max;
}

inline int line_width(const sigma_t *s) { return line_cells(s) * ((s->sigmamode & 1) ? 16 : 32); }

inline uint16_t cursor_address(const sigma_t *s)
{
    // One CRTC character covers two text cells, so the cursor registers are doubled and bit 7 of
    // sigma_ctl picks the odd cell: R15 = 5 with that bit set gives cell 11.
    return (uint16_t)(((s->crtc[14] & 0x1F) << 9) | (s->crtc[15] << 1) | ((s->sigma_ctl >> 7) & 1));
}

// The BIOS RAM window shows ROM or RAM: keep the code view in step.
void set_paging(sigma_t *s, uint8_t paged)
{
    // Repeated selection of the same state costs neither a copy nor an invalidation.
    if (s->rom_paged == paged)
        return;
    s->rom_paged = paged;
    if (paged) {
        // Without a ROM image the view is filled with FFh, the value sigma_bread returns in that
        // case, so code fetches and data reads agree.
        if (s->bios_rom.rom)
            memcpy(s->bios_exec + BIOS_RAM_OFFSET, s->bios_rom.rom + BIOS_RAM_OFFSET, sizeof(s->bram));
        else
            memset(s->bios_exec + BIOS_RAM_OFFSET, 0xFF, sizeof(s->bram));
    } else {
        memcpy(s->bios_exec + BIOS_RAM_OFFSET, s->bram, sizeof(s->bram));
    }
    // Comes last, when the view already holds the new bytes.
    mmu_invalidate(BIOS_BASE);
}

// Colour numbers of a text cell into out, glyph bits doubled when wide.
inline void text_cell(const sigma_t *s, uint8_t *out, uint8_t attr, uint8_t dat, bool cursor, bool wide)
{
    uint8_t fg = attr & 0xF, bg;
    // Mode bit 2 gives attribute bit 7 to the background, for 16 colours. When it is clear the
    // background has 8 colours and bit 7 means blinking, which hides the glyph by drawing it in
    // the background colour.
    if (s->sigmamode & 4) {
        bg = attr >> 4;
    } else {
        bg = (attr >> 4) & 7;
        if ((attr & 0x80) && (s->blink & 8))
            fg = bg;
    }
    // Applied after blinking, so a cursor on a hidden glyph still shows as a solid inverted block.
    // Attribute 07h turns from 7 on 0 into 8 on 15.
    if (cursor) {
        fg ^= 0xF;
        bg ^= 0xF;
    }
    if (wide) {
        for (int c = 0; c < 8; c++)
            out[c << 1] = out[(c << 1) + 1] = (dat & (0x80 >> c)) ? fg : bg;
    } else {
        for (int c = 0; c < 8; c++)
            out[c] = (dat & (0x80 >> c)) ? fg : bg;
    }
}

// A graphics line: pixels (byte pair, pixel index in 0 .. 15) of 2 x R1 bytes, each drawn once
// in the 80-column timing and twice in the 40-column timing.
template <class Pixels> void gfx_line(sigma_t *s, uint8_t *line, int bank, Pixels pixels)
{
    const int cells = line_cells(s);
    const int pw = (s->sigmamode & 1) ? 1 : 2;
    // Skips the left border, which draw_line clears.
    uint8_t *out = line + 8;
    for (int x = 0; x < cells; x++) {
        // The mask keeps the address inside one 8 KB bank: 4096 characters of two bytes. The
        // counter itself runs on, and the next line continues from it.
        const int a = bank + ((s->mem_addr & 0xFFF) << 1);
        s->mem_addr++;
        for (int i = 0; i < 16; i++) {
            // Pixels 0-7 come from the first byte of the pair and 8-15 from the second.
            const uint8_t p = pixels(a + (i >> 3), i & 7);
            for (int k = 0; k < pw; k++)
                out[(x * 16 + i) * pw + k] = p;
        }
    }
}

void draw_line(sigma_t *s, bool displayed)
{
    // Matches the widest line line_cells allows plus both borders; raising that limit means
    // enlarging this buffer.
    uint8_t px[2048 + 16];
    const int n = line_width(s) + 16;
    if (displayed) {
        // The line renderers write only between the borders, so both must be cleared here or they
        // would show stack contents.
        memset(px, 0, 8);
        memset(px + n - 8, 0, 8);
        // Mode bit 1 selects graphics, where bit 6 takes precedence over bit 4 and neither means
        // the four-colour layout. In text, bit 0 chooses between 80 and 40 columns.
        if (s->sigmamode & 2) {
            if (s->sigmamode & 0x40)
                sigma_gfx400(s, px);
            else if (s->sigmamode & 0x10)
                sigma_gfx200(s, px);
            else
                sigma_gfx4col(s, px);
        } else if (s->sigmamode & 1) {
            sigma_text80(s, px);
        } else {
            sigma_text40(s, px);
        }
    } else {
        memset(px, 0, (size_t)n);
    }
    // Tested only after rendering, because the renderers also advance mem_addr and the line walk
    // depends on that even without a bitmap.
    if (!buffer32)
        return;
    uint32_t *row = buffer32->line[s->displine];
    // Two lookups: the card's palette register turns the colour number into one of 16 colours,
    // then cgapal gives the pixel value. Borders and blank lines hold number 0 and so follow
    // palette register 0.
    for (int c = 0; c < n; c++)
        row[c] = cgapal[s->palette[px[c] & 0xF] & 0xF];
}

void frame_end(sigma_t *s)
{
    const int width = line_width(s) + 16;
    const int height = s->last_line - s->first_line + 1;
    if (width != xsize || height != ysize) {
        // Frames too small to be a real picture fall back to 656 by 200 instead of shrinking the
        // window to almost nothing.
        xsize = width < 64 ? 656 : width;
        ysize = height < 32 ? 200 : height;
    }
    // Four lines above and four below the picture are included as border.
    video_blit_memtoscreen(0, s->first_line - 4, 0, height + 8, xsize, height + 8);
    frames++;
    video_res_x = width - 16;
    video_res_y = height;
    // Text modes report character cells: 640 pixels make 80 columns at 8 pixels or 40 at 16, and
    // R9 + 1 is the height of a row.
    if (!(s->sigmamode & 2)) {
        video_res_x /= (s->sigmamode & 1) ? 8 : 16;
        video_res_y /= s->crtc[9] + 1;
        video_bpp = 0;
    } else if (s->sigmamode & 0x50) {
        video_bpp = 1;
    } else {
        // Each four-colour pixel was drawn twice, so the reported width is halved.
        video_res_x /= 2;
        video_bpp = 2;
    }
}

// The CGA's ports: recorded for the BIOS, which may be told by an NMI.
void cga_trap_out(sigma_t *s, uint16_t addr, uint8_t val)
{
    // The low four bits identify the port. Bit 7 is added when an NMI is raised: a write to 3D8h
    // records 08h, or 88h with the NMI. Both the device setting and bit 5 of sigma_ctl must allow
    // it.
    s->lastport = addr & 0x0F;
    s->lastval = val;
    if (s->enable_nmi && (s->sigma_ctl & 0x20)) {
        s->lastport |= 0x80;
        nmi = 1;
    }
    if (addr == 0x3D1)
        s->crtc_value = val;
}

uint8_t cga_trap_in(const sigma_t *s, uint16_t addr)
{
    switch (addr) {
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        return s->crtc_value;
    case 0x3DA:
        // Vertical retrace moves from the card's bit 4 to bit 3, where CGA software looks for it:
        // status 10h reads as 08h.
        return (uint8_t)((s->status & 7) | ((s->status & 0x10) >> 1));
    default:
        return 0xFF;
    }
}

} // namespace

const device_config_t sigma_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0,
     {{"RGB", 0}, {"RGB (no brown)", 2}, {"Green Monochrome", 3}, {"Amber Monochrome", 4},
      {"White Monochrome", 5}, {""}}},
    {"enable_nmi", "Enable NMI for CGA emulation", CONFIG_BINARY, "", 1},
    {"contrast", "Alternate monochrome contrast", CONFIG_BINARY, "", 0},
    {"", "", CONFIG_END},
};

const device_t sigma_device = {
    "Sigma Color 400", 0, sigma_init, sigma_close, sigma_available, sigma_speed_changed, nullptr, nullptr,
    sigma_config,
};

// The device is offered only when both its BIOS and its font are present.
int sigma_available() { return rom_present("sigma400_bios.rom") && rom_present("sigma400_font.rom"); }

void sigma_recalctimings(sigma_t *s)
{
    // Converts CRTC characters to 8-pixel units, two per character in the 80-column timing and
    // four in the 40-column timing. R0 = 55 and R1 = 40 with bit 0 set give 80 units shown and 112
    // - 80 = 32 blanked.
    const int shift = (s->sigmamode & 1) ? 1 : 2;
    const double shown = (double)(s->crtc[1] << shift);
    double off = (double)((s->crtc[0] + 1) << shift) - shown;
    if (off < 0)
        off = 0; // more characters shown than the line holds: no blanking
    s->dispontime = (uint64_t)(shown * (double)CGACONST);
    s->dispofftime = (uint64_t)(off * (double)CGACONST);
}

void sigma_speed_changed(void *p) { sigma_recalctimings(static_cast<sigma_t *>(p)); }

void sigma_out(uint16_t addr, uint8_t val, void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    // The CGA range never reaches the card's own registers; it is only recorded.
    if (addr >= 0x3D0 && addr <= 0x3DF) {
        cga_trap_out(s, addr, val);
        return;
    }
    switch (addr) {
    case 0x2D0: case 0x2D2: case 0x2D4: case 0x2D6:
        s->crtc_index = val & 0x1F;
        break;
    case 0x2D1: case 0x2D3: case 0x2D5: case 0x2D7: {
        const uint8_t old = s->crtc[s->crtc_index];
        s->crtc[s->crtc_index] = val & crtcmask[s->crtc_index];
        // Registers 14 to 16 are left out because they do not affect the line timing, so moving
        // the cursor causes no full redraw.
        if (old != val && s->crtc_index != 14 && s->crtc_index != 15 && s->crtc_index != 16) {
            fullchange = changeframecount;
            sigma_recalctimings(s);
        }
        break;
    }
    case 0x2D8:
        s->sigmamode = val;
        break;
    case 0x2D9:
        s->sigma_ctl = val;
        break;
    // Clears the pending mark but leaves the NMI line as it is; 2DCh does both.
    case 0x2DB:
        s->lastport &= 0x7F;
        break;
    case 0x2DC:
        nmi = 0;
        s->lastport &= 0x7F;
        break;
    // A write here switches the window to RAM, whatever the value; a read of the same port
    // switches it back to ROM.
    case 0x2DD:
        set_paging(s, 0);
        break;
    case 0x2DE:
        // Bit 0 of sigma_ctl decides what this port means. As palette access, the high nibble is
        // the register and the low nibble the inverted colour: 1Ah stores 5 in register 1.
        // Otherwise the low two bits choose the plane the CPU sees.
        if (s->sigma_ctl & 1)
            s->palette[val >> 4] = (uint8_t)(~val & 0xF);
        else
            s->plane = val & 3;
        break;
    default:
        break;
    }
}

uint8_t sigma_in(uint16_t addr, void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    if (addr >= 0x3D0 && addr <= 0x3DF)
        return cga_trap_in(s, addr);
    switch (addr) {
    case 0x2D0: case 0x2D2: case 0x2D4: case 0x2D6:
        return (uint8_t)s->crtc_index;
    case 0x2D1: case 0x2D3: case 0x2D5: case 0x2D7:
        return s->crtc[s->crtc_index];
    case 0x2DA:
        return (uint8_t)((s->status & 0x1F) | (s->sigma_ctl & 0xE0));
    case 0x2DB:
        return s->lastval;
    case 0x2DC:
        return s->lastport;
    // Returns the state from before the switch, so the caller can tell whether RAM had been
    // showing.
    case 0x2DD: {
        const uint8_t was = s->rom_paged;
        set_paging(s, 0x80);
        return was;
    }
    default:
        return 0xFF;
    }
}

void sigma_write(uint32_t addr, uint8_t val, void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    // The four planes lie one after another, 32 KB each: with plane 2 selected, B8010h goes to
    // offset 10010h.
    s->vram[(s->plane << 15) | (addr & 0x7FFF)] = val;
    egawrites++;
    cpu_state.cycles -= 4;
}

uint8_t sigma_read(uint32_t addr, void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    cpu_state.cycles -= 4;
    egareads++;
    return s->vram[(s->plane << 15) | (addr & 0x7FFF)];
}

uint8_t sigma_bread(uint32_t addr, void *p)
{
    const sigma_t *s = static_cast<const sigma_t *>(p);
    const uint32_t off = addr & 0x3FFF;
    // The upper 8 KB of the claimed block has nothing behind it.
    if (off & 0x2000)
        return 0xFF;
    if (off < (uint32_t)BIOS_RAM_OFFSET || s->rom_paged)
        return s->bios_rom.rom ? s->bios_rom.rom[off & 0x1FFF] : 0xFF;
    return s->bram[off & 0x7FF];
}

void sigma_bwrite(uint32_t addr, uint8_t val, void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    const uint32_t off = addr & 0x3FFF;
    // Writes land only while the window shows RAM.
    if (off < (uint32_t)BIOS_RAM_OFFSET || (off & 0x2000) || s->rom_paged)
        return;
    // Both copies are written: bram keeps the contents across paging, and the execution view lets
    // code stored here run.
    s->bram[off & 0x7FF] = val;
    s->bios_exec[off] = val;
}

void sigma_text80(sigma_t *s, uint8_t *line)
{
    const int cells = line_cells(s) * 2;
    const uint16_t ca = cursor_address(s);
    const bool cursor_on = s->in_cursor && s->blink_on;
    // One CRTC character is two cells of two bytes each, hence four bytes per count of mem_addr.
    const int base = (s->mem_addr << 2) & 0xFFFF;
    for (int k = 0; k < cells; k++) {
        const uint8_t chr = s->vram[base + (k << 1)];
        const uint8_t attr = s->vram[base + (k << 1) + 1];
        // Mode bit 7 selects the 16-row font over the 8-row one.
        const uint8_t dat = (s->sigmamode & 0x80) ? fontdatm[chr][s->row_scan & 15] : fontdat[chr][s->row_scan & 7];
        // Compares cell numbers: with mem_addr 2, k = 1 is cell 5. This relies on mem_addr staying
        // unchanged until the loop is done.
        const bool cursor = cursor_on && ((s->mem_addr << 1) + k) == ca;
        text_cell(s, line + 8 + (k << 3), attr, dat, cursor, false);
    }
    s->mem_addr = (uint16_t)(s->mem_addr + line_cells(s));
}

void sigma_text40(sigma_t *s, uint8_t *line)
{
    const int cells = line_cells(s) * 2;
    const uint16_t ca = cursor_address(s);
    const bool cursor_on = s->in_cursor && s->blink_on;
    // The start address wraps at 16 KB here, unlike in 80-column text.
    const int base = (s->mem_addr << 2) & 0x3FFC;
    for (int k = 0; k < cells; k++) {
        const uint8_t chr = s->vram[base + (k << 1)];
        const uint8_t attr = s->vram[base + (k << 1) + 1];
        const uint8_t dat = fontdatm[chr][s->row_scan & 15];
        const bool cursor = cursor_on && ((s->mem_addr << 1) + k) == ca;
        // Cells are 16 pixels wide, since text_cell doubles every glyph bit.
        text_cell(s, line + 8 + (k << 4), attr, dat, cursor, true);
    }
    s->mem_addr = (uint16_t)(s->mem_addr + line_cells(s));
}

void sigma_gfx400(sigma_t *s, uint8_t *line)
{
    const uint8_t *v = s->vram;
    // The low two row bits pick one of four 8 KB banks, and each plane supplies one bit of the
    // colour number: a pixel set in planes 0 and 2 only has colour 5.
    gfx_line(s, line, (s->row_scan & 3) * 0x2000, [v](int a, int bit) {
        const int m = 0x80 >> bit;
        return (uint8_t)(((v[a] & m) ? 1 : 0) | ((v[0x8000 + a] & m) ? 2 : 0) | ((v[0x10000 + a] & m) ? 4 : 0) |
                         ((v[0x18000 + a] & m) ? 8 : 0));
    });
}

void sigma_gfx200(sigma_t *s, uint8_t *line)
{
    const uint8_t *v = s->vram;
    // Ignoring the lowest row bit leaves two banks, at 0 and 2000h, so consecutive pairs of scan
    // lines read the same bank.
    gfx_line(s, line, (s->row_scan & 2) * 0x1000, [v](int a, int bit) {
        const int m = 0x80 >> bit;
        return (uint8_t)(((v[a] & m) ? 1 : 0) | ((v[0x8000 + a] & m) ? 2 : 0) | ((v[0x10000 + a] & m) ? 4 : 0) |
                         ((v[0x18000 + a] & m) ? 8 : 0));
    });
}

void sigma_gfx4col(sigma_t *s, uint8_t *line)
{
    const uint8_t *v = s->vram;
    // Four pixels per byte pair of planes 2 and 3, each drawn twice: pixel j of 8 bitmap pixels.
    gfx_line(s, line, (s->row_scan & 2) * 0x1000, [v](int a, int bit) {
        // Neighbouring bit indexes share one value of j, which doubles the pixel. Its colour comes
        // from two bits of each plane, the higher pair giving bits 0 and 1: bytes 80h and 40h give
        // 1 + 8 = 9 for the first pixel.
        const int j = bit >> 1;
        const uint8_t pa = v[0x10000 + a], pb = v[0x18000 + a];
        const int hi = 7 - 2 * j, lo = 6 - 2 * j;
        return (uint8_t)(((pa >> hi) & 1) | (((pb >> hi) & 1) << 1) | (((pa >> lo) & 1) << 2) |
                         (((pb >> lo) & 1) << 3));
    });
}

void sigma_poll(void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    // The shared CGA walk handles the timing and calls back for each line and at the end of a
    // frame.
    cga_crtc_poll(s, sigma_walk, cga_crtc_vgeom(s->crtc), [s](bool displayed) { draw_line(s, displayed); },
                  [s] { frame_end(s); });
}

void *sigma_init(const device_t *info)
{
    sigma_t *s = static_cast<sigma_t *>(calloc(1, sizeof(sigma_t)));
    if (!s)
        return nullptr;
    const int display_type = device_get_config_int(info, "display_type");
    const int contrast = device_get_config_int(info, "contrast");
    s->enable_nmi = (uint8_t)device_get_config_int(info, "enable_nmi");

    loadfont("sigma400_font.rom", 7);
    s->vram = static_cast<uint8_t *>(calloc(1, SIGMA_VRAM_SIZE));
    s->bios_exec = static_cast<uint8_t *>(malloc(BIOS_VIEW_SIZE));
    if (!s->vram || !s->bios_exec) {
        // Either allocation may have failed; free accepts a null pointer.
        free(s->vram);
        free(s->bios_exec);
        free(s);
        return nullptr;
    }
    // The ROM's own claim goes: the BIOS window's handlers serve the whole memory block.
    if (rom_init(&s->bios_rom, "sigma400_bios.rom", BIOS_BASE, BIOS_SIZE, BIOS_SIZE - 1, 0,
                 MEM_MAPPING_EXTERNAL) == 0)
        mem_mapping_disable(&s->bios_rom.mapping);
    // Filled before the ROM is copied in, so the empty upper half, or the whole view when no ROM
    // loaded, reads FFh just as sigma_bread reports it.
    memset(s->bios_exec, 0xFF, BIOS_VIEW_SIZE);
    if (s->bios_rom.rom)
        memcpy(s->bios_exec, s->bios_rom.rom, BIOS_SIZE);
    // Set directly, not through set_paging, because the view already holds the ROM contents.
    s->rom_paged = 0x80;
    s->first_line = 1000;

    timer_add(&s->timer, sigma_poll, s, 1);
    mem_mapping_add(&s->mapping, 0xB8000, 0x8000, sigma_read, nullptr, nullptr, sigma_write, nullptr, nullptr,
                    nullptr, MEM_MAPPING_EXTERNAL, s);
    // Code runs from the block's view, which begins 1800h before the window.
    mem_mapping_add(&s->bios_mapping, BIOS_BASE + BIOS_RAM_OFFSET, sizeof(s->bram), sigma_bread, nullptr,
                    nullptr, sigma_bwrite, nullptr, nullptr, s->bios_exec + BIOS_RAM_OFFSET,
                    MEM_MAPPING_EXTERNAL, s);
    io_sethandler(0x3D0, 0x10, sigma_in, nullptr, nullptr, sigma_out, nullptr, nullptr, s);
    io_sethandler(0x2D0, 0x10, sigma_in, nullptr, nullptr, sigma_out, nullptr, nullptr, s);
    cgapal_rebuild(display_type, contrast);
    // Bit 2 of the status appears in reads of both 2DAh and 3DAh, so software can see the setting.
    if (s->enable_nmi)
        s->status = 4;
    return s;
}

void sigma_close(void *p)
{
    sigma_t *s = static_cast<sigma_t *>(p);
    // Timer, mappings and port handlers all carry s, so they go before the memory they use is
    // freed. The handler arguments repeat those of sigma_init and must change along with them.
    timer_disable(&s->timer);
    mem_mapping_remove(&s->mapping);
    mem_mapping_remove(&s->bios_mapping);
    rom_deinit(&s->bios_rom);
    io_removehandler(0x3D0, 0x10, sigma_in, nullptr, nullptr, sigma_out, nullptr, nullptr, s);
    io_removehandler(0x2D0, 0x10, sigma_in, nullptr, nullptr, sigma_out, nullptr, nullptr, s);
    free(s->vram);
    free(s->bios_exec);
    free(s);
}
