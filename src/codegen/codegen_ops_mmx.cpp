// The MMX translators: lane arithmetic, compares, logic, packs and unpacks, shifts by an
// immediate and the MOVD and MOVQ moves. EMMS stays an interpreter call; its translator
// only makes the next MMX or x87 instruction of the block open its run again.
#include "codegen/codegen_ops_mmx.h"

#include "codegen/codegen_ops_fpu_common.h"

using namespace rop_fp;

namespace {

int reg_field(uint32_t fetchdat) { return int(fetchdat >> 3) & 7; }

// mm = mm op source.
uint32_t binop(ROP_FP_ARGS, uint32_t type, bool low32 = false)
{
    (void)opcode;
    if (!mmx_enter(block, ir))
        return 0;
    uint32_t next;
    const int src = mmx_source(block, ir, fetchdat, op_32, op_pc, low32, &next);
    const int d = mm(reg_field(fetchdat));
    uop_gen_reg_dst_src2(type, ir, d, d, src);
    mark_operand_bytes(block, op_pc, next);
    return next;
}

} // namespace

#define MMX_BINOP(NAME, TYPE, ...)                                                                 \
    uint32_t NAME(ROP_FP_ARGS) { return binop(block, ir, opcode, fetchdat, op_32, op_pc, TYPE __VA_OPT__(, ) __VA_ARGS__); }
MMX_BINOP(ropPADDB, UOP_PADDB)
MMX_BINOP(ropPADDW, UOP_PADDW)
MMX_BINOP(ropPADDD, UOP_PADDD)
MMX_BINOP(ropPADDSB, UOP_PADDSB)
MMX_BINOP(ropPADDSW, UOP_PADDSW)
MMX_BINOP(ropPADDUSB, UOP_PADDUSB)
MMX_BINOP(ropPADDUSW, UOP_PADDUSW)
MMX_BINOP(ropPSUBB, UOP_PSUBB)
MMX_BINOP(ropPSUBW, UOP_PSUBW)
MMX_BINOP(ropPSUBD, UOP_PSUBD)
MMX_BINOP(ropPSUBSB, UOP_PSUBSB)
MMX_BINOP(ropPSUBSW, UOP_PSUBSW)
MMX_BINOP(ropPSUBUSB, UOP_PSUBUSB)
MMX_BINOP(ropPSUBUSW, UOP_PSUBUSW)
MMX_BINOP(ropPCMPEQB, UOP_PCMPEQB)
MMX_BINOP(ropPCMPEQW, UOP_PCMPEQW)
MMX_BINOP(ropPCMPEQD, UOP_PCMPEQD)
MMX_BINOP(ropPCMPGTB, UOP_PCMPGTB)
MMX_BINOP(ropPCMPGTW, UOP_PCMPGTW)
MMX_BINOP(ropPCMPGTD, UOP_PCMPGTD)
MMX_BINOP(ropPMULLW, UOP_PMULLW)
MMX_BINOP(ropPMULHW, UOP_PMULHW)
MMX_BINOP(ropPMADDWD, UOP_PMADDWD)
MMX_BINOP(ropPAND, UOP_AND)
MMX_BINOP(ropPANDN, UOP_ANDN)
MMX_BINOP(ropPOR, UOP_OR)
MMX_BINOP(ropPXOR, UOP_XOR)
MMX_BINOP(ropPUNPCKLBW, UOP_PUNPCKLBW)
MMX_BINOP(ropPUNPCKLWD, UOP_PUNPCKLWD)
MMX_BINOP(ropPUNPCKLDQ, UOP_PUNPCKLDQ, true)
MMX_BINOP(ropPUNPCKHBW, UOP_PUNPCKHBW)
MMX_BINOP(ropPUNPCKHWD, UOP_PUNPCKHWD)
MMX_BINOP(ropPUNPCKHDQ, UOP_PUNPCKHDQ)
MMX_BINOP(ropPACKSSWB, UOP_PACKSSWB)
MMX_BINOP(ropPACKSSDW, UOP_PACKSSDW)
MMX_BINOP(ropPACKUSWB, UOP_PACKUSWB)
#undef MMX_BINOP

