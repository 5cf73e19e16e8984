// The Pentium cycle model: U/V pairing, prefix decode delay, the one-cycle address
// interlock and per-register x87 result latencies.
#include "codegen/codegen_timing_pentium.h"

#include "codegen/codegen_timing_486.h"
#include "core/log.h"
#include "cpu/cpu.h"

namespace {

// Estimates block cycles by packing cost, pairing class and x87 latency into 64-bit table entries
// and replaying instructions through two pipes. An instruction that may pair is held in the
// u_pipe_ variables without being charged; the next opcode call then merges with it or charges it
// alone. Stalls carry over between instructions through decode_delay, regmask_modified and the x87
// countdowns. Within a block, start, prefixes and opcode are called in that order per instruction,
// and block end must follow the last one to charge an instruction still held.
constexpr uint64_t PAIR_NP = 0, PAIR_U = 1ull << 29, PAIR_V = 2ull << 29, PAIR_UV = 3ull << 29,
                   PAIR_FPU = 4ull << 29, PAIR_FX = 5ull << 29, PAIR_FXCH = 6ull << 29;
// The class bits can be tested one by one: bit 29 allows the U pipe, bit 30 the V pipe, and bit 31
// marks x87. PAIR_FX is 5, so x87 that may wait in U; PAIR_FXCH is 6, so x87 that may follow in V;
// PAIR_FPU is 4 and does neither.
constexpr uint64_t PAIR_MASK = 7ull << 29;
constexpr uint64_t CYCLES_HAS_MULTI = 1ull << 28;
constexpr uint64_t PAIR_IMM8 = 1 << 2, PAIR_IMM = 2 << 2, PAIR_IMM_MASK = 3 << 2;
// For the U, V and UV classes the low two bits are a code and not a cycle count; entry_count and
// pair_timings translate it. C1 marks a memory read and C2 a read with write-back.
constexpr uint64_t C0 = 0, C1 = 1, C2 = 2, C_BRANCH = 3;
// Holds the 16-bit count in the low byte and the 32-bit count in the next, so each must stay below
// 256.
constexpr uint64_t SZ(int w, int d) { return CYCLES_HAS_MULTI | (uint64_t)w | ((uint64_t)d << 8); }
// tot includes the latency, and ovl is the part of the latency that may overlap the next x87
// instruction. Latency sits at bit 41 and overlap at bit 49, clear of the class bits.
constexpr uint64_t F(int tot, int lat = 0, int ovl = 0)
{
    return (uint64_t)tot | ((uint64_t)lat << 41) | ((uint64_t)ovl << 49);
}
constexpr uint64_t FPU(int tot, int lat = 0, int ovl = 0) { return PAIR_FPU | F(tot, lat, ovl); }
constexpr uint64_t FX(int tot, int lat = 0, int ovl = 0) { return PAIR_FX | F(tot, lat, ovl); }

// Indexed by the code of the U instruction, then that of the V instruction. Two read-modify-write
// forms take [2][2] = 5 cycles together instead of 3 + 3. Row 3 is illegal, because branches are
// V-only and cannot be the held instruction.
constexpr int pair_timings[4][4] = {{1, 2, 3, 2}, {2, 2, 3, 3}, {3, 4, 5, 4}, {-1, -1, -1, -1}};

using table256 = timing_table_t<uint64_t, 256>;
using table8 = timing_table_t<uint64_t, 8>;

// Bare numbers are cycle counts of class PAIR_NP. Opcodes left unset stay zero, which reads as
// unpairable with no cycles of its own.
table256 make_main()
{
    table256 t{};
    for (int row = 0; row < 0x38; row += 8) {
        // ADC and SBB can only go into the U pipe.
        const uint64_t p = (row == 0x10 || row == 0x18) ? PAIR_U : PAIR_UV;
        t.set(row, row + 1, p | C2, p | C0);
        t.set(row + 2, row + 3, p | C1, p | C0);
        t.set(row + 4, row + 5, p | C0);
    }
    t.set(0x38, 0x3B, PAIR_UV | C1, PAIR_UV | C0);
    t.set(0x3C, 0x3D, PAIR_UV | C0);
    for (int op : {0x06, 0x0E, 0x16, 0x1E})
        t.set(op, op, 1);
    for (int op : {0x07, 0x17, 0x1F, 0x27, 0x2F, 0x37, 0x3F})
        t.set(op, op, 3);
    t.set(0x40, 0x5F, PAIR_UV | C0);
    t.set(0x60, 0x61, 5);
    t.set(0x62, 0x62, 8);
    t.set(0x63, 0x63, 7);
    t.set(0x68, 0x68, PAIR_UV | C0);
    t.set(0x6A, 0x6A, PAIR_UV | C0);
    t.set(0x69, 0x69, 10);
    t.set(0x6B, 0x6B, 10);
    t.set(0x6C, 0x6D, 9);
    t.set(0x6E, 0x6F, 13);
    t.set(0x70, 0x7F, PAIR_V | C_BRANCH);
    t.set(0x84, 0x85, PAIR_UV | C1, PAIR_UV | C0);
    t.set(0x86, 0x87, 3);
    t.set(0x88, 0x8B, PAIR_UV | C0);
    t.set(0x8D, 0x8D, PAIR_UV | C0);
    t.set(0x8C, 0x8C, 1);
    t.set(0x8E, 0x8F, 3);
    t.set(0x90, 0x90, PAIR_UV | C0);
    t.set(0x91, 0x97, 2);
    t.set(0x98, 0x98, 3);
    t.set(0x99, 0x99, 2);
    t.set(0x9B, 0x9B, 1);
    t.set(0x9C, 0x9C, 3);
    t.set(0x9D, 0x9D, 4);
    t.set(0x9E, 0x9F, 2);
    t.set(0xA0, 0xA3, PAIR_UV | C0);
    t.set(0xA4, 0xA5, 4);
    t.set(0xA6, 0xA7, 5);
    t.set(0xA8, 0xA9, PAIR_UV | C0);
    t.set(0xAA, 0xAB, 3);
    t.set(0xAC, 0xAD, 2);
    t.set(0xAE, 0xAF, 4);
    t.set(0xB0, 0xBF, PAIR_UV | C0);
    t.set(0xC2, 0xC2, 3);
    t.set(0xC3, 0xC3, 2);
    t.set(0xC4, 0xC5, 4);
    t.set(0xC6, 0xC7, PAIR_UV | C0);
    t.set(0xC8, 0xC8, 15);
    t.set(0xC9, 0xC9, 3);
    t.set(0xCC, 0xCC, 5);
    t.set(0xCD, 0xCD, 6);
    t.set(0xCE, 0xCE, 4);
    t.set(0xD4, 0xD4, 18);
    t.set(0xD5, 0xD5, 10);
    t.set(0xD6, 0xD6, 2);
    t.set(0xD7, 0xD7, 4);
    t.set(0xE0, 0xE1, 7);
    t.set(0xE2, 0xE3, 5);
    t.set(0xE4, 0xE5, 7);
    t.set(0xE6, 0xE7, 12);
    for (int op : {0xE8, 0xE9, 0xEB})
        t.set(op, op, PAIR_V | C0);
    t.set(0xEC, 0xED, 7);
    t.set(0xEE, 0xEF, 12);
    t.set(0xF4, 0xF4, 4);
    t.set(0xF5, 0xF5, 2);
    t.set(0xF8, 0xF9, 2);
    t.set(0xFA, 0xFB, 7);
    t.set(0xFC, 0xFD, 2);
    t.set(0xFE, 0xFE, PAIR_UV | C2, PAIR_UV | C0);
    return t;
}

table256 make_0f()
{
    // The system instructions count as on the 486; MMX forms pair.
    const table256 base = codegen_timing_486_0f_table(false);
    table256 t{};
    for (int i = 0; i < 256; i++) {
        // Counts up to 10000 stay clear of bit 28 and the class bits, so they read here as plain
        // unpairable counts. Larger values are dropped.
        t.mem[i] = base.mem[i] <= 10000 ? base.mem[i] : 0;
        t.reg[i] = base.reg[i] <= 10000 ? base.reg[i] : 0;
    }
    // MMX forms with a memory operand are limited to the U pipe, while register forms may use
    // both.
    for (auto [a, b] : {std::pair{0x60, 0x6B}, {0x6E, 0x6F}, {0x71, 0x76}, {0x7E, 0x7F}, {0xD1, 0xD3},
                        {0xD5, 0xD5}, {0xD8, 0xD9}, {0xDB, 0xDD}, {0xDF, 0xDF}, {0xE1, 0xE2},
                        {0xE5, 0xE5}, {0xE8, 0xE9}, {0xEB, 0xED}, {0xEF, 0xEF}, {0xF1, 0xF3},
                        {0xF5, 0xF5}, {0xF8, 0xFA}, {0xFC, 0xFE}})
        t.set(a, b, PAIR_U | C1, PAIR_UV | C0);
    t.set(0x80, 0x8F, 2);
    t.set(0xAF, 0xAF, 10);
    t.set(0xC8, 0xCF, 1);
    return t;
}

struct pentium_tables_t {
    table256 main, t0f;
    table8 g8x, g81, shift, f6, f7, ff;
    table8 x87[8];
    std::array<uint64_t, 64> d9_reg, db_reg;
};

pentium_tables_t make_tables()
{
    pentium_tables_t t{};
    t.main = make_main();
    t.t0f = make_0f();
    for (int i = 0; i < 8; i++) {
        // Field 7 is CMP, which reads memory without writing it back.
        const uint64_t c = i == 7 ? C1 : C2;
        t.g8x.set(i, i, PAIR_UV | c | PAIR_IMM8, PAIR_UV | C0);
        t.g81.set(i, i, PAIR_UV | c | PAIR_IMM, PAIR_UV | C0);
        t.shift.set(i, i, PAIR_U | C2, PAIR_U | C0);
    }
    t.f6.reg = {PAIR_UV | C0, 0, 3, 3, 11, 11, 17, 22};
    t.f6.mem = {PAIR_UV | C1, 0, 3, 3, 11, 11, 17, 22};
    // Multiply and divide depend on operand size: SZ(25, 41) gives 25 cycles with 16-bit operands
    // and 41 with 32-bit ones.
    t.f7.reg = {PAIR_UV | C0, 0, 3, 3, SZ(11, 10), SZ(11, 10), SZ(25, 41), SZ(30, 46)};
    t.f7.mem = t.f7.reg;
    t.f7.mem[0] = PAIR_UV | C1;
    t.ff.reg = {PAIR_UV | C0, PAIR_UV | C0, 4, 0, 2, 0, 2, 0};
    t.ff.mem = {PAIR_UV | C2, PAIR_UV | C2, 4, 0, 2, 0, 2, 0};

    // An add has 3 - 2 = 1 issue cycle, a result after 2 more and a free unit at once, since 2 - 2
    // = 0. A divide also issues in 39 - 38 = 1 cycle, but its result takes 38 and the unit stays
    // busy for 38 - 2 = 36.
    const uint64_t add = FX(3, 2, 2), div = FX(39, 38, 2), com = FX(1);
    t.x87[0].reg = t.x87[0].mem = t.x87[4].mem = {add, add, com, com, add, add, div, div};
    t.x87[4].reg = {add, add, 0, 0, add, add, div, div};
    t.x87[6].reg = {add, add, 0, FX(1), add, add, div, div};
    const uint64_t iadd = FPU(6, 2, 2), icom = FPU(4), idiv = FPU(42, 38, 2);
    t.x87[2].mem = t.x87[6].mem = {iadd, iadd, icom, icom, iadd, iadd, idiv, idiv};
    t.x87[2].reg = {0, 0, 0, 0, 0, FPU(1), 0, 0};
    auto &d9 = t.d9_reg;
    for (int i = 0; i < 8; i++) {
        d9[i] = FX(1);
        // Costs nothing by itself; codegen_timing_pentium_opcode folds it into a PAIR_FX
        // instruction held just before it.
        d9[0x08 + i] = PAIR_FXCH | 0;
        d9[0x18 + i] = FPU(1);
    }
    d9[0x10] = FPU(3);
    d9[0x20] = d9[0x21] = FX(1);
    d9[0x24] = FPU(1);
    d9[0x25] = FPU(21, 4, 0);
    d9[0x28] = FPU(2);
    for (int i = 0x29; i <= 0x2D; i++)
        d9[i] = FPU(5, 2, 2);
    d9[0x2E] = FPU(2);
    d9[0x30] = FPU(53, 2, 2);
    d9[0x31] = FPU(103, 2, 2);
    d9[0x32] = FPU(120, 36, 0);
    d9[0x33] = FPU(112, 2, 2);
    d9[0x36] = d9[0x37] = FPU(2);
    d9[0x38] = FPU(64, 2, 2);
    d9[0x3A] = FPU(70, 69, 2);
    d9[0x3B] = FPU(89, 2, 2);
    d9[0x3C] = FPU(9);
    d9[0x3D] = FPU(20, 5, 0);
    d9[0x3E] = d9[0x3F] = FPU(65, 2, 2);
    t.x87[1].mem = {FX(1), 0, FPU(2), FPU(2), FPU(32), FPU(8), FPU(48), FPU(2)};
    t.x87[3].mem = {FPU(3, 2, 2), 0, FPU(6), FPU(6), 0, FPU(3), 0, FPU(3)};
    t.db_reg[0x21] = FPU(1);
    t.db_reg[0x22] = FPU(7);
    t.db_reg[0x23] = FPU(17);
    t.db_reg[0x24] = t.db_reg[0x25] = FPU(1);
    t.x87[5].mem = {FX(1), 0, FPU(2), FPU(2), FPU(70), 0, FPU(127), FPU(6)};
    t.x87[5].reg = {FPU(2), 0, FPU(1), FPU(1), FPU(1), FPU(1), 0, 0};
    t.x87[7].mem = {FPU(3, 2, 2), 0, FPU(6), FPU(6), 0, FPU(3, 2, 2), FPU(148), FPU(6)};
    t.x87[7].reg = {0, 0, 0, 0, FPU(6), 0, 0, 0};
    return t;
}

const pentium_tables_t tables = make_tables();
// Dependencies for a merged pair: none, so charging the pair leaves the x87 stack alone.
const uint64_t pair_entry_deps[1] = {0};

// decode_delay is zero or negative after an instruction, as credit for decoding hidden behind its
// execution. decode_delay_offset gathers the prefix cost of the instruction being decoded.
int decode_delay, decode_delay_offset, prefixes;
uint8_t last_prefix;
// Registers written by the instruction or pair charged last, used to detect address interlocks.
int regmask_modified;
// While this is set, the u_pipe_ variables describe an instruction whose cycles have not been
// counted yet.
bool u_pipe_full;
int u_pipe_opcode;
const uint64_t *u_pipe_timings, *u_pipe_deps;
uint32_t u_pipe_fetchdat;
int u_pipe_op_32, u_pipe_regmask, u_pipe_decode_delay_offset;
// Cycles still to go, not absolute times: fpu_latency for the unit, and fpu_st_latency for stack
// positions relative to the top.
int fpu_latency, fpu_st_latency[8];

// Evaluated at each use, so the same tables serve processors with and without MMX.
bool has_mmx() { return (cpu_features & CPU_FEATURE_MMX) != 0; }

// Returns a non-zero mask when an address register was written just before. Implicit stack use
// counts as addressing through ESP, register 4, unless the earlier write was itself a stack
// operation: PUSH after PUSH runs freely, PUSH after a MOV to ESP stalls.
int check_agi(const uint64_t *deps, int i, uint32_t fetchdat, int op_32)
{
    int a = codegen_timing_addr_mask(deps[i], fetchdat, op_32);
    if ((deps[i] & DEPS_STACK) && (regmask_modified & (1 << 4)) && !(regmask_modified & REGMASK_STACK))
        a |= 1 << 4;
    return a & regmask_modified & ~REGMASK_STACK;
}

// Cycles for an entry issued alone. The x87 test has to come first, because those entries keep
// total and latency in separate fields: FPU(70, 69, 2) yields 1. Codes 0, 1 and 2 give 1, 2 and 3
// cycles.
int entry_count(uint64_t e, uint64_t d, int op_32)
{
    if ((e & (1ull << 31)) && !(d & DEPS_FXCH))
        return (int)(e & 0xFF) - (int)((e >> 41) & 0xFF);
    if (e & CYCLES_HAS_MULTI)
        return (op_32 & 0x100) ? (int)((e >> 8) & 0xFF) : (int)(e & 0xFF);
    const uint64_t cls = e & PAIR_MASK;
    if (cls == PAIR_NP || cls == PAIR_FX || cls == PAIR_FXCH)
        return (int)(e & 0xFFFF);
    const uint64_t code = (e & (1ull << 31)) ? (e & 0x7F) : (e & 3);
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        return has_mmx() ? 1 : 2;
    default:
        fatal("Illegal COUNT %016llx\n", (unsigned long long)e);
        return 0;
    }
}

