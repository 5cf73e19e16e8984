/*
 * Feeds short instruction sequences to the 486 and WinChip timing models and compares the cycles
 * charged with hand-worked numbers. The fixture first gives the timing globals small fixed values,
 * because the models read them while a block is being fed. Two further tests check the global
 * hooks that codegen_timing_set fills and the dependency words from which register masks, and so
 * interlocks, are worked out. The closing test stands outside the fixture: it starts the
 * recompiler, registers two machine records and selects their CPU rows one by one to see which
 * model cpu_set installs.
 */
#include <gtest/gtest.h>

#include <string>

#include "codegen/codegen_timing_486.h"
#include "codegen/codegen_timing_winchip.h"
#include "codegen/codegen.h"
#include "codegen/timing_feed.h"
#include "cpu/cpu.h"
#include "core/config.h"
#include "core/device.h"
#include "machines/model.h"
#include "machines/model_cpu.h"

namespace {

class Timing486Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected counts below are built from these values, so changing one here shifts them.
        // ADD EAX,[EBX] costs timing_rm = 2, or 3 when an interlock adds a cycle.
        timing_rr = 1;
        timing_rm = 2;
        timing_mr = 3;
        timing_mm = 3;
        timing_bnt = 1;
        timing_int = 4;
    }
};

struct Case486 {
    const char *name;
    // An initializer_list only refers to its elements. They live as long as the cases array
    // because that array is brace-initialised in place; a Case486 copied out of the test would
    // refer to dead storage.
    std::initializer_list<timing_ins_t> block;
    // Holds one count per instruction of block, in order, with prefix and stall cycles included in
    // the instruction that suffers them.
    std::vector<int> per_ins;
};

