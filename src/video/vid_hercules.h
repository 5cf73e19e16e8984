#pragma once
// Hercules Graphics Card: MDA-compatible text plus 720 x 348 graphics on two pages, 64 KB of
// video memory.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct hercules_t {
    mem_mapping_t mapping;

    uint8_t crtc[32];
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

    uint8_t *vram; // 64 KB
};
static_assert(std::is_standard_layout_v<hercules_t>); // saved raw, keep list by offset

constexpr int HERCULES_VRAM_SIZE = 0x10000;
constexpr int HERCULES_MAX_GFX_CELLS = 128; // 16-pixel words of a 2,048-pixel bitmap row

extern const device_t hercules_device;
extern const device_config_t hercules_config[];

void *hercules_init(const device_t *info);
void hercules_close(void *p);
void hercules_speed_changed(void *p);
void hercules_recalctimings(hercules_t *hercules);
void hercules_out(uint16_t addr, uint8_t val, void *p);
uint8_t hercules_in(uint16_t addr, void *p);
void hercules_write(uint32_t addr, uint8_t val, void *p);
uint8_t hercules_read(uint32_t addr, void *p);
void hercules_poll(void *p);
void hercules_state_loaded(void *p);
