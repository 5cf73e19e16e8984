// Tandy 1000 SL display: the Tandy 1000 renderer and the PCjr scanline engine, RGB through
// cgapal only, with the linear 16-colour mode and the bus switch of port 65h.
#include "video/vid_tandysl.h"

#include <algorithm>
#include <cstdlib>

#include "core/config.h"
#include "core/io.h"
#include "video/vid_tandy.h"

namespace {

// R4, R6 and R7 keep all 8 bits: frames of up to 256 character rows.
constexpr uint8_t crtc_mask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0xF3, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF,
    0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

// Colour numbers of the cursor cell carry this bit: their RGB values are inverted.
constexpr uint8_t CURSOR_BIT = 0x10;

// Bit 0 of array register 5 selects the linear 16-colour mode. The window, the page size and the
// renderer all branch on it, so a change has to be followed by both tandysl_recalcmapping and
// tandysl_recalcaddress, as tandysl_out does.
inline bool extended_mode(const tandysl_t *sl) { return sl->array[5] & 1; }

// The card's port set, the same record for every install and removal.
io_handler_t sl_io(tandysl_t *sl)
{
    return {tandysl_in, nullptr, nullptr, tandysl_out, nullptr, nullptr, sl};
}

inline int line_width(const tandysl_t *sl)
{
    const int cw = (sl->mode & 1) ? 8 : 16;
    return pcjr_line_cells(sl->crtc[1], cw) * cw;
}

// Linear 16-colour mode: 2 x R1 positions of two bytes, one pixel per nibble.
void draw_extended(tandysl_t *sl, uint8_t *px)
{
    const int cw = (sl->mode & 1) ? 8 : 16;
    const int cells = pcjr_line_cells(sl->crtc[1], cw);
    memset(px, tandy_border_colour(sl), (size_t)cells * cw + 16);
    const size_t avail = tandy_page_bytes(sl->vram);
    auto byte = [&](size_t off) -> uint8_t { return off < avail ? sl->vram[off] : 0; };
    const uint8_t *pal = &sl->array[0x10];
    if (sl->vram) {
        uint8_t *out = px + 8;
        // Each position is one 16-bit word of four nibbles and so four pixels: 80 cells give 160
        // positions and 640 pixels.
        for (int x = 0; x < cells * 2; x++) {
            // The word address wraps at 64 KB, the size of a page in this mode: mem_addr 8000h
            // reads offset 0 again.
            const size_t a = (size_t)(sl->mem_addr << 1) & 0xFFFF;
            pcjr_nibble_cell(out + x * 4, byte(a), byte(a + 1), pal, 0x0F, 1);
            sl->mem_addr++;
        }
    }
    // A line moves the address by 2 x R1 in total. The loop has already added 2 x cells, so only
    // the rest is added here, or the whole amount when there is no page and the loop did not run.
    sl->mem_addr = (uint16_t)(sl->mem_addr + 2 * (sl->crtc[1] - (sl->vram ? cells : 0)));
}

void output_line(const uint8_t *px, int n, int y)
{
    uint32_t *row = buffer32->line[y];
    // Palette entries hold four bits, which leaves bit 4 free to mark the cursor cell: 1Fh is
    // looked up as colour 15 and its RGB value is then inverted.
    for (int c = 0; c < n; c++)
        row[c] = cgapal[px[c] & 15] ^ ((px[c] & CURSOR_BIT) ? 0xFFFFFFu : 0u);
}

void frame_end(tandysl_t *sl)
{
    // With R7 at zero no frame is delivered and no mode is reported.
    if (!sl->crtc[7])
        return;
    pcjr_deliver_frame(line_width(sl), sl->first_line, sl->last_line);
    tandy_report_mode(sl->array[3], sl->mode, sl->crtc[9]);
}

} // namespace

const device_t tandysl_device = {
    "Tandy 1000SL (video)", 0, tandysl_init, tandysl_close, nullptr, tandysl_speed_changed,
    nullptr, nullptr, nullptr,
};

void tandysl_recalctimings(tandysl_t *sl)
{
    pcjr_line_times(sl->crtc, sl->mode & 1, &sl->dispontime, &sl->dispofftime);
}

