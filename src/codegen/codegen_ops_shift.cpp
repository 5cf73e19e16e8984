// Shift and rotate translators: C0h/C1h (count byte), D0h/D1h (count 1), D2h/D3h (count in CL),
// and SHLD/SHRD by a count byte. RCL and RCR stay interpreter calls.
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"

using namespace codegen_ops;

namespace {

enum { SH_ROL = 0, SH_ROR = 1, SH_SHL = 4, SH_SHR = 5, SH_SAL = 6, SH_SAR = 7 };
enum { COUNT_IMM, COUNT_1, COUNT_CL };

bool is_rotate_through_carry(uint32_t fetchdat) { return (fetchdat & 0x30) == 0x10; }

// The operation of ModRM.reg on the operand (the register, or IREG_TEMP0 already loaded from B +
// IREG_EAADDR) by count (imm), or by IREG_TEMP2 when variable. Returns op_pc + 1.
uint32_t shift_common(ir_data_t *ir, uint32_t fetchdat, uint32_t op_pc, x86seg_t *seg, int sz, uint32_t count,
                      bool variable)
{
    const int op = int(fetchdat >> 3) & 7;
    const uint32_t si = uint32_t(size_index(sz));
    const bool mem = seg != nullptr;
    const int r = mem ? temp(0, sz) : greg(sz, int(fetchdat & 7));
    auto operate = [&](uint32_t imm_kind, uint32_t reg_kind, int dest, int src) {
        if (variable)
            uop_gen_reg_dst_src2(reg_kind, ir, dest, src, IREG_TEMP2);
        else
            uop_gen_reg_dst_src_imm(imm_kind, ir, dest, src, count);
    };
    auto count_into_op2 = [&] {
        if (variable)
            uop_MOV(ir, IREG_FLAGS_OP2, IREG_TEMP2);
        else
            uop_MOV_IMM(ir, IREG_FLAGS_OP2, count);
    };
    switch (op) {
    case SH_ROL:
    case SH_ROR: {
        // The rotate kinds keep ZF, SF, PF and AF in FLAGS: fold the pending ones first.
        // (IREG_TEMP0 may hold the operand and IREG_TEMP2 the count.)
        flags_rebuild_compiled(ir, IREG_TEMP1, IREG_TEMP3);
        const bool left = op == SH_ROL;
        operate(left ? UOP_ROL_IMM : UOP_ROR_IMM, left ? UOP_ROL : UOP_ROR, r, r);
        if (mem)
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, r);
        uop_MOV_IMM(ir, IREG_FLAGS_OP, (left ? FLAGS_ROL8 : FLAGS_ROR8) + si);
        widen(ir, IREG_FLAGS_RES, r, sz);
        break;
    }
    case SH_SHL:
    case SH_SAL:
    case SH_SHR:
    case SH_SAR: {
        const uint32_t imm_kind = op == SH_SHR ? UOP_SHR_IMM : op == SH_SAR ? UOP_SAR_IMM : UOP_SHL_IMM;
        const uint32_t reg_kind = op == SH_SHR ? UOP_SHR : op == SH_SAR ? UOP_SAR : UOP_SHL;
        const uint32_t kind = (op == SH_SHR ? FLAGS_SHR8 : op == SH_SAR ? FLAGS_SAR8 : FLAGS_SHL8) + si;
        if (mem) {
            const int res = temp(1, sz);
            operate(imm_kind, reg_kind, res, r);
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, res);
            widen(ir, IREG_FLAGS_OP1, r, sz);
            count_into_op2();
            uop_MOV_IMM(ir, IREG_FLAGS_OP, kind);
            widen(ir, IREG_FLAGS_RES, res, sz);
        } else {
            widen(ir, IREG_FLAGS_OP1, r, sz);
            operate(imm_kind, reg_kind, r, r);
            count_into_op2();
            uop_MOV_IMM(ir, IREG_FLAGS_OP, kind);
            widen(ir, IREG_FLAGS_RES, r, sz);
        }
        break;
    }
    default:
        return 0;
    }
    codegen_flags_changed = 1;
    return op_pc + 1;
}

