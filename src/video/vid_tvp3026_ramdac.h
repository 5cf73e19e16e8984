#pragma once
// TI TVP3026 RAMDAC: indexed registers, a 64 x 64 two-plane hardware cursor with its own
// colours, and the pixel, memory and loop PLLs.
#include <cstdint>
#include <type_traits>

#include "video/vid_svga.h"

struct tvp3026_ramdac_t {
    int index;          // indirect register index (written through the palette write address)
    uint16_t regs[256]; // indirect registers (low byte used)
    int cursor_enable;
    int cursor_mode;        // 0 off, 1, 2, 3: copied from cursor_control when the cursor is placed
    uint8_t cursor_control; // bits 0-1 cursor mode, bits 2-3 cursor RAM address bits 9-8
    int cursor_x, cursor_y; // 12 bits each
    uint8_t cursor_ram[1024]; // plane 0 in 0-511, plane 1 in 512-1023, 8 bytes per line
    uint8_t pix_pll[3], mem_pll[3], loop_pll[3]; // M, N, P
    int colour_rindex, colour_windex; // 0 .. 3
    int colour_state;                 // 0 red, 1 green, 2 blue
    int colour_r, colour_g;
    uint8_t cursor_rgb[4][3];  // 0 overscan, 1-3 cursor colours
    uint32_t cursor_colour[4]; // the same as 0x00RRGGBB
};
static_assert(std::is_standard_layout_v<tvp3026_ramdac_t>);

// Selects 0, 1, 2, 3 stand for 3C8h, 3C9h, 3C6h, 3C7h; 4-15 the TVP3026's own registers.
void tvp3026_ramdac_out(int select, uint8_t val, tvp3026_ramdac_t *ramdac, svga_t *svga);
uint8_t tvp3026_ramdac_in(int select, tvp3026_ramdac_t *ramdac, svga_t *svga);
// Pixel clock in Hz from the pixel PLL.
float tvp3026_getclock(const tvp3026_ramdac_t *ramdac);
void tvp3026_set_cursor_enable(tvp3026_ramdac_t *ramdac, svga_t *svga, int enable);
// Draws one line of the cursor from svga->hwcursor_latch into buffer32 at displine.
void tvp3026_hwcursor_draw(tvp3026_ramdac_t *ramdac, svga_t *svga, int displine);
// Presets the indexed registers.
void tvp3026_init(tvp3026_ramdac_t *ramdac);
