// The 486 cycle model (also every CPU older than the WinChip): table counts plus a
// one-cycle address interlock on the register the previous instruction wrote.
#include "codegen/codegen_timing_486.h"

#include "cpu/cpu.h"

// Turns instruction bytes into 486 cycle counts for the block being translated. Table entries hold
// a plain count, a pair chosen by operand size, or a tag that is looked up in the CPU's timing
// variables only when it is decoded. Prefix costs gather in the state's timing_count; the opcode
// step adds its own cost and the interlock, then books the sum in codegen_block_cycles. Block
// start must clear the register mask and instruction start the count and prefix before these steps
// run. The family functions take state and tables as arguments, so another model can run them on
// its own.
int codegen_timing_486_decode(uint64_t entry, int op_32)
{
    // The limit is inclusive because 0F 09 is entered as 10000, the largest plain count; a bigger
    // number would fall through to the tags and decode as 0.
    if (entry <= 10000)
        return (int)entry;
    // A size pair keeps its 16-bit count in the low byte and its 32-bit count in the next one, so
    // neither may exceed 255. P(17, 25) gives 17 with bit 8 of op_32 clear and 25 with it set.
    if (entry >= 0xFFFFFFFFFFFF0000ull)
        return (op_32 & 0x100) ? (int)((entry >> 8) & 0xFF) : (int)(entry & 0xFF);
    switch (entry) {
    case TIMING_RR:
        return timing_rr;
    case TIMING_RM:
        return timing_rm;
    case TIMING_MR:
        return timing_mr;
    case TIMING_MM:
        return timing_mm;
    case TIMING_BNT:
        return timing_bnt;
    case TIMING_INT:
        return timing_int;
    // An unknown tag costs nothing rather than stopping the translation.
    default:
        return 0;
    }
}

// Looks the prefix up in the memory column, as no ModRM byte applies to it, and remembers it so
// that the opcode step selects the right table. With several prefixes the costs add up, but only
// the last one is remembered.
void codegen_timing_486_family_prefix(codegen_timing_486_state_t &st, const codegen_timing_486_tables_t &t,
                                      uint8_t prefix)
{
    st.timing_count += codegen_timing_486_decode(t.main.mem[prefix], 0);
    st.last_prefix = prefix;
}

// Selects the table from the last prefix, the opcode and the bytes behind it, then books the whole
// instruction. timing_count is not cleared afterwards, so codegen_timing_486_start has to run
// before the next instruction or these cycles are booked again.
void codegen_timing_486_family_opcode(codegen_timing_486_state_t &st, const codegen_timing_486_tables_t &t,
                                      uint8_t opcode, uint32_t fetchdat, int op_32)
{
    const codegen_timing_sel_t s = codegen_timing_select(st.last_prefix, opcode, fetchdat, false);
    const uint64_t d = s.deps[s.index];
    uint64_t e = 0;
    switch (s.kind) {
    case TIMING_MAIN:
        e = t.main.pick(s.mod3)[s.index];
        break;
    case TIMING_0F:
        e = t.t0f.pick(s.mod3)[s.index];
        break;
    case TIMING_X87:
        // Register forms of D9 and DB encode separate instructions in the low six ModRM bits, so
        // they have 64-entry tables. The other forms need one entry per reg field: escape DC, for
        // instance, uses x87[4].
        if (s.mod3 && s.escape == 0xD9)
            e = t.d9_reg[s.index];
        else if (s.mod3 && s.escape == 0xDB)
            e = t.db_reg[s.index];
        else
            e = t.x87[s.escape & 7].pick(s.mod3)[s.index];
        break;
    case TIMING_GRP1:
        e = t.grp1[s.index];
        break;
    case TIMING_SHIFT:
        e = t.shift.pick(s.mod3)[s.index];
        break;
    case TIMING_F6:
        e = t.f6.pick(s.mod3)[s.index];
        break;
    case TIMING_F7:
        e = t.f7.pick(s.mod3)[s.index];
        break;
    case TIMING_FF:
        e = t.ff.pick(s.mod3)[s.index];
        break;
    }
    st.timing_count += codegen_timing_486_decode(e, op_32);
    // Besides the registers that form the address, an instruction marked DEPS_STACK depends on the
    // stack pointer. The stall is one cycle however many registers overlap.
    const int stall = codegen_timing_addr_mask(d, fetchdat, op_32) | ((d & DEPS_STACK) ? REGMASK_STACK : 0);
    if (st.regmask_modified & stall)
        st.timing_count += 1;
    codegen_block_cycles += st.timing_count;
    // The mask is replaced, not merged, so a write stalls only the instruction right behind it.
    // This must follow the stall test, which needs the previous instruction's writes.
    st.regmask_modified = codegen_timing_written_mask(d, fetchdat, !(opcode & 1));
}

