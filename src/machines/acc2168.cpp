// ACC 2168 chipset: BIOS shadow of E0000h-FFFFFh, port 78h and the fast A20/reset port 92h.
#include "machines/acc2168.h"

#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"

// Handles the chipset's index/data pair and two single ports. Writing register 02h sets the state
// of both BIOS segments at once; the other registers are just stored. Port 92h keeps its last
// value so that the next write can be compared with it.
acc2168_t acc2168;

namespace {
// Register 02h bits 4-5.
constexpr int shadow_states[4] = {0x21, 0x11, 0x22, 0x12};
} // namespace

void acc2168_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1)) {
        acc2168.index = val;
        return;
    }
    const int idx = acc2168.index & 0xFF;
    acc2168.regs[idx] = val;
    if (idx == 0x02) {
        // 18h picks entry 1, so F0000h gets 11h and E0000h, with bit 2 clear, gets 22h.
        const int st = shadow_states[(val >> 4) & 3];
        mem_set_mem_state(0xF0000, 0x10000, (val & 0x08) ? st : 0x22);
        mem_set_mem_state(0xE0000, 0x10000, (val & 0x04) ? st : 0x22);
        flushmmucache();
    }
}

uint8_t acc2168_read(uint16_t port, void *)
{
    if (!(port & 1))
        return uint8_t(acc2168.index);
    return acc2168.regs[acc2168.index & 0xFF];
}

uint8_t port78_read(uint16_t, void *)
{
    return 0;
}

void port92_write(uint16_t, uint8_t val, void *)
{
    if ((val & 2) != (mem_a20_alt & 2)) {
        mem_a20_alt = val & 2;
        mem_a20_recalc();
    }
    // Only a 0 to 1 change of bit 0 resets the CPU: 01h written twice resets once, and a value
    // with bit 0 clear must come before the next reset.
    if ((val & 1) && !(acc2168.port_92 & 1)) {
        softresetx86();
        cpu_set_edx();
    }
    acc2168.port_92 = val | 0xFC;
}

uint8_t port92_read(uint16_t, void *)
{
    return acc2168.port_92 | 0xFC;
}

void acc2168_init()
{
    io_sethandler(0xF2, 2, acc2168_read, nullptr, nullptr, acc2168_write, nullptr, nullptr, nullptr);
    io_sethandler(0x78, 1, port78_read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    io_sethandler(0x92, 1, port92_read, nullptr, nullptr, port92_write, nullptr, nullptr, nullptr);
}
