// Trident TKD8001 RAMDAC.
#include "video/vid_tkd8001_ramdac.h"

// Passes palette port traffic through to the SVGA core while counting consecutive pixel-mask
// reads. Once four have been made, the next write to 3C6h goes to the command register instead and
// its top three bits set the depth, so E0h (7) gives 16-bit pixels. Traffic on the other ports
// restarts the count.
void tkd8001_ramdac_out(uint16_t addr, uint8_t val, tkd8001_ramdac_t *ramdac, svga_t *svga)
{
    if (addr == 0x3C6) {
        if (ramdac->hidden_count != 4) {
            svga_out(addr, val, svga);
            return;
        }
        ramdac->hidden_count = 0;
        ramdac->command = val;
        switch (val >> 5) {
        case 4: break; // keeps the depth
        case 5: svga->bpp = 15; break;
        case 6: svga->bpp = 24; break;
        case 7: svga->bpp = 16; break;
        default: svga->bpp = 8; break;
        }
        return;
    }
    ramdac->hidden_count = 0;
    svga_out(addr, val, svga);
}

uint8_t tkd8001_ramdac_in(uint16_t addr, tkd8001_ramdac_t *ramdac, svga_t *svga)
{
    if (addr == 0x3C6) {
        if (ramdac->hidden_count == 4)
            return ramdac->command;
        ramdac->hidden_count++;
        return svga_in(addr, svga);
    }
    ramdac->hidden_count = 0;
    return svga_in(addr, svga);
}
