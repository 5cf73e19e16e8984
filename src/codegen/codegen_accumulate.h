#pragma once
// Cycle and instruction accumulators of a recompile pass, and the loaders of run-time
// immediates that straddle a page end.
#include <cstdint>

#include "codegen/codegen_ir_defs.h"

enum { ACCREG_INS = 0, ACCREG_CYCLES = 1, ACCREG_COUNT };

struct acc_reg_t {
    int count;    // addition still pending
    int dest_reg; // IR register it is added to
};
extern acc_reg_t acc_regs[ACCREG_COUNT];

void codegen_accumulate(int index, int delta);
// Emits the pending additions (instructions, then cycles) and clears them.
void codegen_accumulate_flush(ir_data_t *ir);
void codegen_accumulate_reset();

// dest = the 16-bit value at linear addr (page offset FFFh), read when the block runs.
void LOAD_IMMEDIATE_FROM_RAM_16_unaligned(codeblock_t *block, ir_data_t *ir, int dest, uint32_t addr);
// dest = the 32-bit value at linear addr (addr & 3 nonzero), read when the block runs.
void LOAD_IMMEDIATE_FROM_RAM_32_unaligned(codeblock_t *block, ir_data_t *ir, int dest, uint32_t addr);
