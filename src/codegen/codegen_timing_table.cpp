// The installed cycle model and its choice by the CPU's timing kind.
#include "codegen/codegen_timing_486.h"
#include "codegen/codegen_timing_common.h"

// The 486 model until cpu_set installs the configured CPU's (through codegen_timing_select).
void (*codegen_timing_start)() = codegen_timing_486_start;
// The initialisers in this group name the 486 model's hooks directly, so the pointers are usable
// before codegen_timing_select has run.
void (*codegen_timing_prefix)(uint8_t prefix, uint32_t fetchdat) = codegen_timing_486_prefix;
void (*codegen_timing_opcode)(uint8_t opcode, uint32_t fetchdat, int op_32,
                              uint32_t op_pc) = codegen_timing_486_opcode;
void (*codegen_timing_block_start)() = codegen_timing_486_block_start;
void (*codegen_timing_block_end)() = codegen_timing_486_block_end;
int (*codegen_timing_jump_cycles)() = codegen_timing_486_jump_cycles;

// Copies all six hooks together. Each model keeps its own state between hooks, so pointers taken
// from two models would leave, for instance, one model's block_start resetting state that the
// other's opcode never reads.
void codegen_timing_set(const codegen_timing_t *timing)
{
    codegen_timing_start = timing->start;
    codegen_timing_prefix = timing->prefix;
    codegen_timing_opcode = timing->opcode;
    codegen_timing_block_start = timing->block_start;
    codegen_timing_block_end = timing->block_end;
    codegen_timing_jump_cycles = timing->jump_cycles;
}

void codegen_timing_select(int kind)
{
    // The timing kind is the index, so the order here must follow the numbering of the kinds. A
    // kind added without an entry would leave a null pointer for codegen_timing_set to
    // dereference.
    static const codegen_timing_t *const models[CPU_TIMING_KINDS] = {
        &codegen_timing_486, &codegen_timing_winchip, &codegen_timing_winchip2, &codegen_timing_pentium,
        &codegen_timing_686, &codegen_timing_k6,      &codegen_timing_p6,       &codegen_timing_cyrixiii};
    // A kind below 0 or from CPU_TIMING_KINDS up falls back to the 486 model.
    codegen_timing_set(kind >= 0 && kind < CPU_TIMING_KINDS ? models[kind] : &codegen_timing_486);
}
