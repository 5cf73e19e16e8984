// TI TVP3026 RAMDAC: indexed registers, hardware cursor and PLLs.
#include "video/vid_tvp3026_ramdac.h"

#include "video/video.h"

namespace {

// Indexed registers that keep the written value.
bool tvp3026_kept(int i)
{
    // Registers outside this list ignore the written value in regs[], so 3Fh keeps its preset from
    // tvp3026_init. The range 2Ah-3Ah includes the PLL pointer register 2Ch, which can therefore
    // be set directly.
    switch (i) {
    case 0x06:
    case 0x0F:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x3E:
    case 0xFF: return true;
    default: return i >= 0x2A && i <= 0x3A;
    }
}

// Puts the core's cursor where cursor_x - 64, cursor_y - 64 say, or switches it off.
void place_cursor(tvp3026_ramdac_t *ramdac, svga_t *svga)
{
    // Mode 0 only switches the cursor off; its position and the last cursor_mode stay as they
    // were.
    const int mode = ramdac->cursor_control & 3;
    if (!mode) {
        svga->hwcursor.ena = 0;
        return;
    }
    svga->hwcursor.ena = 1;
    // Below 64 the cursor hangs over the left edge. A cursor_x of 40 gives x 0 with 24 columns cut
    // off, while 100 gives x 36 and no cut.
    if (ramdac->cursor_x < 64) {
        svga->hwcursor.xoff = 64 - ramdac->cursor_x;
        svga->hwcursor.x = 0;
    } else {
        svga->hwcursor.xoff = 0;
        svga->hwcursor.x = ramdac->cursor_x - 64;
    }
    if (ramdac->cursor_y < 64) {
        svga->hwcursor.yoff = 64 - ramdac->cursor_y;
        // Rows above the top edge are skipped in cursor RAM at 8 bytes each, so a cursor_y of 40
        // skips 24 rows and starts at byte 192. At 0 this gives 512, which the drawing code wraps.
        svga->hwcursor.addr = (64 - ramdac->cursor_y) * 8;
        svga->hwcursor.y = 0;
    } else {
        svga->hwcursor.yoff = 0;
        svga->hwcursor.addr = 0;
        svga->hwcursor.y = ramdac->cursor_y - 64;
    }
    ramdac->cursor_mode = mode;
}

// The PLL byte a 2-bit pointer designates: 0 N, 1 M, 2 P.
constexpr int pll_byte[3] = {1, 0, 2};

// Handles a data write to the register chosen by index: first its side effects, then storage in
// regs[] if the register keeps its value.
void indexed_write(tvp3026_ramdac_t *ramdac, svga_t *svga, uint8_t val)
{
    const int i = ramdac->index & 0xFF;
    switch (i) {
    case 0x06:
        ramdac->cursor_control = val;
        place_cursor(ramdac, svga);
        break;
    case 0x18:
        // Bit 7 forces 8-bit pixels whatever the low bits say. Codes not listed below leave the
        // depth alone, but the timings are still recalculated.
        if (val & 0x80)
            svga->bpp = 8;
        else {
            switch (val & 0x1F) {
            case 0x04: svga->bpp = 15; break;
            case 0x05: svga->bpp = 16; break;
            case 0x06: svga->bpp = 32; break;
            case 0x16:
            case 0x1E: svga->bpp = 24; break;
            default: break;
            }
        }
        svga_recalctimings(svga);
        break;
    case 0x1E:
        svga_set_ramdac_type(svga, (val & 8) ? 1 : 0);
        break;
    case 0x2D:
    case 0x2E:
    case 0x2F: {
        // Register 2Ch packs one 2-bit pointer per PLL: bits 0-1 pixel, 2-3 memory, 4-5 loop.
        // Index 2Eh thus uses a shift of 2.
        const int shift = (i - 0x2D) * 2;
        uint8_t *pll = i == 0x2D ? ramdac->pix_pll : i == 0x2E ? ramdac->mem_pll : ramdac->loop_pll;
        const int ptr = (ramdac->regs[0x2C] >> shift) & 3;
        // From pointer 0, three writes store N, M and P. A fourth finds pointer 3, stores no PLL
        // byte and only brings the pointer back to 0.
        if (ptr < 3)
            pll[pll_byte[ptr]] = val;
        ramdac->regs[0x2C] = (uint16_t)((ramdac->regs[0x2C] & ~(3 << shift)) | (((ptr + 1) & 3) << shift));
        break;
    }
    default:
        break;
    }
    if (tvp3026_kept(i))
        ramdac->regs[i] = val;
}

} // namespace

