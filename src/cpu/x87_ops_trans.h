// x87 functions of the stack top: FCHS, FABS, F2XM1, FYL2X, FYL2XP1, FPTAN, FPATAN,
// FPREM, FPREM1, FSQRT, FSINCOS, FRNDINT, FSCALE, FSIN, FCOS. Host double arithmetic and
// the host math library; only FPTAN/FSIN/FCOS/FSINCOS and FPREM/FPREM1 touch the status word.
#pragma once

#include "cpu/x87.h"

// Replaces the top of the stack with the result of a function computed on host doubles.
// One-operand forms share opFtrans1, which picks the function at compile time and writes back
// through x87_set_st0. FYL2X, FYL2XP1 and FPATAN put their result in ST(1) and then pop, so it
// ends up on top, while FPTAN and FSINCOS push a second result.
constexpr double X87_LN2 = 0.6931471805599453; // 3FE62E42FEFA39EFh

enum x87_trans_t : int {
    X87_FCHS,
    X87_FABS,
    X87_F2XM1,
    X87_FSQRT,
    X87_FSIN,
    X87_FCOS,
    X87_FRNDINT,
    X87_FSCALE,
};

inline double x87_frndint(double x)
{
    int64_t r;
    switch ((cpu_state.x87_cw >> 10) & 3) {
    case 0: {
        const int64_t a = x87_trunc_i64(std::floor(x));
        const int64_t b = x87_trunc_i64(std::floor(x + 1.0));
        // Rounds to nearest, with ties going to the even neighbour. For 2.5 the neighbours are 2
        // and 3 at equal distance, and a is even, so 2 wins; for 3.5, a is 3 and odd, so the
        // result is 4.
        const double up = (double)b - x, down = x - (double)a;
        if (up > down)
            r = a;
        else if (down > up)
            r = b;
        else
            r = (a & 1) ? b : a;
        break;
    }
    case 1: r = x87_trunc_i64(std::floor(x)); break;
    case 2: r = x87_trunc_i64(std::ceil(x)); break;
    default: r = x87_trunc_i64(x); break;
    }
    return (double)r;
}

// One-operand functions that replace ST(0).
template <int B, int OP>
int opFtrans1(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double x = x87_st(0);
    double r;
    x87_timing_field_t f;
    if constexpr (OP == X87_FCHS) {
        // Flipping the sign bit also works for zeros and NaNs, which a subtraction from zero would
        // not negate properly.
        r = x87_from_bits(x87_bits(x) ^ 0x8000000000000000ULL);
        f = x87t_fchs;
    } else if constexpr (OP == X87_FABS) {
        r = x87_from_bits(x87_bits(x) & ~0x8000000000000000ULL);
        f = x87t_fabs;
    } else if constexpr (OP == X87_F2XM1) {
        r = std::exp2(x) + (-1.0);
        f = x87t_f2xm1;
    } else if constexpr (OP == X87_FSQRT) {
        r = std::sqrt(x);
        f = x87t_fsqrt;
    } else if constexpr (OP == X87_FSIN) {
        r = std::sin(x);
        cpu_state.x87_sw &= ~X87_SW_C2;
        f = x87t_fsin_cos;
    } else if constexpr (OP == X87_FCOS) {
        r = std::cos(x);
        cpu_state.x87_sw &= ~X87_SW_C2;
        f = x87t_fsin_cos;
    } else if constexpr (OP == X87_FRNDINT) {
        r = x87_frndint(x);
        f = x87t_frndint;
    } else {
        r = x;
        // Zero is left alone because a large scale makes exp2 infinite, and zero times infinity is
        // NaN.
        if (x != 0.0) {
            // The scale is cut to an integer first: 3 scaled by 2.9 is 3 x 2^2 = 12.
            const int64_t n = x87_trunc_i64(x87_st(1));
            r = x * std::exp2((double)n);
        }
        f = x87t_fscale;
    }
    x87_set_st0(r);
    x87_charge<B>(f);
    return 0;
}

// FYL2X (P1 false) and FYL2XP1: ST(1) = log2(ST(0) [+ 1]) x ST(1), pop.
template <int B, bool P1>
int opFYL2X(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    double t = P1 ? std::log(x87_st(0) + 1.0) : std::log(x87_st(0));
    // Dividing by ln 2 turns the natural logarithm into base 2. With 8 in ST(0) and 2 in ST(1) the
    // result is 3 x 2 = 6.
    t = t / X87_LN2;
    x87_st(1) = t * x87_st(1);
    // Drops a TAG_UINT64 left by FILD m64; with it, FISTP m64 would store the old integer instead
    // of this result.
    x87_tag(1) = TAG_VALID;
    x87_pop();
    x87_charge<B>(P1 ? x87t_fyl2xp1 : x87t_fyl2x);
    return 0;
}

template <int B>
int opFPTAN(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    x87_set_st0(std::tan(x87_st(0)));
    x87_push(1.0);
    cpu_state.x87_sw &= ~X87_SW_C2;
    x87_charge<B>(x87t_fptan);
    return 0;
}

template <int B>
int opFPATAN(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    x87_st(1) = std::atan2(x87_st(1), x87_st(0));
    x87_tag(1) = TAG_VALID;
    x87_pop();
    x87_charge<B>(x87t_fpatan);
    return 0;
}

template <int B>
int opFSINCOS(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double x = x87_st(0);
    const double s = std::sin(x), c = std::cos(x);
    // The sine replaces the operand and the cosine is pushed above it, so the cosine ends in ST(0)
    // and the sine in ST(1).
    x87_set_st0(s);
    x87_push(c);
    cpu_state.x87_sw &= ~X87_SW_C2;
    x87_charge<B>(x87t_fsincos);
    return 0;
}

// FPREM and FPREM1 (same truncating quotient; only the cycle field differs).
template <int B, bool ONE>
int opFPREM(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double a = x87_st(0), b = x87_st(1);
    // For 17 and 5 the quotient 3.4 is cut to 3 and the remainder is 17 - 15 = 2. Bits 0 and 1 of
    // the 3 then set C1 and C3, and C0 stays clear.
    const int64_t q = x87_trunc_i64(a / b);
    const double p = (double)q * b;
    x87_set_st0(a - p);
    // The mask clears C0 to C3 and keeps the rest. C2 stays clear, which tells the program that
    // the reduction is complete.
    uint16_t sw = cpu_state.x87_sw & 0xB8FF;
    if (q & 4)
        sw |= X87_SW_C0;
    if (q & 2)
        sw |= X87_SW_C3;
    if (q & 1)
        sw |= X87_SW_C1;
    cpu_state.x87_sw = sw;
    x87_charge<B>(ONE ? x87t_fprem1 : x87t_fprem);
    return 0;
}
