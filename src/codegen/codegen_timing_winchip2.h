#pragma once
// WinChip 2 cycle model: MMX and 3DNow! pairs.
#include "codegen/codegen_timing_common.h"

void codegen_timing_winchip2_start();
void codegen_timing_winchip2_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_winchip2_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_winchip2_block_start();
void codegen_timing_winchip2_block_end();
int codegen_timing_winchip2_jump_cycles();
