// The WinChip 2 cycle model: integer instructions issue one at a time, MMX and 3DNow!
// instructions two at a time unless both need the shifter or both the multiplier.
#include "codegen/codegen_timing_winchip2.h"

#include "codegen/codegen_timing_486.h"

namespace {

using table256 = timing_table_t<uint32_t, 256>;
// Packs an x87 entry. F(3, 2, 2) gives 0x40020203: total 3, latency 2, overlap 2 and the WC2_FPU
// flag.
constexpr uint32_t F(int tot, int lat = 0, int ovl = 0) { return WC2_F(tot, lat, ovl); }

// Builds every table from zero, so an opcode that is not set below costs 0 cycles. Later calls
// overwrite earlier ones, which the 0F table relies on.
codegen_timing_wc2_tables_t make_tables()
{
    codegen_timing_wc2_tables_t t{};
    table256 &m = t.main;
    // The first 64 opcodes come in rows of eight, one ALU operation per row: four ModRM forms,
    // then two forms with an immediate and the accumulator. The last two opcodes of each row are
    // unrelated and are set separately.
    for (int row = 0; row < 0x40; row += 8) {
        m.set(row, row + 3, 2, 1);
        m.set(row + 4, row + 5, 1);
    }
    for (int op : {0x06, 0x0E, 0x16, 0x1E})
        m.set(op, op, 2);
    for (int op : {0x07, 0x17, 0x1F, 0x27, 0x2F})
        m.set(op, op, 3);
    for (int op : {0x26, 0x2E, 0x36, 0x3E})
        m.set(op, op, 1);
    m.set(0x37, 0x37, 2);
    m.set(0x3F, 0x3F, 2);
    m.set(0x0F, 0x0F, 0);
    m.set(0x40, 0x5F, 1);
    m.set(0x60, 0x60, 11);
    m.set(0x61, 0x61, 9);
    m.set(0x62, 0x62, 7);
    m.set(0x63, 0x63, 9);
    m.set(0x64, 0x65, 4);
    m.set(0x66, 0x68, 1);
    // The count depends on operand size: 17 or 14 cycles with 16-bit operands, 25 with 32-bit
    // ones. The choice is made in codegen_timing_wc2_instruction.
    m.set(0x69, 0x69, WC2_SZ(17, 25), WC2_SZ(14, 25));
    m.set(0x6A, 0x6A, 1);
    m.set(0x6B, 0x6B, WC2_SZ(17, 20));
    m.set(0x6C, 0x6F, 17);
    m.set(0x70, 0x7F, 1);
    m.set(0x80, 0x85, 2, 1);
    m.set(0x86, 0x87, 5);
    m.set(0x88, 0x8B, 1);
    m.set(0x8C, 0x8C, 3, 2);
    m.set(0x8D, 0x8D, 1);
    m.set(0x8E, 0x8E, 5, 2);
    m.set(0x8F, 0x8F, 6, 1);
    m.set(0x90, 0x90, 1);
    m.set(0x91, 0x99, 3);
    m.set(0x9B, 0x9C, 4);
    m.set(0x9D, 0x9D, 5);
    m.set(0x9E, 0x9E, 2);
    m.set(0x9F, 0x9F, 3);
    m.set(0xA0, 0xA3, 1);
    m.set(0xA4, 0xA5, 7);
    m.set(0xA6, 0xA7, 8);
    m.set(0xA8, 0xA9, 1);
    m.set(0xAA, 0xAD, 5);
    m.set(0xAE, 0xAF, 6);
    m.set(0xB0, 0xBF, 1);
    m.set(0xC0, 0xC1, 4);
    m.set(0xC2, 0xC3, 5);
    m.set(0xC4, 0xC5, 6);
    m.set(0xC6, 0xC7, 1);
    m.set(0xC8, 0xC8, 14);
    m.set(0xC9, 0xC9, 5);
    m.set(0xCE, 0xCE, 3);
    m.set(0xD0, 0xD3, 4);
    m.set(0xD4, 0xD4, 15);
    m.set(0xD5, 0xD5, 14);
    m.set(0xD6, 0xD6, 2);
    m.set(0xD7, 0xD7, 4);
    m.set(0xE0, 0xE2, 6);
    m.set(0xE3, 0xE3, 5);
    m.set(0xE4, 0xE5, 14);
    m.set(0xE6, 0xE7, 16);
    m.set(0xE8, 0xE9, 3);
    m.set(0xEA, 0xEA, 17);
    m.set(0xEB, 0xEB, 3);
    m.set(0xEC, 0xEF, 14);
    m.set(0xF0, 0xF0, 4);
    m.set(0xF4, 0xF4, 4);
    m.set(0xF5, 0xF5, 2);
    m.set(0xF8, 0xF9, 2);
    m.set(0xFA, 0xFA, 3);
    m.set(0xFB, 0xFD, 2);
    m.set(0xFE, 0xFE, 3);

    // The 0F table begins as the 486 one and is then corrected. Counts up to 10000 stay well below
    // the flag bits, which start at bit 26; a larger 64-bit entry becomes 0 rather than being cut
    // down to 32 bits and read as flags.
    const timing_table_t<uint64_t, 256> base = codegen_timing_486_0f_table(false);
    for (int i = 0; i < 256; i++) {
        t.t0f.mem[i] = base.mem[i] <= 10000 ? (uint32_t)base.mem[i] : 0;
        t.t0f.reg[i] = base.reg[i] <= 10000 ? (uint32_t)base.reg[i] : 0;
    }
    t.t0f.set(0xAF, 0xAF, WC2_SZ(18, 30));
    t.t0f.set(0x0E, 0x0E, 1);
    t.t0f.set(0x0D, 0x0D, 1 | WC2_PAIR_3DNOW);
    t.t0f.set(0x0F, 0x0F, 1 | WC2_PAIR_3DNOW);
    t.t0f.set(0x80, 0x8F, 1);
    t.t0f.set(0xC7, 0xC7, 3);
    t.t0f.set(0x77, 0x77, 100);
    // Gives both operand forms the same pairing class, with counts of 2 and 1. The class bits are
    // what makes the opcode hook hold an instruction back for a partner.
    auto mmx = [&](int a, int b, uint32_t cls) { t.t0f.set(a, b, 2 | cls, 1 | cls); };
    for (auto [a, b] : {std::pair{0x60, 0x63}, {0x67, 0x6B}, {0x71, 0x73}, {0xD1, 0xD3}, {0xE1, 0xE2},
                        {0xF1, 0xF3}})
        mmx(a, b, WC2_PAIR_SHIFT);
    for (int op : {0xD5, 0xE5, 0xF5})
        mmx(op, op, WC2_PAIR_MUL);
    for (auto [a, b] : {std::pair{0x64, 0x66}, {0x6E, 0x6F}, {0x74, 0x76}, {0x7E, 0x7F}, {0xD8, 0xD9},
                        {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF},
                        {0xF8, 0xFA}, {0xFC, 0xFE}})
        mmx(a, b, WC2_PAIR_MMX);

    for (int i = 0; i < 8; i++) {
        // Opcode 81 has a table of its own apart from the rest of the group, though both hold the
        // same counts here.
        t.g8x.set(i, i, 2);
        t.g81.set(i, i, 2);
    }
    t.shift.reg = {3, 3, 9, 9, 3, 3, 3, 3};
    t.shift.mem = {7, 7, 10, 10, 7, 7, 7, 7};
    t.f6.reg = {1, 0, 1, 1, 13, 14, 16, 19};
    t.f6.mem = {2, 0, 2, 2, 13, 14, 16, 19};
    t.f7.reg = {1, 0, 1, 1, 21, WC2_SZ(22, 38), WC2_SZ(24, 40), WC2_SZ(27, 43)};
    t.f7.mem = {2, 0, 2, 2, 21, WC2_SZ(22, 38), WC2_SZ(24, 40), WC2_SZ(27, 43)};
    t.ff.reg = {1, 1, 5, 0, 5, 0, 5, 0};
    t.ff.mem = {2, 2, 5, 0, 5, 0, 5, 0};

    // An x87 entry splits its total into cycles spent at once and cycles that can overlap later
    // work. For div, 39 - 38 = 1 cycle is charged at once, the FPU stays busy for 38 - 2 = 36, and
    // the result is ready after 38.
    const uint32_t add = F(3, 2, 2), div = F(39, 38, 2), com = F(1);
    t.x87[0].reg = t.x87[0].mem = t.x87[4].mem = {add, add, com, com, add, add, div, div};
    t.x87[4].reg = {add, add, 0, 0, add, add, div, div};
    t.x87[6].reg = {add, add, 0, com, add, add, div, div};
    const uint32_t iadd = F(6, 2, 2), icom = F(4), idiv = F(42, 38, 2);
    t.x87[2].mem = t.x87[6].mem = {iadd, iadd, icom, icom, iadd, iadd, idiv, idiv};
    t.x87[2].reg = {0, 0, 0, 0, 0, F(1), 0, 0};
    auto &d9 = t.d9_reg;
    // Fills three runs of eight register forms at once: 0x00 to 0x07, 0x08 to 0x0F and 0x18 to
    // 0x1F.
    for (int i = 0; i < 8; i++)
        d9[i] = d9[0x08 + i] = d9[0x18 + i] = F(1);
    d9[0x10] = F(3);
    d9[0x20] = d9[0x21] = d9[0x24] = F(1);
    d9[0x25] = F(21, 4, 0);
    d9[0x28] = d9[0x2E] = F(2);
    for (int i = 0x29; i <= 0x2D; i++)
        d9[i] = F(5, 2, 2);
    d9[0x30] = F(53, 2, 2);
    d9[0x31] = F(103, 2, 2);
    d9[0x32] = F(120, 36, 0);
    d9[0x33] = F(112, 2, 2);
    d9[0x36] = d9[0x37] = F(2);
    d9[0x38] = F(64, 2, 2);
    d9[0x3A] = F(70, 69, 2);
    d9[0x3B] = F(89, 2, 2);
    d9[0x3C] = F(9);
    d9[0x3D] = F(20, 5, 0);
    d9[0x3E] = d9[0x3F] = F(65, 2, 2);
    t.x87[1].mem = {F(1), 0, F(2), F(2), F(32), F(8), F(48), F(2)};
    t.x87[3].mem = {F(3, 2, 2), 0, F(6), F(6), 0, F(3), 0, F(3)};
    t.db_reg[0x21] = F(1);
    t.db_reg[0x22] = F(7);
    t.db_reg[0x23] = F(17);
    t.db_reg[0x24] = t.db_reg[0x25] = F(1);
    t.x87[5].mem = {F(1), 0, F(2), F(2), F(70), 0, F(127), F(6)};
    t.x87[5].reg = {F(2), 0, F(1), F(1), F(1), F(1), 0, 0};
    t.x87[7].mem = {F(3, 2, 2), 0, F(6), F(6), 0, F(3, 2, 2), F(148), F(6)};
    t.x87[7].reg = {0, 0, 0, 0, F(6), 0, 0, 0};
    return t;
}

const codegen_timing_wc2_tables_t tables = make_tables();

// Issue state of this model, carried from one instruction to the next.
codegen_timing_wc2_state_t st;
uint8_t last_prefix;
// True while an instruction with a pairing class waits for the next one. Its cycles are not yet
// charged, so it must be issued by the opcode hook or by block_end. The u_pipe fields below have
// meaning only while this is true.
bool u_pipe_full;
uint32_t u_pipe_entry; // the held instruction's timing entry
uint64_t u_pipe_dep;
uint32_t u_pipe_fetchdat;
// Operand size, registers written and prefix count of the held instruction, saved because the next
// instruction's prefixes and masks would otherwise replace them.
int u_pipe_op_32, u_pipe_regmask, u_pipe_decode_delay_offset;

// Renumbers the latencies after n pops: with n = 1 the value of ST1 moves to ST0 and ST7 becomes
// 0. Going upwards is required, as each step reads an entry not yet overwritten.
void fpu_pop(codegen_timing_wc2_state_t &s, int n)
{
    for (int i = 0; i < 8; i++)
        s.fpu_st_latency[i] = i + n < 8 ? s.fpu_st_latency[i + n] : 0;
}

// Tells whether v can issue along with the held u. A u is held only if it has a pairing class, so
// just v is tested for one.
bool can_pair(uint32_t u, uint32_t v, int v_read)
{
    if (!(v & WC2_PAIR_MASK))
        return false;
    // Only a shared shifter or multiplier bit blocks the pair; two instructions of the plain MMX
    // class, or two of the 3DNow! class, may go together.
    if ((u & v) & (WC2_PAIR_SHIFT | WC2_PAIR_MUL))
        return false;
    // v must not read a general register that u writes, as both would run in the same cycle.
    if (u_pipe_regmask & v_read & 0xFF)
        return false;
    // Prefixes of both instructions must fit in the decode time left over from earlier work. After
    // a 3-cycle instruction decode_delay is -2, so two prefixes still allow a pair and a third
    // prevents it.
    return st.decode_delay_offset + st.decode_delay + u_pipe_decode_delay_offset <= 0;
}

} // namespace

