// MMX shifts of words, dwords and the quadword: by the low byte of a register or one memory
// byte (0F D1-D3, E1-E2, F1-F3) and by an immediate (groups 0F 71, 72, 73).
#pragma once

#include "cpu/x86_ops_mmx.h"

enum mmx_shift_t : int {
    MMX_SRL,
    MMX_SRA,
    MMX_SLL,
};

// Every lane of width W shifted by count c (0-255).
template <int KIND, int W>
inline uint64_t mmx_shift(uint64_t v, unsigned c)
{
    if constexpr (KIND != MMX_SRA) {
        if (c >= (unsigned)W)
            return 0;
    } else if (c > (unsigned)W - 1) {
        c = W - 1;
    }
    if constexpr (W == 64) {
        if constexpr (KIND == MMX_SRL)
            return v >> c;
        else if constexpr (KIND == MMX_SLL)
            return v << c;
        else
            return (uint64_t)((int64_t)v >> c);
    } else {
        mmx_reg_t r;
        r.q = v;
        for (int j = 0; j < 64 / W; j++) {
            if constexpr (W == 16) {
                if constexpr (KIND == MMX_SRL)
                    r.w[j] = (uint16_t)(r.w[j] >> c);
                else if constexpr (KIND == MMX_SLL)
                    r.w[j] = (uint16_t)(r.w[j] << c);
                else
                    r.sw[j] = (int16_t)(r.sw[j] >> c);
            } else {
                if constexpr (KIND == MMX_SRL)
                    r.l[j] = r.l[j] >> c;
                else if constexpr (KIND == MMX_SLL)
                    r.l[j] = r.l[j] << c;
                else
                    r.sl[j] = r.sl[j] >> c;
            }
        }
        return r.q;
    }
}

// PSRLW .. PSLLQ mm, mm/m64: the count is the operand's low byte (one byte read from memory).
template <int B, int KIND, int W, int AS>
int opPSxx_mm(uint32_t fetchdat)
{
    if (!mmx_start<B, AS>(fetchdat))
        return 1;
    uint64_t c;
    if (cpu_state.mod == 3)
        c = cpu_state.MM[cpu_state.rm].b[0];
    else if (!mmx_read_mem<8>(c))
        return 1;
    cpu_state.MM[cpu_state.reg].q = mmx_shift<KIND, W>(cpu_state.MM[cpu_state.reg].q, (unsigned)c);
    mmx_charge<B>();
    return 0;
}

// The immediate groups: reg field /2 logical right, /4 arithmetic right, /6 left; the
// register is ModRM bits 0-2 whatever the mod bits say.
template <int B, int W>
int opPSxx_imm(uint32_t fetchdat)
{
    cpu_state.pc += 2;
    if (!mmx_gate())
        return 1;
    const int modrm = fetchdat & 0xFF, r = modrm & 7, op = (modrm >> 3) & 7;
    const unsigned c = (fetchdat >> 8) & 0xFF;
    mmx_enter();
    uint64_t &v = cpu_state.MM[r].q;
    switch (op) {
    case 2: v = mmx_shift<MMX_SRL, W>(v, c); break;
    case 4: v = mmx_shift<MMX_SRA, W>(v, c); break;
    case 6: v = mmx_shift<MMX_SLL, W>(v, c); break;
    default:
        if constexpr (W == 16)
            pclog_limited("Bad PSxxW (0F 71) instruction %02X\n", modrm & 0x38);
        else if constexpr (W == 32)
            pclog_limited("Bad PSxxD (0F 72) instruction %02X\n", modrm & 0x38);
        else
            pclog_limited("Bad PSxxQ (0F 73) instruction %02X\n", modrm & 0x38);
        cpu_state.pc = cpu_state.oldpc;
        x86illegal();
        return 0;
    }
    x86_charge<B>(1);
    return 0;
}

constexpr void x86_fill_mmx_shift(x86_desc_table_t &t, x86_map_t map)
{
    if (!x86_map_has_mmx(map))
        return;
    MMX_SET(t, 0xD1, opPSxx_mm, MMX_SRL, 16);
    MMX_SET(t, 0xD2, opPSxx_mm, MMX_SRL, 32);
    MMX_SET(t, 0xD3, opPSxx_mm, MMX_SRL, 64);
    MMX_SET(t, 0xE1, opPSxx_mm, MMX_SRA, 16);
    MMX_SET(t, 0xE2, opPSxx_mm, MMX_SRA, 32);
    MMX_SET(t, 0xF1, opPSxx_mm, MMX_SLL, 16);
    MMX_SET(t, 0xF2, opPSxx_mm, MMX_SLL, 32);
    MMX_SET(t, 0xF3, opPSxx_mm, MMX_SLL, 64);
    x86_set_all(t, 0x71, X86_BOTH(opPSxx_imm, 16));
    x86_set_all(t, 0x72, X86_BOTH(opPSxx_imm, 32));
    x86_set_all(t, 0x73, X86_BOTH(opPSxx_imm, 64));
}
