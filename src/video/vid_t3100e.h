#pragma once
// Toshiba T3100e built-in display: a CGA whose picture goes to an external monitor or to the
// machine's 640 x 400 two-colour gas-plasma panel (8 x 16 text, graphics doubled or from four
// banks).
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "video/vid_cga.h"

// The display's record (the board's own record is t3100e_t).
struct t3100e_video_t {
    mem_mapping_t mapping; // B8000h, 32 KB

    cga_t cga; // the monitor engine; its timer drives the panel too

    int internal;    // 1 while the panel is shown
    uint8_t attrmap; // CRTC R18

    uint64_t dispontime, dispofftime; // panel line timing
    int line_phase;
    int displine; // panel line, 0 .. 415
    int dispon;

    uint8_t video_options; // options last applied

    uint8_t *vram; // 32 KB
};
static_assert(std::is_standard_layout_v<t3100e_video_t>);

constexpr int T3100E_VRAM_SIZE = 0x8000;
constexpr uint32_t T3100E_PAPER = 0x170C00;
constexpr uint32_t T3100E_INK = 0xF77C34;

extern const device_t t3100e_device;

// Hooks of the board; the display samples them at its next scanline event.
// Options: bits 0-1 font bank, bit 2 swaps normal and bold glyphs, bit 3 takes the window away.
void t3100e_video_options_set(uint8_t v);
void t3100e_display_set(uint8_t internal); // 1 panel, 0 external monitor
uint8_t t3100e_display_get();              // FFh until something was requested

void *t3100e_init(const device_t *info);
void t3100e_close(void *p);
void t3100e_speed_changed(void *p);
void t3100e_recalctimings(t3100e_video_t *t3100e);
void t3100e_recalcattrs(t3100e_video_t *t3100e);
void t3100e_out(uint16_t addr, uint8_t val, void *p);
uint8_t t3100e_in(uint16_t addr, void *p);
void t3100e_write(uint32_t addr, uint8_t val, void *p);
uint8_t t3100e_read(uint32_t addr, void *p);
void t3100e_poll(void *p);
// Renderers of one panel line.
void t3100e_text_row80(t3100e_video_t *t3100e);
void t3100e_text_row40(t3100e_video_t *t3100e);
void t3100e_cgaline6(t3100e_video_t *t3100e);
void t3100e_cgaline4(t3100e_video_t *t3100e);