TEST_F(Timing486Test, SequencesChargeTableCountsAndInterlocks)
{
    const uint32_t add_eax_ebx_mem = modrm(0, EAX, EBX); // ADD EAX,[EBX]
    // An entry gives the prefixes, the opcode, the bytes after it with the lowest first, and
    // optionally 0 for 16-bit size. An immediate or SIB byte is therefore shifted left by 8 above
    // the ModRM byte. x87 escapes go in the prefix list, and their ModRM byte is given twice, as
    // opcode and as following byte. Prefix costs add up: 66h before ADD EAX,ECX gives 2 +
    // timing_rr = 3.
    const Case486 cases[] = {
        {"ADD EAX,[EBX] after MOV EBX,ECX stalls",
         {{{}, 0x8B, modrm(3, EBX, ECX)}, {{}, 0x03, add_eax_ebx_mem}},
         {1, 3}},
        {"ADD EAX,[EBX] after MOV EDX,ECX does not",
         {{{}, 0x8B, modrm(3, EDX, ECX)}, {{}, 0x03, add_eax_ebx_mem}},
         {1, 2}},
        {"PUSH after PUSH stalls through the stack bit", {{{}, 0x51}, {{}, 0x50}}, {1, 2}},
        {"PUSH after ADD ESP,4 does not", {{{}, 0x83, modrm(3, 0, ESP) | (4 << 8)}, {{}, 0x50}}, {3, 1}},
        {"16-bit [BP+SI] after a write of ESI",
         {{{}, 0xBE}, {{}, 0x8B, modrm(0, EAX, 2), 0}},
         {1, 2}},
        {"16-bit [BP+SI] after a write of EAX",
         {{{}, 0xB8}, {{}, 0x8B, modrm(0, EAX, 2), 0}},
         {1, 1}},
        {"disp16 never stalls", {{{}, 0xBB}, {{}, 0x8B, modrm(0, EAX, 6), 0}}, {1, 1}},
        {"disp32 never stalls", {{{}, 0xBD}, {{}, 0x8B, modrm(0, EAX, 5)}}, {1, 1}},
        {"SIB base 5 never stalls",
         {{{}, 0xBE}, {{}, 0x8B, modrm(1, EAX, 4) | ((5 | (ESI << 3) | (1 << 6)) << 8)}},
         {1, 1}},
        {"SIB with base and index stalls on the index",
         {{{}, 0xBE}, {{}, 0x8B, modrm(0, EAX, 4) | ((EBX | (ESI << 3)) << 8)}},
         {1, 2}},
        {"IMUL r32,[m],imm32", {{{}, 0x69, modrm(0, EAX, EBX)}}, {25}},
        {"IMUL r16,[m],imm16", {{{}, 0x69, modrm(0, EAX, EBX), 0}}, {17}},
        {"IMUL r32,r,imm32 and r16", {{{}, 0x69, modrm(3, EAX, ECX)}, {{}, 0x69, modrm(3, EAX, ECX), 0}}, {25, 14}},
        {"66h prefix costs 2", {{{0x66}, 0x01, modrm(3, EAX, ECX)}}, {3}},
        {"segment override costs 4", {{{0x26}, 0x8B, modrm(0, EAX, ESI)}}, {5}},
        {"ADD [m],reg uses timing_mr", {{{}, 0x01, modrm(0, EAX, ESI)}}, {3}},
        {"0F prefix free, WBINVD", {{{0x0F}, 0x09}}, {10000}},
        {"0F B6 MOVZX", {{{0x0F}, 0xB6, modrm(3, EAX, ECX)}}, {3}},
        {"IMUL r,r/m 0F AF by size", {{{0x0F}, 0xAF, modrm(3, EAX, ECX)}, {{0x0F}, 0xAF, modrm(3, EAX, ECX), 0}}, {30, 18}},
        {"group 1 CMP uses timing_rm", {{{}, 0x83, modrm(0, 7, ESI)}, {{}, 0x81, modrm(0, 0, EDI)}}, {2, 3}},
        {"shift register and memory", {{{}, 0xD1, modrm(3, 2, EAX)}, {{}, 0xD1, modrm(0, 4, ESI)}}, {9, 7}},
        {"F7 DIV by size", {{{}, 0xF7, modrm(3, 6, ECX)}, {{}, 0xF7, modrm(3, 6, ECX), 0}}, {40, 24}},
        {"INT uses timing_int", {{{}, 0xCD}}, {4}},
        {"Jcc uses timing_bnt", {{{}, 0x74}}, {1}},
        {"FADD ST,ST(1)", {{{0xD8}, 0xC1, 0xC1}}, {8}},
        {"FSIN (D9 FE)", {{{0xD9}, 0xFE, 0xFE}}, {257}},
        {"FLD dword [m]", {{{0xD9}, 0x06, 0x06}}, {3}},
        {"FIDIV word [m] (DE /6)", {{{0xDE}, 0x36, 0x36}}, {73}},
        {"FSTSW AX (DF E0)", {{{0xDF}, 0xE0, 0xE0}}, {4}},
        {"FINIT (DB E3)", {{{}, 0x9B}, {{0xDB}, 0xE3, 0xE3}}, {4, 17}},
    };
    for (const Case486 &c : cases) {
        SCOPED_TRACE(c.name);
        const timing_run_t r = timing_run(codegen_timing_486, c.block);
        EXPECT_EQ(r.per_ins, c.per_ins);
        // The 486 model holds no instruction back, so nothing is left to charge when the block
        // closes, unlike the 686 model, which may still have one waiting for a partner.
        EXPECT_EQ(r.at_end, 0);
        EXPECT_EQ(codegen_timing_486.jump_cycles(), 0);
    }
}

TEST_F(Timing486Test, TimingGlobalsAreReadAtTranslationTime)
{
    // The same instruction is timed twice with only the global changed. A model that copied
    // timing_rm into its tables once would give the same total both times.
    timing_rm = 5;
    EXPECT_EQ(timing_run(codegen_timing_486, {{{}, 0x03, modrm(0, EAX, ESI)}}).total, 5);
    timing_rm = 1;
    EXPECT_EQ(timing_run(codegen_timing_486, {{{}, 0x03, modrm(0, EAX, ESI)}}).total, 1);
}

