// x87 arithmetic (FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR in memory, register and popping
// forms), the compares (FCOM, FUCOM, FICOM, FTST, FXAM, FCOMI, FUCOMI) and FCMOVcc.
#pragma once

#include "cpu/x86_flags.h"
#include "cpu/x87_ops_load.h"

enum x87_arith_t : int {
    X87_ADD,
    X87_MUL,
    X87_SUB,  // x - y
    X87_SUBR, // y - x
    X87_DIV,  // x / y
    X87_DIVR, // y / x
};

// Timing field of an arithmetic class for an operand kind (X87_M64R + 100 for registers).
constexpr x87_timing_field_t x87_arith_timing(int op, int kind)
{
    const int cls = op == X87_MUL ? 1 : (op == X87_DIV || op == X87_DIVR) ? 2 : 0;
    const x87_timing_field_t base[3] = {x87t_fadd, x87t_fmul, x87t_fdiv};
    int sub;
    switch (kind) {
    case X87_M32R: sub = 1; break;
    case X87_M64R: sub = 2; break;
    case X87_M16I: sub = 3; break;
    case X87_M32I: sub = 4; break;
    default: sub = 0; break;
    }
    return (x87_timing_field_t)(base[cls] + sub);
}

// The memory operand of an arithmetic or compare form, widened to double.
template <int B, int K>
inline double x87_read_operand()
{
    if constexpr (K == X87_M32R) {
        const uint32_t b = x87_readl<B>();
        float s;
        memcpy(&s, &b, 4);
        return s;
    } else if constexpr (K == X87_M64R) {
        return x87_from_bits(x87_readq<B>());
    } else if constexpr (K == X87_M16I) {
        return (int16_t)x87_readw<B>();
    } else {
        return (int32_t)x87_readl<B>();
    }
}

// The zero-divide rule: false when the division must not go on (unmasked: IRQ 13).
inline bool x87_divide_check(double divisor)
{
    if (divisor != 0.0)
        return true;
    cpu_state.x87_sw |= X87_SW_ZE;
    if (!(cpu_state.x87_cw & X87_CW_ZM)) {
        pclog_limited("FPU : divide by zero\n");
        picint(0x2000);
        return false;
    }
    return true;
}

// Two NaN operands give the first operand's NaN, quieted: what the host's scalar SSE
// instruction gives with the first operand as its destination, which compiled code does.
// The host compiler may swap the operands of a commutative operation, so it is fixed here.
inline double x87_nan_first(double r, double first, double second)
{
    if (std::isnan(first) && std::isnan(second)) [[unlikely]]
        return x87_from_bits(x87_bits(first) | 0x0008000000000000ULL);
    return r;
}

template <int OP>
inline double x87_arith(double x, double y)
{
    if constexpr (OP == X87_ADD)
        return x87_nan_first(x + y, x, y);
    else if constexpr (OP == X87_MUL)
        return x87_nan_first(x * y, x, y);
    else if constexpr (OP == X87_SUB)
        return x87_nan_first(x - y, x, y);
    else if constexpr (OP == X87_SUBR)
        return x87_nan_first(y - x, y, x);
    else if constexpr (OP == X87_DIV)
        return x87_nan_first(x / y, x, y);
    else
        return x87_nan_first(y / x, y, x);
}

template <int OP>
inline bool x87_arith_divisor_ok(double x, double y)
{
    if constexpr (OP == X87_DIV)
        return x87_divide_check(y);
    else if constexpr (OP == X87_DIVR)
        return x87_divide_check(x);
    else
        return true;
}

// The FADD memory forms round the sum by RC.
inline double x87_add_rounded(double a, double b)
{
    const int rc = (cpu_state.x87_cw >> 10) & 3;
    if (!rc)
        return x87_nan_first(a + b, a, b);
    volatile double va = a, vb = b;
    fesetround(rounding_modes[rc]);
    volatile double r = va + vb;
    fesetround(FE_TONEAREST);
    return x87_nan_first(r, a, b);
}

template <int B, int K, int OP, int AS>
int opFarith_mem(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    const double m = x87_read_operand<B, K>();
    if (x87_faulted())
        return 1;
    const double st0 = x87_st(0);
    if (!x87_arith_divisor_ok<OP>(st0, m))
        return 1;
    double r;
    if constexpr (OP == X87_ADD)
        r = x87_add_rounded(st0, m);
    else
        r = x87_arith<OP>(st0, m);
    x87_set_st0(r);
    x87_charge<B>(x87_arith_timing(OP, K));
    return 0;
}

// Register forms: TO_STI puts the result in ST(i) (x = ST(i), y = ST(0)), else in ST(0)
// (x = ST(0), y = ST(i)); POP pops afterwards.
template <int B, int OP, bool TO_STI, bool POP>
int opFarith_reg(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    const int i = x87_reg(fetchdat & 7), z = x87_reg(0);
    const int dst = TO_STI ? i : z, src = TO_STI ? z : i;
    const double x = cpu_state.ST[dst], y = cpu_state.ST[src];
    if (!x87_arith_divisor_ok<OP>(x, y))
        return 1;
    cpu_state.ST[dst] = x87_arith<OP>(x, y);
    cpu_state.tag[dst] = TAG_VALID;
    if constexpr (POP)
        x87_pop();
    x87_charge<B>(x87_arith_timing(OP, 100));
    return 0;
}

// ---------------------------------------------------------------------------
// Compares

