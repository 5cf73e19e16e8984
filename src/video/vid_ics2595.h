#pragma once
// ICS2595 clock synthesiser: sixteen clock registers programmed serially (bit 3 clock, bit 2
// data) and selected by bits 0-3 of every write.
#include <cstdint>
#include <type_traits>

struct ics2595_t {
    int old_clk, old_data; // clock (bit 3) and data (bit 2) of the previous strobed write
    uint32_t data;         // shift register
    int bit_count;
    int state;        // 0 waiting for a start bit, 1 receiving
    double freq[16];  // Hz of each clock register
    double output_clock; // Hz of the selected register
};
static_assert(std::is_standard_layout_v<ics2595_t>);

extern const int ics2595_div[4];

// One write: with strobe set, bits 2-3 clock in serial data; bits 0-3 select output_clock.
void ics2595_write(ics2595_t *ics2595, int strobe, int dat);
