// Two-operand IMUL r, r/m (0F AFh) in both builds, and the 64-by-32-bit divide routines
// of the F7h group.
#pragma once

#include "cpu/x86_tables.h"

// EDX:EAX / divisor: EAX = quotient, EDX = remainder, 0 returned. A zero divisor or a
// quotient that does not fit delivers the divide error at once (EAX, EDX unchanged) and
// returns 1. Neither ever traps on the host.
int divl(uint32_t divisor);
int idivl(int32_t divisor);

template <int B, int SZ, int AS>
int op_imul_r_rm(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    uint32_t s;
    if (!x86_read_rm<SZ>(s))
        return 1;
    const uint32_t d = getr<SZ>(cpu_state.reg);
    bool overflow;
    if constexpr (SZ == 16) {
        const int32_t p = (int32_t)(int16_t)d * (int32_t)(int16_t)s;
        setr<16>(cpu_state.reg, (uint16_t)p);
        overflow = p < -0x8000 || p > 0x7FFF;
    } else {
        const int64_t p = (int64_t)(int32_t)d * (int64_t)(int32_t)s;
        setr<32>(cpu_state.reg, (uint32_t)p);
        overflow = p < -(int64_t)0x80000000 || p > 0x7FFFFFFF;
    }
    flags_rebuild();
    if (overflow)
        cpu_state.flags |= C_FLAG | V_FLAG;
    else
        cpu_state.flags &= ~(C_FLAG | V_FLAG);
    constexpr int c = SZ == 16 ? 18 : 30;
    x86_charge<B>(c);
    x86_prefetch<B>(c, 2, (int)fetchdat, SZ == 16, SZ == 32, 0, 0, AS == 32);
    return 0;
}

template <int B> inline constexpr x86_op_t opIMUL_w_w_a16 = &op_imul_r_rm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opIMUL_l_l_a16 = &op_imul_r_rm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opIMUL_w_w_a32 = &op_imul_r_rm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opIMUL_l_l_a32 = &op_imul_r_rm<B, 32, 32>;

constexpr void x86_fill_mul(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_set4(t, 0xAF, X86_BOTH_MODRM(op_imul_r_rm, 16, 16), X86_BOTH_MODRM(op_imul_r_rm, 32, 16),
             X86_BOTH_MODRM(op_imul_r_rm, 16, 32), X86_BOTH_MODRM(op_imul_r_rm, 32, 32));
}
