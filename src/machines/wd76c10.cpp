// WD76C10 chipset: 16-bit registers for A20, the serial ports and the floppy controller.
#include "machines/wd76c10.h"

#include <initializer_list>

#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/serial.h"
#include "storage/fdc.h"

// Holds five 16-bit registers and acts on writes to three of them, which control A20, the two
// serial ports and the floppy controller. wd76c10_write stores a word and reconfigures the device
// behind it; byte writes are merged with the stored register and take the same path, so they have
// the same effects. Reads return the stored value.
uint16_t wd76c10_0092, wd76c10_2072, wd76c10_2872, wd76c10_5872, wd76c10_6072;

namespace {
uint16_t *wd76c10_reg(uint16_t port)
{
    // Bit 0 is dropped so that both byte ports of a register find the same word.
    switch (port & ~1) {
    case 0x0092: return &wd76c10_0092;
    case 0x2072: return &wd76c10_2072;
    case 0x2872: return &wd76c10_2872;
    case 0x5872: return &wd76c10_5872;
    case 0x6072: return &wd76c10_6072;
    default: return nullptr;
    }
}

// Bits 1-3 (COM2) or 5-7 (COM1): 1 3F8h, 2 2F8h, 3 3E8h, 4 2E8h, otherwise none.
int com_base(int sel)
{
    static const int bases[8] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0, 0, 0};
    return bases[sel & 7];
}
} // namespace

void wd76c10_write(uint16_t port, uint16_t val, void *)
{
    pclog_limited("WD76C10 write %04X %04X\n", port, val);
    switch (port & ~1) {
    case 0x0092:
        wd76c10_0092 = val;
        mem_a20_alt = val & 2;
        mem_a20_recalc();
        break;
    case 0x2072: {
        wd76c10_2072 = val;
        // Each port is removed first, so a disabled or moved one does not stay at its old address.
        // Value 24h puts COM1 at 3F8h and COM2 at 2F8h.
        serial1_remove();
        if (!(val & 0x10) && com_base(val >> 5))
            serial1_set(com_base(val >> 5), 4);
        serial2_remove();
        if (!(val & 0x01) && com_base(val >> 1))
            serial2_set(com_base(val >> 1), 3);
        break;
    }
    case 0x2872:
        wd76c10_2872 = val;
        fdc_remove();
        if (!(val & 1))
            fdc_add();
        break;
    case 0x5872:
        wd76c10_5872 = val;
        break;
    case 0x6072:
        wd76c10_6072 = val;
        break;
    default:
        break;
    }
}

uint16_t wd76c10_read(uint16_t port, void *)
{
    const uint16_t *r = wd76c10_reg(port);
    return r ? *r : 0;
}

void wd76c10_writeb(uint16_t port, uint8_t val, void *p)
{
    const uint16_t *r = wd76c10_reg(port);
    if (!r)
        return;
    // Writing 56h to the odd port with 1234h stored gives 5634h.
    const uint16_t merged = (port & 1) ? uint16_t((*r & 0x00FF) | (val << 8)) : uint16_t((*r & 0xFF00) | val);
    wd76c10_write(uint16_t(port & ~1), merged, p);
}

uint8_t wd76c10_readb(uint16_t port, void *)
{
    const uint16_t *r = wd76c10_reg(port);
    if (!r)
        return 0;
    return (port & 1) ? uint8_t(*r >> 8) : uint8_t(*r);
}

void wd76c10_init()
{
    for (uint16_t base : {0x0092, 0x2072, 0x2872, 0x5872, 0x6072})
        io_sethandler(base, 2, wd76c10_readb, wd76c10_read, nullptr, wd76c10_writeb, wd76c10_write,
                      nullptr, nullptr);
}
