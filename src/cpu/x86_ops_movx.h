// MOVZX (0Fh B6h, B7h) and MOVSX (0Fh BEh, BFh): a byte or word source widened with zero
// or sign bits into a 16- or 32-bit register, in both builds. Flags are not touched and no
// limit check is made.
#pragma once

#include "cpu/x86_ops_mov.h"

// DSZ destination bits, SSZ source bits, SX sign widening.
template <int B, int DSZ, int SSZ, bool SX, int AS>
int op_movx(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const int m = cpu_state.mod != 3;
    uint32_t v;
    if (!x86_read_rm<SSZ>(v))
        return 1;
    if constexpr (SX)
        v = SSZ == 8 ? (uint32_t)(int32_t)(int8_t)v : (uint32_t)(int32_t)(int16_t)v;
    setr<DSZ>(cpu_state.reg, (x86_uint_t<DSZ>)v);
    x86_charge<B>(3);
    x86_prefetch<B>(3, 2, (int)fetchdat, m, 0, 0, 0, AS == 32);
    return 0;
}

template <int B> inline constexpr x86_op_t opMOVZX_w_b_a16 = &op_movx<B, 16, 8, false, 16>;
template <int B> inline constexpr x86_op_t opMOVZX_w_w_a16 = &op_movx<B, 16, 16, false, 16>;
template <int B> inline constexpr x86_op_t opMOVSX_w_b_a16 = &op_movx<B, 16, 8, true, 16>;
template <int B> inline constexpr x86_op_t opMOVZX_l_b_a16 = &op_movx<B, 32, 8, false, 16>;
template <int B> inline constexpr x86_op_t opMOVZX_l_w_a16 = &op_movx<B, 32, 16, false, 16>;
template <int B> inline constexpr x86_op_t opMOVSX_l_b_a16 = &op_movx<B, 32, 8, true, 16>;
template <int B> inline constexpr x86_op_t opMOVSX_l_w_a16 = &op_movx<B, 32, 16, true, 16>;
template <int B> inline constexpr x86_op_t opMOVZX_w_b_a32 = &op_movx<B, 16, 8, false, 32>;
template <int B> inline constexpr x86_op_t opMOVZX_w_w_a32 = &op_movx<B, 16, 16, false, 32>;
template <int B> inline constexpr x86_op_t opMOVSX_w_b_a32 = &op_movx<B, 16, 8, true, 32>;
template <int B> inline constexpr x86_op_t opMOVZX_l_b_a32 = &op_movx<B, 32, 8, false, 32>;
template <int B> inline constexpr x86_op_t opMOVZX_l_w_a32 = &op_movx<B, 32, 16, false, 32>;
template <int B> inline constexpr x86_op_t opMOVSX_l_b_a32 = &op_movx<B, 32, 8, true, 32>;
template <int B> inline constexpr x86_op_t opMOVSX_l_w_a32 = &op_movx<B, 32, 16, true, 32>;

constexpr void x86_fill_movx(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_set4(t, 0xB6, X86_BOTH_MODRM(op_movx, 16, 8, false, 16), X86_BOTH_MODRM(op_movx, 32, 8, false, 16),
             X86_BOTH_MODRM(op_movx, 16, 8, false, 32), X86_BOTH_MODRM(op_movx, 32, 8, false, 32));
    x86_set4(t, 0xB7, X86_BOTH_MODRM(op_movx, 16, 16, false, 16), X86_BOTH_MODRM(op_movx, 32, 16, false, 16),
             X86_BOTH_MODRM(op_movx, 16, 16, false, 32), X86_BOTH_MODRM(op_movx, 32, 16, false, 32));
    x86_set4(t, 0xBE, X86_BOTH_MODRM(op_movx, 16, 8, true, 16), X86_BOTH_MODRM(op_movx, 32, 8, true, 16),
             X86_BOTH_MODRM(op_movx, 16, 8, true, 32), X86_BOTH_MODRM(op_movx, 32, 8, true, 32));
    // With a 16-bit operand size 0Fh BFh is a plain word move.
    x86_set4(t, 0xBF, X86_BOTH_MODRM(op_movx, 16, 16, true, 16), X86_BOTH_MODRM(op_movx, 32, 16, true, 16),
             X86_BOTH_MODRM(op_movx, 16, 16, true, 32), X86_BOTH_MODRM(op_movx, 32, 16, true, 32));
}
