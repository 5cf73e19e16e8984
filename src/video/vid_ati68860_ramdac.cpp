// ATI 68860 RAMDAC.
#include "video/vid_ati68860_ramdac.h"

#include "video/vid_svga.h"
#include "video/vid_svga_render.h"

namespace {

// RAMDAC registers 0-3 in order: write index, palette data, pixel mask, read index.
constexpr uint16_t vga_port[4] = {0x3C8, 0x3C9, 0x3C6, 0x3C7};

// Type 0 treats components as 6-bit and moves them to the top of each byte, so 3Fh becomes FCh;
// any other type uses all eight bits.
uint32_t lookup(const ati68860_ramdac_t *ramdac, int i)
{
    const uint8_t *c = ramdac->rgb[i];
    if (ramdac->ramdac_type)
        return ((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | c[2];
    return ((uint32_t)(c[0] & 0x3F) << 18) | ((uint32_t)(c[1] & 0x3F) << 10) | ((uint32_t)(c[2] & 0x3F) << 2);
}

} // namespace

void ati68860_ramdac_init(ati68860_ramdac_t *ramdac) { ramdac->render = svga_render_8bpp_highres; }

void ati68860_ramdac_out(uint16_t reg, uint8_t val, ati68860_ramdac_t *ramdac, svga_t *svga)
{
    reg &= 0x0F;
    // Registers 0-3 also reach the VGA core, so palette writes through 0 and 1 update both
    // palettes; 4 and 5 change only the one kept here.
    if (reg < 4)
        svga_out(vga_port[reg], val, svga);
    ramdac->regs[reg] = val;
    switch (reg) {
    case 0:
    case 4:
        ramdac->dac_index = val;
        ramdac->dac_component = 0;
        break;
    case 1:
    case 5:
        switch (ramdac->dac_component) {
        case 0: ramdac->dac_r = val; ramdac->dac_component = 1; break;
        case 1: ramdac->dac_g = val; ramdac->dac_component = 2; break;
        default: {
            // Only the third byte commits the colour, so an index write in mid-triple discards the
            // partial one. The index then advances, wrapping from 255 to 0.
            const int i = ramdac->dac_index & 0xFF;
            ramdac->rgb[i][0] = (uint8_t)ramdac->dac_r;
            ramdac->rgb[i][1] = (uint8_t)ramdac->dac_g;
            ramdac->rgb[i][2] = val;
            ramdac->palette_lookup[i] = lookup(ramdac, i);
            ramdac->dac_index = (i + 1) & 0xFF;
            ramdac->dac_component = 0;
            break;
        }
        }
        break;
    // The renderer goes into ramdac->render, not svga->render; unlisted values fall back to 8bpp.
    case 0x0B:
        switch (val) {
        case 0x82: svga->bpp = 4; ramdac->render = svga_render_4bpp_highres; break;
        case 0xA0:
        case 0xB0: svga->bpp = 15; ramdac->render = svga_render_15bpp_highres; break;
        case 0xA1:
        case 0xB1: svga->bpp = 16; ramdac->render = svga_render_16bpp_highres; break;
        case 0xC0:
        case 0xD0: svga->bpp = 24; ramdac->render = svga_render_24bpp_highres; break;
        case 0xE2:
        case 0xF7: svga->bpp = 32; ramdac->render = svga_render_32bpp_highres; break;
        case 0xE3: svga->bpp = 32; ramdac->render = svga_render_ABGR8888_highres; break;
        case 0xF2: svga->bpp = 32; ramdac->render = svga_render_RGBA8888_highres; break;
        default: svga->bpp = 8; ramdac->render = svga_render_8bpp_highres; break;
        }
        break;
    // Bit 0 is inverted: set selects type 0, clear selects type 1.
    case 0x0C: svga_set_ramdac_type(svga, (val & 1) ? 0 : 1); break;
    default: break;
    }
}

uint8_t ati68860_ramdac_in(uint16_t reg, ati68860_ramdac_t *ramdac, svga_t *svga)
{
    reg &= 0x0F;
    switch (reg) {
    case 0:
    case 1:
    case 2:
    case 3: return svga_in(vga_port[reg], svga);
    // Registers 4, 6, 8, 10 and 15 read as constants, whatever was written to them.
    case 4:
    case 8: return 0x02;
    case 6:
    case 10: return 0x1D;
    case 15: return 0xD0;
    default: return ramdac->regs[reg];
    }
}

void ati68860_set_ramdac_type(ati68860_ramdac_t *ramdac, int type)
{
    if (ramdac->ramdac_type == type)
        return;
    ramdac->ramdac_type = type;
    // rgb keeps the bytes as written, so the lookup table can be rebuilt without loss: a stored
    // FFh shows as FCh in type 0 and as FFh in type 1.
    for (int i = 0; i < 256; i++)
        ramdac->palette_lookup[i] = lookup(ramdac, i);
}
