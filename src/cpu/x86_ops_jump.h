// Relative conditional transfers: Jcc rel8 (70h-7Fh), Jcc rel16/rel32 (0F 80h-8Fh),
// LOOPNE, LOOPE, LOOP and JCXZ/JECXZ (E0h-E3h), in both builds.
//
// The conditions read the lazy flags without folding them; a taken branch ends the block
// and empties the prefetch queue.
#pragma once

#include "cpu/x86_ops_set_cmov.h" // x86_cond: the sixteen conditions on the lazy flags
#include "cpu/x86_tables.h"

// The queue is empty after a transfer (interpreter build only).
template <int B>
inline void x86_flush_queue()
{
    // The test is made at compile time, so the other build never touches prefetch_bytes here.
    if constexpr (B == BUILD_INTERP)
        prefetch_bytes = 0;
}

// A short target: cut to 16 bits unless the operand size is 32 bits.
inline void x86_jump_short(uint32_t fetchdat)
{
    // Only the low byte of fetchdat counts, sign-extended. The handlers have already moved pc past
    // the displacement, so the target is relative to the next instruction: pc 0x0102 with byte FEh
    // gives 0x0100.
    cpu_state.pc += (uint32_t)(int32_t)(int8_t)fetchdat;
    // With a 16-bit operand size the sum wraps inside 64 KB: 0xFFF0 + 0x20 = 0x10010 becomes
    // 0x0010.
    if (!(cpu_state.op32 & 0x100))
        cpu_state.pc &= 0xFFFF;
}

// W: 8 (rel8), 16 (rel16) or 32 (rel32).
template <int B, int C, int W>
int op_jcc(uint32_t fetchdat)
{
    // Opcode plus displacement, 1+1, 1+2 or 1+4, for the prefetch accounting. The 0F byte of the
    // near forms is not counted.
    constexpr int bytes = W == 8 ? 2 : (W == 16 ? 3 : 5);
    uint32_t disp = 0;
    if constexpr (W == 8) {
        // pc passes the displacement before the condition is known: a branch not taken simply
        // continues there, and a taken one measures from there.
        cpu_state.pc++;
    } else if constexpr (W == 16) {
        cpu_state.pc += 2;
    } else {
        // The 32-bit displacement is fetched separately instead of being taken from fetchdat. The
        // fetch can fault, so abrt is tested before any cycles are charged or the target is
        // applied.
        disp = getlong();
        if (cpu_state.abrt)
            return 1;
    }
    // Both outcomes pay timing_bnt. A taken branch adds timing_bt further down, which is why its
    // prefetch accounting gets the sum of the two.
    x86_charge<B>(timing_bnt);
    if (!x86_cond<C>()) {
        x86_prefetch<B>(timing_bnt, bytes, -1, 0, 0, 0, 0, 0);
        return 0;
    }
    // The widths wrap differently: rel8 follows the operand size at run time, rel16 is cut to 16
    // bits in all cases, rel32 is not cut. For rel16 the mask also drops the upper half of
    // fetchdat and makes sign extension needless: 0x0100 + 0xFFFE = 0x100FE becomes 0x00FE.
    if constexpr (W == 8)
        x86_jump_short(fetchdat);
    else if constexpr (W == 16)
        cpu_state.pc = (cpu_state.pc + fetchdat) & 0xFFFF;
    else
        cpu_state.pc += disp;
    cpu_state.cycles -= timing_bt; // both builds
    cpu_block_end = 1;
    x86_prefetch<B>(timing_bnt + timing_bt, bytes, -1, 0, 0, 0, 0, 0);
    // Emptied after the accounting call, so that nothing it leaves in prefetch_bytes survives the
    // jump.
    x86_flush_queue<B>();
    return 1;
}

// The ZF condition of op_loop, fixed at compile time. LOOP_ALWAYS compiles both ZF tests out.
enum : int { LOOP_NE, LOOP_E, LOOP_ALWAYS };

// AS picks the count: CX (16) or ECX (32).
template <int B, int KIND, int AS>
int op_loop(uint32_t fetchdat)
{
    cpu_state.pc++;
    uint32_t count;
    // The count drops before it is tested, so a start value of 0 wraps to 0xFFFF (or 0xFFFFFFFF)
    // and loops on. No flags are written, so the ZF tests below see the result of an earlier
    // instruction.
    if constexpr (AS == 16)
        count = --CX;
    else
        count = --ECX;
    // Charged before the tests, so the cost is the same whether or not the loop is taken.
    x86_charge<B>(is486 ? 7 : 11);
    x86_prefetch<B>(11, 2, -1, 0, 0, 0, 0, 0);
    // An exhausted count ends the loop whatever ZF says; a count of 1 on entry falls through here.
    if (!count)
        return 0;
    if constexpr (KIND == LOOP_NE)
        if (ZF_SET())
            return 0;
    if constexpr (KIND == LOOP_E)
        if (!ZF_SET())
            return 0;
    // The operand size decides whether the target wraps, while the address size has picked the
    // counter. The two are independent.
    x86_jump_short(fetchdat);
    cpu_block_end = 1;
    x86_flush_queue<B>();
    return 1;
}

