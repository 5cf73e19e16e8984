// Generic hidden-register RAMDAC.
#include "video/vid_unk_ramdac.h"

namespace {

// Depth that a command value selects; 0 keeps the current one.
int unk_depth(uint8_t val)
{
    const bool b0 = val & 1, b5 = val & 0x20;
    switch (val >> 6) {
    case 0: return b0 ? 0 : 8;
    case 1: return b5 ? 24 : 32;
    case 2: return 15;
    default:
        // Bits 0 and 2 must both be set for true colour: E5h gives 24, C5h gives 32 and C1h stays
        // at 16.
        if (!b0 || !(val & 4))
            return 16;
        return b5 ? 24 : 32;
    }
}

} // namespace

void unk_ramdac_out(uint16_t addr, uint8_t val, unk_ramdac_t *ramdac, svga_t *svga)
{
    if (addr != 0x3C6) {
        ramdac->hidden_count = 0;
        svga_out(addr, val, svga);
        return;
    }
    // Saved before the reset, since a pixel-mask write restarts the count whether or not it is a
    // command.
    const int count = ramdac->hidden_count;
    ramdac->hidden_count = 0;
    // FFh is never taken as a command, even after four reads, but goes on to the pixel mask.
    if (count == 4 && val != 0xFF) {
        ramdac->command = val;
        const int bpp = unk_depth(val);
        if (bpp && bpp != svga->bpp) {
            svga->bpp = bpp;
            svga_recalctimings(svga);
        }
        return;
    }
    svga_out(addr, val, svga);
}

uint8_t unk_ramdac_in(uint16_t addr, unk_ramdac_t *ramdac, svga_t *svga)
{
    if (addr != 0x3C6) {
        ramdac->hidden_count = 0;
        return svga_in(addr, svga);
    }
    if (ramdac->hidden_count == 4) {
        // The fifth read returns the command and restarts the count, so the sixth reaches the
        // pixel mask again.
        ramdac->hidden_count = 0;
        return ramdac->command;
    }
    ramdac->hidden_count++;
    return svga_in(addr, svga);
}
