// Arithmetic and logic translators. Each leaves the lazy-flag record the interpreter would
// (kind, first and second operand zero-extended, result); the memory forms store before they
// write the record, so a faulting access leaves the previous instruction's flags in force.
#include "codegen/codegen_ops_arith.h"

#include "codegen/codegen_ops_lazy.h"
#include "cpu/x86_flags.h"

using namespace codegen_ops;

namespace {

enum : int { OP_ADD, OP_OR, OP_ADC, OP_SBB, OP_AND, OP_SUB, OP_XOR, OP_CMP, OP_TEST };

constexpr bool is_logic(int op) { return op == OP_OR || op == OP_AND || op == OP_XOR || op == OP_TEST; }
constexpr bool has_carry_in(int op) { return op == OP_ADC || op == OP_SBB; }
constexpr bool writes_dest(int op) { return op != OP_CMP && op != OP_TEST; }

int flags_kind(int op, int sz)
{
    const int base = is_logic(op)             ? FLAGS_ZN8
                     : op == OP_ADD           ? FLAGS_ADD8
                     : op == OP_ADC           ? FLAGS_ADC8
                     : op == OP_SBB           ? FLAGS_SBC8
                                              : FLAGS_SUB8;
    return base + size_index(sz);
}

// The second operand: a register reference or an immediate.
struct operand {
    bool is_imm;
    int reg;
    uint32_t imm;
};

void op_reg(ir_data_t *ir, int op, int d, int a, int b)
{
    switch (op) {
    case OP_ADD: case OP_ADC: uop_ADD(ir, d, a, b); break;
    case OP_OR: uop_OR(ir, d, a, b); break;
    case OP_AND: case OP_TEST: uop_AND(ir, d, a, b); break;
    case OP_XOR: uop_XOR(ir, d, a, b); break;
    default: uop_SUB(ir, d, a, b); break;
    }
}
void op_imm(ir_data_t *ir, int op, int d, int a, uint32_t imm)
{
    switch (op) {
    case OP_ADD: case OP_ADC: uop_ADD_IMM(ir, d, a, imm); break;
    case OP_OR: uop_OR_IMM(ir, d, a, imm); break;
    case OP_AND: case OP_TEST: uop_AND_IMM(ir, d, a, imm); break;
    case OP_XOR: uop_XOR_IMM(ir, d, a, imm); break;
    default: uop_SUB_IMM(ir, d, a, imm); break;
    }
}

// One ALU operation: out = a OP s (with the carry in for ADC and SBB), then the record.
// a is read before out is written. store_seg >= 0 stores out at [seg base + EAADDR] before
// the record. carry is the temporary that holds CF_SET() for ADC and SBB.
void alu(ir_data_t *ir, int op, int sz, int a, operand s, int out, int carry, int store_seg = -1)
{
    if (has_carry_in(op)) {
        // The scratch is a temporary the form writes only later.
        const int scratch = IREG_GET_REG(uint16_t(carry)) == IREG_TEMP1 ? IREG_TEMP2 : IREG_TEMP1;
        carry_in(ir, carry, scratch);
    }
    const bool record_first = store_seg < 0;
    auto record_operands = [&] {
        if (is_logic(op))
            return;
        widen(ir, IREG_FLAGS_OP1, a, sz);
        if (s.is_imm)
            uop_MOV_IMM(ir, IREG_FLAGS_OP2, s.imm);
        else
            widen(ir, IREG_FLAGS_OP2, s.reg, sz);
    };
    // The operands are recorded before a register destination is overwritten.
    if (record_first)
        record_operands();
    // The back end's logic operations with an immediate, and XOR, work in place.
    if (is_logic(op) && IREG_GET_REG(uint16_t(out)) != IREG_GET_REG(uint16_t(a))) {
        uop_MOV(ir, out, a);
        a = out;
    }
    if (s.is_imm)
        op_imm(ir, op, out, a, s.imm);
    else
        op_reg(ir, op, out, a, s.reg);
    if (has_carry_in(op))
        op_reg(ir, op, out, out, (carry & 0xFF) | size_bits(sz));
    if (store_seg >= 0)
        uop_MEM_STORE_REG(ir, store_seg, IREG_EAADDR, out);
    if (!record_first)
        record_operands();
    uop_MOV_IMM(ir, IREG_FLAGS_OP, uint32_t(flags_kind(op, sz)));
    // A 32-bit CMP or TEST has written the result record itself.
    if (sz != 32 || IREG_GET_REG(uint16_t(out)) != IREG_FLAGS_RES)
        widen(ir, IREG_FLAGS_RES, out, sz);
    codegen_flags_changed = 1;
}

// Where the result goes when the destination is the register d.
int result_reg(int op, int sz, int d) { return writes_dest(op) ? d : IREG_FLAGS_RES | size_bits(sz); }

// r/m OP= reg (rm_first) or reg OP= r/m; TEST and CMP only record.
uint32_t alu_modrm(codeblock_t *block, ir_data_t *ir, int op, int sz, bool rm_first, uint32_t fetchdat, uint32_t op_32,
                   uint32_t op_pc)
{
    mark(block, op_pc, 1);
    const int reg = greg(sz, (fetchdat >> 3) & 7);
    if (is_reg_form(fetchdat)) {
        const int rm = greg(sz, fetchdat & 7);
        const int d = rm_first ? rm : reg, s = rm_first ? reg : rm;
        alu(ir, op, sz, d, {false, s, 0}, result_reg(op, sz, d), temp(1, 32));
        return op_pc + 1;
    }
    const bool store = rm_first && writes_dest(op);
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, store, uint32_t(sz / 8));
    const int base = ireg_seg_base(seg);
    uop_MEM_LOAD_REG(ir, temp(0, sz), base, IREG_EAADDR);
    if (store)
        alu(ir, op, sz, temp(0, sz), {false, reg, 0}, temp(1, sz), temp(3, 32), base);
    else if (rm_first)
        alu(ir, op, sz, temp(0, sz), {false, reg, 0}, IREG_FLAGS_RES | size_bits(sz), temp(3, 32));
    else
        alu(ir, op, sz, reg, {false, temp(0, sz), 0}, result_reg(op, sz, reg), temp(3, 32));
    return op_pc + 1;
}

