// What the super I/O chips share: moving LPT1 to the base their registers give, and the
// logical devices of the chips that number them.
#include "machines/superio.h"

#include "core/io.h"
#include "core/lpt.h"
#include "core/serial.h"
#include "storage/fdc.h"

#include <initializer_list>

namespace {
// Holds register values for numbered logical devices and applies them to the floppy, parallel and
// serial devices. Register writes only change the superio_ld_t; nothing moves until
// superio_ld_apply runs. The LPT1 base is remembered here so that its port handlers can be removed
// later, with 0 meaning none.
uint16_t superio_lpt1_base;
}

void superio_state_preload(void *)
{
    serial1_remove();
    serial2_remove();
}

void superio_lpt_remove()
{
    lpt1_remove();
    lpt2_remove();
    // Needs the remembered base, so it must run before that is cleared.
    if (superio_lpt1_base)
        io_removehandler(superio_lpt1_base, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr,
                         nullptr, nullptr);
    superio_lpt1_base = 0;
}

void superio_lpt1_init(uint16_t base)
{
    // Never two instances: off the old base and off this one before it goes in.
    for (uint16_t b : {superio_lpt1_base, base})
        if (b)
            io_removehandler(b, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr, nullptr,
                             nullptr);
    lpt1_init(base);
    superio_lpt1_base = base;
}

bool superio_ld_write(superio_ld_t &ld, int idx, uint8_t val)
{
    switch (idx) {
    case 0x30: ld.activate = val; return true;
    // The base arrives in halves, each keeping the other: 03h to 60h, then 78h to 61h, gives 378h.
    case 0x60: ld.base = uint16_t((ld.base & 0x00ff) | (val << 8)); return true;
    case 0x61: ld.base = uint16_t((ld.base & 0xff00) | val); return true;
    case 0x70: ld.irq = val; return true;
    case 0x74: ld.dma_channel = val; return true;
    }
    return false;
}

int superio_ld_read(const superio_ld_t &ld, int idx)
{
    switch (idx) {
    case 0x30: return uint8_t(ld.activate);
    case 0x60: return uint8_t(ld.base >> 8);
    case 0x61: return uint8_t(ld.base);
    case 0x70: return uint8_t(ld.irq);
    case 0x74: return uint8_t(ld.dma_channel);
    }
    // Register values are cut to 0-255, so -1 can't be mistaken for one.
    return -1;
}

void superio_ld_apply(superio_fn fn, const superio_ld_t &ld)
{
    const bool on = ld.activate & 1;
    switch (fn) {
    case superio_fn::fdc:
        // Every device is removed before the enable bit is tested, so a changed base or IRQ
        // replaces the old setting and a cleared bit leaves the device off.
        fdc_remove();
        if (on)
            fdc_add();
        break;
    case superio_fn::lpt1:
        // This takes LPT2 away as well, even when LPT1 is then enabled.
        superio_lpt_remove();
        if (on)
            superio_lpt1_init(ld.base);
        break;
    case superio_fn::serial1:
        serial1_remove();
        if (on)
            serial1_set(ld.base, ld.irq);
        break;
    case superio_fn::serial2:
        serial2_remove();
        if (on)
            serial2_set(ld.base, ld.irq);
        break;
    case superio_fn::none:
        break;
    }
}
