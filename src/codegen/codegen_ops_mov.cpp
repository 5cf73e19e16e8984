// Data-move translators, and the run-time segment checks that every inlined memory access
// makes ahead of it.
#include "codegen/codegen_ops_mov.h"

#include <initializer_list>

using namespace codegen_ops;

namespace {

// An ES, FS or GS wide since the block began: the block then keys on its bit (entered only
// while that segment stays wide), and its accesses through it make no checks.
bool wide_now(int flat, uint16_t bit)
{
    if (!flat || (cpu_cur_status & bit))
        return false;
    codeblock[block_current].status &= uint16_t(~bit);
    return true;
}

} // namespace

bool codegen_ops::seg_flat_now(const x86seg_t *seg)
{
    if (seg == &cpu_state.seg_ds)
        return codegen_flat_ds && !(cpu_cur_status & CPU_STATUS_NOTFLATDS);
    if (seg == &cpu_state.seg_ss)
        return codegen_flat_ss && !(cpu_cur_status & CPU_STATUS_NOTFLATSS);
    if (seg == &cpu_state.seg_fs)
        return wide_now(codegen_flat_fs, CPU_STATUS_NOTWIDEFS);
    if (seg == &cpu_state.seg_gs)
        return wide_now(codegen_flat_gs, CPU_STATUS_NOTWIDEGS);
    if (seg == &cpu_state.seg_es)
        return wide_now(codegen_flat_es, CPU_STATUS_NOTWIDEES);
    return false;
}

void codegen_ops::check_seg_limits(ir_data_t *ir, x86seg_t *seg, uint32_t last, bool a32, int addr, bool strict)
{
    const bool pmode = x86_pmode_not_v86(); // part of the block key
    if (seg_flat_now(seg) || (!pmode && !strict))
        return;
    void *fault = seg == &cpu_state.seg_ss && pmode ? codegen_ss_rout : codegen_gpf_rout;
    const int low = ireg_seg_limit_low(seg), high = ireg_seg_limit_high(seg);
    uop_CMP_JB(ir, addr, low, fault);
    if (!last) {
        uop_CMP_JNBE(ir, addr, high, fault);
        return;
    }
    const int end = (addr == IREG_TEMP3 ? IREG_TEMP2 : IREG_TEMP3) | IREG_SIZE_L;
    uop_ADD_IMM(ir, end, addr, last);
    uop_CMP_JNBE(ir, end, high, fault);
    if (a32) {
        // An end past FFFFFFFFh wraps to a small value: the start must then be inside the
        // upper limit, and the wrapped end inside the lower one (expand-down).
        uop_CMP_JNBE(ir, addr, high, fault);
        uop_CMP_JB(ir, end, low, fault);
    }
}

namespace {

// reg = r/m (to_reg) or r/m = reg.
uint32_t mov_modrm(codeblock_t *block, ir_data_t *ir, int sz, bool to_reg, uint32_t fetchdat, uint32_t op_32,
                   uint32_t op_pc)
{
    mark(block, op_pc, 1);
    const int reg = greg(sz, (fetchdat >> 3) & 7);
    if (is_reg_form(fetchdat)) {
        const int rm = greg(sz, fetchdat & 7);
        if (to_reg)
            uop_MOV(ir, reg, rm);
        else
            uop_MOV(ir, rm, reg);
        return op_pc + 1;
    }
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, !to_reg, uint32_t(sz / 8), true);
    if (to_reg)
        uop_MEM_LOAD_REG(ir, reg, ireg_seg_base(seg), IREG_EAADDR);
    else
        uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, reg);
    return op_pc + 1;
}

