#pragma once
// The DDC monitor: one I2C slave at address 50h answering with a fixed 128-byte EDID block.
// There is one monitor, shared by whichever adapter drives its clock and data lines.
#include <cstdint>

namespace ddc {

// Bus side.
struct i2c_t {
    int scl;       // clock level last given by the adapter
    int sda_out;   // level the monitor drives on the data line
    int state;     // bus state (0 idle .. 6)
    int sda;       // data level last given by the adapter
    int bit;       // bits shifted in the current byte
    int direction; // -1 the adapter writes, 1 it reads (0 before the first transaction)
    uint8_t shift;
};

// Memory side.
struct prom_t {
    int phase; // 0 device address, 1 word address, 2 data ignored, 3 reading, 4 not addressed
    int addr;  // byte address, used modulo 128
    int rw;
};

extern i2c_t i2c;
extern prom_t prom;

} // namespace ddc

extern uint8_t edid_data[128];

// Fills the EDID checksum and releases both lines.
void ddc_init();
// The adapter's new clock and data levels (0 or 1).
void ddc_i2c_change(int new_clock, int new_data);
int ddc_read_clock();
int ddc_read_data();