// AL, AX or EAX with an immediate at op_pc.
uint32_t alu_acc(codeblock_t *block, ir_data_t *ir, int op, int sz, uint32_t op_pc)
{
    const int acc = greg(sz, 0);
    const uint32_t len = uint32_t(sz / 8);
    if (sz == 32 && runtime_immediates(block)) {
        load_imm_runtime(block, ir, temp(0, 32), 32, op_pc);
        alu(ir, op, sz, acc, {false, temp(0, 32), 0}, result_reg(op, sz, acc), temp(1, 32));
        return op_pc + len;
    }
    const uint32_t imm = fetch_imm(sz, op_pc);
    alu(ir, op, sz, acc, {true, 0, imm}, result_reg(op, sz, acc), temp(1, 32));
    mark(block, op_pc, len);
    return op_pc + len;
}

// The immediate groups: the operation in ModRM.reg, an immediate of imm_sz bytes after the
// operand (sign-extended to sz from a byte in 83h).
uint32_t alu_group(codeblock_t *block, ir_data_t *ir, int sz, int imm_sz, uint32_t fetchdat, uint32_t op_32,
                   uint32_t op_pc)
{
    static constexpr int ops[8] = {OP_ADD, OP_OR, OP_ADC, OP_SBB, OP_AND, OP_SUB, OP_XOR, OP_CMP};
    const int op = ops[(fetchdat >> 3) & 7];
    mark(block, op_pc, 1);
    const bool reg_form = is_reg_form(fetchdat);
    x86seg_t *seg = nullptr;
    int base = -1;
    if (!reg_form) {
        seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, writes_dest(op), uint32_t(sz / 8));
        base = ireg_seg_base(seg);
        uop_MEM_LOAD_REG(ir, temp(0, sz), base, IREG_EAADDR);
    }
    const uint32_t imm_off = op_pc + 1;
    const uint32_t mask = sz == 8 ? 0xFFu : sz == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    operand s{true, 0, 0};
    // Only word and dword immediates are read at run time in blocks rebuilt after code writes.
    if (imm_sz > 1 && runtime_immediates(block)) {
        const int t = temp(reg_form ? 0 : 2, sz);
        load_imm_runtime(block, ir, t, imm_sz * 8, imm_off);
        s = {false, t, 0};
    } else {
        const uint32_t raw = fetch_imm(imm_sz * 8, imm_off);
        s.imm = (imm_sz == 1 && sz != 8 ? uint32_t(int32_t(int8_t(raw))) : raw) & mask;
        mark(block, imm_off, uint32_t(imm_sz));
    }
    if (reg_form) {
        const int d = greg(sz, fetchdat & 7);
        alu(ir, op, sz, d, s, result_reg(op, sz, d), temp(1, 32));
    } else if (writes_dest(op)) {
        alu(ir, op, sz, temp(0, sz), s, temp(1, sz), temp(3, 32), base);
    } else {
        alu(ir, op, sz, temp(0, sz), s, IREG_FLAGS_RES | size_bits(sz), temp(3, 32));
    }
    return imm_off + uint32_t(imm_sz);
}

