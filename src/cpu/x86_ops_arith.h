// Two-operand arithmetic and logic: ADD, OR, ADC, SBB, AND, SUB, XOR and CMP in the
// encodings of opcodes 00h-3Dh (r/m destination, register destination, accumulator), for
// byte, word and doubleword operands and both address sizes, in both builds.
#pragma once

#include "cpu/x86_tables.h"

// Executes the two-operand ALU instructions and places their handlers in the one-byte opcode maps.
// Each handler gets its operands, computes with alu_result, and leaves a lazy-flag record through
// alu_record instead of building FLAGS; ADC and SBB first pull the carry out of the previous
// record into the shared tempc. A nonzero return means the instruction was abandoned. The
// enumerators must keep this order, because x86_fill_arith multiplies them by 8 to get the opcode
// row.
enum : int { ALU_ADD, ALU_OR, ALU_ADC, ALU_SBB, ALU_AND, ALU_SUB, ALU_XOR, ALU_CMP };

// d OP s at width SZ (ADC and SBB use the carry-in in tempc).
template <int OP, int SZ>
inline x86_uint_t<SZ> alu_result(uint32_t d, uint32_t s)
{
    // All widths compute in 32 bits, and the final cast drops what overflows: for bytes, FFh + 01h
    // gives 100h and returns 00h.
    uint32_t r;
    if constexpr (OP == ALU_ADD)
        r = d + s;
    else if constexpr (OP == ALU_OR)
        r = d | s;
    else if constexpr (OP == ALU_ADC)
        r = d + s + (uint32_t)tempc;
    else if constexpr (OP == ALU_SBB)
        r = d - s - (uint32_t)tempc;
    else if constexpr (OP == ALU_AND)
        r = d & s;
    else if constexpr (OP == ALU_XOR)
        r = d ^ s;
    else
        r = d - s; // SUB, CMP
    return (x86_uint_t<SZ>)r;
}

// The lazy-flag record of the operation (logic kinds record the result only).
template <int OP, int SZ>
inline void alu_record(uint32_t d, uint32_t s, uint32_t res)
{
    // The width index is added to the 8-bit kind, so the FLAGS_ constants of one operation must
    // stay consecutive by operand size.
    constexpr uint32_t si = x86_size_index<SZ>;
    cpu_state.flags_res = res;
    if constexpr (OP == ALU_OR || OP == ALU_AND || OP == ALU_XOR) {
        cpu_state.flags_op = FLAGS_ZN8 + si;
        return;
    } else {
        // Carry and overflow are worked out later from these operands, so they must be the values
        // from before the operation.
        cpu_state.flags_op1 = d;
        cpu_state.flags_op2 = s;
        // ADC and SBB need kinds of their own because the carry-in changes how carry-out shows.
        // Byte 05h + FFh + 1 gives 05h: the result equals the destination although a carry
        // occurred, which a plain ADD does only when adding 0.
        if constexpr (OP == ALU_ADD)
            cpu_state.flags_op = FLAGS_ADD8 + si;
        else if constexpr (OP == ALU_ADC)
            cpu_state.flags_op = FLAGS_ADC8 + si;
        else if constexpr (OP == ALU_SBB)
            cpu_state.flags_op = FLAGS_SBC8 + si;
        else
            cpu_state.flags_op = FLAGS_SUB8 + si;
    }
}

// CF comes out of the pending lazy record, so this must run before alu_record replaces that
// record. For the other operations it compiles to nothing and tempc is left alone.
template <int OP>
inline void alu_carry_in()
{
    if constexpr (OP == ALU_ADC || OP == ALU_SBB)
        tempc = CF_SET() ? 1 : 0;
}

