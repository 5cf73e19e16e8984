// Tandy 1000 and 1000 HX display: the PCjr's scanline engine with CGA-style status and border,
// no interrupt, and its pages counted from the start of the video area at the top of RAM.
#include "video/vid_tandy.h"

#include <algorithm>
#include <cstdlib>

#include "core/config.h"
#include "core/io.h"
#include "video/vid_cga_comp.h"

namespace {

// Runs a display whose picture lies in main RAM, so the CPU and the picture share the same bytes.
// Port writes set CRTC registers, mode and page selection, and tandy_recalcaddress turns the
// selection into the pointers for drawing and for the B8000h window. A timer drives tandy_poll,
// which alternates between drawing a line and counting it; the end of a frame leads to delivery
// and a report of the mode. tandy_init shortens low RAM so that the video area gets a movable
// window of its own.
constexpr uint8_t crtc_mask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xF3, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF,
    0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};

// Picture width in pixels without the border. Cells are 8 pixels wide with mode bit 0 set and 16
// otherwise, so 80 narrow or 40 wide cells both make 640.
inline int line_width(const tandy_t *tandy)
{
    const int cw = (tandy->mode & 1) ? 8 : 16;
    return pcjr_line_cells(tandy->crtc[1], cw) * cw;
}

void frame_end(tandy_t *tandy)
{
    // With R7, the vertical sync position, at 0 no frame is delivered.
    if (!tandy->crtc[7])
        return;
    pcjr_deliver_frame(line_width(tandy), tandy->first_line, tandy->last_line);
    // Divides video_res_x and video_res_y in place, so they must hold the full size again before
    // each call; hence it follows the delivery.
    tandy_report_mode(tandy->array[3], tandy->mode, tandy->crtc[9]);
}

} // namespace

const device_t tandy_device = {
    "Tandy 1000 (video)", 0, tandy_init, tandy_close, nullptr, tandy_speed_changed,
    nullptr, nullptr, nullptr,
};

// The array bits take precedence over the mode bits. A size of 640 x 200 is reported as 160 or 320
// wide at 4 bits; as text with mode bit 0 set and R9 at 7 it becomes 80 x 25, with 0 bits per
// pixel.
void tandy_report_mode(uint8_t array3, uint8_t mode, uint8_t r9)
{
    if (array3 & 0x10) {
        video_res_x /= (mode & 1) ? 2 : 4;
        video_bpp = 4;
    } else if (array3 & 8) {
        video_bpp = 2;
    } else if ((mode & 1) || !(mode & 2)) {
        video_res_x /= (mode & 1) ? 8 : 16;
        video_res_y /= r9 + 1;
        video_bpp = 0;
    } else if (mode & 0x10) {
        video_bpp = 1;
    } else {
        video_res_x /= 2;
        video_bpp = 2;
    }
}

void tandy_recalctimings(tandy_t *tandy)
{
    pcjr_line_times(tandy->crtc, tandy->mode & 1, &tandy->dispontime, &tandy->dispofftime);
}

// Bits 0-2 pick the page to draw and bits 3-5 the CPU's page, in 16 KB steps. With bits 6 and 7
// both set the window is 32 KB and the lowest bit of each page number is dropped. FFh puts the
// window at 96 KB and 3Fh at 112 KB, both ending at the area's 128 KB.
void tandy_recalcaddress(tandy_t *tandy)
{
    uint8_t *area = ram + tandy->base;
    if ((tandy->memctrl & 0xC0) == 0xC0) {
        tandy->vram = area + (tandy->memctrl & 6) * 16384;
        tandy->b8000 = area + ((tandy->memctrl >> 3) & 6) * 16384;
        tandy->b8000_mask = 0x7FFF;
    } else {
        tandy->vram = area + (tandy->memctrl & 7) * 16384;
        tandy->b8000 = area + ((tandy->memctrl >> 3) & 7) * 16384;
        tandy->b8000_mask = 0x3FFF;
    }
}

void tandy_out(uint16_t addr, uint8_t val, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    switch (addr) {
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6:
        tandy->crtc_index = val & 31;
        break;
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7: {
        const uint8_t old = tandy->crtc[tandy->crtc_index];
        // The mask is 0 for registers 18 to 31, so they read back as 0.
        tandy->crtc[tandy->crtc_index] = val & crtc_mask[tandy->crtc_index];
        if (old != val && tandy->crtc_index != 14 && tandy->crtc_index != 15 && tandy->crtc_index != 16) {
            fullchange = changeframecount;
            tandy_recalctimings(tandy);
        }
        break;
    }
    case 0x3D8:
        tandy->mode = val;
        update_cga16_color(val);
        break;
    case 0x3D9:
        tandy->colour_select = val;
        break;
    case 0x3DA:
        tandy->array_index = val & 31;
        break;
    case 0x3DE:
        // Entries 16 to 31 keep four bits: 3Fh written to entry 18 is stored as 0Fh.
        tandy->array[tandy->array_index] = (tandy->array_index & 0x10) ? (val & 15) : val;
        break;
    case 0x3DF:
        tandy->memctrl = val;
        tandy_recalcaddress(tandy);
        break;
    case 0xA0:
        // Bits 1-3 place the video area's window in 128 KB steps: 2 gives 20000h and 8 gives
        // 80000h.
        mem_mapping_set_addr(&tandy->ram_mapping, ((val >> 1) & 7) * 0x20000, 0x20000);
        tandy_recalcaddress(tandy);
        break;
    default:
        break;
    }
}

