// 3DNow!: PREFETCH (0F 0D), FEMMS (0F 0E), the 0F 0F escape and its suffix table, the
// nineteen suffix instructions on MMX registers seen as two singles, four words or eight
// bytes (single-precision IEEE arithmetic, round to nearest, no exceptions).
#pragma once

#include <cmath>

#include "cpu/x86_ops_mmx.h"
#include "cpu/x87.h"

// 0F 0F: gate, MMX entry, operand decode, then the suffix byte after the operand.
template <int B, int AS>
int op3DNOW(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    const uint8_t suffix = fastreadb(cpu_state.seg_cs.base + cpu_state.pc);
    if (cpu_state.abrt)
        return 1;
    cpu_state.pc++;
    return x86_opcodes_3DNOW[suffix](0);
}

// 0F 0D: decodes the address and does nothing; a register operand is an invalid opcode.
template <int B, int AS>
int opPREFETCH(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 0;
    }
    x86_charge<B>(1);
    return 0;
}

// 0F 0E: every register empty, x87 mode; TOP kept.
template <int B>
int opFEMMS(uint32_t)
{
    if (!(cpu_features & CPU_FEATURE_MMX)) {
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 0;
    }
    if (cpu_state.CR0 & (CR0_EM | CR0_TS)) {
        x86_int(7);
        return 1;
    }
    for (auto &t : cpu_state.tag)
        t = TAG_EMPTY;
    cpu_state.ismmx = 0;
    x86_charge<B>(1);
    return 0;
}

enum x3dnow_op_t : int {
    X3D_PI2FD, X3D_PF2ID, X3D_PFCMPGE, X3D_PFMIN, X3D_PFRCP, X3D_PFRSQRT, X3D_PFSUB, X3D_PFADD,
    X3D_PFCMPGT, X3D_PFMAX, X3D_PFRCPIT1, X3D_PFRSQIT1, X3D_PFSUBR, X3D_PFACC, X3D_PFCMPEQ,
    X3D_PFMUL, X3D_PFRCPIT2, X3D_PMULHRW, X3D_PAVGUSB,
};

// Two NaN lanes give the first operand's NaN, quieted, as the host's packed instruction with
// the first operand as destination (the host compiler may swap commutative operands).
inline float x3dnow_nan_first(float r, float first, float second)
{
    if (std::isnan(first) && std::isnan(second)) [[unlikely]] {
        uint32_t b;
        std::memcpy(&b, &first, 4);
        b |= 0x00400000u;
        std::memcpy(&r, &b, 4);
    }
    return r;
}

template <int OP>
inline uint64_t x3dnow_compute(uint64_t dq, uint64_t sq)
{
    mmx_reg_t d, s, r;
    d.q = dq;
    s.q = sq;
    r.q = 0;
    auto mask = [](bool c) -> uint32_t { return c ? 0xFFFFFFFFu : 0; };
    for (int i = 0; i < 2; i++) {
        const float a = d.f[i], b = s.f[i];
        switch (OP) {
        case X3D_PI2FD: r.f[i] = (float)s.sl[i]; break;
        case X3D_PF2ID: r.sl[i] = x87_trunc_i32(b); break;
        case X3D_PFADD: r.f[i] = x3dnow_nan_first(a + b, a, b); break;
        case X3D_PFSUB: r.f[i] = x3dnow_nan_first(a - b, a, b); break;
        case X3D_PFSUBR: r.f[i] = x3dnow_nan_first(b - a, b, a); break;
        case X3D_PFMUL: r.f[i] = x3dnow_nan_first(a * b, a, b); break;
        case X3D_PFMIN: r.f[i] = a > b ? b : a; break;
        case X3D_PFMAX: r.f[i] = b > a ? b : a; break;
        case X3D_PFCMPEQ: r.l[i] = mask(a == b); break;
        case X3D_PFCMPGE: r.l[i] = mask(a >= b); break;
        case X3D_PFCMPGT: r.l[i] = mask(a > b); break;
        case X3D_PFRCP: r.f[i] = 1.0f / s.f[0]; break;
        case X3D_PFRSQRT: r.f[i] = (float)(1.0 / std::sqrt((double)s.f[0])); break;
        case X3D_PFRCPIT1:
        case X3D_PFRCPIT2: r.l[i] = s.l[i]; break;
        case X3D_PFRSQIT1: r.l[i] = d.l[i]; break;
        default: break;
        }
    }
    if constexpr (OP == X3D_PFACC) {
        r.f[0] = d.f[0] + d.f[1];
        r.f[1] = s.f[1] + s.f[0];
    } else if constexpr (OP == X3D_PMULHRW) {
        for (int j = 0; j < 4; j++)
            r.w[j] = (uint16_t)((uint32_t)((int32_t)d.sw[j] * s.sw[j] + 0x8000) >> 16);
    } else if constexpr (OP == X3D_PAVGUSB) {
        for (int j = 0; j < 8; j++)
            r.b[j] = (uint8_t)((d.b[j] + s.b[j] + 1) >> 1);
    }
    return r.q;
}

