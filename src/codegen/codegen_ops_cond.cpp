// SETcc (0Fh 90h-9Fh), CMOVcc (0Fh 40h-4Fh) and the IMUL forms with a register destination
// (0Fh AFh, 69h, 6Bh).
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"
#include "cpu/x86_ops.h"

using namespace codegen_ops;

namespace {

// IREG_TEMP0 = condition cc (0 or 1): inline under a known kind, else through the testers,
// each of which returns 0 or 1.
void condition_value(ir_data_t *ir, int cc)
{
    if (condition_inline(ir, cc, IREG_TEMP0, IREG_TEMP1, IREG_TEMP2))
        return;
    auto call = [&](int dest, auto fn) { uop_CALL_FUNC_RESULT(ir, dest, reinterpret_cast<void *>(fn)); };
    switch (cc >> 1) {
    case 0: call(IREG_TEMP0, &VF_SET); break;
    case 1: call(IREG_TEMP0, &CF_SET); break;
    case 2: call(IREG_TEMP0, &ZF_SET); break;
    case 3:
        call(IREG_TEMP0, &CF_SET);
        call(IREG_TEMP1, &ZF_SET);
        uop_OR(ir, IREG_TEMP0, IREG_TEMP0, IREG_TEMP1);
        break;
    case 4: call(IREG_TEMP0, &NF_SET); break;
    case 5: call(IREG_TEMP0, &PF_SET); break;
    default:
        call(IREG_TEMP0, &NF_SET_01);
        call(IREG_TEMP1, &VF_SET_01);
        uop_XOR(ir, IREG_TEMP0, IREG_TEMP0, IREG_TEMP1);
        if (cc >> 1 == 7) {
            call(IREG_TEMP1, &ZF_SET);
            uop_OR(ir, IREG_TEMP0, IREG_TEMP0, IREG_TEMP1);
        }
        break;
    }
    if (cc & 1)
        uop_XOR_IMM(ir, IREG_TEMP0, IREG_TEMP0, 1);
}

// SETcc r/m8; the memory form's checks are those of any byte write.
uint32_t setcc(codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    mark(block, op_pc, 1);
    x86seg_t *seg = nullptr;
    if (!is_reg_form(fetchdat))
        seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, 1);
    auto set = [&] {
        condition_value(ir, opcode & 15);
        if (seg)
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, IREG_TEMP0 | IREG_SIZE_B);
        else
            uop_MOV(ir, greg(8, int(fetchdat & 7)), IREG_TEMP0 | IREG_SIZE_B);
    };
    // Where the block does not know the kind: inline under the kind met at translation.
    if (!guarded_consumer(ir, set))
        set();
    return op_pc + 1;
}

// The 0F maps with CMOVcc (6x86MX, Pentium Pro, Pentium II); on the others 0Fh 40h-4Fh stay
// with the handler, which raises #UD.
bool cpu_has_cmov()
{
    return x86_dynarec_opcodes_0f == dynarec_ops_c6x86mx_0f || x86_dynarec_opcodes_0f == dynarec_ops_pentiumpro_0f ||
           x86_dynarec_opcodes_0f == dynarec_ops_pentium2_0f;
}

