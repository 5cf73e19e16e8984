// The emulated x86 CPU: the state record, the CPU and FPU tables, CPU selection,
// wait states and speed, resets and the execution loops' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/x86_mmu.h"

// ---------------------------------------------------------------------------
// Segment caches

// One cached segment or descriptor-table register. Generated code and save
// states depend on this layout (28 bytes).
struct x86seg_t {
    uint32_t base;       // linear base; 0xFFFFFFFF marks an unusable null data segment
    uint32_t limit;      // limit in bytes after granularity scaling
    uint32_t limit_raw;  // the descriptor's 20-bit limit field
    uint8_t access;      // descriptor byte 5; the CS cache's DPL is the CPL
    uint8_t access_high; // descriptor byte 6, low nibble cleared
    uint16_t seg;        // selector as loaded
    uint32_t limit_low;  // lowest valid offset
    uint32_t limit_high; // highest valid offset
    int32_t checked;     // recompiler's per-block "already checked" mark
};
static_assert(sizeof(x86seg_t) == 28);
static_assert(offsetof(x86seg_t, access) == 12);
static_assert(offsetof(x86seg_t, seg) == 14);
static_assert(offsetof(x86seg_t, checked) == 24);

// Valid offsets of a segment from its byte limit: 0 to limit, or for an expand-down data
// segment limit + 1 to FFFFh / FFFFFFFFh (B bit); an expand-down limit of FFFFFFFFh admits no
// offset. An access of size bytes at offset off is inside the limits when limit_low <= off
// and off + size - 1 <= limit_high, the sum taken without wrapping; on a segment without a
// limit (x86seg_unlimited) every access passes and wraps at 4 GB.
inline bool x86seg_unlimited(const x86seg_t &s) { return s.limit_low == 0 && s.limit_high == 0xFFFFFFFF; }
inline void x86seg_set_bounds(x86seg_t &s, bool expand_down, bool big)
{
    if (!expand_down) {
        s.limit_low = 0;
        s.limit_high = s.limit;
    } else if (s.limit == 0xFFFFFFFF) {
        s.limit_low = 0xFFFFFFFF;
        s.limit_high = 0;
    } else {
        s.limit_low = s.limit + 1;
        s.limit_high = big ? 0xFFFFFFFF : 0xFFFF;
    }
}

// ---------------------------------------------------------------------------
// The CPU state record. Generated code addresses its fields by place (RBP points
// at the record + 128), so the order and offsets below are fixed.

// A general register: the 32-bit value with its 16-bit and 8-bit views.
union x86reg {
    uint32_t l;
    uint16_t w;
    struct {
        uint8_t l, h;
    } b;
};
static_assert(sizeof(x86reg) == 4);

