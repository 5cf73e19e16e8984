// Lazy flags: a flag-setting instruction records its kind, operands and result in
// cpu_state; a flag is computed only when something reads it.
#pragma once

#include "cpu/cpu.h"
#include "cpu/x86.h"

namespace x86_flags_detail {

// Works out the x86 arithmetic flags on demand from the kind, operands and result of the last
// flag-setting instruction. The *_SET functions each answer for one flag and change nothing, while
// flags_rebuild folds all six into cpu_state.flags and marks them stored. Kinds that leave some
// flags alone, such as INC and DEC for carry or the rotates for ZF, SF, PF and AF, take those from
// cpu_state.flags, so FLAGS must hold them before such a kind is recorded.
inline int width(uint32_t op)
{
    // Kinds come in 8/16/32-bit triples starting at 1.
    return op ? (int)((op - 1) % 3) : 0;
}
// Sign bit of the operand size: widths 0, 1 and 2 shift by 0, 8 and 24, giving 80h, 8000h and
// 80000000h.
inline uint32_t top_bit(uint32_t op) { return 0x80u << (8 * (width(op) == 2 ? 3 : width(op))); }
inline uint32_t mask(uint32_t op)
{
    static constexpr uint32_t m[3] = {0xFFu, 0xFFFFu, 0xFFFFFFFFu};
    return m[width(op)];
}
// op1 sign-extended from the kind's width (SAR).
inline uint32_t sext(uint32_t v, uint32_t op)
{
    // Makes SAR counts beyond the operand width keep yielding the sign: 80h becomes FFFFFF80h, so
    // a count of 9 still shifts out a 1.
    switch (width(op)) {
    case 0: return (uint32_t)(int32_t)(int8_t)v;
    case 1: return (uint32_t)(int32_t)(int16_t)v;
    default: return v;
    }
}

} // namespace x86_flags_detail

inline int CF_SET()
{
    using namespace x86_flags_detail;
    const uint32_t op = cpu_state.flags_op;
    const uint32_t res = cpu_state.flags_res, op1 = cpu_state.flags_op1, op2 = cpu_state.flags_op2;
    switch (op) {
    case FLAGS_ZN8: case FLAGS_ZN16: case FLAGS_ZN32:
        return 0;
    case FLAGS_ADD8:
        // Needs zero-extended operands, so that the carry shows up just above the operand: FFh +
        // 01h = 100h.
        return ((op1 + op2) & 0x100) ? 1 : 0;
    case FLAGS_ADD16:
        return ((op1 + op2) & 0x10000) ? 1 : 0;
    case FLAGS_ADD32:
        // A 32-bit sum has no spare bit, but it wraps below op1 exactly when it carries: FFFFFFFFh
        // + 2 = 1.
        return res < op1;
    case FLAGS_SUB8: case FLAGS_SUB16: case FLAGS_SUB32:
        return op1 < op2;
    case FLAGS_SHL8: case FLAGS_SHL16: case FLAGS_SHL32:
        // CF is the last bit shifted out, found by shifting one place less than the count. The
        // count in op2 must be at least 1, since 0 would turn into a shift by 31.
        return ((op1 << ((op2 - 1) & 31)) & top_bit(op)) ? 1 : 0;
    case FLAGS_SHR8: case FLAGS_SHR16: case FLAGS_SHR32:
        return (op1 >> ((op2 - 1) & 31)) & 1;
    case FLAGS_SAR8: case FLAGS_SAR16: case FLAGS_SAR32:
        return (int)(((int32_t)sext(op1, op) >> ((op2 - 1) & 31)) & 1);
    case FLAGS_ROL8: case FLAGS_ROL16: case FLAGS_ROL32:
        // The bit rotated out of the top has arrived in bit 0; for ROR it is the other way round.
        return res & 1;
    case FLAGS_ROR8: case FLAGS_ROR16: case FLAGS_ROR32:
        return (res & top_bit(op)) ? 1 : 0;
    case FLAGS_ADC8: case FLAGS_ADC16: case FLAGS_ADC32:
        // The carry-in is not recorded but can be inferred. If the result equals op1 while op2 is
        // all ones, a carry came in and went out: 05h + FFh + 1 = 05h with CF set.
        return res < op1 || (res == op1 && op2 == mask(op));
    case FLAGS_SBC8: case FLAGS_SBC16: case FLAGS_SBC32:
        // With equal operands the result is nonzero only when a borrow came in: 10h - 10h - 1 =
        // FFh, which borrows again.
        return op1 < op2 || (op1 == op2 && res != 0);
    default: // FLAGS_STORED, INC, DEC
        // INC and DEC do not touch CF, so the stored bit is still the valid one.
        return cpu_state.flags & C_FLAG;
    }
}

