#pragma once
// The recompiler's IR between translation and compilation: the IR buffer of the block under
// translation, the per-instruction records the loop unroller reads, and the compiler entry.
#include <cstdint>

#include "codegen/codegen_ir_defs.h"

// One row per translated instruction of the block: the decode state the generated code holds
// before it, its first uop and the x87 TOP at translation.
struct codegen_instruction_t {
    uint32_t pc;
    int op_ssegs;
    x86seg_t *op_ea_seg;
    uint32_t op_32;
    int first_uop;
    int TOP;
};

constexpr int CODEGEN_MAX_INSTRUCTIONS = 50; // instructions per recompile pass
extern codegen_instruction_t codegen_instructions[CODEGEN_MAX_INSTRUCTIONS];

// The IR of the block under translation.
ir_data_t *codegen_get_ir_data();

// Loop unrolling request of the block under translation (0 = none).
extern int codegen_unroll_count, codegen_unroll_start, codegen_unroll_first_instruction;
void codegen_ir_set_unroll(int count, int start, int first_instruction);
int codegen_get_instruction_uop(codeblock_t *block, uint32_t pc, int *first_instruction, int *TOP);
int codegen_can_unroll_full(codeblock_t *block, ir_data_t *ir, uint32_t next_pc, uint32_t dest_pc);
void codegen_set_loop_start(ir_data_t *ir, int first_instruction);
