// MMX lane operations: wrap-around and saturating add/subtract, the word multiplies, the
// bitwise operations, compares, packs and unpacks (op mm, mm/m64; PUNPCKLDQ reads m32).
#pragma once

#include "cpu/x86_ops_mmx.h"

// Computes a 64-bit MMX result from a destination register and a source operand, and writes it
// back to the destination. opMMX_arith passes the gate, decodes the operands and fetches the
// source, then hands both values to mmx_compute, which touches no processor state. The register is
// written only after the source has been read, so a faulting read leaves its value intact. The
// numbers here merely name the operations; mmx_arith_slots ties them to opcodes, and
// x86_fill_mmx_arith creates a handler for each pair. A new operation therefore needs a name, a
// branch in mmx_compute and a slot.
enum mmx_op_t : int {
    MMX_PUNPCKLBW, MMX_PUNPCKLWD, MMX_PUNPCKLDQ, MMX_PACKSSWB,
    MMX_PCMPGTB, MMX_PCMPGTW, MMX_PCMPGTD, MMX_PACKUSWB,
    MMX_PUNPCKHBW, MMX_PUNPCKHWD, MMX_PUNPCKHDQ, MMX_PACKSSDW,
    MMX_PCMPEQB, MMX_PCMPEQW, MMX_PCMPEQD,
    MMX_PMULLW, MMX_PMULHW, MMX_PMADDWD,
    MMX_PSUBUSB, MMX_PSUBUSW, MMX_PADDUSB, MMX_PADDUSW,
    MMX_PSUBSB, MMX_PSUBSW, MMX_PADDSB, MMX_PADDSW,
    MMX_PAND, MMX_PANDN, MMX_POR, MMX_PXOR,
    MMX_PSUBB, MMX_PSUBW, MMX_PSUBD, MMX_PADDB, MMX_PADDW, MMX_PADDD,
};