void tandysl_recalcaddress(tandysl_t *sl)
{
    uint8_t *area = ram + sl->base;
    sl->b8000_limit = 0x8000;
    if (extended_mode(sl)) {
        // Pages are 64 KB here, so one bit picks the half of the 128 KB area: 4 * 16384 and 20h *
        // 2048 are both 65536.
        sl->vram = area + (sl->memctrl & 4) * 16384;
        sl->b8000 = area + (sl->memctrl & 0x20) * 2048;
    } else if ((sl->memctrl & 0xC0) == 0xC0) {
        // The mask 6 drops the lowest page bit, so both pages start on a 32 KB boundary and a full
        // window from the highest one (18000h) still ends inside the area.
        sl->vram = area + (sl->memctrl & 6) * 16384;
        sl->b8000 = area + ((sl->memctrl >> 3) & 6) * 16384;
    } else {
        sl->vram = area + (sl->memctrl & 7) * 16384;
        sl->b8000 = area + ((sl->memctrl >> 3) & 7) * 16384;
        // Page 7 starts at 1C000h, only 16 KB before the end of the 128 KB area. The limit stops
        // the 32 KB window from reaching beyond it.
        if (((sl->memctrl >> 3) & 7) == 7)
            sl->b8000_limit = 0x4000;
    }
}

void tandysl_recalcmapping(tandysl_t *sl)
{
    // Both claims are dropped first and then made again if bit 2 of vidctrl is set, so repeated
    // calls never register the ports twice.
    mem_mapping_disable(&sl->mapping);
    io_removehandler(0x3D0, 0x10, sl_io(sl));
    if (sl->vidctrl & 4) {
        if (extended_mode(sl))
            mem_mapping_set_addr(&sl->mapping, 0xA0000, 0x10000);
        else
            mem_mapping_set_addr(&sl->mapping, 0xB8000, 0x8000);
        io_sethandler(0x3D0, 0x10, sl_io(sl));
    }
}

void tandysl_out(uint16_t addr, uint8_t val, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    switch (addr) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        sl->crtc_index = val & 31;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t old = sl->crtc[sl->crtc_index];
        sl->crtc[sl->crtc_index] = val & crtc_mask[sl->crtc_index];
        // Registers 14 and 15 hold the cursor address, which tandy_draw_line reads again for each
        // line, so a change needs neither new line times nor a full redraw.
        if (old != val && sl->crtc_index != 14 && sl->crtc_index != 15 && sl->crtc_index != 16) {
            fullchange = changeframecount;
            tandysl_recalctimings(sl);
        }
        break;
    }
    case 0x3D8:
        sl->mode = val;
        break;
    case 0x3D9:
        sl->colour_select = val;
        break;
    case 0x3DA:
        sl->array_index = val & 31;
        break;
    case 0x3DE:
        // Indexes 16 to 31 are the palette. Cutting them to four bits keeps them valid for cgapal
        // and clear of CURSOR_BIT.
        sl->array[sl->array_index] = (sl->array_index & 0x10) ? (val & 15) : val;
        if (sl->array_index == 5) {
            tandysl_recalcmapping(sl);
            tandysl_recalcaddress(sl);
        }
        break;
    case 0x3DF:
        sl->memctrl = val;
        tandysl_recalcaddress(sl);
        break;
    case 0x65:
        // The value 8 has bit 2 clear and would take the display off the bus; it is ignored and
        // the former setting stays.
        if (val == 8)
            break;
        sl->vidctrl = val;
        tandysl_recalcmapping(sl);
        break;
    case 0xFFE8:
        // Bits 1 to 3 count 128 KB blocks: 08h puts the window at 80000h. The last block, 0Eh,
        // means no window at all.
        if ((val & 0x0E) == 0x0E)
            mem_mapping_disable(&sl->ram_mapping);
        else
            mem_mapping_set_addr(&sl->ram_mapping, (uint32_t)(val & 0x0E) * 0x10000, 0x20000);
        tandysl_recalcaddress(sl);
        break;
    default:
        break;
    }
}

uint8_t tandysl_in(uint16_t addr, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)sl->crtc_index;
    case 0x3D5:
        return sl->crtc[sl->crtc_index];
    case 0x3DA:
        return sl->status;
    default:
        return 0xFF;
    }
}

