// Cyrix cycle models: the 6x86's X and Y pipes with a two-level address interlock, and the
// Cyrix III, which issues one instruction at a time with x87 latency bookkeeping.
#include "codegen/codegen_timing_686.h"

#include "codegen/codegen_timing_486.h"
#include "codegen/codegen_timing_winchip2.h"
#include "core/log.h"

namespace {

// ---- 6x86 ----

constexpr uint32_t BY_SIZE = 0x80000000u, CLS_X = 0x20000000u, CLS_Y = 0x40000000u,
                   CLS_XY = CLS_X | CLS_Y;
// May only go first in a pair. Two such entries cannot pair, since the second needs CLS_Y.
constexpr uint32_t X(int n) { return CLS_X | (uint32_t)n; }
// May only go second; with no partner waiting it issues alone.
constexpr uint32_t Y(int n) { return CLS_Y | (uint32_t)n; }
// May take either place in a pair.
constexpr uint32_t XY(int n) { return CLS_XY | (uint32_t)n; }
// Counts for 16-bit and 32-bit operands, one byte each. It carries no class bit, so such an
// instruction issues alone.
constexpr uint32_t SZ(int w, int d) { return BY_SIZE | (uint32_t)w | ((uint32_t)d << 8); }

using table256 = timing_table_t<uint32_t, 256>;
using table8 = timing_table_t<uint32_t, 8>;

// Entries combine a cycle count in the low 16 bits with the class bits on top. Shifts have three
// tables because the cost depends on where the count comes from: an immediate, the constant one,
// or CL.
struct tables686_t {
    table256 main, t0f;
    table8 g8x, g81, shift_imm, shift, shift_cl, f6, f7, ff;
    table8 x87[8];
    std::array<uint32_t, 64> d9_reg, db_reg;
};

// Fills the tables from zero. An entry without a class issues alone, and one never set costs no
// cycles; that suits the prefixes and group opcodes, which are charged through the decode delay
// and the group tables.
tables686_t make_686()
{
    tables686_t t{};
    table256 &m = t.main;
    for (int row = 0; row < 0x40; row += 8)
        m.set(row, row + 5, XY(1));
    for (int op : {0x06, 0x0E, 0x16, 0x1E})
        m.set(op, op, 1);
    for (int op : {0x07, 0x17, 0x1F})
        m.set(op, op, 3);
    for (int op : {0x27, 0x2F, 0x37, 0x3F})
        m.set(op, op, 7);
    m.set(0x40, 0x5F, XY(1));
    m.set(0x60, 0x61, 6);
    m.set(0x62, 0x62, 11);
    m.set(0x63, 0x63, 9);
    m.set(0x68, 0x68, XY(1));
    m.set(0x6A, 0x6A, XY(1));
    m.set(0x69, 0x69, 10, XY(10));
    m.set(0x6B, 0x6B, 10, XY(10));
    m.set(0x6C, 0x6F, 14);
    // Conditional jumps can only be second, so a compare and the jump behind it may share a cycle
    // if the jump reads nothing the compare wrote.
    m.set(0x70, 0x7F, Y(1));
    m.set(0x84, 0x85, XY(1));
    m.set(0x86, 0x87, XY(2));
    m.set(0x88, 0x8D, XY(1));
    m.set(0x8E, 0x8E, 3);
    m.set(0x8F, 0x90, XY(1));
    m.set(0x91, 0x97, XY(2));
    m.set(0x98, 0x98, XY(3));
    m.set(0x99, 0x99, XY(2));
    m.set(0x9A, 0x9A, 4);
    m.set(0x9B, 0x9B, 5);
    m.set(0x9C, 0x9C, XY(2));
    m.set(0x9D, 0x9D, XY(9));
    m.set(0x9E, 0x9E, XY(1));
    m.set(0x9F, 0x9F, XY(2));
    m.set(0xA0, 0xA3, XY(1));
    m.set(0xA4, 0xA5, 4);
    m.set(0xA6, 0xA7, 5);
    m.set(0xA8, 0xA9, XY(1));
    m.set(0xAA, 0xAB, 2);
    m.set(0xAC, 0xAD, 3);
    m.set(0xAE, 0xAF, 2);
    m.set(0xB0, 0xBF, XY(1));
    m.set(0xC2, 0xC2, Y(3));
    m.set(0xC3, 0xC3, Y(2));
    m.set(0xC4, 0xC5, XY(4), 4);
    m.set(0xC6, 0xC7, XY(1));
    m.set(0xC8, 0xC8, XY(10), XY(13));
    m.set(0xC9, 0xC9, XY(4));
    m.set(0xCA, 0xCB, 4);
    m.set(0xCC, 0xCC, 13);
    m.set(0xCD, 0xCD, 16);
    m.set(0xCE, 0xCE, 4);
    m.set(0xCF, 0xCF, 10);
    m.set(0xD4, 0xD4, XY(18));
    m.set(0xD5, 0xD5, XY(7));
    m.set(0xD6, 0xD6, XY(2));
    m.set(0xD7, 0xD7, XY(4));
    m.set(0xE0, 0xE3, Y(1));
    m.set(0xE4, 0xE7, 14);
    m.set(0xEC, 0xEF, 14);
    m.set(0xE8, 0xE9, Y(1));
    m.set(0xEB, 0xEB, Y(1));
    m.set(0xEA, 0xEA, 1);
    m.set(0xF4, 0xF4, 5, 4);
    m.set(0xF5, 0xF5, XY(2));
    m.set(0xF8, 0xF9, XY(1));
    m.set(0xFA, 0xFD, XY(7));
    m.set(0xFE, 0xFE, XY(1));

    // 0F: the system instructions count as on the 486.
    const timing_table_t<uint64_t, 256> base = codegen_timing_486_0f_table(false);
    // The 486 counts carry no class bits, so these instructions issue alone. Tags and size pairs
    // lie above 10000, mean nothing in this format and become 0; the lines below give those
    // opcodes real entries, so this copy has to come first. Calling the table function instead of
    // reading the 486 model's table object keeps this independent of the start-up order of the two
    // files.
    for (int i = 0; i < 256; i++) {
        t.t0f.mem[i] = base.mem[i] <= 10000 ? (uint32_t)base.mem[i] : 0;
        t.t0f.reg[i] = base.reg[i] <= 10000 ? (uint32_t)base.reg[i] : 0;
    }
    table256 &z = t.t0f;
    z.set(0x40, 0x4F, XY(1));
    for (auto [a, b] : {std::pair{0x60, 0x6B}, {0x6E, 0x6F}, {0x71, 0x76}, {0x7E, 0x7F}, {0xD1, 0xD3},
                        {0xD5, 0xD5}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE1, 0xE2},
                        {0xE5, 0xE5}, {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF1, 0xF3},
                        {0xF5, 0xF5}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        z.set(a, b, X(1));
    z.set(0x80, 0x8F, Y(1));
    z.set(0x90, 0x9F, XY(1));
    z.set(0xA0, 0xA0, XY(3));
    z.set(0xA1, 0xA1, XY(1));
    z.set(0xA2, 0xA2, XY(12));
    z.set(0xA3, 0xA3, XY(5));
    z.set(0xA4, 0xA4, XY(4));
    z.set(0xA5, 0xA5, XY(5));
    z.set(0xA8, 0xA8, XY(3));
    z.set(0xA9, 0xA9, XY(1));
    z.set(0xAB, 0xAB, XY(5));
    z.set(0xAC, 0xAC, 4);
    z.set(0xAD, 0xAD, 5);
    z.set(0xAF, 0xAF, 10);
    z.set(0xB0, 0xB1, 11);
    z.set(0xB2, 0xB2, 4);
    z.set(0xB4, 0xB5, 4);
    z.set(0xB3, 0xB3, XY(5));
    z.set(0xB6, 0xB7, XY(1));
    z.set(0xBA, 0xBA, XY(3));
    z.set(0xBB, 0xBB, XY(5));
    z.set(0xBC, 0xBD, XY(3));
    z.set(0xBE, 0xBE, XY(1));
    z.set(0xC0, 0xC1, 2, 4);
    z.set(0xC8, 0xCF, XY(4), 1);

    for (int i = 0; i < 8; i++) {
        t.g8x.set(i, i, XY(1));
        t.g81.set(i, i, XY(1));
    }
    // Entries 2 and 3 are the rotates through carry; with an immediate count they take 3 and 4
    // cycles on a register, but 8 and 9 in memory.
    t.shift_imm.reg = {XY(1), XY(1), XY(3), XY(4), XY(1), XY(1), XY(1), XY(1)};
    t.shift_imm.mem = {XY(1), XY(1), XY(8), XY(9), XY(1), XY(1), XY(1), XY(1)};
    // Shifts by one use the register costs for both forms, so shift_imm.reg must already be
    // filled.
    t.shift.reg = t.shift.mem = t.shift_imm.reg;
    t.shift_cl.reg = t.shift_cl.mem = {XY(2), XY(2), XY(8), XY(9), XY(2), XY(2), XY(2), XY(2)};
    t.f6.reg = t.f6.mem = {XY(1), 0, XY(1), XY(1), 4, 4, 18, 18};
    // The 32-bit divide, entry 6, costs 27 cycles and the 16-bit one 19.
    t.f7.reg = t.f7.mem = {XY(1), 0, XY(1), XY(1), SZ(4, 10), SZ(4, 10), SZ(19, 27), SZ(22, 30)};
    t.ff.reg = {XY(1), XY(1), Y(1), XY(5), Y(1), XY(5), XY(2), 0};
    t.ff.mem = {XY(1), XY(1), Y(3), 5, Y(3), 5, XY(1), 0};

    // x87: every instruction may go first in a pair.
    auto x8 = [](std::array<uint32_t, 8> v) {
        // Zero entries stay without a class. With one they would become pairable at zero cycles,
        // which the opcode step treats as fatal if both halves are zero.
        for (uint32_t &e : v)
            if (e)
                e |= CLS_X;
        return v;
    };
    t.x87[0].reg = t.x87[0].mem = x8({7, 6, 4, 4, 7, 7, 34, 34});
    t.x87[4].reg = x8({7, 7, 0, 0, 7, 7, 34, 34});
    t.x87[4].mem = x8({7, 7, 7, 7, 7, 7, 34, 34});
    t.x87[6].reg = x8({7, 7, 0, 7, 7, 7, 34, 34});
    t.x87[6].mem = x8({12, 11, 10, 10, 27, 27, 38, 38});
    t.x87[2].mem = x8({12, 11, 10, 10, 29, 27, 38, 48});
    t.x87[2].reg = x8({4, 4, 4, 4, 0, 5, 0, 0});
    auto &d9 = t.d9_reg;
    auto set = [](std::array<uint32_t, 64> &a, int lo, int hi, int v) {
        for (int i = lo; i <= hi; i++)
            a[i] = X(v);
    };
    set(d9, 0x00, 0x07, 2);
    set(d9, 0x08, 0x0F, 3);
    set(d9, 0x10, 0x10, 2);
    set(d9, 0x18, 0x21, 2);
    set(d9, 0x24, 0x25, 4);
    set(d9, 0x28, 0x2E, 4);
    set(d9, 0x30, 0x30, 92);
    set(d9, 0x31, 0x31, 170);
    set(d9, 0x32, 0x32, 129);
    set(d9, 0x33, 0x33, 161);
    set(d9, 0x36, 0x36, 4);
    set(d9, 0x37, 0x37, 2);
    set(d9, 0x38, 0x38, 91);
    set(d9, 0x3A, 0x3A, 60);
    set(d9, 0x3B, 0x3B, 161);
    set(d9, 0x3C, 0x3C, 20);
    set(d9, 0x3D, 0x3D, 14);
    set(d9, 0x3E, 0x3E, 140);
    set(d9, 0x3F, 0x3F, 141);
    t.x87[1].mem = x8({2, 0, 2, 2, 30, 4, 24, 5});
    t.x87[3].mem = x8({2, 0, 2, 2, 0, 2, 0, 2});
    set(t.db_reg, 0x00, 0x1F, 4);
    set(t.db_reg, 0x21, 0x21, 2);
    set(t.db_reg, 0x22, 0x22, 5);
    set(t.db_reg, 0x23, 0x23, 8);
    set(t.db_reg, 0x24, 0x25, 2);
    t.x87[5].mem = x8({2, 0, 2, 2, 72, 0, 67, 2});
    t.x87[5].reg = x8({3, 0, 2, 2, 4, 4, 0, 0});
    t.x87[7].mem = x8({8, 0, 10, 13, 0, 8, 63, 13});
    t.x87[7].reg = x8({0, 0, 0, 0, 6, 0, 0, 0});
    return t;
}

// Stays unchanged after start-up, so prev_timings may point into it from one instruction to the
// next.
const tables686_t t686 = make_686();

// Cycles by which decoding lags behind execution. It can go negative after a long instruction;
// charged_decode_delay then counts it as zero.
int decode_delay;
uint8_t last_prefix;
// What the latest issued instruction or pair wrote, and what the one before it wrote: the two
// levels of the address interlock.
int regmask_modified, last_regmask_modified;
// Set while an instruction that may go first waits for a partner. The fields below describe it,
// and its cycles are not booked yet.
bool prev_full;
int prev_opcode;
const uint32_t *prev_timings;
const uint64_t *prev_deps;
uint32_t prev_fetchdat;
int prev_op_32, prev_regmask;

// A size entry is split by bit 8 of op_32: SZ(4, 10) gives 4 or 10. In the other entries the mask
// strips the class bits.
int count_of(uint32_t e, int op_32)
{
    if (e & BY_SIZE)
        return (op_32 & 0x100) ? (int)((e >> 8) & 0xFF) : (int)(e & 0xFF);
    return (int)(e & 0xFFFF);
}

// Gives 2 stall cycles when an address or stack register was written by the latest issue, 1 when
// by the one before, else 0. The two-cycle case also clears regmask_modified, so the same write
// does not stall again. Because of this side effect the order of calls matters, and a call cannot
// be repeated just to read the result.
int check_agi(const uint64_t *deps, int i, uint32_t fetchdat, int op_32)
{
    const int m = codegen_timing_addr_mask(deps[i], fetchdat, op_32) | ((deps[i] & DEPS_STACK) ? REGMASK_STACK : 0);
    if (m & regmask_modified) {
        regmask_modified = 0;
        return 2;
    }
    return (m & last_regmask_modified) ? 1 : 0;
}

int charged_decode_delay()
{
    return decode_delay > 0 ? decode_delay : 0;
}

bool has_class(uint32_t e) { return !(e & BY_SIZE) && (e & CLS_XY); }

} // namespace

// Forgets a waiting instruction without booking it, so codegen_timing_686_block_end must have
// closed the previous block.
void codegen_timing_686_block_start()
{
    decode_delay = 0;
    prev_full = false;
    last_regmask_modified = 0;
    regmask_modified = 0;
}

// Resets only what belongs to one instruction. prev_full and the register masks survive, or no
// pair could form across two instructions.
void codegen_timing_686_start()
{
    decode_delay = 0;
    last_prefix = 0;
}

void codegen_timing_686_prefix(uint8_t prefix, uint32_t fetchdat)
{
    // An x87 escape decodes for free, and so does 0F in front of a near conditional jump: fetchdat
    // begins with the second opcode byte, so 0F 84 passes the test with 0x84. Any other prefix,
    // including 0F elsewhere, adds a cycle.
    const bool free = (prefix >= 0xD8 && prefix <= 0xDF) || (prefix == 0x0F && (fetchdat & 0xF0) == 0x80);
    if (!free)
        decode_delay++;
    last_prefix = prefix;
}

// Works one instruction behind. An instruction that may go first is only remembered; the next call
// either books both as a pair, or books the waiting one alone and then handles the new one as if
// none had waited.
void codegen_timing_686_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    const codegen_timing_sel_t s = codegen_timing_select(last_prefix, opcode, fetchdat, true);
    const tables686_t &t = t686;
    const uint32_t *tt = nullptr;
    // Each kind must set tt, which is dereferenced right after the switch, so a new kind needs a
    // case here.
    switch (s.kind) {
    case TIMING_MAIN:
        tt = t.main.pick(s.mod3);
        break;
    case TIMING_0F:
        tt = t.t0f.pick(s.mod3);
        break;
    case TIMING_X87:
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
        if (s.group_op == 0xC0 || s.group_op == 0xC1)
            tt = t.shift_imm.pick(s.mod3);
        else if (s.group_op == 0xD0 || s.group_op == 0xD1)
            tt = t.shift.pick(s.mod3);
        else
            tt = t.shift_cl.pick(s.mod3);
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
    const uint32_t e = tt[s.index];
    const uint64_t d = s.deps[s.index];
    const bool byte_op = !(opcode & 1);
    // With prefixes 66 and 0F before AF the delay is 2, and 1 remains. A negative value is reset
    // to 0 here too.
    decode_delay = decode_delay > 0 ? decode_delay - 1 : 0; // one prefix per instruction is free

    if (prev_full) {
        const uint32_t pe = prev_timings[prev_opcode];
        // Collects what the new instruction reads. If the waiting one writes any of it, they
        // cannot run side by side. The stack pointer and REGMASK_MMX are added for the
        // instructions marked as depending on them.
        int r = codegen_timing_read_mask(d, fetchdat, byte_op, op_32);
        if (d & (DEPS_MMX_SHIFT | DEPS_MMX_MUL))
            r |= REGMASK_MMX;
        if (d & DEPS_STACK)
            r |= REGMASK_STACK;
        // Must run before the masks move on below, as the waiting instruction is checked against
        // what was issued before it.
        const int agi_prev = check_agi(prev_deps, prev_opcode, prev_fetchdat, prev_op_32);
        // No pair: the new instruction has no class, may only go first, or needs a result of the
        // waiting one.
        if (!has_class(e) || (e & CLS_XY) == CLS_X || (prev_regmask & r)) {
            const int c = count_of(pe, prev_op_32);
            codegen_block_cycles += c + agi_prev + charged_decode_delay();
            // Execution hides decoding: a four-cycle instruction without a stall leaves -3, a
            // one-cycle one leaves 0. The old delay was booked just above, so overwriting it keeps
            // it from being charged again with the new instruction.
            decode_delay = agi_prev - c + 1;
            prev_full = false;
            // Moves the masks back one level, so the new instruction, handled further down, sees
            // the waiting one's writes as the latest and stalls two cycles if it addresses through
            // them.
            last_regmask_modified = regmask_modified;
            regmask_modified = prev_regmask;
        } else {
            const int cu = count_of(pe, prev_op_32), cv = count_of(e, op_32);
            // Both halves start together, so the pair lasts as long as the slower one: counts of 1
            // and 3 give 3 cycles, not 4.
            const int c = cu > cv ? cu : cv;
            // The table builders give a class only to nonzero counts, so reaching this means that
            // a wrong table entry was added.
            if (!c) {
                fatal("Pairable 0 cycles! %02x %02x\n", s.index, prev_opcode);
                return;
            }
            const int agi = check_agi(s.deps, s.index, fetchdat, op_32);
            codegen_block_cycles += c + agi;
            decode_delay = agi - c + 1;
            last_regmask_modified = regmask_modified;
            // The pair counts as one issue, so its writes are merged into a single interlock
            // level.
            regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op) | prev_regmask;
            prev_full = false;
            return;
        }
    }
    // Keeps the instruction back and books nothing yet. Its cycles follow with the next opcode or
    // at the block's end, and its writes enter the masks only then.
    if (has_class(e) && (e & CLS_X)) {
        prev_full = true;
        prev_opcode = s.index;
        prev_timings = tt;
        prev_deps = s.deps;
        prev_fetchdat = fetchdat;
        prev_op_32 = op_32;
        prev_regmask = codegen_timing_written_mask(d, fetchdat, byte_op);
        return;
    }
    // Issues alone: entries without a class, size entries, and second-only instructions that found
    // no partner.
    const int agi = check_agi(s.deps, s.index, fetchdat, op_32);
    const int c = count_of(e, op_32);
    codegen_block_cycles += c + agi + charged_decode_delay();
    decode_delay = agi - c + 1;
    last_regmask_modified = regmask_modified;
    regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op);
}