const codegen_timing_wc2_tables_t &codegen_timing_winchip2_tables()
{
    return tables;
}

// Returns tables and an index rather than the entry, so that timing and dependency flags are read
// at the same position.
codegen_timing_wc2_sel_t codegen_timing_wc2_select(const codegen_timing_wc2_tables_t &t, uint8_t last_prefix_,
                                                   uint8_t opcode, uint32_t fetchdat)
{
    const codegen_timing_sel_t s = codegen_timing_select(last_prefix_, opcode, fetchdat, false);
    // Stays null for a kind with no case below, and callers index it without a test, so a new
    // timing kind needs a case here.
    const uint32_t *tt = nullptr;
    switch (s.kind) {
    case TIMING_MAIN:
        tt = t.main.pick(s.mod3);
        break;
    case TIMING_0F:
        tt = t.t0f.pick(s.mod3);
        break;
    case TIMING_X87:
        // D9 and DB register forms use 64-entry tables; the other x87 forms use eight entries per
        // escape byte. The index from codegen_timing_select has to suit the table picked here.
        if (s.mod3 && s.escape == 0xD9)
            tt = t.d9_reg.data();
        else if (s.mod3 && s.escape == 0xDB)
            tt = t.db_reg.data();
        else
            tt = t.x87[s.escape & 7].pick(s.mod3);
        break;
    case TIMING_GRP1:
        tt = (s.group_op == 0x81 ? t.g81 : t.g8x).pick(s.mod3);
        break;
    case TIMING_SHIFT:
        tt = t.shift.pick(s.mod3);
        break;
    case TIMING_F6:
        tt = t.f6.pick(s.mod3);
        break;
    case TIMING_F7:
        tt = t.f7.pick(s.mod3);
        break;
    case TIMING_FF:
        tt = t.ff.pick(s.mod3);
        break;
    }
    return {tt, s.deps, s.index};
}

