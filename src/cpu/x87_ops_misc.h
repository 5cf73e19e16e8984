// x87 control: FLDCW, FSTCW, FSTSW, FCLEX, FINIT, FENI, FDISI, and the environment and
// state images of FLDENV, FSTENV, FSAVE and FRSTOR in their 16- and 32-bit, real and
// protected layouts.
#pragma once

#include "cpu/x87.h"

// Runs the x87 control instructions and moves the FPU state between cpu_state and memory images.
// Loading a whole control word goes through this function, which also passes the rounding field,
// bits 10 and 11, to the code generator so that the two agree. TOP is kept apart from the status
// word, so stores to memory merge it in and image loads split it out again. A save image is the
// environment followed by eight ten-byte registers; a restore takes the environment first, because
// TOP and the tags decide how the registers are read.
inline void x87_load_cw(uint16_t cw)
{
    cpu_state.x87_cw = cw;
    codegen_set_rounding_mode((cw >> 10) & 3);
}

// The initialised state (FINIT with the given control word, FSAVE after the image).
inline void x87_initialise(uint16_t cw)
{
    x87_load_cw(cw);
    cpu_state.x87_sw = 0;
    // Emptying the tags is enough to empty the stack; the register contents are not cleared.
    for (auto &t : cpu_state.tag)
        t = TAG_EMPTY;
    cpu_state.TOP = 0;
    cpu_state.ismmx = 0;
}

template <int B, int AS>
int opFLDCW(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    const uint16_t cw = x87_readw<B>();
    // A faulting read returns here, before the control word and the rounding mode are replaced.
    if (x87_faulted())
        return 1;
    x87_load_cw(cw);
    x87_charge<B>(x87t_fldcw);
    return 0;
}

// FSTCW (SW false) and FSTSW m16 (SW true: the stored word with the current TOP merged).
template <int B, bool SW, int AS>
int opFSTCW(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, true>(fetchdat))
        return 1;
    // The merge is done on a copy, so cpu_state.x87_sw stays unchanged. A TOP of 5 appears as 5 <<
    // 11 = 0x2800.
    const uint16_t v = SW ? (uint16_t)((cpu_state.x87_sw & ~X87_SW_TOP) | ((cpu_state.TOP & 7) << 11))
                          : cpu_state.x87_cw;
    x87_writew<B>(0, v);
    x87_charge<B>(x87t_fstcw_sw);
    return x87_faulted() ? 1 : 0;
}

// FSTSW AX: the status word as last stored, TOP field not merged.
template <int B>
int opFSTSW_AX(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    cpu_state.regs[0].w = cpu_state.x87_sw;
    x87_charge<B>(x87t_fstcw_sw);
    return 0;
}

template <int B>
int opFCLEX(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    // The mask clears the exception flags in the low byte and keeps the high byte with the
    // condition codes.
    cpu_state.x87_sw &= 0xFF00;
    x87_charge<B>(x87t_fclex);
    return 0;
}

template <int B>
int opFINIT(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    // The two words differ in bit 7 alone, which is set for the 8087. That is the bit FENI clears
    // and FDISI sets. Bits 10 and 11 are zero in both, which selects rounding to nearest.
    x87_initialise(fpu_type == FPU_8087 ? 0x3FF : 0x37F);
    cpu_block_end = 1;
    x87_charge<B>(x87t_finit);
    return 0;
}