// CMOVcc reg, r/m of SZ bits, as the handler: a false condition leaves the destination as it
// was and neither checks nor reads a memory operand; a true one takes the checks and the read
// of MOV reg, r/m. The register form is a masked move, with no branch.
template <int SZ> uint32_t cmov(codeblock_t *block, ir_data_t *ir, uint8_t opcode, uint32_t fetchdat, uint32_t op_32,
                                uint32_t op_pc)
{
    if (!cpu_has_cmov())
        return 0;
    mark(block, op_pc, 1);
    const int dest = greg(SZ, int(fetchdat >> 3) & 7);
    if (is_reg_form(fetchdat)) {
        auto move = [&] {
            // IREG_TEMP0 = 1 where the move is not made; dest ^= (src ^ dest) & mask, the mask
            // all ones where the condition holds.
            condition_value(ir, (opcode & 15) ^ 1);
            const int src = greg(SZ, int(fetchdat & 7));
            uop_SUB_IMM(ir, IREG_TEMP0, IREG_TEMP0, 1);
            uop_MOV(ir, temp(1, SZ), src);
            uop_XOR(ir, temp(1, SZ), temp(1, SZ), dest);
            uop_AND(ir, temp(1, SZ), temp(1, SZ), temp(0, SZ));
            uop_XOR(ir, dest, dest, temp(1, SZ));
        };
        // Where the block does not know the kind: inline under the kind met at translation.
        if (!guarded_consumer(ir, move))
            move();
        return op_pc + 1;
    }
    // IREG_TEMP0 = 1 where the move is not made.
    condition_value(ir, (opcode & 15) ^ 1);
    // The checks run only under a true condition: a segment's null check made here is not one
    // the rest of the block may count on.
    x86seg_t *const segs[] = {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs};
    decltype(cpu_state.seg_ds.checked) checked[4];
    for (int i = 0; i < 4; i++)
        checked[i] = segs[i]->checked;
    const int skip = uop_CMP_IMM_JNZ_DEST(ir, IREG_TEMP0, 0);
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, false, SZ / 8, true);
    uop_MEM_LOAD_REG(ir, dest, ireg_seg_base(seg), IREG_EAADDR);
    // Both paths meet with nothing held in host registers.
    uop_NOP_BARRIER(ir);
    ir->uops[skip].jump_dest_uop = ir->wr_pos;
    for (int i = 0; i < 4; i++)
        segs[i]->checked = checked[i];
    return op_pc + 1;
}

// IMUL reg, r/m [, imm] of SZ bits; imm_sz is the immediate's size in bytes (0: the 0Fh AFh
// form, whose second factor is the register itself). As the handler: the lazy flags folded
// into FLAGS, then CF and OF set when the signed product does not fit, SF, ZF, PF and AF kept.
template <int SZ> uint32_t imul(codeblock_t *block, ir_data_t *ir, int imm_sz, uint32_t fetchdat, uint32_t op_32,
                                uint32_t op_pc)
{
    mark(block, op_pc, 1);
    const int dest = greg(SZ, int(fetchdat >> 3) & 7);
    int src = greg(SZ, int(fetchdat & 7));
    if (!is_reg_form(fetchdat)) {
        x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, false, SZ / 8);
        src = temp(3, SZ);
        uop_MEM_LOAD_REG(ir, src, ireg_seg_base(seg), IREG_EAADDR);
    }
    flags_rebuild_compiled(ir, IREG_TEMP0, IREG_TEMP1, IREG_TEMP2);
    int factor = dest;
    const uint32_t imm_off = op_pc + 1;
    if (imm_sz) {
        factor = temp(0, SZ);
        if (imm_sz > 1 && runtime_immediates(block)) {
            load_imm_runtime(block, ir, temp(0, 32), imm_sz * 8, imm_off);
        } else {
            const uint32_t raw = fetch_imm(imm_sz * 8, imm_off);
            uop_MOV_IMM(ir, factor, imm_sz == 1 ? uint32_t(int32_t(int8_t(raw))) : raw);
            mark(block, imm_off, uint32_t(imm_sz));
        }
    }
    // The overflow first: the destination may be one of the factors.
    uop_IMUL_OF(ir, IREG_TEMP1, src, factor);
    uop_IMUL(ir, dest, src, factor);
    const int flags = IREG_FLAGS | IREG_SIZE_W;
    uop_AND_IMM(ir, flags, flags, ~uint32_t(C_FLAG | V_FLAG) & 0xFFFF);
    uop_SHL_IMM(ir, IREG_TEMP2, IREG_TEMP1, 11);
    uop_OR(ir, IREG_TEMP1, IREG_TEMP1, IREG_TEMP2);
    uop_OR(ir, flags, flags, IREG_TEMP1 | IREG_SIZE_W);
    uop_MOV_IMM(ir, IREG_FLAGS_OP, FLAGS_STORED);
    codegen_flags_changed = 1;
    return imm_off + uint32_t(imm_sz);
}

} // namespace

ROP_DECL(ropSETcc) { return setcc(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropCMOV_w) { return cmov<16>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropCMOV_l) { return cmov<32>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_w_rm) { return imul<16>(block, ir, 0, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_l_rm) { return imul<32>(block, ir, 0, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_w_iw) { return imul<16>(block, ir, 2, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_l_il) { return imul<32>(block, ir, 4, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_w_ib) { return imul<16>(block, ir, 1, fetchdat, op_32, op_pc); }
ROP_DECL(ropIMUL_l_ib) { return imul<32>(block, ir, 1, fetchdat, op_32, op_pc); }