struct cpu_state_t {
    x86reg regs[8]; // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI
    uint8_t tag[8];   // internal x87 tags (x87_tag_t)
    x86seg_t *ea_seg; // segment of the current memory operand
    uint32_t eaaddr;  // offset of the current memory operand
    uint32_t flags_op;
    uint32_t flags_res;
    uint32_t flags_op1;
    uint32_t flags_op2;
    uint32_t pc;    // EIP
    uint32_t oldpc; // offset of the current instruction's first byte
    uint32_t op32;  // 0x100 32-bit operands, 0x200 32-bit addresses
    int32_t TOP;    // x87 stack top
    int8_t rm;      // rm, mod, reg and the spare byte are written as one dword
    int8_t mod;
    int8_t reg;
    int8_t rm_mod_reg_pad;
    uint8_t ssegs;
    uint8_t ismmx;
    uint8_t abrt; // pending fault vector, bit 7 = routine fault
    uint8_t smi_pending;
    int32_t cycles; // remaining cycle budget of the slice
    int32_t recomp_ins;
    uint16_t x87_sw;
    uint16_t x87_cw;
    double ST[8];
    uint16_t MM_exp[8];
    union {
        uint64_t q;
        int64_t sq;
        uint32_t l[2];
        int32_t sl[2];
        uint16_t w[4];
        int16_t sw[4];
        uint8_t b[8];
        int8_t sb[8];
        float f[2];
    } MM[8];
    uint32_t host_mxcsr;
    uint32_t round_mxcsr;
    uint32_t trunc_mxcsr;
    x86seg_t seg_cs;
    x86seg_t seg_ds;
    x86seg_t seg_es;
    x86seg_t seg_ss;
    x86seg_t seg_fs;
    x86seg_t seg_gs;
    uint32_t CR0;
    uint16_t flags;
    uint16_t eflags;
    uint32_t smbase;
};
static_assert(offsetof(cpu_state_t, regs) == 0x00);
static_assert(offsetof(cpu_state_t, tag) == 0x20);
static_assert(offsetof(cpu_state_t, ea_seg) == 0x28);
static_assert(offsetof(cpu_state_t, eaaddr) == 0x30);
static_assert(offsetof(cpu_state_t, flags_op) == 0x34);
static_assert(offsetof(cpu_state_t, flags_res) == 0x38);
static_assert(offsetof(cpu_state_t, flags_op1) == 0x3C);
static_assert(offsetof(cpu_state_t, flags_op2) == 0x40);
static_assert(offsetof(cpu_state_t, pc) == 0x44);
static_assert(offsetof(cpu_state_t, oldpc) == 0x48);
static_assert(offsetof(cpu_state_t, op32) == 0x4C);
static_assert(offsetof(cpu_state_t, TOP) == 0x50);
static_assert(offsetof(cpu_state_t, rm) == 0x54);
static_assert(offsetof(cpu_state_t, mod) == 0x55);
static_assert(offsetof(cpu_state_t, reg) == 0x56);
static_assert(offsetof(cpu_state_t, ssegs) == 0x58);
static_assert(offsetof(cpu_state_t, ismmx) == 0x59);
static_assert(offsetof(cpu_state_t, abrt) == 0x5A);
static_assert(offsetof(cpu_state_t, smi_pending) == 0x5B);
static_assert(offsetof(cpu_state_t, cycles) == 0x5C);
static_assert(offsetof(cpu_state_t, recomp_ins) == 0x60);
static_assert(offsetof(cpu_state_t, x87_sw) == 0x64);
static_assert(offsetof(cpu_state_t, x87_cw) == 0x66);
static_assert(offsetof(cpu_state_t, ST) == 0x68);
static_assert(offsetof(cpu_state_t, MM_exp) == 0xA8);
static_assert(offsetof(cpu_state_t, MM) == 0xB8);
static_assert(offsetof(cpu_state_t, host_mxcsr) == 0xF8);
static_assert(offsetof(cpu_state_t, round_mxcsr) == 0xFC);
static_assert(offsetof(cpu_state_t, trunc_mxcsr) == 0x100);
static_assert(offsetof(cpu_state_t, seg_cs) == 0x104);
static_assert(offsetof(cpu_state_t, seg_ds) == 0x120);
static_assert(offsetof(cpu_state_t, seg_es) == 0x13C);
static_assert(offsetof(cpu_state_t, seg_ss) == 0x158);
static_assert(offsetof(cpu_state_t, seg_fs) == 0x174);
static_assert(offsetof(cpu_state_t, seg_gs) == 0x190);
static_assert(offsetof(cpu_state_t, CR0) == 0x1AC);
static_assert(offsetof(cpu_state_t, flags) == 0x1B0);
static_assert(offsetof(cpu_state_t, eflags) == 0x1B2);
static_assert(offsetof(cpu_state_t, smbase) == 0x1B4);
static_assert(sizeof(cpu_state_t) == 440);

extern cpu_state_t cpu_state;

// Register-name views (EAX, AX, AL, CS, ...) are in cpu/x86_regs.h, for CPU code only.

