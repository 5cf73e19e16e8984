// PUSH/POP, PUSHA/POPA, ENTER/LEAVE, segment moves and the SS interrupt shadow: the stack
// addresses, the stack pointer after faults, and which instructions one step runs.
#include "x86_ops_fixture.h"

using namespace x86_ops_test;

namespace {

class StackTest : public OpsTest {};

TEST_F(StackTest, SixteenBitStackWrapsPerSlot)
{
    SP = 0;
    AX = 0xBEEF;
    code({0x50}); // PUSH AX
    step();
    EXPECT_EQ(SP, 0xFFFE);
    EXPECT_EQ(read16(ss_base() + 0xFFFE), 0xBEEF);

    reset_regs();
    SP = 0xFFFF;
    ram[ss_base() + 0xFFFF] = 0x34;
    ram[ss_base() + 0x10000] = 0x12;
    code({0x58}); // POP AX: the slot's bytes are not wrapped inside the slot
    step();
    EXPECT_EQ(AX, 0x1234);
    EXPECT_EQ(SP, 0x0001);
}

TEST_F(StackTest, PushAndPopOfTheStackPointer)
{
    SP = 0x100;
    code({0x54, 0x5C}); // PUSH SP; POP SP
    step();
    EXPECT_EQ(read16(ss_base() + 0xFE), 0x100);
    write16(ss_base() + 0xFE, 0x4242);
    step();
    EXPECT_EQ(SP, 0x4242);

    use_386();
    reset_regs();
    stack32 = 1;
    ESP = 0x0001FFFE;
    write16(ss_base() + 0x1FFFE, 0xABCD);
    code({0x5C}); // POP SP on a 32-bit stack: ESP moves in 32 bits, then SP is replaced
    step();
    EXPECT_EQ(ESP, 0x0002ABCDu);
}

TEST_F(StackTest, PushImmediates)
{
    use_386();
    SP = 0x200;
    code({0x6A, 0x80, 0x66, 0x6A, 0x80, 0x68, 0x34, 0x12});
    step();
    EXPECT_EQ(read16(ss_base() + 0x1FE), 0xFF80);
    step();
    EXPECT_EQ(read32(ss_base() + 0x1FA), 0xFFFFFF80u);
    step();
    EXPECT_EQ(read16(ss_base() + 0x1F8), 0x1234);
    EXPECT_EQ(SP, 0x1F8);
}

TEST_F(StackTest, ThirtyTwoBitSegmentPush)
{
    use_386();
    SP = 0x100;
    write32(ss_base() + 0xFC, 0xFFFFFFFF);
    code({0x66, 0x06, 0x66, 0x07}); // PUSH ES; POP ES (32-bit)
    step();
    EXPECT_EQ(SP, 0xFC);
    EXPECT_EQ(read32(ss_base() + 0xFC), (uint32_t)ES);
    write32(ss_base() + 0xFC, 0xABCD1234);
    step();
    EXPECT_EQ(ES, 0x1234);
    EXPECT_EQ(SP, 0x100);
}

// Faulted stack accesses leave the registers and SP (POP r and POPA included), so the
// instruction restarts cleanly.
TEST_F(StackTest, FaultedStackAccessesLeaveRegisters)
{
    arm_fault_window();
    struct case_t {
        const char *what;
        uint8_t opcode;
        uint32_t fetchdat;
    } cases[] = {
        {"POP AX", 0x58, 0}, {"POP SP", 0x5C, 0}, {"POPA", 0x61, 0}, {"PUSH AX", 0x50, 0},
        {"PUSHA", 0x60, 0},  {"POP DS", 0x1F, 0}, {"POP [BX]", 0x8F, 0x07}, {"LEAVE", 0xC9, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        loadseg(FAULT_SEG, &cpu_state.seg_ss);
        for (int r = 0; r < 8; r++)
            cpu_state.regs[r].w = (uint16_t)(0x1000 + r * 0x111);
        SP = 0x100;
        BP = 0x100;
        uint32_t before[8];
        for (int r = 0; r < 8; r++)
            before[r] = cpu_state.regs[r].l;
        const uint16_t ds = DS;
        cpu_state.oldpc = 0;
        cpu_state.pc = 1;
        x86_opcodes[c.opcode](c.fetchdat);
        EXPECT_EQ(cpu_state.abrt, FAULT_VECTOR);
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(cpu_state.regs[r].l, before[r]) << "register " << r;
        EXPECT_EQ(DS, ds);
        cpu_state.abrt = 0;
    }
}

TEST_F(StackTest, PushaPopaLayout)
{
    SP = 0x0006;
    for (int r = 0; r < 8; r++)
        if (r != 4)
            cpu_state.regs[r].w = (uint16_t)(0xA000 + r);
    code({0x60, 0x61});
    step();
    EXPECT_EQ(SP, 0xFFF6);
    const uint16_t want[8] = {0xA000, 0xA001, 0xA002, 0xA003, 0x0006, 0xA005, 0xA006, 0xA007};
    const uint16_t off[8] = {0x0004, 0x0002, 0x0000, 0xFFFE, 0xFFFC, 0xFFFA, 0xFFF8, 0xFFF6};
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(read16(ss_base() + off[r]), want[r]) << r;
    for (int r = 0; r < 8; r++)
        if (r != 4)
            cpu_state.regs[r].w = 0;
    write16(ss_base() + 0xFFFC, 0x5555); // the stored SP is skipped
    step();
    EXPECT_EQ(SP, 0x0006);
    for (int r = 0; r < 8; r++)
        if (r != 4)
            EXPECT_EQ(cpu_state.regs[r].w, want[r]) << r;
}

TEST_F(StackTest, EnterAndLeave)
{
    struct case_t {
        const char *what;
        uint16_t size;
        uint8_t level;
        uint16_t want_sp, want_bp;
    } cases[] = {
        {"ENTER 8,0", 8, 0, 0x1000 - 2 - 8, 0x1000 - 2},
        {"ENTER 0,1", 0, 1, 0x1000 - 4, 0x1000 - 2},
        {"ENTER 0,33 (level 1: modulo 32)", 0, 33, 0x1000 - 4, 0x1000 - 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        SP = 0x1000;
        BP = 0x2000;
        code({0xC8, (uint8_t)c.size, (uint8_t)(c.size >> 8), c.level, 0xC9});
        step();
        EXPECT_EQ(SP, c.want_sp);
        EXPECT_EQ(BP, c.want_bp);
        EXPECT_EQ(read16(ss_base() + 0x0FFE), 0x2000);
        if (c.level)
            EXPECT_EQ(read16(ss_base() + c.want_sp), c.want_bp); // the frame value last
        step(); // LEAVE
        EXPECT_EQ(SP, 0x1000);
        EXPECT_EQ(BP, 0x2000);
    }

    // LEAVE with 16-bit operand size on a 32-bit stack: ESP takes all of EBP, then a word pop.
    use_386();
    reset_regs();
    stack32 = 1;
    ESP = 0x00030000;
    EBP = 0x00010100;
    write16(ss_base() + 0x10100, 0x7777);
    code({0xC9});
    step();
    EXPECT_EQ(ESP, 0x00010102u);
    EXPECT_EQ(EBP, 0x00017777u);
}

TEST_F(StackTest, MovSegAndPushPopSeg)
{
    use_386();
    code({0x66, 0x8C, 0xC0}); // MOV EAX,ES
    EAX = 0xFFFFFFFF;
    step();
    EXPECT_EQ(EAX, (uint32_t)ES);

    reset_regs();
    AX = 0x1234;
    write16(data_base() + 0x10, 0xAAAA);
    code({0x8C, 0x36, 0x10, 0x00}); // MOV [0010],reg 6: invalid opcode, nothing stored
    step();
    EXPECT_TRUE(took_interrupt(6));
    EXPECT_EQ(read16(data_base() + 0x10), 0xAAAA);
    reset_regs();
    code({0x8E, 0xC8}); // MOV CS,AX: invalid opcode
    step();
    EXPECT_TRUE(took_interrupt(6));
}

// MOV SS and POP SS run the following instruction in the same step; a second SS load in
// the shadow does not take the third instruction along.
TEST_F(StackTest, SsShadowCoversOneInstruction)
{
    AX = 0x3000;
    BX = 0x3100;
    code({0x8E, 0xD0, 0xBC, 0x34, 0x12}); // MOV SS,AX; MOV SP,1234h
    step();
    EXPECT_EQ(SS, 0x3000);
    EXPECT_EQ(SP, 0x1234);
    EXPECT_EQ(cpu_state.pc, 5u);

    reset_regs();
    AX = 0x3000;
    BX = 0x3100;
    code({0x8E, 0xD0, 0x8E, 0xD3, 0xBC, 0x34, 0x12}); // MOV SS,AX; MOV SS,BX; MOV SP
    step();
    EXPECT_EQ(SS, 0x3100);
    EXPECT_EQ(cpu_state.pc, 4u);
    EXPECT_NE(SP, 0x1234);
    step();
    EXPECT_EQ(SP, 0x1234);

    reset_regs();
    SP = 0x100;
    write16(ss_base() + 0x100, 0x3000);
    code({0x17, 0xBC, 0x00, 0x02}); // POP SS; MOV SP,0200h
    step();
    EXPECT_EQ(SS, 0x3000);
    EXPECT_EQ(SP, 0x200);
    EXPECT_EQ(cpu_state.pc, 4u);
}

// A long chain of SS loads runs in constant host stack: one instruction pair per step.
TEST_F(StackTest, SsLoadChainDoesNotNest)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 20000; i++) {
        bytes.push_back(0x8E);
        bytes.push_back(0xD0);
    }
    AX = 0x3000;
    code(bytes);
    int steps = 0;
    while (cpu_state.pc < bytes.size() && steps < 30000) {
        step();
        steps++;
    }
    EXPECT_EQ(cpu_state.pc, bytes.size());
    EXPECT_EQ(steps, 10000);
}

} // namespace
