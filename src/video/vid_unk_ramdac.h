#pragma once
// Generic hidden-register RAMDAC (15/16/24/32-bit capable DACs of plain SVGA boards): a
// command register behind four pixel-mask reads.
#include <cstdint>
#include <type_traits>

#include "video/vid_svga.h"

struct unk_ramdac_t {
    int hidden_count; // consecutive pixel-mask reads
    uint8_t command;
};
static_assert(std::is_standard_layout_v<unk_ramdac_t>);

// Ports 3C6h-3C9h.
void unk_ramdac_out(uint16_t addr, uint8_t val, unk_ramdac_t *ramdac, svga_t *svga);
uint8_t unk_ramdac_in(uint16_t addr, unk_ramdac_t *ramdac, svga_t *svga);