// FLAGS bits (cpu_state.flags) and upper EFLAGS bits (cpu_state.eflags).
enum : uint16_t {
    C_FLAG = 0x0001,
    P_FLAG = 0x0004,
    A_FLAG = 0x0010,
    Z_FLAG = 0x0040,
    N_FLAG = 0x0080,
    T_FLAG = 0x0100,
    I_FLAG = 0x0200,
    D_FLAG = 0x0400,
    V_FLAG = 0x0800,
    IOPL_FLAG = 0x3000,
    NT_FLAG = 0x4000,
};
enum : uint16_t {
    RF_FLAG = 0x0001,
    VM_FLAG = 0x0002,
    AC_FLAG = 0x0004,
    VIF_FLAG = 0x0008,
    VIP_FLAG = 0x0010,
    ID_FLAG = 0x0020,
};

// CR0 bits.
enum : uint32_t {
    CR0_PE = 0x00000001,
    CR0_MP = 0x00000002,
    CR0_EM = 0x00000004,
    CR0_TS = 0x00000008,
    CR0_WP = 0x00010000,
    CR0_CD = 0x40000000,
    CR0_PG = 0x80000000,
};

// Lazy-flag kinds; generated code stores these numbers.
enum flags_op_t : uint32_t {
    FLAGS_STORED = 0,
    FLAGS_ZN8, FLAGS_ZN16, FLAGS_ZN32,
    FLAGS_ADD8, FLAGS_ADD16, FLAGS_ADD32,
    FLAGS_SUB8, FLAGS_SUB16, FLAGS_SUB32,
    FLAGS_SHL8, FLAGS_SHL16, FLAGS_SHL32,
    FLAGS_SHR8, FLAGS_SHR16, FLAGS_SHR32,
    FLAGS_SAR8, FLAGS_SAR16, FLAGS_SAR32,
    FLAGS_ROL8, FLAGS_ROL16, FLAGS_ROL32,
    FLAGS_ROR8, FLAGS_ROR16, FLAGS_ROR32,
    FLAGS_INC8, FLAGS_INC16, FLAGS_INC32,
    FLAGS_DEC8, FLAGS_DEC16, FLAGS_DEC32,
    FLAGS_ADC8, FLAGS_ADC16, FLAGS_ADC32,
    FLAGS_SBC8, FLAGS_SBC16, FLAGS_SBC32,
};
static_assert(FLAGS_SBC32 == 36);

// Internal x87 tag per physical register.
enum x87_tag_t : uint8_t {
    TAG_EMPTY = 0,
    TAG_VALID = 1,
    TAG_UINT64 = 0x80,
};

// Lazy-flag evaluation: cpu/x86_flags.h.

// ---------------------------------------------------------------------------
// Globals of the CPU core shared by loops, decoders and handlers

// bit 0 32-bit code, 1 32-bit stack, 2 PM, 3 V86, 4 SMM, 8 DS/9 SS not flat, 10 ES/11 FS/12 GS
// not wide (wide: 4 GB expand-up writable data at any base but the null marker FFFFFFFFh)
extern uint16_t cpu_cur_status;
enum : uint16_t {
    CPU_STATUS_USE32 = 0x0001,
    CPU_STATUS_STACK32 = 0x0002,
    CPU_STATUS_PMODE = 0x0004,
    CPU_STATUS_V86 = 0x0008,
    CPU_STATUS_SMM = 0x0010,
    CPU_STATUS_NOTFLATDS = 0x0100,
    CPU_STATUS_NOTFLATSS = 0x0200,
    CPU_STATUS_NOTWIDEES = 0x0400,
    CPU_STATUS_NOTWIDEFS = 0x0800,
    CPU_STATUS_NOTWIDEGS = 0x1000,
    CPU_STATUS_NOTWIDE = CPU_STATUS_NOTWIDEES | CPU_STATUS_NOTWIDEFS | CPU_STATUS_NOTWIDEGS,
};
extern int use32;
extern int stack32;
extern int cpu_block_end;
extern int cpu_end_block_after_ins;
extern int trap;
extern int nmi;
extern int nmi_enable;
extern int nmi_auto_clear;
extern int ins, insc;
extern int x86_was_reset;
extern int output;
extern int rmdat;
extern uint32_t easeg;
extern uintptr_t eal_r, eal_w;
extern int cycles_main;
extern int tempc;
extern int prefetch_prefixes, prefetch_bytes;

