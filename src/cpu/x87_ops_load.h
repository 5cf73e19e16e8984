// x87 loads, stores and register moves: FLD/FST/FSTP of reals, FILD/FIST/FISTP, FBSTP,
// the constants, FLD/FST/FSTP/FXCH/FFREE ST(i), FDECSTP, FINCSTP, FNOP.
#pragma once

#include "cpu/x87.h"

// Memory operand formats.
enum x87_mem_kind_t : int {
    // The kind is a template argument of opFLD_mem and opFST_mem, so if constexpr compiles just
    // the one branch for the format and leaves no test at run time.
    X87_M32R, // single real
    X87_M64R, // double real
    X87_M80R, // extended real
    X87_M16I,
    X87_M32I,
    X87_M64I,
    X87_M80BCD,
};

// FLD m32/m64/m80real, FILD m16/m32/m64int.
template <int B, int K, int AS>
int opFLD_mem(uint32_t fetchdat)
{
    // The third template argument is false for these loads and true for the stores in opFST_mem.
    // When the call fails the handler returns 1 before it has read the operand or touched the
    // stack.
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    double v;
    uint64_t q = 0;
    x87_timing_field_t f;
    if constexpr (K == X87_M32R) {
        const uint32_t b = x87_readl<B>();
        float s;
        // memcpy reinterprets the bits without breaking the aliasing rules. The widening to double
        // that follows is exact.
        memcpy(&s, &b, 4);
        v = s;
        f = x87t_fld_32;
    } else if constexpr (K == X87_M64R) {
        v = x87_from_bits(x87_readq<B>());
        f = x87t_fld_64;
    } else if constexpr (K == X87_M80R) {
        v = x87_ld80<B>();
        f = x87t_fld_80;
    } else if constexpr (K == X87_M16I) {
        // The signed cast decides the value: a word of 0xFFFF loads as -1.0, where the unsigned
        // word would load as 65535.0.
        v = (int16_t)x87_readw<B>();
        f = x87t_fild_16;
    } else if constexpr (K == X87_M32I) {
        v = (int32_t)x87_readl<B>();
        f = x87t_fild_32;
    } else {
        q = x87_readq<B>();
        // A double has 53 significant bits, so a large integer can round here: 2^53 + 1 becomes
        // 2^53. The raw integer stays in q for that reason.
        v = (double)(int64_t)q;
        f = x87t_fild_64;
    }
    // The test stands between the read and the push, so a faulting operand leaves TOP, the tags
    // and the stack registers as they were.
    if (x87_faulted())
        return 1;
    if constexpr (K == X87_M64I) {
        x87_push(v, TAG_VALID | TAG_UINT64);
        // This must follow the push, because TOP names the new register only then. TAG_UINT64 says
        // that this exact integer stands beside the rounded double, and FISTP m64 uses it.
        cpu_state.MM[cpu_state.TOP & 7].q = q;
    } else {
        x87_push(v);
    }
    x87_charge<B>(f);
    return 0;
}

// FBSTP: |ST(0)| truncated, nineteen decimal digits, sign in bit 7 of byte 9.
template <int B>
inline void x87_write_bcd(double st0)
{
    // The range test also catches NaN, which std::fmod gives for an infinite operand: both
    // comparisons are then false and the digit is 0, so no NaN reaches the cast to int.
    auto digit = [](double d) -> int { return d >= 0.0 && d < 10.0 ? (int)d : 0; };
    double x = st0 < 0.0 ? -st0 : st0;
    double d = std::floor(std::fmod(x, 10.0));
    for (uint32_t k = 0; k < 9; k++) {
        // Each pass peels off two digits, low one first, and leaves the next low digit in d. For
        // 1234, d starts as 4, x becomes 123 and h is 3, so byte 0 is 0x34; then x is 12 and d is
        // 2, and the next pass writes 0x12.
        x = (x - d) / 10.0;
        const double h = std::floor(std::fmod(x, 10.0));
        x87_writeb<B>(k, (uint8_t)((digit(h) << 4) | digit(d)));
        x = (x - h) / 10.0;
        d = std::floor(std::fmod(x, 10.0));
    }
    // The loop has written eighteen digits, so d now holds the nineteenth, which shares its byte
    // with the sign.
    x87_writeb<B>(9, (uint8_t)(digit(d) | (st0 < 0.0 ? 0x80 : 0)));
}