template <int SZ, int COUNT> uint32_t rop_shift(ROP_ARGS)
{
    (void)opcode;
    if (is_rotate_through_carry(fetchdat))
        return 0;
    if constexpr (COUNT == COUNT_CL) {
        // A zero count changes nothing and is left to the interpreter: at run time through the
        // exit before the instruction, at translation (and as a block's first instruction,
        // which would otherwise leave at once on every entry) by declining.
        if (!(cpu_state.regs[1].b.l & 0x1F) || !block->ins)
            return 0;
        uop_AND_IMM(ir, IREG_TEMP2, IREG_ECX, 0x1F);
        uop_CMP_IMM_JZ(ir, IREG_TEMP2, 0, codegen_exit_rout);
    }
    mark(block, op_pc, 1);
    x86seg_t *seg = nullptr;
    if (!is_reg_form(fetchdat)) {
        seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, SZ / 8);
        uop_MEM_LOAD_REG(ir, temp(0, SZ), ireg_seg_base(seg), IREG_EAADDR);
        if constexpr (COUNT == COUNT_CL)
            uop_AND_IMM(ir, IREG_TEMP2, IREG_ECX, 0x1F); // the segment checks used IREG_TEMP2
    }
    if constexpr (COUNT == COUNT_1)
        return shift_common(ir, fetchdat, op_pc, seg, SZ, 1, false);
    if constexpr (COUNT == COUNT_CL)
        return shift_common(ir, fetchdat, op_pc, seg, SZ, 0, true);

    const uint32_t a = cpu_state.seg_cs.base + op_pc + 1;
    if (SZ == 32 && runtime_immediates(block)) {
        // The count byte is read each time the block runs; a zero count skips the operation.
        uint8_t *base = (a >> 12) == pccache ? pccache2 : getpccache(a);
        uop_MOVZX_REG_PTR_8(ir, IREG_TEMP2, reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(base) + a));
        uop_AND_IMM(ir, IREG_TEMP2, IREG_TEMP2, 0x1F);
        const int skip = uop_CMP_IMM_JZ_DEST(ir, IREG_TEMP2, 0);
        const uint32_t next = shift_common(ir, fetchdat, op_pc, seg, SZ, 0, true);
        uop_NOP_BARRIER(ir);
        ir->uops[skip].jump_dest_uop = ir->wr_pos;
        // Whether the lazy-flag kind changed is known only at run time.
        codegen_flags_changed = 0;
        return next + 1;
    }
    const uint32_t count = fetch_b(a) & 0x1F;
    mark(block, op_pc + 1, 1);
    if (!count) {
        // The interpreter folds the lazy flags here, so the kind it leaves is not the one the
        // compiled code holds: later translators must not rely on it.
        codegen_flags_changed = 0;
        return op_pc + 2;
    }
    return shift_common(ir, fetchdat, op_pc, seg, SZ, count, false) + 1;
}

// SHLD/SHRD by a count byte. The flags are the interpreter's: CF the last bit shifted out of the
// destination, OF and AF clear, ZF, SF and PF from the result; they are recorded as a SAR kind
// whose operands give exactly that carry.
template <int SZ, bool LEFT> uint32_t rop_shiftd_imm(ROP_ARGS)
{
    (void)opcode;
    mark(block, op_pc, 1);
    const bool mem = !is_reg_form(fetchdat);
    x86seg_t *seg = nullptr;
    if (mem) {
        uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
        seg = codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, op_32, 0);
    }
    const uint32_t count = fetch_b(cpu_state.seg_cs.base + op_pc + 1) & 0x1F;
    mark(block, op_pc + 1, 1);
    const int dest = mem ? temp(2, SZ) : greg(SZ, int(fetchdat));
    if (mem) {
        // Checked and read even for a zero count, which faults as the interpreter's read.
        codegen_check_seg_write(block, ir, seg);
        check_mem(ir, seg, SZ / 8, true, op_32);
        uop_MEM_LOAD_REG(ir, dest, ireg_seg_base(seg), IREG_EAADDR);
    }
    if (!count)
        return op_pc + 2;

    const int src = greg(SZ, int(fetchdat >> 3));
    const int out = mem ? temp(0, SZ) : dest;
    const bool only_source = SZ == 16 && count > 16;
    // op1 is the destination before the instruction (0 when every one of its bits is shifted
    // out: no carry); a memory form records it only after its store.
    auto record_op1 = [&] {
        if (only_source)
            uop_MOV_IMM(ir, IREG_FLAGS_OP1, 0);
        else
            widen(ir, IREG_FLAGS_OP1, dest, SZ);
    };
    if (!mem)
        record_op1();
    if (only_source) {
        uop_gen_reg_dst_src_imm(LEFT ? UOP_SHL_IMM : UOP_SHR_IMM, ir, out, src, count - 16);
    } else {
        uop_gen_reg_dst_src_imm(LEFT ? UOP_SHL_IMM : UOP_SHR_IMM, ir, temp(0, SZ), dest, count);
        uop_gen_reg_dst_src_imm(LEFT ? UOP_SHR_IMM : UOP_SHL_IMM, ir, temp(1, SZ), src, uint32_t(SZ) - count);
        uop_OR(ir, out, temp(0, SZ), temp(1, SZ));
    }
    if (mem) {
        uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, out);
        record_op1();
    }
    // SAR kinds: CF = bit (op2 - 1) of op1, OF = AF = 0.
    uop_MOV_IMM(ir, IREG_FLAGS_OP2, LEFT ? uint32_t(SZ) + 1 - count : count);
    uop_MOV_IMM(ir, IREG_FLAGS_OP, SZ == 16 ? FLAGS_SAR16 : FLAGS_SAR32);
    widen(ir, IREG_FLAGS_RES, out, SZ);
    // The interpreter leaves the flags folded, the compiled code a SAR kind.
    codegen_flags_changed = 0;
    return op_pc + 2;
}

} // namespace

ROP_DECL(ropC0) { return rop_shift<8, COUNT_IMM>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropC1_w) { return rop_shift<16, COUNT_IMM>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropC1_l) { return rop_shift<32, COUNT_IMM>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD0) { return rop_shift<8, COUNT_1>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD1_w) { return rop_shift<16, COUNT_1>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD1_l) { return rop_shift<32, COUNT_1>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD2) { return rop_shift<8, COUNT_CL>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD3_w) { return rop_shift<16, COUNT_CL>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropD3_l) { return rop_shift<32, COUNT_CL>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropSHLD_16_imm) { return rop_shiftd_imm<16, true>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropSHLD_32_imm) { return rop_shiftd_imm<32, true>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropSHRD_16_imm) { return rop_shiftd_imm<16, false>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropSHRD_32_imm) { return rop_shiftd_imm<32, false>(block, ir, opcode, fetchdat, op_32, op_pc); }
