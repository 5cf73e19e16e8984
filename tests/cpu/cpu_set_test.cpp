// CPU selection: the globals cpu_set derives from the CPU tables and maker slots.
#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/isa_wait.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/model.h"
#include "machines/model_cpu.h"

namespace {

// A machine whose five maker slots the tests fill with CPU tables directly.
model_t test_machine;

void select(const cpu_t *slot0, int row, int fpu, const cpu_t *slot1 = nullptr, int manu = 0)
{
    memset(&test_machine, 0, sizeof(test_machine));
    strcpy(test_machine.name, "Test machine");
    strcpy(test_machine.internal_name, "test");
    test_machine.cpu[0].cpus = slot0;
    test_machine.cpu[1].cpus = slot1;
    models[0] = &test_machine;
    models[1] = nullptr;
    model = 0;
    cpu_manufacturer = manu;
    cpu = row;
    fpu_type = fpu;
    cpu_cache_int_enabled = 0;
    cpu_cache_ext_enabled = 0;
    cpu_waitstates = 0;
    cpu_set(model_cpu_row());
}

struct selection_case_t {
    const char *name;
    const cpu_t *table;
    int row;
    int fpu;
    int is8086, is386, is486, hasfpu;
    const fpu_t *fpus;
    int clock, multi;
    int timing_rr, timing_rm, timing_rml, timing_bt;
    uint32_t features, cr4_mask;
    int bus16;
};

const selection_case_t selection_cases[] = {
    {"8088/4.77", cpus_8088, 0, FPU_NONE, 0, 0, 0, 0, fpus_8088, 4772728, 1, -1, -1, -1, -1, 0, 0, 0},
    {"8086/16", cpus_8086, 5, FPU_8087, 1, 0, 0, 1, fpus_8088, 16000000, 1, -1, -1, -1, -1, 0, 0, 0},
    {"286/12", cpus_286, 3, FPU_287, 1, 0, 0, 1, fpus_80286, 12000000, 1, 2, 7, 9, 4, 0, 0, 1},
    {"286/8", cpus_ibmat, 1, FPU_NONE, 1, 0, 0, 0, fpus_80286, 8000000, 1, 2, 7, 9, 4, 0, 0, 1},
    {"i386SX/16", cpus_i386SX, 0, FPU_387, 1, 1, 0, 1, fpus_80386, 16000000, 1, 2, 6, 8, 4, 0, 0, 1},
    {"i386DX/33", cpus_i386DX, 3, FPU_NONE, 1, 1, 0, 0, fpus_80386, 33333333, 1, 2, 6, 6, 4, 0, 0, 0},
    {"Cx486SLC/25", cpus_486SLC, 1, FPU_NONE, 1, 1, 1, 0, fpus_80386, 25000000, 1, 1, 3, 5, 5, 0, 0, 1},
    {"i486SX/16", cpus_i486, 0, FPU_NONE, 1, 1, 1, 0, fpus_none, 16000000, 1, 1, 2, 2, 2, 0, 0, 0},
    {"i486DX2/66", cpus_i486, 10, FPU_BUILTIN, 1, 1, 1, 1, fpus_builtin, 66666666, 2, 1, 2, 2, 2, 0, 0, 0},
    {"iDX4/100", cpus_i486, 12, FPU_BUILTIN, 1, 1, 1, 1, fpus_builtin, 100000000, 3, 1, 2, 2, 2, 0x18, 0x3, 0},
    {"Pentium 75", cpus_Pentium, 0, FPU_BUILTIN, 1, 1, 1, 1, fpus_builtin, 75000000, 2, 1, 2, 2, 0, 0x1B, 0x15F, 0},
    {"K6-2/550", cpus_K6_SS7, 17, FPU_BUILTIN, 1, 1, 1, 1, fpus_builtin, 550000000, 5, 1, 2, 2, 0, 0x5F, 0x5F, 0},
    {"Pentium II/450", cpus_Slot1_100MHz, 6, FPU_BUILTIN, 1, 1, 1, 1, fpus_builtin, 450000000, 3, 1, 2, 2, 0, 0xBF,
     0x15F, 0},
};

TEST(CpuSet, SelectionTable)
{
    for (const auto &c : selection_cases) {
        SCOPED_TRACE(c.name);
        select(c.table, c.row, c.fpu);
        ASSERT_STREQ(cpu_s->name, c.name);
        EXPECT_EQ(is8086, c.is8086);
        EXPECT_EQ(is386, c.is386);
        EXPECT_EQ(is486, c.is486);
        EXPECT_EQ(hasfpu, c.hasfpu);
        EXPECT_EQ(cpu_s->fpus, c.fpus);
        EXPECT_EQ(cpu_get_speed(), c.clock);
        EXPECT_EQ(cpu_multi, c.multi);
        EXPECT_EQ(cpu_16bitbus, c.bus16);
        if (c.timing_rr >= 0) {
            EXPECT_EQ(timing_rr, c.timing_rr);
            EXPECT_EQ(timing_rm, c.timing_rm);
            EXPECT_EQ(timing_rml, c.timing_rml);
            EXPECT_EQ(timing_bt, c.timing_bt);
        }
        EXPECT_EQ(cpu_features, c.features);
        EXPECT_EQ(cpu_CR4_mask, c.cr4_mask);
    }
}

TEST(CpuSet, ClocksAndBusTiming)
{
    select(cpus_K6_SS7, 17, FPU_BUILTIN); // K6-2/550
    EXPECT_EQ(pci_nonburst_time, 66);
    EXPECT_EQ(pci_burst_time, 16);
    EXPECT_EQ(cpu_busspeed, 110000000);

    select(cpus_8088, 0, FPU_NONE);
    EXPECT_EQ(pci_nonburst_time, 4);
    EXPECT_EQ(pci_burst_time, 1);
    EXPECT_EQ(cpu_nonturbo_speed, 4772728);

    select(cpus_286, 3, FPU_NONE); // 286/12: ROM code costs one cycle per MHz
    EXPECT_EQ(cpu_rom_prefetch_cycles, 12);
    select(cpus_286, 1, FPU_NONE); // 286/8: as RAM
    EXPECT_EQ(cpu_rom_prefetch_cycles, cpu_mem_prefetch_cycles);
    EXPECT_EQ(cpu_nonturbo_speed, 8000000);
}

// The time base and the chips learn the CPU's speed from the CPU layer, not by asking it.
TEST(CpuSet, HandsItsSpeedToTheTimeBaseAndTheChips)
{
    select(cpus_K6_SS7, 17, FPU_BUILTIN); // K6-2/550 on a 110 MHz bus
    setpitclock(550000000.0f);
    EXPECT_FLOAT_EQ(bus_timing, 5.0f);
    EXPECT_EQ(xt_cpu_multi, (uint64_t)(6.149613201811046e16 / 550000000.0));

    cpu_set_nonturbo_divider(2); // the CPU sets the clock itself
    EXPECT_EQ(cpuclock, 275000000.0f);
    EXPECT_EQ(xt_cpu_multi, (uint64_t)(6.149613201811046e16 / 275000000.0));
    cpu_set_turbo(1);
    EXPECT_EQ(xt_cpu_multi, (uint64_t)(6.149613201811046e16 / 550000000.0));

    // A chip's port wait costs the running CPU its ISA cycles.
    ASSERT_GT(isa_cycles, 0);
    cpu_state.cycles = 1000;
    isa_wait(8);
    EXPECT_EQ(cpu_state.cycles, 1000 - 8 * isa_cycles);
}

TEST(CpuSet, WaitStates)
{
    select(cpus_i486, 10, FPU_BUILTIN); // i486DX2/66: memory 12, cache 6
    EXPECT_EQ(cpu_prefetch_width, 16);
    EXPECT_EQ(cpu_prefetch_cycles, 8);
    EXPECT_EQ(cpu_cycles_read, 12);
    EXPECT_EQ(cpu_cycles_read_l, 12);
    cpu_cache_ext_enabled = 1;
    cpu_update_waitstates();
    EXPECT_EQ(cpu_prefetch_cycles, 4);
    EXPECT_EQ(cpu_cycles_read, 6);
    cpu_waitstates = 1; // no effect on a 486
    cpu_update_waitstates();
    EXPECT_EQ(cpu_cycles_read, 6);
    cpu_cache_int_enabled = 1;
    cpu_update_waitstates();
    EXPECT_EQ(cpu_prefetch_cycles, 0);
    EXPECT_EQ(cpu_mem_prefetch_cycles, 0);
    EXPECT_EQ(cpu_cycles_read, 6);

    select(cpus_i386SX, 0, FPU_NONE); // i386SX/16, 16-bit bus
    cpu_waitstates = 1;
    cpu_update_waitstates();
    EXPECT_EQ(cpu_prefetch_width, 2);
    EXPECT_EQ(cpu_prefetch_cycles, 2);
    EXPECT_EQ(cpu_cycles_read, 2);
    EXPECT_EQ(cpu_cycles_write, 2);
    EXPECT_EQ(cpu_cycles_read_l, 4);
    EXPECT_EQ(cpu_cycles_write_l, 4);
    cpu_waitstates = 0;
}

TEST(CpuSet, PerClassValuesDoNotLeak)
{
    select(cpus_Pentium, 0, FPU_BUILTIN);
    EXPECT_NE(cpu_features, 0u);
    select(cpus_i486, 5, FPU_BUILTIN); // i486DX/25
    EXPECT_EQ(cpu_features, 0u);
    EXPECT_EQ(cpu_CR4_mask, 0u);
    EXPECT_EQ(timing_misaligned, 3);
}

// cpu_set names the recompiler's cycle model by kind and hands it to the installed hook.
TEST(CpuSet, ChoosesTheRecompilerCycleModel)
{
    static int installed;
    const struct {
        const cpu_t *table;
        int row;
        int kind;
    } cases[] = {
        {cpus_8088, 0, CPU_TIMING_486},
        {cpus_i486, 10, CPU_TIMING_486},
        {cpus_WinChip, 0, CPU_TIMING_WINCHIP},
        {cpus_WinChip_SS7, 4, CPU_TIMING_WINCHIP2},
        {cpus_Pentium, 0, CPU_TIMING_PENTIUM},
        {cpus_6x86, 10, CPU_TIMING_686},
        {cpus_K6_SS7, 17, CPU_TIMING_K6},
        {cpus_Slot1_100MHz, 6, CPU_TIMING_P6},
        {cpus_VIA_100MHz, 0, CPU_TIMING_CYRIXIII},
    };
    void (*const saved)(int) = cpu_recompiler_set_timing;
    cpu_recompiler_set_timing = [](int kind) { installed = kind; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table[c.row].name);
        installed = -1;
        select(c.table, c.row, FPU_BUILTIN);
        EXPECT_EQ(cpu_timing_kind, c.kind);
        EXPECT_EQ(installed, c.kind);
    }
    // Without a recompiler the kind is still recorded, and nothing is called.
    cpu_recompiler_set_timing = nullptr;
    select(cpus_Pentium, 0, FPU_BUILTIN);
    EXPECT_EQ(cpu_timing_kind, CPU_TIMING_PENTIUM);
    cpu_recompiler_set_timing = saved;
}

