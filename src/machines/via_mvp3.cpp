// VIA MVP3 north bridge: host bridge with shadow RAM and SMRAM, and the AGP bridge.
#include "machines/via_mvp3.h"

#include <cstring>

#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "cpu/cpu.h"

// Holds the configuration space of two PCI functions and turns some host bridge writes into memory
// mapping. A write passes a table of writable registers, then a mask for those with fixed or
// write-one-to-clear bits. Registers 61h-63h go through shadow_write, which switches C0000h-FFFFFh
// between RAM and the bus and sets the SMRAM window at A0000h. The two SMRAM hooks given to the
// CPU side at init use the mode last stored in 63h.
mvp3_t mvp3;

namespace {

constexpr int STATE_BUS = MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_EXTERNAL;
constexpr int STATE_RAM = MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_INTERNAL;

// Indexed by a two-bit shadow field: bit 0 sends writes to RAM, bit 1 takes reads from RAM. Field
// 2 therefore gives write-protected shadow RAM.
constexpr int field_states[4] = {
    STATE_BUS,
    MEM_STATE_READ_EXTERNAL | MEM_STATE_WRITE_INTERNAL,
    MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_EXTERNAL,
    STATE_RAM,
};

void map_field(uint32_t addr, uint32_t size, int field)
{
    // Callers pass the register shifted but not masked, so the higher fields are cut off here.
    int state = field_states[field & 3];
    pclog_limited("mvp3_map: addr=%08x size=%08x state=%i\n", addr, size, state);
    mem_set_mem_state(addr, size, state);
    flushmmucache_nopc();
}

void shadow_write(int addr, uint8_t val)
{
    uint8_t old = mvp3.host[addr];
    uint8_t diff = old ^ val;
    if (addr == 0x61 || addr == 0x62) {
        uint32_t base = addr == 0x61 ? 0xc0000 : 0xd0000;
        // Each two-bit field covers 16 KB, and only changed ones are remapped. With 61h going from
        // 00h to 0Ch, i = 1 sees a difference and C4000h-C7FFFh becomes RAM for reads and writes.
        for (int i = 0; i < 4; i++)
            if ((diff >> (i * 2)) & 3)
                map_field(base + uint32_t(i) * 0x4000, 0x4000, val >> (i * 2));
    } else {
        if (diff & 0x30)
            map_field(0xf0000, 0x10000, val >> 4);
        if (diff & 0xc0)
            map_field(0xe0000, 0x10000, val >> 6);
        int smram = val & 3;
        // Mode 1 opens the window regardless of the CPU; mode 3 opens it only while the CPU status
        // bit is set.
        if (smram == 1 || (smram == 3 && (cpu_cur_status & 0x10))) {
            pclog_limited("Enable SMRAM\n");
            mem_set_mem_state(0xa0000, 0x20000, STATE_RAM);
        } else {
            pclog_limited("Disable SMRAM\n");
            mem_set_mem_state(0xa0000, 0x20000, STATE_BUS);
        }
    }
    mvp3.host[addr] = val;
}

bool host_writable(int a)
{
    // No upper bound is needed for the last range, as mvp3_write has cut the address to eight
    // bits.
    return a == 0x04 || a == 0x07 || a == 0x0d || a == 0x12 || a == 0x13 || (a >= 0x50 && a <= 0x78) ||
           (a >= 0x7e && a <= 0x84) || (a >= 0x88 && a <= 0x8b) || (a >= 0xa8 && a <= 0xac) || a >= 0xfd;
}

bool agp_writable(int a)
{
    return a == 0x04 || a == 0x07 || (a >= 0x18 && a <= 0x1a) || a == 0x1c || a == 0x1d ||
           (a >= 0x20 && a <= 0x27) || (a >= 0x3e && a <= 0x42);
}

} // namespace

void mvp3_init()
{
    pci_add_specific(0, mvp3_read, mvp3_write, nullptr);
    memset(&mvp3, 0, sizeof(mvp3));
    uint8_t *h = mvp3.host;
    h[0x00] = 0x06; h[0x01] = 0x11; h[0x02] = 0x98; h[0x03] = 0x05;
    h[0x04] = 0x06; h[0x06] = 0x90; h[0x07] = 0x02;
    h[0x0b] = 0x06;
    h[0x10] = 0x08;
    h[0x34] = 0xa0;
    for (int r = 0x5a; r <= 0x5f; r++)
        h[r] = 0x01;
    h[0x64] = h[0x65] = h[0x66] = 0xec;
    h[0x6b] = 0x01;
    h[0xa0] = 0x02; h[0xa2] = 0x10;
    h[0xa4] = 0x03; h[0xa5] = 0x02; h[0xa6] = 0x00; h[0xa7] = 0x07;
    uint8_t *g = mvp3.agp;
    g[0x00] = 0x06; g[0x01] = 0x11; g[0x02] = 0x98; g[0x03] = 0x85;
    g[0x04] = 0x07; g[0x06] = 0x20; g[0x07] = 0x02;
    g[0x0a] = 0x04; g[0x0b] = 0x06;
    g[0x0e] = 0x01;
    g[0x1c] = 0xf0;
    g[0x20] = 0xf0; g[0x21] = 0xff;
    g[0x24] = 0xf0; g[0x25] = 0xff;
    // The hooks let the window follow the CPU in mode 3 without a write to 63h.
    smram_enable = mvp3_smram_enable;
    smram_disable = mvp3_smram_disable;
}

uint8_t mvp3_read(int func, int addr, void *)
{
    switch (func) {
    case 0: return mvp3.host[addr & 0xff];
    case 1: return mvp3.agp[addr & 0xff];
    }
    return 0xff;
}

void mvp3_write(int func, int addr, uint8_t val, void *)
{
    addr &= 0xff;
    if (func == 0) {
        if (!host_writable(addr))
            return;
        uint8_t *h = mvp3.host;
        switch (addr) {
        case 0x04: h[addr] = (h[addr] & 0xbf) | (val & 0x40); break;
        // Writing 1 clears bits 4, 5 and 7; the rest can't change. 80h gives the mask 7Fh, so just
        // bit 7 is cleared.
        case 0x07: h[addr] &= uint8_t(~val | 0x4f); break;
        case 0x12: h[addr] = val & 0xf0; break;
        case 0x61: case 0x62: case 0x63: shadow_write(addr, val); break;
        default: h[addr] = val; break;
        }
    } else if (func == 1) {
        if (!agp_writable(addr))
            return;
        uint8_t *g = mvp3.agp;
        switch (addr) {
        case 0x04: g[addr] = (g[addr] & 0xb8) | (val & 0x47); break;
        // As in the host bridge, but only bits 4 and 5 can be cleared.
        case 0x07: g[addr] &= uint8_t(~val | 0xcf); break;
        case 0x20: case 0x22: case 0x24: case 0x26: g[addr] = val & 0xf0; break;
        default: g[addr] = val; break;
        }
    }
}

void mvp3_smram_enable()
{
    if ((mvp3.host[0x63] & 3) == 3)
        mem_set_mem_state(0xa0000, 0x20000, STATE_RAM);
}

void mvp3_smram_disable()
{
    // Mode 1 keeps the window open at all times, so it is left alone here.
    if ((mvp3.host[0x63] & 3) != 1)
        mem_set_mem_state(0xa0000, 0x20000, STATE_BUS);
}
