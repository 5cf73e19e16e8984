#pragma once
// Quadram Quadcolor I / I+II: a CGA with 32 KB of video memory, a display page, a second
// character set, a background colour for 640 x 200 and, with the Quadcolor II daughter board,
// 64 KB of 4-bit values ORed into every displayed pixel.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct quadcolor_t {
    mem_mapping_t mapping;      // B8000h, 32 KB
    mem_mapping_t quad2_mapping; // D0000h, 128 KB (the daughter board's 64 KB twice)

    int32_t crtc_index;
    uint8_t crtc[32];
    uint8_t status;
    uint8_t mode;
    uint8_t colour_select;

    uint8_t quad_control; // port 3DDh
    uint8_t quad2_enable;
    uint16_t page_offset; // XORed into every display read
    int32_t font_offset;  // added to character codes

    int32_t line_phase;
    int32_t displine;
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor;
    int32_t blink_on;
    int32_t blink;
    int32_t vsync_left;
    int32_t in_vadjust;
    uint16_t mem_addr;
    uint16_t row_addr;
    int32_t odd_field;

    int32_t quad2_pos; // next byte of the daughter board's memory shown
    uint8_t quad2_mask; // nibble of it: F0h high, 0Fh low

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;
    int32_t first_line, last_line;

    uint8_t *vram;       // 32 KB
    uint8_t *quad2_vram; // 64 KB

    uint8_t row_copy[256];

    int32_t composite_type;
    int32_t composite;
    int32_t has_2nd_charset;
    int32_t has_quadcolor_2;
};
static_assert(std::is_standard_layout_v<quadcolor_t>);

constexpr int QUADCOLOR_VRAM_SIZE = 0x8000;
constexpr int QUADCOLOR_2_VRAM_SIZE = 0x10000;

extern const device_t quadcolor_device;
extern const device_config_t quadcolor_config[];

void *quadcolor_standalone_init(const device_t *info);
void quadcolor_init(quadcolor_t *quadcolor);
void quadcolor_close(void *p);
void quadcolor_speed_changed(void *p);
void quadcolor_recalctimings(quadcolor_t *quadcolor);
void quadcolor_out(uint16_t addr, uint8_t val, void *p);
uint8_t quadcolor_in(uint16_t addr, void *p);
void quadcolor_write(uint32_t addr, uint8_t val, void *p);
uint8_t quadcolor_read(uint32_t addr, void *p);
void quadcolor_2_write(uint32_t addr, uint8_t val, void *p);
uint8_t quadcolor_2_read(uint32_t addr, void *p);
void quadcolor_poll(void *p);
