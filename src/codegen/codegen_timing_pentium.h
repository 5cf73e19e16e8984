#pragma once
// Pentium cycle model: U/V pairing, interlocks and x87 latencies.
#include "codegen/codegen_timing_common.h"

void codegen_timing_pentium_start();
void codegen_timing_pentium_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_pentium_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_pentium_block_start();
void codegen_timing_pentium_block_end();
int codegen_timing_pentium_jump_cycles();
