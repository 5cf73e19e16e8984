#pragma once
// Tandy 1000 SL display: the Tandy 1000 display with 8-bit row counters, a linear 16-colour
// mode whose window is 64 KB at A0000h, a control port that takes the display off the bus and
// port FFE8h for moving the video-area window. RGB output only.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

struct tandysl_t {
    mem_mapping_t mapping;     // the CPU window: 32 KB at B8000h, or 64 KB at A0000h
    mem_mapping_t ram_mapping; // the 128 KB window onto the video area

    uint8_t crtc[32];
    int32_t crtc_index;

    int32_t array_index;
    uint8_t array[32];

    int32_t memctrl; // -1 before the first page-register write
    int32_t base;    // offset of the video area in guest RAM

    uint8_t mode;
    uint8_t colour_select;
    uint8_t status;

    uint8_t *vram;  // CRT page (null before the first page-register write)
    uint8_t *b8000; // CPU page
    int32_t b8000_limit; // bytes of the CPU page that the B8000h window reaches
    uint8_t vidctrl;     // port 65h; bit 2 puts the window and ports on the bus

    int32_t line_phase;
    int32_t displine;
    int32_t row_scan;
    int32_t row_count;
    int32_t dispon;
    int32_t in_cursor, coff;
    int32_t blink_on;
    int32_t blink;
    int32_t vsync_left;
    int32_t in_vadjust;
    uint16_t mem_addr, row_addr;

    uint64_t dispontime, dispofftime;
    timer_entry_t timer;

    int32_t first_line, last_line;
};

extern const device_t tandysl_device;

void *tandysl_init(const device_t *info);
void tandysl_close(void *p);
void tandysl_speed_changed(void *p);
void tandysl_recalctimings(tandysl_t *sl);
void tandysl_recalcaddress(tandysl_t *sl);
void tandysl_recalcmapping(tandysl_t *sl);
void tandysl_out(uint16_t addr, uint8_t val, void *p);
uint8_t tandysl_in(uint16_t addr, void *p);
void tandysl_write(uint32_t addr, uint8_t val, void *p);
uint8_t tandysl_read(uint32_t addr, void *p);
void tandysl_ram_write(uint32_t addr, uint8_t val, void *p);
uint8_t tandysl_ram_read(uint32_t addr, void *p);
void tandysl_poll(void *p);
