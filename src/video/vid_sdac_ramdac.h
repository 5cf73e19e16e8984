#pragma once
// S3 SDAC: a RAMDAC behind register selects (0-3 the standard DAC ports, 4-7 its PLL and
// command registers) with a hidden command register behind the pixel mask and a PLL table
// that gives the pixel clocks.
#include <cstdint>
#include <type_traits>

#include "video/vid_svga.h"

struct sdac_ramdac_t {
    int hidden_count; // consecutive pixel-mask reads (0 .. 5)
    uint8_t command;
    int pll_windex; // used modulo 256
    int pll_rindex; // used modulo 256
    uint16_t pll[256];
    int pll_toggle; // 0: next PLL data access is the low byte, 1: the high byte
};
static_assert(std::is_standard_layout_v<sdac_ramdac_t>);

// Selects 0, 1, 2, 3 stand for 3C8h, 3C9h, 3C6h, 3C7h; 4-7 the extended registers.
void sdac_ramdac_out(int select, uint8_t val, sdac_ramdac_t *ramdac, svga_t *svga);
uint8_t sdac_ramdac_in(int select, sdac_ramdac_t *ramdac, svga_t *svga);
// Pixel clock in Hz of clock select `clock`; p is the sdac_ramdac_t (a card's clock callback).
float sdac_getclock(int clock, void *p);
// Presets PLL registers 0 and 1 (the two standard VGA clocks).
void sdac_init(sdac_ramdac_t *ramdac);
