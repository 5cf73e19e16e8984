#pragma once
// The Toshiba T3100e board: system port 8084h (upper memory mapping, video options) and the
// EMS board with 16 page registers.
#include <cstdint>

#include "core/mem.h"

struct t3100e_t {
    uint8_t page[16];          // page registers: set s, window k at 4s + k
    mem_mapping_t ems_mapping[4];
    uint32_t page_exec[4];     // RAM offset shown by each window, 0 = disabled
    uint32_t upper_base;       // 80000h or A0000h
    uint8_t upper_pages;       // 32 or 24
    uint8_t upper_is_ems;
    mem_mapping_t upper_mapping;
    uint8_t notify;
    uint8_t turbo;
    uint8_t mono;
};

extern t3100e_t t3100e_ems;
extern const uint16_t t3100e_ems_page_reg[16];

void at_t3100e_init();
void t3100e_map_ram(uint8_t flags);

// Keyboard controller hooks.
void t3100e_notify_set(uint8_t value);
void t3100e_mono_set(uint8_t value);
uint8_t t3100e_mono_get();
void t3100e_turbo_set(uint8_t value);
uint8_t t3100e_config_get();

uint8_t t3100e_sys_in(uint16_t port, void *p);
void t3100e_sys_out(uint16_t port, uint8_t val, void *p);
uint8_t t3100e_ems_in(uint16_t port, void *p);
void t3100e_ems_out(uint16_t port, uint8_t val, void *p);
