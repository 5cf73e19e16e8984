// S3 SDAC: hidden command register behind the pixel mask, PLL table for the pixel clocks.
#include "video/vid_sdac_ramdac.h"

namespace {

// Pixel depth by command bits 7-4.
constexpr int sdac_depth[16] = {8, 8, 15, 15, 24, 16, 16, 32, 15, 24, 15, 8, 16, 8, 24, 8};

// The top four bits index the depth table: 50h selects 16 bits and 70h selects 32. Only bpp is
// stored here; no timing is recalculated.
inline void set_command(sdac_ramdac_t *ramdac, svga_t *svga, uint8_t val)
{
    ramdac->command = val;
    svga->bpp = sdac_depth[val >> 4];
}

// Only these PLL registers take writes; the others keep their values.
inline bool pll_writable(int i) { return (i >= 2 && i <= 7) || i == 0x0A || i == 0x0E; }

} // namespace

// These two entries refuse writes through the data port, so the presets persist. sdac_getclock
// answers selects 0 and 1 with constants and does not decode them. The other fields are left
// alone, so the caller must have initialised the structure.
void sdac_init(sdac_ramdac_t *ramdac)
{
    ramdac->pll[0] = 0x6128;
    ramdac->pll[1] = 0x623D;
}

void sdac_ramdac_out(int select, uint8_t val, sdac_ramdac_t *ramdac, svga_t *svga)
{
    switch (select & 7) {
    case 0:
    case 1:
        // Touching another standard DAC port breaks the run of pixel-mask reads that opens the
        // hidden command register.
        ramdac->hidden_count = 0;
        svga_out((select & 1) ? 0x3C9 : 0x3C8, val, svga);
        break;
    case 2:
        // Four mask reads in a row make the next mask write a command. The byte is passed on to
        // the pixel mask as well.
        if (ramdac->hidden_count == 4)
            set_command(ramdac, svga, val);
        ramdac->hidden_count = 0;
        svga_out(0x3C6, val, svga);
        break;
    case 3:
        ramdac->hidden_count = 0;
        svga_out(0x3C7, val, svga);
        break;
    case 4:
        ramdac->pll_windex = val;
        // Setting either index restarts at the low byte; reads and writes share this one toggle.
        ramdac->pll_toggle = 0;
        break;
    case 5: {
        const int i = ramdac->pll_windex & 0xFF;
        if (pll_writable(i)) {
            if (ramdac->pll_toggle)
                ramdac->pll[i] = (uint16_t)((ramdac->pll[i] & 0x00FF) | (val << 8));
            else
                ramdac->pll[i] = (uint16_t)((ramdac->pll[i] & 0xFF00) | val);
        }
        // The index advances after the high byte even for registers that refuse writes, so a block
        // transfer stays aligned. From index 2, the bytes 28h, 61h store 6128h and leave the index
        // at 3.
        if (ramdac->pll_toggle)
            ramdac->pll_windex = (ramdac->pll_windex + 1) & 0xFF;
        ramdac->pll_toggle ^= 1;
        break;
    }
    case 6:
        set_command(ramdac, svga, val);
        break;
    default:
        ramdac->pll_rindex = val;
        ramdac->pll_toggle = 0;
        break;
    }
}

uint8_t sdac_ramdac_in(int select, sdac_ramdac_t *ramdac, svga_t *svga)
{
    switch (select & 7) {
    case 0:
    case 1:
        ramdac->hidden_count = 0;
        return svga_in((select & 1) ? 0x3C9 : 0x3C8, svga);
    case 2:
        // Reads one to three return the real mask, the fourth the identification and the fifth the
        // command byte, after which the count starts again.
        if (ramdac->hidden_count <= 4) {
            ramdac->hidden_count++;
            if (ramdac->hidden_count == 4)
                return 0x70; // the chip's identification
            if (ramdac->hidden_count == 5) {
                ramdac->hidden_count = 0;
                return ramdac->command;
            }
        }
        return svga_in(0x3C6, svga);
    case 3:
        ramdac->hidden_count = 0;
        return svga_in(0x3C7, svga);
    case 4:
        return (uint8_t)ramdac->pll_windex;
    case 5: {
        const uint16_t w = ramdac->pll[ramdac->pll_rindex & 0xFF];
        if (!ramdac->pll_toggle) {
            ramdac->pll_toggle = 1;
            return (uint8_t)w;
        }
        ramdac->pll_toggle = 0;
        ramdac->pll_rindex = (ramdac->pll_rindex + 1) & 0xFF;
        return (uint8_t)(w >> 8);
    }
    case 6:
        return ramdac->command;
    default:
        return (uint8_t)ramdac->pll_rindex;
    }
}

float sdac_getclock(int clock, void *p)
{
    const sdac_ramdac_t *ramdac = static_cast<const sdac_ramdac_t *>(p);
    const uint16_t e = ramdac->pll[0x0E];
    // Bit 5 of PLL register 0Eh lets its low three bits override the clock select passed in.
    const int sel = (e & 0x20) ? (e & 7) : (clock & 7);
    if (sel == 0)
        return 25175000.0f;
    if (sel == 1)
        return 28322000.0f;
    // The word holds the multiplier in bits 0-6, the divider in bits 8-12 and a power-of-two
    // divider in bits 13-15. For 6128h that is 42 / 3 * 14318184 / 8 = 25056822 Hz. Adding 2 keeps
    // the divider from being zero.
    const uint16_t w = ramdac->pll[sel];
    const float m = (float)((w & 0x7F) + 2);
    const float n = (float)(((w >> 8) & 0x1F) + 2);
    const int r = w >> 13;
    const float ratio = m / n;
    return (float)((double)ratio * 14318184.0 / (double)(1 << r));
}
