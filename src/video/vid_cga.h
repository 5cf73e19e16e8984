#pragma once
// IBM Colour Graphics Adapter: 6845 CRT controller, 16 KB of video memory at B8000h, text,
// 320 x 200 and 640 x 200 graphics in RGB, monochrome tints or composite colour. The record
// and its handlers are also driven by the displays that embed a CGA.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct cga_t {
    mem_mapping_t mapping;

    int32_t crtc_index;
    uint8_t crtc[32];

    uint8_t status;
    uint8_t mode;
    uint8_t colour_select;

    int32_t glyph_base; // added to every character code

    int32_t line_phase; // 0: display part of the line runs, 1: horizontal blanking
    int32_t displine;   // bitmap row of the next line, 0 .. 359
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t blink; // frame counter
    int32_t vsync_left;
    int32_t in_vadjust;

    uint16_t mem_addr;
    uint16_t row_addr;

    int32_t odd_field;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;

    uint8_t *vram; // 16 KB
    uint8_t row_copy[256];

    int32_t composite_type;
    int32_t composite;
    int32_t snow_enabled;
};
static_assert(std::is_standard_layout_v<cga_t>); // saved raw, keep list by offset

constexpr int CGA_VRAM_SIZE = 0x4000;
// Cells of one line that fit the row copy and the 2,048-pixel bitmap row.
constexpr int CGA_MAX_CELLS_80 = 128;
constexpr int CGA_MAX_CELLS_40 = 127;

extern const device_t cga_device;
extern const device_config_t cga_config[];

void *cga_standalone_init();
void cga_init(cga_t *cga);
void cga_close(void *p);
void cga_speed_changed(void *p);
void cga_recalctimings(cga_t *cga);
void cga_out(uint16_t addr, uint8_t val, void *p);
uint8_t cga_in(uint16_t addr, void *p);
void cga_write(uint32_t addr, uint8_t val, void *p);
uint8_t cga_read(uint32_t addr, void *p);
void cga_poll(void *p);
void cga_state_loaded(void *p);
