// MOV between registers and r/m operands (88h-8Bh), the accumulator and a direct offset
// (A0h-A3h), a register and an immediate (B0h-BFh) and an r/m operand and an immediate
// (C6h, C7h), for every operand and address size, in both builds. No form touches FLAGS.
#pragma once

#include "cpu/x86_tables.h"

// Handlers whose invalid-opcode exception has been delivered return 1, so that a recompiled
// block does not go on behind it (as ILLEGAL does).
inline int x86_op_illegal()
{
    // The pc may already be past the ModRM byte, displacement or offset, so it goes back to the
    // start of the instruction before the exception is raised.
    cpu_state.pc = cpu_state.oldpc;
    x86illegal();
    return 1;
}

// 88h, 89h: r/m = reg.
template <int B, int SZ, int AS>
int mov_rm_r(uint32_t fetchdat)
{
    // Used only for the prefetch accounting; the address itself was formed by x86_modrm from AS.
    constexpr int ea32 = AS == 32;
    // A failed decode ends the handler before any register or memory has changed.
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3) {
        setr<SZ>(cpu_state.rm, getr<SZ>(cpu_state.reg));
        x86_charge<B>(timing_rr);
        x86_prefetch<B>(timing_rr, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
        return 0;
    }
    // Both tests must pass before the store because the unchecked write below does not repeat
    // them. The limit test gets the operand size in bytes, so a doubleword store asks for 4. The
    // segment test runs first, so its fault wins when both would fail.
    if (!x86_seg_check_write() || !x86_limit_check_write(SZ / 8))
        return 1;
    x86_write_ea_unchecked<SZ>(getr<SZ>(cpu_state.reg));
    // The cycle charge depends on the CPU class, 1 on a 486 or later and 2 below it, while the
    // prefetch accounting is given 2 in both cases.
    x86_charge<B>(is486 ? 1 : 2);
    // A byte store is counted in the same slot as a word store; only a 32-bit store uses the long
    // slot.
    x86_prefetch<B>(2, 2, (int)fetchdat, 0, 0, SZ != 32, SZ == 32, ea32);
    // The store itself can still fault, for example on a page, so the abort state is the result.
    // No register was changed, so nothing has to be undone.
    return cpu_state.abrt;
}

