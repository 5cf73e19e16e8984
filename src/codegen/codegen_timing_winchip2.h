#pragma once
// WinChip 2 cycle model: MMX and 3DNow! pairs.
#include "codegen/codegen_timing_common.h"

void codegen_timing_winchip2_start();
void codegen_timing_winchip2_prefix(uint8_t prefix, uint32_t fetchdat);
void codegen_timing_winchip2_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t op_pc);
void codegen_timing_winchip2_block_start();
void codegen_timing_winchip2_block_end();
int codegen_timing_winchip2_jump_cycles();

// 32-bit timing entries shared with the Cyrix III model.
constexpr uint32_t WC2_FPU = 0x40000000u;      // tot, lat, ovl in bits 0-7, 8-15, 16-23
constexpr uint32_t WC2_BY_SIZE = 0x80000000u;  // 16-bit count in bits 0-7, 32-bit in 8-15
constexpr uint32_t WC2_PAIR_3DNOW = 0x04000000u;
constexpr uint32_t WC2_PAIR_MMX = 0x08000000u;
constexpr uint32_t WC2_PAIR_SHIFT = 0x10000000u;
constexpr uint32_t WC2_PAIR_MUL = 0x20000000u;
constexpr uint32_t WC2_PAIR_MASK = 0x3C000000u;
constexpr uint32_t WC2_F(int tot, int lat = 0, int ovl = 0)
{
    return WC2_FPU | (uint32_t)tot | ((uint32_t)lat << 8) | ((uint32_t)ovl << 16);
}
constexpr uint32_t WC2_SZ(int w, int d) { return WC2_BY_SIZE | (uint32_t)w | ((uint32_t)d << 8); }

// Issue state of the WinChip 2 and Cyrix III models (each has its own).
struct codegen_timing_wc2_state_t {
    int decode_delay, decode_delay_offset;
    int regmask_modified;
    int fpu_latency, fpu_st_latency[8];
};

struct codegen_timing_wc2_tables_t {
    timing_table_t<uint32_t, 256> main, t0f;
    timing_table_t<uint32_t, 8> g8x, g81, shift, f6, f7, ff;
    timing_table_t<uint32_t, 8> x87[8];
    std::array<uint32_t, 64> d9_reg, db_reg;
};

const codegen_timing_wc2_tables_t &codegen_timing_winchip2_tables();
// The timing and dependency table and index of an instruction on such tables.
struct codegen_timing_wc2_sel_t {
    const uint32_t *timings;
    const uint64_t *deps;
    int index;
};
codegen_timing_wc2_sel_t codegen_timing_wc2_select(const codegen_timing_wc2_tables_t &t, uint8_t last_prefix,
                                                   uint8_t opcode, uint32_t fetchdat);
int codegen_timing_wc2_check_agi(const codegen_timing_wc2_state_t &st, uint64_t deps, uint32_t fetchdat,
                                 int op_32);
void codegen_timing_wc2_instruction(codegen_timing_wc2_state_t &st, uint32_t e, uint64_t d, uint32_t fetchdat,
                                    int off, int op_32, int exec);