// Returns the registers that form this instruction's address and were written by the one before
// it; nonzero means a stall.
int codegen_timing_wc2_check_agi(const codegen_timing_wc2_state_t &s, uint64_t deps, uint32_t fetchdat,
                                 int op_32)
{
    int a = codegen_timing_addr_mask(deps, fetchdat, op_32);
    // Stack instructions address memory through ESP, register 4. An explicit write to ESP, such as
    // a MOV, counts as a conflict, but not when the last mask carries REGMASK_STACK, so a run of
    // pushes does not stall on itself.
    if ((deps & DEPS_STACK) && (s.regmask_modified & (1 << 4)) && !(s.regmask_modified & REGMASK_STACK))
        a |= 1 << 4;
    return a & s.regmask_modified & ~REGMASK_STACK;
}

// Charges one instruction to codegen_block_cycles and updates the state for the next. The order
// matters: find the wait, age the old latencies, charge the cycles, then renumber the x87 stack
// and record the new results.
void codegen_timing_wc2_instruction(codegen_timing_wc2_state_t &s, uint32_t e, uint64_t d, uint32_t fetchdat,
                                    int off, int op_32, int exec)
{
    // FXCH neither waits for the FPU nor replaces its remaining busy time.
    const bool fpu = (e & WC2_FPU) && !(d & DEPS_FXCH);
    int w = 0;
    if (fpu) {
        // The wait is the longest of the FPU's own busy time and the latencies of the stack
        // registers involved, not their sum. With the FPU busy for 0 and ST0 ready in 2, reading
        // ST0 waits 2.
        w = s.fpu_latency;
        if ((d & (DEPS_FPU_READ_ST0 | DEPS_FPU_WRITE_ST0)) && s.fpu_st_latency[0] && s.fpu_st_latency[0] > w)
            w = s.fpu_st_latency[0];
        if ((d & (DEPS_FPU_READ_ST1 | DEPS_FPU_WRITE_ST1)) && s.fpu_st_latency[1] && s.fpu_st_latency[1] >= w)
            w = s.fpu_st_latency[1];
        const int sti = s.fpu_st_latency[fetchdat & 7];
        if ((d & (DEPS_FPU_WRITE_ST1 | DEPS_FPU_READ_STI)) && sti && sti >= w)
            w = sti;
    }
    // A negative decode_delay is decode time gained while the previous instruction ran. Prefixes
    // use it up first and only the excess is charged: -2 with three prefixes costs 1 cycle.
    const int t = s.decode_delay + off;
    const int tp = t > 0 ? t : 0;
    const int elapsed = w + tp;
    // The wait and decode cycles bring pending results closer, stopping at 0. This has to come
    // before the new latencies are stored, or they would be aged by time that passed before they
    // began.
    s.fpu_latency = s.fpu_latency > elapsed ? s.fpu_latency - elapsed : 0;
    for (int &l : s.fpu_st_latency)
        l = l > elapsed ? l - elapsed : 0;

    const int lat = (int)((e >> 8) & 0xFF), ovl = (int)((e >> 16) & 0xFF);
    int c;
    // For x87 only the part that cannot overlap is charged here: F(3, 2, 2) gives 3 - 2 = 1. Bit 8
    // of op_32 selects the 32-bit count, and the last mask strips the pairing class from bits 26
    // up.
    if (e & WC2_FPU)
        c = (int)(e & 0xFF) - lat;
    else if (e & WC2_BY_SIZE)
        c = (op_32 & 0x100) ? (int)((e >> 8) & 0xFF) : (int)(e & 0xFF);
    else
        c = (int)(e & 0x3FFFFFF);
    const int total = w + exec + c;
    codegen_block_cycles += total + tp;
    // Running for longer than one cycle lets the decoder get ahead: a total of 4 gives -3, a total
    // of 1 gives 0.
    s.decode_delay = 1 - total;

    // Pops come before the result latencies are stored, so the writes below use the register
    // numbers that hold after the instruction.
    if (d & DEPS_FPU_POP)
        fpu_pop(s, 1);
    if (d & DEPS_FPU_POP2)
        fpu_pop(s, 2);
    if (fpu)
        s.fpu_latency = lat - ovl;
    // Moves every latency up one place, from the top down so that none is overwritten before it is
    // copied. The new ST0 starts as ready unless a write flag below says otherwise.
    if (d & DEPS_FPU_PUSH) {
        for (int k = 7; k > 0; k--)
            s.fpu_st_latency[k] = s.fpu_st_latency[k - 1];
        s.fpu_st_latency[0] = 0;
    }
    if (d & DEPS_FPU_WRITE_ST0)
        s.fpu_st_latency[0] = lat;
    if (d & DEPS_FPU_WRITE_ST1)
        s.fpu_st_latency[1] = lat;
    if (d & DEPS_FPU_WRITE_STI) {
        // ST(i) is numbered before the pop, so it moves down by one: a write to ST(2) with a pop
        // lands in entry 1. Writing ST(0) and popping it gives -1, and nothing is stored.
        const int j = (int)(fetchdat & 7) - ((d & DEPS_FPU_POP) ? 1 : 0);
        if (j >= 0 && !(j == 0 && (d & DEPS_FPU_WRITE_ST0)) && !(j == 1 && (d & DEPS_FPU_WRITE_ST1)))
            s.fpu_st_latency[j] = lat;
    }
}