inline int VF_SET()
{
    using namespace x86_flags_detail;
    const uint32_t op = cpu_state.flags_op;
    const uint32_t res = cpu_state.flags_res, op1 = cpu_state.flags_op1, op2 = cpu_state.flags_op2;
    const uint32_t top = top_bit(op);
    switch (op) {
    case FLAGS_ZN8: case FLAGS_ZN16: case FLAGS_ZN32:
    case FLAGS_SAR8: case FLAGS_SAR16: case FLAGS_SAR32:
        return 0;
    case FLAGS_ADD8: case FLAGS_ADD16: case FLAGS_ADD32:
    case FLAGS_INC8: case FLAGS_INC16: case FLAGS_INC32:
    case FLAGS_ADC8: case FLAGS_ADC16: case FLAGS_ADC32:
        // Overflow needs operands of equal sign and a result of the other sign: 7Fh + 01h = 80h.
        // INC shares this path, so its op2 must hold the 1 that was added.
        if ((op1 ^ op2) & top)
            return 0;
        return ((op1 ^ res) & top) ? 1 : 0;
    case FLAGS_SUB8: case FLAGS_SUB16: case FLAGS_SUB32:
    case FLAGS_DEC8: case FLAGS_DEC16: case FLAGS_DEC32:
    case FLAGS_SBC8: case FLAGS_SBC16: case FLAGS_SBC32:
        // Subtraction overflows when the operands differ in sign and the result's sign differs
        // from op1: 80h - 01h = 7Fh.
        return (((op1 ^ res) & (op1 ^ op2)) & top) ? 1 : 0;
    case FLAGS_SHL8: case FLAGS_SHL16: case FLAGS_SHL32:
        // Set when the last single shift changed the sign bit: 40h shifted left by 1 becomes 80h.
        return (((op1 << (op2 & 31)) ^ (op1 << ((op2 - 1) & 31))) & top) ? 1 : 0;
    case FLAGS_SHR8: case FLAGS_SHR16: case FLAGS_SHR32:
        return op2 == 1 && (op1 & top);
    case FLAGS_ROL8: case FLAGS_ROL16: case FLAGS_ROL32:
        // The sign bit XOR the carry, which ROL leaves in bit 0.
        return (((res & top) ? 1 : 0) ^ (res & 1));
    case FLAGS_ROR8: case FLAGS_ROR16: case FLAGS_ROR32:
        // Compares the two top bits of the result: 80h gives 1, C0h gives 0.
        return (((res ^ (res << 1)) & top) ? 1 : 0);
    default:
        return (cpu_state.flags & V_FLAG) ? 1 : 0;
    }
}

inline int AF_SET()
{
    const uint32_t op = cpu_state.flags_op;
    const uint32_t res = cpu_state.flags_res, op1 = cpu_state.flags_op1, op2 = cpu_state.flags_op2;
    switch (op) {
    case FLAGS_ADD8: case FLAGS_ADD16: case FLAGS_ADD32:
    case FLAGS_INC8: case FLAGS_INC16: case FLAGS_INC32:
        // Carry out of bit 3: Fh + 1h exceeds Fh.
        return ((op1 & 0xF) + (op2 & 0xF)) > 0xF;
    case FLAGS_SUB8: case FLAGS_SUB16: case FLAGS_SUB32:
    case FLAGS_DEC8: case FLAGS_DEC16: case FLAGS_DEC32:
        // A low nibble that borrows goes negative, which sets bit 4 of the unsigned difference: 0
        // - 1 = FFFFFFFFh.
        return (((op1 & 0xF) - (op2 & 0xF)) & 0x10) ? 1 : 0;
    case FLAGS_ADC8: case FLAGS_ADC16: case FLAGS_ADC32:
        // The same inference as for CF, on the low nibble: 8 + Fh + 1 leaves 8 again, with a carry
        // out.
        return (res & 0xF) < (op1 & 0xF) || ((res & 0xF) == (op1 & 0xF) && (op2 & 0xF) == 0xF);
    case FLAGS_SBC8: case FLAGS_SBC16: case FLAGS_SBC32:
        return (op1 & 0xF) < (op2 & 0xF) || ((op1 & 0xF) == (op2 & 0xF) && (res & 0xF) != 0);
    case FLAGS_STORED:
    case FLAGS_ROL8: case FLAGS_ROL16: case FLAGS_ROL32:
    case FLAGS_ROR8: case FLAGS_ROR16: case FLAGS_ROR32:
        return (cpu_state.flags & A_FLAG) ? 1 : 0;
    default: // ZN, shifts
        return 0;
    }
}

