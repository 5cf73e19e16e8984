// The shift and rotate group: C0h/C1h (count in an immediate byte), D0h/D1h (count 1) and
// D2h/D3h (count in CL), the ModRM reg field choosing ROL, ROR, RCL, RCR, SHL, SHR, SAL
// (an alias of SHL) or SAR, for byte, word and doubleword operands and both address sizes,
// in both builds. The count is masked to five bits on every processor.
#pragma once

#include "cpu/x86_tables.h"

enum : int { SHIFT_ROL, SHIFT_ROR, SHIFT_RCL, SHIFT_RCR, SHIFT_SHL, SHIFT_SHR, SHIFT_SAL, SHIFT_SAR };
// Where the count comes from.
enum : int { SHIFT_COUNT_IMM, SHIFT_COUNT_1, SHIFT_COUNT_CL };

// Rotation of the SZ-bit value v through the carry by c single-bit steps (left or right).
// Returns the result; cf is the carry in and out.
template <int SZ, bool LEFT>
inline uint32_t shift_rotate_carry(uint32_t v, unsigned c, int &cf)
{
    constexpr unsigned n = SZ;
    const unsigned k = c % (n + 1); // n + 1 steps bring the value and the carry back
    if (!k)
        return v;
    const uint64_t m = (uint64_t(1) << (n + 1)) - 1;
    const uint64_t x = ((uint64_t)(cf ? 1 : 0) << n) | v;
    const uint64_t r = LEFT ? ((x << k) | (x >> (n + 1 - k))) & m : ((x >> k) | (x << (n + 1 - k))) & m;
    cf = (int)((r >> n) & 1);
    return (uint32_t)r & (uint32_t)(m >> 1);
}

// The result of operation op on the SZ-bit value v by count c (1 to 31), with its flags
// recorded in cpu_state (lazy kinds; RCL and RCR write CF and OF into FLAGS).
template <int SZ>
inline x86_uint_t<SZ> shift_compute(int op, uint32_t v, unsigned c)
{
    using T = x86_uint_t<SZ>;
    constexpr unsigned n = SZ;
    constexpr uint32_t top = 1u << (n - 1);
    constexpr uint32_t si = x86_size_index<SZ>;
    switch (op) {
    case SHIFT_ROL: {
        const unsigned k = c & (n - 1);
        const T r = k ? (T)((v << k) | (v >> (n - k))) : (T)v;
        cpu_state.flags_op = FLAGS_ROL8 + si;
        cpu_state.flags_res = r;
        return r;
    }
    case SHIFT_ROR: {
        const unsigned k = c & (n - 1);
        const T r = k ? (T)((v >> k) | (v << (n - k))) : (T)v;
        cpu_state.flags_op = FLAGS_ROR8 + si;
        cpu_state.flags_res = r;
        return r;
    }
    case SHIFT_RCL:
    case SHIFT_RCR: {
        int cf = cpu_state.flags & C_FLAG;
        const T r = op == SHIFT_RCL ? (T)shift_rotate_carry<SZ, true>(v, c, cf)
                                    : (T)shift_rotate_carry<SZ, false>(v, c, cf);
        const int of = op == SHIFT_RCL ? (cf ^ ((r & top) ? 1 : 0)) : (((r ^ (r << 1)) & top) ? 1 : 0);
        cpu_state.flags = (uint16_t)((cpu_state.flags & ~(C_FLAG | V_FLAG)) | (cf ? C_FLAG : 0) | (of ? V_FLAG : 0));
        return r;
    }
    case SHIFT_SHR: {
        const T r = c >= n ? 0 : (T)(v >> c);
        cpu_state.flags_op = FLAGS_SHR8 + si;
        cpu_state.flags_res = r;
        cpu_state.flags_op1 = v;
        cpu_state.flags_op2 = c;
        return r;
    }
    case SHIFT_SAR: {
        const int32_t sv = SZ == 8 ? (int32_t)(int8_t)v : (SZ == 16 ? (int32_t)(int16_t)v : (int32_t)v);
        const T r = (T)(uint32_t)(sv >> c); // c <= 31: every bit the sign once c reaches n
        cpu_state.flags_op = FLAGS_SAR8 + si;
        cpu_state.flags_res = r;
        cpu_state.flags_op1 = v;
        cpu_state.flags_op2 = c;
        return r;
    }
    default: { // SHL, SAL
        const T r = c >= n ? 0 : (T)(v << c);
        cpu_state.flags_op = FLAGS_SHL8 + si;
        cpu_state.flags_res = r;
        cpu_state.flags_op1 = v;
        cpu_state.flags_op2 = c;
        return r;
    }
    }
}

