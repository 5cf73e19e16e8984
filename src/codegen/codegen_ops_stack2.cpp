// PUSHA, POPA, LEAVE, PUSHF and PUSHFD translators. The stack pointer moves after the last
// memory access, so a faulting access leaves it (and, for POPA and LEAVE, every register) as
// it was.
#include "codegen/codegen_ops_lazy.h"
#include "codegen/codegen_ops_more.h"
#include "cpu/x86_flags.h"

using namespace codegen_ops;

namespace {

// Slot of general register r in the PUSHA frame, counted from its lowest byte.
constexpr uint32_t frame_slot(int r, int n) { return uint32_t((7 - r) * n); }

// The eight stores below the unchanged stack pointer, the SP slot holding its old value; on a
// 16-bit stack each slot's offset wraps at 64 KB, as the interpreter's.
template <int SZ> uint32_t pusha(ir_data_t *ir, uint32_t op_pc)
{
    constexpr int n = SZ / 8;
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    if (stack32) {
        uop_SUB_IMM(ir, IREG_EAADDR, IREG_ESP, 8 * n);
        check_seg_limits(ir, &cpu_state.seg_ss, 8 * n - 1, true);
    }
    for (int r = 0; r < 8; r++) {
        if (stack32) {
            uop_MEM_STORE_REG_OFFSET(ir, IREG_SS_BASE, IREG_EAADDR, frame_slot(r, n), greg(SZ, r));
        } else {
            uop_SUB_IMM(ir, IREG_EAADDR | IREG_SIZE_W, IREG_ESP | IREG_SIZE_W, uint32_t((r + 1) * n));
            uop_MOVZX(ir, IREG_EAADDR, IREG_EAADDR | IREG_SIZE_W);
            check_seg_limits(ir, &cpu_state.seg_ss, n - 1);
            uop_MEM_STORE_REG(ir, IREG_SS_BASE, IREG_EAADDR, greg(SZ, r));
        }
    }
    stack_adjust(ir, uint32_t(-8 * n));
    return op_pc;
}

// The highest slot (AX) goes to a temporary first and the lowest (DI) is read next: once both
// ends of the frame have been read no later read can fault, so a faulting POPA changes no
// register, as the interpreter's.
template <int SZ> uint32_t popa(ir_data_t *ir, uint32_t op_pc)
{
    constexpr int n = SZ / 8;
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    stack_read(ir, temp(0, SZ), frame_slot(0, n));
    for (int r = 7; r >= 1; r--)
        if (r != 4)
            stack_read(ir, greg(SZ, r), frame_slot(r, n));
    uop_MOV(ir, greg(SZ, 0), temp(0, SZ));
    stack_adjust(ir, 8 * n);
    return op_pc;
}

// (E)SP = (E)BP at the stack width, then a pop of (E)BP at the operand size, as the
// interpreter does it: on a 16-bit stack only SP follows BP.
template <int SZ> uint32_t leave(ir_data_t *ir, uint32_t op_pc)
{
    constexpr int n = SZ / 8;
    const int bp = greg(SZ, 5), value = temp(0, SZ);
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    if (stack32) {
        check_seg_limits(ir, &cpu_state.seg_ss, n - 1, true, IREG_EBP);
        uop_MEM_LOAD_REG(ir, value, IREG_SS_BASE, IREG_EBP);
        uop_ADD_IMM(ir, IREG_ESP, IREG_EBP, n);
    } else {
        uop_MOVZX(ir, IREG_EAADDR, IREG_EBP | IREG_SIZE_W);
        check_seg_limits(ir, &cpu_state.seg_ss, n - 1);
        uop_MEM_LOAD_REG(ir, value, IREG_SS_BASE, IREG_EAADDR);
        uop_ADD_IMM(ir, IREG_ESP | IREG_SIZE_W, IREG_EBP | IREG_SIZE_W, n);
    }
    uop_MOV(ir, bp, value);
    return op_pc;
}

// In V86 mode the handler decides by IOPL at run time: IOPL is not part of the block key.
template <int SZ> uint32_t pushf(ir_data_t *ir, uint32_t op_pc)
{
    if (cpu_state.eflags & VM_FLAG)
        return 0;
    uop_MOV_IMM(ir, IREG_OLDPC, cpu_state.oldpc);
    flags_rebuild_compiled(ir, IREG_TEMP0, IREG_TEMP1, IREG_TEMP2);
    if (SZ == 16) {
        stack_push(ir, 16, IREG_FLAGS | IREG_SIZE_W);
        return op_pc;
    }
    // One dword: FLAGS, and above it the upper EFLAGS bits the CPU model pushes (never RF or VM).
    const uint32_t mask = (cpu_CR4_mask & 1) ? 0x3C : CPUID ? 0x24 : 0x04;
    uop_MOVZX(ir, IREG_TEMP0, IREG_EFLAGS | IREG_SIZE_W);
    uop_AND_IMM(ir, IREG_TEMP0, IREG_TEMP0, mask);
    uop_SHL_IMM(ir, IREG_TEMP0, IREG_TEMP0, 16);
    uop_MOVZX(ir, IREG_TEMP1, IREG_FLAGS | IREG_SIZE_W);
    uop_OR(ir, IREG_TEMP0, IREG_TEMP0, IREG_TEMP1);
    stack_push(ir, 32, IREG_TEMP0);
    return op_pc;
}

} // namespace

ROP_DECL(ropPUSHA_16) { return pusha<16>(ir, op_pc); }
ROP_DECL(ropPUSHA_32) { return pusha<32>(ir, op_pc); }
ROP_DECL(ropPOPA_16) { return popa<16>(ir, op_pc); }
ROP_DECL(ropPOPA_32) { return popa<32>(ir, op_pc); }
ROP_DECL(ropLEAVE_16) { return leave<16>(ir, op_pc); }
ROP_DECL(ropLEAVE_32) { return leave<32>(ir, op_pc); }
ROP_DECL(ropPUSHF) { return pushf<16>(ir, op_pc); }
ROP_DECL(ropPUSHFD) { return pushf<32>(ir, op_pc); }