inline bool flags_kind_keeps_znp(uint32_t op)
{
    // Relies on the ROL and ROR kinds having consecutive numbers; a kind inserted between them
    // would be treated as a rotate.
    return op == FLAGS_STORED || (op >= FLAGS_ROL8 && op <= FLAGS_ROR32);
}

inline int ZF_SET()
{
    if (flags_kind_keeps_znp(cpu_state.flags_op))
        return (cpu_state.flags & Z_FLAG) ? 1 : 0;
    // The result must be stored cut to its operand size: FFh + 01h has to be recorded as 00h, not
    // 100h, or ZF is lost.
    return cpu_state.flags_res == 0;
}

inline int NF_SET()
{
    if (flags_kind_keeps_znp(cpu_state.flags_op))
        return (cpu_state.flags & N_FLAG) ? 1 : 0;
    return (cpu_state.flags_res & x86_flags_detail::top_bit(cpu_state.flags_op)) ? 1 : 0;
}

inline int PF_SET()
{
    if (flags_kind_keeps_znp(cpu_state.flags_op))
        return (cpu_state.flags & P_FLAG) ? 1 : 0;
    // Parity looks at the low byte for every width and needs makeznptable to have run.
    return (znptable8[cpu_state.flags_res & 0xFF] & P_FLAG) ? 1 : 0;
}

