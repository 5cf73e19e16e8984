// LEA, NOP, PAUSE and the accumulator sign extensions; groups F6h/F7h (TEST, NOT, NEG; the
// multiplies and divides stay interpreter calls) and FFh (INC, DEC, near CALL and JMP, far JMP
// through memory, PUSH); RDTSC.
#include "codegen/codegen_emit.h"
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"
#include "core/timer.h"
#include "cpu/x86_ops.h"
#include "cpu/x86seg.h"

using namespace codegen_ops;

namespace {

// LEA r, [r + 0] with 32-bit addresses (the assemblers' multi-byte NOPs, 8Dh 76h 00h and the
// like): the register keeps its value, its low word with a 16-bit operand. The length of ModRM,
// SIB and displacement at op_pc, 0 for any other form.
uint32_t lea_keeps_register(const codeblock_t *block, uint32_t fetchdat, uint32_t op_32, uint32_t op_pc)
{
    if (!(op_32 & 0x200))
        return 0;
    const int mod = int(fetchdat >> 6) & 3, reg = int(fetchdat >> 3) & 7, rm = int(fetchdat) & 7;
    int base = rm;
    uint32_t len = 1;
    if (rm == 4) {
        const int sib = int(fetchdat >> 8) & 0xFF;
        base = sib & 7;
        if (((sib >> 3) & 7) != 4 || (!mod && base == 5))
            return 0; // an index, or no base
        len = 2;
    } else if (!mod && rm == 5) {
        return 0; // no base
    }
    if (base != reg)
        return 0;
    if (mod == 1)
        return (fetchdat >> (8 * len)) & 0xFF ? 0 : len + 1;
    if (mod == 2)
        return runtime_immediates(block) || fetch_l(cpu_state.seg_cs.base + op_pc + len) ? 0 : len + 4;
    return len;
}

template <int SZ> uint32_t rop_lea(ROP_ARGS)
{
    (void)opcode;
    if (is_reg_form(fetchdat))
        return 0;
    if (const uint32_t n = lea_keeps_register(block, fetchdat, op_32, op_pc)) {
        mark(block, op_pc, n);
        return op_pc + n;
    }
    mark(block, op_pc, 1);
    codegen_generate_ea(ir, op_ea_seg, fetchdat, op_ssegs, &op_pc, op_32, 0);
    uop_MOV(ir, greg(SZ, int(fetchdat >> 3)), IREG_EAADDR | size_bits(SZ));
    return op_pc + 1;
}

// F6h and F7h: TEST r/m, imm (reg 0 and 1), NOT (2), NEG (3).
template <int SZ> uint32_t rop_grp3(ROP_ARGS)
{
    (void)opcode;
    if (fetchdat & 0x20)
        return 0; // MUL, IMUL, DIV, IDIV
    mark(block, op_pc, 1);
    const int reg = int(fetchdat >> 3) & 7;
    const uint32_t si = uint32_t(size_index(SZ));
    x86seg_t *seg = nullptr;
    int r = greg(SZ, int(fetchdat));
    if (!is_reg_form(fetchdat)) {
        // The byte form with 16-bit addresses is checked outside protected mode too.
        seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, (fetchdat & 0x30) == 0x10, SZ / 8,
                          SZ == 8 && !(op_32 & 0x200));
        r = temp(0, SZ);
        uop_MEM_LOAD_REG(ir, r, ireg_seg_base(seg), IREG_EAADDR);
    }
    switch (reg) {
    case 0:
    case 1: {
        const uint32_t imm = fetch_imm(SZ, op_pc + 1);
        if (SZ == 32) {
            uop_AND_IMM(ir, IREG_FLAGS_RES, r, imm);
        } else {
            widen(ir, IREG_FLAGS_RES, r, SZ);
            uop_AND_IMM(ir, IREG_FLAGS_RES, IREG_FLAGS_RES, imm);
        }
        uop_MOV_IMM(ir, IREG_FLAGS_OP, FLAGS_ZN8 + si);
        codegen_flags_changed = 1;
        mark(block, op_pc + 1, SZ / 8);
        return op_pc + 1 + SZ / 8;
    }
    case 2:
        uop_XOR_IMM(ir, r, r, SZ == 8 ? 0xFFu : SZ == 16 ? 0xFFFFu : 0xFFFFFFFFu);
        if (seg)
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, r);
        return op_pc + 1;
    default: {
        const int neg = temp(1, SZ);
        uop_MOV_IMM(ir, neg, 0);
        if (seg) {
            uop_SUB(ir, neg, neg, r);
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, neg);
            widen(ir, IREG_FLAGS_OP2, r, SZ);
            widen(ir, IREG_FLAGS_RES, neg, SZ);
        } else {
            widen(ir, IREG_FLAGS_OP2, r, SZ);
            uop_SUB(ir, neg, neg, r);
            widen(ir, IREG_FLAGS_RES, neg, SZ);
            uop_MOV(ir, r, neg);
        }
        uop_MOV_IMM(ir, IREG_FLAGS_OP, FLAGS_SUB8 + si);
        uop_MOV_IMM(ir, IREG_FLAGS_OP1, 0);
        codegen_flags_changed = 1;
        return op_pc + 1;
    }
    }
}

