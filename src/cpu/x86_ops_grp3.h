// Group 3 (F6h byte, F7h word/doubleword) in both builds: TEST r/m, imm (reg 0 and 1),
// NOT, NEG, MUL, IMUL, DIV and IDIV of the accumulator by the r/m operand. The multiplies
// fold the lazy flags and write CF/OF directly; a divide error is delivered at once and
// never traps on the host.
#pragma once

#include "cpu/x86_ops_mul.h"
#include "cpu/x86_tables.h"

// The byte and word divide error: interrupt 0 at once, nothing changed.
inline int grp3_divide_error()
{
    x86_int(0);
    return 1;
}

// Flags after a successful DIV or IDIV; a Cyrix part leaves them alone.
template <int SZ>
inline void grp3_div_flags(uint32_t quotient)
{
    if (cpu_iscyrix)
        return;
    if constexpr (SZ == 8) {
        flags_rebuild();
        cpu_state.flags = (uint16_t)((cpu_state.flags & ~0x08D5) | 0x08D4);
    } else {
        cpu_state.flags_op = SZ == 16 ? FLAGS_ZN16 : FLAGS_ZN32;
        cpu_state.flags_res = quotient;
    }
}

// The high half of a multiply decides CF and OF; the other flags are the folded ones.
inline void grp3_mul_flags(bool overflow)
{
    flags_rebuild();
    if (overflow)
        cpu_state.flags |= C_FLAG | V_FLAG;
    else
        cpu_state.flags &= ~(C_FLAG | V_FLAG);
}

template <int SZ>
inline void grp3_write(bool mem, uint32_t v)
{
    if (mem)
        x86_write_ea<SZ>((x86_uint_t<SZ>)v);
    else
        setr<SZ>(cpu_state.rm, (x86_uint_t<SZ>)v);
}

// Unsigned or signed multiply of the accumulator by v; returns whether the product
// overflows the operand size.
template <int SZ, bool SIGNED>
inline bool grp3_mul(uint32_t v)
{
    if constexpr (SZ == 8) {
        if constexpr (SIGNED) {
            const int16_t p = (int16_t)((int8_t)AL * (int8_t)v);
            AX = (uint16_t)p;
            return p < -0x80 || p > 0x7F;
        } else {
            AX = (uint16_t)(AL * (uint8_t)v);
            return AH != 0;
        }
    } else if constexpr (SZ == 16) {
        if constexpr (SIGNED) {
            const int32_t p = (int32_t)(int16_t)AX * (int32_t)(int16_t)v;
            AX = (uint16_t)p;
            DX = (uint16_t)((uint32_t)p >> 16);
            return p < -0x8000 || p > 0x7FFF;
        } else {
            const uint32_t p = (uint32_t)AX * (uint16_t)v;
            AX = (uint16_t)p;
            DX = (uint16_t)(p >> 16);
            return DX != 0;
        }
    } else {
        if constexpr (SIGNED) {
            const int64_t p = (int64_t)(int32_t)EAX * (int64_t)(int32_t)v;
            EAX = (uint32_t)p;
            EDX = (uint32_t)((uint64_t)p >> 32);
            return p < INT32_MIN || p > INT32_MAX;
        } else {
            const uint64_t p = (uint64_t)EAX * v;
            EAX = (uint32_t)p;
            EDX = (uint32_t)(p >> 32);
            return EDX != 0;
        }
    }
}

// Byte and word divides; returns false on a divide error (nothing written). The
// quotient is left in *q for the flags.
template <int SZ, bool SIGNED>
inline bool grp3_div(uint32_t v, uint32_t *q)
{
    static_assert(SZ == 8 || SZ == 16);
    if constexpr (SZ == 8) {
        if constexpr (SIGNED) {
            const int32_t d = (int8_t)v;
            if (!d)
                return false;
            const int32_t n = (int16_t)AX;
            const int32_t quo = n / d, rem = n % d;
            if (quo < -0x80 || quo > 0x7F)
                return false;
            AL = (uint8_t)quo;
            AH = (uint8_t)rem;
            *q = (uint8_t)quo;
        } else {
            const uint32_t d = (uint8_t)v;
            if (!d)
                return false;
            const uint32_t quo = AX / d;
            if (quo > 0xFF)
                return false;
            AH = (uint8_t)(AX % d);
            AL = (uint8_t)quo;
            *q = quo;
        }
    } else {
        const uint32_t n32 = ((uint32_t)DX << 16) | AX;
        if constexpr (SIGNED) {
            // 64-bit arithmetic: 80000000h / -1 must not overflow on the host.
            const int64_t d = (int16_t)v;
            if (!d)
                return false;
            const int64_t n = (int32_t)n32;
            const int64_t quo = n / d, rem = n % d;
            if (quo < -0x8000 || quo > 0x7FFF)
                return false;
            AX = (uint16_t)quo;
            DX = (uint16_t)rem;
            *q = (uint16_t)quo;
        } else {
            const uint32_t d = (uint16_t)v;
            if (!d)
                return false;
            const uint32_t quo = n32 / d;
            if (quo > 0xFFFF)
                return false;
            DX = (uint16_t)(n32 % d);
            AX = (uint16_t)quo;
            *q = quo;
        }
    }
    return true;
}

