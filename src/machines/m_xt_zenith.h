#pragma once
// The Zenith Data SupersPort scratchpad RAM at F0000h-F3FFFh.
#include <cstdint>

#include "core/device.h"

extern const device_t zenith_scratchpad_device;
void *zenith_scratchpad_init(const device_t *info);
void zenith_scratchpad_close(void *p);
uint8_t zenith_scratchpad_read(uint32_t addr, void *p);
void zenith_scratchpad_write(uint32_t addr, uint8_t val, void *p);
