// Double-precision shifts SHLD (0F A4 immediate, 0F A5 CL) and SHRD (0F AC, 0F AD): a
// 16- or 32-bit register or memory destination shifted with the bits of a source register
// coming in, in both builds. The count is masked to five bits; 16-bit counts above 16 shift
// the source's bits on through the destination.
#pragma once

#include "cpu/x86_tables.h"

// The result of SHLD (LEFT) or SHRD of destination d with source s by count c (1 to 31);
// cf receives the carry.
template <int SZ, bool LEFT>
inline x86_uint_t<SZ> shiftd_compute(uint32_t d, uint32_t s, unsigned c, int &cf)
{
    if constexpr (SZ == 32) {
        if constexpr (LEFT) {
            cf = (int)((d >> (32 - c)) & 1);
            return (d << c) | (s >> (32 - c));
        } else {
            cf = (int)((d >> (c - 1)) & 1);
            return (d >> c) | (s << (32 - c));
        }
    } else {
        if constexpr (LEFT) {
            const uint32_t ds = (d << 16) | s;
            if (c <= 16) {
                cf = (int)((d >> (16 - c)) & 1);
                return (uint16_t)(ds >> (16 - c));
            }
            cf = 0;
            return (uint16_t)((ds << c) >> 16);
        } else {
            const uint32_t sd = (s << 16) | d;
            cf = c <= 16 ? (int)((d >> (c - 1)) & 1) : 0;
            return (uint16_t)(sd >> c);
        }
    }
}

template <int B, int SZ, int AS, bool LEFT, bool IMM>
int op_shiftd(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    constexpr int w16 = SZ == 16, w32 = SZ == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool m = cpu_state.mod != 3;
    if (m && !x86_seg_check_write())
        return 1;
    unsigned c;
    if constexpr (IMM) {
        c = getbyte();
        if (cpu_state.abrt)
            return 1;
    } else {
        c = CL;
    }
    // The destination is read before the count is looked at, as in the shift group: a zero
    // count still takes the operand's limit and page faults, and writes nothing.
    const uint32_t d = m ? x86_read_ea<SZ>() : getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    c &= 0x1F;
    if (c) {
        int cf;
        const x86_uint_t<SZ> r = shiftd_compute<SZ, LEFT>(d, getr<SZ>(cpu_state.reg), c, cf);
        if (!x86_write_rm<SZ>(r))
            return 1;
        cpu_state.flags_op = SZ == 16 ? FLAGS_ZN16 : FLAGS_ZN32;
        cpu_state.flags_res = r;
        flags_rebuild();
        if (cf)
            cpu_state.flags |= C_FLAG;
    }
    x86_charge<B>(3);
    x86_prefetch<B>(3, 3, (int)fetchdat, m ? w16 : 0, m ? w32 : 0, m ? w16 : 0, m ? w32 : 0, ea32);
    return 0;
}

#define X86_SHIFTD_NAMES(NAME, LEFT, IMM, SUFFIX)                                                                   \
    template <int B> inline constexpr x86_op_t op##NAME##_w_##SUFFIX##_a16 = &op_shiftd<B, 16, 16, LEFT, IMM>;     \
    template <int B> inline constexpr x86_op_t op##NAME##_w_##SUFFIX##_a32 = &op_shiftd<B, 16, 32, LEFT, IMM>;     \
    template <int B> inline constexpr x86_op_t op##NAME##_l_##SUFFIX##_a16 = &op_shiftd<B, 32, 16, LEFT, IMM>;     \
    template <int B> inline constexpr x86_op_t op##NAME##_l_##SUFFIX##_a32 = &op_shiftd<B, 32, 32, LEFT, IMM>;
X86_SHIFTD_NAMES(SHLD, true, true, i)
X86_SHIFTD_NAMES(SHLD, true, false, CL)
X86_SHIFTD_NAMES(SHRD, false, true, i)
X86_SHIFTD_NAMES(SHRD, false, false, CL)
#undef X86_SHIFTD_NAMES

constexpr void x86_fill_shiftd(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_static_for<4>([&]<int I>() {
        constexpr bool LEFT = I < 2, IMM = (I & 1) == 0;
        const int op = (LEFT ? 0xA4 : 0xAC) + (IMM ? 0 : 1);
        x86_set4(t, op, X86_BOTH_MODRM(op_shiftd, 16, 16, LEFT, IMM), X86_BOTH_MODRM(op_shiftd, 32, 16, LEFT, IMM),
                 X86_BOTH_MODRM(op_shiftd, 16, 32, LEFT, IMM), X86_BOTH_MODRM(op_shiftd, 32, 32, LEFT, IMM));
    });
}