// 8Ah, 8Bh: reg = r/m.
template <int B, int SZ, int AS>
int mov_r_rm(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    if (cpu_state.mod == 3) {
        setr<SZ>(cpu_state.reg, getr<SZ>(cpu_state.rm));
        x86_charge<B>(timing_rr);
        x86_prefetch<B>(timing_rr, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
        return 0;
    }
    if (!x86_seg_check_read() || !x86_limit_check_read(SZ / 8))
        return 1;
    // The value waits in a local until the abort test has passed. Loading the register directly
    // would destroy its old contents on a fault, and the instruction could not be restarted, above
    // all when that register also forms the address.
    const x86_uint_t<SZ> v = x86_read_ea_unchecked<SZ>();
    if (cpu_state.abrt)
        return 1;
    setr<SZ>(cpu_state.reg, v);
    x86_charge<B>(is486 ? 1 : 4);
    x86_prefetch<B>(4, 2, (int)fetchdat, SZ != 32, SZ == 32, 0, 0, ea32);
    return 0;
}

// The direct offset of A0h-A3h: 16 bits from fetchdat, or 32 bits from the code stream.
template <int AS>
inline bool mov_moffs(uint32_t fetchdat, uint32_t &off)
{
    // The offset is already in the fetched bytes, so this branch cannot fault: fetchdat 12345678h
    // gives offset 5678h, and the pc moves over its two bytes.
    if constexpr (AS == 16) {
        off = fetchdat & 0xFFFF;
        cpu_state.pc += 2;
        return true;
    } else {
        // Four bytes have to be read from the code stream, which can fault. On false the caller
        // must leave at once and not use off.
        off = getlong();
        return !cpu_state.abrt;
    }
}

// A0h, A1h: accumulator = [offset].
template <int B, int SZ, int AS>
int mov_acc_moffs(uint32_t fetchdat)
{
    uint32_t off;
    if (!mov_moffs<AS>(fetchdat, off))
        return 1;
    // There is no ModRM byte here, so the handler sets up by hand what x86_modrm would otherwise
    // prepare. The offset and the segment base must both be in place before the checks and the
    // read, which take the address from this shared state. ea_seg is used as it stands on entry.
    cpu_state.eaaddr = off;
    easeg = cpu_state.ea_seg->base;
    if (!x86_seg_check_read() || !x86_limit_check_read(SZ / 8))
        return 1;
    // Held back until the abort test, so that a faulting read leaves the accumulator as it was.
    const x86_uint_t<SZ> v = x86_read_ea_unchecked<SZ>();
    if (cpu_state.abrt)
        return 1;
    // Register number 0 is AL, AX or EAX, depending on SZ.
    setr<SZ>(0, v);
    x86_charge<B>(is486 ? 1 : 4);
    // The length is the opcode plus the offset, 1 + 2 = 3 or 1 + 4 = 5 bytes, and -1 stands in the
    // place where the ModRM forms pass fetchdat.
    x86_prefetch<B>(4, AS == 16 ? 3 : 5, -1, SZ != 32, SZ == 32, 0, 0, 0);
    return 0;
}

// A2h, A3h: [offset] = accumulator.
template <int B, int SZ, int AS>
int mov_moffs_acc(uint32_t fetchdat)
{
    uint32_t off;
    if (!mov_moffs<AS>(fetchdat, off))
        return 1;
    // Same manual address setup as in the load; it has to come before the segment check and the
    // write.
    cpu_state.eaaddr = off;
    easeg = cpu_state.ea_seg->base;
    // Only the segment is tested here, so the store below goes through x86_write_ea and not
    // through the unchecked variant that mov_rm_r uses after its own limit test.
    if (!x86_seg_check_write())
        return 1;
    x86_write_ea<SZ>(getr<SZ>(0));
    x86_charge<B>(is486 ? 1 : 2);
    x86_prefetch<B>(2, AS == 16 ? 3 : 5, -1, 0, 0, SZ != 32, SZ == 32, 0);
    // Nonzero when the store faulted; the accumulator is only read, so the instruction can be
    // restarted.
    return cpu_state.abrt;
}

// B0h-BFh: register R = immediate.
template <int B, int SZ, int R>
int mov_r_imm(uint32_t fetchdat)
{
    // Byte and word immediates are already in fetchdat, so these two branches have no fault to
    // test for.
    if constexpr (SZ == 8) {
        // For byte registers the numbers 4 to 7 mean AH, CH, DH and BH, not the low bytes of
        // registers 4 to 7. Opcode B4h has R = 4 and so loads AH.
        cpu_reg8(R) = (uint8_t)fetchdat;
        cpu_state.pc++;
    } else if constexpr (SZ == 16) {
        // Only the low word is assigned; the upper half of the 32-bit register keeps its value.
        cpu_state.regs[R].w = (uint16_t)fetchdat;
        cpu_state.pc += 2;
    } else {
        // The doubleword comes from the code stream and may fault, so the register is assigned
        // only after the abort test.
        const uint32_t v = getlong();
        if (cpu_state.abrt)
            return 1;
        cpu_state.regs[R].l = v;
    }
    x86_charge<B>(timing_rr);
    // Lengths are the opcode plus the immediate: 2, 3 or 5 bytes.
    x86_prefetch<B>(timing_rr, SZ == 8 ? 2 : (SZ == 16 ? 3 : 5), -1, 0, 0, 0, 0, 0);
    return 0;
}

// C6h, C7h (reg 0): r/m = immediate read after the displacement. A register operand is
// never checked against a segment.
template <int B, int SZ, int AS>
int mov_rm_imm(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // The reg field extends the opcode here and only 0 is a MOV. The test follows the decode, so
    // the pc may have passed a displacement, which x86_op_illegal takes back.
    if (cpu_state.reg != 0)
        return x86_op_illegal();
    const bool mem = cpu_state.mod != 3;
    // The destination segment is tested before the immediate is fetched, so a bad segment is
    // reported ahead of a fault on the immediate's own bytes.
    if (mem && !x86_seg_check_write())
        return 1;
    x86_uint_t<SZ> v;
    // After x86_modrm the pc stands behind any displacement, on the immediate. This variant reads
    // the byte there through the CS base and steps the pc itself; the others use the fetch
    // helpers.
    if constexpr (SZ == 8 && AS == 16) {
        v = readmembl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
    } else if constexpr (SZ == 8) {
        v = getbyte();
    } else if constexpr (SZ == 16) {
        v = getword();
    } else {
        v = getlong();
    }
    // The immediate must be known good before the destination is touched.
    if (cpu_state.abrt)
        return 1;
    // This explicit limit test comes after the immediate fetch, so a fault on the fetch takes
    // precedence over one on the destination limit.
    if constexpr (SZ == 8 && AS == 16)
        if (mem && !x86_limit_check_write(1))
            return 1;
    if (!mem)
        setr<SZ>(cpu_state.rm, v);
    else
        x86_write_ea<SZ>(v);
    x86_charge<B>(timing_rr);
    // The length counts opcode, ModRM byte and immediate, giving 3, 4 or 6, without the
    // displacement. The write slots stay 0 for a register destination because mem is part of both
    // conditions.
    x86_prefetch<B>(timing_rr, SZ == 8 ? 3 : (SZ == 16 ? 4 : 6), (int)fetchdat, 0, 0, mem && SZ != 32,
                    mem && SZ == 32, ea32);
    return cpu_state.abrt;
}

// The handler names.
template <int B> inline constexpr x86_op_t opMOV_b_r_a16 = &mov_rm_r<B, 8, 16>;
// In these names b, w or l is the r/m operand and its size, r is the register operand, and the
// destination comes first; a16 or a32 is the address size.
template <int B> inline constexpr x86_op_t opMOV_b_r_a32 = &mov_rm_r<B, 8, 32>;
template <int B> inline constexpr x86_op_t opMOV_w_r_a16 = &mov_rm_r<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_l_r_a16 = &mov_rm_r<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_w_r_a32 = &mov_rm_r<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_l_r_a32 = &mov_rm_r<B, 32, 32>;
// With r in front, the register is the destination and the r/m operand the source.
template <int B> inline constexpr x86_op_t opMOV_r_b_a16 = &mov_r_rm<B, 8, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_b_a32 = &mov_r_rm<B, 8, 32>;
template <int B> inline constexpr x86_op_t opMOV_r_w_a16 = &mov_r_rm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_l_a16 = &mov_r_rm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_r_w_a32 = &mov_r_rm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_r_l_a32 = &mov_r_rm<B, 32, 32>;
// Loads of the accumulator; the register name gives the operand size.
template <int B> inline constexpr x86_op_t opMOV_AL_a16 = &mov_acc_moffs<B, 8, 16>;
template <int B> inline constexpr x86_op_t opMOV_AL_a32 = &mov_acc_moffs<B, 8, 32>;
template <int B> inline constexpr x86_op_t opMOV_AX_a16 = &mov_acc_moffs<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_EAX_a16 = &mov_acc_moffs<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_AX_a32 = &mov_acc_moffs<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_EAX_a32 = &mov_acc_moffs<B, 32, 32>;
// Stores of the accumulator: the a16 or a32 in front is the direct offset written to.
template <int B> inline constexpr x86_op_t opMOV_a16_AL = &mov_moffs_acc<B, 8, 16>;
template <int B> inline constexpr x86_op_t opMOV_a32_AL = &mov_moffs_acc<B, 8, 32>;
template <int B> inline constexpr x86_op_t opMOV_a16_AX = &mov_moffs_acc<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_a16_EAX = &mov_moffs_acc<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_a32_AX = &mov_moffs_acc<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_a32_EAX = &mov_moffs_acc<B, 32, 32>;
template <int B> inline constexpr x86_op_t opMOV_b_imm_a16 = &mov_rm_imm<B, 8, 16>;
template <int B> inline constexpr x86_op_t opMOV_b_imm_a32 = &mov_rm_imm<B, 8, 32>;
template <int B> inline constexpr x86_op_t opMOV_w_imm_a16 = &mov_rm_imm<B, 16, 16>;
template <int B> inline constexpr x86_op_t opMOV_l_imm_a16 = &mov_rm_imm<B, 32, 16>;
template <int B> inline constexpr x86_op_t opMOV_w_imm_a32 = &mov_rm_imm<B, 16, 32>;
template <int B> inline constexpr x86_op_t opMOV_l_imm_a32 = &mov_rm_imm<B, 32, 32>;
// One register number N yields three handlers. The byte name is separate because from 4 upward it
// is a high byte: N = 4 gives AH, SP and ESP.
#define X86_MOV_IMM_NAMES(R8, R16, R32, N)                                         \
    template <int B> inline constexpr x86_op_t opMOV_##R8##_imm = &mov_r_imm<B, 8, N>;   \
    template <int B> inline constexpr x86_op_t opMOV_##R16##_imm = &mov_r_imm<B, 16, N>; \
    template <int B> inline constexpr x86_op_t opMOV_##R32##_imm = &mov_r_imm<B, 32, N>;
// The last argument is the x86 register number, which is also the low three bits of the opcode, so
// the order is AX, CX, DX, BX and not alphabetical.
X86_MOV_IMM_NAMES(AL, AX, EAX, 0)
X86_MOV_IMM_NAMES(CL, CX, ECX, 1)
X86_MOV_IMM_NAMES(DL, DX, EDX, 2)
X86_MOV_IMM_NAMES(BL, BX, EBX, 3)
X86_MOV_IMM_NAMES(AH, SP, ESP, 4)
X86_MOV_IMM_NAMES(CH, BP, EBP, 5)
X86_MOV_IMM_NAMES(DH, SI, ESI, 6)
X86_MOV_IMM_NAMES(BH, DI, EDI, 7)
#undef X86_MOV_IMM_NAMES

// The four slots of a ModRM form with byte operands (H8<B, 8, AS>) and of one with word and
// doubleword operands (H<B, 16|32, AS>); on the 286 the 16-bit, 16-bit-address handler
// fills all four.
#define X86_SET_B(t, map, op, H)                                                               \
    do {                                                                                       \
        if ((map) == MAP_286)                                                                  \
            x86_set_all(t, op, X86_BOTH_MODRM(H, 8, 16));                                      \
        else                                                                                   \
            x86_set4(t, op, X86_BOTH_MODRM(H, 8, 16), X86_BOTH_MODRM(H, 8, 16),                \
                     X86_BOTH_MODRM(H, 8, 32), X86_BOTH_MODRM(H, 8, 32));                      \
    } while (0)
#define X86_SET_WL(t, map, op, H)                                                              \
    do {                                                                                       \
        if ((map) == MAP_286)                                                                  \
            x86_set_all(t, op, X86_BOTH_MODRM(H, 16, 16));                                     \
        else                                                                                   \
            x86_set4(t, op, X86_BOTH_MODRM(H, 16, 16), X86_BOTH_MODRM(H, 32, 16),              \
                     X86_BOTH_MODRM(H, 16, 32), X86_BOTH_MODRM(H, 32, 32));                    \
    } while (0)

constexpr void x86_fill_mov(x86_desc_table_t &t, x86_map_t map)
{
    // These are one-byte opcodes, so other maps, such as the 0Fh ones, are left untouched.
    if (map != MAP_286 && map != MAP_386)
        return;
    const bool is286 = map == MAP_286;
    X86_SET_B(t, map, 0x88, mov_rm_r);
    X86_SET_WL(t, map, 0x89, mov_rm_r);
    X86_SET_B(t, map, 0x8A, mov_r_rm);
    X86_SET_WL(t, map, 0x8B, mov_r_rm);
    X86_SET_B(t, map, 0xC6, mov_rm_imm);
    X86_SET_WL(t, map, 0xC7, mov_rm_imm);
    if (is286) {
        // The 286 has neither 32-bit operands nor 32-bit offsets, so one handler serves every
        // slot.
        x86_set_all(t, 0xA0, X86_BOTH(mov_acc_moffs, 8, 16));
        x86_set_all(t, 0xA1, X86_BOTH(mov_acc_moffs, 16, 16));
        x86_set_all(t, 0xA2, X86_BOTH(mov_moffs_acc, 8, 16));
        x86_set_all(t, 0xA3, X86_BOTH(mov_moffs_acc, 16, 16));
    } else {
        // The four slots run operand 16 with address 16, operand 32 with address 16, operand 16
        // with address 32, operand 32 with address 32. A byte move ignores the operand size, so
        // each handler appears twice in a row.
        x86_set4(t, 0xA0, X86_BOTH(mov_acc_moffs, 8, 16), X86_BOTH(mov_acc_moffs, 8, 16),
                 X86_BOTH(mov_acc_moffs, 8, 32), X86_BOTH(mov_acc_moffs, 8, 32));
        x86_set4(t, 0xA1, X86_BOTH(mov_acc_moffs, 16, 16), X86_BOTH(mov_acc_moffs, 32, 16),
                 X86_BOTH(mov_acc_moffs, 16, 32), X86_BOTH(mov_acc_moffs, 32, 32));
        x86_set4(t, 0xA2, X86_BOTH(mov_moffs_acc, 8, 16), X86_BOTH(mov_moffs_acc, 8, 16),
                 X86_BOTH(mov_moffs_acc, 8, 32), X86_BOTH(mov_moffs_acc, 8, 32));
        x86_set4(t, 0xA3, X86_BOTH(mov_moffs_acc, 16, 16), X86_BOTH(mov_moffs_acc, 32, 16),
                 X86_BOTH(mov_moffs_acc, 16, 32), X86_BOTH(mov_moffs_acc, 32, 32));
    }
    // R has to be a compile-time constant because it is a template argument of mov_r_imm. For R =
    // 4 the loop fills B4h (AH) and BCh (SP or ESP).
    x86_static_for<8>([&]<int R>() {
        // Neither operand size nor address size affects a byte immediate, so all slots are equal
        // on every CPU.
        x86_set_all(t, 0xB0 + R, X86_BOTH(mov_r_imm, 8, R));
        // Above the 286 the word and doubleword handlers alternate, since only the operand size
        // matters and the address size does not.
        if (is286)
            x86_set_all(t, 0xB8 + R, X86_BOTH(mov_r_imm, 16, R));
        else
            x86_set4(t, 0xB8 + R, X86_BOTH(mov_r_imm, 16, R), X86_BOTH(mov_r_imm, 32, R),
                     X86_BOTH(mov_r_imm, 16, R), X86_BOTH(mov_r_imm, 32, R));
    });
}
