// AAM (D4h) and AAD (D5h) with their base byte, and SETALC (D6h), in both builds. The
// base is honoured only on a CPU of the machine's first maker slot; elsewhere it is 10.
#pragma once

#include "cpu/x86_tables.h"

// AH = AL / base, AL = AL mod base. A base of 0 is the guest's divide error, delivered at
// once with AX and FLAGS unchanged.
template <int B>
int op_aam(uint32_t fetchdat)
{
    cpu_state.pc++;
    const uint8_t imm = (uint8_t)fetchdat;
    const uint8_t base = cpu_manufacturer == 0 ? imm : 10;
    if (!base) {
        x86_int(0);
        return 1;
    }
    const uint8_t al = AL;
    AH = (uint8_t)(al / base);
    AL = (uint8_t)(al % base);
    // ZF, SF and PF come from AL, as the processors set them.
    cpu_state.flags_op = FLAGS_ZN8;
    cpu_state.flags_res = AL;
    const int c = is486 ? 15 : 17;
    x86_charge<B>(c);
    x86_prefetch<B>(c, 2, -1, 0, 0, 0, 0, 0);
    return 0;
}

// AL = AL + AH * base (low byte), AH = 0.
template <int B>
int op_aad(uint32_t fetchdat)
{
    cpu_state.pc++;
    const uint8_t imm = (uint8_t)fetchdat;
    const uint32_t base = cpu_manufacturer == 0 ? imm : 10;
    AL = (uint8_t)(AL + AH * base);
    AH = 0;
    // ZF, SF and PF come from AL, as the processors set them.
    cpu_state.flags_op = FLAGS_ZN8;
    cpu_state.flags_res = AL;
    const int c = is486 ? 14 : 19;
    x86_charge<B>(c);
    x86_prefetch<B>(c, 2, -1, 0, 0, 0, 0, 0);
    return 0;
}

// AL = FFh with CF set, else 00h; the flags are untouched.
template <int B>
int op_setalc(uint32_t)
{
    AL = CF_SET() ? 0xFF : 0x00;
    x86_charge<B>(timing_rr);
    x86_prefetch<B>(timing_rr, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B> inline constexpr x86_op_t opAAM = &op_aam<B>;
template <int B> inline constexpr x86_op_t opAAD = &op_aad<B>;
template <int B> inline constexpr x86_op_t opSETALC = &op_setalc<B>;

constexpr void x86_fill_aam(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_set_all(t, 0xD4, X86_BOTH(op_aam));
    x86_set_all(t, 0xD5, X86_BOTH(op_aad));
    x86_set_all(t, 0xD6, X86_BOTH(op_setalc));
}
