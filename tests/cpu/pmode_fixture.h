#pragma once
// A protected-mode test machine: RAM from the chip fixture, a 386 (or another CPU) chosen
// through cpu_set, and a GDT, LDT, IDT and TSSs built in guest memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "cpu/x86_flags.h"
#include "cpu/x86_regs.h"
#include "cpu/x86seg.h"
#include "machines/model.h"
#include "machines/model_cpu.h"
#include "support/fixture.h"

namespace pmode_test {

// Guest layout.
constexpr uint32_t GDT_BASE = 0x10000;
constexpr uint32_t LDT_BASE = 0x11000;
constexpr uint32_t IDT_BASE = 0x12000;
constexpr uint32_t TSS_A = 0x13000; // the running task
constexpr uint32_t TSS_B = 0x13400;
constexpr uint32_t STACK0_TOP = 0x20000; // ring 0 stack (flat)
constexpr uint32_t STACK3_TOP = 0x30000; // ring 3 stack (flat)

// GDT selectors of the standard layout.
enum : uint16_t {
    SEL_CODE0 = 0x08,   // 32-bit code, DPL 0, flat
    SEL_DATA0 = 0x10,   // writable data, DPL 0, flat, 32-bit stack
    SEL_CODE3 = 0x18,   // 32-bit code, DPL 3
    SEL_DATA3 = 0x20,   // writable data, DPL 3
    SEL_TSS_A = 0x28,   // 386 TSS of the running task (busy)
    SEL_TSS_B = 0x30,   // 386 TSS, available
    SEL_LDT = 0x38,     // LDT of 0x100 bytes
    SEL_CODE16 = 0x40,  // 16-bit code, DPL 0
    SEL_CONF0 = 0x48,   // readable conforming code, DPL 0
    SEL_FREE = 0x50,    // first selector tests fill themselves
};

// Access bytes.
enum : uint8_t {
    ACC_CODE = 0x9A,      // present, DPL 0, readable code
    ACC_DATA = 0x92,      // present, DPL 0, writable data
    ACC_CONF = 0x9E,      // present, DPL 0, readable conforming code
    ACC_TSS386 = 0x89,    // present, available 386 TSS
    ACC_TSS286 = 0x81,    // present, available 286 TSS
    ACC_LDT = 0x82,
    ACC_CALLGATE386 = 0x8C,
    ACC_CALLGATE286 = 0x84,
    ACC_INTGATE386 = 0x8E,
    ACC_TRAPGATE386 = 0x8F,
    ACC_INTGATE286 = 0x86,
    ACC_TASKGATE = 0x85,
};
constexpr uint8_t dpl(int n) { return (uint8_t)(n << 5); }
constexpr uint8_t G_32 = 0xC0; // granularity and D/B
constexpr uint8_t G_16 = 0x00;

inline model_t test_machine;

inline void select_cpu(const cpu_t *table, int row)
{
    memset(&test_machine, 0, sizeof(test_machine));
    strcpy(test_machine.name, "Protected-mode test machine");
    strcpy(test_machine.internal_name, "pmode_test");
    test_machine.cpu[0].cpus = table;
    models[0] = &test_machine;
    models[1] = nullptr;
    model = 0;
    cpu_manufacturer = 0;
    cpu = row;
    fpu_type = 0;
    cpu_cache_int_enabled = 0;
    cpu_cache_ext_enabled = 0;
    cpu_waitstates = 0;
    cpu_set(model_cpu_row());
}

inline void w8(uint32_t a, uint8_t v) { mem_writeb_phys(a, v); }
inline void w16(uint32_t a, uint16_t v) { mem_writew_phys(a, v); }
inline void w32(uint32_t a, uint32_t v) { mem_writel_phys(a, v); }
inline uint8_t r8(uint32_t a) { return mem_readb_phys(a); }
inline uint16_t r16(uint32_t a) { return mem_readw_phys(a); }
inline uint32_t r32(uint32_t a) { return mem_readl_phys(a); }

// A segment or system descriptor. flags: G (0x80) and D/B (0x40).
inline void set_desc(uint32_t table, uint16_t sel, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    const uint32_t a = table + (sel & ~7u);
    w16(a, (uint16_t)limit);
    w16(a + 2, (uint16_t)base);
    w8(a + 4, (uint8_t)(base >> 16));
    w8(a + 5, access);
    w8(a + 6, (uint8_t)(((limit >> 16) & 0xF) | flags));
    w8(a + 7, (uint8_t)(base >> 24));
}
inline void set_gdt(uint16_t sel, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    set_desc(GDT_BASE, sel, base, limit, access, flags);
}
// A call, interrupt, trap or task gate.
inline void set_gate(uint32_t addr, uint16_t target, uint32_t offset, uint8_t access, uint8_t count = 0)
{
    w16(addr, (uint16_t)offset);
    w16(addr + 2, target);
    w8(addr + 4, count);
    w8(addr + 5, access);
    w16(addr + 6, (uint16_t)(offset >> 16));
}
inline void set_idt(int vector, uint16_t target, uint32_t offset, uint8_t access)
{
    set_gate(IDT_BASE + 8 * vector, target, offset, access);
}
inline uint8_t gdt_access(uint16_t sel) { return r8(GDT_BASE + (sel & ~7u) + 5); }

// Loads a segment cache from the GDT entry without checks, the way a prior load left it.
inline void force_seg(x86seg_t *s, uint16_t sel)
{
    uint16_t d[4];
    const uint32_t base = ((sel & 4) ? LDT_BASE : GDT_BASE) + (sel & ~7u);
    for (int i = 0; i < 4; i++)
        d[i] = r16(base + 2 * i);
    do_seg_load(s, d);
    s->seg = sel;
}

// Runs at privilege level cpl in 32-bit flat protected mode with the standard layout.
inline void enter_ring(int cpl)
{
    cpu_state.CR0 |= CR0_PE;
    cpu_state.eflags = 0;
    cpu_cur_status = CPU_STATUS_PMODE;
    const uint16_t cs = cpl ? (SEL_CODE3 | 3) : SEL_CODE0;
    const uint16_t ds = cpl ? (SEL_DATA3 | 3) : SEL_DATA0;
    force_seg(&cpu_state.seg_cs, cs);
    force_seg(&cpu_state.seg_ss, ds);
    force_seg(&cpu_state.seg_ds, ds);
    force_seg(&cpu_state.seg_es, ds);
    force_seg(&cpu_state.seg_fs, ds);
    force_seg(&cpu_state.seg_gs, ds);
    use32 = 0x300;
    stack32 = 1;
    cpu_cur_status |= CPU_STATUS_USE32 | CPU_STATUS_STACK32;
    oldcpl = cpl;
    ESP = cpl ? STACK3_TOP : STACK0_TOP;
}

// The standard GDT, LDT, IDT (empty) and task A running with ring 0 stack STACK0_TOP.
inline void build_tables()
{
    for (uint32_t a = 0x10000; a < 0x14000; a += 4)
        w32(a, 0);
    gdt.base = GDT_BASE;
    gdt.limit = 0x3FF;
    idt.base = IDT_BASE;
    idt.limit = 0x7FF;
    set_gdt(SEL_CODE0, 0, 0xFFFFF, ACC_CODE, G_32);
    set_gdt(SEL_DATA0, 0, 0xFFFFF, ACC_DATA, G_32);
    set_gdt(SEL_CODE3, 0, 0xFFFFF, ACC_CODE | dpl(3), G_32);
    set_gdt(SEL_DATA3, 0, 0xFFFFF, ACC_DATA | dpl(3), G_32);
    set_gdt(SEL_TSS_A, TSS_A, 0x67, ACC_TSS386 | 0x02, 0);
    set_gdt(SEL_TSS_B, TSS_B, 0x67, ACC_TSS386, 0);
    set_gdt(SEL_LDT, LDT_BASE, 0xFF, ACC_LDT, 0);
    set_gdt(SEL_CODE16, 0, 0xFFFF, ACC_CODE, G_16);
    set_gdt(SEL_CONF0, 0, 0xFFFFF, ACC_CONF, G_32);
    ldt.seg = SEL_LDT;
    ldt.base = LDT_BASE;
    ldt.limit = 0xFF;
    tr.seg = SEL_TSS_A;
    tr.base = TSS_A;
    tr.limit = 0x67;
    tr.access = ACC_TSS386 | 0x02;
    w32(TSS_A + 4, STACK0_TOP); // ESP0
    w16(TSS_A + 8, SEL_DATA0);  // SS0
}

// Paging with the first 4 MB identity-mapped as user pages, except one page left absent.
inline void enable_paging(uint32_t absent_page)
{
    const uint32_t pd = 0x100000, pt = 0x101000;
    w32(pd, pt | 7);
    for (uint32_t i = 1; i < 1024; i++)
        w32(pd + 4 * i, 0);
    for (uint32_t i = 0; i < 1024; i++)
        w32(pt + 4 * i, (i << 12) | 7);
    w32(pt + 4 * (absent_page >> 12), 0);
    cr3 = pd;
    cpu_state.CR0 |= CR0_PG;
    flushmmucache();
}

class PModeTest : public tavo_test::MachineTest {
protected:
    tavo_test::MachineOptions options() const override
    {
        tavo_test::MachineOptions o;
        o.ram_kb = 2048;
        return o;
    }
    virtual void select() { select_cpu(cpus_i386DX, 0); }
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        select();
        resetx86();
        pclog_limited_flush();
        cpu_state.abrt = 0;
        abrt_error = 0;
        cpl_override = 0;
        optype = 0;
        output = 0;
        x86_was_reset = 0;
        build_tables();
        enter_ring(0);
        cpu_state.flags = 0x0002;
        cpu_state.flags_op = FLAGS_STORED;
        cpu_state.cycles = 100000;
    }
    void TearDown() override
    {
        EXPECT_EQ(cpl_override, 0) << "supervisor override left on";
    }
    int cpl() const { return (cpu_state.seg_cs.access >> 5) & 3; }
    // The fault pending, as vector and error code.
    std::pair<int, uint32_t> fault() const { return {cpu_state.abrt, cpu_state.abrt ? abrt_error : 0}; }
};

} // namespace pmode_test
