// The CPU's global state, and what follows from the applied CPU row alone: the reset EDX,
// the wait states, the turbo clock.
#include "cpu/cpu.h"

#include "core/config.h"
#include "core/isa_wait.h"
#include "core/pit.h"
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"

// Holds the global variables of the CPU emulation and derives the reset EDX, the memory access
// costs and the clock given to the timer. The functions that depend on the CPU model read it
// through cpu_row, so they have a row to work from before one is applied. cpu_update_waitstates
// turns the bus width, cache switches and wait states into cycle costs; nothing here reruns it, so
// it must be called again when one of those inputs changes. The turbo functions store a state or a
// speed first and then pass it on through cpu_update_pitclock.
cpu_state_t cpu_state;

uint16_t cpu_cur_status;
int use32, stack32;
int cpu_block_end, cpu_end_block_after_ins;
int trap;
int nmi, nmi_enable = 1, nmi_auto_clear;
int ins, insc;
int x86_was_reset;
int output;
int rmdat;
uint32_t easeg;
uintptr_t eal_r, eal_w;
int cycles_main;
int tempc;
int prefetch_prefixes, prefetch_bytes;

uint32_t abrt_error;
int cpl_override;
int oldcpl;
uint32_t oldss;
int optype;
int cgate16, cgate32;
int intgatesize;

x86seg_t gdt, ldt, idt, tr;
uint32_t cr2, cr3, cr4;
uint32_t dr[8];
uint16_t sysenter_cs;
uint32_t sysenter_esp, sysenter_eip;
uint32_t x87_pc_off, x87_op_off;
uint16_t x87_pc_seg, x87_op_seg;

int cpu_manufacturer, cpu, fpu_type, cpu_use_dynarec;

const cpu_t *cpu_s;
uint32_t CPUID;
int cpuspeed;
int is8086, is386, is486, hasfpu, cpu_iscyrix, has_vlb;
int cpu_busspeed, cpu_multi;
int isa_cycles;
int pci_burst_time, pci_nonburst_time;
uint8_t ccr0, ccr1, ccr2, ccr3, ccr4, ccr5, ccr6;
int cyrix_addr;
uint32_t cpu_features;
uint32_t cpu_CR4_mask;
msr_t msr;
x87_timings_t x87_timings;

int timing_rr, timing_rm, timing_rml, timing_mr, timing_mm, timing_mml;
int timing_bt, timing_bnt;
int timing_int, timing_int_rm, timing_int_pm, timing_int_pm_outer;
int timing_iret_rm, timing_iret_v86, timing_iret_pm, timing_iret_pm_outer;
int timing_call_rm, timing_call_pm, timing_call_pm_gate, timing_call_pm_gate_inner;
int timing_retf_rm, timing_retf_pm, timing_retf_pm_outer;
int timing_jmp_rm, timing_jmp_pm, timing_jmp_pm_gate;
int timing_misaligned, cpu_cyrix_alignment;

int codegen_flat_ds, codegen_flat_ss, codegen_flat_es, codegen_flat_fs, codegen_flat_gs;
int codegen_flags_changed;
int cpu_timing_kind;
void (*cpu_recompiler_run)();
void (*cpu_recompiler_reset)();
void (*cpu_recompiler_set_timing)(int kind);

int cpu_prefetch_width, cpu_prefetch_cycles;
int cpu_cycles_read, cpu_cycles_write, cpu_cycles_read_l, cpu_cycles_write_l;
int cpu_mem_prefetch_cycles, cpu_rom_prefetch_cycles;
int cpu_cache_int_enabled, cpu_cache_ext_enabled;
int cpu_waitstates;
// Turbo is on from the start, so cpu_get_speed returns cpu_turbo_speed, which is 0 until it is
// assigned.
int cpu_turbo = 1, cpu_turbo_speed, cpu_nonturbo_speed;

