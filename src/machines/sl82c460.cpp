// Symphony SL82C460 chipset: shadow control of C0000h-FFFFFh.
#include "machines/sl82c460.h"

#include "core/io.h"
#include "core/mem.h"

// Keeps one global register file behind an index/data port pair. A write to the index port selects
// the register that later data accesses use, and storing to 18h, 19h or 1Bh reapplies the whole
// shadow map from the registers.
sl82c460_t sl82c460;

namespace {
// The write-first order of the 2-bit fields.
constexpr int write_first[4] = {0x22, 0x21, 0x12, 0x11};

void sl82c460_recalc()
{
    for (int i = 0; i < 4; i++) {
        // Two bits per 16 KB, lowest block first: 40h in register 18h gives CC000h-CFFFFh entry 1
        // and the other three blocks entry 0.
        mem_set_mem_state(0xC0000 + i * 0x4000, 0x4000, write_first[(sl82c460.regs[0x18] >> (i * 2)) & 3]);
        mem_set_mem_state(0xD0000 + i * 0x4000, 0x4000, write_first[(sl82c460.regs[0x19] >> (i * 2)) & 3]);
    }
    mem_set_mem_state(0xE0000, 0x10000, write_first[(sl82c460.regs[0x1B] >> 4) & 3]);
    mem_set_mem_state(0xF0000, 0x10000, write_first[(sl82c460.regs[0x1B] >> 2) & 3]);
    flushmmucache();
}
} // namespace

void sl82c460_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0xA8) {
        sl82c460.index = val;
        return;
    }
    const int idx = sl82c460.index & 0xFF;
    sl82c460.regs[idx] = val;
    if (idx == 0x18 || idx == 0x19 || idx == 0x1B)
        sl82c460_recalc();
}

uint8_t sl82c460_read(uint16_t port, void *)
{
    if (port == 0xA8)
        return uint8_t(sl82c460.index);
    return sl82c460.regs[sl82c460.index & 0xFF];
}

void sl82c460_init()
{
    io_sethandler(0xA8, 2, sl82c460_read, nullptr, nullptr, sl82c460_write, nullptr, nullptr, nullptr);
}