TEST(CpuSet, CyrixIdentification)
{
    select(cpus_6x86, 0, FPU_BUILTIN); // 6x86-P90: CPUID off until CCR4 bit 7
    EXPECT_EQ(CPUID, 0u);
    EXPECT_EQ(ccr4, 0);
    EXPECT_EQ(cpu_iscyrix, 1);
    EXPECT_EQ(cpu_get_speed(), 80000000);
    select(cpus_6x86, 10, FPU_BUILTIN); // 6x86MX-PR166
    EXPECT_EQ(ccr4, 0x80);
    EXPECT_NE(CPUID, 0u);
}

// A soft reset runs cpu_set again without clearing the port space: the Cyrix configuration
// ports keep one handler set, so a chipset at 22h keeps its slot and each access reaches the
// CPU once; a non-Cyrix CPU leaves the ports.
TEST(CpuSet, CyrixPortsTakeOneSlotAcrossResets)
{
    io_init();
    select(cpus_6x86, 0, FPU_BUILTIN);
    select(cpus_6x86, 0, FPU_BUILTIN);
    select(cpus_6x86, 0, FPU_BUILTIN);
    for (uint16_t port : {0x22, 0x23}) {
        EXPECT_NE(port_inb[port][0], nullptr) << port;
        EXPECT_EQ(port_inb[port][1], nullptr) << port;
    }
    select(cpus_Pentium, 0, FPU_BUILTIN);
    EXPECT_EQ(port_inb[0x22][0], nullptr);
    io_init();
}

