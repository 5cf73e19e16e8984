// ACC 3221 super I/O chip.
#include "machines/acc3221.h"

#include <cstring>

#include "core/io.h"
#include "core/serial.h"
#include "machines/superio.h"
#include "storage/fdc.h"
#include "storage/ide.h"

acc3221_t acc3221;

namespace {

// IRQ of a serial port from register DEh: 3 when bits 7:6 match sel, else 4 when bits 5:4
// match, else none.
int serial_irq(uint8_t de, int sel)
{
    if (((de >> 6) & 3) == sel)
        return 3;
    if (((de >> 4) & 3) == sel)
        return 4;
    return -1;
}

// DCh and DDh hold address bits 9:3 of the serial ports, so every 8-port base up to 3F8h
// is reachable.
void apply()
{
    const uint8_t *r = acc3221.regs;
    fdc_remove();
    if (!(r[0xfb] & 0x02))
        fdc_add();
    serial1_remove();
    if (!(r[0xdb] & 0x10)) {
        int irq = serial_irq(r[0xde], 1);
        if (irq >= 0)
            serial1_set((r[0xdc] & 0x7f) << 3, irq);
    }
    serial2_remove();
    if (!(r[0xdb] & 0x02)) {
        int irq = serial_irq(r[0xde], 3);
        if (irq >= 0)
            serial2_set((r[0xdd] & 0x7f) << 3, irq);
    }
    superio_lpt_remove();
    if (!(r[0xbe] & 0x10))
        superio_lpt1_init(uint16_t(r[0xbf] * 4));
    ide_pri_disable();
    if (!(r[0xfe] & 0x02))
        ide_pri_enable();
}

} // namespace

void acc3221_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0xf2) {
        acc3221.index = val;
        return;
    }
    const int idx = acc3221.index & 0xff;
    acc3221.regs[idx] = val;
    if (idx >= 0xbc)
        apply();
}

uint8_t acc3221_read(uint16_t port, void *)
{
    if (port == 0xf2)
        return uint8_t(acc3221.index);
    const int idx = acc3221.index & 0xff;
    return idx >= 0xbc ? acc3221.regs[idx] : 0xff;
}

void acc3221_init()
{
    memset(&acc3221, 0, sizeof(acc3221));
    io_sethandler(0xf2, 2, acc3221_read, nullptr, nullptr, acc3221_write, nullptr, nullptr,
                  &acc3221);
}
