/*
 * Declares the six hooks of the WinChip cycle model, which are called through the codegen_timing
 * pointers once the model is installed.
 */
#pragma once
// WinChip cycle model.
#include "codegen/codegen_timing_common.h"

void codegen_timing_winchip_start();
void codegen_timing_winchip_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_winchip_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_winchip_block_start();
void codegen_timing_winchip_block_end();
int codegen_timing_winchip_jump_cycles();
