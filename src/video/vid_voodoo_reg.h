#pragma once
// Voodoo queued register writes.
#include <cstdint>

#include "video/vid_voodoo_common.h"

// Executes one queued register write (24-bit aperture offset, chip-select and alternate-map
// bits included). FIFO thread only.
void voodoo_reg_writel(uint32_t addr, uint32_t val, void *p);
