#pragma once
// What the x87, MMX and 3DNow! translators share: the entries of both register-file uses,
// the x87 registers by stack position at translation time, the pops and pushes in both
// TOP modes, the memory-operand sequence and the mm/m64 source. Compiled results follow
// the interpreter's handlers exactly (pops empty the popped register, TOP stays within 0-7).
#include <cstdint>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "codegen/codegen_ir_defs.h"
#include "codegen/codegen_ops.h"
#include "codegen/codegen_ops_helpers.h"
#include "cpu/386_common.h"
#include "cpu/cpu.h"

#define ROP_FP_ARGS                                                                                \
    codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat, uint32_t op_32,          \
        uint32_t op_pc

// The 512 elements of a constexpr table a, for a C array initialiser.
#define ROP_TABLE_4(a, i) a[i], a[i + 1], a[i + 2], a[i + 3]
#define ROP_TABLE_16(a, i) ROP_TABLE_4(a, i), ROP_TABLE_4(a, i + 4), ROP_TABLE_4(a, i + 8), ROP_TABLE_4(a, i + 12)
#define ROP_TABLE_64(a, i) ROP_TABLE_16(a, i), ROP_TABLE_16(a, i + 16), ROP_TABLE_16(a, i + 32), ROP_TABLE_16(a, i + 48)
#define ROP_TABLE_256(a, i) ROP_TABLE_64(a, i), ROP_TABLE_64(a, i + 64), ROP_TABLE_64(a, i + 128), ROP_TABLE_64(a, i + 192)
#define ROP_TABLE_512(a) ROP_TABLE_256(a, 0), ROP_TABLE_256(a, 256)