// r/m destination (opcode + 0, + 1): r/m = r/m OP reg; CMP writes nothing.
template <int B, int OP, int SZ, int AS>
int alu_rmw(uint32_t fetchdat)
{
    constexpr bool cmp = OP == ALU_CMP;
    constexpr int ea32 = AS == 32;
    alu_carry_in<OP>();
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    // The register operand is the source here; in alu_rm the roles are swapped, which matters for
    // SUB, SBB and CMP.
    const uint32_t s = getr<SZ>(cpu_state.reg);
    if (cpu_state.mod == 3) {
        const uint32_t d = getr<SZ>(cpu_state.rm);
        const uint32_t r = alu_result<OP, SZ>(d, s);
        // Both operands are already copied, so recording before the write-back is correct even
        // when reg and rm name the same register.
        alu_record<OP, SZ>(d, s, r);
        if constexpr (!cmp)
            setr<SZ>(cpu_state.rm, (x86_uint_t<SZ>)r);
        if constexpr (B == BUILD_INTERP) {
            x86_charge<B>(cmp ? (is486 ? 1 : 2) : timing_rr);
            x86_prefetch<B>(timing_rr, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
        }
        return 0;
    }
    // The destination's segment is checked for writing before the read, so a forbidden write is
    // refused before memory is touched. CMP needs read access only.
    if (!(cmp ? x86_seg_check_read() : x86_seg_check_write()))
        return 1;
    const uint32_t d = x86_read_ea<SZ>();
    if (cpu_state.abrt)
        return 1;
    const uint32_t r = alu_result<OP, SZ>(d, s);
    // The write comes before the flag record. If it aborts, the old flags survive and the
    // restarted instruction sees the same CF; recording first would make a retried ADC or SBB use
    // its own carry-out.
    if constexpr (!cmp) {
        x86_write_ea<SZ>((x86_uint_t<SZ>)r);
        if (cpu_state.abrt)
            return 1;
    }
    alu_record<OP, SZ>(d, s, r);
    if constexpr (B == BUILD_INTERP) {
        // One access is counted either as byte/word or as doubleword. CMP passes the pair once,
        // for its read; the others pass it again for the write-back.
        constexpr int w16 = SZ != 32, w32 = SZ == 32;
        if constexpr (cmp) {
            x86_charge<B>(is486 ? 2 : 5);
            x86_prefetch<B>(timing_rm, 2, (int)fetchdat, w16, w32, 0, 0, ea32);
        } else {
            x86_charge<B>(timing_mr);
            x86_prefetch<B>(SZ == 8 ? timing_mr : timing_rr, 2, (int)fetchdat, w16, w32, w16, w32, ea32);
        }
    }
    return 0;
}

// Register destination (opcode + 2, + 3): reg = reg OP r/m; CMP writes nothing.
template <int B, int OP, int SZ, int AS>
int alu_rm(uint32_t fetchdat)
{
    constexpr int ea32 = AS == 32;
    alu_carry_in<OP>();
    if (!x86_modrm<B, AS>(fetchdat))
        return 1;
    uint32_t s;
    // A failed operand read leaves before the register or flags change. Nothing after it can
    // fault, so the order of record and write-back is free here.
    if (!x86_read_rm<SZ>(s))
        return 1;
    const uint32_t d = getr<SZ>(cpu_state.reg);
    const uint32_t r = alu_result<OP, SZ>(d, s);
    alu_record<OP, SZ>(d, s, r);
    if constexpr (OP != ALU_CMP)
        setr<SZ>(cpu_state.reg, (x86_uint_t<SZ>)r);
    if constexpr (B == BUILD_INTERP) {
        if (cpu_state.mod == 3) {
            x86_charge<B>(timing_rr);
            x86_prefetch<B>(timing_rr, 2, (int)fetchdat, 0, 0, 0, 0, ea32);
        } else {
            x86_charge<B>(SZ == 32 ? timing_rml : timing_rm);
            x86_prefetch<B>(timing_rm, 2, (int)fetchdat, SZ != 32, SZ == 32, 0, 0, ea32);
        }
    }
    return 0;
}

// Accumulator with an immediate (opcode + 4, + 5).
template <int B, int OP, int SZ>
int alu_acc(uint32_t fetchdat)
{
    uint32_t s;
    // The short immediates are already in fetchdat, so pc is stepped over them by hand. The
    // doubleword form does a fetch of its own, which can abort, and must return before flags or
    // EAX change.
    if constexpr (SZ == 8) {
        s = fetchdat & 0xFF;
        cpu_state.pc++;
    } else if constexpr (SZ == 16) {
        s = fetchdat & 0xFFFF;
        cpu_state.pc += 2;
    } else {
        s = getlong();
        if (cpu_state.abrt)
            return 1;
    }
    alu_carry_in<OP>();
    // Register number 0 is the accumulator at each width: AL, AX or EAX.
    const uint32_t d = getr<SZ>(0);
    const uint32_t r = alu_result<OP, SZ>(d, s);
    alu_record<OP, SZ>(d, s, r);
    if constexpr (OP != ALU_CMP)
        setr<SZ>(0, (x86_uint_t<SZ>)r);
    x86_charge<B>(timing_rr);
    // The length is the opcode plus its immediate: 1 + 1, 1 + 2 or 1 + 4 bytes. The -1 stands
    // where the ModRM forms pass fetchdat, as there is no ModRM byte.
    x86_prefetch<B>(timing_rr, SZ == 8 ? 2 : (SZ == 16 ? 3 : 5), -1, 0, 0, 0, 0, 0);
    return 0;
}

// The handlers' names: opADD_b_rmw_a16<B>, opADD_EAX_imm<B>, ... for every operation.
#define X86_ALU_NAMES(NAME, OP)                                                                  \
    template <int B> inline constexpr x86_op_t op##NAME##_b_rmw_a16 = &alu_rmw<B, OP, 8, 16>;   \
    template <int B> inline constexpr x86_op_t op##NAME##_w_rmw_a16 = &alu_rmw<B, OP, 16, 16>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_l_rmw_a16 = &alu_rmw<B, OP, 32, 16>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_b_rmw_a32 = &alu_rmw<B, OP, 8, 32>;   \
    template <int B> inline constexpr x86_op_t op##NAME##_w_rmw_a32 = &alu_rmw<B, OP, 16, 32>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_l_rmw_a32 = &alu_rmw<B, OP, 32, 32>;  \
    template <int B> inline constexpr x86_op_t op##NAME##_b_rm_a16 = &alu_rm<B, OP, 8, 16>;     \
    template <int B> inline constexpr x86_op_t op##NAME##_w_rm_a16 = &alu_rm<B, OP, 16, 16>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_l_rm_a16 = &alu_rm<B, OP, 32, 16>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_b_rm_a32 = &alu_rm<B, OP, 8, 32>;     \
    template <int B> inline constexpr x86_op_t op##NAME##_w_rm_a32 = &alu_rm<B, OP, 16, 32>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_l_rm_a32 = &alu_rm<B, OP, 32, 32>;    \
    template <int B> inline constexpr x86_op_t op##NAME##_AL_imm = &alu_acc<B, OP, 8>;          \
    template <int B> inline constexpr x86_op_t op##NAME##_AX_imm = &alu_acc<B, OP, 16>;         \
    template <int B> inline constexpr x86_op_t op##NAME##_EAX_imm = &alu_acc<B, OP, 32>;
// Each line defines fifteen handler constants per build: two directions by three widths by two
// address sizes, plus three accumulator forms. The CMP names containing rmw still write nothing.
X86_ALU_NAMES(ADD, ALU_ADD)
X86_ALU_NAMES(OR, ALU_OR)
X86_ALU_NAMES(ADC, ALU_ADC)
X86_ALU_NAMES(SBB, ALU_SBB)
X86_ALU_NAMES(AND, ALU_AND)
X86_ALU_NAMES(SUB, ALU_SUB)
X86_ALU_NAMES(XOR, ALU_XOR)
X86_ALU_NAMES(CMP, ALU_CMP)
#undef X86_ALU_NAMES

constexpr void x86_fill_arith(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_static_for<8>([&]<int OP>() {
        // ALU_SUB is 5, so its row starts at 28h and fills 28h to 2Dh. The last two opcodes of
        // each row are not arithmetic and are left alone; x86_fill_bcd sets 2Fh, for example.
        const int base = OP * 8;
        // The 286 map has no 32-bit forms, so one 16-bit handler serves all four prefix
        // combinations.
        if (map == MAP_286) {
            x86_set_all(t, base + 0, X86_BOTH_MODRM(alu_rmw, OP, 8, 16));
            x86_set_all(t, base + 1, X86_BOTH_MODRM(alu_rmw, OP, 16, 16));
            x86_set_all(t, base + 2, X86_BOTH_MODRM(alu_rm, OP, 8, 16));
            x86_set_all(t, base + 3, X86_BOTH_MODRM(alu_rm, OP, 16, 16));
            x86_set_all(t, base + 4, X86_BOTH(alu_acc, OP, 8));
            x86_set_all(t, base + 5, X86_BOTH(alu_acc, OP, 16));
            return;
        }
        // The four slots run 16-bit, 32-bit operand, 32-bit address, then both. Operand size does
        // not affect byte forms, so their handlers repeat in pairs.
        x86_set4(t, base + 0, X86_BOTH_MODRM(alu_rmw, OP, 8, 16), X86_BOTH_MODRM(alu_rmw, OP, 8, 16),
                 X86_BOTH_MODRM(alu_rmw, OP, 8, 32), X86_BOTH_MODRM(alu_rmw, OP, 8, 32));
        x86_set4(t, base + 1, X86_BOTH_MODRM(alu_rmw, OP, 16, 16), X86_BOTH_MODRM(alu_rmw, OP, 32, 16),
                 X86_BOTH_MODRM(alu_rmw, OP, 16, 32), X86_BOTH_MODRM(alu_rmw, OP, 32, 32));
        x86_set4(t, base + 2, X86_BOTH_MODRM(alu_rm, OP, 8, 16), X86_BOTH_MODRM(alu_rm, OP, 8, 16),
                 X86_BOTH_MODRM(alu_rm, OP, 8, 32), X86_BOTH_MODRM(alu_rm, OP, 8, 32));
        x86_set4(t, base + 3, X86_BOTH_MODRM(alu_rm, OP, 16, 16), X86_BOTH_MODRM(alu_rm, OP, 32, 16),
                 X86_BOTH_MODRM(alu_rm, OP, 16, 32), X86_BOTH_MODRM(alu_rm, OP, 32, 32));
        x86_set_all(t, base + 4, X86_BOTH(alu_acc, OP, 8));
        // With no memory operand the address size is irrelevant, so the AX and EAX handlers
        // alternate with operand size alone.
        x86_set4(t, base + 5, X86_BOTH(alu_acc, OP, 16), X86_BOTH(alu_acc, OP, 32), X86_BOTH(alu_acc, OP, 16),
                 X86_BOTH(alu_acc, OP, 32));
    });
}