// Moves the countdowns down by n positions; those entering at the bottom are ready.
void fpu_pop(int n)
{
    for (int i = 0; i < 8; i++)
        fpu_st_latency[i] = i + n < 8 ? fpu_st_latency[i + n] : 0;
}

// Charges one instruction or one merged pair: wait for x87 operands, visible decode delay,
// interlock and own cycles. Old countdowns are aged before the new latencies are stored, so a
// fresh result is not shortened by the wait that preceded it.
void codegen_instruction(const uint64_t *timings, const uint64_t *deps, int i, uint32_t fetchdat, int off,
                         int op_32, int exec)
{
    const uint64_t e = timings[i], d = deps[i];
    const bool fpu = (e & (1ull << 31)) && !(d & DEPS_FXCH);
    int w = 0;
    // The wait w is the longest of the busy unit and the stack positions the instruction touches.
    if (fpu) {
        w = fpu_latency;
        if ((d & (DEPS_FPU_READ_ST0 | DEPS_FPU_WRITE_ST0)) && fpu_st_latency[0] && fpu_st_latency[0] > w)
            w = fpu_st_latency[0];
        if ((d & (DEPS_FPU_READ_ST1 | DEPS_FPU_WRITE_ST1)) && fpu_st_latency[1] && fpu_st_latency[1] >= w)
            w = fpu_st_latency[1];
        const int sti = fpu_st_latency[fetchdat & 7];
        if ((d & (DEPS_FPU_WRITE_ST1 | DEPS_FPU_READ_STI)) && sti && sti >= w)
            w = sti;
    }
    // off is the prefix cost. A delay of -2 left by a three-cycle instruction hides up to two
    // cycles of prefixes; only a positive sum is charged.
    const int t = decode_delay + off;
    const int tp = t > 0 ? t : 0;
    const int elapsed = w + tp;
    fpu_latency = fpu_latency > elapsed ? fpu_latency - elapsed : 0;
    for (int &l : fpu_st_latency)
        l = l > elapsed ? l - elapsed : 0;

    const int c = entry_count(e, d, op_32);
    const int total = w + exec + c;
    codegen_block_cycles += total + tp;
    // All cycles but the first can hide later decoding, so a total of 3 leaves -2.
    decode_delay = 1 - total;

    const int lat = (int)((e >> 41) & 0xFF), ovl = (int)((e >> 49) & 0xFF);
    if (d & DEPS_FPU_POP)
        fpu_pop(1);
    if (d & DEPS_FPU_POP2)
        fpu_pop(2);
    if (fpu)
        fpu_latency = lat - ovl;
    // Pops, then the push, then the writes: the latencies are stored under the numbering that the
    // next instruction sees.
    if (d & DEPS_FPU_PUSH) {
        for (int k = 7; k > 0; k--)
            fpu_st_latency[k] = fpu_st_latency[k - 1];
        fpu_st_latency[0] = 0;
    }
    if (d & DEPS_FPU_WRITE_ST0)
        fpu_st_latency[0] = lat;
    if (d & DEPS_FPU_WRITE_ST1)
        fpu_st_latency[1] = lat;
    if (d & DEPS_FPU_WRITE_STI) {
        // After a pop, ST(i) is one position lower; -1 means the result itself was popped.
        const int j = (int)(fetchdat & 7) - ((d & DEPS_FPU_POP) ? 1 : 0);
        if (j >= 0 && !(j == 0 && (d & DEPS_FPU_WRITE_ST0)) && !(j == 1 && (d & DEPS_FPU_WRITE_ST1)))
            fpu_st_latency[j] = lat;
    }
}