// Four-way: greater, less (C0), equal (C3), unordered (C3 C2 C0); C1 kept.
inline void x87_compare4(double a, double b)
{
    uint16_t sw = cpu_state.x87_sw & ~(X87_SW_C0 | X87_SW_C2 | X87_SW_C3);
    if (a == b)
        sw |= X87_SW_C3;
    else if (a < b)
        sw |= X87_SW_C0;
    else if (!(a > b))
        sw |= X87_SW_C0 | X87_SW_C2 | X87_SW_C3;
    cpu_state.x87_sw = sw;
}
// Three-way: an unordered pair reads as greater.
inline void x87_compare3(double a, double b)
{
    uint16_t sw = cpu_state.x87_sw & ~(X87_SW_C0 | X87_SW_C2 | X87_SW_C3);
    if (a == b)
        sw |= X87_SW_C3;
    else if (a < b)
        sw |= X87_SW_C0;
    cpu_state.x87_sw = sw;
}

constexpr x87_timing_field_t x87_fcom_timing(int kind)
{
    switch (kind) {
    case X87_M32R: return x87t_fcom_32;
    case X87_M64R: return x87t_fcom_64;
    case X87_M16I: return x87t_fcom_i16;
    default: return x87t_fcom_i32;
    }
}

// FCOM/FCOMP/FICOM/FICOMP with a memory operand.
template <int B, int K, bool POP, int AS>
int opFCOM_mem(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    const double m = x87_read_operand<B, K>();
    if (x87_faulted())
        return 1;
    x87_compare4(x87_st(0), m);
    if constexpr (POP)
        x87_pop();
    x87_charge<B>(x87_fcom_timing(K));
    return 0;
}

enum x87_cmp_kind_t : int {
    X87_CMP_FCOM,    // three-way, no pop
    X87_CMP_FCOMP,   // four-way, one pop
    X87_CMP_FUCOM,   // four-way
    X87_CMP_FUCOMP,  // four-way, one pop
};

template <int B, int KIND>
int opFCOM_reg(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double a = x87_st(0), b = x87_st(fetchdat & 7);
    if constexpr (KIND == X87_CMP_FCOM)
        x87_compare3(a, b);
    else
        x87_compare4(a, b);
    if constexpr (KIND == X87_CMP_FCOMP || KIND == X87_CMP_FUCOMP)
        x87_pop();
    x87_charge<B>(KIND == X87_CMP_FUCOM || KIND == X87_CMP_FUCOMP ? x87t_fucom : x87t_fadd);
    return 0;
}

// FCOMPP (with its signed-zero rule) and FUCOMPP.
template <int B, bool UNORDERED>
int opFCOMPP(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double a = x87_st(0), b = x87_st(1);
    if (!UNORDERED && x87_bits(a) == 0x8000000000000000ULL && x87_bits(b) == 0) {
        cpu_state.x87_sw = (uint16_t)((cpu_state.x87_sw & ~(X87_SW_C0 | X87_SW_C2 | X87_SW_C3)) | X87_SW_C0);
    } else {
        x87_compare4(a, b);
    }
    x87_pop();
    x87_pop();
    x87_charge<B>(UNORDERED ? x87t_fucom : x87t_fadd);
    return 0;
}

template <int B>
int opFTST(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    x87_compare3(x87_st(0), 0.0);
    x87_charge<B>(x87t_ftst);
    return 0;
}

template <int B>
int opFXAM(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    const double v = x87_st(0);
    uint16_t sw = cpu_state.x87_sw & 0xB8FF;
    if (x87_tag(0) == TAG_EMPTY)
        sw |= X87_SW_C3 | X87_SW_C0;
    else if (v == 0.0)
        sw |= X87_SW_C3;
    else
        sw |= X87_SW_C2;
    if (v < 0.0)
        sw |= X87_SW_C1;
    cpu_state.x87_sw = sw;
    x87_charge<B>(x87t_fxam);
    return 0;
}

// FCOMI/FUCOMI and the popping forms: ZF, PF, CF from a three-way compare.
template <int B, bool UNORDERED, bool POP>
int opFCOMI(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    flags_rebuild();
    const double a = x87_st(0), b = x87_st(fetchdat & 7);
    cpu_state.flags &= ~(Z_FLAG | P_FLAG | C_FLAG);
    if (a == b)
        cpu_state.flags |= Z_FLAG;
    else if (a < b)
        cpu_state.flags |= C_FLAG;
    if constexpr (POP)
        x87_pop();
    x87_charge<B>(UNORDERED ? x87t_fucom : x87t_fcomi);
    return 0;
}

// FCMOVcc: CC 0 B, 1 E, 2 BE, 3 U; NEG inverts.
template <int B, int CC, bool NEG>
int opFCMOV(uint32_t fetchdat)
{
    if (!x87_enter_reg<B>())
        return 1;
    bool c;
    switch (CC) {
    case 0: c = CF_SET() != 0; break;
    case 1: c = ZF_SET() != 0; break;
    case 2: c = CF_SET() || ZF_SET(); break;
    default: c = PF_SET() != 0; break;
    }
    if (c != NEG) {
        const int dst = x87_reg(0), src = x87_reg(fetchdat & 7);
        cpu_state.ST[dst] = cpu_state.ST[src];
        cpu_state.tag[dst] = cpu_state.tag[src];
        cpu_state.MM[dst].q = cpu_state.MM[src].q;
    }
    x87_charge_n<B>(4);
    return 0;
}
