#pragma once
// Wyse 700: a 1280 x 800 monochrome card that scales CGA and MDA text and CGA graphics onto
// its raster and adds native 640 x 400, 1280 x 400 and 1280 x 800 modes in four grey levels.
#include <cstdint>

#include "core/device.h"
#include "core/mem.h"
#include "core/timer.h"

#define WY700_VRAM_SIZE 0x20000

struct wy700_t {
    mem_mapping_t mapping;
    uint8_t applied_cga_mode, applied_control;
    uint8_t crtc[32];      // as the CPU wrote them
    uint8_t real_crtc[32]; // R0-R9 from the mode table, R10/R11 derived cursor lines
    int crtc_index;
    uint16_t base; // graphics start in units of 4 bytes
    uint8_t control;
    uint8_t card_mode; // 0, 2, 4, 6 or a native mode byte with bit 7 set
    uint8_t cga_mode, cga_colour;
    uint8_t mda_status, cga_status;
    int font_bank;
    int enabled;
    uint64_t dispontime, dispofftime;
    timer_entry_t timer;
    int line_phase, displine, dispon, blink;
    uint8_t *vram;
};

extern const device_t wy700_device;

void *wy700_init(const device_t *info);
void wy700_close(void *p);
void wy700_speed_changed(void *p);
void wy700_recalctimings(wy700_t *wy700);
void wy700_checkchanges(wy700_t *wy700);
void wy700_out(uint16_t addr, uint8_t val, void *p);
uint8_t wy700_in(uint16_t addr, void *p);
void wy700_write(uint32_t addr, uint8_t val, void *p);
uint8_t wy700_read(uint32_t addr, void *p);
void wy700_poll(void *p);
void wy700_textline(wy700_t *wy700);
void wy700_cgaline(wy700_t *wy700);
void wy700_medresline(wy700_t *wy700);
void wy700_hiresline(wy700_t *wy700);
