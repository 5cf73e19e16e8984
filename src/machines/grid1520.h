/*
 * Shares the board's registers, mappings and handlers with the rest of the program. grid_init()
 * sets up the mappings and hooks the port handlers, after which port writes choose what the memory
 * handlers reach.
 */
#pragma once
// GRiD GRiDcase 1520 board: four EMS windows at E0000h-EFFFFh, the RAM above 1 MB, turbo and
// a few latches.
#include <cstdint>

#include "core/mem.h"

// Per window: bit 7 maps it, bits 0-6 give the 16 KB page.
extern uint8_t grid_ems_page[4];
extern mem_mapping_t grid_ems_mapping[4];
extern mem_mapping_t grid_high_mapping;
extern uint8_t grid_high_enable, grid_turbo, grid_rom_enable, grid_rom_select, grid_426,
    grid_unused_424;

void grid_init();
uint8_t grid_io_read(uint16_t port, void *p);
void grid_io_write(uint16_t port, uint8_t val, void *p);

uint8_t grid_ems_mem_read8(uint32_t addr, void *p);
uint16_t grid_ems_mem_read16(uint32_t addr, void *p);
void grid_ems_mem_write8(uint32_t addr, uint8_t val, void *p);
void grid_ems_mem_write16(uint32_t addr, uint16_t val, void *p);
uint8_t grid_high_mem_read8(uint32_t addr, void *p);
uint16_t grid_high_mem_read16(uint32_t addr, void *p);
void grid_high_mem_write8(uint32_t addr, uint8_t val, void *p);
void grid_high_mem_write16(uint32_t addr, uint16_t val, void *p);
