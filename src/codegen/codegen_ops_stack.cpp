// PUSH and POP translators and the stack accesses the call and return translators share.
// The stack size (stack32) is fixed at translation; a block is only entered with the stack
// size it was translated for.
#include "codegen/codegen_ops_stack.h"

using namespace codegen_ops;

namespace {

// IREG_TEMP3 = the 16-bit stack offset SP + d, wrapped at 64 KB.
void sp16_offset(ir_data_t *ir, uint32_t d)
{
    uop_MOVZX(ir, IREG_TEMP3, IREG_16(IREG_ESP));
    if (d) {
        uop_ADD_IMM(ir, IREG_TEMP3, IREG_TEMP3, d);
        uop_AND_IMM(ir, IREG_TEMP3, IREG_TEMP3, 0xFFFF);
    }
}

} // namespace

void codegen_ops::stack_push(ir_data_t *ir, int sz, int value, uint32_t imm)
{
    const uint32_t n = uint32_t(sz / 8);
    if (stack32) {
        uop_SUB_IMM(ir, IREG_TEMP3, IREG_ESP, n);
    } else {
        sp16_offset(ir, uint32_t(-int32_t(n)));
    }
    check_seg_limits(ir, &cpu_state.seg_ss, n - 1, stack32 != 0, IREG_TEMP3);
    if (value >= 0)
        uop_MEM_STORE_REG(ir, IREG_SS_BASE, IREG_TEMP3, value);
    else if (sz == 16)
        uop_MEM_STORE_IMM_16(ir, IREG_SS_BASE, IREG_TEMP3, imm & 0xFFFF);
    else
        uop_MEM_STORE_IMM_32(ir, IREG_SS_BASE, IREG_TEMP3, imm);
    stack_adjust(ir, uint32_t(-int32_t(n)));
}

void codegen_ops::stack_read(ir_data_t *ir, int dest, uint32_t offset)
{
    const uint32_t last = IREG_GET_SIZE(uint16_t(dest)) == IREG_SIZE_W ? 1 : 3;
    if (stack32) {
        if (!seg_flat_now(&cpu_state.seg_ss)) {
            uop_ADD_IMM(ir, IREG_TEMP3, IREG_ESP, offset);
            check_seg_limits(ir, &cpu_state.seg_ss, last, true, IREG_TEMP3);
        }
        uop_MEM_LOAD_REG_OFFSET(ir, dest, IREG_SS_BASE, IREG_ESP, offset);
    } else {
        sp16_offset(ir, offset);
        check_seg_limits(ir, &cpu_state.seg_ss, last, false, IREG_TEMP3);
        uop_MEM_LOAD_REG(ir, dest, IREG_SS_BASE, IREG_TEMP3);
    }
}

void codegen_ops::stack_adjust(ir_data_t *ir, uint32_t n)
{
    if (stack32)
        uop_ADD_IMM(ir, IREG_ESP, IREG_ESP, n);
    else
        uop_ADD_IMM(ir, IREG_16(IREG_ESP), IREG_16(IREG_ESP), n & 0xFFFF);
}

namespace {

uint32_t push_value(ir_data_t *ir, int sz, int value, uint32_t imm, uint32_t result)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_push(ir, sz, value, imm);
    return result;
}

// POP reg: the value is read before the stack pointer moves, and written after (POP SP
// leaves the popped value).
uint32_t pop_reg(ir_data_t *ir, int sz, int r, uint32_t op_pc)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    if (r == IREG_ESP) {
        stack_read(ir, temp(0, sz));
        stack_adjust(ir, uint32_t(sz / 8));
        uop_MOV(ir, greg(sz, r), temp(0, sz));
    } else {
        stack_read(ir, greg(sz, r));
        stack_adjust(ir, uint32_t(sz / 8));
    }
    return op_pc;
}

} // namespace

ROP_DECL(ropPUSH_r16) { return push_value(ir, 16, greg(16, opcode & 7), 0, op_pc); }
ROP_DECL(ropPUSH_r32) { return push_value(ir, 32, greg(32, opcode & 7), 0, op_pc); }
ROP_DECL(ropPOP_r16) { return pop_reg(ir, 16, opcode & 7, op_pc); }
ROP_DECL(ropPOP_r32) { return pop_reg(ir, 32, opcode & 7, op_pc); }

ROP_DECL(ropPUSH_imm_16)
{
    const uint32_t imm = fetch_imm(16, op_pc);
    mark(block, op_pc, 2);
    return push_value(ir, 16, -1, imm, op_pc + 2);
}
ROP_DECL(ropPUSH_imm_32)
{
    const uint32_t imm = fetch_imm(32, op_pc);
    mark(block, op_pc, 4);
    return push_value(ir, 32, -1, imm, op_pc + 4);
}
ROP_DECL(ropPUSH_imm_16_8)
{
    const uint32_t imm = uint32_t(int32_t(int8_t(fetch_imm(8, op_pc))));
    mark(block, op_pc, 1);
    return push_value(ir, 16, -1, imm & 0xFFFF, op_pc + 1);
}
ROP_DECL(ropPUSH_imm_32_8)
{
    const uint32_t imm = uint32_t(int32_t(int8_t(fetch_imm(8, op_pc))));
    mark(block, op_pc, 1);
    return push_value(ir, 32, -1, imm, op_pc + 1);
}

namespace {

// 8Fh: the value is read first; the operand's address is formed as after the increment (an
// ESP base counts it in), and the stack pointer moves only after the store.
uint32_t pop_rm(codeblock_t *block, ir_data_t *ir, int sz, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    const uint32_t n = uint32_t(sz / 8);
    mark(block, op_pc, 1);
    // An ESP base on a 16-bit stack sees ESP with only SP moved on (wrapping at 64 KB).
    const bool esp_base16 =
        !stack32 && (op_32 & 0x200) && !is_reg_form(fetchdat) && (fetchdat & 7) == 4 && ((fetchdat >> 8) & 7) == 4;
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_read(ir, temp(1, sz));
    if (is_reg_form(fetchdat)) {
        stack_adjust(ir, n);
        uop_MOV(ir, greg(sz, fetchdat & 7), temp(1, sz));
        return op_pc + 1;
    }
    x86seg_t *seg = codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, op_32, esp_base16 ? 0 : int(n));
    if (esp_base16) {
        // The address adds the pop's change of ESP: n, or n - 10000h when SP wraps.
        uop_MOV(ir, IREG_TEMP2, IREG_ESP);
        uop_ADD_IMM(ir, IREG_TEMP2 | IREG_SIZE_W, IREG_TEMP2 | IREG_SIZE_W, n);
        uop_SUB(ir, IREG_TEMP2, IREG_TEMP2, IREG_ESP);
        uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_TEMP2);
    }
    codegen_check_seg_write(block, ir, seg);
    check_mem(ir, seg, n, true, op_32);
    uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, temp(1, sz));
    stack_adjust(ir, n);
    return op_pc + 1;
}

} // namespace

ROP_DECL(ropPOP_W) { return pop_rm(block, ir, 16, fetchdat, op_32, op_pc); }
ROP_DECL(ropPOP_L) { return pop_rm(block, ir, 32, fetchdat, op_32, op_pc); }
