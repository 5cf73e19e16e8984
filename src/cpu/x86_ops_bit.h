// Bit tests BT, BTS, BTR and BTC: with the bit offset in a register (0F A3, AB, B3, BB),
// where the offset may reach words or dwords beyond the memory operand, and with an
// immediate offset (group 0F BA /4-/7), in both builds. Only CF changes.
#pragma once

#include "core/log.h"
#include "cpu/x86_tables.h"

enum : int { BIT_BT, BIT_BTS, BIT_BTR, BIT_BTC };

template <int OP, int SZ>
inline x86_uint_t<SZ> bit_apply(uint32_t v, uint32_t mask)
{
    if constexpr (OP == BIT_BTS)
        return (x86_uint_t<SZ>)(v | mask);
    else if constexpr (OP == BIT_BTR)
        return (x86_uint_t<SZ>)(v & ~mask);
    else
        return (x86_uint_t<SZ>)(v ^ mask);
}

inline void bit_set_cf(bool c)
{
    flags_rebuild();
    cpu_state.flags = (uint16_t)(c ? (cpu_state.flags | C_FLAG) : (cpu_state.flags & ~C_FLAG));
}

// Register-offset forms: the offset's upper bits select the word or dword relative to the
// operand (never below it: the offset is unsigned), its low bits the bit.
template <int B, int OP, int SZ, int AS>
int op_bt_r(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    constexpr int w16 = SZ == 16, w32 = SZ == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool m = cpu_state.mod != 3;
    if (m && !(OP == BIT_BT ? x86_seg_check_read() : x86_seg_check_write()))
        return 1;
    const uint32_t off = getr<SZ>(cpu_state.reg);
    const uint32_t mask = 1u << (off & (SZ - 1));
    cpu_state.eaaddr += (off / SZ) * (SZ / 8);
    if (m && !x86_ea_limit(SZ / 8))
        return 1;
    // The adjusted address may lie in another page: the plain accesses, with their own
    // lookup and misalignment charge.
    const uint32_t a = easeg + cpu_state.eaaddr;
    const uint32_t v = m ? x86_readmem<SZ>(a) : getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    if constexpr (OP != BIT_BT) {
        const x86_uint_t<SZ> r = bit_apply<OP, SZ>(v, mask);
        if (m)
            x86_writemem<SZ>(a, r);
        else
            setr<SZ>(cpu_state.rm, r);
        if (cpu_state.abrt)
            return 1;
    }
    bit_set_cf(v & mask);
    constexpr int cyc = OP == BIT_BT ? 3 : 6;
    constexpr int wr = OP != BIT_BT;
    x86_charge<B>(cyc);
    x86_prefetch<B>(cyc, 2, (int)fetchdat, w16, w32, wr ? w16 : 0, wr ? w32 : 0, ea32);
    return 0;
}

// 0F BA: reg field 4 BT, 5 BTS, 6 BTR, 7 BTC with an immediate bit offset (low five bits;
// in a 16-bit operand 16-31 select no bit of the word).
template <int B, int SZ, int AS>
int op_bt_imm(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    constexpr int w16 = SZ == 16, w32 = SZ == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool m = cpu_state.mod != 3;
    if (m && !x86_seg_check_write())
        return 1;
    const uint32_t v = m ? x86_read_ea<SZ>() : getr<SZ>(cpu_state.rm);
    if (cpu_state.abrt)
        return 1;
    const uint8_t imm = getbyte();
    if (cpu_state.abrt)
        return 1;
    const uint32_t mask = 1u << (imm & 0x1F);
    flags_rebuild();
    const int op = (int)((fetchdat >> 3) & 7);
    if (op < 4) {
        pclog_limited("Bad 0F BA opcode %02X\n", (unsigned)(fetchdat & 0x38));
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 1; // as ILLEGAL: the interrupt is delivered, a recompiled block stops here
    }
    if (op != 4) {
        x86_uint_t<SZ> r;
        if (op == 5)
            r = bit_apply<BIT_BTS, SZ>(v, mask);
        else if (op == 6)
            r = bit_apply<BIT_BTR, SZ>(v, mask);
        else
            r = bit_apply<BIT_BTC, SZ>(v, mask);
        if (!x86_write_rm<SZ>(r))
            return 1;
    }
    bit_set_cf(v & mask);
    const int cyc = op == 4 ? 3 : 6;
    x86_charge<B>(cyc);
    x86_prefetch<B>(cyc, 3, (int)fetchdat, m ? w16 : 0, m ? w32 : 0, (m && op != 4) ? w16 : 0,
                    (m && op != 4) ? w32 : 0, ea32);
    return 0;
}

#define X86_BT_NAMES(NAME, OP)                                                                     \
    template <int B> inline constexpr x86_op_t op##NAME##_w_r_a16 = &op_bt_r<B, OP, 16, 16>;      \
    template <int B> inline constexpr x86_op_t op##NAME##_w_r_a32 = &op_bt_r<B, OP, 16, 32>;      \
    template <int B> inline constexpr x86_op_t op##NAME##_l_r_a16 = &op_bt_r<B, OP, 32, 16>;      \
    template <int B> inline constexpr x86_op_t op##NAME##_l_r_a32 = &op_bt_r<B, OP, 32, 32>;
X86_BT_NAMES(BT, BIT_BT)
X86_BT_NAMES(BTS, BIT_BTS)
X86_BT_NAMES(BTR, BIT_BTR)
X86_BT_NAMES(BTC, BIT_BTC)
#undef X86_BT_NAMES
template <int B> inline constexpr x86_op_t opBA_w_a16 = &op_bt_imm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opBA_w_a32 = &op_bt_imm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opBA_l_a16 = &op_bt_imm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opBA_l_a32 = &op_bt_imm<B, 32, 32>;

constexpr void x86_fill_bit(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    x86_static_for<4>([&]<int OP>() {
        const int op = OP == BIT_BT ? 0xA3 : (OP == BIT_BTS ? 0xAB : (OP == BIT_BTR ? 0xB3 : 0xBB));
        x86_set4(t, op, X86_BOTH_MODRM(op_bt_r, OP, 16, 16), X86_BOTH_MODRM(op_bt_r, OP, 32, 16),
                 X86_BOTH_MODRM(op_bt_r, OP, 16, 32), X86_BOTH_MODRM(op_bt_r, OP, 32, 32));
    });
    x86_set4(t, 0xBA, X86_BOTH_MODRM(op_bt_imm, 16, 16), X86_BOTH_MODRM(op_bt_imm, 32, 16),
             X86_BOTH_MODRM(op_bt_imm, 16, 32), X86_BOTH_MODRM(op_bt_imm, 32, 32));
}
