// Intel SIO PCI-to-ISA bridge.
#include "machines/intel_sio.h"

#include <cstring>

#include "core/io.h"
#include "core/pci.h"
#include "cpu/x86_smm.h"

// Emulates the bridge's PCI configuration space and its two APM ports. sio_init loads the defaults
// and routes the slots. After that, configuration writes steer the PCI interrupt lines, and a
// write to B2h consults card_sio to decide whether to raise an SMI.
uint8_t card_sio[256];
uint8_t sio[2];

void sio_init(int card, int slot1, int slot2, int slot3, int slot4)
{
    memset(sio, 0, sizeof(sio));
    pci_add_specific(card, sio_read, sio_write, nullptr);
    uint8_t *c = card_sio;
    memset(c, 0, 256);
    // The defaults go straight into the array because sio_write drops writes to the identification
    // bytes and to 40h-4Bh.
    c[0x00] = 0x86; c[0x01] = 0x80; c[0x02] = 0x84; c[0x03] = 0x04;
    c[0x04] = 0x07; c[0x06] = 0x00; c[0x07] = 0x02;
    c[0x08] = 0x03;
    static const uint8_t r40[16] = {0x20, 0x00, 0x04, 0x00, 0x20, 0x10, 0x0f, 0x00,
                                    0x01, 0x10, 0x10, 0x0f, 0x56, 0x40, 0x07, 0x4f};
    memcpy(c + 0x40, r40, sizeof(r40));
    c[0x60] = c[0x61] = c[0x62] = c[0x63] = 0x80;
    c[0x80] = 0x78;
    c[0xa0] = 0x08;
    c[0xa8] = 0x0f;
    const int slots[4] = {slot1, slot2, slot3, slot4};
    // A slot number of 0 means no slot. The position in the argument list, counted from 1, sets
    // the routing.
    for (int i = 0; i < 4; i++)
        if (slots[i])
            pci_set_card_routing(slots[i], i + 1);
    io_sethandler(0xb2, 2, sio_apm_read, nullptr, nullptr, sio_apm_write, nullptr, nullptr, nullptr);
}

uint8_t sio_read(int func, int addr, void *)
{
    return func ? 0xff : card_sio[addr & 0xff];
}

void sio_write(int func, int addr, uint8_t val, void *)
{
    if (func)
        return;
    addr &= 0xff;
    if (addr <= 0x03 || (addr >= 0x08 && addr <= 0x0b) || (addr >= 0x0e && addr <= 0x4b))
        return;
    switch (addr) {
    // Only bit 3 can change: FFh is stored as 0Fh and 00h as 07h.
    case 0x04: card_sio[addr] = (val & 0x08) | 0x07; break;
    case 0x05: case 0x06: card_sio[addr] = 0x00; break;
    case 0x07: card_sio[addr] = 0x02; break;
    case 0x60: case 0x61: case 0x62: case 0x63: {
        // 61h steers line 3 and 62h line 2.
        static const int line[4] = {1, 3, 2, 4};
        pci_set_irq_routing(line[addr - 0x60], (val & 0x80) ? -1 : (val & 0x0f));
        card_sio[addr] = val;
        break;
    }
    // Software can clear bits here but not set them: writing 7Fh to AAh clears the APM flag.
    case 0xaa: case 0xab: card_sio[addr] &= val; break;
    default: card_sio[addr] = val; break;
    }
}

uint8_t sio_apm_read(uint16_t port, void *)
{
    return sio[port & 1];
}

void sio_apm_write(uint16_t port, uint8_t val, void *)
{
    if (port & 1) {
        sio[1] = val;
        return;
    }
    sio[0] = val;
    // Bit 7 of A2h enables the SMI. The flag in AAh is set before the trigger so that the SMI
    // handler can find the cause.
    if (card_sio[0xa2] & 0x80) {
        card_sio[0xaa] |= 0x80;
        x86_smi_trigger();
    }
}