// Callers pass results computed in int, wide enough to show the overflow that is to be clamped:
// 100 + 100 = 200 becomes 127 for signed bytes.
inline int32_t mmx_clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// OP is a template argument, so each instance keeps a single branch. The operands are copied into
// d and s and the result is built in r, so no lane is overwritten while it is still needed.
template <int OP>
inline uint64_t mmx_compute(uint64_t dq, uint64_t sq)
{
    mmx_reg_t d, s, r;
    d.q = dq;
    s.q = sq;
    r.q = 0;
    // Destination bytes go to the even places, source bytes to the odd ones. Low halves 03020100
    // and 13121110 give 1303120211011000; the high form starts at byte 4 instead.
    if constexpr (OP == MMX_PUNPCKLBW || OP == MMX_PUNPCKHBW) {
        const int h = OP == MMX_PUNPCKHBW ? 4 : 0;
        for (int j = 0; j < 4; j++) {
            r.b[2 * j] = d.b[h + j];
            r.b[2 * j + 1] = s.b[h + j];
        }
    } else if constexpr (OP == MMX_PUNPCKLWD || OP == MMX_PUNPCKHWD) {
        const int h = OP == MMX_PUNPCKHWD ? 2 : 0;
        for (int j = 0; j < 2; j++) {
            r.w[2 * j] = d.w[h + j];
            r.w[2 * j + 1] = s.w[h + j];
        }
    } else if constexpr (OP == MMX_PUNPCKLDQ) {
        // Only the low dword of the source is used, which is why opMMX_arith reads just 32 bits
        // from memory for this operation.
        r.l[0] = d.l[0];
        r.l[1] = s.l[0];
    } else if constexpr (OP == MMX_PUNPCKHDQ) {
        r.l[0] = d.l[1];
        r.l[1] = s.l[1];
    } else if constexpr (OP == MMX_PACKSSWB || OP == MMX_PACKUSWB) {
        // Both packs read their words as signed; only the output range differs. 300 becomes 127 or
        // 255, and -5 stays -5 or becomes 0. The destination fills the low half, the source the
        // high half.
        const int32_t lo = OP == MMX_PACKSSWB ? -128 : 0, hi = OP == MMX_PACKSSWB ? 127 : 255;
        for (int j = 0; j < 4; j++) {
            r.b[j] = (uint8_t)mmx_clamp(d.sw[j], lo, hi);
            r.b[4 + j] = (uint8_t)mmx_clamp(s.sw[j], lo, hi);
        }
    } else if constexpr (OP == MMX_PACKSSDW) {
        for (int j = 0; j < 2; j++) {
            r.w[j] = (uint16_t)mmx_clamp(d.sl[j], -32768, 32767);
            r.w[2 + j] = (uint16_t)mmx_clamp(s.sl[j], -32768, 32767);
        }
    } else if constexpr (OP == MMX_PCMPGTB || OP == MMX_PCMPEQB) {
        // A true lane becomes all ones, usable as a mask. Greater-than is signed: 80h > 01h is
        // false, as -128 is below 1.
        for (int j = 0; j < 8; j++)
            r.b[j] = (OP == MMX_PCMPGTB ? d.sb[j] > s.sb[j] : d.b[j] == s.b[j]) ? 0xFF : 0;
    } else if constexpr (OP == MMX_PCMPGTW || OP == MMX_PCMPEQW) {
        for (int j = 0; j < 4; j++)
            r.w[j] = (OP == MMX_PCMPGTW ? d.sw[j] > s.sw[j] : d.w[j] == s.w[j]) ? 0xFFFF : 0;
    } else if constexpr (OP == MMX_PCMPGTD || OP == MMX_PCMPEQD) {
        for (int j = 0; j < 2; j++)
            r.l[j] = (OP == MMX_PCMPGTD ? d.sl[j] > s.sl[j] : d.l[j] == s.l[j]) ? 0xFFFFFFFFu : 0;
    } else if constexpr (OP == MMX_PMULLW || OP == MMX_PMULHW) {
        for (int j = 0; j < 4; j++) {
            // The full signed product, of which one half is kept: -2 * 3 = FFFFFFFAh gives FFFAh
            // for the low form and FFFFh for the high one.
            const int32_t p = (int32_t)d.sw[j] * s.sw[j];
            r.w[j] = (uint16_t)(OP == MMX_PMULLW ? (uint32_t)p : (uint32_t)p >> 16);
        }
    } else if constexpr (OP == MMX_PMADDWD) {
        // The products are added as unsigned because one case exceeds int32_t: with all four words
        // 8000h, 40000000h + 40000000h gives 80000000h.
        for (int j = 0; j < 2; j++)
            r.l[j] = (uint32_t)((int32_t)d.sw[2 * j] * s.sw[2 * j]) +
                     (uint32_t)((int32_t)d.sw[2 * j + 1] * s.sw[2 * j + 1]);
    } else if constexpr (OP == MMX_PADDUSB || OP == MMX_PSUBUSB) {
        // The bytes widen to int first, so a result out of range is still visible: 200 + 100 = 300
        // becomes 255, and 10 - 20 = -10 becomes 0.
        for (int j = 0; j < 8; j++)
            r.b[j] = (uint8_t)mmx_clamp(OP == MMX_PADDUSB ? d.b[j] + s.b[j] : d.b[j] - s.b[j], 0, 255);
    } else if constexpr (OP == MMX_PADDUSW || OP == MMX_PSUBUSW) {
        for (int j = 0; j < 4; j++)
            r.w[j] = (uint16_t)mmx_clamp(OP == MMX_PADDUSW ? d.w[j] + s.w[j] : d.w[j] - s.w[j], 0, 65535);
    } else if constexpr (OP == MMX_PADDSB || OP == MMX_PSUBSB) {
        // The same scheme on signed lanes: -100 - 100 = -200 becomes -128.
        for (int j = 0; j < 8; j++)
            r.b[j] = (uint8_t)mmx_clamp(OP == MMX_PADDSB ? d.sb[j] + s.sb[j] : d.sb[j] - s.sb[j], -128, 127);
    } else if constexpr (OP == MMX_PADDSW || OP == MMX_PSUBSW) {
        for (int j = 0; j < 4; j++)
            r.w[j] =
                (uint16_t)mmx_clamp(OP == MMX_PADDSW ? d.sw[j] + s.sw[j] : d.sw[j] - s.sw[j], -32768, 32767);
    } else if constexpr (OP == MMX_PAND) {
        r.q = d.q & s.q;
    } else if constexpr (OP == MMX_PANDN) {
        // The inversion applies to the destination, not to the source, so swapping the operands
        // changes the result.
        r.q = ~d.q & s.q;
    } else if constexpr (OP == MMX_POR) {
        r.q = d.q | s.q;
    } else if constexpr (OP == MMX_PXOR) {
        r.q = d.q ^ s.q;
    } else if constexpr (OP == MMX_PADDB || OP == MMX_PSUBB) {
        // The cast keeps the low 8 bits and no carry crosses into the next lane: FFh + 02h gives
        // 01h.
        for (int j = 0; j < 8; j++)
            r.b[j] = (uint8_t)(OP == MMX_PADDB ? d.b[j] + s.b[j] : d.b[j] - s.b[j]);
    } else if constexpr (OP == MMX_PADDW || OP == MMX_PSUBW) {
        for (int j = 0; j < 4; j++)
            r.w[j] = (uint16_t)(OP == MMX_PADDW ? d.w[j] + s.w[j] : d.w[j] - s.w[j]);
    } else {
        // Takes PADDD and PSUBD, but also any operation without a branch above, which would
        // silently be computed as a dword subtraction.
        for (int j = 0; j < 2; j++)
            r.l[j] = OP == MMX_PADDD ? d.l[j] + s.l[j] : d.l[j] - s.l[j];
    }
    return r.q;
}

