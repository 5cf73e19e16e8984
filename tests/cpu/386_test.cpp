// The 286-and-later loops, the prefix chain, the effective-address decoders, the code
// fetch and the prefetch model.
#include "cpu386_fixture.h"
#include "core/log.h"
#include "core/timer.h"
#include "cpu/386_dynarec.h"

using namespace cpu386_test;

namespace {

class LoopTest : public Cpu386Test {};

// A chain of prefixes is consumed in constant host stack: a million segment overrides
// (4 cycles each) before an ADD run in one instruction.
TEST_F(LoopTest, LongPrefixChainRunsWithoutRecursion)
{
    constexpr uint32_t n = 1000000;
    memset(&ram[code_base()], 0x26, n);
    ram[code_base() + n] = 0x01; // ADD [BX], AX through ES
    ram[code_base() + n + 1] = 0x07;
    loadseg(0x0500, &cpu_state.seg_es); // below the code
    AX = 0x0102;
    BX = 0x10;
    write16(0x5010, 0x1010);
    const int before = cpu_state.cycles;
    step();
    EXPECT_EQ(read16(0x5010), 0x1112);
    EXPECT_EQ(cpu_state.pc, n + 2);
    EXPECT_EQ(before - cpu_state.cycles, (int)(4 * n) + timing_mr);
}

TEST_F(LoopTest, PrefixCombinations)
{
    use_386();
    // 26h 3Eh 03h 07h: the last override wins (DS), 8 prefix cycles.
    loadseg(0x3000, &cpu_state.seg_es);
    BX = 0x20;
    write16(data_base() + 0x20, 0x0005);
    write16(0x30020, 0x0900);
    code({0x26, 0x3E, 0x03, 0x07});
    int before = cpu_state.cycles;
    step();
    EXPECT_EQ(AX, 0x0005);
    EXPECT_EQ(before - cpu_state.cycles, 8 + timing_rm);

    // 66h 66h 05h: the operand size does not toggle back; EAX += imm32.
    reset_regs();
    use_386();
    code({0x66, 0x66, 0x05, 0x78, 0x56, 0x34, 0x12});
    step();
    EXPECT_EQ(EAX, 0x12345678u);
    EXPECT_EQ(cpu_state.pc, 7u);

    // 67h in 16-bit code: r/m 4 takes a SIB byte (ADD AX, [ESP] with SS).
    reset_regs();
    use_386();
    ESP = 0x100;
    write16(data_base() + 0x100, 0x4242);
    code({0x67, 0x03, 0x04, 0x24});
    step();
    EXPECT_EQ(AX, 0x4242);
    EXPECT_EQ(cpu_state.pc, 4u);

    // F0h 01h 07h executes ADD; F0h 90h and 0Fh with an undefined byte are invalid opcodes
    // with the return address at the first prefix.
    reset_regs();
    BX = 0;
    AX = 1;
    code({0xF0, 0x01, 0x07});
    step();
    EXPECT_EQ(read16(data_base()), 1);
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0x26, 0xF0, 0x90}, std::vector<uint8_t>{0x2E, 0x0F, 0xFF}}) {
        reset_regs();
        code(bytes, 0x40);
        step();
        EXPECT_TRUE(took_interrupt(6));
        EXPECT_EQ(read16(data_base() + SP), 0x40); // pushed IP: the first prefix
    }
    // On the 286, 66h is an invalid opcode.
    reset_regs();
    x86_setopcodes(ops_286, ops_286_0f, dynarec_ops_286, dynarec_ops_286_0f);
    code({0x66, 0x05, 0x01, 0x00});
    step();
    EXPECT_TRUE(took_interrupt(6));
}

TEST_F(LoopTest, PrefixBeforeAPageBoundary)
{
    // The prefix is the last byte of a page; the re-fetch after it moves to the next page.
    code({0x26}, 0xFFF);
    ram[code_base() + 0x1000] = 0x05; // ADD AX, imm16 on the next page
    ram[code_base() + 0x1001] = 0x34;
    ram[code_base() + 0x1002] = 0x12;
    step();
    EXPECT_EQ(AX, 0x1234);
    EXPECT_EQ(pccache, (code_base() + 0x1000) >> 12);
}

