#pragma once
// STG RAMDAC: a hidden command register and an indexed bank of extended registers reached by
// a sequence of pixel-mask (3C6h) accesses.
#include <cstdint>
#include <type_traits>

#include "video/vid_svga.h"

struct stg_ramdac_t {
    int state; // position in the hidden-register sequence (0 .. 7)
    uint8_t command;
    int ext_index; // 16 bits, written as two bytes
    uint8_t ext_regs[256];
};
static_assert(std::is_standard_layout_v<stg_ramdac_t>);

// Next sequence state after a read of 3C6h (row 1 while command bit 4 is set) or a write.
extern const int stg_state_read[2][8];
extern const int stg_state_write[8];

// Ports 3C6h-3C9h.
void stg_ramdac_out(uint16_t addr, uint8_t val, stg_ramdac_t *ramdac, svga_t *svga);
uint8_t stg_ramdac_in(uint16_t addr, stg_ramdac_t *ramdac, svga_t *svga);
