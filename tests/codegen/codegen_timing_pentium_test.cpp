#include <gtest/gtest.h>

#include "codegen/codegen_timing_pentium.h"
#include "codegen/timing_feed.h"
#include "cpu/cpu.h"

namespace {

constexpr uint32_t R(int reg, int rm) { return modrm(3, reg, rm); }

class TimingPentiumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cpu_features = 0;
        // Let the x87 latencies of earlier tests run out.
        timing_run(codegen_timing_pentium, {{{0xD9}, 0xF0, 0xF0}, {{}, 0x90}});
        for (int i = 0; i < 3; i++)
            timing_run(codegen_timing_pentium, {{{}, 0x9B}});
        timing_run(codegen_timing_pentium, {{{0xD9}, 0x10, 0x10}, {{0xD9}, 0x10, 0x10}});
    }
    void mmx() { cpu_features = CPU_FEATURE_MMX; }
};

struct CasePentium {
    const char *name;
    bool mmx;
    std::initializer_list<timing_ins_t> block;
    int total;
};

TEST_F(TimingPentiumTest, PairingAndIssueRules)
{
    const CasePentium cases[] = {
        {"two independent ADDs pair", false, {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EDX, ECX)}}, 1},
        {"dependent ADDs issue alone", false, {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EAX, ECX)}}, 2},
        {"ADC is not V-capable", false, {{{}, 0x11, R(EBX, EAX)}, {{}, 0x11, R(EDX, ECX)}}, 2},
        {"Jcc pairs in V", false, {{{}, 0x01, R(EBX, EAX)}, {{}, 0x74}}, 2},
        {"Jcc alone costs 2 on the Pentium", false, {{{}, 0x74}}, 2},
        {"Jcc alone costs 1 on the MMX", true, {{{}, 0x74}}, 1},
        {"lone instruction held until block end", false, {{{}, 0x01, R(EBX, EAX)}}, 1},
        {"ADD reg,[mem] pair: codes 1 and 1", false,
         {{{}, 0x03, modrm(0, EAX, ESI)}, {{}, 0x03, modrm(0, ECX, EDI)}}, 2},
        {"MOV EBX,4 then MOV EAX,[EBX]: no pair, the second waits", false,
         {{{}, 0xBB}, {{}, 0x8B, modrm(0, EAX, EBX)}}, 1 + 1 + 1},
        {"interlock on the V instruction of a pair", false,
         {{{}, 0xBB}, {{}, 0x01, R(EDX, ECX)}, {{}, 0x8B, modrm(0, EAX, EBX)}}, 1 + 1 + 1},
        {"interlock when issued alone", false,
         {{{}, 0xBB}, {{}, 0x9C}, {{}, 0x8B, modrm(0, EAX, EBX)}}, 1 + 3 + 1},
        {"PUSH after PUSH does not stall", false, {{{}, 0x50}, {{}, 0x51}}, 1},
        {"ADD [EBX+8],5 never pairs in V", false,
         {{{}, 0x01, R(EDX, ECX)}, {{}, 0x83, modrm(1, 0, EBX) | (8 << 8)}}, 1 + 3},
        {"ADD [EBX+8],5 held in U on the MMX", true,
         {{{}, 0x83, modrm(1, 0, EBX) | (8 << 8)}, {{}, 0x01, R(EDX, ECX)}}, 3},
        {"ADD [EBX+8],5 not held in U on the Pentium", false,
         {{{}, 0x83, modrm(1, 0, EBX) | (8 << 8)}, {{}, 0x01, R(EDX, ECX)}}, 3 + 1},
        {"0F prefix before Jcc near is free", false, {{{0x0F}, 0x84}}, 2},
        {"0F prefix costs one on the Pentium", false, {{{0x0F}, 0xB6, R(EAX, ECX)}}, 3 + 1},
        {"0F prefix free on the MMX", true, {{{0x0F}, 0xB6, R(EAX, ECX)}}, 3},
        {"66h costs 1 on the Pentium", false, {{{0x66}, 0x9C}}, 3 + 1},
        {"66h costs 2 on the MMX", true, {{{0x66}, 0x9C}}, 3 + 2},
        {"prefix slack: a 3-cycle instruction absorbs 2 prefix cycles", false,
         {{{}, 0x9C}, {{0x26, 0x2E}, 0x9C}}, 3 + 3},
        {"x87 escapes are free, FADD ST,ST(1)", false, {{{0xD8}, 0xC1, 0xC1}}, 1},
        {"FADD then FXCH pair; FXCH costs nothing", false,
         {{{0xD8}, 0xC1, 0xC1}, {{0xD9}, 0xC9, 0xC9}}, 1},
        {"FLD then FADD using ST(0) waits", false,
         {{{0xD9}, 0x06, 0x06}, {{0xD8}, 0xC1, 0xC1}}, 1 + 1},
        {"WBINVD", false, {{{0x0F}, 0x09}}, 10000 + 1},
    };
    for (const CasePentium &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.mmx)
            mmx();
        EXPECT_EQ(timing_run(codegen_timing_pentium, c.block).total, c.total);
    }
}

