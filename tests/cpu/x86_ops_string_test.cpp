// String instructions and their repeat forms: stepping, the fixed ES destination, flags of
// CMPS/SCAS, REP with a zero count, the restart after the cycle budget, and a fault in the
// middle of a string resuming at the faulting element.
#include "x86_ops_fixture.h"

using namespace x86_ops_test;

namespace {

class StringTest : public OpsTest {
protected:
    // Steps until the instruction at IP 0 is done (its restarts included).
    int run_to(uint32_t end_ip, int limit = 100000)
    {
        int n = 0;
        do {
            step();
            n++;
        } while (cpu_state.pc != end_ip && n < limit);
        return n;
    }
};

TEST_F(StringTest, SingleElementStepping)
{
    use_386();
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        bool df;
        uint32_t esi, edi, want_esi, want_edi;
    } cases[] = {
        {"MOVSB wraps SI and DI", {0xA4}, false, 0xFFFF, 0xFFFF, 0x0000, 0x0000},
        {"MOVSB 67h steps ESI and EDI", {0x67, 0xA4}, false, 0xFFFF, 0xFFFF, 0x10000, 0x10000},
        {"STOSW with DF", {0xAB}, true, 0, 0x100, 0, 0xFE},
        {"STOSD with DF", {0x66, 0xAB}, true, 0, 0x100, 0, 0xFC},
        {"LODSW", {0xAD}, false, 0x10, 0, 0x12, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        ESI = c.esi;
        EDI = c.edi;
        if (c.df)
            cpu_state.flags |= D_FLAG;
        code(c.bytes);
        step();
        EXPECT_EQ(ESI, c.want_esi);
        EXPECT_EQ(EDI, c.want_edi);
    }
}

TEST_F(StringTest, OverrideChangesSourceOnly)
{
    loadseg(0x3000, &cpu_state.seg_es);
    write8(code_base() + 0x40, 0x5A);
    SI = 0x40;
    DI = 0x20;
    code({0x2E, 0xA4}); // CS: MOVSB reads CS:SI, writes ES:DI
    step();
    EXPECT_EQ(read8(0x30000 + 0x20), 0x5A);
}

TEST_F(StringTest, CompareFlags)
{
    write8(data_base() + 0x10, 0x01);
    write8(data_base() + 0x20, 0x02);
    SI = 0x10;
    DI = 0x20;
    code({0xA6}); // CMPSB
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB8);
    EXPECT_EQ(cpu_state.flags_op1, 1u);
    EXPECT_EQ(cpu_state.flags_op2, 2u);
    EXPECT_EQ(cpu_state.flags_res, 0xFFu);

    reset_regs();
    write8(data_base() + 0x20, 0x01);
    AL = 2;
    DI = 0x20;
    code({0xAE}); // SCASB
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_res, 1u);
}

TEST_F(StringTest, UnusableEsMessagesAndVectors)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xA4}, {0xA6}, {0xAA}, {0xAE}, {0xF3, 0xA4}}) {
        reset_regs();
        CX = 3;
        cpu_state.seg_es.base = 0xFFFFFFFF;
        code(bytes);
        step();
        EXPECT_TRUE(took_interrupt(13));
        EXPECT_EQ(CX, 3);
    }
}

TEST_F(StringTest, RepWithZeroCountDoesNothing)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xF3, 0xA4}, {0xF3, 0xAA}, {0xF3, 0xA6}, {0xF2, 0xAE},
                                       {0xF3, 0xAD}}) {
        reset_regs();
        CX = 0;
        SI = 0x10;
        DI = 0x20;
        cpu_state.seg_es.base = 0xFFFFFFFF; // no null test either
        cpu_state.flags_op = FLAGS_STORED;
        code(bytes);
        step();
        EXPECT_EQ(cpu_state.pc, 2u);
        EXPECT_EQ(SI, 0x10);
        EXPECT_EQ(DI, 0x20);
        EXPECT_FALSE(took_interrupt(13));
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
    }
}

