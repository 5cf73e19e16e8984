// Group FEh in both builds: INC (ModRM reg 0) or DEC (any other reg) of a byte register
// or byte in memory. CF survives as in the register forms: it is folded into FLAGS
// before the INC/DEC lazy kinds replace the record.
#pragma once

#include "cpu/x86_tables.h"

template <int B, int AS>
int op_incdec_b(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool mem = cpu_state.mod != 3;
    uint8_t old;
    if (mem) {
        if (!x86_seg_check_write())
            return 1;
        old = x86_read_ea<8>();
        if (cpu_state.abrt)
            return 1;
    } else {
        old = cpu_reg8(cpu_state.rm);
    }
    const bool dec = (cpu_state.reg & 7) != 0;
    const uint8_t r = (uint8_t)(dec ? old - 1 : old + 1);
    if (mem) {
        x86_write_ea<8>(r);
        if (cpu_state.abrt)
            return 1;
    } else {
        cpu_reg8(cpu_state.rm) = r;
    }
    if (cpu_state.flags_op != FLAGS_STORED) {
        if (CF_SET())
            cpu_state.flags |= C_FLAG;
        else
            cpu_state.flags &= ~C_FLAG;
    }
    cpu_state.flags_op1 = old;
    cpu_state.flags_op2 = 1;
    cpu_state.flags_res = r;
    cpu_state.flags_op = dec ? FLAGS_DEC8 : FLAGS_INC8;
    if constexpr (B == BUILD_INTERP) {
        const int c = mem ? timing_mm : timing_rr;
        x86_charge<B>(c);
        x86_prefetch<B>(c, 2, (int)fetchdat, mem, 0, mem, 0, AS == 32);
    }
    return 0;
}

template <int B> inline constexpr x86_op_t opINCDEC_b_a16 = &op_incdec_b<B, 16>;
template <int B> inline constexpr x86_op_t opINCDEC_b_a32 = &op_incdec_b<B, 32>;

constexpr void x86_fill_incdec_b(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286)
        x86_set_all(t, 0xFE, X86_BOTH_MODRM(op_incdec_b, 16));
    else if (map == MAP_386)
        x86_set4(t, 0xFE, X86_BOTH_MODRM(op_incdec_b, 16), X86_BOTH_MODRM(op_incdec_b, 16),
                 X86_BOTH_MODRM(op_incdec_b, 32), X86_BOTH_MODRM(op_incdec_b, 32));
}
