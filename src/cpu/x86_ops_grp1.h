// Group 1 (opcodes 80h-83h): ADD, OR, ADC, SBB, AND, SUB, XOR or CMP of a register or
// memory destination with an immediate, chosen by ModRM reg, in both builds. 82h is 80h
// again; 83h sign-extends its byte immediate to the operand size.
#pragma once

#include "cpu/x86_ops_arith.h"

// Operation OP on a destination of SZ bits with an immediate of IMM bits (IMM < SZ: a byte
// to sign-extend).
template <int B, int OP, int SZ, int IMM>
inline int grp1_op(uint32_t fetchdat, int ea32)
{
    constexpr bool cmp = OP == ALU_CMP;
    const bool mem = cpu_state.mod != 3;
    uint32_t s;
    if constexpr (IMM == 8) {
        s = getbyte();
        if constexpr (SZ == 16)
            s = (uint16_t)(int16_t)(int8_t)s;
        else if constexpr (SZ == 32)
            s = (uint32_t)(int32_t)(int8_t)s;
    } else if constexpr (IMM == 16) {
        s = getword();
    } else {
        s = getlong();
    }
    if (cpu_state.abrt)
        return 1;
    uint32_t d;
    if (mem) {
        d = x86_read_ea<SZ>();
        if (cpu_state.abrt)
            return 1;
    } else {
        d = getr<SZ>(cpu_state.rm);
    }
    // The carry-in is taken only after the immediate and the destination are read.
    alu_carry_in<OP>();
    const uint32_t r = alu_result<OP, SZ>(d, s);
    if constexpr (!cmp) {
        if (mem) {
            x86_write_ea<SZ>((x86_uint_t<SZ>)r);
            if (cpu_state.abrt)
                return 1;
        } else {
            setr<SZ>(cpu_state.rm, (x86_uint_t<SZ>)r);
        }
    }
    alu_record<OP, SZ>(d, s, r);
    if constexpr (B == BUILD_INTERP) {
        // Instruction bytes as the prefetch model counts them (opcode, ModRM, immediate).
        constexpr int bytes = IMM == 32 ? 6 : (IMM == 16 ? 4 : 3);
        const int m = mem ? 1 : 0;
        const int m16 = SZ == 32 ? 0 : m, m32 = SZ == 32 ? m : 0;
        if constexpr (cmp) {
            x86_charge<B>(mem ? (is486 ? 2 : 7) : (is486 ? 1 : 2));
            x86_prefetch<B>(mem ? timing_mr : timing_rr, bytes, (int)fetchdat, m16, m32, 0, 0, ea32);
        } else {
            x86_charge<B>(mem ? timing_mr : timing_rr);
            x86_prefetch<B>(mem ? timing_rm : timing_rr, bytes, (int)fetchdat, m16, m32, m16, m32, ea32);
        }
    }
    return 0;
}

template <int B, int SZ, int IMM, int AS>
int grp1(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // CMP only reads its operand; the others read and write it.
    if (cpu_state.mod != 3 && !((cpu_state.reg & 7) == ALU_CMP ? x86_seg_check_read() : x86_seg_check_write()))
        return 1;
    constexpr int ea32 = AS == 32;
    switch (cpu_state.reg & 7) {
    case ALU_ADD: return grp1_op<B, ALU_ADD, SZ, IMM>(fetchdat, ea32);
    case ALU_OR: return grp1_op<B, ALU_OR, SZ, IMM>(fetchdat, ea32);
    case ALU_ADC: return grp1_op<B, ALU_ADC, SZ, IMM>(fetchdat, ea32);
    case ALU_SBB: return grp1_op<B, ALU_SBB, SZ, IMM>(fetchdat, ea32);
    case ALU_AND: return grp1_op<B, ALU_AND, SZ, IMM>(fetchdat, ea32);
    case ALU_SUB: return grp1_op<B, ALU_SUB, SZ, IMM>(fetchdat, ea32);
    case ALU_XOR: return grp1_op<B, ALU_XOR, SZ, IMM>(fetchdat, ea32);
    default: return grp1_op<B, ALU_CMP, SZ, IMM>(fetchdat, ea32);
    }
}

template <int B> inline constexpr x86_op_t op80_a16 = &grp1<B, 8, 8, 16>;
template <int B> inline constexpr x86_op_t op80_a32 = &grp1<B, 8, 8, 32>;
template <int B> inline constexpr x86_op_t op81_w_a16 = &grp1<B, 16, 16, 16>;
template <int B> inline constexpr x86_op_t op81_w_a32 = &grp1<B, 16, 16, 32>;
template <int B> inline constexpr x86_op_t op81_l_a16 = &grp1<B, 32, 32, 16>;
template <int B> inline constexpr x86_op_t op81_l_a32 = &grp1<B, 32, 32, 32>;
template <int B> inline constexpr x86_op_t op83_w_a16 = &grp1<B, 16, 8, 16>;
template <int B> inline constexpr x86_op_t op83_w_a32 = &grp1<B, 16, 8, 32>;
template <int B> inline constexpr x86_op_t op83_l_a16 = &grp1<B, 32, 8, 16>;
template <int B> inline constexpr x86_op_t op83_l_a32 = &grp1<B, 32, 8, 32>;

constexpr void x86_fill_grp1(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286) {
        x86_set_all(t, 0x80, X86_BOTH_MODRM(grp1, 8, 8, 16));
        x86_set_all(t, 0x81, X86_BOTH_MODRM(grp1, 16, 16, 16));
        x86_set_all(t, 0x82, X86_BOTH_MODRM(grp1, 8, 8, 16));
        x86_set_all(t, 0x83, X86_BOTH_MODRM(grp1, 16, 8, 16));
    } else if (map == MAP_386) {
        for (int op = 0x80; op <= 0x82; op += 2)
            x86_set4(t, op, X86_BOTH_MODRM(grp1, 8, 8, 16), X86_BOTH_MODRM(grp1, 8, 8, 16),
                     X86_BOTH_MODRM(grp1, 8, 8, 32), X86_BOTH_MODRM(grp1, 8, 8, 32));
        x86_set4(t, 0x81, X86_BOTH_MODRM(grp1, 16, 16, 16), X86_BOTH_MODRM(grp1, 32, 32, 16),
                 X86_BOTH_MODRM(grp1, 16, 16, 32), X86_BOTH_MODRM(grp1, 32, 32, 32));
        x86_set4(t, 0x83, X86_BOTH_MODRM(grp1, 16, 8, 16), X86_BOTH_MODRM(grp1, 32, 8, 16),
                 X86_BOTH_MODRM(grp1, 16, 8, 32), X86_BOTH_MODRM(grp1, 32, 8, 32));
    }
}