TEST(CpuSet, ConfigurationIndicesAreBounded)
{
    // A maker slot beyond the five of a machine: slot 0, row 0.
    select(cpus_8088, 3, FPU_NONE, nullptr, 7);
    EXPECT_EQ(cpu_manufacturer, 0);
    EXPECT_EQ(cpu, 0);
    EXPECT_STREQ(cpu_s->name, "8088/4.77");
    // An empty maker slot falls back to slot 0 as well.
    select(cpus_8088, 2, FPU_NONE, nullptr, 1);
    EXPECT_EQ(cpu_manufacturer, 0);
    EXPECT_EQ(cpu, 0);
    // A row beyond the table: its last row.
    select(cpus_8088, 99, FPU_NONE);
    EXPECT_EQ(cpu, 5);
    EXPECT_STREQ(cpu_s->name, "8088/16");
    select(cpus_8088, -4, FPU_NONE);
    EXPECT_EQ(cpu, 0);
    // A machine index out of range selects a stand-in processor instead of reading past the list.
    models[0] = nullptr;
    model = 3;
    cpu_set(model_cpu_row());
    EXPECT_EQ(is8086, 0);
    EXPECT_EQ(cpu_get_row(3, 0, 0), nullptr);
}

TEST(CpuSet, FpuLookups)
{
    select(cpus_286, 0, FPU_NONE);
    EXPECT_EQ(fpu_get_type(0, 0, 0, "287xl"), FPU_287XL);
    EXPECT_EQ(fpu_get_type(0, 0, 0, "387"), FPU_NONE); // not on the list: the first entry
    EXPECT_STREQ(fpu_get_internal_name(0, 0, 0, FPU_287), "287");
    EXPECT_STREQ(fpu_get_internal_name(0, 0, 0, FPU_387), "none");
    EXPECT_STREQ(fpu_get_name_from_index(0, 0, 0, 2), "287XL");
    EXPECT_EQ(fpu_get_name_from_index(0, 0, 0, 3), nullptr);
    select(cpus_i486, 0, FPU_NONE);
    EXPECT_EQ(fpu_get_type(0, 0, 5, "builtin"), FPU_BUILTIN);
    EXPECT_EQ(fpu_get_type(0, 0, 0, "builtin"), FPU_NONE);
}

