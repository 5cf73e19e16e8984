#pragma once
// Yamaha V6355D: a CGA-compatible display controller with 106 extra registers behind
// 3DDh/3DEh: a 16 x 16 hardware pointer, a palette of 3-bit RGB colours and display sizes of
// 512 or 640 pixels by 192, 200, 204 or 64 lines that time the frame instead of the CRTC.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

constexpr int V6355_REGS = 0x6A;

struct v6355_t {
    mem_mapping_t mapping;

    int32_t crtc_index;
    uint8_t crtc[32];

    uint8_t reg_index;         // extended register index (3DDh)
    uint8_t regs[V6355_REGS];  // extended registers (3DEh)
    uint8_t status;            // 3DAh: bit 0 horizontal retrace, bit 3 vertical retrace
    uint8_t mode;              // 3D8h
    uint8_t colour;            // 3D9h

    // The CGA's scan state.
    int32_t line_phase;
    int32_t dispon;
    int32_t displine; // 0 .. 359
    int32_t row_count;
    int32_t row_scan;
    int32_t in_vadjust;
    int32_t in_cursor;
    int32_t blink_on;
    uint16_t mem_addr;
    uint16_t row_addr;
    int32_t first_line, last_line;
    int32_t blink;
    int32_t odd_field;
    int32_t vsync_left;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t display_type;
    uint8_t *vram; // 16 KB
    uint8_t row_latch[160];
    uint32_t true_palette[16]; // 00RRGGBB from registers 40h-5Fh
    int32_t composite_type;
};
static_assert(std::is_standard_layout_v<v6355_t>);

constexpr int V6355_VRAM_SIZE = 0x4000;

extern const device_t v6355d_device;
extern const device_config_t v6355_config[];

void *v6355_standalone_init(const device_t *info);
void v6355_init(v6355_t *v6355);
void v6355_close(void *p);
void v6355_speed_changed(void *p);
void v6355_recalctimings(v6355_t *v6355);
void v6355_out(uint16_t addr, uint8_t val, void *p);
uint8_t v6355_in(uint16_t addr, void *p);
void v6355_write(uint32_t addr, uint8_t val, void *p);
uint8_t v6355_read(uint32_t addr, void *p);
void v6355_poll(void *p);
int v6355_width(const v6355_t *v6355);
int v6355_height(const v6355_t *v6355);
// Draws the pointer into the colour numbers of the line being drawn (active part from x = 8).
void v6355_pointer(v6355_t *v6355, uint8_t *line);
