// ICS2595 clock synthesiser: a start bit, then a 20-bit word least significant bit first.
#include "video/vid_ics2595.h"

// Rising clock edges on strobed writes assemble a word that sets one of sixteen frequencies, and
// every write, strobed or not, refreshes the selected output.
const int ics2595_div[4] = {8, 4, 2, 1};

void ics2595_write(ics2595_t *ics2595, int strobe, int dat)
{
    if (strobe) {
        const int clk = (dat >> 3) & 1;
        const int data = (dat >> 2) & 1;
        if (clk && !ics2595->old_clk) {
            if (!ics2595->state) {
                ics2595->state = data;
                ics2595->bit_count = 0;
            } else {
                ics2595->data = ((uint32_t)data << 19) | (ics2595->data >> 1);
                if (++ics2595->bit_count == 20) {
                    const uint32_t w = ics2595->data;
                    const int reg = (w >> 2) & 15;
                    const int div = ics2595_div[(w >> 16) & 3];
                    // A multiplier field of 0 with divider code 0 gives 257 / 46 * 14318181.8 / 8,
                    // about 10.0 MHz.
                    ics2595->freq[reg] = (double)(((w >> 7) & 255) + 257) / 46.0 * 14318181.8 / (double)div;
                    ics2595->state = 0;
                }
            }
        }
        ics2595->old_data = data;
        ics2595->old_clk = clk;
    }
    // Done last, so a word completed by this write already counts.
    ics2595->output_clock = ics2595->freq[dat & 15];
}
