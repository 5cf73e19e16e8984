// IBM PS/1 system boards: the PS/2-style system ports of the Models 2011 and 2121 with their
// upper BIOS ROM, the 2121's memory control and the 2133's serial/parallel configuration.
#include "machines/m_ps1.h"

#include <initializer_list>

#include "core/io.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/rom.h"
#include "core/serial.h"
#include "cpu/cpu.h"

// Answers port accesses for three board variants. The first two keep latches in the shared ps1_
// globals and act on some writes: A20, the serial and parallel ports and, on the 2121, the RAM
// state and a CPU reset. The third has an index/data pair that rebuilds its ports from registers.
// Each init function registers one read/write handler pair, and from then on everything is driven
// by port accesses.
uint8_t ps1_92, ps1_94, ps1_102, ps1_103, ps1_104, ps1_105, ps1_190;
uint8_t ps1_hd[4];
rom_t ps1_high_rom;
int ps1_e0_addr;
uint8_t ps1_e0_regs[256];
ps1_m2133_superio_t ps1_m2133_superio;

namespace {

constexpr uint16_t ps1_lpt_io[4] = {0x378, 0x3BC, 0x278, 0x378};
constexpr uint16_t ps1_com_io[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Option select 102h: serial port 1 from bit 2, the parallel port from bits 4-6.
void option_select(uint8_t val)
{
    // Removing the port first means that a clear bit 4 leaves it absent and a set bit 4 moves it.
    // For example, 30h selects entry 1, so the port comes back at 378h.
    lpt1_remove();
    if (val & 4)
        serial1_set(0x3F8, 4);
    else
        serial1_remove();
    static const uint16_t lpt[4] = {0x3BC, 0x378, 0x278, 0};
    if (val & 0x10)
        lpt1_init(lpt[(val >> 5) & 3]);
    ps1_102 = val;
}

// Starting state of the first two variants: one parallel port at 3BCh and no serial port until a
// write to 102h adds it.
void board_ports()
{
    lpt1_remove();
    lpt2_remove();
    lpt1_init(0x3BC);
    serial1_remove();
    serial2_remove();
}

void high_rom(const char *name, uint32_t base, int size)
{
    // The structure is reused on every build, so a ROM left by an earlier one is released before
    // it is overwritten.
    if (ps1_high_rom.rom)
        rom_deinit(&ps1_high_rom);
    // The address mask is size - 1, so size must be a power of two: 40000h gives 3FFFFh.
    rom_init(&ps1_high_rom, name, base, size, size - 1, 0, MEM_MAPPING_EXTERNAL);
}

// Only bit 0 of registers 0 and 1 matters here, the first for the low 512 KB and the second for
// the 128 KB above it. The flush drops cached translations made under the old state.
void apply_e0()
{
    mem_set_mem_state(0x00000, 0x80000, (ps1_e0_regs[0] & 1) ? 0x11 : 0x22);
    mem_set_mem_state(0x80000, 0x20000, (ps1_e0_regs[1] & 1) ? 0x11 : 0x22);
    flushmmucache();
}

} // namespace

void ps1_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x92:
        ps1_92 = val;
        mem_a20_alt = val & 2;
        mem_a20_recalc();
        break;
    case 0x94: ps1_94 = val; break;
    case 0x102: option_select(val); break;
    case 0x103: ps1_103 = val; break;
    case 0x104: ps1_104 = val; break;
    case 0x105: ps1_105 = val; break;
    case 0x190: ps1_190 = val; break;
    case 0x322:
        ps1_hd[3] = val;
        if (val & 0x80)
            ps1_hd[0] |= 0x02;
        break;
    case 0x324:
        // Only the high nibble is kept, and any bit set in it replaces the whole status. Writing
        // 1Fh stores 10h and sets status 14h; writing 0Fh stores 0 and leaves the status alone.
        ps1_hd[2] = val & 0xF0;
        if (val > 0x0F)
            ps1_hd[0] = 0x14;
        break;
    default:
        break;
    }
}

uint8_t ps1_read(uint16_t port, void *)
{
    switch (port) {
    case 0x91: return 0x00;
    case 0x92: return ps1_92;
    case 0x94: return ps1_94;
    case 0x102: return ps1_102 | 0x08;
    case 0x103: return ps1_103;
    case 0x104: return ps1_104;
    case 0x105: return ps1_105;
    case 0x190: return ps1_190;
    case 0x322: return ps1_hd[0];
    case 0x324: {
        // Bit 1 is cleared by reading: the caller gets the value from before the clear, so a
        // second read shows the bit as 0.
        const uint8_t v = ps1_hd[1];
        ps1_hd[1] &= ~0x02;
        return v;
    }
    default: return 0xFF;
    }
}

