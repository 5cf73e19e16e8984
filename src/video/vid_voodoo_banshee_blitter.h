#pragma once
// Banshee / Voodoo 3 2D engine.
#include <cstdint>

#include "video/vid_voodoo_common.h"

// One 2D register write (offset & 0x1FC selects the register). FIFO thread.
void voodoo_2d_reg_writel(voodoo_t *voodoo, uint32_t addr, uint32_t val);
