#pragma once
// Olivetti M24 built-in display: a CGA with 32 KB of memory, a doubled character clock and a
// 400-line output (every CRTC scanline shown twice), 8 x 16 text glyphs and a four-bank
// 640 x 400 two-colour mode.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct m24_t {
    mem_mapping_t mapping; // 32 KB at B8000h

    uint8_t crtc[32];
    int crtc_index;

    uint8_t *vram; // 32 KB
    uint8_t row_copy[256]; // character and attribute pairs of the current 80-column row

    uint8_t ctrl; // port 3DEh: bit 0 400-line graphics, bit 3 display page
    int base;     // 0 or 16384: display page offset of text and 4-colour graphics

    uint8_t mode, colour_select, status;

    int line_phase; // 0: the next event ends the shown part of the line
    int displine;   // 0 .. 719
    int row_scan, row_count;
    int in_cursor, coff;
    int blink_on, blink;
    int vsync_left, in_vadjust;
    uint16_t mem_addr, row_addr;
    int dispon;
    int first_line, last_line;

    int lineff; // 0: first, 1: second output line of a CRTC scanline

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;
};
static_assert(std::is_standard_layout_v<m24_t>);

constexpr int M24_VRAM_SIZE = 0x8000;

extern const device_t m24_device;

void *m24_init(const device_t *info);
void m24_close(void *p);
void m24_speed_changed(void *p);
void m24_recalctimings(m24_t *m24);
void m24_out(uint16_t addr, uint8_t val, void *p);
uint8_t m24_in(uint16_t addr, void *p);
void m24_write(uint32_t addr, uint8_t val, void *p);
uint8_t m24_read(uint32_t addr, void *p);
void m24_poll(void *p);
