// Handler tests of the data-movement families: the 286/386 test machine plus a 16 KB
// window whose every access faults (as a page fault would) and one that faults only on
// writes (as a read-only page would), to check what a faulting instruction leaves behind
// and where it restarts.
#pragma once

#include "core/mem.h"
#include "cpu386_fixture.h"
#include "cpu/x86_regs.h"

namespace x86_ops_test {

using namespace cpu386_test;

constexpr uint32_t FAULT_BASE = 0x40000; // linear 40000h-43FFFh faults
constexpr uint32_t FAULT_SIZE = 0x4000;
constexpr uint16_t FAULT_SEG = 0x4000;   // a segment whose offset 0 is the fault window
constexpr int FAULT_VECTOR = 14;

inline int fault_reads, fault_writes;

inline void fault_now() { cpu_state.abrt = FAULT_VECTOR; }
inline uint8_t fault_rb(uint32_t, void *) { fault_reads++; fault_now(); return 0xFF; }
inline uint16_t fault_rw(uint32_t, void *) { fault_reads++; fault_now(); return 0xFFFF; }
inline uint32_t fault_rl(uint32_t, void *) { fault_reads++; fault_now(); return 0xFFFFFFFF; }
inline void fault_wb(uint32_t, uint8_t, void *) { fault_writes++; fault_now(); }
inline void fault_ww(uint32_t, uint16_t, void *) { fault_writes++; fault_now(); }
inline void fault_wl(uint32_t, uint32_t, void *) { fault_writes++; fault_now(); }

// The read-only window at linear 48000h-4BFFFh: reads come from RAM, every write faults.
constexpr uint32_t RO_BASE = 0x48000;
constexpr uint16_t RO_SEG = 0x4800;
inline uint8_t *ro_ram;
inline int ro_writes;
inline uint8_t ro_rb(uint32_t a, void *) { return ro_ram[a]; }
inline uint16_t ro_rw(uint32_t a, void *) { return (uint16_t)(ro_ram[a] | ro_ram[a + 1] << 8); }
inline uint32_t ro_rl(uint32_t a, void *) { return ro_rw(a, nullptr) | (uint32_t)ro_rw(a + 2, nullptr) << 16; }
inline void ro_wb(uint32_t, uint8_t, void *) { ro_writes++; fault_now(); }
inline void ro_ww(uint32_t, uint16_t, void *) { ro_writes++; fault_now(); }
inline void ro_wl(uint32_t, uint32_t, void *) { ro_writes++; fault_now(); }

class OpsTest : public Cpu386Test {
protected:
    mem_mapping_t fault_mapping{};
    mem_mapping_t ro_mapping{};

    void SetUp() override
    {
        Cpu386Test::SetUp();
        fault_reads = fault_writes = 0;
        is486 = 0;
        use32 = 0;
        stack32 = 0;
    }
    void TearDown() override
    {
        if (fault_mapping.base || fault_mapping.size)
            mem_mapping_remove(&fault_mapping);
        if (ro_mapping.size)
            mem_mapping_remove(&ro_mapping);
    }

    // Makes every access of linear 40000h-43FFFh fault.
    void arm_fault_window()
    {
        mem_mapping_add(&fault_mapping, FAULT_BASE, FAULT_SIZE, fault_rb, fault_rw, fault_rl, fault_wb, fault_ww,
                        fault_wl, nullptr, MEM_MAPPING_INTERNAL, nullptr);
        for (uint32_t p = FAULT_BASE >> 12; p < (FAULT_BASE + FAULT_SIZE) >> 12; p++)
            readlookup2[p] = writelookup2[p] = LOOKUP_INV;
    }

    // Makes every write to linear 48000h-4BFFFh fault; reads see RAM.
    void arm_read_only_window()
    {
        ro_ram = ram.get();
        ro_writes = 0;
        mem_mapping_add(&ro_mapping, RO_BASE, 0x4000, ro_rb, ro_rw, ro_rl, ro_wb, ro_ww, ro_wl, nullptr,
                        MEM_MAPPING_INTERNAL, nullptr);
        for (uint32_t p = RO_BASE >> 12; p < (RO_BASE + 0x4000) >> 12; p++)
            readlookup2[p] = writelookup2[p] = LOOKUP_INV;
    }

    // Calls a handler directly, as the loop or the 0F escape does: pc at the ModRM byte,
    // the bytes from the ModRM byte on at CS:0. Returns the cycles it charged.
    int charge_of(const x86_op_t *tab, int slot, std::vector<uint8_t> bytes)
    {
        code(bytes);
        cpu_state.oldpc = 0;
        cpu_state.op32 = (uint32_t)(slot & 0x300);
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const int before = cpu_state.cycles;
        tab[slot](fastreadl(cpu_state.seg_cs.base));
        return before - cpu_state.cycles;
    }

    // A 386 (or 486 with the Pentium 0F map) running with 16-bit code.
    void use_486()
    {
        use_386(ops_pentium_0f, dynarec_ops_pentium_0f);
        is486 = 1;
    }

    uint8_t read8(uint32_t a) const { return ram[a]; }
    void write8(uint32_t a, uint8_t v) { ram[a] = v; }
    void write32(uint32_t a, uint32_t v) { memcpy(&ram[a], &v, 4); }
    uint32_t ds_base() const { return cpu_state.seg_ds.base; }
    uint32_t ss_base() const { return cpu_state.seg_ss.base; }
};

} // namespace x86_ops_test
