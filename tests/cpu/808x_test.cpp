// The 8086/8088 core on flat RAM: divide edge cases, AAM 0, interrupt shadow, REP strings
// and the bus/prefetch timing.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "core/mem.h"
#include "core/pic.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"
#include "cpu/x86_regs.h"
#include "support/real_mode_cpu.h"

namespace {

constexpr uint32_t CODE = 0x10000; // CS = 1000h, IP = 0
constexpr uint32_t STACK = 0x20000; // SS = 2000h

class Cpu808x : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ram_buf = std::make_unique<uint8_t[]>(0x100000);
        if (!readlookup2 || !writelookup2) {
            ASSERT_EQ(mem_init(), 0);
        }
        for (uint32_t page = 0; page < 0x100; page++)
            readlookup2[page] = writelookup2[page] = (uintptr_t)ram_buf.get();
        makeznptable();
        makemod1table();
        is8086 = 0;
        hasfpu = 0;
        memset(&pic, 0, sizeof(pic));
        nmi = 0;
        tavo_test::real_mode_start(0x1000, 0x2000, 0x3000, 0x4000, 0x1000);
        cpu_state.ssegs = 0;
        cycdiff = 0;
        nextcyc = 0;
        fetchcycles = 0;
        noint = takeint = inhlt = 0;
        x808x_reset_queue();
        // Vector 0 (divide error) at 0050:0000, vector 1 at 0060:0000.
        set_vector(0, 0x0050, 0x0000);
        set_vector(1, 0x0060, 0x0000);
    }
    void TearDown() override
    {
        for (uint32_t page = 0; page < 0x100; page++)
            readlookup2[page] = writelookup2[page] = LOOKUP_INV;
    }
    void set_vector(int v, uint16_t seg, uint16_t off)
    {
        ram_buf[v * 4] = (uint8_t)off;
        ram_buf[v * 4 + 1] = (uint8_t)(off >> 8);
        ram_buf[v * 4 + 2] = (uint8_t)seg;
        ram_buf[v * 4 + 3] = (uint8_t)(seg >> 8);
    }
    void code(std::initializer_list<uint8_t> bytes)
    {
        uint32_t a = CODE + (uint16_t)cpu_state.pc;
        for (uint8_t b : bytes)
            ram_buf[a++] = b;
    }
    // One instruction with the boundary checks; returns the cycles it took.
    int step()
    {
        const int before = cpu_state.cycles;
        execx86_instruction();
        execx86_boundary();
        return before - cpu_state.cycles;
    }
    uint16_t stack_word(int offset) const
    {
        const uint32_t a = STACK + (uint16_t)(SP + offset);
        return ram_buf[a] | (ram_buf[a + 1] << 8);
    }
    std::unique_ptr<uint8_t[]> ram_buf;
};

TEST_F(Cpu808x, AamZeroRaisesDivideError)
{
    code({0xD4, 0x00, 0x90}); // AAM 0
    AX = 0x1234;
    step();
    EXPECT_EQ(CS, 0x0050);
    EXPECT_EQ(cpu_state.pc, 0u);
    EXPECT_EQ(AX, 0x1234);
    EXPECT_EQ(stack_word(0), 0x0002); // return address after the instruction
    EXPECT_EQ(stack_word(2), 0x1000);
}

struct divide_case_t {
    const char *name;
    uint8_t modrm; // F6/F7 ModRM, register operand BL/BX
    bool word;
    uint16_t ax, dx, bx;
    bool fault;
    uint16_t ax_after, dx_after;
};

const divide_case_t divide_cases[] = {
    {"IDIV byte -10 / 3", 0xFB, false, 0xFFF6, 0, 0x0003, false, 0xFFFD, 0},
    {"IDIV byte by 0", 0xFB, false, 0x0010, 0, 0x0000, true, 0x0010, 0},
    {"IDIV byte quotient 128", 0xFB, false, 0x0080, 0, 0x0001, true, 0x0080, 0},
    {"IDIV byte quotient -128", 0xFB, false, 0xFF80, 0, 0x0001, true, 0xFF80, 0},
    {"IDIV byte quotient 127", 0xFB, false, 0x007F, 0, 0x0001, false, 0x007F, 0},
    {"DIV byte overflow", 0xF3, false, 0x1000, 0, 0x0010, true, 0x1000, 0},
    {"IDIV word INT_MIN / -1", 0xFB, true, 0x0000, 0x8000, 0xFFFF, true, 0x0000, 0x8000},
    {"IDIV word quotient -32768", 0xFB, true, 0x0000, 0xFFFF, 0x0002, true, 0x0000, 0xFFFF},
    {"IDIV word 100000 / -7", 0xFB, true, 0x86A0, 0x0001, 0xFFF9, false, 0xC833, 0x0005},
    {"DIV word overflow", 0xF3, true, 0x0000, 0x0001, 0x0001, true, 0x0000, 0x0001},
};

TEST_F(Cpu808x, DivideEdgeCases)
{
    for (const auto &c : divide_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        code({(uint8_t)(c.word ? 0xF7 : 0xF6), c.modrm, 0x90});
        AX = c.ax;
        DX = c.dx;
        BX = c.bx;
        step();
        EXPECT_EQ(CS, c.fault ? 0x0050 : 0x1000);
        EXPECT_EQ(AX, c.ax_after);
        EXPECT_EQ(DX, c.dx_after);
        if (c.fault) {
            EXPECT_EQ(stack_word(0), 0x0002);
        }
    }
}

