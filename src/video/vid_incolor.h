#pragma once
// Hercules InColor: a Hercules-compatible card with four 64 KB bit planes, a 16-of-64 colour
// palette, planar write modes with latches and a colour-compare read, and RAM fonts.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct incolor_t {
    mem_mapping_t mapping;

    uint8_t crtc[32]; // R20-R28 are the card's own registers
    int32_t crtc_index;

    uint8_t ctrl;          // bit 1 graphics, bit 5 blink enable, bit 7 page 1
    uint8_t config_switch; // bit 0 allows graphics, bit 1 allows page 1 and the upper 32 KB
    uint8_t status;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
    int32_t line_phase;
    int32_t displine; // 0 .. 499
    int32_t row_count;
    int32_t row_scan;
    uint16_t mem_addr, row_addr;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t dispon;
    int32_t blink;
    int32_t vsync_left, in_vadjust;

    uint8_t palette[16]; // colour numbers 0 .. 63
    uint8_t palette_index;
    uint8_t latch[4];

    uint8_t *vram; // 256 KB: plane p at p x 64 KB
};
static_assert(std::is_standard_layout_v<incolor_t>);

constexpr int INCOLOR_PLANE_SIZE = 0x10000;
constexpr int INCOLOR_VRAM_SIZE = 4 * INCOLOR_PLANE_SIZE;

// The 64 displayable colours.
extern uint32_t incolor_rgb[64];

extern const device_t incolor_device;

void *incolor_init(const device_t *info);
void incolor_close(void *p);
void incolor_speed_changed(void *p);
void incolor_recalctimings(incolor_t *incolor);
void incolor_out(uint16_t addr, uint8_t val, void *p);
uint8_t incolor_in(uint16_t addr, void *p);
void incolor_write(uint32_t addr, uint8_t val, void *p);
uint8_t incolor_read(uint32_t addr, void *p);
void incolor_poll(void *p);
