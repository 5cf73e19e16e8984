#pragma once
// 486 cycle model (also every CPU older than the WinChip).
#include "codegen/codegen_timing_common.h"

void codegen_timing_486_start();
void codegen_timing_486_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_486_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_486_block_start();
void codegen_timing_486_block_end();
int codegen_timing_486_jump_cycles();

// Tables the WinChip model shares with the 486 (winchip: its one differing 0F entry).
timing_table_t<uint64_t, 256> codegen_timing_486_main_table(bool winchip);
timing_table_t<uint64_t, 256> codegen_timing_486_0f_table(bool winchip);
void codegen_timing_486_group_tables(codegen_timing_486_tables_t &t);