// FENI (SET false) and FDISI (SET true): the interrupt mask bit of the 8087.
template <int B, bool SET>
int opFENI_FDISI(uint32_t)
{
    if (!x87_enter_reg<B>())
        return 1;
    // The mask bit is changed on the 8087 only. With another fpu_type both instructions leave the
    // state alone and cost the cycles of FNOP.
    if (fpu_type == FPU_8087) {
        if (SET)
            cpu_state.x87_cw |= 0x80;
        else
            cpu_state.x87_cw &= ~0x80;
        x87_charge<B>(x87t_fdisi_eni);
    } else {
        x87_charge<B>(x87t_fnop);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Images

inline bool x87_image32() { return (cpu_state.op32 & 0x100) != 0; }
// An environment is seven slots of four or two bytes. FSAVE and FSTOR use this size as the offset
// of the first register.
inline uint32_t x87_env_size() { return x87_image32() ? 28 : 14; }

// Control, status and tag words of an image (FLDENV, FRSTOR steps 1-3), then TOP.
template <int B>
inline void x87_load_env()
{
    const bool l = x87_image32();
    x87_load_cw(x87_readw<B>(0));
    cpu_state.x87_sw = x87_readw<B>(l ? 4 : 2);
    x87_settag(x87_readw<B>(l ? 8 : 4));
    // Register numbering follows the separate TOP, so it has to be taken from the loaded word:
    // 0x2800 >> 11 gives 5.
    cpu_state.TOP = (cpu_state.x87_sw >> 11) & 7;
}

template <int B>
inline void x87_store_env()
{
    // The merge comes before the writes so that the image shows the current TOP. Unlike FSTSW m16,
    // it also updates the word in cpu_state.
    cpu_state.x87_sw = (uint16_t)((cpu_state.x87_sw & ~X87_SW_TOP) | ((cpu_state.TOP & 7) << 11));
    const uint16_t tw = x87_gettag();
    const bool pe = (cpu_state.CR0 & CR0_PE) != 0;
    if (!x87_image32()) {
        x87_writew<B>(0, cpu_state.x87_cw);
        x87_writew<B>(2, cpu_state.x87_sw);
        x87_writew<B>(4, tw);
        x87_writew<B>(6, (uint16_t)x87_pc_off);
        if (pe)
            x87_writew<B>(8, x87_pc_seg);
        x87_writew<B>(10, (uint16_t)x87_op_off);
        if (pe)
            x87_writew<B>(12, x87_op_seg);
    } else {
        // In the 32-bit layout each of these words has a four-byte slot of its own, and only the
        // low half of the slot is written.
        x87_writew<B>(0, cpu_state.x87_cw);
        x87_writew<B>(4, cpu_state.x87_sw);
        x87_writew<B>(8, tw);
        if (pe) {
            x87_writel<B>(12, x87_pc_off);
            x87_writel<B>(16, x87_pc_seg);
            x87_writel<B>(20, x87_op_off);
            x87_writel<B>(24, x87_op_seg);
        } else {
            x87_writew<B>(12, (uint16_t)x87_pc_off);
            x87_writew<B>(20, (uint16_t)x87_op_off);
            // Bits 16 to 31 of the operand offset go to bits 12 to 27 of the slot: 0x00123456 is
            // stored as 0x00012000.
            x87_writel<B>(24, (x87_op_off >> 4) & 0x0FFFF000);
        }
    }
}

template <int B>
inline void FLDENV()
{
    x87_load_env<B>();
    x87_charge<B>(x87t_fldenv);
}

template <int B>
inline void FSTENV()
{
    x87_store_env<B>();
    x87_charge<B>(x87t_fstenv);
}

template <int B>
inline void FSAVE()
{
    x87_store_env<B>();
    const uint32_t base = x87_env_size();
    for (int k = 0; k < 8; k++) {
        // Registers are ten bytes apart with no padding. In a 32-bit image the last one starts at
        // 28 + 70 = 98, which makes the image 108 bytes long.
        const uint32_t o = base + 10 * k;
        if (cpu_state.ismmx) {
            x87_writel<B>(o, cpu_state.MM[k].l[0]);
            x87_writel<B>(o + 4, cpu_state.MM[k].l[1]);
            // MMX registers are saved by their own number, not relative to TOP. The word of all
            // ones above each one is what FSTOR looks for when it decides whether the image holds
            // MMX state.
            x87_writew<B>(o + 8, 0xFFFF);
        } else {
            // The image lists the registers in stack order, starting with ST(0), while tag, ST and
            // MM are indexed by physical register.
            const int r = x87_reg(k);
            if (cpu_state.tag[r] & TAG_UINT64) {
                x87_writel<B>(o, cpu_state.MM[r].l[0]);
                x87_writel<B>(o + 4, cpu_state.MM[r].l[1]);
                // This word marks an exact 64-bit integer in place of an extended real. FSTOR
                // honours it only if the tag agrees.
                x87_writew<B>(o + 8, 0x5555);
            } else {
                x87_st80<B>(cpu_state.ST[r], o);
            }
        }
    }
    // The FPU is reset only after the whole image is written, so a fault part way leaves the
    // registers available for another attempt.
    if (!x87_faulted())
        x87_initialise(0x37F);
    x87_charge<B>(x87t_fsave);
}

template <int B>
inline void FSTOR()
{
    // This has to come first: x87_reg below depends on the loaded TOP, and the test for integers
    // depends on the loaded tags.
    x87_load_env<B>();
    const uint32_t base = x87_env_size();
    for (int k = 0; k < 8; k++) {
        const uint32_t o = base + 10 * k;
        const int r = x87_reg(k);
        const uint32_t lo = x87_readl<B>(o);
        const uint32_t hi = x87_readl<B>(o + 4);
        const uint16_t w = x87_readw<B>(o + 8);
        const uint64_t m = lo | ((uint64_t)hi << 32);
        cpu_state.MM[r].q = m;
        cpu_state.MM_exp[r] = w;
        // Both signs are required, since an ordinary real can carry tag 2 as a special value. Such
        // a register takes the other branch, which drops TAG_UINT64 and converts the 80-bit form.
        if (w == 0x5555 && (cpu_state.tag[r] & TAG_UINT64)) {
            cpu_state.ST[r] = (double)(int64_t)m;
        } else {
            cpu_state.tag[r] &= ~TAG_UINT64;
            cpu_state.ST[r] = x87_from80(m, w);
        }
    }
    // The image counts as MMX state only if TOP is 0 and all eight registers have the all-ones
    // word and a plain valid tag. One register that differs ends the loop and selects x87 state.
    bool mmx = cpu_state.TOP == 0;
    for (int r = 0; r < 8 && mmx; r++)
        mmx = cpu_state.MM_exp[r] == 0xFFFF && cpu_state.tag[r] == TAG_VALID;
    cpu_state.ismmx = mmx ? 1 : 0;
    x87_charge<B>(x87t_frstor);
}

// The image handlers: the routine charges the cycles.
template <int B, int AS>
int opFLDENV(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    FLDENV<B>();
    return x87_faulted() ? 1 : 0;
}
template <int B, int AS>
int opFSTENV(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, true>(fetchdat))
        return 1;
    FSTENV<B>();
    return x87_faulted() ? 1 : 0;
}
template <int B, int AS>
int opFSTOR(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, false>(fetchdat))
        return 1;
    FSTOR<B>();
    return x87_faulted() ? 1 : 0;
}
template <int B, int AS>
int opFSAVE(uint32_t fetchdat)
{
    if (!x87_enter_mem<B, AS, true>(fetchdat))
        return 1;
    FSAVE<B>();
    return x87_faulted() ? 1 : 0;
}

// These names fix the address size and leave the build as the only open parameter.
template <int B> inline constexpr x86_op_t opFSTENV_a16 = &opFSTENV<B, 16>;
template <int B> inline constexpr x86_op_t opFSTENV_a32 = &opFSTENV<B, 32>;
template <int B> inline constexpr x86_op_t opFLDENV_a16 = &opFLDENV<B, 16>;
template <int B> inline constexpr x86_op_t opFLDENV_a32 = &opFLDENV<B, 32>;
template <int B> inline constexpr x86_op_t opFSAVE_a16 = &opFSAVE<B, 16>;
template <int B> inline constexpr x86_op_t opFSAVE_a32 = &opFSAVE<B, 32>;
template <int B> inline constexpr x86_op_t opFSTOR_a16 = &opFSTOR<B, 16>;
template <int B> inline constexpr x86_op_t opFSTOR_a32 = &opFSTOR<B, 32>;
