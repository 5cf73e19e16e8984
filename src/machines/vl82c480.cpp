// VLSI VL82C480 chipset: shadow control of A0000h-FFFFFh, A20 and reset ports.
#include "machines/vl82c480.h"

#include <cstring>

#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"

// Serves the chipset's index and data ports, the fast A20 and reset ports and port 92h. Registers
// 0Dh-12h set the memory state of A0000h-FFFFFh as they are written. A20 can be switched through
// EEh or port 92h, so both keep mem_a20_alt and bit 1 of port_92 in step.
vl82c480_t vl82c480;

namespace {
constexpr int write_first[4] = {0x22, 0x21, 0x12, 0x11};
} // namespace

void vl82c480_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0xEC:
        vl82c480.index = val;
        break;
    case 0xED: {
        const int idx = vl82c480.index & 0xFF;
        // Writes outside 01h-24h are dropped, so register 0 keeps the 90h from init.
        if (idx < 1 || idx > 0x24)
            break;
        vl82c480.regs[idx] = val;
        if (idx >= 0x0D && idx <= 0x12) {
            // One 64 KB segment per register: A, B, C, D, E, F.
            const uint32_t seg = 0xA0000 + uint32_t(idx - 0x0D) * 0x10000;
            // Two bits per 16 KB, lowest first. Register 0Fh written with 02h gives C0000h-C3FFFh
            // entry 2 of write_first and the other three blocks of that segment entry 0.
            for (int i = 0; i < 4; i++) {
                mem_set_mem_state(seg + i * 0x4000, 0x4000, write_first[(val >> (i * 2)) & 3]);
                flushmmucache_nopc();
            }
        }
        break;
    }
    case 0xEE:
        if (mem_a20_alt) {
            vl82c480.port_92 &= ~2;
            mem_a20_alt = 0;
            mem_a20_recalc();
        }
        break;
    case 0x92:
        // Reduced to 0 or 2 before comparing, because a read of EEh stores 1 in mem_a20_alt and
        // this port stores 2.
        if ((val & 2) != (mem_a20_alt ? 2 : 0)) {
            mem_a20_alt = val & 2;
            mem_a20_recalc();
        }
        // Only a rise of bit 0 resets, so the old value must be tested before port_92 is
        // overwritten.
        if ((val & 1) && !(vl82c480.port_92 & 1)) {
            softresetx86();
            cpu_set_edx();
        }
        vl82c480.port_92 = val;
        break;
    default:
        break;
    }
}

uint8_t vl82c480_read(uint16_t port, void *)
{
    switch (port) {
    case 0xEC: return uint8_t(vl82c480.index);
    case 0xED: return vl82c480.regs[vl82c480.index & 0xFF];
    // Reading has an effect here: it turns A20 on, where a write to the same port turns it off.
    case 0xEE:
        if (!mem_a20_alt) {
            vl82c480.port_92 |= 2;
            mem_a20_alt = 1;
            mem_a20_recalc();
        }
        return 0xFF;
    case 0xEF:
        softresetx86();
        cpu_set_edx();
        return 0xFF;
    case 0x92: return vl82c480.port_92;
    default: return 0xFF;
    }
}

void vl82c480_init()
{
    memset(&vl82c480, 0, sizeof(vl82c480));
    vl82c480.regs[0] = 0x90;
    io_sethandler(0x92, 1, vl82c480_read, nullptr, nullptr, vl82c480_write, nullptr, nullptr, nullptr);
    io_sethandler(0xEC, 4, vl82c480_read, nullptr, nullptr, vl82c480_write, nullptr, nullptr, nullptr);
}
