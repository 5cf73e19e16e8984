#pragma once
// Amstrad PC1512 built-in display: a CGA-compatible adapter with 64 KB in four 16 KB bit
// planes, a 640 x 200 16-colour planar mode, plane-select and border registers, and a fixed
// line timing and frame geometry.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct pc1512_t {
    mem_mapping_t mapping; // 32 KB at B8000h

    uint8_t crtc[32];
    int crtc_index;

    uint8_t colour_select; // 3D9h
    uint8_t mode;          // 3D8h; 16-colour mode when bits 1 and 4 are set
    uint8_t status;

    uint8_t plane_write; // 3DDh: planes a 16-colour write stores into
    uint8_t plane_read;  // 3DEh: plane a 16-colour read returns
    uint8_t border;      // 3DFh: border of the 16-colour mode

    int glyph_base; // first glyph of the selected font bank

    int line_phase;
    int displine; // 0 .. 359
    int row_scan;
    int in_cursor, coff;
    int blink_on;
    int vsync_left, in_vadjust;
    uint16_t mem_addr, row_addr;
    int dispon;
    int blink;
    int first_line, last_line;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    uint8_t *vram; // 64 KB: plane n at n x 16 KB
};
static_assert(std::is_standard_layout_v<pc1512_t>);

constexpr int PC1512_VRAM_SIZE = 0x10000;
constexpr int PC1512_PLANE_SIZE = 0x4000;

extern const device_t pc1512_device;
extern const device_config_t pc1512_config[];

void *pc1512_init(const device_t *info);
void pc1512_close(void *p);
void pc1512_speed_changed(void *p);
void pc1512_out(uint16_t addr, uint8_t val, void *p);
uint8_t pc1512_in(uint16_t addr, void *p);
void pc1512_write(uint32_t addr, uint8_t val, void *p);
uint8_t pc1512_read(uint32_t addr, void *p);
void pc1512_poll(void *p);
