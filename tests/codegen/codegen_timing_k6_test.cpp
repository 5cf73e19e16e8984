#include <gtest/gtest.h>

#include <cstring>

#include "codegen/codegen_timing_k6.h"
#include "codegen/timing_feed.h"
#include "core/log.h"
#include "cpu/cpu.h"

namespace {

constexpr uint32_t R(int reg, int rm) { return modrm(3, reg, rm); }

class TimingK6Test : public ::testing::Test {
protected:
    void use(int type)
    {
        row = cpu_t{};
        row.cpu_type = type;
        cpu_s = &row;
    }
    void SetUp() override
    {
        saved = cpu_s;
        use(CPU_K6_2);
        fatal_clear();
    }
    void TearDown() override
    {
        cpu_s = saved;
        fatal_clear();
    }
    cpu_t row{};
    const cpu_t *saved = nullptr;
};

TEST_F(TimingK6Test, DecodeGroupsAndUnits)
{
    const timing_ins_t add_eax_ebx{{}, 0x01, R(EBX, EAX)}, add_ecx_edx{{}, 0x01, R(EDX, ECX)},
        add_esi_edi{{}, 0x01, R(EDI, ESI)}, add_ebp_ebx{{}, 0x01, R(EBX, EBP)};
    const struct {
        const char *name;
        int type;
        std::initializer_list<timing_ins_t> block;
        std::vector<int> per_ins;
        int at_end;
    } cases[] = {
        {"two short ADDs share a decode cycle", CPU_K6_2,
         {add_eax_ebx, add_ecx_edx, add_esi_edi, add_ebp_ebx}, {0, 1, 0, 1}, 0},
        {"a short instruction left in the buffer is flushed at block end", CPU_K6_2, {add_eax_ebx}, {0}, 1},
        {"MOV [disp32],imm32 is 10 bytes and decodes long", CPU_K6_2,
         {add_ecx_edx, {{}, 0xC7, modrm(0, 0, 5)}}, {0, 2}, 0},
        {"MOV [EAX],imm32 stays short", CPU_K6_2, {add_ecx_edx, {{}, 0xC7, modrm(0, 0, EAX)}}, {0, 1}, 0},
        {"INVD", CPU_K6_2, {{{0x0F}, 0x08}}, {1000}, 0},
        {"K6-2: PMULLW then PMULHW wait for the one multiplier", CPU_K6_2,
         {{{0x0F}, 0xD5, R(0, 1)}, {{0x0F}, 0xE5, R(2, 3)}}, {0, 2}, 0},
        {"K6-2: PMULLW then PADDW run on both pipes", CPU_K6_2,
         {{{0x0F}, 0xD5, R(0, 1)}, {{0x0F}, 0xFD, R(2, 3)}}, {0, 1}, 0},
        {"K6: one MMX unit", CPU_K6, {{{0x0F}, 0xD5, R(0, 1)}, {{0x0F}, 0xFD, R(2, 3)}}, {0, 2}, 0},
        {"a prefix costs a decode cycle, 0F does not", CPU_K6_2, {{{0x26}, 0x01, R(EBX, EAX)}}, {0}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.type);
        const timing_run_t r = timing_run(codegen_timing_k6, c.block);
        EXPECT_EQ(r.per_ins, c.per_ins);
        EXPECT_EQ(r.at_end, c.at_end);
    }
}

TEST_F(TimingK6Test, DependencyStartFromWrittenAndAddressRegisters)
{
    // A load through a register written by DIV is compared with the same load through an
    // untouched register: address and written registers delay the start of an instruction,
    // registers it merely reads do not. The POPF behind makes the delay visible.
    const timing_ins_t popf{{}, 0x9D};                  // LOAD, ALUX 17/17: ready late
    const timing_ins_t div{{}, 0xF7, R(6, ECX)};         // writes EAX and EDX at cycle 18
    const timing_ins_t load_eax{{}, 0x8B, modrm(0, EBX, EAX)}; // address EAX
    const timing_ins_t load_esi{{}, 0x8B, modrm(0, EBX, ESI)};
    const timing_ins_t add_ebx_eax{{}, 0x01, R(EAX, EBX)};     // reads EAX, writes EBX
    const timing_ins_t add_ebx_ecx{{}, 0x01, R(ECX, EBX)};
    // The load waits for EAX: it runs after DIV and the POPF behind it cannot hide that.
    const int through_eax = timing_run(codegen_timing_k6, {div, load_eax, popf}).total;
    const int through_esi = timing_run(codegen_timing_k6, {div, load_esi, popf}).total;
    EXPECT_GT(through_eax, through_esi);
    EXPECT_EQ(timing_run(codegen_timing_k6, {div, add_ebx_eax, popf}).total,
              timing_run(codegen_timing_k6, {div, add_ebx_ecx, popf}).total);
}

TEST_F(TimingK6Test, JumpCyclesWhileAShortInstructionWaits)
{
    codegen_timing_set(&codegen_timing_k6);
    codegen_block_cycles = 0;
    codegen_timing_block_start();
    codegen_timing_start();
    codegen_timing_opcode(0x01, R(EBX, EAX), 0x300, 0);
    EXPECT_EQ(codegen_timing_jump_cycles(), 1);
    codegen_timing_block_end();
    EXPECT_EQ(codegen_timing_jump_cycles(), 0);
    EXPECT_EQ(codegen_block_cycles, 1);
    codegen_block_cycles = 0;
}

TEST_F(TimingK6Test, ThreeDNowSuffixReadFromTheCodeCache)
{
    // 0F 0F /r suffix: the suffix byte follows the ModRM byte (and displacement).
    alignas(8) static uint8_t page[4096];
    std::memset(page, 0, sizeof(page));
    const uint32_t saved_pccache = pccache;
    uint8_t *const saved_pccache2 = pccache2;
    cpu_state.seg_cs.base = 0x5000;
    cpu_state.abrt = 0;
    pccache = 0x5;
    pccache2 = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(page) - 0x5000);
    auto run = [&](uint8_t s1, uint8_t s2) {
        page[0x101] = s1; // first: op_pc 0x100, ModRM, suffix
        page[0x201] = s2;
        codegen_timing_set(&codegen_timing_k6);
        codegen_block_cycles = 0;
        codegen_timing_block_start();
        codegen_timing_start();
        codegen_timing_prefix(0x0F, 0x0F);
        codegen_timing_opcode(0x0F, R(0, 1), 0x300, 0x100);
        codegen_timing_start();
        codegen_timing_prefix(0x0F, 0x0F);
        codegen_timing_opcode(0x0F, R(2, 3), 0x300, 0x200);
        codegen_timing_block_end();
        const int c = codegen_block_cycles;
        codegen_block_cycles = 0;
        return c;
    };
    EXPECT_EQ(run(0xB4, 0xB4), 2); // PFMUL, PFMUL: one multiplier
    EXPECT_EQ(run(0x9E, 0x9E), 2); // PFADD, PFADD: one 3DNow! unit
    EXPECT_EQ(run(0x9E, 0xB4), 1);
    // The K6 has no 3DNow! unit: such operations take no time and do not stop the machine.
    use(CPU_K6);
    EXPECT_EQ(run(0x9E, 0x9E), 1);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    pccache = saved_pccache;
    pccache2 = saved_pccache2;
}

} // namespace