extern uint32_t abrt_error;
extern int cpl_override;
extern int oldcpl;
extern uint32_t oldss;
extern int optype;
extern int cgate16, cgate32;
extern int intgatesize;

// Descriptor-table registers.
extern x86seg_t gdt, ldt, idt, tr;

// Control, debug and SYSENTER registers (CR0 lives in cpu_state).
extern uint32_t cr2, cr3, cr4;
extern uint32_t dr[8];
extern uint16_t sysenter_cs;
extern uint32_t sysenter_esp, sysenter_eip;


// x87 environment pointers.
extern uint32_t x87_pc_off, x87_op_off;
extern uint16_t x87_pc_seg, x87_op_seg;

// ---------------------------------------------------------------------------
// CPU and FPU tables

struct fpu_t {
    const char *name;
    const char *internal_name;
    int type; // 0 none, 1 8087, 2 287, 3 287XL, 4 387, 5 built in
};
enum {
    FPU_NONE = 0,
    FPU_8087 = 1,
    FPU_287 = 2,
    FPU_287XL = 3,
    FPU_387 = 4,
    FPU_BUILTIN = 5,
};

struct cpu_t {
    char name[32];
    int cpu_type; // 0-32, -1 ends a table
    const fpu_t *fpus;
    int speed;
    int clock_hz;
    int multi;
    int pci_clock_hz;
    uint32_t reset_edx;
    uint32_t cpuid;
    uint16_t cyrix_dir;
    int mem_read_cycles, mem_write_cycles;
    int cache_read_cycles, cache_write_cycles;
    int isa_cycles;
};

// One maker slot of a machine record.
struct cpu_manufacturer_t {
    char name[8];
    const cpu_t *cpus;
};

// Processor classes (cpu_t::cpu_type).
enum {
    CPU_8088 = 0,
    CPU_8086 = 1,
    CPU_286 = 2,
    CPU_386SX = 3,
    CPU_386DX = 4,
    CPU_486SLC = 5,
    CPU_486DLC = 6,
    CPU_i486SX = 7,
    CPU_Am486SX = 8,
    CPU_Cx486S = 9,
    CPU_i486DX = 10,
    CPU_Am486DX = 11,
    CPU_Cx486DX = 12,
    CPU_iDX4 = 13,
    CPU_Cx5x86 = 14,
    CPU_WINCHIP = 15,
    CPU_WINCHIP2 = 16,
    CPU_PENTIUM = 17,
    CPU_PENTIUM_MMX = 18,
    CPU_Cx6x86 = 19,
    CPU_Cx6x86MX = 20,
    CPU_Cx6x86L = 21,
    CPU_K6 = 23,
    CPU_K6_2 = 24,
    CPU_K6_3 = 25,
    CPU_K6_2P = 26,
    CPU_K6_3P = 27,
    CPU_PENTIUM_PRO = 28,
    CPU_PENTIUM_2 = 29,
    CPU_CELERON = 30,
    CPU_CELERON_A = 31,
    CPU_CYRIX3S = 32,
    CPU_TYPE_MAX = 32,
};

extern const fpu_t fpus_none[];
extern const fpu_t fpus_8088[];
extern const fpu_t fpus_80286[];
extern const fpu_t fpus_80386[];
extern const fpu_t fpus_builtin[];

// The 33 CPU tables (cpu_table.cpp).
extern const cpu_t cpus_8088[], cpus_pcjr[], cpus_europc[], cpus_8086[], cpus_pc1512[];
extern const cpu_t cpus_286[], cpus_super286tr[], cpus_ibmat[], cpus_ibmxt286[], cpus_ps1_m2011[],
    cpus_ps2_m30_286[];