// Jumps when the count is already zero. Unlike op_loop it only reads the register.
template <int B, int AS>
int op_jcxz(uint32_t fetchdat)
{
    cpu_state.pc++;
    const uint32_t count = AS == 16 ? CX : ECX;
    if (count) {
        // The costs are whole totals for each outcome, 5 or 9, not a base plus a surcharge as in
        // op_jcc.
        x86_charge<B>(5);
        x86_prefetch<B>(5, 2, -1, 0, 0, 0, 0, 0);
        return 0;
    }
    x86_jump_short(fetchdat);
    x86_charge<B>(9);
    cpu_block_end = 1;
    x86_prefetch<B>(9, 2, -1, 0, 0, 0, 0, 0);
    x86_flush_queue<B>();
    return 1;
}

// Defines three names for each condition: plain for rel8, _w for rel16 and _l for rel32.
#define X86_JCC_NAMES(NAME, C)                                                          \
    template <int B> inline constexpr x86_op_t op##NAME = &op_jcc<B, C, 8>;            \
    template <int B> inline constexpr x86_op_t op##NAME##_w = &op_jcc<B, C, 16>;       \
    template <int B> inline constexpr x86_op_t op##NAME##_l = &op_jcc<B, C, 32>;
// The number is both the x86_cond index and the low four bits of the opcode: JE is 4, hence 74h
// and 0F 84h.
X86_JCC_NAMES(JO, 0)
X86_JCC_NAMES(JNO, 1)
X86_JCC_NAMES(JB, 2)
X86_JCC_NAMES(JNB, 3)
X86_JCC_NAMES(JE, 4)
X86_JCC_NAMES(JNE, 5)
X86_JCC_NAMES(JBE, 6)
X86_JCC_NAMES(JNBE, 7)
X86_JCC_NAMES(JS, 8)
X86_JCC_NAMES(JNS, 9)
X86_JCC_NAMES(JP, 10)
X86_JCC_NAMES(JNP, 11)
X86_JCC_NAMES(JL, 12)
X86_JCC_NAMES(JNL, 13)
X86_JCC_NAMES(JLE, 14)
X86_JCC_NAMES(JNLE, 15)
#undef X86_JCC_NAMES
template <int B> inline constexpr x86_op_t opLOOPNE_w = &op_loop<B, LOOP_NE, 16>;
template <int B> inline constexpr x86_op_t opLOOPNE_l = &op_loop<B, LOOP_NE, 32>;
template <int B> inline constexpr x86_op_t opLOOPE_w = &op_loop<B, LOOP_E, 16>;
template <int B> inline constexpr x86_op_t opLOOPE_l = &op_loop<B, LOOP_E, 32>;
template <int B> inline constexpr x86_op_t opLOOP_w = &op_loop<B, LOOP_ALWAYS, 16>;
template <int B> inline constexpr x86_op_t opLOOP_l = &op_loop<B, LOOP_ALWAYS, 32>;
template <int B> inline constexpr x86_op_t opJCXZ = &op_jcxz<B, 16>;
template <int B> inline constexpr x86_op_t opJECXZ = &op_jcxz<B, 32>;

constexpr void x86_fill_jump(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286 || map == MAP_386) {
        // One rel8 handler serves all four slots, because x86_jump_short tests the operand size
        // when it runs.
        x86_static_for<16>([&]<int C>() { x86_set_all(t, 0x70 + C, X86_BOTH(op_jcc, C, 8)); });
        if (map == MAP_286) {
            x86_set_all(t, 0xE0, X86_BOTH(op_loop, LOOP_NE, 16));
            x86_set_all(t, 0xE1, X86_BOTH(op_loop, LOOP_E, 16));
            x86_set_all(t, 0xE2, X86_BOTH(op_loop, LOOP_ALWAYS, 16));
            x86_set_all(t, 0xE3, X86_BOTH(op_jcxz, 16));
        } else {
            // The address size picks CX or ECX.
            x86_set4(t, 0xE0, X86_BOTH(op_loop, LOOP_NE, 16), X86_BOTH(op_loop, LOOP_NE, 16),
                     X86_BOTH(op_loop, LOOP_NE, 32), X86_BOTH(op_loop, LOOP_NE, 32));
            x86_set4(t, 0xE1, X86_BOTH(op_loop, LOOP_E, 16), X86_BOTH(op_loop, LOOP_E, 16),
                     X86_BOTH(op_loop, LOOP_E, 32), X86_BOTH(op_loop, LOOP_E, 32));
            x86_set4(t, 0xE2, X86_BOTH(op_loop, LOOP_ALWAYS, 16), X86_BOTH(op_loop, LOOP_ALWAYS, 16),
                     X86_BOTH(op_loop, LOOP_ALWAYS, 32), X86_BOTH(op_loop, LOOP_ALWAYS, 32));
            x86_set4(t, 0xE3, X86_BOTH(op_jcxz, 16), X86_BOTH(op_jcxz, 16), X86_BOTH(op_jcxz, 32),
                     X86_BOTH(op_jcxz, 32));
        }
        return;
    }
    if (!x86_map_is_0f(map) || map == MAP_286_0F)
        return;
    // The operand size alone picks the near form.
    x86_static_for<16>([&]<int C>() {
        // The slots alternate between 16-bit and 32-bit operands, with the address size changing
        // between the two pairs. Compare E0h-E3h above, where the pairs differ and the neighbours
        // match.
        x86_set4(t, 0x80 + C, X86_BOTH(op_jcc, C, 16), X86_BOTH(op_jcc, C, 32), X86_BOTH(op_jcc, C, 16),
                 X86_BOTH(op_jcc, C, 32));
    });
}