// The immediate shift groups 0F 71, 72, 73: /2 logical right, /4 arithmetic right, /6 left
// on the register in ModRM bits 0-2 whatever the mod bits say; other reg fields are the
// interpreter's invalid opcodes.
namespace {
uint32_t shift_group(ROP_FP_ARGS, uint32_t srl, uint32_t sra, uint32_t sll)
{
    (void)opcode;
    (void)op_32;
    const int op = reg_field(fetchdat);
    const uint32_t type = op == 2 ? srl : op == 4 ? sra : op == 6 ? sll : 0;
    if (!type || !mmx_enter(block, ir))
        return 0;
    const int r = mm(int(fetchdat & 7));
    uop_gen_reg_dst_src_imm(type, ir, r, r, (fetchdat >> 8) & 0xFF);
    mark_operand_bytes(block, op_pc, op_pc + 2);
    return op_pc + 2;
}
} // namespace
uint32_t ropPSxxW_imm(ROP_FP_ARGS) { return shift_group(block, ir, opcode, fetchdat, op_32, op_pc, UOP_PSRLW_IMM, UOP_PSRAW_IMM, UOP_PSLLW_IMM); }
uint32_t ropPSxxD_imm(ROP_FP_ARGS) { return shift_group(block, ir, opcode, fetchdat, op_32, op_pc, UOP_PSRLD_IMM, UOP_PSRAD_IMM, UOP_PSLLD_IMM); }
uint32_t ropPSxxQ_imm(ROP_FP_ARGS) { return shift_group(block, ir, opcode, fetchdat, op_32, op_pc, UOP_PSRLQ_IMM, UOP_PSRAQ_IMM, UOP_PSLLQ_IMM); }

namespace {
// The moves' common shape after the MMX entry, r being the mm register of the reg field:
// on_reg(r, rm) for the register form; for the memory form the operand sequence with the
// checks of a size-byte load or store, then on_mem(r, segment base). Returns the next
// instruction's offset.
template <typename RegFn, typename MemFn>
uint32_t move(ROP_FP_ARGS, uint32_t size, bool store, RegFn on_reg, MemFn on_mem)
{
    (void)opcode;
    if (!mmx_enter(block, ir))
        return 0;
    const int r = mm(reg_field(fetchdat));
    uint32_t next = op_pc + 1;
    if (is_reg_form(fetchdat)) {
        on_reg(r, int(fetchdat & 7));
    } else {
        const mem_op_t m = mem_operand(block, ir, fetchdat, op_32, op_pc, store, size, store);
        on_mem(r, m.base);
        next = m.next;
    }
    mark_operand_bytes(block, op_pc, next);
    return next;
}
} // namespace

// MOVD mm, r/m32 (0F 6E): the dword zero-extended.
uint32_t ropMOVD_r_d(ROP_FP_ARGS)
{
    return move(
        block, ir, opcode, fetchdat, op_32, op_pc, 4, false, [&](int d, int rm) { uop_MOVZX(ir, d, IREG_32(rm)); },
        [&](int d, int base) {
            uop_MEM_LOAD_REG(ir, TEMP0_L, base, IREG_EAADDR);
            uop_MOVZX(ir, d, TEMP0_L);
        });
}

// MOVD r/m32, mm (0F 7E). In system management mode the 6x86MX's form is SMINT: there the
// interpreter decides (blocks are kept apart by the SMM bit of their status).
uint32_t ropMOVD_d_r(ROP_FP_ARGS)
{
    if (cpu_cur_status & CPU_STATUS_SMM)
        return 0;
    return move(
        block, ir, opcode, fetchdat, op_32, op_pc, 4, true, [&](int s, int rm) { uop_MOVZX(ir, IREG_32(rm), s); },
        [&](int s, int base) {
            uop_MOVZX(ir, TEMP0_L, s);
            uop_MEM_STORE_REG(ir, base, IREG_EAADDR, TEMP0_L);
        });
}

// MOVQ mm, mm/m64 (0F 6F).
uint32_t ropMOVQ_r_q(ROP_FP_ARGS)
{
    return move(
        block, ir, opcode, fetchdat, op_32, op_pc, 8, false, [&](int d, int rm) { uop_MOV(ir, d, mm(rm)); },
        [&](int d, int base) { uop_MEM_LOAD_REG(ir, d, base, IREG_EAADDR); });
}

// MOVQ mm/m64, mm (0F 7F).
uint32_t ropMOVQ_q_r(ROP_FP_ARGS)
{
    return move(
        block, ir, opcode, fetchdat, op_32, op_pc, 8, true, [&](int s, int rm) { uop_MOV(ir, mm(rm), s); },
        [&](int s, int base) { uop_MEM_STORE_REG(ir, base, IREG_EAADDR, s); });
}

// EMMS and FEMMS run as interpreter calls: they empty every tag and leave MMX use, so the
// next MMX instruction of the block must enter it again (and the next x87 one re-tests CR0).
uint32_t ropEMMS(ROP_FP_ARGS)
{
    (void)block, (void)ir, (void)opcode, (void)fetchdat, (void)op_32, (void)op_pc;
    codegen_mmx_entered = 0;
    codegen_fpu_entered = 0;
    return 0;
}

// The MMX forms without a translator (the shifts by a register, 3DNow! suffixes without one)
// run as interpreter calls, which enter MMX use themselves.
uint32_t ropMMX_interpreted(ROP_FP_ARGS)
{
    (void)opcode, (void)fetchdat, (void)op_32, (void)op_pc;
    note_mmx_use(block, ir);
    codegen_mmx_entered = 0;
    return 0;
}