TEST_F(LoopTest, InstructionCrossingAPageFetchesBothHalves)
{
    code({0x05, 0xCD, 0xAB}, 0xFFE); // ADD AX, ABCDh split over two pages
    step();
    EXPECT_EQ(AX, 0xABCD);
    EXPECT_EQ(cpu_state.pc, 0x1001u);
    EXPECT_EQ(pccache, (code_base() + 0x1000) >> 12);
}

TEST_F(LoopTest, SingleStepTrapFollowsExactlyOneInstruction)
{
    cpu_state.flags = 2 | T_FLAG;
    code({0x40, 0x40}); // INC AX, INC AX
    step();
    EXPECT_EQ(AX, 1);
    EXPECT_TRUE(took_interrupt(1));
    EXPECT_EQ(read16(data_base() + SP), 1);                      // return IP: the next instruction
    EXPECT_EQ(read16(data_base() + SP + 4) & T_FLAG, T_FLAG);    // pushed FLAGS had TF
    EXPECT_EQ(cpu_state.flags & T_FLAG, 0);
}

TEST_F(LoopTest, FaultingInstructionGetsNoSingleStepTrap)
{
    cpu_state.seg_ds.base = 0xFFFFFFFF; // unusable: ADD [BX], AX raises #GP
    cpu_state.flags = 2 | T_FLAG;
    code({0x01, 0x07});
    step();
    EXPECT_TRUE(took_interrupt(13));
}

TEST_F(LoopTest, BudgetAndTimeBase)
{
    // A budget that stays at or below zero runs nothing.
    cpu_state.cycles = -10;
    code({0x40});
    exec386(5);
    EXPECT_EQ(AX, 0);
    EXPECT_EQ(cpu_state.cycles, -5);

    // tsc advances by exactly the cycles charged; the slice ends at the first timer
    // expiry after the budget is spent.
    reset_regs();
    memset(&ram[code_base()], 0x40, 0x10000); // INC AX ...
    timer_target = (uint32_t)tsc + 1000;
    const uint64_t t0 = tsc;
    cpu_state.cycles = 0;
    exec386(100);
    EXPECT_LE(cpu_state.cycles, 0);
    EXPECT_EQ(tsc - t0, (uint64_t)(100 - cpu_state.cycles));
    EXPECT_EQ(AX * timing_rr, 100 - cpu_state.cycles);
    EXPECT_GE(100 - cpu_state.cycles, 1000); // the last period runs to the timer expiry
}

TEST_F(LoopTest, LoopsLeaveOnceTheMachineIsStopped)
{
    memset(&ram[code_base()], 0x40, 0x10000);
    timer_target = (uint32_t)tsc + 0x10000000;
    tavo_fatal_stopped = 1;
    cpu_state.cycles = 0;
    exec386(1000);
    cycles_main = 0;
    exec386_dynarec(100000);
    tavo_fatal_stopped = 0;
    EXPECT_EQ(AX, 0);
}

TEST_F(LoopTest, DynarecLoopInterpretsAndEndsOnTinySlices)
{
    memset(&ram[code_base()], 0x40, 0x10000);
    cycles_main = 0;
    cpu_state.cycles = 0;
    timer_target = (uint32_t)tsc + 0x10000000;
    const uint64_t t0 = tsc;
    exec386_dynarec(100); // below 2,000 cycles: must still end
    EXPECT_LE(cycles_main, 0);
    EXPECT_GT(AX, 0);
    EXPECT_EQ(tsc - t0, (uint64_t)AX * timing_rr);
}

TEST_F(LoopTest, InterpretedRunTrapsAfterEachInstructionWhenStepping)
{
    cpu_state.flags = 2 | T_FLAG;
    code({0x40, 0x40});
    x86_interpreted_run();
    EXPECT_EQ(AX, 1);
    EXPECT_TRUE(took_interrupt(1));
}

struct ea_case_t {
    const char *name;
    bool a32;
    uint32_t fetchdat; // ModRM, then SIB / displacement bytes
    bool es_override;
    uint32_t eaaddr;
    bool uses_ss;
    uint32_t pc_after;
};

