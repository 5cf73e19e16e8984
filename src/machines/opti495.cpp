// OPTi 495 chipset: cache enable and the BIOS shadow of F0000h-FFFFFh.
#include "machines/opti495.h"

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "machines/model.h"

// Emulates the chipset's registers behind an index port and a data port. A write to port 22h
// stores the index in optireg, and a write to port 24h then reaches the register it selects, so
// the index has to be set first. Registers 21h and 22h also act at once, on the external cache and
// on the memory state at F0000h.
int optireg;
uint8_t optiregs[16];

void opti495_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x22) {
        optireg = val;
        return;
    }
    pclog_limited("Writing OPTI reg %02X %02X\n", optireg, val);
    // Thirteen registers are backed, so index 2Ch lands in optiregs[12]; other indexes are dropped
    // here and read back as FFh.
    if (optireg < 0x20 || optireg > 0x2C)
        return;
    optiregs[optireg - 0x20] = val;
    if (optireg == 0x21) {
        cpu_cache_ext_enabled = (val >> 4) & 1;
        cpu_update_waitstates();
    } else if (optireg == 0x22) {
        mem_set_mem_state(0xF0000, 0x10000, (val & 0x80) ? 0x21 : 0x13);
    }
}

uint8_t opti495_read(uint16_t port, void *)
{
    if (port == 0x24 && optireg >= 0x20 && optireg <= 0x2C)
        return optiregs[optireg - 0x20];
    return 0xFF;
}

void opti495_init()
{
    io_sethandler(0x22, 1, opti495_read, nullptr, nullptr, opti495_write, nullptr, nullptr, nullptr);
    io_sethandler(0x24, 1, opti495_read, nullptr, nullptr, opti495_write, nullptr, nullptr, nullptr);
    optiregs[0x22 - 0x20] = 0x80;
    device_add(&opti495_device);
}

void opti495_state(ss_dev_t *d)
{
    d->state = optiregs;
    d->size = sizeof(optiregs);
    d->version = 1;
    d->extra[0] = &optireg;
    d->extra_len[0] = sizeof(optireg);
}

namespace {
void *opti495_device_init(const device_t *) { return optiregs; }
void opti495_device_state(void *, ss_dev_t *d) { opti495_state(d); }
} // namespace

const device_t opti495_device = {.name = "OPTi 495", .init = opti495_device_init, .state = opti495_device_state};