extern const cpu_t cpus_i386SX[], cpus_i386DX[], cpus_acer[], cpus_Am386SX[], cpus_Am386DX[];
extern const cpu_t cpus_486SLC[], cpus_486DLC[], cpus_i486[], cpus_Am486[], cpus_Cx486[];
extern const cpu_t cpus_6x86[], cpus_6x86_SS7[], cpus_WinChip[], cpus_WinChip_SS7[];
extern const cpu_t cpus_Pentium5V[], cpus_PentiumS5[], cpus_Pentium[], cpus_K6_S7[], cpus_K6_SS7[];
extern const cpu_t cpus_PentiumPro[], cpus_Slot1_100MHz[], cpus_VIA_100MHz[];

// Number of rows of a CPU table (rows before the cpu_type -1 terminator).
int cpu_table_count(const cpu_t *table);

// x87 cycle counts, one per instruction form.
struct x87_timings_t {
    int32_t t[72];
};
static_assert(sizeof(x87_timings_t) == 288);
extern const x87_timings_t x87_timings_8087, x87_timings_287, x87_timings_387, x87_timings_486;
extern x87_timings_t x87_timings;

// Configuration choices that select the processor (written by the configuration reader).
extern int cpu_manufacturer; // maker slot 0-4 of the machine
extern int cpu;              // row within that maker's table
extern int fpu_type;
extern int cpu_use_dynarec;

// Derived by cpu_set.
extern const cpu_t *cpu_s;
extern const cpu_t cpu_fallback_row; // what cpu_s stands for before the first cpu_set
extern uint32_t CPUID;
extern int cpuspeed;
extern int is8086, is386, is486, hasfpu, cpu_iscyrix, has_vlb;
extern int cpu_busspeed, cpu_multi;
extern int isa_cycles;
extern int pci_burst_time, pci_nonburst_time;
extern uint8_t ccr0, ccr1, ccr2, ccr3, ccr4, ccr5, ccr6;
extern int cyrix_addr;
extern uint32_t cpu_features;
enum : uint32_t {
    CPU_FEATURE_RDTSC = 0x01,
    CPU_FEATURE_MSR = 0x02,
    CPU_FEATURE_MMX = 0x04,
    CPU_FEATURE_CR4 = 0x08,
    CPU_FEATURE_VME = 0x10,
    CPU_FEATURE_CX8 = 0x20,
    CPU_FEATURE_3DNOW = 0x40,
    CPU_FEATURE_SYSCALL = 0x80,
};
extern uint32_t cpu_CR4_mask;

// Model-specific register block (32 bytes, saved whole).
struct msr_t {
    uint32_t msr02;
    uint32_t msr0e;
    uint32_t msr11;
    uint32_t fcr;
    uint64_t fcr2;
    uint64_t fcr3;
};
static_assert(sizeof(msr_t) == 32);
extern msr_t msr;

// Cycle tiers of the 286-and-later handlers.
extern int timing_rr, timing_rm, timing_rml, timing_mr, timing_mm, timing_mml;
extern int timing_bt, timing_bnt;
extern int timing_int, timing_int_rm, timing_int_pm, timing_int_pm_outer;
extern int timing_iret_rm, timing_iret_v86, timing_iret_pm, timing_iret_pm_outer;
extern int timing_call_rm, timing_call_pm, timing_call_pm_gate, timing_call_pm_gate_inner;
extern int timing_retf_rm, timing_retf_pm, timing_retf_pm_outer;
extern int timing_jmp_rm, timing_jmp_pm, timing_jmp_pm_gate;
extern int timing_misaligned, cpu_cyrix_alignment;

