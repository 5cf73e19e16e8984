#pragma once
// XTIDE adapters: the IDE channels with the adapter's option ROM; the 8-bit XT card reaches
// the primary channel through a byte-wide window at 300h.
#include <cstdint>

#include "core/device.h"
#include "core/rom.h"

struct xtide_t {
    uint8_t data_high; // high byte of the data word (XT window)
    rom_t bios_rom;
};

extern const device_t xtide_device;
extern const device_t xtide_at_device;
extern const device_t xtide_ps1_device;

uint8_t xtide_read(uint16_t port, void *p);
void xtide_write(uint16_t port, uint8_t val, void *p);