// A0h-A3h: the accumulator and a coded offset (2 or 4 bytes by address size).
uint32_t mov_abs(codeblock_t *block, ir_data_t *ir, int sz, bool to_acc, uint32_t op_32, uint32_t op_pc)
{
    const bool a32 = (op_32 & 0x200) != 0;
    const uint32_t len = a32 ? 4 : 2;
    if (a32 && runtime_immediates(block)) {
        load_imm_runtime(block, ir, IREG_EAADDR, 32, op_pc);
    } else {
        uop_MOV_IMM(ir, IREG_EAADDR, fetch_imm(a32 ? 32 : 16, op_pc));
        mark(block, op_pc, len);
    }
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    const int acc = greg(sz, 0);
    if (to_acc) {
        codegen_check_seg_read(block, ir, op_ea_seg);
        check_mem(ir, op_ea_seg, uint32_t(sz / 8), false, op_32, true);
        uop_MEM_LOAD_REG(ir, acc, ireg_seg_base(op_ea_seg), IREG_EAADDR);
    } else {
        codegen_check_seg_write(block, ir, op_ea_seg);
        check_mem(ir, op_ea_seg, uint32_t(sz / 8), true, op_32);
        uop_MEM_STORE_REG(ir, ireg_seg_base(op_ea_seg), IREG_EAADDR, acc);
    }
    return op_pc + len;
}

// EAADDR = SI or DI (ESI, EDI with 32-bit addresses), index 6 or 7.
void string_address(ir_data_t *ir, bool a32, int index)
{
    if (a32)
        uop_MOV(ir, IREG_EAADDR, IREG_32(index));
    else
        uop_MOVZX(ir, IREG_EAADDR, IREG_16(index));
}

// The string's index registers moved by n bytes, down when DF is set: + n - (DF ? 2n : 0).
void string_step(ir_data_t *ir, bool a32, uint32_t n, std::initializer_list<int> indexes)
{
    // DF (bit 10) shifted down to 2n.
    const int shift = n == 1 ? 9 : n == 2 ? 8 : 7;
    uop_MOVZX(ir, IREG_TEMP0, IREG_FLAGS | IREG_SIZE_W);
    uop_AND_IMM(ir, IREG_TEMP0, IREG_TEMP0, D_FLAG);
    uop_SHR_IMM(ir, IREG_TEMP0, IREG_TEMP0, uint32_t(shift));
    for (const int index : indexes) {
        const int r = a32 ? IREG_32(index) : IREG_16(index);
        uop_ADD_IMM(ir, r, r, n);
        uop_SUB(ir, r, r, a32 ? IREG_TEMP0 : IREG_TEMP0 | IREG_SIZE_W);
    }
}

// One STOS (store: AL/AX/EAX to ES:DI) or LODS (the accumulator from seg:SI) element, DI or
// SI (EDI, ESI with 32-bit addresses) then moved by the element size, down when DF is set.
// The checks are the handler's: none outside protected mode (the limits pass there), in it
// the null selector, the type and the limits.
uint32_t string_op(codeblock_t *block, ir_data_t *ir, int sz, bool store, uint32_t op_32, uint32_t op_pc)
{
    const bool a32 = (op_32 & 0x200) != 0;
    const uint32_t n = uint32_t(sz / 8);
    const int index = store ? 7 : 6;
    x86seg_t *seg = store ? &cpu_state.seg_es : op_ea_seg;
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    string_address(ir, a32, index);
    if (store)
        codegen_check_seg_write(block, ir, seg);
    else
        codegen_check_seg_read(block, ir, seg);
    check_mem(ir, seg, n, store, op_32);
    if (store)
        uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, greg(sz, 0));
    else
        uop_MEM_LOAD_REG(ir, greg(sz, 0), ireg_seg_base(seg), IREG_EAADDR);
    string_step(ir, a32, n, {index});
    return op_pc;
}