// FFh: INC, DEC, CALL near, JMP near, JMP far through memory, PUSH.
template <int SZ> uint32_t rop_ff(ROP_ARGS)
{
    (void)opcode;
    constexpr int n = SZ / 8;
    const int reg = int(fetchdat >> 3) & 7;
    if (reg == 3 || reg == 7)
        return 0; // far CALL, undefined
    mark(block, op_pc, 1);
    const bool mem = !is_reg_form(fetchdat);
    if (!mem && reg == 5)
        return 0; // far JMP has no register form
    int r = greg(SZ, int(fetchdat));
    x86seg_t *seg = nullptr;
    if (mem) {
        // JMP far reads the offset and the selector after it.
        seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, (fetchdat & 0x30) == 0, reg == 5 ? n + 2 : n);
        r = temp(0, SZ);
        uop_MEM_LOAD_REG(ir, r, ireg_seg_base(seg), IREG_EAADDR);
    }
    switch (reg) {
    case 0:
    case 1: {
        // INC and DEC keep CF: fold it into FLAGS unless the kind the block holds already did.
        carry_fold(ir, IREG_TEMP1, IREG_TEMP2);
        codegen_flags_changed = 1;
        const uint32_t op = reg ? UOP_SUB_IMM : UOP_ADD_IMM;
        const uint32_t kind = uint32_t(reg ? FLAGS_DEC8 : FLAGS_INC8) + uint32_t(size_index(SZ));
        if (mem) {
            uop_gen_reg_dst_src_imm(op, ir, temp(1, SZ), r, 1);
            uop_MEM_STORE_REG(ir, ireg_seg_base(seg), IREG_EAADDR, temp(1, SZ));
            widen(ir, IREG_FLAGS_OP1, r, SZ);
            widen(ir, IREG_FLAGS_RES, temp(1, SZ), SZ);
        } else {
            widen(ir, IREG_FLAGS_OP1, r, SZ);
            uop_gen_reg_dst_src_imm(op, ir, r, r, 1);
            widen(ir, IREG_FLAGS_RES, r, SZ);
        }
        uop_MOV_IMM(ir, IREG_FLAGS_OP2, 1);
        uop_MOV_IMM(ir, IREG_FLAGS_OP, kind);
        return op_pc + 1;
    }
    case 2: {
        if (!mem)
            uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
        int target = r;
        if (!mem && (fetchdat & 7) == 4) {
            // CALL (E)SP jumps to the stack pointer from before the push.
            target = temp(1, SZ);
            uop_MOV(ir, target, r);
        }
        stack_push(ir, SZ, -1, op_pc + 1);
        widen(ir, IREG_PC, target, SZ);
        return 0xFFFFFFFFu;
    }
    case 4:
        widen(ir, IREG_PC, r, SZ);
        return 0xFFFFFFFFu;
    case 5:
        widen(ir, IREG_PC, r, SZ);
        uop_MEM_LOAD_REG_OFFSET(ir, IREG_TEMP1 | IREG_SIZE_W, ireg_seg_base(seg), IREG_EAADDR, uint32_t(n));
        uop_LOAD_FUNC_ARG_REG(ir, 0, IREG_TEMP1 | IREG_SIZE_W);
        uop_LOAD_FUNC_ARG_IMM(ir, 1, op_pc + 1);
        uop_CALL_FUNC(ir, reinterpret_cast<void *>(loadcsjmp));
        return 0xFFFFFFFFu;
    default: // PUSH
        if (!mem)
            uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
        stack_push(ir, SZ, r);
        return op_pc + 1;
    }
}

} // namespace

