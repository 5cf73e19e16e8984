// The prefixes that may stand inside a repeat (26h, 2Eh, 36h, 3Eh, 64h, 65h, 66h, 67h in
// the F3h and F2h maps), in both builds: each applies itself and goes on through the same
// repeat map, in the prefix loop, so a repeat survives any number of them and no host
// stack is taken per prefix byte. The repeated string forms are in cpu/x86_ops_string.h.
#pragma once

#include "cpu/x86_ops_prefix.h"

template <int B, int KIND, bool NE>
int op_rep_prefix(uint32_t)
{
    const x86_op_t *rep = NE ? x86_opcodes_REPNE : x86_opcodes_REPE;
    x86_prefix_apply<B>(KIND, rep);
    return x86_prefix_run<B>(rep, false);
}

// One handler per prefix serves its four quarters: the index it hands over with is op32,
// which equals the quarter it was reached through.
#define X86_REP_PREFIX_NAMES(NAME, KIND)                                                             \
    template <int B> inline constexpr x86_op_t op##NAME##_REPE_w_a16 = &op_rep_prefix<B, KIND, false>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPE_l_a16 = &op_rep_prefix<B, KIND, false>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPE_w_a32 = &op_rep_prefix<B, KIND, false>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPE_l_a32 = &op_rep_prefix<B, KIND, false>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPNE_w_a16 = &op_rep_prefix<B, KIND, true>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPNE_l_a16 = &op_rep_prefix<B, KIND, true>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPNE_w_a32 = &op_rep_prefix<B, KIND, true>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_REPNE_l_a32 = &op_rep_prefix<B, KIND, true>;
X86_REP_PREFIX_NAMES(ES, PFX_ES)
X86_REP_PREFIX_NAMES(CS, PFX_CS)
X86_REP_PREFIX_NAMES(SS, PFX_SS)
X86_REP_PREFIX_NAMES(DS, PFX_DS)
X86_REP_PREFIX_NAMES(FS, PFX_FS)
X86_REP_PREFIX_NAMES(GS, PFX_GS)
#undef X86_REP_PREFIX_NAMES
template <int B> inline constexpr x86_op_t op_66_REPE = &op_rep_prefix<B, PFX_66, false>;
template <int B> inline constexpr x86_op_t op_67_REPE = &op_rep_prefix<B, PFX_67, false>;
template <int B> inline constexpr x86_op_t op_66_REPNE = &op_rep_prefix<B, PFX_66, true>;
template <int B> inline constexpr x86_op_t op_67_REPNE = &op_rep_prefix<B, PFX_67, true>;

constexpr void x86_fill_rep(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_rep(map))
        return;
    const bool ne = map == MAP_REPNE;
    x86_static_for<8>([&]<int K>() {
        constexpr int kinds[8] = {PFX_ES, PFX_CS, PFX_SS, PFX_DS, PFX_FS, PFX_GS, PFX_66, PFX_67};
        constexpr uint8_t bytes[8] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67};
        x86_set_all(t, bytes[K],
                    ne ? X86_BOTH(op_rep_prefix, kinds[K], true) : X86_BOTH(op_rep_prefix, kinds[K], false));
    });
}