// C6h, C7h: r/m = immediate (ModRM.reg 0; any other value is left to the interpreter's #UD).
uint32_t mov_imm(codeblock_t *block, ir_data_t *ir, int sz, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    if ((fetchdat >> 3) & 7)
        return 0;
    mark(block, op_pc, 1);
    const uint32_t len = uint32_t(sz / 8);
    if (is_reg_form(fetchdat)) {
        uop_MOV_IMM(ir, greg(sz, fetchdat & 7), fetch_imm(sz, op_pc + 1));
        mark(block, op_pc + 1, len);
        return op_pc + 1 + len;
    }
    // The byte form with 16-bit addresses is checked outside protected mode too.
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, len, sz == 8 && !(op_32 & 0x200));
    const uint32_t imm = fetch_imm(sz, op_pc + 1);
    mark(block, op_pc + 1, len);
    const int base = ireg_seg_base(seg);
    if (sz == 8)
        uop_MEM_STORE_IMM_8(ir, base, IREG_EAADDR, imm);
    else if (sz == 16)
        uop_MEM_STORE_IMM_16(ir, base, IREG_EAADDR, imm);
    else
        uop_MEM_STORE_IMM_32(ir, base, IREG_EAADDR, imm);
    return op_pc + 1 + len;
}

// Segment selectors as IR registers, by the ModRM reg field (ES, CS, SS, DS, FS, GS).
constexpr int sreg_sel[6] = {IREG_ES_SEL, IREG_CS_SEL, IREG_SS_SEL, IREG_DS_SEL, IREG_FS_SEL, IREG_GS_SEL};

uint32_t mov_seg(codeblock_t *block, ir_data_t *ir, int sz, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    const int n = (fetchdat >> 3) & 7;
    if (n >= 6)
        return 0;
    mark(block, op_pc, 1);
    const int sel = sreg_sel[n] | IREG_SIZE_W;
    if (is_reg_form(fetchdat)) {
        if (sz == 32)
            uop_MOVZX(ir, greg(32, fetchdat & 7), sel);
        else
            uop_MOV(ir, greg(16, fetchdat & 7), sel);
        return op_pc + 1;
    }
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, 2);
    uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, sel);
    return op_pc + 1;
}

// 8Eh: ES, DS, FS or GS from a word (CS and SS are left to the interpreter). The load is a
// barrier: later reads of the segment's base, limits and selector see the new values; a
// faulting load leaves the block with IREG_OLDPC at this instruction.
uint32_t mov_to_seg(codeblock_t *block, ir_data_t *ir, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    mark(block, op_pc, 1);
    x86seg_t *target;
    switch ((fetchdat >> 3) & 7) {
    case 0: target = &cpu_state.seg_es; break;
    case 3: target = &cpu_state.seg_ds; break;
    case 4: target = &cpu_state.seg_fs; break;
    case 5: target = &cpu_state.seg_gs; break;
    default: return 0;
    }
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    if (is_reg_form(fetchdat)) {
        uop_MOV(ir, temp(0, 16), greg(16, fetchdat & 7));
    } else {
        x86seg_t *seg = codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, op_32, 0);
        codegen_check_seg_read(block, ir, seg);
        check_mem(ir, seg, 2, false, op_32);
        uop_MEM_LOAD_REG(ir, temp(0, 16), ireg_seg_base(seg), IREG_EAADDR);
    }
    uop_LOAD_SEG(ir, target, temp(0, 16));
    return op_pc + 1;
}

// MOVZX and MOVSX: dest (dsz bits) = the ssz-bit r/m operand extended.
uint32_t movx(codeblock_t *block, ir_data_t *ir, int dsz, int ssz, bool sx, uint32_t fetchdat, uint32_t op_32,
              uint32_t op_pc)
{
    mark(block, op_pc, 1);
    const int dest = greg(dsz, (fetchdat >> 3) & 7);
    int src;
    if (is_reg_form(fetchdat)) {
        src = greg(ssz, fetchdat & 7);
    } else {
        x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, false, uint32_t(ssz / 8));
        src = temp(0, ssz);
        uop_MEM_LOAD_REG(ir, src, ireg_seg_base(seg), IREG_EAADDR);
    }
    if (sx)
        uop_MOVSX(ir, dest, src);
    else
        uop_MOVZX(ir, dest, src);
    return op_pc + 1;
}