// All six flags of the lazy state folded into FLAGS in one pass over the kind (the same
// values as the *_SET functions give one by one).
inline void flags_rebuild()
{
    using namespace x86_flags_detail;
    const uint32_t op = cpu_state.flags_op;
    // FLAGS is already current, and the recorded operands no longer describe it.
    if (op == FLAGS_STORED)
        return;
    const uint32_t res = cpu_state.flags_res, op1 = cpu_state.flags_op1, op2 = cpu_state.flags_op2;
    const uint32_t top = top_bit(op);
    const uint16_t old = cpu_state.flags;
    bool cf, af, vf;
    auto add_v = [&] { return !((op1 ^ op2) & top) && ((op1 ^ res) & top); };
    auto sub_v = [&] { return (((op1 ^ res) & (op1 ^ op2)) & top) != 0; };
    auto add_a = [&] { return ((op1 & 0xF) + (op2 & 0xF)) > 0xF; };
    auto sub_a = [&] { return (((op1 & 0xF) - (op2 & 0xF)) & 0x10) != 0; };
    switch (op) {
    case FLAGS_ZN8: case FLAGS_ZN16: case FLAGS_ZN32:
        cf = af = vf = false;
        break;
    case FLAGS_ADD8: case FLAGS_ADD16: case FLAGS_ADD32:
        cf = op == FLAGS_ADD8 ? ((op1 + op2) & 0x100) != 0
                              : (op == FLAGS_ADD16 ? ((op1 + op2) & 0x10000) != 0 : res < op1);
        af = add_a();
        vf = add_v();
        break;
    case FLAGS_SUB8: case FLAGS_SUB16: case FLAGS_SUB32:
        cf = op1 < op2;
        af = sub_a();
        vf = sub_v();
        break;
    case FLAGS_SHL8: case FLAGS_SHL16: case FLAGS_SHL32:
        cf = ((op1 << ((op2 - 1) & 31)) & top) != 0;
        af = false;
        vf = (((op1 << (op2 & 31)) ^ (op1 << ((op2 - 1) & 31))) & top) != 0;
        break;
    case FLAGS_SHR8: case FLAGS_SHR16: case FLAGS_SHR32:
        cf = (op1 >> ((op2 - 1) & 31)) & 1;
        af = false;
        vf = op2 == 1 && (op1 & top);
        break;
    case FLAGS_SAR8: case FLAGS_SAR16: case FLAGS_SAR32:
        cf = ((int32_t)sext(op1, op) >> ((op2 - 1) & 31)) & 1;
        af = vf = false;
        break;
    case FLAGS_ROL8: case FLAGS_ROL16: case FLAGS_ROL32:
    case FLAGS_ROR8: case FLAGS_ROR16: case FLAGS_ROR32: {
        // The rotates keep ZF, SF, PF and AF.
        const bool rol = op <= FLAGS_ROL32;
        const uint16_t c = rol ? (res & 1 ? C_FLAG : 0) : (res & top ? C_FLAG : 0);
        const bool v = rol ? (((res & top) ? 1u : 0u) ^ (res & 1)) != 0 : ((res ^ (res << 1)) & top) != 0;
        // Replaces CF and OF only, then returns before the common code, which would recompute ZF,
        // SF, PF and AF from the rotated result.
        cpu_state.flags = (uint16_t)((old & ~(C_FLAG | V_FLAG)) | c | (v ? V_FLAG : 0));
        cpu_state.flags_op = FLAGS_STORED;
        return;
    }
    case FLAGS_INC8: case FLAGS_INC16: case FLAGS_INC32:
        cf = old & C_FLAG;
        af = add_a();
        vf = add_v();
        break;
    case FLAGS_DEC8: case FLAGS_DEC16: case FLAGS_DEC32:
        cf = old & C_FLAG;
        af = sub_a();
        vf = sub_v();
        break;
    case FLAGS_ADC8: case FLAGS_ADC16: case FLAGS_ADC32:
        cf = res < op1 || (res == op1 && op2 == mask(op));
        af = (res & 0xF) < (op1 & 0xF) || ((res & 0xF) == (op1 & 0xF) && (op2 & 0xF) == 0xF);
        vf = add_v();
        break;
    case FLAGS_SBC8: case FLAGS_SBC16: case FLAGS_SBC32:
        cf = op1 < op2 || (op1 == op2 && res != 0);
        af = (op1 & 0xF) < (op2 & 0xF) || ((op1 & 0xF) == (op2 & 0xF) && (res & 0xF) != 0);
        vf = sub_v();
        break;
    default: // unknown kinds: the per-flag functions' answers
        // These calls still see the unchanged lazy state, because FLAGS and flags_op are written
        // only at the end.
        cf = CF_SET(), af = AF_SET(), vf = VF_SET();
        break;
    }
    uint16_t f = (uint16_t)(znptable8[res & 0xFF] & P_FLAG);
    if (cf)
        f |= C_FLAG;
    if (af)
        f |= A_FLAG;
    if (res == 0)
        f |= Z_FLAG;
    if (res & top)
        f |= N_FLAG;
    if (vf)
        f |= V_FLAG;
    // 8D5h is the sum of the six bits replaced here (800h, 80h, 40h, 10h, 4 and 1), so control
    // bits such as the interrupt and direction flags survive.
    cpu_state.flags = (uint16_t)((old & ~0x8D5) | f);
    cpu_state.flags_op = FLAGS_STORED;
}

// Folds only CF into FLAGS, leaving the lazy state in place.
inline void flags_rebuild_c()
{
    if (cpu_state.flags_op == FLAGS_STORED)
        return;
    // flags_op stays as it was, so the other flags remain lazy, and FLAGS now holds the carry that
    // an INC or DEC recorded next will read.
    if (CF_SET())
        cpu_state.flags |= C_FLAG;
    else
        cpu_state.flags &= ~C_FLAG;
}

// For callers outside the handler units (task switch, SMM).
void cpu_386_flags_rebuild();
// Drops the pending lazy state without computing it. Call it only after writing the arithmetic
// bits of FLAGS; otherwise the last instruction's flags are lost.
void cpu_386_flags_extract();
