// The Tandy 1000 SL/2's 512 KB ROM paged through a 64 KB window at E0000h.
#pragma once

#include <cstdint>

#include "core/device.h"
#include "core/mem.h"

// Eight banks of 64 KB.
constexpr uint32_t TANDY_ROM_SIZE = 0x80000;

// Allocated by tandy_rom_init and freed by tandy_rom_close; null while no image is loaded.
extern uint8_t *tandy_rom;
extern uint8_t tandy_rom_bank;
// Start of the selected bank in the image, a multiple of 0x10000 up to 0x70000.
extern int tandy_rom_offset;
extern mem_mapping_t tandy_rom_mapping;

void *tandy_rom_init(const device_t *info);
void tandy_rom_close(void *p);
uint8_t tandy_read_rom(uint32_t addr, void *p);
uint16_t tandy_read_romw(uint32_t addr, void *p);
uint32_t tandy_read_roml(uint32_t addr, void *p);
uint8_t tandy_rom_bank_read(uint16_t port, void *p);
void tandy_rom_bank_write(uint16_t port, uint8_t val, void *p);

extern const device_t tandy_rom_device;