namespace {

constexpr uint64_t RR = TIMING_RR, RM = TIMING_RM, MR = TIMING_MR, MM = TIMING_MM, BNT = TIMING_BNT,
                   INT = TIMING_INT;
// The 16-bit count comes first, the 32-bit count second.
constexpr uint64_t P(int w, int d) { return TIMING_SIZE_PAIR(w, d); }

} // namespace

// Main and 0F tables, group tables, the 486 x87 tables; the WinChip reuses the first three.
timing_table_t<uint64_t, 256> codegen_timing_486_main_table(bool winchip)
{
    timing_table_t<uint64_t, 256> m{};
    // The eight arithmetic groups share one layout: r/m with register, register with r/m, then
    // accumulator with immediate. The last two columns are segment pushes and pops, which hold
    // only for the low rows; the lines below overwrite the others, so they must come after this
    // loop.
    for (int row = 0; row < 0x40; row += 8) {
        m.set(row, row + 1, MR, RR);
        m.set(row + 2, row + 3, RM, RR);
        m.set(row + 4, row + 5, RR);
        m.set(row + 6, row + 6, 2);
        m.set(row + 7, row + 7, 3);
    }
    // The 0F escape passes through the prefix step and must add nothing, since the second byte's
    // table carries the cost.
    m.set(0x0F, 0x0F, 0);
    for (int op : {0x26, 0x2E, 0x36, 0x3E})
        m.set(op, op, 4);
    m.set(0x27, 0x27, 3);
    m.set(0x2F, 0x2F, 3);
    m.set(0x37, 0x37, 2);
    m.set(0x3F, 0x3F, 2);
    m.set(0x40, 0x4F, RR);
    m.set(0x50, 0x5F, 1);
    m.set(0x60, 0x60, 11);
    m.set(0x61, 0x61, 9);
    m.set(0x62, 0x62, 7);
    m.set(0x63, 0x63, 9);
    m.set(0x64, 0x65, 4);
    m.set(0x66, 0x67, 2);
    m.set(0x68, 0x68, 1);
    // The memory form comes first, the register form second: a 16-bit multiply takes 17 cycles
    // from memory and 14 from a register, a 32-bit one 25 either way.
    m.set(0x69, 0x69, P(17, 25), P(14, 25));
    m.set(0x6A, 0x6A, 1);
    m.set(0x6B, 0x6B, P(17, 20));
    m.set(0x6C, 0x6F, 17);
    m.set(0x70, 0x7F, BNT);
    m.set(0x80, 0x83, MR, RR);
    m.set(0x84, 0x85, RM, RR);
    m.set(0x86, 0x87, 5);
    m.set(0x88, 0x8B, 1);
    m.set(0x8C, 0x8C, 3, 2);
    m.set(0x8D, 0x8D, 1);
    m.set(0x8E, 0x8E, 5, 2);
    m.set(0x8F, 0x8F, 6, 1);
    m.set(0x90, 0x90, 1);
    m.set(0x91, 0x99, 3);
    m.set(0x9A, 0x9A, 0);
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
    m.set(0xB0, 0xBF, RR);
    m.set(0xC0, 0xC1, 4);
    m.set(0xC2, 0xC3, 5);
    m.set(0xC4, 0xC5, 6);
    m.set(0xC6, 0xC7, 1);
    m.set(0xC8, 0xC8, 14);
    m.set(0xC9, 0xC9, 5);
    m.set(0xCA, 0xCB, 0);
    m.set(0xCC, 0xCD, INT);
    m.set(0xCE, 0xCE, 3);
    m.set(0xCF, 0xCF, 0);
    m.set(0xD0, 0xD3, 4);
    m.set(0xD4, 0xD4, 15);
    m.set(0xD5, 0xD5, 14);
    m.set(0xD6, 0xD6, 2);
    m.set(0xD7, 0xD7, 4);
    // Zero here, as for F6, F7 and FF below, because the x87 and group tables charge these
    // opcodes.
    m.set(0xD8, 0xDF, 0);
    m.set(0xE0, 0xE2, 6);
    m.set(0xE3, 0xE3, 5);
    m.set(0xE4, 0xE5, 14);
    m.set(0xE6, 0xE7, 16);
    m.set(0xE8, 0xE9, 3);
    m.set(0xEA, 0xEA, 17);
    m.set(0xEB, 0xEB, 3);
    m.set(0xEC, 0xEF, 14);
    m.set(0xF0, 0xF0, 4);
    m.set(0xF1, 0xF3, 0);
    m.set(0xF4, 0xF4, 4);
    m.set(0xF5, 0xF5, 2);
    m.set(0xF6, 0xF7, 0);
    m.set(0xF8, 0xF9, 2);
    m.set(0xFA, 0xFA, 3);
    m.set(0xFB, 0xFD, 2);
    m.set(0xFE, 0xFE, 3);
    m.set(0xFF, 0xFF, 0);
    (void)winchip;
    return m;
}

