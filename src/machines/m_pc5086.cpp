// The Amstrad PC5086 chipset registers and EMS page registers (no EMS window is mapped).
#include "machines/m_pc5086.h"

#include <initializer_list>

#include "core/io.h"

// Selects the register that port 23h accesses; being 8 bits wide, it cannot run past the 256
// entries.
uint8_t superxt_index;
uint8_t superxt_regs[256];
uint8_t superxt_emspage[4];

uint8_t superxt_read(uint16_t port, void *)
{
    switch (port) {
    case 0x22: return superxt_index;
    case 0x23: return superxt_regs[superxt_index];
    // The top two port bits number the page register, so 8208h is entry 2.
    case 0x208: case 0x4208: case 0x8208: case 0xc208: return superxt_emspage[port >> 14];
    }
    return 0xff;
}

void superxt_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x22: superxt_index = val; break;
    // Goes to whichever register port 22h selected last; the index does not advance.
    case 0x23: superxt_regs[superxt_index] = val; break;
    case 0x208: case 0x4208: case 0x8208: case 0xc208: superxt_emspage[port >> 14] = val; break;
    }
}

void superxt_init()
{
    // Only register 42h is cleared here; the others keep their contents if the board is
    // initialised again.
    superxt_regs[0x42] = 0;
    io_sethandler(0x22, 2, superxt_read, nullptr, nullptr, superxt_write, nullptr, nullptr, nullptr);
    for (uint16_t base : {0x208, 0x4208, 0x8208, 0xc208})
        io_sethandler(base, 1, superxt_read, nullptr, nullptr, superxt_write, nullptr, nullptr, nullptr);
}
