#pragma once
// Toshiba T1000 and T1200 built-in display: a CGA whose picture goes to an external monitor
// or to the machine's 640 x 200 two-colour LCD panel with its own fixed 60 Hz timing.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "video/vid_cga.h"

// The display's record (the board's own record is t1000_t).
struct t1000_video_t {
    mem_mapping_t mapping; // B8000h, 32 KB

    cga_t cga; // the monitor engine; its timer drives the panel too

    int enabled;  // window enable last applied
    int internal; // 1 while the panel is shown
    uint8_t attrmap; // CRTC R18: how attributes map onto paper and ink

    uint64_t dispontime, dispofftime; // panel line timing
    int line_phase;
    int displine; // panel line, 0 .. 215
    int dispon;

    uint8_t video_options; // font options last applied

    uint8_t *vram; // 16 KB
};
static_assert(std::is_standard_layout_v<t1000_video_t>);

constexpr int T1000_VRAM_SIZE = 0x4000;
constexpr uint32_t T1000_PAPER = 0x85A0D6;
constexpr uint32_t T1000_INK = 0x2D395A;

extern const device_t t1000_device;
extern const device_config_t t1000_config[];

// Hooks of the board's control ports; the display samples them at its next scanline event.
void t1000_video_options_set(uint8_t v); // bit 0: swap the normal and bold font banks
void t1000_video_enable(uint8_t v);      // 0 takes the video window away
void t1000_display_set(uint8_t v);       // 1 panel, 0 external monitor
uint8_t t1000_display_get();             // FFh until something was requested

void *t1000_init(const device_t *info);
void t1000_close(void *p);
void t1000_speed_changed(void *p);
void t1000_recalctimings(t1000_video_t *t1000);
void t1000_recalcattrs(t1000_video_t *t1000);
void t1000_out(uint16_t addr, uint8_t val, void *p);
uint8_t t1000_in(uint16_t addr, void *p);
void t1000_write(uint32_t addr, uint8_t val, void *p);
uint8_t t1000_read(uint32_t addr, void *p);
void t1000_poll(void *p);

// The attribute tables of the Toshiba panels from an R18 value: per attribute byte whether the
// bold font bank is used, and the colour pairs [background, foreground] with blink off and on.
void toshiba_panel_attributes(uint8_t attrmap, uint32_t paper, uint32_t ink, uint8_t boldcols[256],
                              uint32_t normcols[256][2], uint32_t blinkcols[256][2]);

// The panels' port writes: R18 (the attribute map) belongs to the panel, the other CRTC
// registers go to the CGA and re-time the panel, 3D9h only stores the colour select.
template <class Panel, class RecalcAttrs, class Retime>
void toshiba_panel_out(Panel *t, uint16_t addr, uint8_t val, RecalcAttrs recalc_attrs, Retime retime)
{
    switch (addr) {
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        if (t->cga.crtc_index == 0x12) {
            t->attrmap = val;
            recalc_attrs();
            return;
        }
        cga_out(addr, val, &t->cga);
        retime();
        return;
    case 0x3D0: case 0x3D2: case 0x3D4: case 0x3D6: case 0x3D8:
        cga_out(addr, val, &t->cga);
        return;
    case 0x3D9:
        t->cga.colour_select = val;
        return;
    default:
        return;
    }
}

// The panels' port reads: R18 reads its low nibble with `internal_bits` while the panel is on.
template <class Panel> uint8_t toshiba_panel_in(Panel *t, uint16_t addr, uint8_t internal_bits)
{
    switch (addr) {
    case 0x3D1: case 0x3D3: case 0x3D5: case 0x3D7:
        if (t->cga.crtc_index == 0x12)
            return (uint8_t)((t->attrmap & 0x0F) | (t->internal ? internal_bits : 0));
        break;
    default:
        break;
    }
    return cga_in(addr, &t->cga);
}