namespace rop_fp {

constexpr int TAG_EMPTY_BYTE = 0, TAG_VALID_BYTE = 1, TAG_VALID_INT64 = 0x81;

// Stack position i at the TOP of translation time.
inline int phys(int i) { return (cpu_state.TOP + i) & 7; }
inline int st(int i) { return (IREG_ST0 + phys(i)) | IREG_SIZE_D; }
inline int tag(int i) { return (IREG_TAG0 + phys(i)) | IREG_SIZE_L; }
inline int st_i64(int i) { return (IREG_ST_I64_0 + phys(i)) | IREG_SIZE_Q; }
inline int mm(int n) { return (IREG_MM0 + (n & 7)) | IREG_SIZE_Q; }

constexpr int TEMP0_D = IREG_TEMP0_D | IREG_SIZE_D;
constexpr int TEMP0_Q = IREG_TEMP0_D | IREG_SIZE_Q;
constexpr int TEMP1_Q = IREG_TEMP1_D | IREG_SIZE_Q;
constexpr int TEMP0_L = IREG_TEMP0 | IREG_SIZE_L, TEMP0_W = IREG_TEMP0 | IREG_SIZE_W;
constexpr int TEMP1_L = IREG_TEMP1 | IREG_SIZE_L, TEMP1_W = IREG_TEMP1 | IREG_SIZE_W;
constexpr int TEMP2_L = IREG_TEMP2 | IREG_SIZE_L, TEMP3_L = IREG_TEMP3 | IREG_SIZE_L;

// MMX use puts TOP at 0 when the block runs, whatever TOP the block was entered with. In a
// block translated with relative TOP updates the x87 registers of later instructions can then
// not be found through the entry's TOP delta: those instructions stay interpreter calls. The
// mark names the block and the IR position of its first MMX instruction of that translation.
inline const codeblock_t *mmx_relative_block = nullptr;
inline int mmx_relative_pos = 0;
inline void note_mmx_use(const codeblock_t *block, const ir_data_t *ir)
{
    if (!(block->flags & BLOCK_FIXED_TOP) && !(mmx_relative_block == block && ir->wr_pos >= mmx_relative_pos)) {
        mmx_relative_block = block;
        mmx_relative_pos = ir->wr_pos;
    }
}

// x87 entry: false (nothing appended) when the CPU has no FPU, so that the interpreter's
// no-FPU handler runs, or after MMX use in a block with relative TOP updates. #NM is raised
// by UOP_FP_ENTER at the first x87 instruction of a run.
inline bool fpu_enter(const codeblock_t *block, ir_data_t *ir)
{
    if (!hasfpu)
        return false;
    if (!(block->flags & BLOCK_FIXED_TOP) && mmx_relative_block == block && ir->wr_pos >= mmx_relative_pos) {
        codegen_mmx_entered = 0; // the interpreter's handler may move TOP or change tags
        return false;
    }
    if (!codegen_fpu_entered)
        uop_gen_imm(UOP_FP_ENTER, ir, cpu_state.oldpc);
    codegen_fpu_entered = 1;
    codegen_mmx_entered = 0;
    return true;
}

// MMX and 3DNow! entry: false without the feature (the interpreter's handler raises #UD).
inline bool mmx_enter(const codeblock_t *block, ir_data_t *ir, int feature = CPU_FEATURE_MMX)
{
    if (!(cpu_features & CPU_FEATURE_MMX) || !(cpu_features & feature))
        return false;
    note_mmx_use(block, ir);
    if (!codegen_mmx_entered)
        uop_gen_imm(UOP_MMX_ENTER, ir, cpu_state.oldpc);
    codegen_mmx_entered = 1;
    codegen_fpu_entered = 0;
    return true;
}

// TOP moved by delta (pops +1, pushes -1), wrapped to 0-7 as the interpreter keeps it.
inline void move_top(codeblock_t *block, ir_data_t *ir, int delta)
{
    if (block->flags & BLOCK_FIXED_TOP) {
        uop_MOV_IMM(ir, IREG_TOP, uint32_t(cpu_state.TOP + delta) & 7);
    } else {
        uop_ADD_IMM(ir, IREG_TOP, IREG_TOP, uint32_t(delta));
        uop_AND_IMM(ir, IREG_TOP, IREG_TOP, 7);
    }
}
// Pops n registers: each is marked empty, as the interpreter's pop does.
inline void pop(codeblock_t *block, ir_data_t *ir, int n = 1)
{
    for (int i = 0; i < n; i++)
        uop_MOV_IMM(ir, tag(i), TAG_EMPTY_BYTE);
    move_top(block, ir, n);
}
// The value (and its tag) is already in position -1.
inline void push(codeblock_t *block, ir_data_t *ir) { move_top(block, ir, -1); }

// The memory operand: IREG_OLDPC for a fault, the address into IREG_EAADDR, the null
// selector test and the segment checks of a bytes-wide access. mod_pc is the offset of the
// ModRM byte.
struct mem_op_t {
    int base;      // IR register of the segment base
    x86seg_t *seg; // the segment record
    uint32_t next; // offset of the next instruction
};
inline mem_op_t mem_operand(codeblock_t *block, ir_data_t *ir, uint32_t fetchdat, uint32_t op_32, uint32_t mod_pc,
                            bool write, uint32_t bytes, bool strict = false)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    uint32_t pc = mod_pc;
    x86seg_t *seg = codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, &pc, op_32, 0);
    if (write)
        codegen_check_seg_write(block, ir, seg);
    else
        codegen_check_seg_read(block, ir, seg);
    codegen_ops::check_mem(ir, seg, bytes, write, op_32, strict);
    return {ireg_seg_base(seg), seg, pc + 1};
}

// Marks the bytes from the ModRM byte (offset from) up to next as code of the block.
inline void mark_operand_bytes(codeblock_t *block, uint32_t from, uint32_t next)
{
    codegen_mark_code_present_multibyte(block, cpu_state.seg_cs.base + from, next - from);
}

using codegen_ops::is_reg_form;

// The source operand of an mm, mm/m64 form (the low dword of memory, zero-extended, for
// low32): the rm register, or the operand loaded into TEMP0_Q. *next = the offset after the
// ModRM operand bytes.
inline int mmx_source(codeblock_t *block, ir_data_t *ir, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc,
                      bool low32, uint32_t *next)
{
    if (is_reg_form(fetchdat)) {
        *next = op_pc + 1;
        return mm(int(fetchdat & 7));
    }
    const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc, false, low32 ? 4 : 8);
    if (low32) {
        uop_MEM_LOAD_REG(ir, TEMP0_L, m.base, IREG_EAADDR);
        uop_MOVZX(ir, TEMP0_Q, TEMP0_L);
    } else {
        uop_MEM_LOAD_REG(ir, TEMP0_Q, m.base, IREG_EAADDR);
    }
    *next = m.next;
    return TEMP0_Q;
}

} // namespace rop_fp
