#pragma once
// K6 cycle model: decoders and execution units on a timeline.
#include "codegen/codegen_timing_common.h"

void codegen_timing_k6_start();
void codegen_timing_k6_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_k6_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_k6_block_start();
void codegen_timing_k6_block_end();
int codegen_timing_k6_jump_cycles();
