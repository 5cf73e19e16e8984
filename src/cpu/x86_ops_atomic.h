// CMPXCHG (0Fh B0h, B1h), XADD (0Fh C0h, C1h) and CMPXCHG8B (0Fh C7h) of the 486 and later
// CPUs, in both builds. The handlers sit in the 386's 0F map too and test is486 themselves.
// None makes a prefetch charge.
#pragma once

#include "cpu/x86_ops_mov.h"

// CMPXCHG r/m, reg: equal to the accumulator, r/m = reg; else accumulator = r/m (no write).
template <int B, int SZ, int AS>
int op_cmpxchg(uint32_t fetchdat)
{
    if (!is486)
        return x86_op_illegal();
    const uint32_t acc = getr<SZ>(0);
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (!x86_seg_check_write())
        return 1;
    const int m = cpu_state.mod != 3;
    const uint32_t d = m ? (uint32_t)x86_read_ea<SZ>() : (uint32_t)getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    if (d == acc) {
        if (m)
            x86_write_ea<SZ>(getr<SZ>(cpu_state.reg));
        else
            setr<SZ>(cpu_state.rm, getr<SZ>(cpu_state.reg));
    } else {
        setr<SZ>(0, (x86_uint_t<SZ>)d);
    }
    if (cpu_state.abrt)
        return 1;
    cpu_state.flags_op1 = acc;
    cpu_state.flags_op2 = d;
    cpu_state.flags_res = (x86_uint_t<SZ>)(acc - d);
    cpu_state.flags_op = FLAGS_SUB8 + x86_size_index<SZ>;
    x86_charge<B>(m ? 10 : 6);
    return 0;
}

// XADD r/m, reg: reg = old r/m, then r/m = old r/m + reg, so with one register as both
// operands it ends at twice its old value.
template <int B, int SZ, int AS>
int op_xadd(uint32_t fetchdat)
{
    if (!is486)
        return x86_op_illegal();
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (!x86_seg_check_write())
        return 1;
    const int m = cpu_state.mod != 3;
    const uint32_t d = m ? (uint32_t)x86_read_ea<SZ>() : (uint32_t)getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    const uint32_t s = getr<SZ>(cpu_state.reg);
    const x86_uint_t<SZ> sum = (x86_uint_t<SZ>)(d + s);
    if (m) {
        x86_write_ea<SZ>(sum);
        if (cpu_state.abrt)
            return 1;
        setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)d);
    } else {
        setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)d);
        setr<SZ>(cpu_state.rm, sum);
    }
    cpu_state.flags_op1 = d;
    cpu_state.flags_op2 = s;
    cpu_state.flags_res = sum;
    cpu_state.flags_op = FLAGS_ADD8 + x86_size_index<SZ>;
    x86_charge<B>(m ? 4 : 3);
    return 0;
}

// CMPXCHG8B m64 (every reg value). The high doubleword is its own checked access; a
// register operand raises invalid opcode, since it would reach an address left over from
// an earlier instruction. Charges its cycles in both builds.
template <int B, int AS>
int op_cmpxchg8b(uint32_t fetchdat)
{
    if (!is486)
        return x86_op_illegal();
    const uint32_t eax = EAX, edx = EDX;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3)
        return x86_op_illegal();
    if (!x86_seg_check_write() || !x86_ea_limit(8))
        return 1;
    const uint32_t hi_addr = easeg + cpu_state.eaaddr + 4;
    const uint32_t lo = x86_read_ea<32>();
    const uint32_t hi = readmemll(hi_addr);
    if (cpu_state.abrt)
        return 1;
    const bool equal = lo == eax && hi == edx;
    if (equal) {
        x86_write_ea<32>(EBX);
        writememll(hi_addr, ECX);
    } else {
        EAX = lo;
        EDX = hi;
    }
    if (cpu_state.abrt)
        return 1;
    flags_rebuild();
    if (equal)
        cpu_state.flags |= Z_FLAG;
    else
        cpu_state.flags &= ~Z_FLAG;
    cpu_state.cycles -= 10;
    return 0;
}

template <int B> inline constexpr x86_op_t opCMPXCHG_b_a16 = &op_cmpxchg<B, 8, 16>;
template <int B> inline constexpr x86_op_t opCMPXCHG_b_a32 = &op_cmpxchg<B, 8, 32>;
template <int B> inline constexpr x86_op_t opCMPXCHG_w_a16 = &op_cmpxchg<B, 16, 16>;
template <int B> inline constexpr x86_op_t opCMPXCHG_l_a16 = &op_cmpxchg<B, 32, 16>;
template <int B> inline constexpr x86_op_t opCMPXCHG_w_a32 = &op_cmpxchg<B, 16, 32>;
template <int B> inline constexpr x86_op_t opCMPXCHG_l_a32 = &op_cmpxchg<B, 32, 32>;
template <int B> inline constexpr x86_op_t opXADD_b_a16 = &op_xadd<B, 8, 16>;
template <int B> inline constexpr x86_op_t opXADD_b_a32 = &op_xadd<B, 8, 32>;
template <int B> inline constexpr x86_op_t opXADD_w_a16 = &op_xadd<B, 16, 16>;
template <int B> inline constexpr x86_op_t opXADD_l_a16 = &op_xadd<B, 32, 16>;
template <int B> inline constexpr x86_op_t opXADD_w_a32 = &op_xadd<B, 16, 32>;
template <int B> inline constexpr x86_op_t opXADD_l_a32 = &op_xadd<B, 32, 32>;
template <int B> inline constexpr x86_op_t opCMPXCHG8B_a16 = &op_cmpxchg8b<B, 16>;
template <int B> inline constexpr x86_op_t opCMPXCHG8B_a32 = &op_cmpxchg8b<B, 32>;

constexpr void x86_fill_atomic(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    X86_SET_B(t, map, 0xB0, op_cmpxchg);
    X86_SET_WL(t, map, 0xB1, op_cmpxchg);
    X86_SET_B(t, map, 0xC0, op_xadd);
    X86_SET_WL(t, map, 0xC1, op_xadd);
    if (map != MAP_386_0F)
        x86_set4(t, 0xC7, X86_BOTH_MODRM(op_cmpxchg8b, 16), X86_BOTH_MODRM(op_cmpxchg8b, 16),
                 X86_BOTH_MODRM(op_cmpxchg8b, 32), X86_BOTH_MODRM(op_cmpxchg8b, 32));
}