// Wait states, turbo and speed.
extern int cpu_prefetch_width, cpu_prefetch_cycles;
extern int cpu_cycles_read, cpu_cycles_write, cpu_cycles_read_l, cpu_cycles_write_l;
extern int cpu_mem_prefetch_cycles, cpu_rom_prefetch_cycles;
extern int cpu_cache_int_enabled, cpu_cache_ext_enabled;
extern int cpu_waitstates;
extern int cpu_turbo, cpu_turbo_speed, cpu_nonturbo_speed;

// ---------------------------------------------------------------------------
// Instruction handler tables

// A handler takes the code bytes after its opcode byte; returns 0 to go on,
// nonzero when the instruction faulted or the block must end.
typedef int (*x86_op_t)(uint32_t fetchdat);

extern const x86_op_t *x86_opcodes, *x86_opcodes_0f;
// Installs the x87 escape maps of both handler copies for hasfpu (the no-coprocessor maps
// without one); cpu_set calls it.
void cpu_set_x87_maps();
// Replaces the DA, DB and DF maps of both copies with the P6-class ones (FCMOVcc, FCOMI).
void cpu_set_686_x87_maps();
extern const x86_op_t *x86_dynarec_opcodes, *x86_dynarec_opcodes_0f;
extern const x86_op_t *x86_opcodes_REPE, *x86_opcodes_REPNE, *x86_opcodes_3DNOW;
extern const x86_op_t *x86_dynarec_opcodes_REPE, *x86_dynarec_opcodes_REPNE, *x86_dynarec_opcodes_3DNOW;
extern const x86_op_t *x86_opcodes_d8_a16, *x86_opcodes_d8_a32, *x86_opcodes_d9_a16, *x86_opcodes_d9_a32;
extern const x86_op_t *x86_opcodes_da_a16, *x86_opcodes_da_a32, *x86_opcodes_db_a16, *x86_opcodes_db_a32;
extern const x86_op_t *x86_opcodes_dc_a16, *x86_opcodes_dc_a32, *x86_opcodes_dd_a16, *x86_opcodes_dd_a32;
extern const x86_op_t *x86_opcodes_de_a16, *x86_opcodes_de_a32, *x86_opcodes_df_a16, *x86_opcodes_df_a32;
extern const x86_op_t *x86_dynarec_opcodes_d8_a16, *x86_dynarec_opcodes_d8_a32, *x86_dynarec_opcodes_d9_a16,
    *x86_dynarec_opcodes_d9_a32;
extern const x86_op_t *x86_dynarec_opcodes_da_a16, *x86_dynarec_opcodes_da_a32, *x86_dynarec_opcodes_db_a16,
    *x86_dynarec_opcodes_db_a32;
extern const x86_op_t *x86_dynarec_opcodes_dc_a16, *x86_dynarec_opcodes_dc_a32, *x86_dynarec_opcodes_dd_a16,
    *x86_dynarec_opcodes_dd_a32;
extern const x86_op_t *x86_dynarec_opcodes_de_a16, *x86_dynarec_opcodes_de_a32, *x86_dynarec_opcodes_df_a16,
    *x86_dynarec_opcodes_df_a32;

void x86_setopcodes(const x86_op_t *opcodes, const x86_op_t *opcodes_0f, const x86_op_t *dynarec_opcodes,
                    const x86_op_t *dynarec_opcodes_0f);

// A repeated string instruction cut by its cycle budget keeps its decode, and the next step at
// the same CS:EIP continues it without fetching its bytes again, as the processor does between
// iterations: stores into the instruction's own bytes do not change it. Leaving the instruction
// (interrupt, trap, fault, SMI, CS load, reset, state load) drops the record, so the
// instruction is decoded afresh when it is returned to.
struct x86_rep_resume_t {
    x86_op_t handler; // the repeat form that was cut; null: nothing to continue
    x86seg_t *ea_seg;
    uint32_t op32;
    uint32_t lin;     // CS base + offset of the first prefix byte
    uint32_t next_pc; // offset after the opcode
    uint16_t status;  // cpu_cur_status at the cut
    uint8_t ssegs;
};
extern x86_rep_resume_t x86_rep_resume;
inline void x86_rep_resume_drop() { x86_rep_resume.handler = nullptr; }
// What the 286-and-later loops carry between slices beside cpu_state (prefetch model, cut
// repeat, decode temporaries), through fn as a save state's step; loading applies what fn read.
void cpu_386_state(void (*fn)(void *user, void *addr, size_t size), void *user, int loading);

