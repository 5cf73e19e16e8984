// The x87 coprocessor as its handlers see it: the register stack in cpu_state, the status
// word bits, the entry sequence every handler runs, operand access in the three builds, the
// conversions between doubles and the 80-bit and integer formats, and the escape tables.
//
// Every x87 handler is a template over the build B:
//   BUILD_INTERP  the 286-and-later interpreter: tests CR0, decodes ModRM and the address,
//                 checks the segment, charges cycles;
//   BUILD_DYN     called from compiled code: ModRM fields and the operand offset are already
//                 in cpu_state; charges nothing;
//   BUILD_808X    the 8086/8088 core: no CR0 or segment test, the core decoded the operand;
//                 memory goes in bus words with the core's bus accounting.
// and, for memory forms, the address size AS (16 or 32).
#pragma once
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "cpu/386_common.h"
#include "cpu/808x.h"
#include "cpu/x86_tables.h"
#include "cpu/x87_timings.h"

enum : int {
    BUILD_808X = 2,
};

// x87 instructions executed since the last once-per-second statistics.
extern int fpucount;

// Host rounding directions by RC (to nearest, down, up, toward zero), for fesetround.
extern const int rounding_modes[4];


// Status word bits.
enum : uint16_t {
    X87_SW_ZE = 0x0004,
    X87_SW_C0 = 0x0100,
    X87_SW_C1 = 0x0200,
    X87_SW_C2 = 0x0400,
    X87_SW_TOP = 0x3800,
    X87_SW_C3 = 0x4000,
};
// Control word bits.
enum : uint16_t {
    X87_CW_ZM = 0x0004,
};

// ---------------------------------------------------------------------------
// Register stack. TOP stays within 0-7: a push or pop wraps it.

inline int x87_reg(int i) { return (cpu_state.TOP + i) & 7; }
inline double &x87_st(int i) { return cpu_state.ST[x87_reg(i)]; }
inline uint8_t &x87_tag(int i) { return cpu_state.tag[x87_reg(i)]; }

inline void x87_push(double v, uint8_t tag = TAG_VALID)
{
    cpu_state.TOP = (cpu_state.TOP - 1) & 7;
    cpu_state.ST[cpu_state.TOP] = v;
    cpu_state.tag[cpu_state.TOP] = tag;
}
inline void x87_pop()
{
    cpu_state.tag[cpu_state.TOP & 7] = TAG_EMPTY;
    cpu_state.TOP = (cpu_state.TOP + 1) & 7;
}
inline void x87_set_st0(double v)
{
    cpu_state.ST[cpu_state.TOP & 7] = v;
    cpu_state.tag[cpu_state.TOP & 7] = TAG_VALID;
}

inline uint64_t x87_bits(double d)
{
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}
inline double x87_from_bits(uint64_t b)
{
    double d;
    memcpy(&d, &b, 8);
    return d;
}

// ---------------------------------------------------------------------------
// Conversions to integers: out of range, infinite or NaN give the integer indefinite
// (the most negative value) instead of an undefined host conversion.

inline int64_t x87_trunc_i64(double x)
{
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return INT64_MIN;
    return (int64_t)x;
}
inline int32_t x87_trunc_i32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return (int32_t)x;
}

// IEEE narrowing to single: magnitudes that round beyond the largest single give infinity.
inline float x87_to_float(double x)
{
    constexpr double overflow = 0x1.ffffffp127; // largest single plus half a unit in the last place
    if (x >= overflow)
        return HUGE_VALF;
    if (x <= -overflow)
        return -HUGE_VALF;
    return (float)x;
}

// x rounded to a 64-bit integer by the control word's RC.
inline int64_t x87_round_i64(double x)
{
    switch ((cpu_state.x87_cw >> 10) & 3) {
    case 0: return x87_trunc_i64(std::nearbyint(x)); // the host rounds to nearest, ties to even
    case 1: return x87_trunc_i64(std::floor(x));
    case 2: return x87_trunc_i64(std::ceil(x));
    default: return x87_trunc_i64(x);
    }
}

// ---------------------------------------------------------------------------
// Cycles

template <int B>
inline void x87_charge(x87_timing_field_t f)
{
    if constexpr (B != BUILD_DYN)
        cpu_state.cycles -= x87_timings.t[f];
}
template <int B>
inline void x87_charge_n(int n)
{
    if constexpr (B != BUILD_DYN)
        cpu_state.cycles -= n;
}

// ---------------------------------------------------------------------------
// Entry sequence

// Device not available: EM or TS set (not in the 8086 build).
template <int B>
inline bool x87_nm_check()
{
    if constexpr (B != BUILD_808X) {
        if (cpu_state.CR0 & (CR0_EM | CR0_TS)) [[unlikely]] {
            x86_int(7);
            return false;
        }
    }
    return true;
}

