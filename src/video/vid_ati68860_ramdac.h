#pragma once
// ATI 68860 RAMDAC: sixteen byte registers behind four register-select lines (the first four
// are the VGA DAC ports), its own copy of the palette, the pixel format of the native display
// mode and the 6/8-bit DAC width.
#include <cstdint>
#include <type_traits>

struct svga_t;

struct ati68860_ramdac_t {
    uint8_t regs[16];
    void (*render)(svga_t *svga); // renderer of the native display mode (register 0Bh)
    int dac_index;
    int dac_component; // which of red, green, blue the next data write supplies
    int dac_r, dac_g;
    uint8_t rgb[256][3];
    uint32_t palette_lookup[256]; // 24-bit colours
    int ramdac_type;              // 1: 8-bit values, 0: 6-bit
};
static_assert(std::is_standard_layout_v<ati68860_ramdac_t>);

void ati68860_ramdac_init(ati68860_ramdac_t *ramdac);
void ati68860_ramdac_out(uint16_t reg, uint8_t val, ati68860_ramdac_t *ramdac, svga_t *svga);
uint8_t ati68860_ramdac_in(uint16_t reg, ati68860_ramdac_t *ramdac, svga_t *svga);
void ati68860_set_ramdac_type(ati68860_ramdac_t *ramdac, int type);
