/*
 * Times short blocks with the 686 and Cyrix III models. The 686 model can hold an instruction back
 * to pair it with the next, so its cases check the charge per instruction and at block end
 * separately; the Cyrix III cases compare totals.
 */
#include <gtest/gtest.h>

#include "codegen/codegen_timing_686.h"
#include "codegen/timing_feed.h"

namespace {

// Register-form ModRM, with reg before r/m. For opcode 01 the source thus comes first: R(EBX, EAX)
// is ADD EAX,EBX.
constexpr uint32_t R(int reg, int rm) { return modrm(3, reg, rm); }

TEST(Timing686, XYPairingAndInterlocks)
{
    const struct {
        const char *name;
        std::initializer_list<timing_ins_t> block;
        std::vector<int> per_ins;
        // Cycles of an instruction still held when the block closes: a lone FSIN shows 0, then 140
        // here.
        int at_end;
    } cases[] = {
        {"independent ADDs pair", {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EDX, ECX)}}, {0, 1}, 0},
        {"ADD ECX,EAX after ADD EAX,EBX: no pair, the second is held",
         {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EAX, ECX)}}, {0, 1}, 1},
        {"FADD pairs with an integer instruction", {{{0xD8}, 0xC1, 0xC1}, {{}, 0x01, R(EDX, ECX)}}, {0, 7}, 0},
        {"interlock on the previous issue group: 2",
         {{{}, 0xBB}, {{}, 0x8E, modrm(0, 0, EBX)}}, {0, 1 + 3 + 2}, 0},
        {"interlock on the group before: 1",
         {{{}, 0xBB}, {{}, 0x9B}, {{}, 0x8E, modrm(0, 0, EBX)}}, {0, 1 + 5, 3 + 1}, 0},
        {"held instruction that pairs is charged only its partner's interlock",
         {{{}, 0xBB}, {{}, 0x9B}, {{}, 0x01, R(EDX, ECX)}, {{}, 0x8B, modrm(0, EAX, EBX)}}, {0, 6, 0, 1 + 1}, 0},
        {"0F before Jcc near is free", {{{0x0F}, 0x84}}, {1}, 0},
        {"66h and 0Fh: one is free", {{{0x66, 0x0F}, 0xB6, R(EAX, ECX)}}, {0}, 2},
        {"FSIN", {{{0xD9}, 0xFE, 0xFE}}, {0}, 140},
        {"FYL2X", {{{0xD9}, 0xF1, 0xF1}}, {0}, 170},
        {"DIV r32 by size", {{{}, 0xF7, R(6, ECX)}, {{}, 0xF7, R(6, ECX), 0}}, {27, 19}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const timing_run_t r = timing_run(codegen_timing_686, c.block);
        EXPECT_EQ(r.per_ins, c.per_ins);
        EXPECT_EQ(r.at_end, c.at_end);
    }
}

TEST(TimingCyrixIII, SingleIssueWithDecodeSlack)
{
    // Sums show each part. FLD1 alone costs 2 plus 1 for decoding; after the 4-cycle PUSHF that
    // extra cycle vanishes, giving 6, not 7. The two independent ADDs cost 2 here but 1 as a 686
    // pair.
    const struct {
        const char *name;
        std::initializer_list<timing_ins_t> block;
        int total;
    } cases[] = {
        {"ADD EAX,[EBX]", {{{}, 0x03, modrm(0, EAX, EBX)}}, 1},
        {"IMUL EAX,[m],imm32", {{{}, 0x69, modrm(0, EAX, EBX)}}, 25},
        {"an x87 escape costs a decode cycle (FLD1)", {{{0xD9}, 0xE8, 0xE8}}, 2 + 1},
        {"unless earlier slack absorbs it", {{{}, 0x9C}, {{0xD9}, 0xE8, 0xE8}}, 4 + 2},
        {"group 1 and shifts", {{{}, 0x83, R(0, EAX)}, {{}, 0xD1, R(2, EAX)}}, 2 + 9},
        {"no pairing", {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EDX, ECX)}}, 2},
        {"0F MMX ignores the pair classes", {{{0x0F}, 0xFC, R(0, 1)}, {{0x0F}, 0xF8, R(2, 3)}}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timing_run(codegen_timing_cyrixiii, c.block).total, c.total);
    }
}

} // namespace
