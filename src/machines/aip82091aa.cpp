// AIP 82091AA super I/O chip.
#include "machines/aip82091aa.h"

#include <cstring>

#include "core/io.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"

// Emulates the chip's configuration registers and applies them to the floppy controller, the
// parallel port and two serial ports. An index write selects a register; the data write masks the
// value for that register, stores it and, for 10h, 20h, 30h and 40h, removes the device and adds
// it again if enabled. Init stores its defaults directly, so no device changes until one of those
// registers is written.
aip_t aip;

namespace {

uint16_t aip_port;

void serial_apply(int which, uint8_t r)
{
    static const uint16_t bases[8] = {0x3f8, 0x2f8, 0x220, 0x228, 0x238, 0x2e8, 0x338, 0x3e8};
    if (which == 1)
        serial1_remove();
    else
        serial2_remove();
    if (!(r & 0x01))
        return;
    // 11h gives 3F8h with IRQ 4, and 03h gives 2F8h with IRQ 3.
    const uint16_t base = bases[(r >> 1) & 7];
    const int irq = (r & 0x10) ? 4 : 3;
    if (which == 1)
        serial1_set(base, irq);
    else
        serial2_set(base, irq);
}

} // namespace

void aip_write(uint16_t port, uint8_t val, void *)
{
    if (port == aip_port) {
        aip.index = val;
        return;
    }
    uint8_t *r = aip.regs;
    const uint8_t old = r[aip.index & 0xff];
    switch (aip.index & 0xff) {
    case 0x00: case 0x01: r[aip.index & 0xff] = val; break;
    // Bits 6 and 3 keep their old value and bits 1 and 2 clear: FFh written over the initial 40h
    // stores F1h.
    case 0x02: r[0x02] = (val & 0xb1) | (old & 0x48); break;
    case 0x03: r[0x03] = val & 0xf8; break;
    case 0x10:
        r[0x10] = val & 0x83;
        fdc_remove();
        if ((r[0x10] & 0x03) == 0x01)
            fdc_add();
        break;
    case 0x11: r[0x11] = (val & 0x0d) | (old & 0x02); break;
    case 0x20: {
        r[0x20] = val & 0xef;
        superio_lpt_remove();
        static const uint16_t lpt[4] = {0x378, 0x278, 0x3bc, 0};
        // 05h enables the port with entry 2, 3BCh.
        if (r[0x20] & 0x01)
            superio_lpt1_init(lpt[(r[0x20] >> 1) & 3]);
        break;
    }
    case 0x21: r[0x21] = (val & 0x0d) | (old & 0x22); break;
    case 0x30:
        r[0x30] = val & 0x9f;
        serial_apply(1, r[0x30]);
        break;
    case 0x31: r[0x31] = (val & 0x1d) | (old & 0x02); break;
    case 0x40:
        r[0x40] = val & 0x9f;
        serial_apply(2, r[0x40]);
        break;
    case 0x41: r[0x41] = (val & 0x1d) | (old & 0x02); break;
    case 0x50: r[0x50] = val & 0x07; break;
    default: break;
    }
}

uint8_t aip_read(uint16_t port, void *)
{
    return port == aip_port ? uint8_t(aip.index) : aip.regs[aip.index & 0xff];
}

void aip_82091aa_init(uint16_t port)
{
    aip_port = port;
    io_sethandler(port, 2, aip_read, nullptr, nullptr, aip_write, nullptr, nullptr, &aip);
    aip.index = 0;
    // Indexes without a default below keep reading FFh, because aip_write drops writes to them.
    memset(aip.regs, 0xff, sizeof(aip.regs));
    uint8_t *r = aip.regs;
    r[0x00] = 0xa0; r[0x01] = 0x00; r[0x02] = 0x40; r[0x03] = 0x00;
    r[0x10] = 0x01; r[0x11] = 0x00;
    r[0x20] = 0x00; r[0x21] = 0x00;
    r[0x30] = 0x00; r[0x31] = 0x02;
    r[0x40] = 0x00; r[0x41] = 0x02;
    r[0x50] = 0x01;
}
