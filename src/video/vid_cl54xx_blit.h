#pragma once
// GD54xx BitBLT engine: copies, fills and colour expansion of rectangles in video memory with
// sixteen raster operations, from video memory or from CPU writes into the video window; the
// 256-byte memory-mapped register page; the hardware cursor.
#include <cstdint>

#include "video/vid_cl54xx.h"

// count -1 starts the programmed blit; otherwise feeds count source bits (colour expansion)
// or count / 8 source bytes of a system-memory blit in data.
void gd5429_start_blit(uint32_t data, int count, gd5429_t *gd5429);

// GR31 (and register page offset 40h) as read: bits 0, 1 and 3 (busy, started, in progress)
// while a system-memory blit waits for its data; a blit from video memory ends inside its start.
uint8_t gd5429_blt_status(const gd5429_t *gd5429);
// GR31 bit 2: a system-memory blit waiting for data ends, the window's handlers come back.
void gd5429_blt_reset(gd5429_t *gd5429);

// Write handlers of the video window while a system-memory blit runs. A byte write is one source
// byte of a colour expansion (packed bitmaps end in single bytes); plain blits take only words
// and dwords and drop bytes.
void gd5429_blt_write_b(uint32_t addr, uint8_t val, void *p);
void gd5429_blt_write_w(uint32_t addr, uint16_t val, void *p);
void gd5429_blt_write_l(uint32_t addr, uint32_t val, void *p);

// One byte of the register page (offset 00h-FFh).
void gd5429_mmio_reg_write(int offset, uint8_t val, gd5429_t *gd5429);

// Register page handlers (physical addresses).
uint8_t gd5429_mmio_read(uint32_t addr, void *p);
uint16_t gd5429_mmio_readw(uint32_t addr, void *p);
uint32_t gd5429_mmio_readl(uint32_t addr, void *p);
void gd5429_mmio_write(uint32_t addr, uint8_t val, void *p);
void gd5429_mmio_writew(uint32_t addr, uint16_t val, void *p);
void gd5429_mmio_writel(uint32_t addr, uint32_t val, void *p);

// The VGA core's cursor hook.
void gd5429_hwcursor_draw(svga_t *svga, int displine);
