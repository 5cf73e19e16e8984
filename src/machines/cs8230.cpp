// C&T CS8230 chipset: shadow and bus decoding of 40000h-FFFFFh.
#include "machines/cs8230.h"

#include <algorithm>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"

// Decodes 40000h-FFFFFh in 16 KB blocks from registers behind an index/data port pair. The even
// port sets the index and the odd port carries data; a write to 09h-0Fh rebuilds the whole memory
// map from the register array.
cs8230_t cs8230;

namespace {
void cs8230_recalc()
{
    for (int n = 0; n < 32; n++) {
        const bool bus = cs8230.regs[0x0A + n / 8] & (1 << (n & 7));
        // The high digit of the state rules reads and the low digit writes; 2 means bus, 1 means
        // RAM.
        mem_set_mem_state(0x40000 + n * 0x4000, 0x4000, bus ? 0x22 : 0x11);
    }
    for (int n = 0; n < 16; n++) {
        const uint32_t base = 0xC0000 + n * 0x4000;
        // A set bit in 0Eh or 0Fh overrides the 64 KB settings of register 09h for this block.
        if (cs8230.regs[0x0E + n / 8] & (1 << (n & 7))) {
            mem_set_mem_state(base, 0x4000, 0x22);
            continue;
        }
        // Block 5 (D4000h) has s = 1, so bit 2 steers its reads and bit 6 its writes.
        const int s = n / 4;
        const bool r = cs8230.regs[0x09] & (1 << (3 - s));
        const bool w = cs8230.regs[0x09] & (1 << (7 - s));
        mem_set_mem_state(base, 0x4000, r ? (w ? 0x22 : 0x21) : (w ? 0x12 : 0x11));
    }
    flushmmucache();
}
} // namespace

void cs8230_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1)) {
        cs8230.idx = val;
        return;
    }
    cs8230.regs[cs8230.idx & 0xFF] = val;
    if (cs8230.idx >= 0x09 && cs8230.idx <= 0x0F)
        cs8230_recalc();
}

uint8_t cs8230_read(uint16_t port, void *)
{
    if (!(port & 1))
        return 0xFF;
    const int idx = cs8230.idx & 0xFF;
    switch (idx) {
    case 0x04: return cs8230.regs[idx] & 0x1C;
    case 0x08: return cs8230.regs[idx] & 0x1F;
    case 0x05: case 0x06:
    case 0x28: case 0x29: case 0x2A:
        return cs8230.regs[idx];
    default:
        return (idx >= 0x09 && idx <= 0x13) ? cs8230.regs[idx] : 0xFF;
    }
}

void cs8230_init()
{
    io_sethandler(0x22, 2, cs8230_read, nullptr, nullptr, cs8230_write, nullptr, nullptr, nullptr);
    if (mem_size > 768) {
        // With 896 KB, E0000h - A0000h leaves 40000h bytes to map; 384 KB is the ceiling.
        const uint32_t size = std::min<uint32_t>(uint32_t(mem_size) * 1024 - 0xA0000, 0x60000);
        mem_mapping_set_addr(&ram_mid_mapping, 0xA0000, size);
        mem_mapping_set_exec(&ram_mid_mapping, ram + 0xA0000);
    }
}
