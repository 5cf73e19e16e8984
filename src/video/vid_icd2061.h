#pragma once
// ICD2061 clock synthesiser: programmed serially on two lines (bit 0 clock, bit 1 data),
// four frequency registers and a control register.
#include <cstdint>
#include <type_traits>

struct icd2061_t {
    int last_bits; // previous write (bit 0 clock, bit 1 data)
    int unlocked;  // 1 while a data word is being received
    int bit_count; // data bits since the unlock
    int unlock_count; // consecutive 1 bits while locked
    uint32_t data;    // shift register
    double freq[4];   // Hz of registers 0 .. 3
    int ctrl;
};
static_assert(std::is_standard_layout_v<icd2061_t>);

// One write of the two serial lines.
void icd2061_write(icd2061_t *icd2061, int val);
// Frequency of register i (0 .. 3) in Hz; 0 until programmed.
double icd2061_getfreq(icd2061_t *icd2061, int i);