TEST_F(StringTest, RepMovsRestartsUntilDone)
{
    for (int i = 0; i < 100; i++)
        write8(data_base() + 0x100 + i, (uint8_t)(i + 1));
    CX = 100;
    SI = 0x100;
    DI = 0x400;
    code({0xF3, 0xA4});
    step(); // a 286-class CPU moves 26 bytes (104 cycles) per execution
    EXPECT_EQ(CX, 74);
    EXPECT_EQ(cpu_state.pc, 0u);
    const int n = 1 + run_to(2);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(CX, 0);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(read8(data_base() + 0x400 + i), (uint8_t)(i + 1)) << i;
}

TEST_F(StringTest, RepeatCompareEndsOnCondition)
{
    const char a[] = "ABCDEFGHIJ", b[] = "ABXDEFGHIJ";
    memcpy(&ram[data_base() + 0x100], a, 10);
    memcpy(&ram[data_base() + 0x200], b, 10);
    CX = 10;
    SI = 0x100;
    DI = 0x200;
    code({0xF3, 0xA6}); // REPE CMPSB
    run_to(2);
    EXPECT_EQ(CX, 7);
    EXPECT_EQ(SI, 0x103);
    EXPECT_FALSE(cpu_state.flags & Z_FLAG);

    reset_regs();
    CX = 10;
    DI = 0x100;
    AL = 'E';
    code({0xF2, 0xAE}); // REPNE SCASB
    run_to(2);
    EXPECT_EQ(CX, 5);
    EXPECT_EQ(DI, 0x105);
    EXPECT_TRUE(cpu_state.flags & Z_FLAG);
}

TEST_F(StringTest, RepStosWordAtSegmentEndRaisesLimitCheck)
{
    CX = 4;
    DI = 0xFFFF;
    code({0xF3, 0xAB});
    step();
    EXPECT_TRUE(took_interrupt(13));
    EXPECT_EQ(CX, 4);
    EXPECT_EQ(DI, 0xFFFF);
}

// A fault on the k-th element leaves the elements before it done and the registers as
// after them; the restarted instruction resumes at the faulting element.
TEST_F(StringTest, FaultInTheMiddleResumesAtTheElement)
{
    arm_fault_window();
    // ES:DI runs into the fault window after 5 elements: ES base 3FFF0h, DI from 6.
    loadseg(0x3FFF, &cpu_state.seg_es);
    for (int i = 0; i < 20; i++)
        write8(data_base() + 0x100 + i, (uint8_t)(0x40 + i));
    CX = 20;
    SI = 0x100;
    DI = 0x000B;
    code({0xF3, 0xA4});
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(CX, 15);
    EXPECT_EQ(SI, 0x105);
    EXPECT_EQ(DI, 0x0010);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(read8(0x3FFFB + i), 0x40 + i);
    // The handler returns to the instruction's first prefix byte: here, resume once the
    // window no longer faults.
    mem_mapping_remove(&fault_mapping);
    for (uint32_t p = FAULT_BASE >> 12; p < (FAULT_BASE + FAULT_SIZE) >> 12; p++)
        readlookup2[p] = writelookup2[p] = (uintptr_t)ram.get();
    loadcs(CODE_SEG);
    cpu_state.pc = 0;
    run_to(2);
    EXPECT_EQ(CX, 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(read8(0x3FFFB + i), 0x40 + i) << i;
}

TEST_F(StringTest, RepeatPrefixBeforeOtherInstructions)
{
    AX = 1;
    code({0xF3, 0x40}); // F3 INC AX
    step();
    EXPECT_EQ(AX, 2);
    EXPECT_EQ(cpu_state.pc, 2u);

    reset_regs();
    CX = 2;
    write8(data_base() + 0x10, 0x11);
    write8(data_base() + 0x20, 0x22);
    SI = 0x10;
    DI = 0x20;
    code({0xF3, 0xF2, 0xA6}); // the last prefix chooses: REPNE CMPSB
    run_to(3);
    EXPECT_EQ(CX, 0);
}

TEST_F(StringTest, InsAndOutsInRealModeNeedNoBitmap)
{
    DX = 0x80; // nothing there: reads as FFh
    DI = 0x30;
    code({0x6C}); // INSB
    step();
    EXPECT_EQ(read8(data_base() + 0x30), 0xFF);
    EXPECT_EQ(DI, 0x31);
}

} // namespace
