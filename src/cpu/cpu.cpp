// CPU selection: applies the configured CPU row, derives the per-processor globals and
// installs the handler maps and cycle tiers; wait states, turbo and the CPU clock.
#include "cpu/cpu.h"

#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/isa_wait.h"
#include "core/log.h"
#include "core/pit.h"
#include "cpu/x86_ops.h"
#include "cpu/x86_regs.h"

// Holds the processor globals and turns one CPU table row into a running configuration. cpu_set
// copies the row, derives class flags, clocks, bus costs and PCI timing, then picks handler maps,
// a cycle tier and a recompiler timing model; the order matters because later steps read flags set
// by earlier ones. The turbo functions switch between two stored clocks and pass the result to the
// time base, while cpu_update_waitstates recomputes memory costs from the row and the cache and
// wait-state settings. cpu_386_state saves and restores the decode state that lives outside
// cpu_state, including a repeat instruction that was cut short.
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

int codegen_flat_ds, codegen_flat_ss;
int codegen_flags_changed;
int cpu_timing_kind;
// These hooks start out null, and cpu_set tests cpu_recompiler_set_timing before calling it, so a
// build or setup without a recompiler still configures.
void (*cpu_recompiler_run)();
void (*cpu_recompiler_reset)();
void (*cpu_recompiler_set_timing)(int kind);

int cpu_prefetch_width, cpu_prefetch_cycles;
int cpu_cycles_read, cpu_cycles_write, cpu_cycles_read_l, cpu_cycles_write_l;
int cpu_mem_prefetch_cycles, cpu_rom_prefetch_cycles;
int cpu_cache_int_enabled, cpu_cache_ext_enabled;
int cpu_waitstates;
// Turbo starts on, but both speeds are 0 until cpu_set fills them in, so cpu_get_speed returns 0
// before that.
int cpu_turbo = 1, cpu_turbo_speed, cpu_nonturbo_speed;

// The maps are reached through pointers, so changing the CPU class swaps whole tables and leaves
// the handlers alone. They are null until cpu_set runs.
const x86_op_t *x86_opcodes, *x86_opcodes_0f;
const x86_op_t *x86_dynarec_opcodes, *x86_dynarec_opcodes_0f;
const x86_op_t *x86_opcodes_REPE, *x86_opcodes_REPNE, *x86_opcodes_3DNOW;
// A null handler means that no repeat is waiting to be resumed; cpu_386_state relies on that test
// when saving.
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

// Each coprocessor list ends with an entry whose names are null, so a new entry must go before
// that terminator.
const fpu_t fpus_none[] = {{"None", "none", FPU_NONE}, {nullptr, nullptr, 0}};
const fpu_t fpus_8088[] = {{"None", "none", FPU_NONE}, {"8087", "8087", FPU_8087}, {nullptr, nullptr, 0}};
const fpu_t fpus_80286[] = {
    {"None", "none", FPU_NONE}, {"287", "287", FPU_287}, {"287XL", "287xl", FPU_287XL}, {nullptr, nullptr, 0}};
const fpu_t fpus_80386[] = {{"None", "none", FPU_NONE}, {"387", "387", FPU_387}, {nullptr, nullptr, 0}};
const fpu_t fpus_builtin[] = {{"Built-in", "builtin", FPU_BUILTIN}, {nullptr, nullptr, 0}};

// Counts rows up to the one whose cpu_type is -1, which is not included. A null table counts as 0,
// but a table without the terminator would be read past its end.
int cpu_table_count(const cpu_t *table)
{
    int n = 0;
    if (table)
        while (table[n].cpu_type != -1)
            n++;
    return n;
}

