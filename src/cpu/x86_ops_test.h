// TEST r/m, reg (84h, 85h) and TEST accumulator, immediate (A8h, A9h) in both builds: the
// AND of the operands is kept for the flags only (logic kinds: CF = OF = AF = 0).
#pragma once

#include "cpu/x86_tables.h"

// ANDs the two operands into flags_res and records the width in flags_op, so neither operand is
// written back. A return of 1 means that decoding, the segment check or the read failed, and each
// of those exits comes before the flag record is touched. op_test_acc builds the same record from
// an immediate, and x86_fill_test enters both handlers in the opcode table.
template <int B, int SZ, int AS>
int op_test_rm(uint32_t fetchdat)
{
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    const bool mem = cpu_state.mod != 3;
    uint32_t d;
    if (mem) {
        if (!x86_seg_check_read())
            return 1;
        d = x86_read_ea<SZ>();
        // After an aborted read d is not usable, so the exit has to come before flags_res is
        // overwritten.
        if (cpu_state.abrt)
            return 1;
    } else {
        d = getr<SZ>(cpu_state.rm);
    }
    cpu_state.flags_res = d & getr<SZ>(cpu_state.reg);
    cpu_state.flags_op = FLAGS_ZN8 + x86_size_index<SZ>;
    if constexpr (B == BUILD_INTERP) {
        const int m = mem ? 1 : 0;
        x86_charge<B>(mem ? (is486 ? 2 : 5) : (is486 ? 1 : 2));
        // A memory operand counts once, in the first slot for 8 and 16 bits and in the second for
        // 32; the register form passes 0 in both.
        x86_prefetch<B>(mem ? timing_rm : timing_rr, 2, (int)fetchdat, SZ == 32 ? 0 : m, SZ == 32 ? m : 0, 0, 0,
                        AS == 32);
    }
    return 0;
}

template <int B, int SZ>
int op_test_acc(uint32_t fetchdat)
{
    uint32_t s;
    if constexpr (SZ == 8) {
        s = fetchdat & 0xFF;
        cpu_state.pc++;
    } else if constexpr (SZ == 16) {
        s = fetchdat & 0xFFFF;
        cpu_state.pc += 2;
    } else {
        // This fetch can abort, while the two shorter forms take the immediate from fetchdat and
        // move pc past it themselves.
        s = getlong();
        if (cpu_state.abrt)
            return 1;
    }
    cpu_state.flags_res = getr<SZ>(0) & s;
    cpu_state.flags_op = FLAGS_ZN8 + x86_size_index<SZ>;
    x86_charge<B>(timing_rr);
    // The length is opcode plus immediate: 1 + 1, 1 + 2 or 1 + 4 bytes. With no ModRM byte, -1 is
    // passed instead of fetchdat.
    x86_prefetch<B>(timing_rr, SZ == 8 ? 2 : (SZ == 16 ? 3 : 5), -1, 0, 0, 0, 0, 0);
    return 0;
}

template <int B> inline constexpr x86_op_t opTEST_b_a16 = &op_test_rm<B, 8, 16>;
template <int B> inline constexpr x86_op_t opTEST_b_a32 = &op_test_rm<B, 8, 32>;
template <int B> inline constexpr x86_op_t opTEST_w_a16 = &op_test_rm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opTEST_w_a32 = &op_test_rm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opTEST_l_a16 = &op_test_rm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opTEST_l_a32 = &op_test_rm<B, 32, 32>;
template <int B> inline constexpr x86_op_t opTEST_AL = &op_test_acc<B, 8>;
template <int B> inline constexpr x86_op_t opTEST_AX = &op_test_acc<B, 16>;
template <int B> inline constexpr x86_op_t opTEST_EAX = &op_test_acc<B, 32>;

constexpr void x86_fill_test(x86_desc_table_t &t, x86_map_t map)
{
    if (map == MAP_286) {
        x86_set_all(t, 0x84, X86_BOTH_MODRM(op_test_rm, 8, 16));
        x86_set_all(t, 0x85, X86_BOTH_MODRM(op_test_rm, 16, 16));
        x86_set_all(t, 0xA8, X86_BOTH(op_test_acc, 8));
        x86_set_all(t, 0xA9, X86_BOTH(op_test_acc, 16));
    } else if (map == MAP_386) {
        // Entries run 16/16, 32/16, 16/32, 32/32 as operand/address size. Byte forms ignore the
        // operand size, so handlers repeat in pairs; A9h ignores the address size, so they
        // alternate.
        x86_set4(t, 0x84, X86_BOTH_MODRM(op_test_rm, 8, 16), X86_BOTH_MODRM(op_test_rm, 8, 16),
                 X86_BOTH_MODRM(op_test_rm, 8, 32), X86_BOTH_MODRM(op_test_rm, 8, 32));
        x86_set4(t, 0x85, X86_BOTH_MODRM(op_test_rm, 16, 16), X86_BOTH_MODRM(op_test_rm, 32, 16),
                 X86_BOTH_MODRM(op_test_rm, 16, 32), X86_BOTH_MODRM(op_test_rm, 32, 32));
        x86_set_all(t, 0xA8, X86_BOTH(op_test_acc, 8));
        x86_set4(t, 0xA9, X86_BOTH(op_test_acc, 16), X86_BOTH(op_test_acc, 32), X86_BOTH(op_test_acc, 16),
                 X86_BOTH(op_test_acc, 32));
    }
}
