// CMD640B PCI IDE controller.
#include "machines/cmd640.h"

#include <cstring>

#include "core/pci.h"
#include "storage/ide.h"

// Answers PCI configuration accesses to function 0 from a 256-byte register image, and switches
// both IDE channels together from bit 0 of the command register.
uint8_t card_cmd640[256];

void cmd640b_init(int card)
{
    pci_add_specific(card, cmd640_read, cmd640_write, nullptr);
    uint8_t *c = card_cmd640;
    memset(c, 0, 256);
    // Multi-byte IDs are stored low byte first: 95h, 10h reads as vendor 1095h.
    c[0x00] = 0x95; c[0x01] = 0x10; c[0x02] = 0x40; c[0x03] = 0x06;
    c[0x04] = 0x01; c[0x06] = 0x00; c[0x07] = 0x02;
    c[0x0a] = 0x01; c[0x0b] = 0x01;
    c[0x3c] = 0x0e; c[0x3d] = 0x01;
    c[0x50] = 0x02; c[0x51] = 0x80; c[0x57] = 0x0c; c[0x59] = 0x40;
    ide_pri_disable();
    ide_sec_disable();
}

uint8_t cmd640_read(int func, int addr, void *)
{
    return func ? 0xff : card_cmd640[addr & 0xff];
}

void cmd640_write(int func, int addr, uint8_t val, void *)
{
    if (func)
        return;
    switch (addr & 0xff) {
    case 0x3c:
        card_cmd640[0x3c] = val;
        break;
    case 0x07:
        // Only bits 7, 2 and 1 are kept, so writing FFh stores 86h.
        card_cmd640[0x07] = val & 0x86;
        break;
    case 0x04:
        // Both channels go off before bit 0 is tested, so a clear bit needs no branch.
        ide_pri_disable();
        ide_sec_disable();
        if (val & 0x01) {
            ide_pri_enable();
            ide_sec_enable();
        }
        card_cmd640[0x04] = val & 0x41;
        break;
    default:
        break;
    }
}