// Writes straight into regs[], so the presets cause no depth change or recalculation. Everything
// else in the structure stays as the caller prepared it.
void tvp3026_init(tvp3026_ramdac_t *ramdac)
{
    ramdac->regs[0x0F] = 0x06;
    ramdac->regs[0x18] = 0x80;
    ramdac->regs[0x19] = 0x80;
    ramdac->regs[0x1A] = 0x80;
    ramdac->regs[0x39] = 0x18;
    ramdac->regs[0x3F] = 0x26;
}

void tvp3026_ramdac_out(int select, uint8_t val, tvp3026_ramdac_t *ramdac, svga_t *svga)
{
    switch (select & 15) {
    case 0:
        // One write sets both the indirect index and the palette write address, which also serves
        // as the cursor RAM address.
        ramdac->index = val;
        svga_out(0x3C8, val, svga);
        break;
    case 1:
        svga_out(0x3C9, val, svga);
        break;
    case 2:
        svga_out(0x3C6, val, svga);
        break;
    case 3:
        svga_out(0x3C7, val, svga);
        break;
    case 4:
        // Setting an address restarts the colour sequence, so the next byte is red again. Reads
        // and writes share colour_state, and either address resets it.
        ramdac->colour_windex = val & 3;
        ramdac->colour_state = 0;
        break;
    case 5:
        svga->redraw_count = changeframecount;
        // Red and green wait in colour_r and colour_g, and the entry changes only when blue
        // arrives, so no half-written colour is drawn.
        switch (ramdac->colour_state) {
        case 0:
            ramdac->colour_r = val;
            ramdac->colour_state = 1;
            break;
        case 1:
            ramdac->colour_g = val;
            ramdac->colour_state = 2;
            break;
        default: {
            const int c = ramdac->colour_windex & 3;
            // Each colour is kept twice: as separate bytes for reading back and packed for
            // drawing, where FFh, 80h, 00h becomes FF8000h. The index then moves on, from 3 back
            // to 0.
            ramdac->cursor_rgb[c][0] = (uint8_t)ramdac->colour_r;
            ramdac->cursor_rgb[c][1] = (uint8_t)ramdac->colour_g;
            ramdac->cursor_rgb[c][2] = val;
            ramdac->cursor_colour[c] = ((uint32_t)(ramdac->colour_r & 0xFF) << 16) |
                                       ((uint32_t)(ramdac->colour_g & 0xFF) << 8) | val;
            ramdac->colour_state = 0;
            ramdac->colour_windex = (c + 1) & 3;
            break;
        }
        }
        break;
    case 7:
        ramdac->colour_rindex = val & 3;
        ramdac->colour_state = 0;
        break;
    case 9:
        // Replaces the mode bits only, keeping the cursor RAM page in bits 2-3.
        ramdac->cursor_control = (uint8_t)((ramdac->cursor_control & ~3) | (val & 3));
        place_cursor(ramdac, svga);
        break;
    case 10:
        indexed_write(ramdac, svga, val);
        break;
    case 11: {
        const int idx = svga->dac_write_index & 0xFF;
        // The page bits supply address bits 8-9 and the palette write address the rest: page 1
        // with index 10h is byte 272. When the index wraps to 0 the page advances, so all 1024
        // bytes can be loaded in one run.
        ramdac->cursor_ram[((ramdac->cursor_control >> 2) & 3) * 256 + idx] = val;
        svga->dac_write_index = (idx + 1) & 0xFF;
        if (!svga->dac_write_index)
            ramdac->cursor_control =
                (uint8_t)((ramdac->cursor_control & ~0x0C) | ((((ramdac->cursor_control >> 2) + 1) & 3) << 2));
        break;
    }
    case 12:
        // Positions are 12 bits written in two parts, and each part moves the cursor at once,
        // using the old value of the other.
        ramdac->cursor_x = (ramdac->cursor_x & 0xF00) | val;
        place_cursor(ramdac, svga);
        break;
    case 13:
        ramdac->cursor_x = (ramdac->cursor_x & 0x0FF) | ((val & 0x0F) << 8);
        place_cursor(ramdac, svga);
        break;
    case 14:
        ramdac->cursor_y = (ramdac->cursor_y & 0xF00) | val;
        place_cursor(ramdac, svga);
        break;
    case 15:
        ramdac->cursor_y = (ramdac->cursor_y & 0x0FF) | ((val & 0x0F) << 8);
        place_cursor(ramdac, svga);
        break;
    default: // 6, 8
        break;
    }
}

