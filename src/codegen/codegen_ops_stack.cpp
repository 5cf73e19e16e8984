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
    if (stack32) {
        uop_MEM_LOAD_REG_OFFSET(ir, dest, IREG_SS_BASE, IREG_ESP, offset);
    } else {
        sp16_offset(ir, offset);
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

// PUSH of a segment selector (ES 06h, CS 0Eh, SS 16h, DS 1Eh; FS, GS after 0Fh).
int seg_of_push(uint8_t opcode)
{
    switch (opcode) {
    case 0x06: return IREG_ES_SEL;
    case 0x0E: return IREG_CS_SEL;
    case 0x16: return IREG_SS_SEL;
    case 0x1E: return IREG_DS_SEL;
    case 0xA0: return IREG_FS_SEL;
    default: return IREG_GS_SEL; // 0Fh A8h
    }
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
ROP_DECL(ropPUSH_imm_b16)
{
    const uint32_t imm = uint32_t(int32_t(int8_t(fetch_imm(8, op_pc))));
    mark(block, op_pc, 1);
    return push_value(ir, 16, -1, imm & 0xFFFF, op_pc + 1);
}
ROP_DECL(ropPUSH_imm_b32)
{
    const uint32_t imm = uint32_t(int32_t(int8_t(fetch_imm(8, op_pc))));
    mark(block, op_pc, 1);
    return push_value(ir, 32, -1, imm, op_pc + 1);
}

ROP_DECL(ropPUSH_seg_16) { return push_value(ir, 16, seg_of_push(opcode) | IREG_SIZE_W, 0, op_pc); }
ROP_DECL(ropPUSH_seg_32)
{
    // A dword push of a selector writes it zero-extended.
    uop_MOVZX(ir, IREG_TEMP0, seg_of_push(opcode) | IREG_SIZE_W);
    return push_value(ir, 32, IREG_TEMP0, 0, op_pc);
}
