// INC and DEC of a general register (opcodes 40h-4Fh), 16-bit and 32-bit operands, in
// both builds. CF survives: the current carry is folded into FLAGS first and the INC/DEC
// lazy kinds read CF from there.
#pragma once

#include "cpu/x86_tables.h"

// The handler saves the carry, computes the new value, records the operands and result for lazy
// flag evaluation and writes the register back. The carry must be saved first, because CF_SET
// depends on the lazy record that the later assignments overwrite. Register and direction are
// template arguments, so x86_fill_inc_dec instantiates a separate handler for each opcode.
template <int B, int SZ, int REG, bool DEC>
int op_incdec_reg(uint32_t)
{
    // With FLAGS_STORED the carry is already in cpu_state.flags and needs no folding.
    if (cpu_state.flags_op != FLAGS_STORED) {
        if (CF_SET())
            cpu_state.flags |= C_FLAG;
        else
            cpu_state.flags &= ~C_FLAG;
    }
    const uint32_t v = getr<SZ>(REG);
    // The cast wraps at the operand size: a 16-bit INC of FFFFh gives 0, and a DEC of 0 gives
    // FFFFh.
    const x86_uint_t<SZ> r = (x86_uint_t<SZ>)(DEC ? v - 1 : v + 1);
    cpu_state.flags_op1 = v;
    cpu_state.flags_op2 = 1;
    cpu_state.flags_res = r;
    cpu_state.flags_op = (DEC ? FLAGS_DEC8 : FLAGS_INC8) + x86_size_index<SZ>;
    setr<SZ>(REG, r);
    x86_charge<B>(timing_rr);
    x86_prefetch<B>(timing_rr, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

#define X86_INCDEC_NAMES(R16, R32, N)                                                              \
    template <int B> inline constexpr x86_op_t opINC_##R16 = &op_incdec_reg<B, 16, N, false>;     \
    template <int B> inline constexpr x86_op_t opDEC_##R16 = &op_incdec_reg<B, 16, N, true>;      \
    template <int B> inline constexpr x86_op_t opINC_##R32 = &op_incdec_reg<B, 32, N, false>;     \
    template <int B> inline constexpr x86_op_t opDEC_##R32 = &op_incdec_reg<B, 32, N, true>;
// The number is both the register index and the low three opcode bits, so CX is 41h for INC and
// 49h for DEC.
X86_INCDEC_NAMES(AX, EAX, 0)
X86_INCDEC_NAMES(CX, ECX, 1)
X86_INCDEC_NAMES(DX, EDX, 2)
X86_INCDEC_NAMES(BX, EBX, 3)
X86_INCDEC_NAMES(SP, ESP, 4)
X86_INCDEC_NAMES(BP, EBP, 5)
X86_INCDEC_NAMES(SI, ESI, 6)
X86_INCDEC_NAMES(DI, EDI, 7)
#undef X86_INCDEC_NAMES

constexpr void x86_fill_inc_dec(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_static_for<8>([&]<int R>() {
        if (map == MAP_286) {
            x86_set_all(t, 0x40 + R, X86_BOTH(op_incdec_reg, 16, R, false));
            x86_set_all(t, 0x48 + R, X86_BOTH(op_incdec_reg, 16, R, true));
        } else {
            // No memory operand exists, so address size is irrelevant and the 16-bit and 32-bit
            // pair simply repeats.
            x86_set4(t, 0x40 + R, X86_BOTH(op_incdec_reg, 16, R, false), X86_BOTH(op_incdec_reg, 32, R, false),
                     X86_BOTH(op_incdec_reg, 16, R, false), X86_BOTH(op_incdec_reg, 32, R, false));
            x86_set4(t, 0x48 + R, X86_BOTH(op_incdec_reg, 16, R, true), X86_BOTH(op_incdec_reg, 32, R, true),
                     X86_BOTH(op_incdec_reg, 16, R, true), X86_BOTH(op_incdec_reg, 32, R, true));
        }
    });
}
