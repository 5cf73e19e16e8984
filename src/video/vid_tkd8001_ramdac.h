#pragma once
// Trident TKD8001 RAMDAC: a command register behind four pixel-mask reads selects 8, 15, 16
// or 24-bit pixels.
#include <cstdint>
#include <type_traits>

#include "video/vid_svga.h"

struct tkd8001_ramdac_t {
    int hidden_count; // consecutive pixel-mask reads
    uint8_t command;
};
static_assert(std::is_standard_layout_v<tkd8001_ramdac_t>);

// Ports 3C6h-3C9h.
void tkd8001_ramdac_out(uint16_t addr, uint8_t val, tkd8001_ramdac_t *ramdac, svga_t *svga);
uint8_t tkd8001_ramdac_in(uint16_t addr, tkd8001_ramdac_t *ramdac, svga_t *svga);
