#pragma once
// The recompiler's interface to the rest of the emulator.
#include <cstdint>

#include "core/mem.h" // codegen_in_recompile, recomp_page
#include "cpu/cpu.h"

// A cycle model of the recompiler.
struct codegen_timing_t {
    void (*start)();
    void (*prefix)(uint8_t prefix, uint32_t fetchdat);
    void (*opcode)(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
    void (*block_start)();
    void (*block_end)();
    int (*jump_cycles)();
};

extern const codegen_timing_t codegen_timing_486, codegen_timing_winchip, codegen_timing_winchip2,
    codegen_timing_pentium, codegen_timing_686, codegen_timing_k6, codegen_timing_p6,
    codegen_timing_cyrixiii;
void codegen_timing_set(const codegen_timing_t *timing);
// Installs the model of a cpu_timing_kind_t (the hook cpu_set calls); 486 for an unknown kind.
void codegen_timing_select(int kind);

// Once per content load: the code arena, the back end and the free block list; installs the
// CPU's recompiler hooks (cpu/cpu.h): block runner (while the arena is usable), reset, timing.
void codegen_init();
void codegen_close();
void codegen_flush();
// Deletes every compiled block (hard CPU reset, state load).
void codegen_reset();
// Builds the back end's shared routines in the code arena (part of codegen_init).
void codegen_backend_init();
// 1 while the code arena is mapped and the back end built; 0 when the host refused executable
// memory: then every block runs in the interpreter.
extern int codegen_available;

// codegen_flat_ds/ss, codegen_flags_changed and codegen_set_rounding_mode are the CPU's (cpu/cpu.h).

// Runs the code block at CS base + pc; leaves any guest fault pending in abrt.
void exec_recompiler();

// Linear address and physical page of the last block start the loop translated.
extern uint32_t get_phys_virt, get_phys_phys;
extern int inrecomp; // compiled code is running
// Recompile passes begun and compiled-block runs begun by the block loop (the blocks entered
// from other blocks count in codegen_stats); read and cleared once per emulated second.
extern int cpu_new_blocks, cpu_recomp_blocks;
// Totals since the recompiler was initialised, for the exit report of the frontends.
struct codegen_stats_t {
    uint64_t recompile_passes;
    uint64_t blocks_compiled;
    uint64_t block_runs;
    // Instructions of the compiled blocks run, counted once per block run (unrolled passes and
    // early exits aside), and how many of them were handler calls.
    uint64_t ins_run, calls_run;
};
// The runs of blocks entered from other blocks are counted per block: this adds them to the
// totals (and to codegen_link_runs); call it before reading them.
void codegen_stats_fold();
// Defined in codegen_state.cpp; hidden, so the block loop reaches it as directly as in its own unit.
#pragma GCC visibility push(hidden)
alignas(32) extern codegen_stats_t codegen_stats;
#pragma GCC visibility pop

// Translation state of the block being translated, reset at the start of every pass.
extern int codegen_fpu_entered, codegen_mmx_entered;
extern int codegen_fpu_loaded_iq[8];

// Host addresses of the shared routines that raise #GP(0) (#SS(0)) and leave the block.
extern void *codegen_gpf_rout;
extern void *codegen_ss_rout;
