// IMUL r, r/m, imm (69h with an immediate of the operand size, 6Bh with a sign-extended
// byte) in both builds: the product is truncated into the register named by ModRM reg;
// CF and OF tell whether it fitted.
#pragma once

#include "cpu/x86_tables.h"

// One template covers the operand, immediate and address sizes: it decodes the r/m operand, reads
// the immediate, multiplies at double width, then commits the flags and the destination last. A
// fault while decoding or reading leaves through return 1 before that commit, so neither the flags
// nor the register have changed. x86_fill_imul3 places the instantiations in the 286 and 386
// opcode tables.
template <int B, int SZ, int IMM, int AS>
int op_imul3(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool mem = cpu_state.mod != 3;
    uint32_t s;
    if (mem) {
        if (!x86_seg_check_read())
            return 1;
        s = x86_read_ea<SZ>();
        if (cpu_state.abrt)
            return 1;
    } else {
        s = getr<SZ>(cpu_state.rm);
    }
    int32_t imm;
    // The immediate follows any displacement in the code stream, so it can be fetched only after
    // x86_modrm. Sign extension happens here: a byte FFh becomes -1 for both operand sizes.
    if constexpr (IMM == 8)
        imm = (int8_t)getbyte();
    else if constexpr (IMM == 16)
        imm = (int16_t)getword();
    else
        imm = (int32_t)getlong();
    if (cpu_state.abrt)
        return 1;
    bool overflow;
    uint32_t r;
    if constexpr (SZ == 16) {
        // With s = 4000h and imm = 2, p is 32768: r keeps 8000h and overflow is set because p
        // exceeds 7FFFh. With s = FFFFh and imm = 3, p is -3: r is FFFDh and nothing is lost.
        const int32_t p = (int32_t)(int16_t)s * (int32_t)(int16_t)imm;
        r = (uint16_t)p;
        overflow = p < -0x8000 || p > 0x7FFF;
    } else {
        const int64_t p = (int64_t)(int32_t)s * (int64_t)imm;
        r = (uint32_t)p;
        overflow = p < INT32_MIN || p > INT32_MAX;
    }
    // The lazy flags are folded first, so that the CF and OF written below land in an up-to-date
    // FLAGS and the other flags keep their earlier values.
    flags_rebuild();
    if (overflow)
        cpu_state.flags |= C_FLAG | V_FLAG;
    else
        cpu_state.flags &= ~(C_FLAG | V_FLAG);
    setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)r);
    if constexpr (B == BUILD_INTERP) {
        int c;
        if constexpr (SZ == 16)
            c = mem ? 17 : 14;
        else
            c = IMM == 32 ? 25 : 20;
        constexpr int bytes = IMM == 8 ? 3 : (IMM == 16 ? 4 : 6);
        x86_charge<B>(c);
        x86_prefetch<B>(c, bytes, (int)fetchdat, SZ == 16, SZ == 32, 0, 0, AS == 32);
    }
    return 0;
}

template <int B> inline constexpr x86_op_t opIMUL_w_iw_a16 = &op_imul3<B, 16, 16, 16>;
template <int B> inline constexpr x86_op_t opIMUL_w_iw_a32 = &op_imul3<B, 16, 16, 32>;
template <int B> inline constexpr x86_op_t opIMUL_l_il_a16 = &op_imul3<B, 32, 32, 16>;
template <int B> inline constexpr x86_op_t opIMUL_l_il_a32 = &op_imul3<B, 32, 32, 32>;
template <int B> inline constexpr x86_op_t opIMUL_w_ib_a16 = &op_imul3<B, 16, 8, 16>;
template <int B> inline constexpr x86_op_t opIMUL_w_ib_a32 = &op_imul3<B, 16, 8, 32>;
template <int B> inline constexpr x86_op_t opIMUL_l_ib_a16 = &op_imul3<B, 32, 8, 16>;
template <int B> inline constexpr x86_op_t opIMUL_l_ib_a32 = &op_imul3<B, 32, 8, 32>;

constexpr void x86_fill_imul3(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286) {
        x86_set_all(t, 0x69, X86_BOTH_MODRM(op_imul3, 16, 16, 16));
        x86_set_all(t, 0x6B, X86_BOTH_MODRM(op_imul3, 16, 8, 16));
    } else if (map == MAP_386) {
        // The four slots run operand size first, then address size: 16/16, 32/16, 16/32, 32/32.
        x86_set4(t, 0x69, X86_BOTH_MODRM(op_imul3, 16, 16, 16), X86_BOTH_MODRM(op_imul3, 32, 32, 16),
                 X86_BOTH_MODRM(op_imul3, 16, 16, 32), X86_BOTH_MODRM(op_imul3, 32, 32, 32));
        x86_set4(t, 0x6B, X86_BOTH_MODRM(op_imul3, 16, 8, 16), X86_BOTH_MODRM(op_imul3, 32, 8, 16),
                 X86_BOTH_MODRM(op_imul3, 16, 8, 32), X86_BOTH_MODRM(op_imul3, 32, 8, 32));
    }
}
