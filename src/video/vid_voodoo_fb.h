#pragma once
// Voodoo linear frame buffer access. The address is the offset within the LFB window.
#include <cstdint>

#include "video/vid_voodoo_common.h"

// CPU reads (emulation thread, after the ring and the render threads were drained).
uint16_t voodoo_fb_readw(uint32_t addr, voodoo_t *voodoo);
uint32_t voodoo_fb_readl(uint32_t addr, voodoo_t *voodoo);
// Queued writes (FIFO thread).
void voodoo_fb_writew(uint32_t addr, uint16_t val, voodoo_t *voodoo);
void voodoo_fb_writel(uint32_t addr, uint32_t val, voodoo_t *voodoo);
