// Dell System 200 board ports: A20 at A4h and the low RAM size at A5h.
#include "machines/dells200.h"

#include "core/io.h"
#include "core/mem.h"

// Keeps the last byte written to each of three board ports for reading back, and lets two of them
// act on memory: A4h steers the A20 gate and A5h sets the size of low RAM.
uint8_t dells200, dells200_a5, dells200_ab;

void dells200_out(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0xA4:
        dells200 = val;
        // Bit 6 is the port's A20 request; the recalculation must follow for it to take effect.
        mem_a20_alt = val & 0x40;
        mem_a20_recalc();
        break;
    case 0xA5:
        dells200_a5 = val;
        // Bit 0 set cuts low RAM to 256 KB and hides the high RAM mapping; clear restores 640 KB
        // and the high mapping.
        if (val & 1) {
            mem_mapping_set_addr(&ram_low_mapping, 0, 0x40000);
            mem_mapping_disable(&ram_high_mapping);
        } else {
            mem_mapping_set_addr(&ram_low_mapping, 0, 0xA0000);
            mem_mapping_enable(&ram_high_mapping);
        }
        flushmmucache();
        break;
    case 0xAB:
        dells200_ab = val;
        break;
    default:
        break;
    }
}

uint8_t dells200_in(uint16_t port, void *)
{
    switch (port) {
    case 0xA4: return dells200;
    case 0xA5: return dells200_a5;
    case 0xAB: return dells200_ab;
    default: return 0xFF;
    }
}

void dells200_chipset_init()
{
    io_sethandler(0xA4, 2, dells200_in, nullptr, nullptr, dells200_out, nullptr, nullptr, nullptr);
    io_sethandler(0xAB, 1, dells200_in, nullptr, nullptr, dells200_out, nullptr, nullptr, nullptr);
    dells200 = dells200_a5 = dells200_ab = 0;
}
