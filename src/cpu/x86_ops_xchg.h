// XCHG (86h, 87h, 91h-97h), NOP (90h), BSWAP (0Fh C8h-CFh), LEA (8Dh), CBW/CWDE (98h),
// CWD/CDQ (99h) and XLAT (D7h), in both builds. None of them touches FLAGS.
#pragma once

#include "cpu/x86_ops_mov.h"

// 86h, 87h: exchange of reg with r/m (memory: no limit check, segment checked as a write).
template <int B, int SZ, int AS>
int xchg_rm_r(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3) {
        // The r/m value must be saved before it is overwritten: with r/m = 1 and reg = 2, old
        // keeps 1, r/m becomes 2 and reg then takes 1.
        const x86_uint_t<SZ> old = getr<SZ>(cpu_state.rm);
        setr<SZ>(cpu_state.rm, getr<SZ>(cpu_state.reg));
        setr<SZ>(cpu_state.reg, old);
        x86_charge<B>(3);
        x86_prefetch<B>(3, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
        return 0;
    }
    // The write check comes before the read, so a segment that fails it stops the exchange before
    // memory is accessed.
    if (!x86_seg_check_write())
        return 1;
    const x86_uint_t<SZ> old = x86_read_ea<SZ>();
    if (cpu_state.abrt)
        return 1;
    x86_write_ea<SZ>(getr<SZ>(cpu_state.reg));
    if (cpu_state.abrt)
        return 1;
    // The register changes only after the store has succeeded; if the read or the write aborts, it
    // still holds its original value.
    setr<SZ>(cpu_state.reg, old);
    x86_charge<B>(5);
    // One read and one write are counted: 1, 0, 1, 0 for 8 and 16 bits, and 0, 1, 0, 1 for 32
    // bits.
    x86_prefetch<B>(5, 2, (int)fetchdat, SZ != 32, SZ == 32, SZ != 32, SZ == 32, ea32);
    return 0;
}