template <int B, int OP, int AS>
int opMMX_arith(uint32_t fetchdat)
{
    // By the time this succeeds the register file is already in MMX mode, and it stays so even if
    // the source read below faults.
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    uint64_t s;
    if constexpr (OP == MMX_PMULLW || OP == MMX_PMULHW) {
        // PMULLW and PMULHW read their m64 as two dwords. PMADDWD is not part of this pair and
        // uses the ordinary 64-bit read.
        if (!mmx_source_dwords(s))
            return 1;
    } else if (!mmx_source<OP == MMX_PUNPCKLDQ ? 32 : 64>(s)) {
        return 1;
    }
    // The destination register is also the first operand. Source and destination may be the same
    // register, since s already holds a copy.
    cpu_state.MM[cpu_state.reg].q = mmx_compute<OP>(cpu_state.MM[cpu_state.reg].q, s);
    mmx_charge<B>();
    return 0;
}

// op is the opcode byte after 0F, kind the mmx_op_t value that selects the branch in mmx_compute.
struct mmx_slot_t {
    int op, kind;
};
// Must stay constexpr, because the entries are used as template arguments.
inline constexpr mmx_slot_t mmx_arith_slots[] = {
    {0x60, MMX_PUNPCKLBW}, {0x61, MMX_PUNPCKLWD}, {0x62, MMX_PUNPCKLDQ}, {0x63, MMX_PACKSSWB},
    {0x64, MMX_PCMPGTB},   {0x65, MMX_PCMPGTW},   {0x66, MMX_PCMPGTD},   {0x67, MMX_PACKUSWB},
    {0x68, MMX_PUNPCKHBW}, {0x69, MMX_PUNPCKHWD}, {0x6A, MMX_PUNPCKHDQ}, {0x6B, MMX_PACKSSDW},
    {0x74, MMX_PCMPEQB},   {0x75, MMX_PCMPEQW},   {0x76, MMX_PCMPEQD},   {0xD5, MMX_PMULLW},
    {0xD8, MMX_PSUBUSB},   {0xD9, MMX_PSUBUSW},   {0xDB, MMX_PAND},      {0xDC, MMX_PADDUSB},
    {0xDD, MMX_PADDUSW},   {0xDF, MMX_PANDN},     {0xE5, MMX_PMULHW},    {0xE8, MMX_PSUBSB},
    {0xE9, MMX_PSUBSW},    {0xEB, MMX_POR},       {0xEC, MMX_PADDSB},    {0xED, MMX_PADDSW},
    {0xEF, MMX_PXOR},      {0xF5, MMX_PMADDWD},   {0xF8, MMX_PSUBB},     {0xF9, MMX_PSUBW},
    {0xFA, MMX_PSUBD},     {0xFC, MMX_PADDB},     {0xFD, MMX_PADDW},     {0xFE, MMX_PADDD},
};

constexpr void x86_fill_mmx_arith(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_has_mmx(map))
        return;
    // The index has to be a compile-time constant, as kind selects the instance of opMMX_arith; an
    // ordinary loop variable could not do that.
    x86_static_for<sizeof(mmx_arith_slots) / sizeof(mmx_arith_slots[0])>([&]<int I>() {
        MMX_SET(t, mmx_arith_slots[I].op, opMMX_arith, mmx_arith_slots[I].kind);
    });
}