// No register write, decode time or held instruction carries over from the previous block.
void codegen_timing_winchip2_block_start()
{
    st.regmask_modified = 0;
    st.decode_delay_offset = 0;
    st.decode_delay = 0;
    u_pipe_full = false;
}

// Without this a leftover 0F would send the next instruction's opcode to the wrong table.
void codegen_timing_winchip2_start()
{
    last_prefix = 0;
}

void codegen_timing_winchip2_prefix(uint8_t prefix, uint32_t)
{
    // Each prefix adds a cycle of decode, except 0F, which is part of the opcode and only selects
    // the table.
    if (prefix != 0x0F)
        st.decode_delay_offset++;
    last_prefix = prefix;
}

// Either pairs the new instruction with the held one, or issues the held one alone and then holds
// or issues the new one. Cycles are therefore charged up to one instruction late.
void codegen_timing_winchip2_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    const codegen_timing_wc2_sel_t sel = codegen_timing_wc2_select(tables, last_prefix, opcode, fetchdat);
    const uint32_t e = sel.timings[sel.index];
    const uint64_t d = sel.deps[sel.index];
    // An even opcode is taken as the byte form, which changes what the register masks cover.
    const bool byte_op = !(opcode & 1);
    int exec_u = 0;
    if (u_pipe_full) {
        const int r = codegen_timing_read_mask(d, fetchdat, byte_op, op_32);
        if (can_pair(u_pipe_entry, e, r)) {
            // A pair costs as much as its slower half: a 1-cycle and a 2-cycle instruction take 2
            // cycles together.
            const uint32_t pe = (u_pipe_entry & 0xFF) > (e & 0xFF) ? u_pipe_entry : e;
            // Both halves are checked against the instruction before the pair, and a conflict in
            // either or both adds one cycle.
            const int exec = (codegen_timing_wc2_check_agi(st, d, fetchdat, op_32) ||
                              codegen_timing_wc2_check_agi(st, u_pipe_dep, u_pipe_fetchdat, u_pipe_op_32))
                                 ? 1
                                 : 0;
            // Dependencies and decode offset are passed as 0, as can_pair has already shown that
            // the prefixes of both are absorbed.
            codegen_timing_wc2_instruction(st, pe, 0, 0, 0, 0, exec);
            u_pipe_full = false;
            st.decode_delay_offset = 0;
            // The next instruction has to see the writes of both halves.
            st.regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op) | u_pipe_regmask;
            return;
        }
        exec_u = codegen_timing_wc2_check_agi(st, u_pipe_dep, u_pipe_fetchdat, u_pipe_op_32) != 0;
        // No pair, so the held instruction is issued first, with its own saved prefixes and
        // operand size. Its writes then become the last mask, against which the new instruction's
        // address is checked.
        codegen_timing_wc2_instruction(st, u_pipe_entry, u_pipe_dep, u_pipe_fetchdat, u_pipe_decode_delay_offset,
                                       u_pipe_op_32, exec_u);
        u_pipe_full = false;
        st.regmask_modified = u_pipe_regmask;
    }
    // Holds the instruction without charging it. regmask_modified is left alone, because the held
    // instruction must still be checked against the one before it.
    if (e & WC2_PAIR_MASK) {
        u_pipe_full = true;
        u_pipe_entry = e;
        u_pipe_dep = d;
        u_pipe_op_32 = op_32;
        u_pipe_fetchdat = fetchdat;
        u_pipe_regmask = codegen_timing_written_mask(d, fetchdat, byte_op);
        // Moves the prefix count to the held instruction, so that prefixes seen from here on count
        // for the next one.
        u_pipe_decode_delay_offset = st.decode_delay_offset;
        st.decode_delay_offset = 0;
        return;
    }
    const int exec = codegen_timing_wc2_check_agi(st, d, fetchdat, op_32) ? 1 : exec_u;
    codegen_timing_wc2_instruction(st, e, d, fetchdat, st.decode_delay_offset, op_32, exec);
    st.decode_delay_offset = 0;
    st.regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op);
}

// Issues an instruction still waiting for a partner; its cycles would otherwise be missing from
// the block. It has to run before codegen_block_cycles is read, as codegen_translate_end does.
void codegen_timing_winchip2_block_end()
{
    if (!u_pipe_full)
        return;
    const int exec = codegen_timing_wc2_check_agi(st, u_pipe_dep, u_pipe_fetchdat, u_pipe_op_32) != 0;
    codegen_timing_wc2_instruction(st, u_pipe_entry, u_pipe_dep, u_pipe_fetchdat, u_pipe_decode_delay_offset,
                                   u_pipe_op_32, exec);
    u_pipe_full = false;
}

int codegen_timing_winchip2_jump_cycles()
{
    return 0;
}

// Initialised by position, in the order of the members of codegen_timing_t.
const codegen_timing_t codegen_timing_winchip2 = {
    codegen_timing_winchip2_start,       codegen_timing_winchip2_prefix,
    codegen_timing_winchip2_opcode,      codegen_timing_winchip2_block_start,
    codegen_timing_winchip2_block_end,   codegen_timing_winchip2_jump_cycles,
};
