// SiS 496/497 host bridge.
#include "machines/sis496.h"

#include <cstdlib>
#include <cstring>

#include "core/mem.h"
#include "core/pci.h"
#include "core/pic.h"

namespace {

// Emulates a PCI host bridge as 256 bytes of configuration space. Init allocates the state and
// registers it with the PCI layer, whose handlers get it back as priv. Most writes are only
// stored, but 44h-45h also rebuild the shadow map and C0h-C3h steer interrupts.
struct sis496_t {
    uint8_t regs[256];
};

void shadow_recalc(const uint8_t *r)
{
    static const int states[4] = {
        MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_INTERNAL,
        MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_EXTERNAL,
        MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_INTERNAL,
        MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_EXTERNAL,
    };
    // Bits of 44h each enable 32 KB, and enabled blocks share the mode in 45h bits 0-1: 44h = 04h
    // with 45h = 02h makes only D0000h-D7FFFh internal for reads and writes.
    for (int i = 0; i < 8; i++) {
        int st = (r[0x44] & (1 << i)) ? states[r[0x45] & 3]
                                      : (MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_EXTERNAL);
        mem_set_mem_state(0xc0000 + uint32_t(i) * 0x8000, 0x8000, st);
    }
    flushmmucache();
}

} // namespace

const device_t sis496_device = {"SiS 496/497", 0, sis496_init, sis496_close, nullptr, nullptr,
                                nullptr, nullptr, nullptr};

void *sis496_init(const device_t *info)
{
    sis496_t *d = static_cast<sis496_t *>(calloc(1, sizeof(sis496_t)));
    if (!d)
        return nullptr;
    pci_add_specific(5, sis496_read, sis496_write, d);
    uint8_t *c = d->regs;
    c[0x00] = 0x39; c[0x01] = 0x10; c[0x02] = 0x96; c[0x03] = 0x04;
    c[0x04] = 0x07; c[0x06] = 0x80; c[0x07] = 0x02;
    c[0x08] = 0x02; c[0x0b] = 0x06;
    pci_set_card_routing(15, 1);
    pci_set_card_routing(13, 4);
    pci_set_card_routing(11, 3);
    pic_init_elcrx();
    return d;
}

void sis496_close(void *p)
{
    free(p);
}

uint8_t sis496_read(int, int addr, void *priv)
{
    return static_cast<sis496_t *>(priv)->regs[addr & 0xff];
}

void sis496_write(int, int addr, uint8_t val, void *priv)
{
    uint8_t *r = static_cast<sis496_t *>(priv)->regs;
    addr &= 0xff;
    // ID and class bytes keep their init values; 04h-07h stay writable.
    if (addr <= 0x03 || (addr >= 0x08 && addr <= 0x3f))
        return;
    switch (addr) {
    case 0x44: case 0x45:
        r[addr] = val;
        shadow_recalc(r);
        break;
    case 0xc0: case 0xc1: case 0xc2: case 0xc3:
        pci_set_irq_routing(addr - 0xbf, (val & 0x80) ? (val & 0x0f) : -1);
        r[addr] = val;
        break;
    default:
        r[addr] = val;
        break;
    }
}
