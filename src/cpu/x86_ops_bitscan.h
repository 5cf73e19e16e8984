// Bit scans BSF (0F BC, lowest set bit) and BSR (0F BD, highest set bit) of a 16- or 32-bit
// source, in both builds. A zero source sets ZF and leaves the destination alone; the
// interpreter's cost grows with the number of bits examined.
#pragma once

#include "cpu/x86_tables.h"

// Decodes the ModRM operand, reads the source, scans it with a compiler builtin and writes the bit
// index to the reg-field register. Segment checks and the memory read come before any flag or
// register is changed, so a fault returns 1 with the destination and ZF as they were. The same
// template serves both builds, but only the interpreter build charges cycles here.
// x86_fill_bitscan puts the operand and address size variants into the 0F maps, except the 286
// one.
template <int B, bool REVERSE, int SZ, int AS>
int op_bitscan(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool m = cpu_state.mod != 3;
    if (m && !x86_seg_check_read())
        return 1;
    const uint32_t v = m ? x86_read_ea<SZ>() : getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    // ZF is edited directly below, so pending lazy flags must first be folded into
    // cpu_state.flags.
    flags_rebuild();
    int examined = 0;
    if (!v) {
        cpu_state.flags |= Z_FLAG;
    } else {
        cpu_state.flags &= ~Z_FLAG;
        // The builtins are undefined for 0, hence the branch above. A 16-bit source sits
        // zero-extended in v, so 31 - clz is right for both sizes.
        const int i = REVERSE ? 31 - __builtin_clz(v) : __builtin_ctz(v);
        setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)i);
        // For a 16-bit source of 0x0010, i is 4 either way: BSF examines 5 bits and BSR 12. On a
        // 486 that gives totals of 5*1+6 = 11 and 12*3+6 = 42.
        examined = REVERSE ? SZ - i : i + 1;
    }
    if constexpr (B == BUILD_INTERP) {
        const int step = REVERSE ? 3 : (is486 ? 1 : 3);
        const int total = examined * step + (is486 ? 6 : 10);
        cpu_state.cycles -= total;
        x86_prefetch<B>(total, 2, (int)fetchdat, m && SZ == 16, m && SZ == 32, 0, 0, ea32);
    }
    return 0;
}

template <int B> inline constexpr x86_op_t opBSF_w_a16 = &op_bitscan<B, false, 16, 16>;
template <int B> inline constexpr x86_op_t opBSF_w_a32 = &op_bitscan<B, false, 16, 32>;
template <int B> inline constexpr x86_op_t opBSF_l_a16 = &op_bitscan<B, false, 32, 16>;
template <int B> inline constexpr x86_op_t opBSF_l_a32 = &op_bitscan<B, false, 32, 32>;
template <int B> inline constexpr x86_op_t opBSR_w_a16 = &op_bitscan<B, true, 16, 16>;
template <int B> inline constexpr x86_op_t opBSR_w_a32 = &op_bitscan<B, true, 16, 32>;
template <int B> inline constexpr x86_op_t opBSR_l_a16 = &op_bitscan<B, true, 32, 16>;
template <int B> inline constexpr x86_op_t opBSR_l_a32 = &op_bitscan<B, true, 32, 32>;

constexpr void x86_fill_bitscan(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_set4(t, 0xBC, X86_BOTH_MODRM(op_bitscan, false, 16, 16), X86_BOTH_MODRM(op_bitscan, false, 32, 16),
             X86_BOTH_MODRM(op_bitscan, false, 16, 32), X86_BOTH_MODRM(op_bitscan, false, 32, 32));
    x86_set4(t, 0xBD, X86_BOTH_MODRM(op_bitscan, true, 16, 16), X86_BOTH_MODRM(op_bitscan, true, 32, 16),
             X86_BOTH_MODRM(op_bitscan, true, 16, 32), X86_BOTH_MODRM(op_bitscan, true, 32, 32));
}