// INC and DEC keep CF: the carry of the last flag-setting operation is folded into FLAGS
// first, unless the block's code has just recorded an INC or DEC kind (CF already there).
void carry_fold(ir_data_t *ir) { codegen_ops::carry_fold(ir, IREG_TEMP1, IREG_TEMP2); }

// d = s + 1 or s - 1.
void step(ir_data_t *ir, bool dec, int d, int s)
{
    if (dec)
        uop_SUB_IMM(ir, d, s, 1);
    else
        uop_ADD_IMM(ir, d, s, 1);
}

// The record after the first operand: the result, the 1 and the kind.
void incdec_record(ir_data_t *ir, bool dec, int sz, int res)
{
    widen(ir, IREG_FLAGS_RES, res, sz);
    uop_MOV_IMM(ir, IREG_FLAGS_OP2, 1);
    uop_MOV_IMM(ir, IREG_FLAGS_OP, uint32_t((dec ? FLAGS_DEC8 : FLAGS_INC8) + size_index(sz)));
}

// A register operand: its old value is recorded before it changes.
void incdec_reg(ir_data_t *ir, bool dec, int sz, int r)
{
    widen(ir, IREG_FLAGS_OP1, r, sz);
    step(ir, dec, r, r);
    incdec_record(ir, dec, sz, r);
}

uint32_t incdec_r(ir_data_t *ir, bool dec, int sz, uint8_t opcode, uint32_t op_pc)
{
    carry_fold(ir);
    incdec_reg(ir, dec, sz, greg(sz, opcode & 7));
    codegen_flags_changed = 1;
    return op_pc;
}

} // namespace