// ---------------------------------------------------------------------------
// Operations

// CPU selection and identification. cpu_set applies a CPU row (the machine's row for the
// configured maker slot and row, see machines/model_cpu.h); null selects a stand-in 8088/4.77.
void cpu_set(const cpu_t *row);
uint32_t cpu_set_edx();

// Wait states, turbo and speed.
void cpu_update_waitstates();
void cpu_set_turbo(int turbo);
int cpu_get_turbo();
int cpu_get_speed();
void cpu_set_nonturbo_divider(int divider);

// Resets and dumps.
void resetx86();
void softresetx86();
void dumpregs();

// Execution loops: run one slice of `cycles` CPU cycles.
void execx86(int cycles);
void exec386(int cycles);
void exec386_dynarec(int cycles);

// Segment loads and the reset values of the segment caches.
void x86seg_reset();
int loadseg(uint16_t seg, x86seg_t *s);
void loadcs(uint16_t seg);

// Faults and interrupts of the 286-and-later cores.
void x86illegal();
void x86_int(int num);
void x86gpf(const char *s, uint16_t error);
void x86gpf_expected(const char *s, uint16_t error);
void x86ss(const char *s, uint16_t error);
void x86ts(const char *s, uint16_t error);
void x86np(const char *s, uint16_t error);
void x86_doabrt(int x86_abrt);

// Cyrix configuration ports 22h/23h.
uint8_t cyrix_read(uint16_t port, void *priv);
void cyrix_write(uint16_t port, uint8_t val, void *priv);

// ---------------------------------------------------------------------------
// What the interpreter shares with the recompiler

// 1 while DS (SS) is known flat (base 0, 4 GB, writable data), ES, FS or GS wide (the
// CPU_STATUS_NOTWIDE bits), in the block being translated; the segment loads clear them.
extern int codegen_flat_ds, codegen_flat_ss, codegen_flat_es, codegen_flat_fs, codegen_flat_gs;
// 1 once a translated instruction of the block being compiled has set the lazy flags; the
// handlers that replace the flags wholesale clear it.
extern int codegen_flags_changed;
// The x87 control word's rounding mode, for the code the recompiler generates (round_mxcsr).
void codegen_set_rounding_mode(int mode);

// The recompiler's cycle model for a CPU type: cpu_set chooses the kind, the recompiler maps
// it to its tables.
enum cpu_timing_kind_t : int {
    CPU_TIMING_486,
    CPU_TIMING_WINCHIP,
    CPU_TIMING_WINCHIP2,
    CPU_TIMING_PENTIUM,
    CPU_TIMING_686,
    CPU_TIMING_K6,
    CPU_TIMING_P6,
    CPU_TIMING_CYRIXIII,
    CPU_TIMING_KINDS
};
extern int cpu_timing_kind;

// Hooks the recompiler installs when it initialises; null without it.
// Runs the code block at CS base + pc, leaving any guest fault pending in abrt; null while
// no recompiler can run (every block is then interpreted).
extern void (*cpu_recompiler_run)();
// Deletes every compiled block (hard CPU reset).
extern void (*cpu_recompiler_reset)();
// Installs the cycle model of a cpu_timing_kind_t (cpu_set calls it).
extern void (*cpu_recompiler_set_timing)(int kind);

// x87 state helpers.
uint16_t x87_gettag();
void x87_settag(uint16_t tag_word);
void x87_dumpregs();
void x87_reset();

// Ends the current CPU loop at its next cycle check.
void stop_emulation_now();