// Memory forms: false when the handler must return 1.
template <int B, int AS, bool WRITE>
inline bool x87_enter_mem(uint32_t fetchdat)
{
    if (!x87_nm_check<B>())
        return false;
    fpucount++;
    if constexpr (B != BUILD_808X) {
        if (!x86_modrm<B, AS>(fetchdat))
            return false;
        return WRITE ? x86_seg_check_write() : x86_seg_check_read();
    }
    return true;
}

// Register forms.
template <int B>
inline bool x87_enter_reg()
{
    if (!x87_nm_check<B>())
        return false;
    fpucount++;
    cpu_state.pc++;
    return true;
}

// ---------------------------------------------------------------------------
// Operand access at easeg + eaaddr + off

constexpr uint32_t X87_808X_ADDR_MASK = 0xFFFFF;

inline uint16_t x87_808x_readw(uint32_t off)
{
    const uint32_t o = (cpu_state.eaaddr + off) & 0xFFFF;
    const uint32_t a = (easeg + o) & X87_808X_ADDR_MASK;
    if (a != ((cpu_state.seg_cs.base + cpu_state.pc) & X87_808X_ADDR_MASK))
        memcycs += 8 >> is8086;
    if ((a & 0xFFF) != 0xFFF) {
        const uintptr_t b = readlookup2[a >> 12];
        if (b != LOOKUP_INV) {
            uint16_t v;
            memcpy(&v, reinterpret_cast<const void *>(b + a), 2);
            return v;
        }
    }
    return (uint16_t)(readmembl(a) | (readmembl((a + 1) & X87_808X_ADDR_MASK) << 8));
}
inline void x87_808x_writew(uint32_t off, uint16_t v)
{
    const uint32_t a = (easeg + cpu_state.eaaddr + off) & X87_808X_ADDR_MASK;
    memcycs += 8 >> is8086;
    if ((a & 0xFFF) != 0xFFF) {
        const uintptr_t b = writelookup2[a >> 12];
        if (b != LOOKUP_INV) {
            memcpy(reinterpret_cast<void *>(b + a), &v, 2);
            return;
        }
    }
    writemembl(a, (uint8_t)v);
    writemembl((a + 1) & X87_808X_ADDR_MASK, (uint8_t)(v >> 8));
}

template <int B>
inline uint16_t x87_readw(uint32_t off = 0)
{
    if constexpr (B == BUILD_808X) {
        return x87_808x_readw(off);
    } else {
        if (!x86_ea_limit(off + 2)) [[unlikely]]
            return 0;
        if (const uintptr_t p = off == 0 ? x86_ea_host(readlookup2) : 0) {
            uint16_t v;
            memcpy(&v, reinterpret_cast<const void *>(p), 2);
            return v;
        }
        return readmemwl(easeg + cpu_state.eaaddr + off);
    }
}
template <int B>
inline uint32_t x87_readl(uint32_t off = 0)
{
    if constexpr (B == BUILD_808X) {
        const uint16_t lo = x87_808x_readw(off);
        return lo | ((uint32_t)x87_808x_readw(off + 2) << 16);
    } else {
        if (!x86_ea_limit(off + 4)) [[unlikely]]
            return 0;
        if (const uintptr_t p = off == 0 ? x86_ea_host(readlookup2) : 0) {
            uint32_t v;
            memcpy(&v, reinterpret_cast<const void *>(p), 4);
            return v;
        }
        return readmemll(easeg + cpu_state.eaaddr + off);
    }
}
template <int B>
inline uint64_t x87_readq(uint32_t off = 0)
{
    if constexpr (B == BUILD_808X) {
        uint64_t v = 0;
        for (int k = 0; k < 4; k++)
            v |= (uint64_t)x87_808x_readw(off + 2 * k) << (16 * k);
        return v;
    } else {
        if (!x86_ea_limit(off + 8)) [[unlikely]]
            return 0;
        const uint32_t a = easeg + cpu_state.eaaddr + off;
        if (!(a & 7)) {
            const uintptr_t b = readlookup2[a >> 12];
            if (b != LOOKUP_INV) {
                uint64_t v;
                memcpy(&v, reinterpret_cast<const void *>(b + a), 8);
                return v;
            }
        }
        return readmemql(a);
    }
}