timing_table_t<uint64_t, 256> codegen_timing_486_0f_table(bool winchip)
{
    timing_table_t<uint64_t, 256> t{};
    t.set(0x00, 0x00, 20);
    t.set(0x01, 0x02, 11);
    t.set(0x03, 0x03, 10);
    t.set(0x05, 0x05, 195);
    t.set(0x06, 0x06, 7);
    t.set(0x08, 0x08, 1000);
    t.set(0x09, 0x09, 10000);
    t.set(0x20, 0x25, 6);
    t.set(0x30, 0x30, 9);
    t.set(0x31, 0x31, 1);
    t.set(0x32, 0x32, 9);
    // The MMX instructions as inclusive ranges; opcodes in the gaps keep what other lines give
    // them, or zero.
    for (auto [a, b] : {std::pair{0x60, 0x6B}, {0x6E, 0x6F}, {0x71, 0x76}, {0x7E, 0x7F}, {0xD1, 0xD3},
                        {0xD5, 0xD5}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE1, 0xE2},
                        {0xE5, 0xE5}, {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF1, 0xF3},
                        {0xF5, 0xF5}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        t.set(a, b, RM, RR);
    t.set(0x77, 0x77, 100);
    t.set(0x80, 0x8F, BNT);
    t.set(0x90, 0xA1, 3);
    t.set(0xA2, 0xA2, 14);
    t.set(0xA3, 0xA3, 8);
    t.set(0xA4, 0xA4, 3);
    t.set(0xA5, 0xA5, 4);
    t.set(0xA8, 0xA9, 3);
    t.set(0xAB, 0xAB, 13);
    t.set(0xAC, 0xAD, 3);
    t.set(0xAF, 0xAF, P(18, 30));
    t.set(0xB0, 0xB1, 10);
    t.set(0xB2, 0xB2, 6);
    t.set(0xB3, 0xB3, 13);
    t.set(0xB4, 0xB5, 6);
    t.set(0xB6, 0xB7, 3);
    t.set(0xBA, 0xBA, 6);
    t.set(0xBB, 0xBB, 13);
    t.set(0xBC, 0xBD, 7);
    t.set(0xBE, 0xBF, 3);
    t.set(0xC0, 0xC1, 4);
    if (winchip)
        t.set(0xC7, 0xC7, 3);
    t.set(0xC8, 0xCF, 1);
    return t;
}

void codegen_timing_486_group_tables(codegen_timing_486_tables_t &t)
{
    // The index is the ModRM reg field. Entry 7 is CMP, which reads its operand without writing it
    // back.
    t.grp1 = {MR, MR, MR, MR, MR, MR, MR, RM};
    // Entries 2 and 3, the rotates through carry, cost more than the other shifts.
    t.shift.reg = {3, 3, 9, 9, 3, 3, 3, 3};
    t.shift.mem = {7, 7, 10, 10, 7, 7, 7, 7};
    t.f6.reg = {RR, 0, RR, RR, 13, 14, 16, 19};
    t.f6.mem = {RM, 0, MM, MM, 13, 14, 16, 19};
    // Multiply and divide depend on operand size: DIV, entry 6, takes 24 cycles for 16 bits and 40
    // for 32. Entry 1 stays zero.
    t.f7.reg = {RR, 0, RR, RR, 21, P(22, 38), P(24, 40), P(27, 43)};
    t.f7.mem = {RM, 0, MM, MM, 21, P(22, 38), P(24, 40), P(27, 43)};
    t.ff.reg = {RR, RR, 5, 0, 5, 0, 5, 0};
    t.ff.mem = {MM, MM, 5, 0, 5, 0, 5, 0};
}

namespace {

codegen_timing_486_tables_t make_tables()
{
    codegen_timing_486_tables_t t{};
    t.main = codegen_timing_486_main_table(false);
    t.t0f = codegen_timing_486_0f_table(false);
    codegen_timing_486_group_tables(t);
    t.x87[0].reg = {8, 16, 4, 4, 8, 8, 73, 73};
    // D8, DA, DC and DE share one memory row, since they do the same arithmetic on different
    // operand formats.
    for (int e : {0, 2, 4, 6})
        t.x87[e].mem = {8, 11, 4, 4, 8, 8, 73, 73};
    t.x87[1].mem = {3, 0, 7, 7, 34, 4, 67, 3};
    // Indexed by the low six ModRM bits: D9 FA, the square root, is entry 0x3A with 83 cycles.
    // Entries left out stay zero.
    auto &d9 = t.d9_reg;
    auto set = [](std::array<uint64_t, 64> &a, int lo, int hi, uint64_t v) {
        for (int i = lo; i <= hi; i++)
            a[i] = v;
    };
    set(d9, 0x00, 0x0F, 4);
    set(d9, 0x10, 0x10, 3);
    set(d9, 0x18, 0x1F, 3);
    set(d9, 0x20, 0x20, 6);
    set(d9, 0x21, 0x21, 3);
    set(d9, 0x24, 0x24, 4);
    set(d9, 0x25, 0x25, 8);
    set(d9, 0x28, 0x28, 4);
    set(d9, 0x29, 0x2D, 8);
    set(d9, 0x2E, 0x2E, 4);
    set(d9, 0x30, 0x30, 140);
    set(d9, 0x31, 0x31, 196);
    set(d9, 0x32, 0x32, 200);
    set(d9, 0x33, 0x33, 218);
    set(d9, 0x36, 0x37, 3);
    set(d9, 0x38, 0x38, 70);
    set(d9, 0x3A, 0x3A, 83);
    set(d9, 0x3B, 0x3B, 292);
    set(d9, 0x3C, 0x3C, 21);
    set(d9, 0x3D, 0x3D, 30);
    set(d9, 0x3E, 0x3F, 257);
    t.x87[2].reg = {0, 0, 0, 0, 0, 5, 0, 0};
    t.x87[3].mem = {9, 0, 28, 28, 0, 5, 0, 6};
    set(t.db_reg, 0x21, 0x21, 3);
    set(t.db_reg, 0x22, 0x22, 7);
    set(t.db_reg, 0x23, 0x23, 17);
    set(t.db_reg, 0x24, 0x25, 3);
    t.x87[4].reg = {8, 16, 0, 0, 8, 8, 73, 73};
    t.x87[5].mem = {3, 0, 8, 8, 131, 0, 154, 3};
    t.x87[5].reg = t.x87[7].reg = {3, 0, 3, 3, 4, 4, 0, 0};
    t.x87[6].reg = {8, 16, 0, 5, 8, 8, 73, 73};
    t.x87[7].mem = {13, 0, 29, 29, 0, 10, 172, 28};
    return t;
}

// Built once at start-up. That is early enough because the entries hold tags, not the values of
// timing_rr and the rest, which may be set later.
const codegen_timing_486_tables_t tables = make_tables();
codegen_timing_486_state_t state;

} // namespace

// Runs before each instruction's prefixes. regmask_modified is left alone, because the interlock
// must see what the previous instruction wrote.
void codegen_timing_486_start()
{
    state.timing_count = 0;
    state.last_prefix = 0;
}

void codegen_timing_486_prefix(uint8_t prefix, uint32_t)
{
    codegen_timing_486_family_prefix(state, tables, prefix);
}

void codegen_timing_486_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    codegen_timing_486_family_opcode(state, tables, opcode, fetchdat, op_32);
}

// A block does not know what ran before it, so its first instruction cannot stall.
void codegen_timing_486_block_start()
{
    state.regmask_modified = 0;
}

// Nothing is left to book: the opcode step charges each instruction at once.
void codegen_timing_486_block_end() {}

int codegen_timing_486_jump_cycles()
{
    return 0;
}

const codegen_timing_t codegen_timing_486 = {
    codegen_timing_486_start,       codegen_timing_486_prefix,    codegen_timing_486_opcode,
    codegen_timing_486_block_start, codegen_timing_486_block_end, codegen_timing_486_jump_cycles,
};
