// Segment-register translators: PUSH of every segment register, POP of DS, ES, FS and GS, and
// the far-pointer loads LDS, LES, LFS, LGS and LSS. Segment loads call loadseg when the block
// runs; POP SS stays an interpreter call.
#include "codegen/codegen_ops_more.h"
#include "cpu/x86seg.h"

using namespace codegen_ops;

namespace {

// A dword push writes the selector zero-extended.
template <int SZ> uint32_t push_seg(ir_data_t *ir, int sel, uint32_t op_pc)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    int value = sel | IREG_SIZE_W;
    if (SZ == 32) {
        uop_MOVZX(ir, IREG_TEMP0, value);
        value = IREG_TEMP0;
    }
    stack_push(ir, SZ, value);
    return op_pc;
}

// The slot is read at the operand size, as the interpreter reads it (a dword slot can fault in
// its upper half); the stack pointer moves only once loadseg accepted the selector.
template <int SZ> uint32_t pop_seg(ir_data_t *ir, x86seg_t *seg, uint32_t op_pc)
{
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_read(ir, temp(0, SZ));
    uop_LOAD_SEG(ir, seg, IREG_TEMP0 | IREG_SIZE_W);
    stack_adjust(ir, SZ / 8);
    return op_pc;
}

// Both halves of the far pointer are read before loadseg runs, and the general register is
// written only after it accepted the selector.
template <int SZ> uint32_t load_far(ROP_ARGS, x86seg_t *target)
{
    (void)opcode;
    if (is_reg_form(fetchdat))
        return 0;
    mark(block, op_pc, 1);
    x86seg_t *seg = mem_operand(block, ir, fetchdat, op_32, &op_pc, false, SZ / 8 + 2);
    const int base = ireg_seg_base(seg);
    uop_MEM_LOAD_REG(ir, temp(0, SZ), base, IREG_EAADDR);
    uop_MEM_LOAD_REG_OFFSET(ir, IREG_TEMP1 | IREG_SIZE_W, base, IREG_EAADDR, SZ / 8);
    uop_LOAD_SEG(ir, target, IREG_TEMP1 | IREG_SIZE_W);
    uop_MOV(ir, greg(SZ, int(fetchdat >> 3)), temp(0, SZ));
    if (target == &cpu_state.seg_ss)
        cpu_block_end = 1; // the stack width and flat state of the next instruction may change
    return op_pc + 1;
}

} // namespace

#define ROP_PUSH_SEG(S, SEL)                                                                                           \
    ROP_DECL(ropPUSH_##S##_16) { return push_seg<16>(ir, SEL, op_pc); }                                                \
    ROP_DECL(ropPUSH_##S##_32) { return push_seg<32>(ir, SEL, op_pc); }
ROP_PUSH_SEG(CS, IREG_CS_SEL)
ROP_PUSH_SEG(DS, IREG_DS_SEL)
ROP_PUSH_SEG(ES, IREG_ES_SEL)
ROP_PUSH_SEG(FS, IREG_FS_SEL)
ROP_PUSH_SEG(GS, IREG_GS_SEL)
ROP_PUSH_SEG(SS, IREG_SS_SEL)
#undef ROP_PUSH_SEG

#define ROP_SEG_LOADS(S, SEG)                                                                                          \
    ROP_DECL(ropPOP_##S##_16) { return pop_seg<16>(ir, &cpu_state.SEG, op_pc); }                                       \
    ROP_DECL(ropPOP_##S##_32) { return pop_seg<32>(ir, &cpu_state.SEG, op_pc); }                                       \
    ROP_DECL(ropL##S##_16) { return load_far<16>(block, ir, opcode, fetchdat, op_32, op_pc, &cpu_state.SEG); }        \
    ROP_DECL(ropL##S##_32) { return load_far<32>(block, ir, opcode, fetchdat, op_32, op_pc, &cpu_state.SEG); }
ROP_SEG_LOADS(DS, seg_ds)
ROP_SEG_LOADS(ES, seg_es)
ROP_SEG_LOADS(FS, seg_fs)
ROP_SEG_LOADS(GS, seg_gs)
#undef ROP_SEG_LOADS
ROP_DECL(ropLSS_16) { return load_far<16>(block, ir, opcode, fetchdat, op_32, op_pc, &cpu_state.seg_ss); }
ROP_DECL(ropLSS_32) { return load_far<32>(block, ir, opcode, fetchdat, op_32, op_pc, &cpu_state.seg_ss); }