TEST_F(TimingPentiumTest, FdivLatencyDelaysTheNextFaddOnST0)
{
    // FDIV ST,ST(1) is held, then issues alone (1 cycle, 38 until ST(0) is ready); the FADD is
    // held in turn and issues before the PUSHF, waiting for ST(0).
    const timing_run_t r =
        timing_run(codegen_timing_pentium, {{{0xD8}, 0xF1, 0xF1}, {{0xD8}, 0xC1, 0xC1}, {{}, 0x9C}});
    EXPECT_EQ(r.total, 1 + (38 + 1) + 3);
    // The own cycles of an integer instruction in between do not count the latency down.
    SetUp();
    const timing_run_t r2 = timing_run(
        codegen_timing_pentium, {{{0xD8}, 0xF1, 0xF1}, {{}, 0x9C}, {{0xD8}, 0xC1, 0xC1}, {{}, 0x9C}});
    EXPECT_EQ(r2.total, 1 + 3 + (38 + 1) + 3);
}

TEST_F(TimingPentiumTest, FxchSwapsTheLatenciesOfST0AndSTi)
{
    // FADD ST,ST(1) leaves ST(0) 2 cycles from ready. After FXCH ST(1) that latency sits in
    // ST(1), so FADD ST,ST(2) need not wait; without the FXCH it waits 2 cycles.
    const timing_ins_t fadd1{{0xD8}, 0xC1, 0xC1}, fadd2{{0xD8}, 0xC2, 0xC2}, fxch{{0xD9}, 0xC9, 0xC9},
        pushf{{}, 0x9C};
    EXPECT_EQ(timing_run(codegen_timing_pentium, {fadd1, fxch, fadd2, pushf}).per_ins,
              (std::vector<int>{0, 1, 0, 1 + 3}));
    SetUp();
    EXPECT_EQ(timing_run(codegen_timing_pentium, {fadd1, fadd2, pushf}).per_ins,
              (std::vector<int>{0, 1, (2 + 1) + 3}));
}

TEST_F(TimingPentiumTest, HeldInstructionChargedAtBlockEnd)
{
    // PUSHF leaves two cycles of slack, so the prefixed MOV is held and charged at block end.
    const timing_run_t r =
        timing_run(codegen_timing_pentium, {{{}, 0x9C}, {{0x26}, 0x8B, modrm(0, EAX, ESI)}});
    EXPECT_EQ(r.per_ins, (std::vector<int>{3, 0}));
    EXPECT_EQ(r.at_end, 1);
    // An interlocked held instruction adds its stall.
    const timing_run_t r2 = timing_run(codegen_timing_pentium, {{{}, 0x9C}, {{}, 0x8B, modrm(0, EAX, ESP) | (0x24 << 8)}});
    EXPECT_EQ(r2.at_end, 2);
    EXPECT_EQ(codegen_timing_pentium.jump_cycles(), 0);
}

} // namespace