uint8_t tandy_in(uint16_t addr, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    switch (addr) {
    case 0x3D4:
        return (uint8_t)tandy->crtc_index;
    case 0x3D5:
        return tandy->crtc[tandy->crtc_index];
    case 0x3DA:
        return tandy->status;
    default:
        return 0xFF;
    }
}

void tandy_write(uint32_t addr, uint8_t val, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    // Until port 3DFh is written, memctrl is -1 and b8000 may still be null, so the access is
    // dropped.
    if (tandy->memctrl == -1)
        return;
    egawrites++;
    // With mask 3FFFh the 32 KB window shows its page twice: B8000h and BC000h reach the same
    // byte.
    tandy->b8000[addr & tandy->b8000_mask] = val;
}

uint8_t tandy_read(uint32_t addr, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    if (tandy->memctrl == -1)
        return 0xFF;
    egareads++;
    return tandy->b8000[addr & tandy->b8000_mask];
}

void tandy_ram_write(uint32_t addr, uint8_t val, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    // Only the low 17 bits count, so a byte keeps its offset in the area wherever port A0h places
    // the window.
    ram[tandy->base + (addr & 0x1FFFF)] = val;
}

uint8_t tandy_ram_read(uint32_t addr, void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    return ram[tandy->base + (addr & 0x1FFFF)];
}

// Two events make one line. The first sets status bit 0 and draws the line with a border that adds
// 16 pixels to its width; the second counts the line and may end the frame.
void tandy_poll(void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    if (!tandy->line_phase) {
        timer_advance_enable(&tandy->timer, tandy->dispofftime);
        tandy->status |= 1;
        tandy->line_phase = 1;
        const int w = line_width(tandy);
        pcjr_engine_draw(
            tandy, [&](uint8_t *px) { tandy_draw_line(tandy, px, false, 15); },
            [&](uint8_t *px) { memset(px, tandy_border_colour(tandy), (size_t)w + 16); },
            [&](const uint8_t *px, int y) {
                pcjr_output_line(px, w + 16, y, tandy->composite, tandy->mode);
            });
        return;
    }
    timer_advance_enable(&tandy->timer, tandy->dispontime);
    // Bit 0 stays set while dispon is 0, so it does not toggle on those lines.
    if (tandy->dispon)
        tandy->status &= ~1;
    tandy->line_phase = 0;
    pcjr_engine_count(tandy, 127, [&] { frame_end(tandy); });
}

void *tandy_init(const device_t *info)
{
    tandy_t *tandy = static_cast<tandy_t *>(calloc(1, sizeof(tandy_t)));
    if (!tandy)
        return nullptr;
    tandy->composite = model_get_config_int("display_type") != 0;
    cga_comp_init(1);
    tandy->memctrl = -1;
    // The video area is the top 128 KB of RAM; the RAM size is at least that on these machines.
    tandy->base = std::max(mem_size * 1024 - 131072, 0);
    tandy->b8000_mask = 0x3FFF;
    tandy->first_line = 1000;
    timer_add(&tandy->timer, tandy_poll, tandy, 1);
    mem_mapping_add(&tandy->mapping, 0xB8000, 0x8000, tandy_read, nullptr, nullptr, tandy_write,
                    nullptr, nullptr, nullptr, 0, tandy);
    mem_mapping_add(&tandy->ram_mapping, 0x80000, 0x20000, tandy_ram_read, nullptr, nullptr,
                    tandy_ram_write, nullptr, nullptr, nullptr, 0, tandy);
    // Low RAM ends where the video area begins. With 640 KB that is 80000h, the window's first
    // address; with 256 KB it is 20000h, and writing 2 to port A0h closes the gap.
    mem_mapping_set_addr(&ram_low_mapping, 0, (uint32_t)tandy->base);
    io_sethandler(0x3D0, 0x10, tandy_in, nullptr, nullptr, tandy_out, nullptr, nullptr, tandy);
    io_sethandler(0xA0, 1, tandy_in, nullptr, nullptr, tandy_out, nullptr, nullptr, tandy);
    return tandy;
}

// The windows and the ports are given back with the record, so no claim points into freed
// memory; the low RAM claim stays short until the next machine build lays memory out again.
void tandy_close(void *p)
{
    tandy_t *tandy = static_cast<tandy_t *>(p);
    mem_mapping_remove(&tandy->mapping);
    mem_mapping_remove(&tandy->ram_mapping);
    io_removehandler(0x3D0, 0x10, tandy_in, nullptr, nullptr, tandy_out, nullptr, nullptr, tandy);
    io_removehandler(0xA0, 1, tandy_in, nullptr, nullptr, tandy_out, nullptr, nullptr, tandy);
    free(tandy);
}

void tandy_speed_changed(void *p) { tandy_recalctimings(static_cast<tandy_t *>(p)); }
