/*
 * Checks the cycle counts that codegen_timing_p6 charges for short instruction sequences; no guest
 * code is run. Most tests hand a block to timing_run and compare what it reports for each
 * instruction, at block end or in total, while the last one drives the codegen_timing calls
 * itself. The CPU type reaches the timing code through the global cpu_s, which the fixture points
 * at its own row, so a test must pick the type with use() before it times a block.
 */
#include <gtest/gtest.h>

#include "codegen/codegen_timing_p6.h"
#include "codegen/timing_feed.h"
#include "cpu/cpu.h"

namespace {

constexpr uint32_t R(int reg, int rm) { return modrm(3, reg, rm); }

class TimingP6Test : public ::testing::Test {
protected:
    // Leaves a row that is zero except for cpu_type. cpu_s then points into the fixture object,
    // which is why TearDown has to put the saved pointer back before the object goes away.
    void use(int type)
    {
        row = cpu_t{};
        row.cpu_type = type;
        cpu_s = &row;
    }
    void SetUp() override
    {
        saved = cpu_s;
        use(CPU_PENTIUM_2);
    }
    void TearDown() override { cpu_s = saved; }
    cpu_t row{};
    const cpu_t *saved = nullptr;
};

TEST_F(TimingP6Test, DecodeGroupsPrefixesAndPorts)
{
    const timing_ins_t add_eax_ebx{{}, 0x01, R(EBX, EAX)}, add_ecx_edx{{}, 0x01, R(EDX, ECX)},
        add_esi_edi{{}, 0x01, R(EDI, ESI)};
    const struct {
        const char *name;
        std::initializer_list<timing_ins_t> block;
        std::vector<int> per_ins;
        // Cycles not yet charged when the last instruction has been fed. A lone ADD EAX,imm32
        // shows 0 in per_ins and 1 here, because its decode group is still open until the block
        // ends.
        int at_end;
    } cases[] = {
        {"three register ADDs decode together; two ALUs run them", {add_eax_ebx, add_ecx_edx, add_esi_edi},
         {0, 0, 2}, 0},
        {"ADD [m],reg starts a new decode group", {add_eax_ebx, {{}, 0x01, modrm(0, ECX, ESI)}}, {0, 1}, 3},
        {"ADD EAX,imm32", {{{}, 0x05}}, {0}, 1},
        {"66h with a 16-bit immediate adds 2 decode cycles", {{{0x66}, 0x05, 0, 0x200}}, {0}, 3},
        {"MOV EAX,[EBX]", {{{}, 0x8B, modrm(0, EAX, EBX)}}, {0}, 1},
        {"67h with a memory operand adds 4", {{{0x67}, 0x8B, modrm(0, EAX, 7), 0x100}}, {0}, 5},
        {"two prefixes cost one decode cycle", {{{0x26, 0x2E}, 0x01, R(EBX, EAX)}}, {0}, 2},
        {"FXCH costs nothing", {{{0xD9}, 0xC9, 0xC9}}, {0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const timing_run_t r = timing_run(codegen_timing_p6, c.block);
        EXPECT_EQ(r.per_ins, c.per_ins);
        EXPECT_EQ(r.at_end, c.at_end);
    }
}

TEST_F(TimingP6Test, FetchWindowOf16Bytes)
{
    // Three 6-byte loads reach 18 bytes: the third starts a new group; three 2-byte ones do not.
    const timing_run_t wide = timing_run(codegen_timing_p6, {{{}, 0x8B, modrm(2, EAX, EBX)},
                                                             {{}, 0x8B, modrm(2, ECX, EBX)},
                                                             {{}, 0x8B, modrm(2, EDX, EBX)}});
    EXPECT_GT(wide.per_ins[2], 0);
    EXPECT_GT(wide.at_end, 0);
    const timing_run_t narrow = timing_run(codegen_timing_p6, {{{}, 0x8B, modrm(0, EAX, EBX)},
                                                               {{}, 0x8B, modrm(0, ECX, EBX)},
                                                               {{}, 0x8B, modrm(0, EDX, EBX)}});
    EXPECT_EQ(narrow.at_end, 0);
}

TEST_F(TimingP6Test, SegmentLoadSerialisesOnlyThePentiumPro)
{
    // DIV ECX keeps unit 0 busy; MOV DS,AX then waits for every unit on the Pentium Pro.
    const std::initializer_list<timing_ins_t> block = {{{}, 0xF7, R(6, ECX)}, {{}, 0x8E, R(3, EAX)},
                                                       {{}, 0x01, R(EDX, EBX)}};
    // The Pentium II run has to come first: use() overwrites the one shared row with the Pentium
    // Pro for the second run of the same block.
    const int pii = timing_run(codegen_timing_p6, block).total;
    use(CPU_PENTIUM_PRO);
    const int ppro = timing_run(codegen_timing_p6, block).total;
    EXPECT_GT(ppro, pii);
}

TEST_F(TimingP6Test, LongOperations)
{
    const int wbinvd = timing_run(codegen_timing_p6, {{{0x0F}, 0x09}}).total;
    EXPECT_GE(wbinvd, 10000);
    EXPECT_LE(wbinvd, 10002);
    // DIV r32: 35 cycles on unit 0 plus two more operations.
    const int div = timing_run(codegen_timing_p6, {{{}, 0xF7, R(6, ECX)}}).total;
    EXPECT_GE(div, 35);
    EXPECT_LE(div, 38);
}

TEST_F(TimingP6Test, JumpCyclesWhileOperationsWait)
{
    codegen_timing_set(&codegen_timing_p6);
    codegen_block_cycles = 0;
    codegen_timing_block_start();
    codegen_timing_start();
    codegen_timing_opcode(0x01, R(EBX, EAX), 0x300, 0);
    // The ADD has been fed but not yet charged, so a jump taken here must add the one pending
    // cycle. Block end charges it, and the same question then gives 0.
    EXPECT_EQ(codegen_timing_jump_cycles(), 1);
    codegen_timing_block_end();
    EXPECT_EQ(codegen_timing_jump_cycles(), 0);
    codegen_block_cycles = 0;
}

} // namespace