// Books an instruction still waiting for a partner. Without this call the cycles of a block's last
// pairable instruction would be lost.
void codegen_timing_686_block_end()
{
    if (!prev_full)
        return;
    codegen_block_cycles += count_of(prev_timings[prev_opcode], prev_op_32) + charged_decode_delay();
    prev_full = false;
}

int codegen_timing_686_jump_cycles()
{
    return 0;
}

const codegen_timing_t codegen_timing_686 = {
    codegen_timing_686_start,       codegen_timing_686_prefix,    codegen_timing_686_opcode,
    codegen_timing_686_block_start, codegen_timing_686_block_end, codegen_timing_686_jump_cycles,
};

// ---- Cyrix III ----

namespace {

// The total comes first, then latency and overlap, both zero unless given; F(2) is a plain
// two-cycle x87 instruction.
constexpr uint32_t F(int tot, int lat = 0, int ovl = 0) { return WC2_F(tot, lat, ovl); }

// Starts from a copy of the WinChip 2 tables, so the changes below do not reach that model.
codegen_timing_wc2_tables_t make_cyrixiii()
{
    const codegen_timing_wc2_tables_t &wc2 = codegen_timing_winchip2_tables();
    codegen_timing_wc2_tables_t t = wc2; // 0F, F6, F7, FF and most of the x87 tables
    timing_table_t<uint32_t, 256> &m = t.main;
    // Clears the copied main table first, or opcodes not listed below would keep their WinChip 2
    // costs.
    m = {};
    for (int row = 0; row < 0x40; row += 8)
        m.set(row, row + 5, 1);
    for (int op : {0x06, 0x0E, 0x16, 0x1E})
        m.set(op, op, 2);
    for (int op : {0x07, 0x17, 0x1F, 0x27, 0x2F})
        m.set(op, op, 3);
    m.set(0x37, 0x37, 2);
    m.set(0x3F, 0x3F, 2);
    for (int op : {0x26, 0x2E, 0x36, 0x3E})
        m.set(op, op, 1);
    m.set(0x40, 0x5F, 1);
    m.set(0x60, 0x60, 11);
    m.set(0x61, 0x61, 9);
    m.set(0x62, 0x62, 7);
    m.set(0x63, 0x63, 9);
    m.set(0x64, 0x65, 4);
    m.set(0x66, 0x68, 1);
    m.set(0x69, 0x69, WC2_SZ(17, 25), WC2_SZ(14, 25));
    m.set(0x6A, 0x6A, 1);
    m.set(0x6B, 0x6B, WC2_SZ(17, 20));
    m.set(0x6C, 0x6F, 17);
    m.set(0x70, 0x83, 1);
    m.set(0x84, 0x85, 2, 1);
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
    m.set(0xB0, 0xC1, 1);
    m.set(0xC2, 0xC3, 5);
    m.set(0xC4, 0xC5, 6);
    m.set(0xC6, 0xC7, 1);
    m.set(0xC8, 0xC8, 14);
    m.set(0xC9, 0xC9, 5);
    m.set(0xCE, 0xCE, 3);
    m.set(0xD0, 0xD3, 1);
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
    for (int i = 0; i < 8; i++) {
        t.g8x.set(i, i, 2);
        t.g81.set(i, i, 2);
    }
    t.shift.reg = {3, 3, 9, 9, 3, 3, 3, 3};
    t.shift.mem = {7, 7, 10, 10, 7, 7, 7, 7};

    // Addition and multiplication share one entry, and a divide has nearly its whole total as
    // latency.
    const uint32_t add = F(4, 2, 2), div = F(39, 38, 2), com = F(2);
    t.x87[0].reg = t.x87[0].mem = t.x87[4].mem = {add, add, com, com, add, add, div, div};
    t.x87[4].reg = {add, add, 0, 0, add, add, div, div};
    t.x87[6].reg = {add, add, 0, com, add, add, div, div};
    auto &d9 = t.d9_reg;
    for (int i = 0; i < 8; i++)
        d9[i] = d9[0x08 + i] = d9[0x18 + i] = F(2);
    for (int i : {0x20, 0x21, 0x24, 0x28, 0x2E, 0x36, 0x37})
        d9[i] = F(2);
    // Only single entries are replaced from here on; the rest of these rows keeps the WinChip 2
    // values.
    t.x87[1].mem[0] = F(2);
    t.x87[5].mem[0] = F(2);
    t.x87[2].reg[5] = F(2);
    t.db_reg[0x21] = t.db_reg[0x24] = t.db_reg[0x25] = F(2);
    for (int i : {0, 2, 3, 4, 5})
        t.x87[5].reg[i] = F(2);
    return t;
}

// Built on the first call, not at start-up, so the WinChip 2 tables are asked for only when this
// model is used.
const codegen_timing_wc2_tables_t &cyrixiii_tables()
{
    static const codegen_timing_wc2_tables_t t = make_cyrixiii();
    return t;
}

codegen_timing_wc2_state_t c3;
uint8_t c3_last_prefix;

} // namespace