// Estimated instruction length on the MMX processor, for its 7-byte pairing limit.
int estimated_length(uint64_t e, uint32_t fetchdat, int op_32)
{
    // Only codes 1 and 2, the memory forms, are measured further; otherwise the prefix count alone
    // is returned. An ADD to memory with a 32-bit immediate and a four-byte displacement gives 2 +
    // 4 + 4 = 10 and so cannot pair.
    const uint64_t code = e & 3;
    if (code != 1 && code != 2)
        return prefixes;
    int len = prefixes + 2;
    const uint64_t imm = e & PAIR_IMM_MASK;
    if (imm == PAIR_IMM8)
        len += 1;
    else if (imm == PAIR_IMM)
        len += (op_32 & 0x100) ? 4 : 2;
    return len + codegen_timing_disp_sib_length(fetchdat, op_32);
}

// The pointers are stored for a held instruction and used in a later call, so both arrays must
// live as long as the model.
struct selected_t {
    const uint64_t *timings, *deps;
    int index;
};

selected_t select(uint8_t opcode, uint32_t fetchdat)
{
    const codegen_timing_sel_t s = codegen_timing_select(last_prefix, opcode, fetchdat, true);
    const pentium_tables_t &t = tables;
    const uint64_t *tt = nullptr;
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
        // Opcode 81 carries a full-size immediate, the rest of the group an immediate byte; the
        // tables differ only in that flag.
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

} // namespace