template <int B, int SZ, int AS>
int op_grp3(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool mem = cpu_state.mod != 3;
    uint32_t v;
    if (mem) {
        // NOT and NEG write their operand back.
        const int op = (fetchdat >> 3) & 7;
        if (!(op == 2 || op == 3 ? x86_seg_check_write() : x86_seg_check_read()))
            return 1;
        // The byte form with 16-bit addressing checks the limit in every mode.
        if constexpr (SZ == 8 && AS == 16)
            if (!x86_limit_check_read(1))
                return 1;
        v = x86_read_ea<SZ>();
        if (cpu_state.abrt)
            return 1;
    } else {
        v = getr<SZ>(cpu_state.rm);
    }
    constexpr int ea32 = AS == 32;
    const int m = mem ? 1 : 0;
    const int m16 = SZ == 32 ? 0 : m, m32 = SZ == 32 ? m : 0;
    int c = 0; // cycle charge, also the prefetch model's instruction cycles
    switch ((fetchdat >> 3) & 7) {
    case 0:
    case 1: {
        uint32_t imm;
        if constexpr (SZ == 8) {
            // The byte immediate is read as data, not through the code-page cache.
            imm = readmembl(cpu_state.seg_cs.base + cpu_state.pc);
            if (cpu_state.abrt)
                return 1;
            cpu_state.pc++;
        } else if constexpr (SZ == 16) {
            imm = getword();
        } else {
            imm = getlong();
        }
        if (cpu_state.abrt)
            return 1;
        cpu_state.flags_res = v & imm;
        cpu_state.flags_op = FLAGS_ZN8 + x86_size_index<SZ>;
        if constexpr (B == BUILD_INTERP) {
            x86_charge<B>(mem ? (is486 ? 2 : 5) : (is486 ? 1 : 2));
            x86_prefetch<B>(mem ? 5 : 2, SZ == 8 ? 3 : (SZ == 16 ? 4 : 5), (int)fetchdat, m16, m32, 0, 0, ea32);
        }
        return 0;
    }
    case 2:
    case 3: {
        const bool neg = ((fetchdat >> 3) & 7) == 3;
        const uint32_t r = (x86_uint_t<SZ>)(neg ? 0u - v : ~v);
        grp3_write<SZ>(mem, r);
        if (cpu_state.abrt)
            return 1;
        if (neg) {
            cpu_state.flags_op1 = 0;
            cpu_state.flags_op2 = v;
            cpu_state.flags_res = r;
            cpu_state.flags_op = FLAGS_SUB8 + x86_size_index<SZ>;
        }
        if constexpr (B == BUILD_INTERP) {
            x86_charge<B>(mem ? (SZ == 32 ? timing_mml : timing_mm) : timing_rr);
            x86_prefetch<B>(mem ? timing_mm : timing_rr, 2, (int)fetchdat, m16, m32, m16, m32, ea32);
        }
        return 0;
    }
    case 4:
        grp3_mul_flags(grp3_mul<SZ, false>(v));
        c = SZ == 8 ? 13 : 21;
        break;
    case 5:
        grp3_mul_flags(grp3_mul<SZ, true>(v));
        c = SZ == 8 ? 14 : (SZ == 16 ? 22 : 38);
        break;
    case 6:
        if constexpr (SZ == 32) {
            if (divl(v))
                return 1;
            grp3_div_flags<SZ>(EAX);
            c = is486 ? 40 : 38;
        } else {
            uint32_t q;
            if (!grp3_div<SZ, false>(v, &q))
                return grp3_divide_error();
            grp3_div_flags<SZ>(q);
            c = (is486 && !cpu_iscyrix) ? (SZ == 8 ? 16 : 24) : (SZ == 8 ? 14 : 22);
        }
        break;
    default:
        if constexpr (SZ == 32) {
            if (idivl((int32_t)v))
                return 1;
            grp3_div_flags<SZ>(EAX);
        } else {
            uint32_t q;
            if (!grp3_div<SZ, true>(v, &q))
                return grp3_divide_error();
            grp3_div_flags<SZ>(q);
        }
        c = SZ == 8 ? 19 : (SZ == 16 ? 27 : 43);
        break;
    }
    if constexpr (B == BUILD_INTERP) {
        x86_charge<B>(c);
        x86_prefetch<B>(c, 2, (int)fetchdat, m16, m32, 0, 0, ea32);
    }
    return 0;
}

template <int B> inline constexpr x86_op_t opF6_a16 = &op_grp3<B, 8, 16>;
template <int B> inline constexpr x86_op_t opF6_a32 = &op_grp3<B, 8, 32>;
template <int B> inline constexpr x86_op_t opF7_w_a16 = &op_grp3<B, 16, 16>;
template <int B> inline constexpr x86_op_t opF7_w_a32 = &op_grp3<B, 16, 32>;
template <int B> inline constexpr x86_op_t opF7_l_a16 = &op_grp3<B, 32, 16>;
template <int B> inline constexpr x86_op_t opF7_l_a32 = &op_grp3<B, 32, 32>;

constexpr void x86_fill_grp3(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286) {
        x86_set_all(t, 0xF6, X86_BOTH_MODRM(op_grp3, 8, 16));
        x86_set_all(t, 0xF7, X86_BOTH_MODRM(op_grp3, 16, 16));
    } else if (map == MAP_386) {
        x86_set4(t, 0xF6, X86_BOTH_MODRM(op_grp3, 8, 16), X86_BOTH_MODRM(op_grp3, 8, 16),
                 X86_BOTH_MODRM(op_grp3, 8, 32), X86_BOTH_MODRM(op_grp3, 8, 32));
        x86_set4(t, 0xF7, X86_BOTH_MODRM(op_grp3, 16, 16), X86_BOTH_MODRM(op_grp3, 32, 16),
                 X86_BOTH_MODRM(op_grp3, 16, 32), X86_BOTH_MODRM(op_grp3, 32, 32));
    }
}