// A stand-in row so that a machine without any CPU table still gets a sane processor.
static const cpu_t cpu_fallback_row = {"8088/4.77", CPU_8088, fpus_8088, 0, 4772728, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The row cpu_set applied (the stand-in before the first cpu_set).
static const cpu_t *cpu_row() { return cpu_s ? cpu_s : &cpu_fallback_row; }

// Replaces the one-byte and 0F maps of both the interpreter and the recompiler copy in one go, so
// the two copies keep describing the same CPU. The repeat, 3DNow and x87 maps are separate and are
// set by cpu_set.
void x86_setopcodes(const x86_op_t *opcodes, const x86_op_t *opcodes_0f, const x86_op_t *dynarec_opcodes,
                    const x86_op_t *dynarec_opcodes_0f)
{
    x86_opcodes = opcodes;
    x86_opcodes_0f = opcodes_0f;
    x86_dynarec_opcodes = dynarec_opcodes;
    x86_dynarec_opcodes_0f = dynarec_opcodes_0f;
}

uint32_t cpu_set_edx()
{
    EDX = cpu_row()->reset_edx;
    return EDX;
}

// Cycle tiers per class group, in the order of the fields below.
struct cpu_timing_tier_t {
    // The tier tables below are filled by position, so a field that is moved or inserted shifts
    // every later number without a compile error. The long forms rml and mml come after mm, unlike
    // the order of the timing_ globals: tier_286 starts 2, 7, 7, 7, 9, 11, giving rr 2, rm, mr and
    // mm 7, rml 9 and mml 11.
    int rr, rm, mr, mm, rml, mml, bt, bnt, int_, int_rm, int_pm, int_pm_outer;
    int iret_rm, iret_v86, iret_pm, iret_pm_outer;
    int call_rm, call_pm, call_pm_gate, call_pm_gate_inner;
    int retf_rm, retf_pm, retf_pm_outer;
    int jmp_rm, jmp_pm, jmp_pm_gate;
    int misaligned, cyrix_alignment;
};

// clang-format off
static constexpr cpu_timing_tier_t tier_286       = {2, 7, 7, 7, 9, 11, 4, 3, 0, 23, 40, 78, 17, 0, 31, 55, 13, 26, 52, 82, 15, 25, 55, 11, 23, 38, 0, 0};
static constexpr cpu_timing_tier_t tier_386sx     = {2, 6, 7, 6, 8, 10, 4, 3, 0, 37, 99, 119, 22, 60, 38, 82, 17, 34, 52, 86, 18, 32, 68, 12, 27, 45, 0, 0};
// Differs from the 386SX tier only in rml and mml, 6 and 6 instead of 8 and 10: the SX needs two
// transfers on its 16-bit bus for a 32-bit operand.
static constexpr cpu_timing_tier_t tier_386dx     = {2, 6, 7, 6, 6, 6, 4, 3, 0, 37, 99, 119, 22, 60, 38, 82, 17, 34, 52, 86, 18, 32, 68, 12, 27, 45, 0, 0};
static constexpr cpu_timing_tier_t tier_cx486slc  = {1, 3, 5, 3, 5, 7, 5, 1, 4, 14, 49, 77, 14, 66, 31, 66, 12, 30, 41, 83, 13, 26, 61, 9, 26, 37, 3, 0};
static constexpr cpu_timing_tier_t tier_cx486dlc  = {1, 3, 3, 3, 3, 3, 5, 1, 4, 14, 49, 77, 14, 66, 31, 66, 12, 30, 41, 83, 13, 26, 61, 9, 26, 37, 3, 0};
static constexpr cpu_timing_tier_t tier_cx486     = {1, 3, 3, 3, 3, 3, 3, 1, 4, 14, 49, 77, 14, 66, 31, 66, 12, 30, 41, 83, 13, 26, 61, 9, 26, 37, 3, 0};
static constexpr cpu_timing_tier_t tier_486       = {1, 2, 3, 3, 2, 3, 2, 1, 4, 26, 44, 71, 15, 36, 20, 36, 18, 20, 35, 69, 13, 17, 35, 17, 19, 32, 3, 0};
static constexpr cpu_timing_tier_t tier_cx5x86    = {1, 1, 2, 2, 1, 2, 4, 1, 0, 9, 21, 32, 7, 26, 10, 26, 4, 15, 26, 35, 4, 7, 23, 5, 7, 17, 2, 1};
static constexpr cpu_timing_tier_t tier_winchip   = {1, 2, 2, 3, 2, 3, 2, 1, 0, 26, 44, 71, 7, 26, 10, 26, 4, 15, 26, 35, 4, 7, 23, 5, 7, 17, 2, 1};
static constexpr cpu_timing_tier_t tier_pentium   = {1, 2, 3, 3, 2, 3, 0, 2, 6, 11, 25, 42, 7, 27, 10, 27, 4, 4, 22, 44, 4, 4, 23, 3, 3, 18, 3, 0};
// The same as the Pentium tier except for bnt, which is 1 instead of 2.
static constexpr cpu_timing_tier_t tier_pentiummmx= {1, 2, 3, 3, 2, 3, 0, 1, 6, 11, 25, 42, 7, 27, 10, 27, 4, 4, 22, 44, 4, 4, 23, 3, 3, 18, 3, 0};
static constexpr cpu_timing_tier_t tier_6x86      = {1, 1, 2, 2, 1, 2, 0, 2, 0, 9, 21, 32, 7, 26, 10, 26, 3, 4, 15, 26, 4, 4, 23, 1, 4, 14, 2, 1};
static constexpr cpu_timing_tier_t tier_cyrix3    = {1, 1, 1, 1, 1, 1, 1, 1, 0, 26, 44, 71, 7, 26, 10, 26, 4, 15, 26, 35, 4, 7, 23, 5, 7, 17, 2, 1};
// clang-format on

static void cpu_apply_tier(const cpu_timing_tier_t &t)
{
    // Every field of the tier is copied, including the interrupt and alignment values that cpu_set
    // zeroes beforehand. A new tier field needs a matching line here, or its global keeps the
    // value of the previously selected CPU.
    timing_rr = t.rr;
    timing_rm = t.rm;
    timing_mr = t.mr;
    timing_mm = t.mm;
    timing_rml = t.rml;
    timing_mml = t.mml;
    timing_bt = t.bt;
    timing_bnt = t.bnt;
    timing_int = t.int_;
    timing_int_rm = t.int_rm;
    timing_int_pm = t.int_pm;
    timing_int_pm_outer = t.int_pm_outer;
    timing_iret_rm = t.iret_rm;
    timing_iret_v86 = t.iret_v86;
    timing_iret_pm = t.iret_pm;
    timing_iret_pm_outer = t.iret_pm_outer;
    timing_call_rm = t.call_rm;
    timing_call_pm = t.call_pm;
    timing_call_pm_gate = t.call_pm_gate;
    timing_call_pm_gate_inner = t.call_pm_gate_inner;
    timing_retf_rm = t.retf_rm;
    timing_retf_pm = t.retf_pm;
    timing_retf_pm_outer = t.retf_pm_outer;
    timing_jmp_rm = t.jmp_rm;
    timing_jmp_pm = t.jmp_pm;
    timing_jmp_pm_gate = t.jmp_pm_gate;
    timing_misaligned = t.misaligned;
    cpu_cyrix_alignment = t.cyrix_alignment;
}

// Decides who gets the configuration ports at 22h and 23h. CPU_CYRIX3S is not in the list, so it
// runs without them.
static bool cpu_type_is_cyrix(int type)
{
    switch (type) {
    case CPU_486SLC: case CPU_486DLC: case CPU_Cx486S: case CPU_Cx486DX: case CPU_Cx5x86:
    case CPU_Cx6x86: case CPU_Cx6x86MX: case CPU_Cx6x86L:
        return true;
    default:
        return false;
    }
}

static void cpu_set_0f(const x86_op_t *ops, const x86_op_t *dynarec_ops)
{
    x86_opcodes_0f = ops;
    x86_dynarec_opcodes_0f = dynarec_ops;
}

// The x87 maps of both copies: with a coprocessor the escape maps, else the no-coprocessor maps.
void cpu_set_x87_maps()
{
    // hasfpu must already reflect fpu_type. If the coprocessor setting changes, both have to be
    // brought up to date before the maps are chosen again.
    if (hasfpu) {
        x86_opcodes_d8_a16 = ops_fpu_d8_a16; x86_opcodes_d8_a32 = ops_fpu_d8_a32;
        x86_opcodes_d9_a16 = ops_fpu_d9_a16; x86_opcodes_d9_a32 = ops_fpu_d9_a32;
        x86_opcodes_da_a16 = ops_fpu_da_a16; x86_opcodes_da_a32 = ops_fpu_da_a32;
        x86_opcodes_db_a16 = ops_fpu_db_a16; x86_opcodes_db_a32 = ops_fpu_db_a32;
        x86_opcodes_dc_a16 = ops_fpu_dc_a16; x86_opcodes_dc_a32 = ops_fpu_dc_a32;
        x86_opcodes_dd_a16 = ops_fpu_dd_a16; x86_opcodes_dd_a32 = ops_fpu_dd_a32;
        x86_opcodes_de_a16 = ops_fpu_de_a16; x86_opcodes_de_a32 = ops_fpu_de_a32;
        x86_opcodes_df_a16 = ops_fpu_df_a16; x86_opcodes_df_a32 = ops_fpu_df_a32;
        x86_dynarec_opcodes_d8_a16 = dynarec_ops_fpu_d8_a16; x86_dynarec_opcodes_d8_a32 = dynarec_ops_fpu_d8_a32;
        x86_dynarec_opcodes_d9_a16 = dynarec_ops_fpu_d9_a16; x86_dynarec_opcodes_d9_a32 = dynarec_ops_fpu_d9_a32;
        x86_dynarec_opcodes_da_a16 = dynarec_ops_fpu_da_a16; x86_dynarec_opcodes_da_a32 = dynarec_ops_fpu_da_a32;
        x86_dynarec_opcodes_db_a16 = dynarec_ops_fpu_db_a16; x86_dynarec_opcodes_db_a32 = dynarec_ops_fpu_db_a32;
        x86_dynarec_opcodes_dc_a16 = dynarec_ops_fpu_dc_a16; x86_dynarec_opcodes_dc_a32 = dynarec_ops_fpu_dc_a32;
        x86_dynarec_opcodes_dd_a16 = dynarec_ops_fpu_dd_a16; x86_dynarec_opcodes_dd_a32 = dynarec_ops_fpu_dd_a32;
        x86_dynarec_opcodes_de_a16 = dynarec_ops_fpu_de_a16; x86_dynarec_opcodes_de_a32 = dynarec_ops_fpu_de_a32;
        x86_dynarec_opcodes_df_a16 = dynarec_ops_fpu_df_a16; x86_dynarec_opcodes_df_a32 = dynarec_ops_fpu_df_a32;
    } else {
        // Without a coprocessor all eight escape opcodes share one map per address size, so only
        // the a16 and a32 distinction remains.
        x86_opcodes_d8_a16 = x86_opcodes_d9_a16 = x86_opcodes_da_a16 = x86_opcodes_db_a16 = ops_nofpu_a16;
        x86_opcodes_dc_a16 = x86_opcodes_dd_a16 = x86_opcodes_de_a16 = x86_opcodes_df_a16 = ops_nofpu_a16;
        x86_opcodes_d8_a32 = x86_opcodes_d9_a32 = x86_opcodes_da_a32 = x86_opcodes_db_a32 = ops_nofpu_a32;
        x86_opcodes_dc_a32 = x86_opcodes_dd_a32 = x86_opcodes_de_a32 = x86_opcodes_df_a32 = ops_nofpu_a32;
        x86_dynarec_opcodes_d8_a16 = x86_dynarec_opcodes_d9_a16 = dynarec_ops_nofpu_a16;
        x86_dynarec_opcodes_da_a16 = x86_dynarec_opcodes_db_a16 = dynarec_ops_nofpu_a16;
        x86_dynarec_opcodes_dc_a16 = x86_dynarec_opcodes_dd_a16 = dynarec_ops_nofpu_a16;
        x86_dynarec_opcodes_de_a16 = x86_dynarec_opcodes_df_a16 = dynarec_ops_nofpu_a16;
        x86_dynarec_opcodes_d8_a32 = x86_dynarec_opcodes_d9_a32 = dynarec_ops_nofpu_a32;
        x86_dynarec_opcodes_da_a32 = x86_dynarec_opcodes_db_a32 = dynarec_ops_nofpu_a32;
        x86_dynarec_opcodes_dc_a32 = x86_dynarec_opcodes_dd_a32 = dynarec_ops_nofpu_a32;
        x86_dynarec_opcodes_de_a32 = x86_dynarec_opcodes_df_a32 = dynarec_ops_nofpu_a32;
    }
}

// The P6-class DA, DB and DF maps (conditional moves and ordered compares).
void cpu_set_686_x87_maps()
{
    // Replaces three of the eight escape pairs and leaves the others as they are. It has to run
    // after cpu_set_x87_maps, which would otherwise put the plain DA, DB and DF maps back.
    x86_opcodes_da_a16 = ops_fpu_686_da_a16; x86_opcodes_da_a32 = ops_fpu_686_da_a32;
    x86_opcodes_db_a16 = ops_fpu_686_db_a16; x86_opcodes_db_a32 = ops_fpu_686_db_a32;
    x86_opcodes_df_a16 = ops_fpu_686_df_a16; x86_opcodes_df_a32 = ops_fpu_686_df_a32;
    x86_dynarec_opcodes_da_a16 = dynarec_ops_fpu_686_da_a16; x86_dynarec_opcodes_da_a32 = dynarec_ops_fpu_686_da_a32;
    x86_dynarec_opcodes_db_a16 = dynarec_ops_fpu_686_db_a16; x86_dynarec_opcodes_db_a32 = dynarec_ops_fpu_686_db_a32;
    x86_dynarec_opcodes_df_a16 = dynarec_ops_fpu_686_df_a16; x86_dynarec_opcodes_df_a32 = dynarec_ops_fpu_686_df_a32;
}

// Applies a row completely and may be called again for a soft reset or a different CPU, so values
// that only some classes set are cleared first. The caller sets fpu_type beforehand, since the x87
// maps and cycle table are chosen from it. The row is kept by pointer and must outlive its use as
// cpu_s.
void cpu_set(const cpu_t *row)
{
    // 1. The row.
    if (!row) {
        pclog("cpu_set : no CPU row, using an 8088/4.77\n");
        row = &cpu_fallback_row;
    }
    cpu_s = row;
    const int type = row->cpu_type;
    if (type < 0 || type > CPU_TYPE_MAX) {
        fatal("cpu_set : unknown CPU type %i\n", type);
        return;
    }

    // 2. Class globals.
    CPUID = row->cpuid;
    cpuspeed = row->speed;
    // These flags compare positions in the CPU type enumeration and are cumulative: a type above
    // CPU_386DX has is8086, is386 and is486 all set. A new type must therefore be placed in the
    // enumeration by class, not simply appended.
    is8086 = type > CPU_8088;
    is386 = type > CPU_286;
    is486 = type > CPU_386DX;
    hasfpu = fpu_type != FPU_NONE;
    cpu_iscyrix = cpu_type_is_cyrix(type);
    // Must be settled before cpu_update_waitstates runs, which uses it to double the cost of
    // 32-bit accesses and to choose the prefetch width.
    cpu_16bitbus = type == CPU_286 || type == CPU_386SX || type == CPU_486SLC;
    // A multiplier of 0 would divide by zero, so such a row keeps the previous bus speed. A
    // 100000000 Hz row with a multiplier of 3 gives 33333333.
    if (row->multi)
        cpu_busspeed = row->clock_hz / row->multi;
    cpu_multi = row->multi;

    // 3. Cyrix configuration registers.
    ccr0 = ccr1 = ccr2 = ccr3 = ccr4 = ccr5 = ccr6 = 0;

    // 4. Bus and clocks.
    has_vlb = type >= CPU_i486SX && type <= CPU_Cx5x86;
    cpu_turbo_speed = row->clock_hz;
    // The 8086 and 8088 fall back to 4772728 Hz whatever their row says. Other CPUs are capped at
    // 8 MHz, so a 6 MHz row has the same speed with turbo on or off, while a 33 MHz row drops to
    // 8000000.
    if (type == CPU_8088 || type == CPU_8086)
        cpu_nonturbo_speed = 4772728;
    else
        cpu_nonturbo_speed = row->clock_hz < 8000000 ? row->clock_hz : 8000000;
    // Selecting a CPU turns turbo on, and this comes before the next call because cpu_get_speed
    // picks its clock by this flag.
    cpu_turbo = 1;
    pit_set_cpu_speed(cpu_get_speed(), cpu_busspeed);

    // 5., 6. Memory and ISA costs.
    cpu_update_waitstates();
    isa_cycles = row->isa_cycles;
    // The hook charges n ISA waits to the running cycle budget. It reads the global isa_cycles
    // when it is called, so it needs no reinstalling when another row changes the cost.
    isa_wait_hook = [](int n) { cpu_state.cycles -= n * isa_cycles; };
    // Above 8 MHz a ROM fetch costs the clock in whole MHz, so 33333333 Hz gives 33 cycles and ROM
    // stays about equally slow in real time on faster CPUs. At or below 8 MHz it costs the same as
    // memory.
    if (row->clock_hz > 8000000)
        cpu_rom_prefetch_cycles = row->clock_hz / 1000000;
    else
        cpu_rom_prefetch_cycles = cpu_mem_prefetch_cycles;

    // 7. PCI timing.
    if (row->pci_clock_hz) {
        // The products are taken in 64 bits because four times a clock of several hundred MHz no
        // longer fits an int. With a 100000000 Hz CPU and a 33333333 Hz PCI clock, a nonburst
        // access takes 12 CPU cycles and a burst transfer 3.
        pci_nonburst_time = (int)(4ull * (uint64_t)row->clock_hz / (uint64_t)row->pci_clock_hz);
        pci_burst_time = (int)((uint64_t)row->clock_hz / (uint64_t)row->pci_clock_hz);
    } else {
        pci_nonburst_time = 4;
        pci_burst_time = 1;
    }
    pclog("PCI burst=%i nonburst=%i\n", pci_burst_time, pci_nonburst_time);

    // 8. Cyrix configuration ports. A soft reset runs this again without clearing the port
    // space: the set is removed first so that it never takes both slots.
    io_removehandler(0x0022, 0x0002, cyrix_read, nullptr, nullptr, cyrix_write, nullptr, nullptr, nullptr);
    // The removal above is unconditional, so going from a Cyrix row to another make also takes the
    // ports away. Both calls must name the same range and handlers for the removal to match.
    if (cpu_iscyrix)
        io_sethandler(0x0022, 0x0002, cyrix_read, nullptr, nullptr, cyrix_write, nullptr, nullptr, nullptr);

    // 9.
    pclog("hasfpu - %i\n", hasfpu);
    pclog("is486 - %i  %i\n", is486, type);

    // 10. Default maps and cycle model.
    x86_setopcodes(ops_386, ops_386_0f, dynarec_ops_386, dynarec_ops_386_0f);
    x86_opcodes_REPE = ops_REPE;
    x86_opcodes_REPNE = ops_REPNE;
    x86_opcodes_3DNOW = ops_3DNOW;
    x86_dynarec_opcodes_REPE = dynarec_ops_REPE;
    x86_dynarec_opcodes_REPNE = dynarec_ops_REPNE;
    x86_dynarec_opcodes_3DNOW = dynarec_ops_3DNOW;
    // Belongs before the class switch, because some cases there overwrite part of the x87 maps
    // with the P6-class ones.
    cpu_set_x87_maps();
    int timing = CPU_TIMING_486;

    // 11. Per-class values start from zero.
    memset(&msr, 0, sizeof(msr));
    // The 8086 and 8088 load no tier, so for them these zeros stay in force. The clearing also
    // keeps feature bits, CR4 bits and model registers of an earlier CPU from showing up in one
    // whose case does not set them.
    timing_misaligned = 0;
    cpu_cyrix_alignment = 0;
    cpu_CR4_mask = 0;
    cpu_features = 0;
    timing_int = 0;

    // 12. Per class.
    switch (type) {
    case CPU_8088:
    case CPU_8086:
        break; // the 8086/8088 loop keeps its own counts
    case CPU_286:
        // The only case that replaces the one-byte map as well as the 0F map; the later classes
        // keep the 386 one-byte map.
        x86_setopcodes(ops_286, ops_286_0f, dynarec_ops_286, dynarec_ops_286_0f);
        cpu_apply_tier(tier_286);
        break;
    case CPU_386SX:
        cpu_apply_tier(tier_386sx);
        break;
    case CPU_386DX:
        cpu_apply_tier(tier_386dx);
        break;
    case CPU_486SLC:
        cpu_apply_tier(tier_cx486slc);
        break;
    case CPU_486DLC:
        cpu_apply_tier(tier_cx486dlc);
        break;
    case CPU_Cx486S:
    case CPU_Cx486DX:
        cpu_apply_tier(tier_cx486);
        break;
    case CPU_i486SX:
    case CPU_Am486SX:
    case CPU_i486DX:
    case CPU_Am486DX:
        cpu_apply_tier(tier_486);
        break;
    case CPU_iDX4:
        cpu_apply_tier(tier_486);
        // Unlike the other Intel 486 types this one reports CR4, so it also needs a nonzero CR4
        // mask.
        cpu_features = CPU_FEATURE_CR4 | CPU_FEATURE_VME;
        cpu_CR4_mask = 0x3;
        break;
    case CPU_Cx5x86:
        cpu_apply_tier(tier_cx5x86);
        break;
    case CPU_WINCHIP:
        cpu_set_0f(ops_winchip_0f, dynarec_ops_winchip_0f);
        cpu_apply_tier(tier_winchip);
        cpu_features = 0x0F;
        cpu_CR4_mask = 0x14C;
        msr.fcr = 0x10100;
        timing = CPU_TIMING_WINCHIP;
        break;
    case CPU_WINCHIP2:
        cpu_set_0f(ops_winchip2_0f, dynarec_ops_winchip2_0f);
        cpu_apply_tier(tier_winchip);
        cpu_features = 0x4F;
        cpu_CR4_mask = 0x14C;
        msr.fcr = 0x3D1300;
        timing = CPU_TIMING_WINCHIP2;
        break;
    case CPU_PENTIUM:
        cpu_set_0f(ops_pentium_0f, dynarec_ops_pentium_0f);
        cpu_apply_tier(tier_pentium);
        cpu_features = 0x1B;
        cpu_CR4_mask = 0x15F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_PENTIUM;
        break;
    case CPU_PENTIUM_MMX:
        cpu_set_0f(ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f);
        cpu_apply_tier(tier_pentiummmx);
        cpu_features = 0x1F;
        cpu_CR4_mask = 0x15F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_PENTIUM;
        break;
    case CPU_Cx6x86:
        cpu_set_0f(ops_c6x86_0f, dynarec_ops_c6x86_0f);
        cpu_apply_tier(tier_6x86);
        cpu_features = 0x01;
        msr.fcr = 0x291300;
        CPUID = 0; // off until the guest sets CCR4 bit 7
        timing = CPU_TIMING_686;
        break;
    case CPU_Cx6x86MX:
        cpu_set_0f(ops_c6x86mx_0f, dynarec_ops_c6x86mx_0f);
        cpu_apply_tier(tier_6x86);
        cpu_features = 0x0F;
        cpu_CR4_mask = 0x10C;
        msr.fcr = 0x291300;
        // CCR4 bit 7 is set from the start, so unlike the plain 6x86 case the CPUID value of the
        // row stays in effect. The registers were cleared in step 3, which must come first.
        ccr4 = 0x80;
        timing = CPU_TIMING_686;
        cpu_set_686_x87_maps();
        break;
    case CPU_Cx6x86L:
        cpu_set_0f(ops_pentium_0f, dynarec_ops_pentium_0f);
        cpu_apply_tier(tier_6x86);
        cpu_features = 0x01;
        msr.fcr = 0x291300;
        ccr4 = 0x80;
        timing = CPU_TIMING_686;
        break;
    case CPU_K6:
        cpu_set_0f(ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f);
        cpu_apply_tier(tier_pentiummmx);
        cpu_features = 0x1F;
        cpu_CR4_mask = 0x5F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_K6;
        break;
    case CPU_K6_2:
    case CPU_K6_3:
    case CPU_K6_2P:
    case CPU_K6_3P:
        // Instruction set, cycle tier and recompiler model are chosen independently. These types
        // combine the WinChip 2 0F map with the Pentium MMX tier and the K6 model, so a change to
        // that map reaches them, the WinChip 2 and the CPU_CYRIX3S as well.
        cpu_set_0f(ops_winchip2_0f, dynarec_ops_winchip2_0f);
        cpu_apply_tier(tier_pentiummmx);
        cpu_features = 0x5F;
        cpu_CR4_mask = 0x5F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_K6;
        break;
    case CPU_PENTIUM_PRO:
        cpu_set_0f(ops_pentiumpro_0f, dynarec_ops_pentiumpro_0f);
        cpu_apply_tier(tier_pentium);
        cpu_features = 0xBB;
        cpu_CR4_mask = 0x15F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_P6;
        cpu_set_686_x87_maps();
        break;
    case CPU_PENTIUM_2:
    case CPU_CELERON:
    case CPU_CELERON_A:
        cpu_set_0f(ops_pentium2_0f, dynarec_ops_pentium2_0f);
        cpu_apply_tier(tier_pentium);
        cpu_features = 0xBF;
        cpu_CR4_mask = 0x15F;
        msr.fcr = 0x291300;
        timing = CPU_TIMING_P6;
        cpu_set_686_x87_maps();
        break;
    case CPU_CYRIX3S:
        cpu_set_0f(ops_winchip2_0f, dynarec_ops_winchip2_0f);
        cpu_apply_tier(tier_cyrix3);
        cpu_features = 0x4F;
        cpu_CR4_mask = 0x14C;
        msr.fcr = 0x3D1300;
        timing = CPU_TIMING_CYRIXIII;
        break;
    default:
        fatal("cpu_set : unknown CPU type %i\n", type);
        return;
    }

    // Stored in a global as well as passed to the hook, so the choice is still available when no
    // recompiler hook is installed at this point.
    cpu_timing_kind = timing;
    if (cpu_recompiler_set_timing)
        cpu_recompiler_set_timing(timing);

    // 13. x87 cycle table.
    switch (fpu_type) {
    case FPU_NONE:
        break;
    case FPU_8087:
        x87_timings = x87_timings_8087;
        break;
    case FPU_287:
        x87_timings = x87_timings_287;
        break;
    case FPU_287XL:
    case FPU_387:
        x87_timings = x87_timings_387;
        break;
    default:
        x87_timings = x87_timings_486;
        break;
    }
}

// Call this again after changing the cache switches or cpu_waitstates. The branches form a
// priority: internal cache, then configured wait states, then external cache, then plain memory.
void cpu_update_waitstates()
{
    const cpu_t *row = cpu_row();
    const int type = row->cpu_type;
    // A 32-bit access takes two transfers on a 16-bit bus, hence the factor for the _l costs.
    const int m = cpu_16bitbus ? 2 : 1;

    if (is486)
        cpu_prefetch_width = 16;
    else
        cpu_prefetch_width = cpu_16bitbus ? 2 : 4;

    if (cpu_cache_int_enabled) {
        // Only prefetching becomes free. The data costs are whatever an earlier call computed, so
        // the result depends on the settings in force before the internal cache was turned on.
        cpu_prefetch_cycles = 0; // data-access costs keep their values
    } else if (cpu_waitstates && (type == CPU_286 || type == CPU_386SX || type == CPU_386DX)) {
        // Only these three types obey the wait-state setting; others go on to the row's figures.
        // With one wait state an access costs 2 cycles, and a 32-bit one costs 4 on a 286 or 386SX
        // but 2 on a 386DX.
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
    // Scales the cost for the 16-byte prefetch width, rounding down: 4 cycles become 2, and a cost
    // of 1 becomes 0. It has to come before the copy into cpu_mem_prefetch_cycles.
    if (is486)
        cpu_prefetch_cycles = cpu_prefetch_cycles * 11 / 16;
    cpu_mem_prefetch_cycles = cpu_prefetch_cycles;
    // Slow CPUs let the ROM cost follow memory. Above 8 MHz the value that cpu_set derived from
    // the clock must survive, so it is not touched here.
    if (row->clock_hz <= 8000000)
        cpu_rom_prefetch_cycles = cpu_mem_prefetch_cycles;
}

// Tells the time base about the clock: XT-class CPUs keep the 14.318 MHz crystal.
static void cpu_update_pitclock()
{
    const cpu_t *row = cpu_row();
    pit_set_cpu_speed(cpu_get_speed(), cpu_busspeed);
    // The crystal runs at exactly three times 4772728 Hz, so on XT-class machines it is
    // independent of the CPU clock. On later ones the time base follows the CPU speed and must be
    // told about each turbo change.
    if (row->cpu_type == CPU_8088 || row->cpu_type == CPU_8086)
        setpitclock(14318184.0);
    else
        setpitclock(cpu_turbo ? (float)cpu_turbo_speed : (float)cpu_nonturbo_speed);
}

void cpu_set_turbo(int turbo)
{
    // Reduced to 0 or 1 so that the comparison works for any nonzero argument: 5 while turbo is on
    // counts as no change and leaves the time base alone.
    turbo = turbo ? 1 : 0;
    if (turbo == cpu_turbo)
        return;
    cpu_turbo = turbo;
    cpu_update_pitclock();
}

int cpu_get_turbo() { return cpu_turbo; }

int cpu_get_speed() { return cpu_turbo ? cpu_turbo_speed : cpu_nonturbo_speed; }

void cpu_set_nonturbo_divider(int divider)
{
    // Dividers of 1, 0 or less mean full speed, which also keeps zero out of the division below.
    if (divider < 2) {
        cpu_set_turbo(1);
        return;
    }
    // Always divides the full clock, so repeated calls do not compound: 33333333 Hz with a divider
    // of 4 gives 8333333 each time. The result replaces the default slow speed until the next
    // cpu_set.
    cpu_nonturbo_speed = cpu_turbo_speed / divider;
    // Set directly because cpu_set_turbo(0) would return early when turbo is already off, and a
    // changed divider would never reach the time base.
    cpu_turbo = 0;
    cpu_update_pitclock();
}

void stop_emulation_now()
{
    // Drives the cycle budget far below zero, so that a loop running while cycles remain ends at
    // its next check. The instruction in progress is not interrupted.
    cpu_state.cycles -= 99999999;
}

// ---------------------------------------------------------------------------
// State beside cpu_state that the 286-and-later loops carry between slices

namespace {

x86seg_t *const *state_segs()
{
    // The positions are written into saved states, so this order must stay fixed. It is the x86
    // segment register numbering, with DS at 3, the number used as the fallback below.
    static x86seg_t *const segs[6] = {&cpu_state.seg_es, &cpu_state.seg_cs, &cpu_state.seg_ss,
                                      &cpu_state.seg_ds, &cpu_state.seg_fs, &cpu_state.seg_gs};
    return segs;
}

// A segment pointer as its register's number, -1 for none; anything else is DS.
int32_t seg_number(const x86seg_t *seg)
{
    // A state cannot hold the pointer itself, since addresses differ between runs.
    if (!seg)
        return -1;
    for (int i = 0; i < 6; i++)
        if (seg == state_segs()[i])
            return i;
    return 3;
}

// The inverse of seg_number. Numbers outside -1 to 5 become DS, so a damaged state cannot index
// past the six entries.
x86seg_t *seg_of_number(int32_t n) { return n == -1 ? nullptr : state_segs()[n >= 0 && n < 6 ? n : 3]; }

// The repeat maps a cut repeat's handler comes from.
const x86_op_t *rep_map(int n)
{
    // These numbers are part of the saved state and must not be reassigned. The maps are those of
    // the current CPU, so cpu_set has to run before a state is loaded; otherwise an entry number
    // is looked up in the wrong table or in none.
    switch (n) {
    case 0: return x86_opcodes_REPE;
    case 1: return x86_opcodes_REPNE;
    case 2: return x86_dynarec_opcodes_REPE;
    case 3: return x86_dynarec_opcodes_REPNE;
    default: return nullptr;
    }
}

struct cpu_386_extra_t {
    // The struct is saved as raw bytes, so its layout is the format. The fixed-width fields plus
    // the explicit pad byte make 44 bytes with no hidden gaps; changing a field makes older states
    // unreadable.
    int32_t prefetch_prefixes, prefetch_bytes;
    uint32_t easeg;
    int32_t rmdat;
    // The cut repeat: its handler as a map and entry (-1: none), then its decode.
    int32_t rep_map, rep_entry, rep_ea_seg;
    uint32_t rep_op32, rep_lin, rep_next_pc;
    uint16_t rep_status;
    uint8_t rep_ssegs, pad;
};

} // namespace

// One function serves both directions: fn either takes the bytes of e or fills them. Saving
// gathers the globals first, and loading spreads them out afterwards, so the single fn call in the
// middle keeps both layouts identical.
void cpu_386_state(void (*fn)(void *user, void *addr, size_t size), void *user, int loading)
{
    cpu_386_extra_t e{};
    if (!loading) {
        e.prefetch_prefixes = prefetch_prefixes;
        e.prefetch_bytes = prefetch_bytes;
        e.easeg = easeg;
        e.rmdat = rmdat;
        e.rep_map = e.rep_entry = -1;
        const x86_rep_resume_t &r = x86_rep_resume;
        // Finds the handler by comparing it with each of the 1024 entries of every map, as a
        // function address is meaningless in another run. The first match wins, so a handler
        // shared by the REPE and REPNE maps is stored as map 0, which leads back to the same
        // function. The inner break leaves only the entry loop; the test of e.rep_map ends the
        // outer one. A handler found nowhere is saved as no repeat.
        for (int m = 0; m < 4 && r.handler && e.rep_map < 0; m++)
            if (const x86_op_t *t = rep_map(m))
                for (int i = 0; i < 1024; i++)
                    if (t[i] == r.handler) {
                        e.rep_map = m;
                        e.rep_entry = i;
                        break;
                    }
        // Without a cut repeat its decode is left as zeros: the state holds only what counts.
        if (e.rep_map >= 0) {
            e.rep_ea_seg = seg_number(r.ea_seg);
            e.rep_op32 = r.op32;
            e.rep_lin = r.lin;
            e.rep_next_pc = r.next_pc;
            e.rep_status = r.status;
            e.rep_ssegs = r.ssegs;
        }
    }
    fn(user, &e, sizeof(e));
    if (!loading)
        return;
    prefetch_prefixes = e.prefetch_prefixes;
    // Kept within 0 to 16, the widest prefetch width in use here: a stored 40 becomes 16 and a
    // stored -3 becomes 0.
    prefetch_bytes = e.prefetch_bytes < 0 ? 0 : e.prefetch_bytes > 16 ? 16 : e.prefetch_bytes;
    easeg = e.easeg;
    rmdat = e.rmdat;
    // Comes before the rebuild so that a state without a cut repeat does not leave the running
    // machine's own one pending.
    x86_rep_resume_drop();
    const x86_op_t *t = rep_map(e.rep_map);
    // The repeat is restored only if map, entry range and handler all hold up; -1 from a state
    // without one fails at rep_map, which returns null. A missing segment becomes DS, so the
    // resumed handler gets a segment pointer that is not null.
    if (t && e.rep_entry >= 0 && e.rep_entry < 1024 && t[e.rep_entry])
        x86_rep_resume = {t[e.rep_entry], seg_of_number(e.rep_ea_seg) ? seg_of_number(e.rep_ea_seg) : &cpu_state.seg_ds,
                          e.rep_op32, e.rep_lin, e.rep_next_pc, e.rep_status, e.rep_ssegs};
}