// Drops a held instruction without charging it, so codegen_timing_pentium_block_end has to run for
// the previous block first.
void codegen_timing_pentium_block_start()
{
    decode_delay_offset = 0;
    decode_delay = 0;
    u_pipe_full = false;
}

// decode_delay_offset is not cleared here; the opcode handler zeroes it once it has been charged
// or stored.
void codegen_timing_pentium_start()
{
    last_prefix = 0;
    prefixes = 0;
}

// Counts prefix bytes for the length estimate and adds their decode cost. 0x66 and 0x67 cost two
// cycles with MMX and one without, while 0F is free with MMX or in front of 80 to 8F. The order of
// the tests matters, as the final branch charges whatever is left.
void codegen_timing_pentium_prefix(uint8_t prefix, uint32_t fetchdat)
{
    prefixes++;
    if (prefix >= 0xD8 && prefix <= 0xDF) {
        // x87 escapes decode for free
    } else if (prefix == 0x0F && has_mmx()) {
    } else if ((prefix == 0x66 || prefix == 0x67) && has_mmx()) {
        decode_delay_offset += 2;
    } else if (prefix == 0x0F && (fetchdat & 0xF0) == 0x80) {
        // near conditional jump
    } else {
        decode_delay_offset++;
    }
    last_prefix = prefix;
}

