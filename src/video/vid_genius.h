#pragma once
// MDSI Genius VHR: a portrait monochrome card with a fixed 728 x 1008 raster, a full-width and
// a CGA-style bitmap and an MDA-style text layer over them.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

#define GENIUS_VRAM_SIZE 0x28000

struct genius_t {
    mem_mapping_t mapping;
    uint8_t crtc[32];
    int crtc_index;
    uint8_t control;     // 3B0h: bit 0 window at A0000h, bit 3 CGA-style bitmap, bit 5 reverse
    uint8_t char_height; // 3B1h: bits 0-1 row height 15 - n, bit 4 double scan lines
    uint8_t cga_mode, mda_mode, cga_colour;
    uint8_t mda_status, cga_status;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;
    int line_phase, displine, dispon, blink;
    uint8_t *vram;
};

extern const device_t genius_device;

void *genius_init(const device_t *info);
void genius_close(void *p);
int genius_available();
void genius_speed_changed(void *p);
void genius_recalctimings(genius_t *genius);
void genius_out(uint16_t addr, uint8_t val, void *p);
uint8_t genius_in(uint16_t addr, void *p);
void genius_write(uint32_t addr, uint8_t val, void *p);
uint8_t genius_read(uint32_t addr, void *p);
void genius_poll(void *p);
void genius_hiresline(genius_t *genius, uint32_t background);
void genius_cgaline(genius_t *genius, uint32_t background);
void genius_textline(genius_t *genius, uint32_t background);