// A suffix handler: ModRM fields and the operand address were decoded by the 0F 0F entry.
template <int B, int OP>
int op3DNOW_suffix(uint32_t)
{
    uint64_t s;
    if constexpr (OP == X3D_PMULHRW) {
        if (!mmx_source_dwords(s))
            return 1;
    } else if (!mmx_source<(OP == X3D_PFRCP || OP == X3D_PFRSQRT) ? 32 : 64>(s)) {
        return 1;
    }
    cpu_state.MM[cpu_state.reg].q = x3dnow_compute<OP>(cpu_state.MM[cpu_state.reg].q, s);
    mmx_charge<B>();
    return 0;
}

struct x86_3dnow_table_t {
    x86_op_t t[256];
};

struct x3dnow_slot_t {
    int suffix, op;
};
inline constexpr x3dnow_slot_t x3dnow_slots[] = {
    {0x0D, X3D_PI2FD},   {0x1D, X3D_PF2ID},    {0x90, X3D_PFCMPGE},  {0x94, X3D_PFMIN},   {0x96, X3D_PFRCP},
    {0x97, X3D_PFRSQRT}, {0x9A, X3D_PFSUB},    {0x9E, X3D_PFADD},    {0xA0, X3D_PFCMPGT}, {0xA4, X3D_PFMAX},
    {0xA6, X3D_PFRCPIT1}, {0xA7, X3D_PFRSQIT1}, {0xAA, X3D_PFSUBR},  {0xAE, X3D_PFACC},   {0xB0, X3D_PFCMPEQ},
    {0xB4, X3D_PFMUL},   {0xB6, X3D_PFRCPIT2}, {0xB7, X3D_PMULHRW},  {0xBF, X3D_PAVGUSB},
};

// The suffix table of one build (ops_3DNOW, dynarec_ops_3DNOW).
constexpr x86_3dnow_table_t x86_describe_3dnow(bool dyn)
{
    x86_3dnow_table_t t{};
    for (auto &e : t.t)
        e = &ILLEGAL;
    x86_static_for<sizeof(x3dnow_slots) / sizeof(x3dnow_slots[0])>([&]<int I>() {
        t.t[x3dnow_slots[I].suffix] = dyn ? &op3DNOW_suffix<BUILD_DYN, x3dnow_slots[I].op>
                                          : &op3DNOW_suffix<BUILD_INTERP, x3dnow_slots[I].op>;
    });
    return t;
}

// PREFETCH, FEMMS and the escape on the 3DNow! map.
constexpr void x86_fill_3dnow(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_WINCHIP2_0F)
        return;
    MMX_SET(t, 0x0D, opPREFETCH);
    x86_set_all(t, 0x0E, X86_BOTH(opFEMMS));
    MMX_SET(t, 0x0F, op3DNOW);
}