uint8_t tvp3026_ramdac_in(int select, tvp3026_ramdac_t *ramdac, svga_t *svga)
{
    switch (select & 15) {
    case 0: return svga_in(0x3C8, svga);
    case 1: return svga_in(0x3C9, svga);
    case 2: return 0xFF;
    case 3: return svga_in(0x3C7, svga);
    case 4: return (uint8_t)ramdac->colour_windex;
    case 5: {
        const int c = ramdac->colour_rindex & 3;
        // Returns red, green and blue in turn, then steps to the next entry after blue, as the
        // write side does.
        const uint8_t v = ramdac->cursor_rgb[c][ramdac->colour_state % 3];
        if (++ramdac->colour_state >= 3) {
            ramdac->colour_state = 0;
            ramdac->colour_rindex = (c + 1) & 3;
        }
        return v;
    }
    case 7: return (uint8_t)ramdac->colour_rindex;
    case 10: {
        const int i = ramdac->index & 0xFF;
        // PLL bytes come from the arrays that the pointer designates, not from regs[]. Unlike a
        // write, a read leaves the pointer where it is, and position 3 gives a fixed 40h.
        if (i >= 0x2D && i <= 0x2F) {
            const int ptr = (ramdac->regs[0x2C] >> ((i - 0x2D) * 2)) & 3;
            if (ptr == 3)
                return 0x40;
            const uint8_t *pll = i == 0x2D ? ramdac->pix_pll : i == 0x2E ? ramdac->mem_pll : ramdac->loop_pll;
            return pll[pll_byte[ptr]];
        }
        return (uint8_t)ramdac->regs[i];
    }
    default: return 0xFF;
    }
}

// With equal M and N the ratio is 1, so a P of 1 gives 114545472 / 2 = 57272736 Hz. N is limited
// to 6 bits, which keeps the divisor 65 - n between 2 and 65.
float tvp3026_getclock(const tvp3026_ramdac_t *ramdac)
{
    const int m = ramdac->pix_pll[0] & 63;
    const int n = ramdac->pix_pll[1] & 63;
    const int p = ramdac->pix_pll[2] & 3;
    return (float)((double)(65 - m) * 114545472.0 / (double)(65 - n) / (double)(1 << p));
}

// Switching on places the cursor again from the current mode and position registers.
void tvp3026_set_cursor_enable(tvp3026_ramdac_t *ramdac, svga_t *svga, int enable)
{
    ramdac->cursor_enable = enable;
    if (enable)
        place_cursor(ramdac, svga);
}

void tvp3026_hwcursor_draw(tvp3026_ramdac_t *ramdac, svga_t *svga, int displine)
{
    svga_hwcursor_t &latch = svga->hwcursor_latch;
    if (!buffer32 || displine < 0 || displine >= buffer32->h) {
        // A line outside the bitmap still uses up its 8 bytes, so the following lines show the
        // right rows.
        latch.addr += 8;
        return;
    }
    uint32_t *line = buffer32->line[displine];
    // The picture starts at bitmap column 32. With latch.x 0 and xoff 24 the pattern starts at
    // column 8, and the test below drops its first 24 pixels.
    const int x0 = latch.x - svga->hwcursor.xoff + 32;
    const uint32_t *col = ramdac->cursor_colour;
    for (int px = 0; px < 64; px++) {
        const int x = x0 + px;
        if (x < 32 || x >= buffer32->w)
            continue;
        // Wraps within one plane of 512 bytes; the same offset plus 512 finds the matching bits of
        // plane 1.
        const int a = (latch.addr + px / 8) & 511;
        const int bit = 7 - (px & 7);
        const int p0 = (ramdac->cursor_ram[a] >> bit) & 1;
        const int p1 = (ramdac->cursor_ram[a + 512] >> bit) & 1;
        switch (ramdac->cursor_mode) {
        // The two plane bits form a colour number from 1 to 3, and 0 is transparent.
        case 1:
            if (p1 | p0)
                line[x] = col[(p1 << 1) | p0];
            break;
        // With plane 1 clear, plane 0 chooses between colours 1 and 2. With plane 1 set, plane 0
        // chooses between leaving the pixel and inverting it.
        case 2:
            if (!p1)
                line[x] = col[p0 ? 2 : 1];
            else if (p0)
                line[x] ^= 0xFFFFFF;
            break;
        // Plane 1 decides whether the pixel is drawn and plane 0 which of the two colours it gets.
        case 3:
            if (p1)
                line[x] = col[p0 ? 2 : 1];
            break;
        default:
            break;
        }
    }
    latch.addr += 8;
}