void tandysl_write(uint32_t addr, uint8_t val, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    if (sl->memctrl == -1)
        return;
    egawrites++;
    if (extended_mode(sl)) {
        sl->b8000[addr & 0xFFFF] = val;
        return;
    }
    // Offsets past b8000_limit are dropped here, and tandysl_read answers them with FFh.
    const uint32_t off = addr & 0x7FFF;
    if ((int32_t)off < sl->b8000_limit)
        sl->b8000[off] = val;
}

uint8_t tandysl_read(uint32_t addr, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    if (sl->memctrl == -1)
        return 0xFF;
    egareads++;
    if (extended_mode(sl))
        return sl->b8000[addr & 0xFFFF];
    const uint32_t off = addr & 0x7FFF;
    return (int32_t)off < sl->b8000_limit ? sl->b8000[off] : 0xFF;
}

void tandysl_ram_write(uint32_t addr, uint8_t val, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    // Only the low 17 address bits count, so the same video area is reached wherever port FFE8h
    // has put the window.
    ram[sl->base + (addr & 0x1FFFF)] = val;
}

uint8_t tandysl_ram_read(uint32_t addr, void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    return ram[sl->base + (addr & 0x1FFFF)];
}

void tandysl_poll(void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    // The timer alternates between two phases. This one draws the line, sets status bit 0 and
    // schedules the blank part; the other clears the bit while the display is on and moves the row
    // counters, which may end the frame.
    if (!sl->line_phase) {
        timer_advance_enable(&sl->timer, sl->dispofftime);
        sl->status |= 1;
        sl->line_phase = 1;
        const int w = line_width(sl);
        pcjr_engine_draw(
            sl,
            [&](uint8_t *px) {
                if (extended_mode(sl))
                    draw_extended(sl, px);
                else
                    tandy_draw_line(sl, px, true, CURSOR_BIT);
            },
            [&](uint8_t *px) { memset(px, tandy_border_colour(sl), (size_t)w + 16); },
            [&](const uint8_t *px, int y) { output_line(px, w + 16, y); });
        return;
    }
    timer_advance_enable(&sl->timer, sl->dispontime);
    if (sl->dispon)
        sl->status &= ~1;
    sl->line_phase = 0;
    pcjr_engine_count(sl, 255, [&] { frame_end(sl); });
}

void *tandysl_init(const device_t *info)
{
    tandysl_t *sl = static_cast<tandysl_t *>(calloc(1, sizeof(tandysl_t)));
    if (!sl)
        return nullptr;
    sl->memctrl = -1;
    // The video area is the top 128 KB: with 640 KB the base is 80000h, which is also where
    // ram_mapping starts. Smaller memories clamp to 0.
    sl->base = std::max(mem_size * 1024 - 131072, 0);
    sl->b8000_limit = 0x8000;
    sl->vidctrl = 4;
    sl->first_line = 1000;
    timer_add(&sl->timer, tandysl_poll, sl, 1);
    mem_mapping_add(&sl->mapping, 0xB8000, 0x8000, tandysl_read, nullptr, nullptr, tandysl_write,
                    nullptr, nullptr, nullptr, 0, sl);
    mem_mapping_add(&sl->ram_mapping, 0x80000, 0x20000, tandysl_ram_read, nullptr, nullptr,
                    tandysl_ram_write, nullptr, nullptr, nullptr, 0, sl);
    // Ordinary RAM ends where the video area begins, so the two mappings do not both claim the top
    // 128 KB.
    mem_mapping_set_addr(&ram_low_mapping, 0, (uint32_t)sl->base);
    io_sethandler(0x3D0, 0x10, sl_io(sl));
    io_sethandler(0xFFE8, 1, sl_io(sl));
    io_sethandler(0x65, 1, sl_io(sl));
    return sl;
}

// The windows and the ports are given back with the record, so no claim points into freed memory.
void tandysl_close(void *p)
{
    tandysl_t *sl = static_cast<tandysl_t *>(p);
    mem_mapping_remove(&sl->mapping);
    mem_mapping_remove(&sl->ram_mapping);
    io_removehandler(0x3D0, 0x10, sl_io(sl));
    io_removehandler(0xFFE8, 1, sl_io(sl));
    io_removehandler(0x65, 1, sl_io(sl));
    free(sl);
}

void tandysl_speed_changed(void *p) { tandysl_recalctimings(static_cast<tandysl_t *>(p)); }
