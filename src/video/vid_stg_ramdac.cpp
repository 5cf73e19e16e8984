// STG RAMDAC: the hidden command register and the indexed extended registers.
#include "video/vid_stg_ramdac.h"

#include "core/log.h"

// Gets past the VGA pixel mask by counting 3C6h accesses. Four reads in a row move the state from
// 0 to 4, where the command register answers. With command bit 4 set, a further read opens the
// index low byte (5), high byte (6) and data (7). State 7 repeats while the index steps on. Writes
// to other ports restart the count.
const int stg_state_read[2][8] = {{1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 7}};
const int stg_state_write[8] = {0, 0, 0, 0, 0, 6, 7, 7};

namespace {

// Command bit 3 hands the choice to extended register 3. Otherwise bits 7-5 decide: A0h gives 5,
// so 15 bpp, and unlisted codes give 8.
int stg_depth(const stg_ramdac_t *ramdac)
{
    if (ramdac->command & 8) {
        switch ((int8_t)ramdac->ext_regs[3]) {
        case 1:
        case 2:
        case 8: return 15;
        case 3:
        case 6: return 16;
        case 4:
        case 9: return 24;
        default: return 8;
        }
    }
    switch (ramdac->command >> 5) {
    case 5: return 15;
    case 6: return 16;
    case 7: return 24;
    default: return 8;
    }
}

} // namespace

void stg_ramdac_out(uint16_t addr, uint8_t val, stg_ramdac_t *ramdac, svga_t *svga)
{
    if (addr != 0x3C6) {
        ramdac->state = 0;
        svga_out(addr, val, svga);
        return;
    }
    const int old_state = ramdac->state & 7;
    switch (old_state) {
    case 4:
        ramdac->command = val;
        break;
    case 5:
        ramdac->ext_index = (ramdac->ext_index & 0xFF00) | val;
        break;
    case 6:
        ramdac->ext_index = (ramdac->ext_index & 0x00FF) | (val << 8);
        break;
    case 7:
        pclog_limited("Write RAMDAC reg %02X %02X\n", ramdac->ext_index, val);
        if (ramdac->ext_index <= 0xFF)
            ramdac->ext_regs[ramdac->ext_index] = val;
        ramdac->ext_index = (ramdac->ext_index + 1) & 0xFFFF;
        break;
    default:
        break;
    }
    ramdac->state = stg_state_write[old_state];
    // The depth goes in first because svga_recalctimings picks the renderer from bpp.
    svga->bpp = stg_depth(ramdac);
    svga_recalctimings(svga);
    // From state 4 up the value belonged to a hidden register and must not reach the pixel mask.
    if (old_state < 4)
        svga_out(0x3C6, val, svga);
}

uint8_t stg_ramdac_in(uint16_t addr, stg_ramdac_t *ramdac, svga_t *svga)
{
    switch (addr) {
    case 0x3C6:
        break;
    case 0x3C8:
    case 0x3C9:
        ramdac->state = 0;
        return svga_in(addr, svga);
    default: // 3C7h leaves the sequence alone
        return svga_in(addr, svga);
    }
    const int old_state = ramdac->state & 7;
    uint8_t v = 0xFF;
    switch (old_state) {
    case 4:
        v = ramdac->command;
        break;
    case 5:
        v = (uint8_t)ramdac->ext_index;
        break;
    case 6:
        v = (uint8_t)(ramdac->ext_index >> 8);
        break;
    case 7:
        // Indexes 0 and 1 answer with fixed values, whatever was written there.
        if (ramdac->ext_index == 0)
            v = 0x44;
        else if (ramdac->ext_index == 1)
            v = 0x02;
        else if (ramdac->ext_index <= 0xFF)
            v = ramdac->ext_regs[ramdac->ext_index];
        ramdac->ext_index = (ramdac->ext_index + 1) & 0xFFFF;
        break;
    default:
        break;
    }
    ramdac->state = stg_state_read[(ramdac->command & 0x10) ? 1 : 0][old_state];
    return v;
}