#define ROP_ALU_DEFS(N, OP)                                                                                           \
    ROP_DECL(rop##N##_b_rmw) { return alu_modrm(block, ir, OP, 8, true, fetchdat, op_32, op_pc); }                  \
    ROP_DECL(rop##N##_w_rmw) { return alu_modrm(block, ir, OP, 16, true, fetchdat, op_32, op_pc); }                 \
    ROP_DECL(rop##N##_l_rmw) { return alu_modrm(block, ir, OP, 32, true, fetchdat, op_32, op_pc); }                 \
    ROP_DECL(rop##N##_b_rm) { return alu_modrm(block, ir, OP, 8, false, fetchdat, op_32, op_pc); }                  \
    ROP_DECL(rop##N##_w_rm) { return alu_modrm(block, ir, OP, 16, false, fetchdat, op_32, op_pc); }                 \
    ROP_DECL(rop##N##_l_rm) { return alu_modrm(block, ir, OP, 32, false, fetchdat, op_32, op_pc); }                 \
    ROP_DECL(rop##N##_AL_imm) { return alu_acc(block, ir, OP, 8, op_pc); }                                           \
    ROP_DECL(rop##N##_AX_imm) { return alu_acc(block, ir, OP, 16, op_pc); }                                          \
    ROP_DECL(rop##N##_EAX_imm) { return alu_acc(block, ir, OP, 32, op_pc); }
ROP_ALU_DEFS(ADD, OP_ADD)
ROP_ALU_DEFS(OR, OP_OR)
ROP_ALU_DEFS(ADC, OP_ADC)
ROP_ALU_DEFS(SBB, OP_SBB)
ROP_ALU_DEFS(AND, OP_AND)
ROP_ALU_DEFS(SUB, OP_SUB)
ROP_ALU_DEFS(XOR, OP_XOR)
ROP_ALU_DEFS(CMP, OP_CMP)
#undef ROP_ALU_DEFS

ROP_DECL(rop80) { return alu_group(block, ir, 8, 1, fetchdat, op_32, op_pc); }
ROP_DECL(rop81_w) { return alu_group(block, ir, 16, 2, fetchdat, op_32, op_pc); }
ROP_DECL(rop81_l) { return alu_group(block, ir, 32, 4, fetchdat, op_32, op_pc); }
ROP_DECL(rop83_w) { return alu_group(block, ir, 16, 1, fetchdat, op_32, op_pc); }
ROP_DECL(rop83_l) { return alu_group(block, ir, 32, 1, fetchdat, op_32, op_pc); }


ROP_DECL(ropINC_r16) { return incdec_r(ir, false, 16, opcode, op_pc); }
ROP_DECL(ropINC_r32) { return incdec_r(ir, false, 32, opcode, op_pc); }
ROP_DECL(ropDEC_r16) { return incdec_r(ir, true, 16, opcode, op_pc); }
ROP_DECL(ropDEC_r32) { return incdec_r(ir, true, 32, opcode, op_pc); }

// FEh: ModRM.reg 0 is INC, every other value DEC (as the handler decodes it). The memory form
// stores before it records. Leaves codegen_flags_changed as it was.
ROP_DECL(ropINCDEC)
{
    mark(block, op_pc, 1);
    carry_fold(ir);
    const bool dec = ((fetchdat >> 3) & 7) != 0;
    if (is_reg_form(fetchdat)) {
        incdec_reg(ir, dec, 8, greg(8, fetchdat & 7));
        return op_pc + 1;
    }
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, 1);
    const int base = ireg_seg_base(seg);
    uop_MEM_LOAD_REG(ir, temp(0, 8), base, IREG_EAADDR);
    step(ir, dec, temp(1, 8), temp(0, 8));
    uop_MEM_STORE_REG(ir, base, IREG_EAADDR, temp(1, 8));
    uop_MOVZX(ir, IREG_FLAGS_OP1, temp(0, 8));
    incdec_record(ir, dec, 8, temp(1, 8));
    return op_pc + 1;
}

ROP_DECL(ropTEST_b_rm) { return alu_modrm(block, ir, OP_TEST, 8, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropTEST_w_rm) { return alu_modrm(block, ir, OP_TEST, 16, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropTEST_l_rm) { return alu_modrm(block, ir, OP_TEST, 32, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropTEST_AL_imm) { return alu_acc(block, ir, OP_TEST, 8, op_pc); }
ROP_DECL(ropTEST_AX_imm) { return alu_acc(block, ir, OP_TEST, 16, op_pc); }
ROP_DECL(ropTEST_EAX_imm) { return alu_acc(block, ir, OP_TEST, 32, op_pc); }