// FST/FSTP m32/m64real, FSTP m80real, FIST/FISTP m16/m32int, FISTP m64int, FBSTP.
template <int B, int K, bool POP, int AS>
int opFST_mem(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, true>(fetchdat))
        return 1;
    const double st0 = x87_st(0);
    x87_timing_field_t f;
    if constexpr (K == X87_M32R) {
        const float s = x87_to_float(st0);
        uint32_t b;
        memcpy(&b, &s, 4);
        x87_writel<B>(0, b);
        f = x87t_fst_32;
    } else if constexpr (K == X87_M64R) {
        if constexpr (POP && B != BUILD_808X) {
            // The check covers all eight bytes at once. If it fails, the handler leaves before
            // both the write and the pop, so ST(0) is still there.
            if (!x86_limit_check_write(8))
                return 1;
        }
        x87_writeq<B>(0, x87_bits(st0));
        f = x87t_fst_64;
    } else if constexpr (K == X87_M80R) {
        x87_st80<B>(st0);
        f = x87t_fst_80;
    } else if constexpr (K == X87_M16I) {
        x87_writew<B>(0, (uint16_t)x87_round_i64(st0));
        f = x87t_fist_16;
    } else if constexpr (K == X87_M32I) {
        x87_writel<B>(0, (uint32_t)x87_round_i64(st0));
        f = x87t_fist_32;
    } else if constexpr (K == X87_M64I) {
        // A register filled by FILD m64 gives back its integer unchanged, so 2^53 + 1 survives a
        // load and store pair. Other registers go through the rounding of the double.
        const uint64_t q = (x87_tag(0) & TAG_UINT64) ? cpu_state.MM[x87_reg(0)].q : (uint64_t)x87_round_i64(st0);
        x87_writeq<B>(0, q);
        f = x87t_fist_64;
    } else {
        x87_write_bcd<B>(st0);
        f = x87t_fbstp;
    }
    if constexpr (POP) {
        // The pop waits until the write is known to have succeeded; otherwise a faulting store
        // would lose the value it failed to write.
        if (x87_faulted())
            return 1;
        x87_pop();
        x87_charge<B>(f);
        return 0;
    } else {
        x87_charge<B>(f);
        return x87_faulted() ? 1 : 0;
    }
}

// The constants.
enum : uint64_t {
    X87_CONST_1 = 0x3FF0000000000000ULL,
    X87_CONST_Z = 0x0000000000000000ULL,
    X87_CONST_L2T = 0x400A934F0979A371ULL,
    X87_CONST_L2E = 0x3FF71547652B82FEULL,
    X87_CONST_PI = 0x400921FB54442D18ULL,
    X87_CONST_LG2 = 0x3FD34413509F79FFULL,
    X87_CONST_LN2 = 0x3FE62E42FEFA39F0ULL,
};
template <int B, uint64_t BITS>
int opFLD_const(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    x87_push(x87_from_bits(BITS));
    // One and zero share a cycle field of their own, and the remaining constants share the other.
    x87_charge<B>(BITS == X87_CONST_1 || BITS == X87_CONST_Z ? x87t_fld_z1 : x87t_fld_const);
    return 0;
}

// Register moves; the MM image and the tag travel with the double.
template <int B>
int opFLD(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    // The register number is resolved and its contents copied before the push, since the push
    // moves TOP and ST(i) would then name a different register.
    const int src = x87_reg(fetchdat & 7);
    const double v = cpu_state.ST[src];
    const uint8_t tag = cpu_state.tag[src];
    const uint64_t mm = cpu_state.MM[src].q;
    x87_push(v, tag);
    cpu_state.MM[cpu_state.TOP & 7].q = mm;
    x87_charge<B>(x87t_fld);
    return 0;
}

template <int B, bool POP>
int opFST_reg(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    // Both numbers are fixed before the pop. With i = 0 they are equal and the copies change
    // nothing, so FSTP ST(0) amounts to a plain pop.
    const int dst = x87_reg(fetchdat & 7), src = x87_reg(0);
    cpu_state.ST[dst] = cpu_state.ST[src];
    cpu_state.tag[dst] = cpu_state.tag[src];
    cpu_state.MM[dst].q = cpu_state.MM[src].q;
    if constexpr (POP)
        x87_pop();
    x87_charge<B>(x87t_fst);
    return 0;
}

template <int B>
int opFXCH(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    const int a = x87_reg(0), b = x87_reg(fetchdat & 7);
    std::swap(cpu_state.ST[a], cpu_state.ST[b]);
    // The three swaps belong together. If TAG_UINT64 moved without its MM value, a later FISTP m64
    // would store the integer of the other register.
    std::swap(cpu_state.tag[a], cpu_state.tag[b]);
    std::swap(cpu_state.MM[a].q, cpu_state.MM[b].q);
    x87_charge<B>(x87t_fxch);
    return 0;
}

template <int B>
int opFFREE(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    // Only the tag changes; TOP and the register contents stay.
    x87_tag(fetchdat & 7) = TAG_EMPTY;
    x87_charge<B>(x87t_ffree);
    return 0;
}

template <int B, int DELTA>
int opFINCDECSTP(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    // The mask wraps the stack pointer both ways: 0 with DELTA -1 gives 7, and 7 with DELTA 1
    // gives 0. Tags are left alone, so this is neither a push nor a pop.
    cpu_state.TOP = (cpu_state.TOP + DELTA) & 7;
    x87_charge<B>(x87t_fincdecstp);
    return 0;
}

template <int B>
int opFNOP(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    x87_charge<B>(x87t_fnop);
    return 0;
}

template <int B> inline constexpr x86_op_t opFSTPd_a16 = &opFST_mem<B, X87_M64R, true, 16>;
template <int B> inline constexpr x86_op_t opFSTPd_a32 = &opFST_mem<B, X87_M64R, true, 32>;
template <int B> inline constexpr x86_op_t opFILDiq_a16 = &opFLD_mem<B, X87_M64I, 16>;
template <int B> inline constexpr x86_op_t opFILDiq_a32 = &opFLD_mem<B, X87_M64I, 32>;