TEST_F(Timing486Test, BlockStartClearsTheInterlock)
{
    // A block ending on MOV EBX,... must not stall the first instruction of the next block.
    timing_run(codegen_timing_486, {{{}, 0xBB}});
    // The ADD reads EBX, which the first run wrote. 2 is the plain timing_rm cost; a
    // written-register mask surviving from that run would make it 3.
    EXPECT_EQ(timing_run(codegen_timing_486, {{{}, 0x03, modrm(0, EAX, EBX)}}).total, 2);
}

TEST_F(Timing486Test, WinChipDiffersInX87AndCmpxchg8b)
{
    // The last row is a control: ADD EAX,[ESI] costs timing_rm = 2 in both models. CMPXCHG8B (0F
    // C7 /1) is free in the 486 model and costs 3 in the WinChip one.
    const struct {
        timing_ins_t ins;
        int i486, winchip;
    } cases[] = {
        {{{0xD8}, 0xC1, 0xC1}, 8, 4},
        {{{0xDC}, 0x06, 0x06}, 8, 6},
        {{{0xD9}, 0xFE, 0xFE}, 257, 474},
        {{{0x0F}, 0xC7, modrm(0, 1, ESI)}, 0, 3},
        {{{}, 0x03, modrm(0, EAX, ESI)}, 2, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(timing_run(codegen_timing_486, {c.ins}).total, c.i486);
        EXPECT_EQ(timing_run(codegen_timing_winchip, {c.ins}).total, c.winchip);
    }
}

TEST_F(Timing486Test, CodegenTimingSetInstallsAllSixOperations)
{
    // The hooks are separate global pointers, so each is compared on its own; one left unassigned
    // would keep running another model's function.
    codegen_timing_set(&codegen_timing_winchip);
    EXPECT_EQ(codegen_timing_start, codegen_timing_winchip.start);
    EXPECT_EQ(codegen_timing_prefix, codegen_timing_winchip.prefix);
    EXPECT_EQ(codegen_timing_opcode, codegen_timing_winchip.opcode);
    EXPECT_EQ(codegen_timing_block_start, codegen_timing_winchip.block_start);
    EXPECT_EQ(codegen_timing_block_end, codegen_timing_winchip.block_end);
    EXPECT_EQ(codegen_timing_jump_cycles, codegen_timing_winchip.jump_cycles);
}

TEST_F(Timing486Test, DependencyWordsOfTellingOpcodes)
{
    // ADD r/m,reg needs two words: with a memory operand only the source register matters, while
    // with mod 3 the r/m register is read and written as well.
    EXPECT_EQ(opcode_deps[0x01], DEPS_READ_REG | DEPS_MODRM_MEM);
    EXPECT_EQ(opcode_deps_mod3[0x01], DEPS_READ_REG | DEPS_READ_RM | DEPS_WRITE_RM | DEPS_MODRM_MEM);
    EXPECT_EQ(opcode_deps[0x3D], DEPS_READ_EAX | DEPS_IMM16_32);
    EXPECT_EQ(opcode_deps[0xB4], DEPS_WRITE_EAX | DEPS_IMM8);
    EXPECT_EQ(opcode_deps_f7_mod3[7], opcode_deps_f7[7]);
    // Index 7 is CMP, which reads its r/m register but leaves it unchanged, so no write flag is
    // expected.
    EXPECT_EQ(opcode_deps_8x_mod3[7], DEPS_MODRM_MEM | DEPS_IMM8 | DEPS_READ_RM);
    // The index is the ModRM byte less C0h: FXCH ST(2) is D9 CA, which gives 0Ah.
    EXPECT_EQ(opcode_deps_d9_mod3[0x0A], DEPS_FXCH);
    // Byte forms fold AH..BH onto EAX..EBX; stack instructions mark ESP and bit 8.
    EXPECT_EQ(codegen_timing_written_mask(opcode_deps_mod3[0x88], modrm(3, 0, 7), true), 1 << EBX);
    // 0x110 is 1 << ESP (0x10) plus the stack bit 0x100. That extra bit lets a PUSH stall after
    // another PUSH but not after ADD ESP,4.
    EXPECT_EQ(codegen_timing_written_mask(opcode_deps[0x50], 0, false), 0x110);
    // The final 0 selects 16-bit addressing, where r/m 0 means [BX+SI], so both address registers
    // are read besides the ECX operand.
    EXPECT_EQ(codegen_timing_read_mask(opcode_deps[0x03], modrm(0, ECX, 0), false, 0),
              (1 << ECX) | (1 << EBX) | (1 << ESI));
}

// cpu_set installs the model that belongs to the configured CPU's type, through the hook the
// recompiler installs when it initialises.
TEST(TimingSelection, CpuSetInstallsTheModelOfTheCpuType)
{
    // Has to come before the first cpu_set, which reaches the timing models through the hook
    // installed here.
    codegen_init();
    auto expected = [](int type) -> const codegen_timing_t * {
        if (type == CPU_WINCHIP)
            return &codegen_timing_winchip;
        if (type == CPU_WINCHIP2)
            return &codegen_timing_winchip2;
        if (type == CPU_PENTIUM || type == CPU_PENTIUM_MMX)
            return &codegen_timing_pentium;
        // These bounds are bare type numbers, inclusive at both ends, and the ranges adjoin: 27
        // still expects K6 and 28 expects P6. Renumbering CPU types means updating them.
        if (type >= 19 && type <= 22)
            return &codegen_timing_686;
        if (type >= 23 && type <= 27)
            return &codegen_timing_k6;
        if (type >= 28 && type <= 31)
            return &codegen_timing_p6;
        if (type == 32)
            return &codegen_timing_cyrixiii;
        return &codegen_timing_486;
    };
    // A machine record holding the CPU tables under test in its maker slots.
    static model_t board{};
    board.cpu[0] = {"Intel", cpus_i486};
    board.cpu[1] = {"IDT", cpus_WinChip_SS7};
    board.cpu[2] = {"Intel", cpus_Pentium};
    board.cpu[3] = {"Cyrix", cpus_6x86_SS7};
    board.cpu[4] = {"AMD", cpus_K6_SS7};
    static model_t board2{};
    board2.cpu[0] = {"Intel", cpus_PentiumPro};
    board2.cpu[1] = {"Intel", cpus_Slot1_100MHz};
    board2.cpu[2] = {"VIA", cpus_VIA_100MHz};
    board2.cpu[3] = {"AMD", cpus_Am386DX};
    // The new records are expected at indices first and first + 1, after whatever models were
    // already registered.
    const int first = model_count();
    tavo_add_model(&board);
    tavo_add_model(&board2);
    ASSERT_EQ(model_count(), first + 2);
    int checked = 0;
    for (int m = first; m < first + 2; m++) {
        for (int s = 0; s < MODEL_MAKER_SLOTS; s++) {
            const cpu_t *want = models[m]->cpu[s].cpus;
            // Slots left unassigned, such as cpu[4] of board2, hold a null table.
            if (!want)
                continue;
            for (int n = 0; n < cpu_table_count(want); n++) {
                // model_cpu_row takes no arguments and finds its row through these three globals,
                // so they must be set before the call.
                model = m;
                cpu_manufacturer = s;
                cpu = n;
                cpu_set(model_cpu_row());
                SCOPED_TRACE(std::string(want[n].name));
                // Confirms that the intended row was selected; otherwise the hooks would be
                // compared with the wrong type's model.
                ASSERT_EQ(cpu_s->cpu_type, want[n].cpu_type);
                EXPECT_EQ(codegen_timing_opcode, expected(want[n].cpu_type)->opcode);
                EXPECT_EQ(codegen_timing_block_start, expected(want[n].cpu_type)->block_start);
                checked++;
            }
        }
    }
    // Keeps the test from passing when the tables turn out empty and the loops compare next to
    // nothing.
    EXPECT_GT(checked, 20);
    codegen_close();
}

} // namespace