uint32_t xchg_modrm(codeblock_t *block, ir_data_t *ir, int sz, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    mark(block, op_pc, 1);
    const int reg = greg(sz, (fetchdat >> 3) & 7);
    if (is_reg_form(fetchdat)) {
        const int rm = greg(sz, fetchdat & 7);
        uop_MOV(ir, temp(0, sz), rm);
        uop_MOV(ir, rm, reg);
        uop_MOV(ir, reg, temp(0, sz));
        return op_pc + 1;
    }
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, true, uint32_t(sz / 8));
    const int base = ireg_seg_base(seg);
    uop_MEM_LOAD_REG(ir, temp(0, sz), base, IREG_EAADDR);
    uop_MEM_STORE_REG(ir, base, IREG_EAADDR, reg);
    uop_MOV(ir, reg, temp(0, sz));
    return op_pc + 1;
}

uint32_t xchg_acc(ir_data_t *ir, int sz, int r, uint32_t op_pc)
{
    const int acc = greg(sz, 0), other = greg(sz, r);
    uop_MOV(ir, temp(0, sz), acc);
    uop_MOV(ir, acc, other);
    uop_MOV(ir, other, temp(0, sz));
    return op_pc;
}

} // namespace

ROP_DECL(ropMOV_rb_imm)
{
    uop_MOV_IMM(ir, greg(8, opcode & 7), fetch_imm(8, op_pc));
    mark(block, op_pc, 1);
    return op_pc + 1;
}
ROP_DECL(ropMOV_rw_imm)
{
    uop_MOV_IMM(ir, greg(16, opcode & 7), fetch_imm(16, op_pc));
    mark(block, op_pc, 2);
    return op_pc + 2;
}
ROP_DECL(ropMOV_rl_imm)
{
    const int r = greg(32, opcode & 7);
    if (runtime_immediates(block)) {
        load_imm_runtime(block, ir, r, 32, op_pc);
    } else {
        uop_MOV_IMM(ir, r, fetch_imm(32, op_pc));
        mark(block, op_pc, 4);
    }
    return op_pc + 4;
}
ROP_DECL(ropMOV_b_r) { return mov_modrm(block, ir, 8, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_w_r) { return mov_modrm(block, ir, 16, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_l_r) { return mov_modrm(block, ir, 32, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_r_b) { return mov_modrm(block, ir, 8, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_r_w) { return mov_modrm(block, ir, 16, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_r_l) { return mov_modrm(block, ir, 32, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_AL_abs) { return mov_abs(block, ir, 8, true, op_32, op_pc); }
ROP_DECL(ropMOV_AX_abs) { return mov_abs(block, ir, 16, true, op_32, op_pc); }
ROP_DECL(ropMOV_EAX_abs) { return mov_abs(block, ir, 32, true, op_32, op_pc); }
ROP_DECL(ropMOV_abs_AL) { return mov_abs(block, ir, 8, false, op_32, op_pc); }
ROP_DECL(ropMOV_abs_AX) { return mov_abs(block, ir, 16, false, op_32, op_pc); }
ROP_DECL(ropMOV_abs_EAX) { return mov_abs(block, ir, 32, false, op_32, op_pc); }
ROP_DECL(ropMOV_b_imm) { return mov_imm(block, ir, 8, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_w_imm) { return mov_imm(block, ir, 16, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_l_imm) { return mov_imm(block, ir, 32, fetchdat, op_32, op_pc); }

ROP_DECL(ropMOV_w_seg) { return mov_seg(block, ir, 16, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_l_seg) { return mov_seg(block, ir, 32, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOV_seg_w) { return mov_to_seg(block, ir, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVZX_16_8) { return movx(block, ir, 16, 8, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVZX_32_8) { return movx(block, ir, 32, 8, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVZX_32_16) { return movx(block, ir, 32, 16, false, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVSX_16_8) { return movx(block, ir, 16, 8, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVSX_32_8) { return movx(block, ir, 32, 8, true, fetchdat, op_32, op_pc); }
ROP_DECL(ropMOVSX_32_16) { return movx(block, ir, 32, 16, true, fetchdat, op_32, op_pc); }

ROP_DECL(ropXCHG_8) { return xchg_modrm(block, ir, 8, fetchdat, op_32, op_pc); }
ROP_DECL(ropXCHG_16) { return xchg_modrm(block, ir, 16, fetchdat, op_32, op_pc); }
ROP_DECL(ropXCHG_32) { return xchg_modrm(block, ir, 32, fetchdat, op_32, op_pc); }
ROP_DECL(ropXCHG_AX) { return xchg_acc(ir, 16, opcode & 7, op_pc); }
ROP_DECL(ropXCHG_EAX) { return xchg_acc(ir, 32, opcode & 7, op_pc); }

namespace {

// MOVSB, MOVSW and MOVSD without a repeat prefix, as the handler: the null and type checks of
// the source segment (DS or the override) and ES first, then the source's limits and the read,
// the destination's limits and the write (limits in protected mode only: outside it a word at
// offset FFFFh goes on past the segment), and only then ESI and EDI (SI and DI with 16-bit
// addresses) stepped by the size, down with DF set.
template <int SZ> uint32_t movs(codeblock_t *block, ir_data_t *ir, uint32_t op_32, uint32_t op_pc)
{
    constexpr uint32_t n = SZ / 8;
    const bool a32 = (op_32 & 0x200) != 0;
    x86seg_t *const src = op_ea_seg, *const dst = &cpu_state.seg_es;
    auto limits = [&](x86seg_t *seg) {
        if (!seg_flat_now(seg))
            check_seg_limits(ir, seg, n - 1, a32, IREG_EAADDR);
    };
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    string_address(ir, a32, 6);
    codegen_check_seg_read(block, ir, src);
    codegen_check_seg_write(block, ir, dst);
    if (x86_pmode_not_v86()) {
        if (!seg_flat_now(src))
            codegen_check_seg_access(ir, src, false);
        if (!seg_flat_now(dst))
            codegen_check_seg_access(ir, dst, true);
    }
    limits(src);
    uop_MEM_LOAD_REG(ir, temp(1, SZ), ireg_seg_base(src), IREG_EAADDR);
    string_address(ir, a32, 7);
    limits(dst);
    uop_MEM_STORE_REG(ir, IREG_ES_BASE, IREG_EAADDR, temp(1, SZ));
    string_step(ir, a32, n, {6, 7});
    return op_pc;
}

} // namespace

ROP_DECL(ropMOVSB) { return movs<8>(block, ir, op_32, op_pc); }
ROP_DECL(ropMOVSW) { return movs<16>(block, ir, op_32, op_pc); }
ROP_DECL(ropMOVSD) { return movs<32>(block, ir, op_32, op_pc); }
ROP_DECL(ropSTOSB) { return string_op(block, ir, 8, true, op_32, op_pc); }
ROP_DECL(ropSTOSW) { return string_op(block, ir, 16, true, op_32, op_pc); }
ROP_DECL(ropSTOSD) { return string_op(block, ir, 32, true, op_32, op_pc); }
ROP_DECL(ropLODSB) { return string_op(block, ir, 8, false, op_32, op_pc); }
ROP_DECL(ropLODSW) { return string_op(block, ir, 16, false, op_32, op_pc); }
ROP_DECL(ropLODSD) { return string_op(block, ir, 32, false, op_32, op_pc); }

ROP_DECL(ropXLAT)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    uop_MOVZX(ir, IREG_EAADDR, IREG_8(0));
    uop_ADD(ir, IREG_EAADDR, IREG_EAADDR, IREG_32(3));
    if (!(op_32 & 0x200))
        uop_AND_IMM(ir, IREG_EAADDR, IREG_EAADDR, 0xFFFF);
    codegen_check_seg_read(block, ir, op_ea_seg);
    check_mem(ir, op_ea_seg, 1, false, op_32);
    uop_MEM_LOAD_REG(ir, IREG_8(0), ireg_seg_base(op_ea_seg), IREG_EAADDR);
    return op_pc;
}
