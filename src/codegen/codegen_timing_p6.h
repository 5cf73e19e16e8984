#pragma once
// P6 cycle model: 4-1-1 decode, renaming and issue ports.
#include "codegen/codegen_timing_common.h"

void codegen_timing_p6_start();
void codegen_timing_p6_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_p6_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_p6_block_start();
void codegen_timing_p6_block_end();
int codegen_timing_p6_jump_cycles();

// Execution units and issue ports of the model.
extern const int nr_units;
extern const int nr_ports;
