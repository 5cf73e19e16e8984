#pragma once
// Image Manager 1024: the graphics controller core with a 1024 x 1024 frame buffer (1024 x 800
// shown at 65 MHz), an input FIFO beside the input ring, and its own commands in front of the
// core's: outlined lines, rectangles and polygons, points, block moves, pixel read-back,
// panning, 8-bit colour entries and text in the 12 x 18 font or in user glyphs.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "video/vid_pgc.h"

constexpr uint32_t IM1024_FIFO_BLOCK = 4096;
// The FIFO stops taking bytes beyond this many queued blocks (16 MB).
constexpr uint32_t IM1024_FIFO_MAX_BLOCKS = 4096;

// The input FIFO is a chain of 4 KB blocks: the emulation thread appends to the last one (and
// links a new one when it is full), the command thread reads from the first one and frees
// it once it has moved on, so neither side ever moves bytes the other may be touching.
struct im1024_fifo_block_t {
    uint8_t data[IM1024_FIFO_BLOCK];
    std::atomic<uint32_t> filled; // bytes written, published by the emulation thread
    std::atomic<im1024_fifo_block_t *> next;
};

struct im1024_t {
    pgc_t pgc;

    uint8_t fontx[256]; // user glyph widths, pixels
    uint8_t fonty[256]; // user glyph heights, rows
    uint8_t font[256][128];

    im1024_fifo_block_t *fifo_head; // command thread
    uint32_t fifo_read;
    im1024_fifo_block_t *fifo_tail; // emulation thread
    std::atomic<uint32_t> fifo_blocks;
    std::atomic<uint32_t> fifo_dropped; // bytes refused because the FIFO was at its limit
};

extern const device_t im1024_device;
extern const pgc_cmd_t im1024_commands[];

void *im1024_init(const device_t *info);
void im1024_close(void *p);
void im1024_speed_changed(void *p);
uint8_t im1024_read(uint32_t addr, void *p);
void im1024_write(uint32_t addr, uint8_t val, void *p);
int im1024_input_byte(pgc_t *pgc, uint8_t *out);
// The FIFO's two ends: im1024_fifo_put on the emulation thread, im1024_fifo_get on the command
// thread (false when empty).
void im1024_fifo_put(im1024_t *dev, uint8_t val);
bool im1024_fifo_get(im1024_t *dev, uint8_t *val);

static_assert(std::is_standard_layout_v<im1024_t>); // begins with its pgc_t