TEST_F(LoopTest, EffectiveAddresses)
{
    const ea_case_t cases[] = {
        {"[BP+SI] addresses SS", false, 0x02, false, 0x0102, true, 1},
        {"[BP+SI] with ES addresses ES", false, 0x02, true, 0x0102, false, 1},
        {"mod 0 rm 6 is DS:disp16", false, 0x003406, false, 0x0034, false, 3},
        {"BX+SI wraps at 64K", false, 0x00, false, 0x0001, false, 1},
        {"SIB base 5 mod 0: disp32, DS", true, 0x00002504, false, 0x00000000, false, 6},
        {"SIB base 5 mod 1: EBP + disp8, SS", true, 0x00102544, false, 0x00000110, true, 3},
        {"SIB index 4 adds nothing", true, 0x00006304 | 0xC000, false, 0x0000FFFF, false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_regs();
        EBX = 0xFFFF;
        ESI = 2;
        EBP = 0x100;
        // Code bytes after the ModRM byte (the decoders read displacements from code).
        const uint8_t b[4] = {(uint8_t)c.fetchdat, (uint8_t)(c.fetchdat >> 8), (uint8_t)(c.fetchdat >> 16), 0};
        code({b[0], b[1], b[2], b[3], 0, 0, 0, 0});
        cpu_state.pc = 1;
        cpu_state.mod = (int8_t)((c.fetchdat >> 6) & 3);
        cpu_state.rm = (int8_t)(c.fetchdat & 7);
        cpu_state.ea_seg = c.es_override ? &cpu_state.seg_es : &cpu_state.seg_ds;
        cpu_state.ssegs = c.es_override ? 1 : 0;
        if (c.a32)
            fetch_ea_32_long(c.fetchdat);
        else
            fetch_ea_16_long(c.fetchdat);
        EXPECT_EQ(cpu_state.eaaddr, c.eaaddr);
        EXPECT_EQ(cpu_state.ea_seg == &cpu_state.seg_ss, c.uses_ss);
        EXPECT_EQ(cpu_state.pc, c.pc_after);
    }
}

TEST_F(LoopTest, FastPointersOnlyWhenFourBytesFitInThePage)
{
    for (uint32_t off : {0xFFCu, 0xFFDu}) {
        cpu_state.ea_seg = &cpu_state.seg_ds;
        easeg = data_base();
        cpu_state.eaaddr = off;
        x86_fast_pointers();
        EXPECT_EQ(eal_r != 0, off == 0xFFC);
        EXPECT_EQ(eal_w != 0, off == 0xFFC);
    }
}

TEST_F(LoopTest, PrefetchModel)
{
    // 2-byte register instruction of 2 cycles, empty queue, width 4, 2 cycles per fill:
    // one fill while waiting (2 cycles), the idle cycles add one more: queue 6, 4 cycles.
    cpu_prefetch_cycles = 2;
    cpu_prefetch_width = 4;
    cpu_cycles_read = cpu_cycles_write = cpu_cycles_read_l = cpu_cycles_write_l = 2;
    prefetch_bytes = 0;
    prefetch_prefixes = 0;
    cpu_state.cycles = 100;
    prefetch_run(2, 2, 0xC0, 0, 0, 0, 0, 0);
    EXPECT_EQ(prefetch_bytes, 6);
    EXPECT_EQ(100 - cpu_state.cycles, 2);
    // A displacement-only ModRM (06h) counts 2 more bytes; no idle cycles when I = mem.
    prefetch_bytes = 0;
    prefetch_run(2, 2, 0x06, 1, 0, 0, 0, 0);
    EXPECT_EQ(prefetch_bytes, 0);
    // The queue is capped at 16.
    prefetch_bytes = 10;
    prefetch_run(6, 0, -1, 0, 0, 0, 0, 0);
    EXPECT_EQ(prefetch_bytes, 16);
    // 32-bit addressing, ModRM C4h with a SIB base of 5 counts 5 bytes, another base none.
    EXPECT_EQ(x86_prefetch_ea_bytes(0x05C4, 1), 5);
    EXPECT_EQ(x86_prefetch_ea_bytes(0x01C4, 1), 0);
    // With the model off, a prefixed instruction counts nothing.
    cpu_prefetch_cycles = 0;
    prefetch_prefixes = 0;
    prefetch_bytes = 3;
    code({0x26, 0x40});
    step();
    EXPECT_EQ(prefetch_prefixes, 0);
    EXPECT_EQ(prefetch_bytes, 3);
}

} // namespace
