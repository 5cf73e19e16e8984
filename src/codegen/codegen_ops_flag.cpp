// Flag-instruction translators: CMC, CLC, STC (after folding the lazy flags), CLD, STD, and CLI
// and STI where they only change IF.
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"

using namespace codegen_ops;

namespace {

uint32_t carry_op(ir_data_t *ir, uint32_t kind, uint32_t imm, uint32_t op_pc)
{
    flags_rebuild_compiled(ir, IREG_TEMP0, IREG_TEMP1, IREG_TEMP2);
    uop_gen_reg_dst_src_imm(kind, ir, IREG_FLAGS | IREG_SIZE_W, IREG_FLAGS | IREG_SIZE_W, imm);
    // The flags are folded here as by the interpreter: the kind is FLAGS_STORED from now on.
    codegen_flags_changed = 1;
    return op_pc;
}

uint32_t flags_op(ir_data_t *ir, uint32_t kind, uint32_t imm, uint32_t op_pc)
{
    uop_gen_reg_dst_src_imm(kind, ir, IREG_FLAGS | IREG_SIZE_W, IREG_FLAGS | IREG_SIZE_W, imm);
    return op_pc;
}

// CLI and STI only change IF in real mode and at CPL 0 outside V86 mode. Elsewhere the handler
// applies the IOPL, VME and PVI rules at run time: IOPL is not part of the block key, so a
// compiled CLI at CPL 3 would keep running after IOPL dropped below 3.
bool interrupt_flag_sensitive()
{
    if (!(cpu_state.CR0 & CR0_PE))
        return false;
    return (cpu_state.eflags & VM_FLAG) || (cpu_state.seg_cs.access & 0x60);
}

} // namespace

ROP_DECL(ropCMC) { return carry_op(ir, UOP_XOR_IMM, C_FLAG, op_pc); }
ROP_DECL(ropCLC) { return carry_op(ir, UOP_AND_IMM, ~uint32_t(C_FLAG), op_pc); }
ROP_DECL(ropSTC) { return carry_op(ir, UOP_OR_IMM, C_FLAG, op_pc); }
ROP_DECL(ropCLD) { return flags_op(ir, UOP_AND_IMM, ~uint32_t(D_FLAG), op_pc); }
ROP_DECL(ropSTD) { return flags_op(ir, UOP_OR_IMM, D_FLAG, op_pc); }
ROP_DECL(ropCLI) { return interrupt_flag_sensitive() ? 0 : flags_op(ir, UOP_AND_IMM, ~uint32_t(I_FLAG), op_pc); }
ROP_DECL(ropSTI) { return interrupt_flag_sensitive() ? 0 : flags_op(ir, UOP_OR_IMM, I_FLAG, op_pc); }