template <int B, int SZ, int AS, int COUNT>
int op_shift(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool m = cpu_state.mod != 3;
    if (m && !x86_seg_check_write())
        return 1;
    uint32_t c = 1;
    if constexpr (COUNT == SHIFT_COUNT_IMM) {
        // Read as data, not through the code cache; a fault shows after the operand read.
        c = readmembl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
        if constexpr (B == BUILD_INTERP)
            if (cpu_prefetch_cycles)
                prefetch_prefixes++;
    } else if constexpr (COUNT == SHIFT_COUNT_CL) {
        c = CL;
    }
    const uint32_t v = m ? x86_read_ea<SZ>() : getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    c &= 0x1F;
    flags_rebuild();
    if (!c)
        return 0;
    const int op = (int)((fetchdat >> 3) & 7);
    const bool rc = op == SHIFT_RCL || op == SHIFT_RCR;
    if (rc && is486)
        cpu_state.cycles -= (int)c; // both builds
    if (m) {
        // A faulting write records no flags: the lazy state is put back as it was.
        const uint16_t flags0 = cpu_state.flags;
        const uint32_t res0 = cpu_state.flags_res, op10 = cpu_state.flags_op1, op20 = cpu_state.flags_op2;
        x86_write_ea<SZ>(shift_compute<SZ>(op, v, c));
        if (cpu_state.abrt) {
            cpu_state.flags = flags0;
            cpu_state.flags_op = FLAGS_STORED;
            cpu_state.flags_res = res0;
            cpu_state.flags_op1 = op10;
            cpu_state.flags_op2 = op20;
            return 1;
        }
    } else {
        setr<SZ>(cpu_state.rm, shift_compute<SZ>(op, v, c));
    }
    if constexpr (B == BUILD_INTERP) {
        const int charge = rc ? (m ? 10 : 9) : (m ? 7 : 3);
        cpu_state.cycles -= charge;
        constexpr int w16 = SZ != 32, w32 = SZ == 32;
        x86_prefetch<B>(charge, 2, (int)fetchdat, m ? w16 : 0, m ? w32 : 0, m ? w16 : 0, m ? w32 : 0, ea32);
    }
    return 0;
}

// The handler names of both builds: opC0_a16<B>, opC1_w_a16<B>, ...
#define X86_SHIFT_NAMES(OP, COUNT)                                                                   \
    template <int B> inline constexpr x86_op_t op##OP##_a16 = &op_shift<B, 8, 16, COUNT>;           \
    template <int B> inline constexpr x86_op_t op##OP##_a32 = &op_shift<B, 8, 32, COUNT>;
#define X86_SHIFT_NAMES_WL(OP, COUNT)                                                                \
    template <int B> inline constexpr x86_op_t op##OP##_w_a16 = &op_shift<B, 16, 16, COUNT>;        \
    template <int B> inline constexpr x86_op_t op##OP##_w_a32 = &op_shift<B, 16, 32, COUNT>;        \
    template <int B> inline constexpr x86_op_t op##OP##_l_a16 = &op_shift<B, 32, 16, COUNT>;        \
    template <int B> inline constexpr x86_op_t op##OP##_l_a32 = &op_shift<B, 32, 32, COUNT>;
X86_SHIFT_NAMES(C0, SHIFT_COUNT_IMM)
X86_SHIFT_NAMES(D0, SHIFT_COUNT_1)
X86_SHIFT_NAMES(D2, SHIFT_COUNT_CL)
X86_SHIFT_NAMES_WL(C1, SHIFT_COUNT_IMM)
X86_SHIFT_NAMES_WL(D1, SHIFT_COUNT_1)
X86_SHIFT_NAMES_WL(D3, SHIFT_COUNT_CL)
#undef X86_SHIFT_NAMES
#undef X86_SHIFT_NAMES_WL

constexpr void x86_fill_shift(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    static_assert(SHIFT_COUNT_IMM == 0 && SHIFT_COUNT_1 == 1 && SHIFT_COUNT_CL == 2);
    x86_static_for<3>([&]<int COUNT>() {
        const int op_b = COUNT == SHIFT_COUNT_IMM ? 0xC0 : (COUNT == SHIFT_COUNT_1 ? 0xD0 : 0xD2);
        if (map == MAP_286) {
            x86_set_all(t, op_b, X86_BOTH_MODRM(op_shift, 8, 16, COUNT));
            x86_set_all(t, op_b + 1, X86_BOTH_MODRM(op_shift, 16, 16, COUNT));
            return;
        }
        x86_set4(t, op_b, X86_BOTH_MODRM(op_shift, 8, 16, COUNT), X86_BOTH_MODRM(op_shift, 8, 16, COUNT),
                 X86_BOTH_MODRM(op_shift, 8, 32, COUNT), X86_BOTH_MODRM(op_shift, 8, 32, COUNT));
        x86_set4(t, op_b + 1, X86_BOTH_MODRM(op_shift, 16, 16, COUNT), X86_BOTH_MODRM(op_shift, 32, 16, COUNT),
                 X86_BOTH_MODRM(op_shift, 16, 32, COUNT), X86_BOTH_MODRM(op_shift, 32, 32, COUNT));
    });
}