template <int B>
inline void x87_writeb(uint32_t off, uint8_t v)
{
    if constexpr (B == BUILD_808X) {
        memcycs += 4;
        writemembl((easeg + cpu_state.eaaddr + off) & X87_808X_ADDR_MASK, v);
    } else {
        if (!x86_ea_limit(off + 1)) [[unlikely]]
            return;
        writemembl(easeg + cpu_state.eaaddr + off, v);
    }
}
template <int B>
inline void x87_writew(uint32_t off, uint16_t v)
{
    if constexpr (B == BUILD_808X) {
        x87_808x_writew(off, v);
    } else {
        if (!x86_ea_limit(off + 2)) [[unlikely]]
            return;
        if (const uintptr_t p = off == 0 ? x86_ea_host(writelookup2) : 0) {
            memcpy(reinterpret_cast<void *>(p), &v, 2);
            return;
        }
        writememwl(easeg + cpu_state.eaaddr + off, v);
    }
}
template <int B>
inline void x87_writel(uint32_t off, uint32_t v)
{
    if constexpr (B == BUILD_808X) {
        x87_808x_writew(off, (uint16_t)v);
        x87_808x_writew(off + 2, (uint16_t)(v >> 16));
    } else {
        if (!x86_ea_limit(off + 4)) [[unlikely]]
            return;
        if (const uintptr_t p = off == 0 ? x86_ea_host(writelookup2) : 0) {
            memcpy(reinterpret_cast<void *>(p), &v, 4);
            return;
        }
        writememll(easeg + cpu_state.eaaddr + off, v);
    }
}
template <int B>
inline void x87_writeq(uint32_t off, uint64_t v)
{
    if constexpr (B == BUILD_808X) {
        for (int k = 0; k < 4; k++)
            x87_808x_writew(off + 2 * k, (uint16_t)(v >> (16 * k)));
    } else {
        if (!x86_ea_limit(off + 8)) [[unlikely]]
            return;
        const uint32_t a = easeg + cpu_state.eaaddr + off;
        if (!(a & 7)) {
            const uintptr_t b = writelookup2[a >> 12];
            if (b != LOOKUP_INV) {
                memcpy(reinterpret_cast<void *>(b + a), &v, 8);
                return;
            }
        }
        writememql(a, v);
    }
}

// ---------------------------------------------------------------------------
// 80-bit reals

// The double an 80-bit image (significand m, sign/exponent word w) loads as.
inline double x87_from80(uint64_t m, uint16_t w)
{
    const int e = w & 0x7FFF;
    const uint64_t s = (uint64_t)(w >> 15) << 63;
    const uint64_t frac_mask = (1ULL << 52) - 1;
    uint64_t f = (m >> 11) & frac_mask;
    if (e == 0x7FFF) {
        // Infinities and NaNs keep their fraction; a NaN whose kept bits are all zero stays a NaN.
        if (f == 0 && (m << 1) != 0)
            f = 1ULL << 51;
        return x87_from_bits(s | (0x7FFULL << 52) | f);
    }
    f += (m >> 10) & 1;
    if (e == 0)
        return x87_from_bits(s | f); // a carry out of the fraction makes the smallest normal
    const int E = 1023 + (e - 16383);
    if (E >= 0x7FF)
        return x87_from_bits(s | (0x7FFULL << 52));
    if (E < 0) {
        // Below the double range: the host rounds the significand into a denormal or zero.
        const double mag = std::ldexp((double)m, e - 16383 - 63);
        return s ? -mag : mag;
    }
    // A carry out of the fraction enters the exponent (to infinity at the top).
    return x87_from_bits(s | (((uint64_t)E << 52) + f));
}

// The 80-bit image of a double: significand and sign/exponent word.
inline void x87_to80(double d, uint64_t &m, uint16_t &w)
{
    const uint64_t b = x87_bits(d);
    const int E = (int)((b >> 52) & 0x7FF);
    m = b << 11;
    uint16_t ex;
    if (E == 0x7FF) {
        m |= 1ULL << 63;
        ex = 0x7FFF;
    } else if ((b << 1) != 0) {
        m |= 1ULL << 63;
        ex = (uint16_t)(E + 0x3C00);
    } else {
        m = 0;
        ex = 0;
    }
    w = (uint16_t)(((b >> 48) & 0x8000) | ex);
}

template <int B>
inline double x87_ld80()
{
    uint64_t m;
    uint16_t w;
    if constexpr (B == BUILD_808X) {
        m = x87_readq<B>(0);
        w = x87_readw<B>(8);
    } else {
        const uint32_t lo = x87_readl<B>(0);
        const uint32_t hi = x87_readl<B>(4);
        w = x87_readw<B>(8);
        m = lo | ((uint64_t)hi << 32);
    }
    return x87_from80(m, w);
}

template <int B>
inline void x87_st80(double d, uint32_t off = 0)
{
    uint64_t m;
    uint16_t w;
    x87_to80(d, m, w);
    x87_writel<B>(off, (uint32_t)m);
    x87_writel<B>(off + 4, (uint32_t)(m >> 32));
    x87_writew<B>(off + 8, w);
}

// The memory routines of the 8086 build cannot fault; the others report it in abrt.
inline bool x87_faulted() { return cpu_state.abrt != 0; }

// ---------------------------------------------------------------------------
// WAIT (9Bh) of the one-byte maps; the escape tables themselves are generated in cpu/x87.cpp.
template <int B>
int opWAIT(uint32_t)
{
    if ((cpu_state.CR0 & (CR0_MP | CR0_TS)) == (CR0_MP | CR0_TS)) {
        x86_int(7);
        return 1;
    }
    x87_charge_n<B>(4);
    return 0;
}

constexpr void x86_fill_x87(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286 || map == MAP_386)
        x86_set_all(t, 0x9B, X86_BOTH(opWAIT));
}