// 91h-97h: exchange of the accumulator with register R.
template <int B, int SZ, int R>
int xchg_acc(uint32_t)
{
    // R is fixed at compile time, so fetchdat is not needed, and with registers alone involved
    // there is no abort path.
    const x86_uint_t<SZ> old = getr<SZ>(0);
    setr<SZ>(0, getr<SZ>(R));
    setr<SZ>(R, old);
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// Changes no register and only accounts for time. It fills the 90h slot, where the 91h-97h pattern
// would exchange the accumulator with itself.
template <int B>
int op_nop(uint32_t)
{
    x86_charge<B>(is486 ? 1 : 3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// 0Fh C8h-CFh: the whole 32-bit register, whatever the operand size.
template <int B, int R>
int op_bswap(uint32_t)
{
    // Byte order is reversed, for example 12345678h becomes 78563412h.
    cpu_state.regs[R].l = __builtin_bswap32(cpu_state.regs[R].l);
    x86_charge<B>(1);
    x86_prefetch<B>(1, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// 8Dh: reg = the offset; no segment check and no access.
template <int B, int SZ, int AS>
int op_lea(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // A register operand has no address to load, so this form goes to the illegal opcode path
    // before the destination is written.
    if (cpu_state.mod == 3)
        return x86_op_illegal();
    // The 16-bit form writes only the low word and keeps the upper half of the register. A 32-bit
    // destination with 16-bit addressing is zero-extended from the low word, so an eaaddr of
    // 12345h would load 2345h.
    if constexpr (SZ == 16)
        cpu_state.regs[cpu_state.reg].w = (uint16_t)cpu_state.eaaddr;
    else if constexpr (AS == 16)
        cpu_state.regs[cpu_state.reg].l = cpu_state.eaaddr & 0xFFFF;
    else
        cpu_state.regs[cpu_state.reg].l = cpu_state.eaaddr;
    x86_charge<B>(timing_rr);
    x86_prefetch<B>(timing_rr, 2, (int)fetchdat, 0, 0, 0, 0, AS == 32);
    return 0;
}

// Copies the sign bit of AL through AH: AL = 80h gives AX = FF80h. The upper half of EAX is not
// touched.
template <int B>
int op_cbw(uint32_t)
{
    AH = (AL & 0x80) ? 0xFF : 0x00;
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}
// The cast to int16_t makes the widening signed: AX = 8000h gives EAX = FFFF8000h. Without it the
// upper half would be filled with zeros.
template <int B>
int op_cwde(uint32_t)
{
    EAX = (uint32_t)(int32_t)(int16_t)AX;
    x86_charge<B>(3);
    x86_prefetch<B>(3, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}
// Spreads the sign of AX over DX and leaves AX alone, so DX:AX holds the 32-bit value: AX = 8000h
// gives DX = FFFFh.
template <int B>
int op_cwd(uint32_t)
{
    DX = (AX & 0x8000) ? 0xFFFF : 0x0000;
    x86_charge<B>(2);
    x86_prefetch<B>(2, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}
// The 32-bit counterpart of op_cwd: the sign of EAX fills EDX, and EDX:EAX holds the 64-bit value.
template <int B>
int op_cdq(uint32_t)
{
    EDX = (EAX & 0x80000000u) ? 0xFFFFFFFFu : 0;
    x86_charge<B>(2);
    x86_prefetch<B>(2, 1, -1, 0, 0, 0, 0, 0);
    return 0;
}

// D7h: AL = [BX + AL] (EBX + AL with 32-bit addresses).
template <int B, int AS>
int op_xlat(uint32_t)
{
    if (!x86_seg_check_read())
        return 1;
    // AL is added as an unsigned index. With 16-bit addresses the sum wraps within 64 KB, so BX =
    // FFFFh and AL = 02h give offset 0001h.
    const uint32_t off = AS == 16 ? (uint32_t)(uint16_t)(BX + AL) : EBX + AL;
    // The limit is tested here on the one-byte offset, because readmembl is given only the sum of
    // base and offset.
    if (!x86_seg_limit(cpu_state.ea_seg, off, 1))
        return 1;
    const uint8_t v = readmembl(cpu_state.ea_seg->base + off);
    if (cpu_state.abrt)
        return 1;
    // AL is both index and destination, so it is replaced only once the read is known to have
    // succeeded.
    AL = v;
    x86_charge<B>(5);
    x86_prefetch<B>(5, 1, -1, 1, 0, 0, 0, 0);
    return 0;
}

template <int B> inline constexpr x86_op_t opXCHG_b_a16 = &xchg_rm_r<B, 8, 16>;
template <int B> inline constexpr x86_op_t opXCHG_b_a32 = &xchg_rm_r<B, 8, 32>;
template <int B> inline constexpr x86_op_t opXCHG_w_a16 = &xchg_rm_r<B, 16, 16>;
template <int B> inline constexpr x86_op_t opXCHG_l_a16 = &xchg_rm_r<B, 32, 16>;
template <int B> inline constexpr x86_op_t opXCHG_w_a32 = &xchg_rm_r<B, 16, 32>;
template <int B> inline constexpr x86_op_t opXCHG_l_a32 = &xchg_rm_r<B, 32, 32>;
template <int B> inline constexpr x86_op_t opNOP = &op_nop<B>;
template <int B> inline constexpr x86_op_t opLEA_w_a16 = &op_lea<B, 16, 16>;
template <int B> inline constexpr x86_op_t opLEA_l_a16 = &op_lea<B, 32, 16>;
template <int B> inline constexpr x86_op_t opLEA_w_a32 = &op_lea<B, 16, 32>;
template <int B> inline constexpr x86_op_t opLEA_l_a32 = &op_lea<B, 32, 32>;
template <int B> inline constexpr x86_op_t opCBW = &op_cbw<B>;
template <int B> inline constexpr x86_op_t opCWDE = &op_cwde<B>;
template <int B> inline constexpr x86_op_t opCWD = &op_cwd<B>;
template <int B> inline constexpr x86_op_t opCDQ = &op_cdq<B>;
template <int B> inline constexpr x86_op_t opXLAT_a16 = &op_xlat<B, 16>;
template <int B> inline constexpr x86_op_t opXLAT_a32 = &op_xlat<B, 32>;
// Each use defines two exchange names and one byte swap name for register number N. Number 0 is
// left out because the accumulator has no exchange with itself; its byte swap name is defined
// separately below.
#define X86_XCHG_NAMES(R16, R32, N)                                                       \
    template <int B> inline constexpr x86_op_t opXCHG_AX_##R16 = &xchg_acc<B, 16, N>;     \
    template <int B> inline constexpr x86_op_t opXCHG_EAX_##R32 = &xchg_acc<B, 32, N>;    \
    template <int B> inline constexpr x86_op_t opBSWAP_##R32 = &op_bswap<B, N>;
X86_XCHG_NAMES(CX, ECX, 1)
X86_XCHG_NAMES(DX, EDX, 2)
X86_XCHG_NAMES(BX, EBX, 3)
X86_XCHG_NAMES(SP, ESP, 4)
X86_XCHG_NAMES(BP, EBP, 5)
X86_XCHG_NAMES(SI, ESI, 6)
X86_XCHG_NAMES(DI, EDI, 7)
#undef X86_XCHG_NAMES
template <int B> inline constexpr x86_op_t opBSWAP_EAX = &op_bswap<B, 0>;

// Enters the handlers for one opcode map. The 0Fh maps receive only BSWAP, and the 286 one not
// even that; the one-byte opcodes go to the 286 and 386 maps, and other maps are left unchanged.
constexpr void x86_fill_xchg(x86_desc_table_t &t, x86_map_t map)
{
    if (x86_map_is_0f(map)) {
        if (map == MAP_286_0F)
            return;
        x86_static_for<8>([&]<int R>() { x86_set_all(t, 0xC8 + R, X86_BOTH(op_bswap, R)); });
        return;
    }
    if (map != MAP_286 && map != MAP_386)
        return;
    const bool is286 = map == MAP_286;
    X86_SET_B(t, map, 0x86, xchg_rm_r);
    X86_SET_WL(t, map, 0x87, xchg_rm_r);
    X86_SET_WL(t, map, 0x8D, op_lea);
    x86_set_all(t, 0x90, X86_BOTH(op_nop));
    x86_static_for<7>([&]<int I>() {
        constexpr int R = I + 1;
        if (is286)
            x86_set_all(t, 0x90 + R, X86_BOTH(xchg_acc, 16, R));
        else
            x86_set4(t, 0x90 + R, X86_BOTH(xchg_acc, 16, R), X86_BOTH(xchg_acc, 32, R), X86_BOTH(xchg_acc, 16, R),
                     X86_BOTH(xchg_acc, 32, R));
    });
    if (is286) {
        x86_set_all(t, 0x98, X86_BOTH(op_cbw));
        x86_set_all(t, 0x99, X86_BOTH(op_cwd));
        x86_set_all(t, 0xD7, X86_BOTH(op_xlat, 16));
    } else {
        // Operand size alone selects between these handlers, so they alternate across the four
        // entries.
        x86_set4(t, 0x98, X86_BOTH(op_cbw), X86_BOTH(op_cwde), X86_BOTH(op_cbw), X86_BOTH(op_cwde));
        x86_set4(t, 0x99, X86_BOTH(op_cwd), X86_BOTH(op_cdq), X86_BOTH(op_cwd), X86_BOTH(op_cdq));
        // XLAT always moves one byte, so only the address size matters: the first two entries use
        // BX and the last two EBX.
        x86_set4(t, 0xD7, X86_BOTH(op_xlat, 16), X86_BOTH(op_xlat, 16), X86_BOTH(op_xlat, 32),
                 X86_BOTH(op_xlat, 32));
    }
}
