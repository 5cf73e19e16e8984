// ICD2061 clock synthesiser: an unlock sequence of five or more 1 bits and a 0, then a
// 24-bit word sent least significant bit first (26 clocks in all).
#include "video/vid_icd2061.h"

#include "core/log.h"

// Each rising edge of bit 0 takes in one data bit from bit 1: while locked it feeds the unlock
// count, and once unlocked it goes into the shift register. The completed word programs a
// frequency or the control value, then locks the chip again. icd2061_getfreq later returns the
// stored result.
void icd2061_write(icd2061_t *icd2061, int val)
{
    const bool rising = (val & 1) && !(icd2061->last_bits & 1);
    if (rising) {
        const int bit = (val >> 1) & 1;
        pclog_limited("ICD2061 write %02X %i %08X %i\n", val, icd2061->unlock_count, icd2061->data, icd2061->bit_count);
        if (!icd2061->unlocked) {
            if (bit)
                icd2061->unlock_count++;
            else if (icd2061->unlock_count >= 5) {
                icd2061->unlocked = 1;
                icd2061->bit_count = 0;
            } else
                icd2061->unlock_count = 0;
        } else {
            // Bits enter at bit 23 and move down, so after 26 clocks the first two have dropped
            // out and the last 24 remain.
            icd2061->data = ((uint32_t)bit << 23) | (icd2061->data >> 1);
            if (++icd2061->bit_count == 26) {
                const uint32_t w = icd2061->data;
                pclog_limited("ICD2061 data - %08X\n", w);
                const int reg = (w >> 21) & 7;
                if (reg == 6) {
                    icd2061->ctrl = val;
                    pclog_limited("ICD2061 ctrl = %08X\n", icd2061->ctrl);
                } else if (reg < 4) {
                    // With fields 52, 1 and 103, q is 50, m is 2 and p is 100, which gives
                    // 28636368 Hz, or twice that when the register's bit in ctrl is set.
                    const int q = (int)(w & 0x7F) - 2;
                    const int m = 1 << ((w >> 7) & 7);
                    int p = (int)((w >> 10) & 0x7F) - 3;
                    pclog_limited("p %i q %i m %i\n", p, q, m);
                    if (icd2061->ctrl & (1 << reg))
                        p *= 2;
                    // A divider of 0 would give an infinite clock: the register reads 0 Hz.
                    icd2061->freq[reg] = q ? (double)p / (double)q * 2.0 * 14318184.0 / (double)m : 0.0;
                    pclog_limited("ICD2061 freq %i = %f\n", reg, icd2061->freq[reg]);
                }
                // A count left at 5 or more would let the next single 0 bit unlock the chip again.
                icd2061->unlock_count = 0;
                icd2061->data = 0;
                icd2061->unlocked = 0;
            }
        }
    }
    icd2061->last_bits = val;
}

double icd2061_getfreq(icd2061_t *icd2061, int i)
{
    const double f = icd2061->freq[i & 3];
    pclog_limited("Return freq %f\n", f);
    return f;
}