TEST(CpuTables, RowsFollowTheirRules)
{
    const cpu_t *tables[] = {cpus_8088, cpus_pcjr, cpus_europc, cpus_8086, cpus_pc1512, cpus_286,
                             cpus_super286tr, cpus_ibmat, cpus_ibmxt286, cpus_ps1_m2011, cpus_ps2_m30_286,
                             cpus_i386SX, cpus_i386DX, cpus_acer, cpus_Am386SX, cpus_Am386DX, cpus_486SLC,
                             cpus_486DLC, cpus_i486, cpus_Am486, cpus_Cx486, cpus_6x86, cpus_6x86_SS7,
                             cpus_WinChip, cpus_WinChip_SS7, cpus_Pentium5V, cpus_PentiumS5, cpus_Pentium,
                             cpus_K6_S7, cpus_K6_SS7, cpus_PentiumPro, cpus_Slot1_100MHz, cpus_VIA_100MHz};
    const int rows[] = {6, 1, 3, 6, 1, 7, 1, 2, 1, 1, 5, 4, 4, 1, 5, 3, 6, 7, 15, 15, 13, 19, 22, 14, 11, 4, 14, 28,
                        8, 29, 6, 17, 1};
    int total = 0;
    for (size_t i = 0; i < sizeof(tables) / sizeof(tables[0]); i++) {
        ASSERT_EQ(cpu_table_count(tables[i]), rows[i]) << "table " << i;
        for (int r = 0; r < rows[i]; r++) {
            const cpu_t &c = tables[i][r];
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(c.cpuid == 0 || c.cpuid == c.reset_edx);
            if (c.cpu_type <= CPU_486DLC) {
                EXPECT_EQ(c.pci_clock_hz, 0);
            }
            EXPECT_GT(c.multi, 0);
            total++;
        }
    }
    EXPECT_EQ(total, 280);
    EXPECT_EQ(cpus_286[0].mem_read_cycles, 2);
    EXPECT_EQ(cpus_ibmat[0].mem_read_cycles, 3);
    EXPECT_EQ(cpus_Pentium5V[0].clock_hz, 60000000);
}

} // namespace