TEST_F(Cpu808x, MovSsDelaysTheSingleStepTrap)
{
    code({0x8E, 0xD0, 0x90, 0x90}); // MOV SS,AX; NOP; NOP
    AX = 0x2000;
    cpu_state.flags |= T_FLAG;
    step(); // MOV SS: the shadow blocks the trap here
    EXPECT_EQ(CS, 0x1000);
    EXPECT_EQ(cpu_state.pc, 2u);
    step(); // NOP: trap taken after it
    EXPECT_EQ(CS, 0x0060);
    EXPECT_EQ(stack_word(0), 0x0003);
    EXPECT_EQ(stack_word(4) & 0xF100, 0xF100); // TF and bits 12-15 pushed
    EXPECT_EQ(cpu_state.flags & (T_FLAG | I_FLAG), 0);
}

TEST_F(Cpu808x, RepStrings)
{
    // REP LODSB with CX = 3 restarts twice and leaves the third byte in AL.
    code({0xF3, 0xAC, 0x90});
    ram_buf[0x30000] = 0x11;
    ram_buf[0x30001] = 0x22;
    ram_buf[0x30002] = 0x33;
    CX = 3;
    int passes = 0;
    while (cpu_state.pc < 2 && passes < 10) {
        step();
        passes++;
    }
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(AL, 0x33);
    EXPECT_EQ(CX, 0);
    EXPECT_EQ(SI, 3);

    // REP MOVSB with CX = 0 moves nothing.
    SetUp();
    code({0xF3, 0xA4});
    SI = 0x10;
    DI = 0x20;
    step();
    EXPECT_EQ(SI, 0x10);
    EXPECT_EQ(DI, 0x20);
    EXPECT_EQ(cpu_state.pc, 2u);

    // REPE CMPSB stops after the first unequal pair.
    SetUp();
    code({0xF3, 0xA6});
    memcpy(&ram_buf[0x30000], "abcdef", 6);
    memcpy(&ram_buf[0x40000], "abXdef", 6);
    CX = 6;
    step();
    EXPECT_EQ(CX, 3);
    EXPECT_EQ(SI, 3);
    EXPECT_EQ(DI, 3);
    EXPECT_FALSE(cpu_state.flags & Z_FLAG);

    // REP followed by a non-string instruction: the prefix is dropped and INC runs next.
    SetUp();
    code({0xF3, 0x40});
    step();
    EXPECT_EQ(cpu_state.pc, 1u);
    step();
    EXPECT_EQ(AX, 1);
}

TEST_F(Cpu808x, SegmentOverrideReachesOneInstructionOnly)
{
    code({0x26, 0x2E, 0x8B, 0x07, 0x8B, 0x07}); // ES: CS: MOV AX,[BX]; MOV AX,[BX]
    BX = 0x100;
    ram_buf[CODE + 0x100] = 0x34;
    ram_buf[CODE + 0x101] = 0x12;
    ram_buf[0x30100] = 0x78;
    ram_buf[0x30101] = 0x56;
    step();
    EXPECT_EQ(AX, 0x1234);
    EXPECT_EQ(cpu_state.seg_ds.base, 0x30000u);
    EXPECT_EQ(cpu_state.seg_ss.base, 0x20000u);
    step();
    EXPECT_EQ(AX, 0x5678);
}

TEST_F(Cpu808x, PrefetchAndBusTiming)
{
    // 8088: a run of 2-cycle register instructions drains the 4-byte queue and stalls on fetch.
    for (int i = 0; i < 32; i++)
        ram_buf[CODE + i] = 0xF8; // CLC
    for (int i = 0; i < 32; i++) {
        const int c = step();
        if (i > 0) {
            EXPECT_EQ(c, 4); // one byte per 4-clock bus cycle
            EXPECT_GT(fetchclocks, 0);
        }
        EXPECT_LE(fetchcycles, 16);
        EXPECT_LE(prefetchw, 4);
    }

    // A word PUSH (15 counted, 8 bus clocks on the 8088) is not lengthened by its bus time.
    SetUp();
    code({0x50});
    prefetchqueue[0] = 0x50;
    prefetchw = 1;
    prefetchpc = 1;
    EXPECT_EQ(step(), 15);

    // 8086: a fetch from an odd address brings one byte, later bus cycles bring words.
    SetUp();
    is8086 = 1;
    cpu_state.pc = 1;
    x808x_reset_queue();
    code({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
    step();
    EXPECT_EQ(prefetchpc % 2, 0);
    EXPECT_LE(prefetchw, 6);
    is8086 = 0;
}

TEST_F(Cpu808x, SaveStateWalksTheCoreInOrder)
{
    size_t total = 0;
    int calls = 0;
    cpu_808x_state([](void *user, void *, size_t size) { *static_cast<size_t *>(user) += size; },
                   &total);
    cpu_808x_state([](void *user, void *, size_t) { ++*static_cast<int *>(user); }, &calls);
    EXPECT_EQ(total, 72u);
    EXPECT_EQ(calls, 17);
}

} // namespace
