// SETcc (0F 90h-9Fh, every 0F map from the 386 on) and CMOVcc (0F 40h-4Fh, the 6x86MX,
// Pentium Pro and Pentium II maps) in both builds. Neither changes the flags.
#pragma once

#include "cpu/x86_tables.h"

// Condition CC (low four bits of the opcode) on the lazy flags.
template <int CC>
inline bool x86_cond()
{
    bool r;
    switch (CC >> 1) {
    case 0: r = VF_SET(); break;
    case 1: r = CF_SET(); break;
    case 2: r = ZF_SET(); break;
    case 3: r = CF_SET() || ZF_SET(); break;
    case 4: r = NF_SET(); break;
    case 5: r = PF_SET(); break;
    case 6: r = (NF_SET() != 0) != (VF_SET() != 0); break;
    default: r = ZF_SET() || ((NF_SET() != 0) != (VF_SET() != 0)); break;
    }
    return (CC & 1) ? !r : r;
}

// SETcc r/m8: no limit or write-permission check; 4 cycles for both forms, no prefetch charge.
template <int B, int CC, int AS>
int op_setcc(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const uint8_t v = x86_cond<CC>() ? 1 : 0;
    if (cpu_state.mod == 3) {
        cpu_reg8(cpu_state.rm) = v;
    } else {
        if (!x86_seg_check_write())
            return 1;
        x86_write_ea<8>(v);
    }
    x86_charge<B>(4);
    return cpu_state.abrt ? 1 : 0;
}

// CMOVcc r, r/m: a false condition neither checks nor reads the operand; 1 cycle.
template <int B, int CC, int SZ, int AS>
int op_cmovcc(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (!x86_cond<CC>()) {
        x86_charge<B>(1);
        return 0;
    }
    x86_uint_t<SZ> v;
    if (cpu_state.mod == 3) {
        v = getr<SZ>(cpu_state.rm);
    } else {
        if (!x86_seg_check_read() || !x86_limit_check_read(SZ / 8))
            return 1;
        v = x86_read_ea<SZ>();
        if (cpu_state.abrt)
            return 1;
    }
    setr<SZ>(cpu_state.reg, v);
    x86_charge<B>(1);
    return 0;
}

#define X86_CC_NAMES(CCN, CC)                                                                        \
    template <int B> inline constexpr x86_op_t opSET##CCN##_a16 = &op_setcc<B, CC, 16>;             \
    template <int B> inline constexpr x86_op_t opSET##CCN##_a32 = &op_setcc<B, CC, 32>;             \
    template <int B> inline constexpr x86_op_t opCMOV##CCN##_w_a16 = &op_cmovcc<B, CC, 16, 16>;     \
    template <int B> inline constexpr x86_op_t opCMOV##CCN##_l_a16 = &op_cmovcc<B, CC, 32, 16>;     \
    template <int B> inline constexpr x86_op_t opCMOV##CCN##_w_a32 = &op_cmovcc<B, CC, 16, 32>;     \
    template <int B> inline constexpr x86_op_t opCMOV##CCN##_l_a32 = &op_cmovcc<B, CC, 32, 32>;
X86_CC_NAMES(O, 0)
X86_CC_NAMES(NO, 1)
X86_CC_NAMES(B, 2)
X86_CC_NAMES(NB, 3)
X86_CC_NAMES(E, 4)
X86_CC_NAMES(NE, 5)
X86_CC_NAMES(BE, 6)
X86_CC_NAMES(NBE, 7)
X86_CC_NAMES(S, 8)
X86_CC_NAMES(NS, 9)
X86_CC_NAMES(P, 10)
X86_CC_NAMES(NP, 11)
X86_CC_NAMES(L, 12)
X86_CC_NAMES(NL, 13)
X86_CC_NAMES(LE, 14)
X86_CC_NAMES(NLE, 15)
#undef X86_CC_NAMES

constexpr void x86_fill_set_cmov(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    const bool cmov = x86_map_has_cmov(map);
    x86_static_for<16>([&]<int CC>() {
        x86_set4(t, 0x90 + CC, X86_BOTH_MODRM(op_setcc, CC, 16), X86_BOTH_MODRM(op_setcc, CC, 16),
                 X86_BOTH_MODRM(op_setcc, CC, 32), X86_BOTH_MODRM(op_setcc, CC, 32));
        if (cmov)
            x86_set4(t, 0x40 + CC, X86_BOTH_MODRM(op_cmovcc, CC, 16, 16), X86_BOTH_MODRM(op_cmovcc, CC, 32, 16),
                     X86_BOTH_MODRM(op_cmovcc, CC, 16, 32), X86_BOTH_MODRM(op_cmovcc, CC, 32, 32));
    });
}
