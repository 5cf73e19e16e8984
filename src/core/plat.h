#pragma once
// Host platform layer of the libretro build: the 32-bit bitmap (the CD-ROM forwarders are in
// storage/cdrom_ioctl.h).
#include <cstdint>

// 32-bit pixel bitmap: w x h pixels in one block (dat), line[y] = dat + y * w.
typedef struct bitmap_t {
    int w, h;
    uint32_t *dat;
    uint32_t **line; // h row pointers, allocated with the record
} bitmap_t;

bitmap_t *create_bitmap(int w, int h);
void destroy_bitmap(bitmap_t *bitmap);
// Pixels x1 .. x2-1 of row y; rows outside the bitmap and empty ranges change nothing, and
// the range is clipped to the row.
void hline(bitmap_t *bitmap, int x1, int y, int x2, uint32_t colour);