// Settles the held instruction first, as an FXCH partner, as a pair or alone, and then either
// holds the new instruction or charges it at once. An early return therefore means that both
// instructions are accounted for.
void codegen_timing_pentium_opcode(uint8_t opcode, uint32_t fetchdat, int op_32, uint32_t)
{
    const selected_t sel = select(opcode, fetchdat);
    const uint64_t e = sel.timings[sel.index], d = sel.deps[sel.index];
    const uint64_t cls = e & PAIR_MASK;
    const bool byte_op = !(opcode & 1);
    // The class test is required: in other classes the immediate bits belong to a cycle count, and
    // a plain 5 has bit 2 set.
    const bool imm_disp = (e & PAIR_IMM_MASK) && codegen_timing_has_displacement(fetchdat, op_32) &&
                          (cls == PAIR_U || cls == PAIR_V || cls == PAIR_UV);
    int exec_u = 0;

    if (u_pipe_full) {
        const uint64_t u = u_pipe_timings[u_pipe_opcode];
        const uint64_t ucls = u & PAIR_MASK;
        const int r = codegen_timing_read_mask(d, fetchdat, byte_op, op_32);
        // FXCH rides along for free. The swap must follow the charge, which stores the latency of
        // the result that FXCH then moves.
        if (cls == PAIR_FXCH && ucls == PAIR_FX) {
            codegen_instruction(u_pipe_timings, u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat,
                                u_pipe_decode_delay_offset, u_pipe_op_32,
                                check_agi(u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat, u_pipe_op_32) != 0);
            std::swap(fpu_st_latency[0], fpu_st_latency[fetchdat & 7]);
            u_pipe_full = false;
            decode_delay_offset = 0;
            regmask_modified = u_pipe_regmask;
            return;
        }
        bool pair = true;
        // Pairing needs V-pipe permission, no read of a register the held instruction writes, and
        // no visible decode delay.
        if (cls == PAIR_FXCH || ucls == PAIR_FX || !(e & (1ull << 30)) || (u_pipe_regmask & r & 0xFF) ||
            decode_delay + decode_delay_offset + u_pipe_decode_delay_offset > 0 || imm_disp ||
            (has_mmx() && estimated_length(e, fetchdat, op_32) > 7))
            pair = false;
        if (pair) {
            const int t1 = (int)((u & (1ull << 31)) ? (u & 0x7F) : (u & 3));
            const int t2 = (int)((e & (1ull << 31)) ? (e & 0x7F) : (e & 3));
            if ((t1 | t2) & 0x7C) {
                fatal("Pair out of range\n");
                return;
            }
            const int p = pair_timings[t1][t2];
            if (p < 1) {
                fatal("Illegal pair timings : t1=%i t2=%i u_opcode=%02x v_opcode=%02x\n", t1, t2,
                      u_pipe_opcode, sel.index);
                return;
            }
            // Both halves move together, so an interlock in one or in both costs the pair a single
            // cycle.
            const int exec = (check_agi(sel.deps, sel.index, fetchdat, op_32) ||
                              check_agi(u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat, u_pipe_op_32))
                                 ? 1
                                 : 0;
            // The pair count has no class bits and is therefore read as a plain number of cycles.
            const uint64_t pair_entry[1] = {(uint64_t)p};
            codegen_instruction(pair_entry, pair_entry_deps, 0, 0, 0, 0, exec);
            u_pipe_full = false;
            decode_delay_offset = 0;
            // The next instruction must see the writes of both halves.
            regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op) | u_pipe_regmask;
            return;
        }
        // No pair was possible, so the held instruction is charged alone and its writes become the
        // ones the new instruction is checked against.
        exec_u = check_agi(u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat, u_pipe_op_32) != 0;
        codegen_instruction(u_pipe_timings, u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat,
                            u_pipe_decode_delay_offset, u_pipe_op_32, exec_u);
        u_pipe_full = false;
        regmask_modified = u_pipe_regmask;
    }

    // Bit 29 covers U, UV and FX entries. Nothing is charged yet, so holding is limited to
    // instructions whose decoding is already hidden.
    bool hold = (e & (1ull << 29)) && decode_delay + decode_delay_offset <= 0;
    if (hold && imm_disp && !has_mmx())
        hold = false;
    if (hold && has_mmx() && estimated_length(e, fetchdat, op_32) > 7)
        hold = false;
    if (hold) {
        u_pipe_full = true;
        u_pipe_opcode = sel.index;
        u_pipe_timings = sel.timings;
        u_pipe_deps = sel.deps;
        u_pipe_op_32 = op_32;
        u_pipe_fetchdat = fetchdat;
        // Saved now and moved into regmask_modified only when the instruction is charged; until
        // then the older mask is still needed for its own interlock check.
        u_pipe_regmask = codegen_timing_written_mask(d, fetchdat, byte_op);
        u_pipe_decode_delay_offset = decode_delay_offset;
        decode_delay_offset = 0;
        return;
    }
    const int exec = check_agi(sel.deps, sel.index, fetchdat, op_32) ? 1 : exec_u;
    codegen_instruction(sel.timings, sel.deps, sel.index, fetchdat, decode_delay_offset, op_32, exec);
    decode_delay_offset = 0;
    regmask_modified = codegen_timing_written_mask(d, fetchdat, byte_op);
}

// Charges a held instruction for which no partner arrived: a possible interlock cycle, its own
// count and any visible decode delay.
void codegen_timing_pentium_block_end()
{
    if (!u_pipe_full)
        return;
    if (check_agi(u_pipe_deps, u_pipe_opcode, u_pipe_fetchdat, u_pipe_op_32))
        codegen_block_cycles++;
    codegen_block_cycles += entry_count(u_pipe_timings[u_pipe_opcode], u_pipe_deps[u_pipe_opcode], u_pipe_op_32);
    const int t = decode_delay + decode_delay_offset;
    if (t > 0)
        codegen_block_cycles += t;
    u_pipe_full = false;
}

int codegen_timing_pentium_jump_cycles()
{
    return 0;
}

// Positional, in the member order of codegen_timing_t.
const codegen_timing_t codegen_timing_pentium = {
    codegen_timing_pentium_start,       codegen_timing_pentium_prefix,    codegen_timing_pentium_opcode,
    codegen_timing_pentium_block_start, codegen_timing_pentium_block_end, codegen_timing_pentium_jump_cycles,
};
