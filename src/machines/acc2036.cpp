// ACC 2036 chipset: BIOS shadow of E0000h-FFFFFh and the remap of the RAM behind the adapter
// window to the top of memory.
#include "machines/acc2036.h"

#include "core/io.h"
#include "core/mem.h"

// Emulates the shadow and remap registers behind an index/data pair. A write to the even port
// selects a register; a write to the odd port stores the value and, for 22h, 23h and 2Ch, updates
// the memory map. The global struct carries the index from one access to the next.
acc2036_t acc2036;

namespace {
constexpr int rom_first[4] = {0x22, 0x12, 0x21, 0x11};

void acc2036_shadow()
{
    const uint8_t r22 = acc2036.regs[0x22], r2c = acc2036.regs[0x2C];
    // With 2Ch = 08h and 22h = 01h, F0000h gets state 12h while E0000h gets 22h.
    mem_set_mem_state(0xF0000, 0x10000, (r2c & 0x08) ? rom_first[r22 & 3] : 0x22);
    mem_set_mem_state(0xE0000, 0x10000, (r2c & 0x04) ? rom_first[r22 & 3] : 0x22);
    flushmmucache();
}
} // namespace

void acc2036_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1)) {
        acc2036.index = val;
        return;
    }
    const int idx = acc2036.index & 0xFF;
    acc2036.regs[idx] = val;
    switch (idx) {
    case 0x22:
    case 0x2C:
        acc2036_shadow();
        break;
    case 0x23:
        mem_mapping_disable(&ram_remapped_mapping);
        if (val & 0x10) {
            if (acc2036.regs[0x2C] & 0x0C)
                mem_remap_top_256k();
            else
                mem_remap_top_384k();
        }
        flushmmucache();
        break;
    default:
        break;
    }
}

uint8_t acc2036_read(uint16_t port, void *)
{
    if (!(port & 1))
        return uint8_t(acc2036.index);
    const int idx = acc2036.index & 0xFF;
    // Indexes from BCh up read FFh here; the ACC 3221 code answers them on the same ports.
    return idx <= 0xBB ? acc2036.regs[idx] : 0xFF;
}

void acc2036_init()
{
    io_sethandler(0xF2, 2, acc2036_read, nullptr, nullptr, acc2036_write, nullptr, nullptr, nullptr);
}
