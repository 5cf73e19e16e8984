// UMC UM8881F host bridge and UM8886F ISA bridge.
#include "machines/um8881f.h"

#include "core/mem.h"
#include "core/pci.h"

// Keeps the PCI configuration bytes of two bridges in plain arrays, indexed by the low eight
// address bits. Bytes 00h-03h, the IDs set at init, are read-only.
uint8_t card_16[256];
uint8_t card_18[256];

void um8881f_init()
{
    pci_add_specific(16, um8881f_read, um8881f_write, nullptr);
    pci_add_specific(18, um8886f_read, um8886f_write, nullptr);
    card_16[0x00] = 0x60; card_16[0x01] = 0x10; card_16[0x02] = 0x81; card_16[0x03] = 0x88;
    card_18[0x00] = 0x60; card_18[0x01] = 0x10; card_18[0x02] = 0x86; card_18[0x03] = 0x88;
}

uint8_t um8881f_read(int, int addr, void *)
{
    return card_16[addr & 0xff];
}

void um8881f_write(int, int addr, uint8_t val, void *)
{
    addr &= 0xff;
    if (addr <= 0x03)
        return;
    // 54h flushes on every write, 55h only when bit 6 or 7 changes: 00h to 3Fh does not, 00h to
    // 40h does.
    if (addr == 0x54 || (addr == 0x55 && ((card_16[0x55] ^ val) & 0xc0)))
        flushmmucache_nopc();
    card_16[addr] = val;
}

uint8_t um8886f_read(int, int addr, void *)
{
    return card_18[addr & 0xff];
}

void um8886f_write(int, int addr, uint8_t val, void *)
{
    addr &= 0xff;
    if (addr >= 0x04)
        card_18[addr] = val;
}
