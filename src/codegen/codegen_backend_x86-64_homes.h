#pragma once
// Accessors of the IR registers' homes for the register allocator: fields of cpu_state (by
// host address), slots of the block's frame (by offset above RSP), and x87 tag/ST/MM
// elements selected through the run-time TOP. Each emits one instruction (four for the
// run-time TOP forms, which use RCX as scratch) at the current write position.
// The cpu_state forms are the move emitters themselves, the frame forms those with RSP as
// base; the immediate stores write the low 8, 16 or 32 bits of imm.
#include <cstdint>

#include "codegen/codegen_block.h"
#include "codegen/codegen_emit.h"
#include "codegen/codegen_emit_sse.h"

namespace homes_detail {

template <auto Emit> void frame_read(codeblock_t *block, int host_reg, int stack_offset)
{
    Emit(block, host_reg, HOST_REG_ESP, stack_offset);
}
template <auto Emit, typename T> void frame_write(codeblock_t *block, int stack_offset, T v)
{
    Emit(block, HOST_REG_ESP, stack_offset, v);
}

} // namespace homes_detail

// (block, host_reg, p)
inline constexpr auto &codegen_direct_read_8 = host_x86_MOV8_REG_ABS;
inline constexpr auto &codegen_direct_read_16 = host_x86_MOV16_REG_ABS;
inline constexpr auto &codegen_direct_read_32 = host_x86_MOV32_REG_ABS;
inline constexpr auto &codegen_direct_read_64 = host_x86_MOVQ_XREG_ABS;
inline constexpr auto &codegen_direct_read_pointer = host_x86_MOV64_REG_ABS;
inline constexpr auto &codegen_direct_read_double = host_x86_MOVQ_XREG_ABS;

// (block, p, host_reg) and (block, p, imm)
inline constexpr auto &codegen_direct_write_8 = host_x86_MOV8_ABS_REG;
inline constexpr auto &codegen_direct_write_16 = host_x86_MOV16_ABS_REG;
inline constexpr auto &codegen_direct_write_32 = host_x86_MOV32_ABS_REG;
inline constexpr auto &codegen_direct_write_64 = host_x86_MOVQ_ABS_XREG;
inline constexpr auto &codegen_direct_write_double = host_x86_MOVQ_ABS_XREG;
inline constexpr auto &codegen_direct_write_ptr = host_x86_MOV64_ABS_REG;
inline constexpr auto &codegen_direct_write_pointer = host_x86_MOV64_ABS_REG;
inline constexpr auto &codegen_direct_write_8_imm = host_x86_MOV8_ABS_IMM;
inline constexpr auto &codegen_direct_write_16_imm = host_x86_MOV16_ABS_IMM;
inline constexpr auto &codegen_direct_write_32_imm = host_x86_MOV32_ABS_IMM;

// (block, host_reg, stack_offset) and (block, stack_offset, host_reg or imm)
inline constexpr auto &codegen_direct_read_16_stack =
    homes_detail::frame_read<host_x86_MOV16_REG_BASE_OFFSET>;
inline constexpr auto &codegen_direct_read_32_stack =
    homes_detail::frame_read<host_x86_MOV32_REG_BASE_OFFSET>;
inline constexpr auto &codegen_direct_read_64_stack =
    homes_detail::frame_read<host_x86_MOVQ_XREG_BASE_OFFSET>;
inline constexpr auto &codegen_direct_read_pointer_stack =
    homes_detail::frame_read<host_x86_MOV64_REG_BASE_OFFSET>;
inline constexpr auto &codegen_direct_read_double_stack = codegen_direct_read_64_stack;
inline constexpr auto &codegen_direct_write_32_stack =
    homes_detail::frame_write<host_x86_MOV32_BASE_OFFSET_REG, int>;
inline constexpr auto &codegen_direct_write_64_stack =
    homes_detail::frame_write<host_x86_MOVQ_BASE_OFFSET_XREG, int>;
inline constexpr auto &codegen_direct_write_pointer_stack =
    homes_detail::frame_write<host_x86_MOV64_BASE_OFFSET_REG, int>;
inline constexpr auto &codegen_direct_write_double_stack = codegen_direct_write_64_stack;
inline constexpr auto &codegen_direct_write_32_imm_stack =
    homes_detail::frame_write<host_x86_MOV32_BASE_OFFSET_IMM, uint32_t>;

// base: element 0 of cpu_state.tag, ST or MM; reg_idx 0..7, the physical register at
// translation time; the element reached is (reg_idx + TOP delta) & 7.
void codegen_direct_read_st_8(codeblock_t *block, int host_reg, void *base, int reg_idx);
void codegen_direct_read_st_64(codeblock_t *block, int host_reg, void *base, int reg_idx);
inline constexpr auto &codegen_direct_read_st_double = codegen_direct_read_st_64;
void codegen_direct_write_st_8(codeblock_t *block, void *base, int reg_idx, int host_reg);
void codegen_direct_write_st_64(codeblock_t *block, void *base, int reg_idx, int host_reg);
inline constexpr auto &codegen_direct_write_st_double = codegen_direct_write_st_64;
