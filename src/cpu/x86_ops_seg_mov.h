// Segment register moves (8Ch MOV r/m,Sreg; 8Eh MOV Sreg,r/m) and the far-pointer loads
// LES, LDS (C4h, C5h), LSS, LFS, LGS (0Fh B2h, B4h, B5h), in both builds. Every load goes
// through loadseg; loading SS runs the following instruction inside the handler.
#pragma once

#include "cpu/x86_ops_stack.h"

// 8Ch: the selector of the register that reg names to r/m; to memory as a word for both
// operand sizes, to a 32-bit register zero-extended. Reg 6 and 7 name none: invalid opcode.
template <int B, int SZ, int AS>
int mov_rm_seg(uint32_t fetchdat)
{
    if (((fetchdat >> 3) & 7) >= 6)
        return x86_op_illegal();
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const int m = cpu_state.mod != 3;
    if (m && !x86_seg_check_write())
        return 1;
    const x86seg_t *s = x86_sreg(cpu_state.reg);
    if (!m)
        setr<SZ>(cpu_state.rm, s->seg);
    else
        x86_write_ea<16>(s->seg);
    x86_charge<B>(m ? 3 : 2);
    x86_prefetch<B>(m ? 3 : 2, 2, (int)fetchdat, 0, m, 0, 0, AS == 32);
    return cpu_state.abrt;
}

// 8Eh: ES, SS, DS, FS, GS from a word; CS (reg 1) and reg 6, 7 are invalid opcodes, raised
// before the operand is read.
template <int B, int AS>
int mov_seg_rm(uint32_t fetchdat)
{
    const int reg = (fetchdat >> 3) & 7;
    if (reg == 1 || reg >= 6)
        return x86_op_illegal();
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const int m = cpu_state.mod != 3;
    uint32_t v;
    if (!x86_read_rm<16>(v))
        return 1;
    const uint16_t sel = (uint16_t)v;
    switch (cpu_state.reg) {
    case 2:
        if (loadseg(sel, &cpu_state.seg_ss))
            return 1;
        if (cpu_state.abrt)
            return 1;
        return x86_ss_shadow_run();
    default:
        loadseg(sel, x86_sreg(cpu_state.reg));
        break;
    }
    x86_charge<B>(m ? 5 : 2);
    x86_prefetch<B>(m ? 5 : 2, 2, (int)fetchdat, 0, m, 0, 0, AS == 32);
    return cpu_state.abrt;
}

// LES, LDS, LSS, LFS, LGS: offset, then the selector after it, each its own checked access;
// the segment is loaded before the general register is written. A register operand raises
// invalid opcode before anything else, since it would read at an address left over from an
// earlier instruction.
template <int B, int SEG, int SZ, int AS>
int load_far(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3)
        return x86_op_illegal();
    if (!x86_seg_check_read() || !x86_ea_limit(SZ / 8 + 2))
        return 1;
    const uint32_t a = easeg + cpu_state.eaaddr;
    const uint32_t off = x86_readmem<SZ>(a);
    const uint16_t sel = readmemwl(a + SZ / 8);
    if (cpu_state.abrt)
        return 1;
    loadseg(sel, x86_sreg(SEG));
    if (cpu_state.abrt)
        return 1;
    setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)off);
    x86_charge<B>(7);
    x86_prefetch<B>(7, 2, (int)fetchdat, (SZ == 16 || SEG == 2) ? 2 : 1, (SZ == 32 && SEG != 2) ? 1 : 0, 0, 0,
                    AS == 32);
    return SEG == 2 ? 1 : 0;
}

template <int B> inline constexpr x86_op_t opMOV_w_seg_a16 = &mov_rm_seg<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_l_seg_a16 = &mov_rm_seg<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_w_seg_a32 = &mov_rm_seg<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_l_seg_a32 = &mov_rm_seg<B, 32, 32>;
template <int B> inline constexpr x86_op_t opMOV_seg_w_a16 = &mov_seg_rm<B, 16>;
template <int B> inline constexpr x86_op_t opMOV_seg_w_a32 = &mov_seg_rm<B, 32>;
#define X86_FAR_NAMES(NAME, SEG)                                                                \
    template <int B> inline constexpr x86_op_t op##NAME##_w_a16 = &load_far<B, SEG, 16, 16>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_l_a16 = &load_far<B, SEG, 32, 16>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_w_a32 = &load_far<B, SEG, 16, 32>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_l_a32 = &load_far<B, SEG, 32, 32>;
X86_FAR_NAMES(LES, 0)
X86_FAR_NAMES(LSS, 2)
X86_FAR_NAMES(LDS, 3)
X86_FAR_NAMES(LFS, 4)
X86_FAR_NAMES(LGS, 5)
#undef X86_FAR_NAMES

constexpr void x86_fill_seg_mov(x86_desc_table_t &t, x86_map_t map)
{
    if (x86_map_is_0f(map)) {
        if (map == MAP_286_0F)
            return;
        x86_set4(t, 0xB2, X86_BOTH_MODRM(load_far, 2, 16, 16), X86_BOTH_MODRM(load_far, 2, 32, 16),
                 X86_BOTH_MODRM(load_far, 2, 16, 32), X86_BOTH_MODRM(load_far, 2, 32, 32));
        x86_set4(t, 0xB4, X86_BOTH_MODRM(load_far, 4, 16, 16), X86_BOTH_MODRM(load_far, 4, 32, 16),
                 X86_BOTH_MODRM(load_far, 4, 16, 32), X86_BOTH_MODRM(load_far, 4, 32, 32));
        x86_set4(t, 0xB5, X86_BOTH_MODRM(load_far, 5, 16, 16), X86_BOTH_MODRM(load_far, 5, 32, 16),
                 X86_BOTH_MODRM(load_far, 5, 16, 32), X86_BOTH_MODRM(load_far, 5, 32, 32));
        return;
    }
    if (map == MAP_286) {
        x86_set_all(t, 0x8C, X86_BOTH_MODRM(mov_rm_seg, 16, 16));
        x86_set_all(t, 0x8E, X86_BOTH_MODRM(mov_seg_rm, 16));
        x86_set_all(t, 0xC4, X86_BOTH_MODRM(load_far, 0, 16, 16));
        x86_set_all(t, 0xC5, X86_BOTH_MODRM(load_far, 3, 16, 16));
    } else if (map == MAP_386) {
        X86_SET_WL(t, map, 0x8C, mov_rm_seg);
        x86_set4(t, 0x8E, X86_BOTH_MODRM(mov_seg_rm, 16), X86_BOTH_MODRM(mov_seg_rm, 16),
                 X86_BOTH_MODRM(mov_seg_rm, 32), X86_BOTH_MODRM(mov_seg_rm, 32));
        x86_set4(t, 0xC4, X86_BOTH_MODRM(load_far, 0, 16, 16), X86_BOTH_MODRM(load_far, 0, 32, 16),
                 X86_BOTH_MODRM(load_far, 0, 16, 32), X86_BOTH_MODRM(load_far, 0, 32, 32));
        x86_set4(t, 0xC5, X86_BOTH_MODRM(load_far, 3, 16, 16), X86_BOTH_MODRM(load_far, 3, 32, 16),
                 X86_BOTH_MODRM(load_far, 3, 16, 32), X86_BOTH_MODRM(load_far, 3, 32, 32));
    }
}
