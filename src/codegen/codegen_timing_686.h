/*
 * Declares two sets of six functions, one set for each cycle model, with signatures that match the
 * codegen_timing_* function pointers in codegen_timing_common.h, so either set can be installed as
 * a whole behind those pointers.
 */
#pragma once
// Cyrix 6x86 (X/Y pipes) and Cyrix III cycle models.
#include "codegen/codegen_timing_common.h"

void codegen_timing_686_start();
void codegen_timing_686_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_686_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_686_block_start();
void codegen_timing_686_block_end();
int codegen_timing_686_jump_cycles();
void codegen_timing_cyrixiii_start();
void codegen_timing_cyrixiii_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_cyrixiii_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_cyrixiii_block_start();
void codegen_timing_cyrixiii_block_end();
int codegen_timing_cyrixiii_jump_cycles();