// These table pointers start out null; x86_setopcodes fills only these two and the two dynarec
// ones on the next line.
const x86_op_t *x86_opcodes, *x86_opcodes_0f;
const x86_op_t *x86_dynarec_opcodes, *x86_dynarec_opcodes_0f;
const x86_op_t *x86_opcodes_REPE, *x86_opcodes_REPNE, *x86_opcodes_3DNOW;
x86_rep_resume_t x86_rep_resume;
const x86_op_t *x86_dynarec_opcodes_REPE, *x86_dynarec_opcodes_REPNE, *x86_dynarec_opcodes_3DNOW;
const x86_op_t *x86_opcodes_d8_a16, *x86_opcodes_d8_a32, *x86_opcodes_d9_a16, *x86_opcodes_d9_a32;
const x86_op_t *x86_opcodes_da_a16, *x86_opcodes_da_a32, *x86_opcodes_db_a16, *x86_opcodes_db_a32;
const x86_op_t *x86_opcodes_dc_a16, *x86_opcodes_dc_a32, *x86_opcodes_dd_a16, *x86_opcodes_dd_a32;
const x86_op_t *x86_opcodes_de_a16, *x86_opcodes_de_a32, *x86_opcodes_df_a16, *x86_opcodes_df_a32;
const x86_op_t *x86_dynarec_opcodes_d8_a16, *x86_dynarec_opcodes_d8_a32, *x86_dynarec_opcodes_d9_a16,
    *x86_dynarec_opcodes_d9_a32;
const x86_op_t *x86_dynarec_opcodes_da_a16, *x86_dynarec_opcodes_da_a32, *x86_dynarec_opcodes_db_a16,
    *x86_dynarec_opcodes_db_a32;
const x86_op_t *x86_dynarec_opcodes_dc_a16, *x86_dynarec_opcodes_dc_a32, *x86_dynarec_opcodes_dd_a16,
    *x86_dynarec_opcodes_dd_a32;
const x86_op_t *x86_dynarec_opcodes_de_a16, *x86_dynarec_opcodes_de_a32, *x86_dynarec_opcodes_df_a16,
    *x86_dynarec_opcodes_df_a32;

// Each list ends with a row of null names, since the arrays carry no length.
const fpu_t fpus_none[] = {{"None", "none", FPU_NONE}, {nullptr, nullptr, 0}};
const fpu_t fpus_8088[] = {{"None", "none", FPU_NONE}, {"8087", "8087", FPU_8087}, {nullptr, nullptr, 0}};
const fpu_t fpus_80286[] = {
    {"None", "none", FPU_NONE}, {"287", "287", FPU_287}, {"287XL", "287xl", FPU_287XL}, {nullptr, nullptr, 0}};
const fpu_t fpus_80386[] = {{"None", "none", FPU_NONE}, {"387", "387", FPU_387}, {nullptr, nullptr, 0}};
const fpu_t fpus_builtin[] = {{"Built-in", "builtin", FPU_BUILTIN}, {nullptr, nullptr, 0}};

// Counts rows up to the one whose cpu_type is -1, which is not counted. A null table gives 0; a
// table without that end row would be read past its end.
int cpu_table_count(const cpu_t *table)
{
    int n = 0;
    if (table)
        while (table[n].cpu_type != -1)
            n++;
    return n;
}

