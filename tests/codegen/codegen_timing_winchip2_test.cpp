#include <gtest/gtest.h>

#include "codegen/codegen_timing_winchip2.h"
#include "codegen/timing_feed.h"

namespace {

constexpr uint32_t R(int reg, int rm) { return modrm(3, reg, rm); }
// 0F-prefixed MMX instruction in register form.
timing_ins_t mmx(uint8_t op, uint32_t m = R(0, 1)) { return {{0x0F}, op, m}; }

TEST(TimingWinChip2, MmxPairingByUnit)
{
    const struct {
        const char *name;
        std::initializer_list<timing_ins_t> block;
        int total;
    } cases[] = {
        {"PADDB then PSUBB pair", {mmx(0xFC), mmx(0xF8, R(2, 3))}, 1},
        {"PSLLW then PSRLW both need the shifter", {mmx(0x71, R(6, 0)), mmx(0x71, R(2, 1))}, 2},
        {"PMULLW then PADDW pair", {mmx(0xD5), mmx(0xFD, R(2, 3))}, 1},
        {"PMULLW then PMULHW both need the multiplier", {mmx(0xD5), mmx(0xE5, R(2, 3))}, 2},
        {"MMX register dependencies do not prevent pairing", {mmx(0xFC, R(0, 1)), mmx(0xFC, R(2, 0))}, 1},
        {"3DNow! pairs with MMX", {mmx(0x0F), mmx(0xFC)}, 1},
        {"integer instructions never pair", {{{}, 0x01, R(EBX, EAX)}, {{}, 0x01, R(EDX, ECX)}}, 2},
        {"an x87 escape costs one decode cycle", {{{0xD8}, 0xC1, 0xC1}}, 1 + 1},
        {"0F costs nothing", {{{0x0F}, 0xB6, R(EAX, ECX)}}, 3},
        {"address interlock", {{{}, 0xBB}, {{}, 0x8B, modrm(0, EAX, EBX)}}, 1 + 2},
        {"IMUL by size", {{{}, 0x69, R(EAX, ECX)}, {{}, 0x69, R(EAX, ECX), 0}}, 25 + 14},
        {"EMMS", {{{0x0F}, 0x77}}, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timing_run(codegen_timing_winchip2, c.block).total, c.total);
    }
}

TEST(TimingWinChip2, HeldMmxInstructionChargedAtBlockEnd)
{
    // PADDB MM0,[ESI]: memory form, 2 cycles, held for a partner that never comes.
    const timing_run_t r = timing_run(codegen_timing_winchip2, {mmx(0xFC, modrm(0, 0, ESI))});
    EXPECT_EQ(r.per_ins, std::vector<int>{0});
    EXPECT_EQ(r.at_end, 2);
    // After a 3-cycle instruction its slack absorbs a prefix of the held one.
    const timing_run_t r2 =
        timing_run(codegen_timing_winchip2, {{{}, 0x9F}, {{0x26, 0x0F}, 0xFC, modrm(0, 0, ESI)}});
    EXPECT_EQ(r2.at_end, 2);
    const timing_run_t r3 = timing_run(codegen_timing_winchip2, {{{0x26, 0x0F}, 0xFC, modrm(0, 0, ESI)}});
    EXPECT_EQ(r3.at_end, 3);
}

TEST(TimingWinChip2, FdivLatencyDelaysDependentFadd)
{
    // The FPU state outlives blocks: a first FDIV, FADD pair leaves ST(0) 2 cycles from ready.
    const timing_ins_t fdiv{{0xD8}, 0xF1, 0xF1}, fadd{{0xD8}, 0xC1, 0xC1};
    timing_run(codegen_timing_winchip2, {fdiv, fadd});
    // PUSHF (4) leaves slack for the escape bytes; FDIV ST,ST(1) (39,38,2) waits those 2
    // cycles, issues in 1 and leaves 38 until ST(0) is ready; the FADD on ST(0) waits for them.
    const timing_run_t r = timing_run(codegen_timing_winchip2, {{{}, 0x9C}, fdiv, fadd});
    EXPECT_EQ(r.per_ins, (std::vector<int>{4, 2 + 1, 38 + 1}));
    // Integer instructions do not wait for the FPU.
    const timing_run_t r2 = timing_run(codegen_timing_winchip2, {{{0xD8}, 0xF1, 0xF1}, {{}, 0x01, R(EDX, ECX)}});
    EXPECT_EQ(r2.per_ins[1], 1);
}

} // namespace