void ps1_m2121_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x92:
        // Bit 0 is a trigger and not a latch. It is stripped before storing, so it reads back as 0
        // and each write that has it set resets the CPU again.
        if (val & 1) {
            softresetx86();
            cpu_set_edx();
        }
        ps1_92 = val & ~1;
        mem_a20_alt = val & 2;
        mem_a20_recalc();
        break;
    case 0x94: ps1_94 = val; break;
    // E0h selects a register and E1h reads or writes it; each data write reapplies the memory
    // state.
    case 0xE0: ps1_e0_addr = val; break;
    case 0xE1:
        ps1_e0_regs[ps1_e0_addr & 0xFF] = val;
        apply_e0();
        break;
    case 0x102: option_select(val); break;
    case 0x103: ps1_103 = val; break;
    case 0x104: ps1_104 = val; break;
    case 0x105: ps1_105 = val; break;
    case 0x190: ps1_190 = val; break;
    default: break;
    }
}

uint8_t ps1_m2121_read(uint16_t port, void *)
{
    switch (port) {
    case 0x91: return 0x00;
    case 0x92: return ps1_92;
    case 0x94: return ps1_94;
    case 0xE1: return ps1_e0_regs[ps1_e0_addr & 0xFF];
    case 0x102: return ps1_102;
    case 0x103: return ps1_103;
    case 0x104: return ps1_104;
    case 0x105: return ps1_105 | 0x80;
    case 0x190: return ps1_190;
    default: return 0xFF;
    }
}

void ps1_m2133_write(uint16_t port, uint8_t val, void *)
{
    ps1_m2133_superio_t &s = ps1_m2133_superio;
    if (port == 0x398) {
        s.index = val;
        return;
    }
    // With an index above 2, data writes are dropped and reads return FFh.
    if (s.index < 0 || s.index > 2)
        return;
    s.regs[s.index] = val;
    // All three ports are rebuilt from registers 0 (enables) and 1 (addresses) on every accepted
    // data write. With 03h and 04h in them, the parallel port is at 378h and serial port 1 at
    // 2F8h, while serial port 2 stays removed.
    lpt1_remove();
    serial1_remove();
    serial2_remove();
    if (s.regs[0] & 1)
        lpt1_init(ps1_lpt_io[s.regs[1] & 3]);
    if (s.regs[0] & 2)
        serial1_set(ps1_com_io[(s.regs[1] >> 2) & 3], 4);
    if (s.regs[0] & 4)
        serial2_set(ps1_com_io[(s.regs[1] >> 4) & 3], 3);
}

uint8_t ps1_m2133_read(uint16_t port, void *)
{
    const ps1_m2133_superio_t &s = ps1_m2133_superio;
    if (port == 0x398)
        return uint8_t(s.index);
    return (s.index >= 0 && s.index <= 2) ? s.regs[s.index] : 0xFF;
}

void ps1mb_init()
{
    for (uint16_t port : {0x91, 0x92, 0x94, 0x190, 0x320, 0x322, 0x324})
        io_sethandler(port, 1, ps1_read, nullptr, nullptr, ps1_write, nullptr, nullptr, nullptr);
    io_sethandler(0x102, 4, ps1_read, nullptr, nullptr, ps1_write, nullptr, nullptr, nullptr);
    high_rom("ibmps1es/f80000.bin", 0xF80000, 0x80000);
    ps1_190 = 0;
    board_ports();
    for (uint8_t &b : ps1_hd)
        b = 0;
}

void ps1mb_m2121_init()
{
    for (uint16_t port : {0x91, 0x92, 0x94, 0x190})
        io_sethandler(port, 1, ps1_m2121_read, nullptr, nullptr, ps1_m2121_write, nullptr, nullptr, nullptr);
    io_sethandler(0xE0, 2, ps1_m2121_read, nullptr, nullptr, ps1_m2121_write, nullptr, nullptr, nullptr);
    io_sethandler(0x102, 4, ps1_m2121_read, nullptr, nullptr, ps1_m2121_write, nullptr, nullptr, nullptr);
    high_rom("ibmps1_2121/fc0000.bin", 0xFC0000, 0x40000);
    ps1_92 = 0;
    ps1_190 = 0;
    board_ports();
    mem_remap_top_384k();
}

void ps1mb_m2133_init()
{
    io_sethandler(0x398, 2, ps1_m2133_read, nullptr, nullptr, ps1_m2133_write, nullptr, nullptr, nullptr);
}