ROP_DECL(ropLEA_16) { return rop_lea<16>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropLEA_32) { return rop_lea<32>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropNOP) { return op_pc; }

// The translators below stand for instructions that used to be handler calls: they charge the
// cycles so far and mark the code bytes where the call did, so that the cycle budget and the
// blocks' code marks move as they did.
namespace {
void as_the_call_did(codeblock_t *block, ir_data_t *ir)
{
    codegen_accumulate_flush(ir);
    codegen_mark_code_present_multibyte(block, cpu_state.seg_cs.base + cpu_state.pc, 8);
}
} // namespace

ROP_DECL(ropPAUSE)
{
    as_the_call_did(block, ir);
    return op_pc;
}

// EDX:EAX = tsc + tsc_read_offset, the counter as the CPU loop keeps it (brought up to date as
// each block begins), as the handler reads it; #GP(0) with CR4.TSD set outside CPL 0.
ROP_DECL(ropRDTSC)
{
    (void)opcode;
    (void)fetchdat;
    if (!(cpu_features & CPU_FEATURE_RDTSC) || x86_dynarec_opcodes_0f[(op_32 | 0x31) & 0x3FF] == &ILLEGAL)
        return 0; // the handler raises #UD
    as_the_call_did(block, ir);
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    // (CR4 & TSD) * (CS.access & DPL bits) is nonzero only when both are. The access byte is
    // read as the low byte of its aligned dword (dword loads reach the frame register).
    static_assert(sizeof(cr4) == 4 && sizeof(tsc) == 8 && sizeof(tsc_read_offset) == 8);
    static_assert(offsetof(x86seg_t, access) % 4 == 0);
    uop_MOV_REG_PTR(ir, IREG_TEMP0, &cr4);
    uop_AND_IMM(ir, IREG_TEMP0, IREG_TEMP0, 4);
    uop_MOV_REG_PTR(ir, IREG_TEMP1, &cpu_state.seg_cs.access);
    uop_AND_IMM(ir, IREG_TEMP1, IREG_TEMP1, 0x60);
    uop_IMUL(ir, IREG_TEMP0, IREG_TEMP0, IREG_TEMP1);
    uop_MOV_IMM(ir, IREG_TEMP1, 0);
    uop_CMP_JNBE(ir, IREG_TEMP0, IREG_TEMP1, codegen_gpf_rout);
    // The 64-bit sum in halves: the carry out of the low half is (low sum < one addend).
    auto *const t = reinterpret_cast<uint32_t *>(&tsc);
    auto *const o = reinterpret_cast<uint32_t *>(&tsc_read_offset);
    uop_MOV_REG_PTR(ir, IREG_EAX, t);
    uop_MOV_REG_PTR(ir, IREG_TEMP1, o);
    uop_ADD(ir, IREG_EAX, IREG_EAX, IREG_TEMP1);
    uop_CMP_SETCC(ir, IREG_TEMP0, IREG_EAX, IREG_TEMP1, CC_B);
    uop_MOV_REG_PTR(ir, IREG_EDX, t + 1);
    uop_ADD(ir, IREG_EDX, IREG_EDX, IREG_TEMP0);
    uop_MOV_REG_PTR(ir, IREG_TEMP1, o + 1);
    uop_ADD(ir, IREG_EDX, IREG_EDX, IREG_TEMP1);
    return op_pc;
}
ROP_DECL(ropCBW)
{
    uop_MOVSX(ir, IREG_EAX | IREG_SIZE_W, IREG_EAX | IREG_SIZE_B);
    return op_pc;
}
ROP_DECL(ropCWDE)
{
    uop_MOVSX(ir, IREG_EAX, IREG_EAX | IREG_SIZE_W);
    return op_pc;
}
ROP_DECL(ropCWD)
{
    uop_SAR_IMM(ir, IREG_EDX | IREG_SIZE_W, IREG_EAX | IREG_SIZE_W, 15);
    return op_pc;
}
ROP_DECL(ropCDQ)
{
    uop_SAR_IMM(ir, IREG_EDX, IREG_EAX, 31);
    return op_pc;
}
ROP_DECL(ropF6) { return rop_grp3<8>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropF7_16) { return rop_grp3<16>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropF7_32) { return rop_grp3<32>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropFF_16) { return rop_ff<16>(block, ir, opcode, fetchdat, op_32, op_pc); }
ROP_DECL(ropFF_32) { return rop_ff<32>(block, ir, opcode, fetchdat, op_32, op_pc); }
