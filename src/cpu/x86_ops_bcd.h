// Decimal adjusts DAA, DAS, AAA and AAS (opcodes 27h, 2Fh, 37h, 3Fh) in both builds. Each
// folds the lazy flags first and leaves FLAGS complete (FLAGS_STORED).
#pragma once

#include "cpu/x86_tables.h"

// DAA (SUB false) and DAS (SUB true). The high adjustment is decided by AL and CF as they
// were on entry, as the processor does (AL = 00h with AF set gives DAS AL = FAh, CF = 1).
template <int B, bool SUB>
int op_daa_das(uint32_t)
{
    flags_rebuild();
    uint16_t f = cpu_state.flags;
    const uint8_t old_al = AL;
    const bool old_cf = f & C_FLAG;
    uint8_t al = old_al;
    if ((f & A_FLAG) || (al & 0x0F) > 9) {
        if (SUB ? al < 6 : al >= 0xFA)
            f |= C_FLAG;
        f |= A_FLAG;
        al = (uint8_t)(SUB ? al - 6 : al + 6);
    }
    if (old_cf || old_al > 0x99) {
        al = (uint8_t)(SUB ? al - 0x60 : al + 0x60);
        f |= C_FLAG;
    }
    AL = al;
    const uint16_t keep = f & (C_FLAG | A_FLAG);
    cpu_state.flags = f;
    cpu_state.flags_op = FLAGS_ZN8;
    cpu_state.flags_res = al;
    flags_rebuild();
    cpu_state.flags |= keep;
    x86_charge<B>(4);
    x86_prefetch<B>(4, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// AAA (SUB false) and AAS (SUB true): AX changes by 106h, so the carry or borrow of AL
// reaches AH as on the 286 and later. ZF, SF, PF and OF keep the previous instruction's.
template <int B, bool SUB>
int op_aaa_aas(uint32_t)
{
    flags_rebuild();
    if ((cpu_state.flags & A_FLAG) || (AL & 0x0F) > 9) {
        AX = (uint16_t)(SUB ? AX - 0x106 : AX + 0x106);
        cpu_state.flags |= C_FLAG | A_FLAG;
    } else {
        cpu_state.flags &= ~(C_FLAG | A_FLAG);
    }
    AL &= 0x0F;
    const int c = is486 ? 3 : 4;
    x86_charge<B>(c);
    x86_prefetch<B>(c, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B> inline constexpr x86_op_t opDAA = &op_daa_das<B, false>;
template <int B> inline constexpr x86_op_t opDAS = &op_daa_das<B, true>;
template <int B> inline constexpr x86_op_t opAAA = &op_aaa_aas<B, false>;
template <int B> inline constexpr x86_op_t opAAS = &op_aaa_aas<B, true>;

constexpr void x86_fill_bcd(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_set_all(t, 0x27, X86_BOTH(op_daa_das, false));
    x86_set_all(t, 0x2F, X86_BOTH(op_daa_das, true));
    x86_set_all(t, 0x37, X86_BOTH(op_aaa_aas, false));
    x86_set_all(t, 0x3F, X86_BOTH(op_aaa_aas, true));
}