// Clears the written registers and the decode state, so nothing from the previous block delays the
// first instruction of this one.
void codegen_timing_cyrixiii_block_start()
{
    c3.regmask_modified = 0;
    c3.decode_delay_offset = 0;
    c3.decode_delay = 0;
}

// The prefix count is not reset here; the opcode step clears it once it has been used.
void codegen_timing_cyrixiii_start()
{
    c3_last_prefix = 0;
}

void codegen_timing_cyrixiii_prefix(uint8_t prefix, uint32_t)
{
    // Each prefix but 0F adds one to the decode offset; unlike on the 6x86, x87 escapes are not
    // exempt.
    if (prefix != 0x0F)
        c3.decode_delay_offset++;
    c3_last_prefix = prefix;
}

void codegen_timing_cyrixiii_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    const codegen_timing_wc2_sel_t sel =
        codegen_timing_wc2_select(cyrixiii_tables(), c3_last_prefix, opcode, fetchdat);
    const uint32_t e = sel.timings[sel.index];
    const uint64_t d = sel.deps[sel.index];
    // An address interlock costs one cycle. The check needs the previous instruction's writes, so
    // it must come before regmask_modified is replaced below.
    const int exec = codegen_timing_wc2_check_agi(c3, d, fetchdat, op_32) ? 1 : 0;
    codegen_timing_wc2_instruction(c3, e, d, fetchdat, c3.decode_delay_offset, op_32, exec);
    c3.decode_delay_offset = 0;
    c3.regmask_modified = codegen_timing_written_mask(d, fetchdat, !(opcode & 1));
}

// No instruction is held back for pairing, so nothing is left to book.
void codegen_timing_cyrixiii_block_end() {}

int codegen_timing_cyrixiii_jump_cycles()
{
    return 0;
}

const codegen_timing_t codegen_timing_cyrixiii = {
    codegen_timing_cyrixiii_start,       codegen_timing_cyrixiii_prefix,
    codegen_timing_cyrixiii_opcode,      codegen_timing_cyrixiii_block_start,
    codegen_timing_cyrixiii_block_end,   codegen_timing_cyrixiii_jump_cycles,
};