// A stand-in row so that a machine without any CPU table still gets a sane processor.
const cpu_t cpu_fallback_row = {"8088/4.77", CPU_8088, fpus_8088, 0, 4772728, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The row cpu_set applied (the stand-in before the first cpu_set).
static const cpu_t *cpu_row() { return cpu_s ? cpu_s : &cpu_fallback_row; }

// Stores the pointers without copying the tables, so the tables must outlive their use.
void x86_setopcodes(const x86_op_t *opcodes, const x86_op_t *opcodes_0f, const x86_op_t *dynarec_opcodes,
                    const x86_op_t *dynarec_opcodes_0f)
{
    x86_opcodes = opcodes;
    x86_opcodes_0f = opcodes_0f;
    x86_dynarec_opcodes = dynarec_opcodes;
    x86_dynarec_opcodes_0f = dynarec_opcodes_0f;
}

// Overwrites EDX as well as returning the value, so it cannot serve as a plain query.
uint32_t cpu_set_edx()
{
    EDX = cpu_row()->reset_edx;
    return EDX;
}

void cpu_update_waitstates()
{
    const cpu_t *row = cpu_row();
    const int type = row->cpu_type;
    // A 32-bit access needs two transfers on a 16-bit bus, so the _l costs below are doubled
    // there.
    const int m = cpu_16bitbus ? 2 : 1;

    if (is486)
        cpu_prefetch_width = 16;
    else
        cpu_prefetch_width = cpu_16bitbus ? 2 : 4;

    if (cpu_cache_int_enabled) {
        cpu_prefetch_cycles = 0; // data-access costs keep their values
    } else if (cpu_waitstates && (type == CPU_286 || type == CPU_386SX || type == CPU_386DX)) {
        // With cpu_waitstates = 2 a read or write costs 3 cycles, and its _l form 6 on a 16-bit
        // bus or 3 otherwise. This case comes before the external cache, so explicit wait states
        // override the row's cache timings.
        cpu_prefetch_cycles = cpu_cycles_read = cpu_cycles_write = cpu_waitstates + 1;
        cpu_cycles_read_l = cpu_cycles_write_l = m * (cpu_waitstates + 1);
    } else if (cpu_cache_ext_enabled) {
        cpu_prefetch_cycles = cpu_cycles_read = row->cache_read_cycles;
        cpu_cycles_write = row->cache_write_cycles;
        cpu_cycles_read_l = m * cpu_cycles_read;
        cpu_cycles_write_l = m * cpu_cycles_write;
    } else {
        cpu_prefetch_cycles = cpu_cycles_read = row->mem_read_cycles;
        cpu_cycles_write = row->mem_write_cycles;
        cpu_cycles_read_l = m * cpu_cycles_read;
        cpu_cycles_write_l = m * cpu_cycles_write;
    }
    // Scales the prefetch cost only, after the branches have set it, and rounds down: 3 becomes 33
    // / 16 = 2, and 1 becomes 0.
    if (is486)
        cpu_prefetch_cycles = cpu_prefetch_cycles * 11 / 16;
    cpu_mem_prefetch_cycles = cpu_prefetch_cycles;
    // Above 8 MHz the ROM cost is not touched and keeps its earlier value.
    if (row->clock_hz <= 8000000)
        cpu_rom_prefetch_cycles = cpu_mem_prefetch_cycles;
}

// Tells the time base about the clock: XT-class CPUs keep the 14.318 MHz crystal.
static void cpu_update_pitclock()
{
    const cpu_t *row = cpu_row();
    pit_set_cpu_speed(cpu_get_speed(), cpu_busspeed);
    if (row->cpu_type == CPU_8088 || row->cpu_type == CPU_8086)
        setpitclock(14318184.0);
    else
        setpitclock(cpu_turbo ? (float)cpu_turbo_speed : (float)cpu_nonturbo_speed);
}

// Reduces the argument to 0 or 1 so that it compares properly with cpu_turbo. An unchanged state
// returns early, so this call does not announce a speed that changed on its own.
void cpu_set_turbo(int turbo)
{
    turbo = turbo ? 1 : 0;
    if (turbo == cpu_turbo)
        return;
    cpu_turbo = turbo;
    cpu_update_pitclock();
}

int cpu_get_turbo() { return cpu_turbo; }

int cpu_get_speed() { return cpu_turbo ? cpu_turbo_speed : cpu_nonturbo_speed; }

// A divider below 2 means full speed. Otherwise the slow speed is the turbo speed divided and
// rounded down: 40000000 with divider 3 gives 13333333.
void cpu_set_nonturbo_divider(int divider)
{
    if (divider < 2) {
        cpu_set_turbo(1);
        return;
    }
    cpu_nonturbo_speed = cpu_turbo_speed / divider;
    cpu_turbo = 0;
    // Called directly because cpu_set_turbo(0) would return early if turbo were already off, and
    // the new speed would not reach the timer.
    cpu_update_pitclock();
}

// Drives the cycle count far below zero, for example from 500 to -99999499. It returns normally,
// so the code after the call still runs.
void stop_emulation_now()
{
    cpu_state.cycles -= 99999999;
}
