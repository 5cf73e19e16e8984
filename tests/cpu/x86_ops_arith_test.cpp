// Arithmetic, logic, increment, decimal-adjust, multiply, divide and conditional handlers
// of the 286-and-later cores, run through the interpreter loop's instruction step.
#include <cstring>
#include <string>

#include "cpu386_fixture.h"
#include "cpu/x86_ops_arith.h"
#include "cpu/x86_ops_mul.h"
#include "cpu/x86_tables.h"

using namespace cpu386_test;

namespace {

bool parity_even(uint32_t v) { return !(__builtin_popcount(v & 0xFF) & 1); }

// Flags as letters: C carry, A aux, Z zero, S sign, O overflow (PF is checked apart: it
// follows the low byte of the result, which differs between the widths).
std::string flag_letters(uint16_t f)
{
    std::string s;
    if (f & C_FLAG) s += 'C';
    if (f & A_FLAG) s += 'A';
    if (f & Z_FLAG) s += 'Z';
    if (f & N_FLAG) s += 'S';
    if (f & V_FLAG) s += 'O';
    return s;
}

// Operand values relative to the width: the largest positive, the most negative, all ones.
enum val_t : uint8_t { V0, V1, VMAX, VMIN, VONES };
uint32_t value(val_t v, int size)
{
    const uint32_t ones = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
    switch (v) {
    case V0: return 0;
    case V1: return 1;
    case VMAX: return ones >> 1;
    case VMIN: return (ones >> 1) + 1;
    default: return ones;
    }
}

struct alu_case_t {
    const char *name;
    uint8_t base; // opcode of the r/m8 form: 00h ADD, 10h ADC, 18h SBB, 28h SUB, 38h CMP
    val_t d, s;
    bool carry_in;
    val_t result;
    const char *flags;
};

// The same table holds for bytes, words and doublewords.
const alu_case_t alu_cases[] = {
    {"ADD max+1", 0x00, VMAX, V1, false, VMIN, "ASO"},
    {"ADD ones+1", 0x00, VONES, V1, false, V0, "CAZ"},
    {"ADD min+min", 0x00, VMIN, VMIN, false, V0, "CZO"},
    {"ADD max+0", 0x00, VMAX, V0, false, VMAX, ""},
    {"ADC max+0+c", 0x10, VMAX, V0, true, VMIN, "ASO"},
    {"ADC ones+ones+c", 0x10, VONES, VONES, true, VONES, "CAS"},
    {"ADC ones+0+c", 0x10, VONES, V0, true, V0, "CAZ"},
    {"ADC 0+ones+c", 0x10, V0, VONES, true, V0, "CAZ"},
    {"SUB min-1", 0x28, VMIN, V1, false, VMAX, "AO"},
    {"SUB 0-1", 0x28, V0, V1, false, VONES, "CAS"},
    {"SUB max-ones", 0x28, VMAX, VONES, false, VMIN, "CSO"},
    {"SBB min-0-c", 0x18, VMIN, V0, true, VMAX, "AO"},
    {"SBB 0-ones-c", 0x18, V0, VONES, true, V0, "CAZ"},
    {"SBB ones-ones-c", 0x18, VONES, VONES, true, VONES, "CAS"},
    {"CMP min,max", 0x38, VMIN, VMAX, false, V1, "AO"},
    {"CMP max,min", 0x38, VMAX, VMIN, false, VONES, "CSO"},
};

class ArithTest : public Cpu386Test {};

// op AL/AX/EAX, CL/CX/ECX through the r/m-destination form with ModRM C8h.
TEST_F(ArithTest, FlagTableAtTheWidthBoundaries)
{
    use_386();
    for (int size : {8, 16, 32}) {
        for (const auto &c : alu_cases) {
            SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
            reset_regs();
            const uint32_t d = value(c.d, size), s = value(c.s, size);
            EAX = 0x5A5A5A5A;
            ECX = 0xA5A5A5A5;
            if (size == 8) {
                AL = (uint8_t)d;
                CL = (uint8_t)s;
                code({(uint8_t)(c.base + 0), 0xC8});
            } else if (size == 16) {
                AX = (uint16_t)d;
                CX = (uint16_t)s;
                code({(uint8_t)(c.base + 1), 0xC8});
            } else {
                EAX = d;
                ECX = s;
                code({0x66, (uint8_t)(c.base + 1), 0xC8});
            }
            cpu_state.flags = (uint16_t)(2 | (c.carry_in ? C_FLAG : 0));
            step();
            const uint32_t want = c.base == 0x38 ? d : value(c.result, size);
            if (size == 8)
                EXPECT_EQ(EAX, (0x5A5A5A00u | want));
            else if (size == 16)
                EXPECT_EQ(EAX, (0x5A5A0000u | want));
            else
                EXPECT_EQ(EAX, want);
            EXPECT_EQ(flag_letters(cpu_state.flags), c.flags);
            EXPECT_EQ((cpu_state.flags & P_FLAG) != 0, parity_even(value(c.result, size)));
        }
    }
}

TEST_F(ArithTest, IncDecKeepTheCarryAndSetOverflowAtTheBoundary)
{
    use_386();
    struct {
        bool is32, dec;
        uint32_t v, result;
        const char *flags; // with CF set before (kept)
    } cases[] = {
        {false, false, 0x7FFF, 0x8000, "CASO"},       {false, true, 0x8000, 0x7FFF, "CAO"},
        {false, false, 0xFFFF, 0x0000, "CAZ"},       {false, true, 0x0000, 0xFFFF, "CAS"},
        {true, false, 0x7FFFFFFF, 0x80000000, "CASO"}, {true, true, 0x80000000, 0x7FFFFFFF, "CAO"},
        {true, false, 0xFFFFFFFF, 0, "CAZ"},         {true, true, 0, 0xFFFFFFFF, "CAS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        reset_regs();
        ECX = 0x12340000 | (c.is32 ? 0 : c.v);
        if (c.is32)
            ECX = c.v;
        // ADD AX, AX with a carry out, then INC/DEC CX: CF survives from the ADD.
        AX = 0x8000;
        if (c.is32)
            code({0x01, 0xC0, 0x66, (uint8_t)(c.dec ? 0x49 : 0x41)});
        else
            code({0x01, 0xC0, (uint8_t)(c.dec ? 0x49 : 0x41)});
        step();
        step();
        EXPECT_EQ(c.is32 ? ECX : CX, c.result);
        if (!c.is32)
            EXPECT_EQ(ECX >> 16, 0x1234u); // the upper half is untouched
        EXPECT_EQ(flag_letters(cpu_state.flags), c.flags);
        EXPECT_EQ((cpu_state.flags & P_FLAG) != 0, parity_even(c.result));
    }
}

TEST_F(ArithTest, IncSpChangesOnlySp)
{
    ESP = 0x0001FFFF;
    code({0x44});
    step();
    EXPECT_EQ(ESP, 0x00010000u);
}

TEST_F(ArithTest, LogicRecordsTheResultOnly)
{
    cpu_state.flags_op = FLAGS_SUB16;
    cpu_state.flags_op1 = 0x1111;
    cpu_state.flags_op2 = 0x2222;
    AX = 0x1234;
    code({0x31, 0xC0}); // XOR AX, AX
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ZN16);
    EXPECT_EQ(cpu_state.flags_res, 0u);
    EXPECT_EQ(cpu_state.flags_op1, 0x1111u);
    EXPECT_EQ(cpu_state.flags_op2, 0x2222u);
    EAX = 0xAABBCCDD;
    code({0x08, 0xCC}); // OR AH, CL
    CL = 0x01;
    x86_exec386_instruction();
    EXPECT_EQ(EAX, 0xAABBCDDDu);
}

TEST_F(ArithTest, CmpMemoryChargesFixedCyclesAndWritesNothing)
{
    timing_rm = 99;
    BX = 0x10;
    ram[data_base() + 0x10] = 0x40;
    AL = 0x41;
    code({0x38, 0x07}); // CMP [BX], AL
    const int before = cpu_state.cycles;
    x86_exec386_instruction();
    EXPECT_EQ(before - cpu_state.cycles, 5);
    EXPECT_EQ(ram[data_base() + 0x10], 0x40);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB8);
    EXPECT_EQ(cpu_state.flags_op1, 0x40u);
    EXPECT_EQ(cpu_state.flags_op2, 0x41u);
    is486 = 1;
    code({0x38, 0x07});
    const int before486 = cpu_state.cycles;
    x86_exec386_instruction();
    EXPECT_EQ(before486 - cpu_state.cycles, 2);
}

// A null data segment (base FFFFFFFFh) faults before any access and keeps the lazy state.
TEST_F(ArithTest, UnusableSegmentRaisesGpBeforeTheAccess)
{
    for (uint8_t op : {0x01, 0x39, 0x03}) {
        SCOPED_TRACE(op);
        reset_regs();
        cpu_state.seg_ds.base = 0xFFFFFFFF;
        cpu_state.flags_op = FLAGS_ADD16;
        cpu_state.flags_res = 0x1234;
        code({op, 0x07});
        cpu_state.oldpc = 0;
        cpu_state.pc = 1;
        cpu_state.op32 = 0;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        EXPECT_EQ(ops_286[op](0x07), 1);
        EXPECT_EQ(cpu_state.abrt, 13);
        EXPECT_EQ(abrt_error, 0u);
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADD16);
        EXPECT_EQ(cpu_state.flags_res, 0x1234u);
        cpu_state.abrt = 0;
        // A register operand never meets the check.
        cpu_state.pc = 1;
        EXPECT_EQ(ops_286[op](0xC0), 0);
    }
}

TEST_F(ArithTest, DecimalAdjusts)
{
    struct {
        uint8_t op;
        uint16_t ax;
        uint16_t flags_in;
        uint16_t ax_out;
        uint16_t set, clear; // flags that must be set / clear afterwards
    } cases[] = {
        {0x27, 0x009A, 0, 0x0000, C_FLAG | A_FLAG | Z_FLAG, V_FLAG},
        {0x27, 0x00FA, 0, 0x0060, C_FLAG | A_FLAG, Z_FLAG},
        {0x27, 0x0099, 0, 0x0099, N_FLAG, C_FLAG | A_FLAG},
        {0x2F, 0x009A, 0, 0x0034, C_FLAG | A_FLAG, 0},     // 9Ah on entry: high adjustment too
        {0x2F, 0x0000, A_FLAG, 0x00FA, C_FLAG | A_FLAG, 0}, // borrow, no high adjustment
        {0x2F, 0x0003, A_FLAG, 0x00FD, C_FLAG | A_FLAG, 0},
        {0x37, 0x000F, 0, 0x0105, C_FLAG | A_FLAG, 0},
        {0x37, 0x12FA, 0, 0x1400, C_FLAG | A_FLAG, 0},      // the carry of AL + 6 reaches AH
        {0x37, 0x0005, 0, 0x0005, 0, C_FLAG | A_FLAG},
        {0x3F, 0x0500, A_FLAG, 0x030A, C_FLAG | A_FLAG, 0}, // the borrow of AL - 6 reaches AH
        {0x3F, 0x0000, A_FLAG, 0xFE0A, C_FLAG | A_FLAG, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.op << " " << c.ax);
        reset_regs();
        AX = c.ax;
        cpu_state.flags = (uint16_t)(2 | c.flags_in);
        code({c.op});
        const int before = cpu_state.cycles;
        step();
        EXPECT_EQ(AX, c.ax_out);
        EXPECT_EQ(cpu_state.flags & c.set, c.set);
        EXPECT_EQ(cpu_state.flags & c.clear, 0);
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
        EXPECT_EQ(before - cpu_state.cycles, 4);
    }
    // AAA keeps ZF/SF/PF/OF of the previous instruction and costs 3 on a 486.
    reset_regs();
    is486 = 1;
    cpu_state.flags = 2 | Z_FLAG | V_FLAG;
    AX = 0x000F;
    code({0x37});
    const int before = cpu_state.cycles;
    step();
    EXPECT_EQ(before - cpu_state.cycles, 3);
    EXPECT_EQ(cpu_state.flags & (Z_FLAG | V_FLAG), Z_FLAG | V_FLAG);
}

TEST_F(ArithTest, TwoOperandImul)
{
    use_386();
    struct {
        bool is32;
        uint32_t a, c, result;
        bool overflow;
    } cases[] = {
        {false, 0x0100, 0x0100, 0x0000, true},
        {false, 0xFFFF, 0x8000, 0x8000, true},
        {false, 0xFFFF, 0x7FFF, 0x8001, false},
        {true, 0xFFFFFFFF, 0x80000000, 0x80000000, true},
        {true, 0x80000000, 1, 0x80000000, false},
        {true, 0x00010000, 0x00010000, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a);
        reset_regs();
        EAX = c.a;
        ECX = c.c;
        cpu_state.flags = 2 | Z_FLAG;
        if (c.is32)
            code({0x66, 0x0F, 0xAF, 0xC1});
        else
            code({0x0F, 0xAF, 0xC1});
        const int before = cpu_state.cycles;
        step();
        EXPECT_EQ(c.is32 ? EAX : (uint32_t)AX, c.result);
        EXPECT_EQ((cpu_state.flags & (C_FLAG | V_FLAG)) != 0, c.overflow);
        EXPECT_TRUE(cpu_state.flags & Z_FLAG); // kept from before
        EXPECT_EQ(before - cpu_state.cycles, c.is32 ? 30 + 2 : 18); // 66h costs 2
    }
    // The 286 has no two-operand IMUL.
    cpu_vectors_286_machine(ram.get(), RAM_SIZE);
    reset_regs();
    code({0x0F, 0xAF, 0xC1});
    step();
    EXPECT_TRUE(took_interrupt(6));
}

TEST_F(ArithTest, DivideRoutines)
{
    struct {
        bool is_signed;
        uint32_t edx, eax, divisor;
        bool fault;
        uint32_t q, r;
    } cases[] = {
        {false, 0, 10, 3, false, 3, 1},
        {false, 3, 0, 3, true, 0, 0},            // quotient too large
        {false, 0, 10, 0, true, 0, 0},           // zero divisor
        {true, 0xFFFFFFFF, 0xFFFFFFF9, 2, false, 0xFFFFFFFD, 0xFFFFFFFF},
        {true, 0x80000000, 0, 0xFFFFFFFF, true, 0, 0},          // INT64_MIN / -1
        {true, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, true, 0, 0}, // 2^31 out of range
        {true, 0, 7, 0, true, 0, 0},
        {true, 0xFFFFFFFF, 0x80000000, 1, false, 0x80000000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.edx << ":" << c.eax << " / " << c.divisor);
        reset_regs();
        EDX = c.edx;
        EAX = c.eax;
        cpu_state.oldpc = 0;
        cpu_state.pc = 2;
        const int r = c.is_signed ? idivl((int32_t)c.divisor) : divl(c.divisor);
        EXPECT_EQ(r, c.fault ? 1 : 0);
        if (c.fault) {
            EXPECT_TRUE(took_interrupt(0));
            EXPECT_EQ(EDX, c.edx);
            EXPECT_EQ(EAX, c.eax);
            EXPECT_EQ(cpu_state.abrt, 0); // delivered at once, not recorded
        } else {
            EXPECT_EQ(EAX, c.q);
            EXPECT_EQ(EDX, c.r);
        }
    }
}

TEST_F(ArithTest, SetccAndCmovcc)
{
    use_386();
    // CMP equal values, then SETNLE AL (0), SETBE CL (1: ZF), SETE AH.
    AX = 0x5555;
    CX = 0x5555;
    code({0x39, 0xC8, 0x0F, 0x9F, 0xC0, 0x0F, 0x96, 0xC1, 0x0F, 0x94, 0xC4});
    step();
    step();
    EXPECT_EQ(AL, 0);
    step();
    EXPECT_EQ(CL, 1);
    step();
    EXPECT_EQ(AH, 1);

    // SETcc to memory: no limit check, one byte written.
    reset_regs();
    use_386();
    cpu_state.seg_ds.limit_high = 0;
    BX = 0x40;
    cpu_state.flags = 2 | C_FLAG;
    code({0x0F, 0x92, 0x07}); // SETB [BX]
    step();
    EXPECT_EQ(ram[data_base() + 0x40], 1);
    EXPECT_EQ(cpu_state.abrt, 0);

    // CMOVcc exists only in the 6x86MX, Pentium Pro and Pentium II maps.
    for (x86_map_t m = MAP_286_0F; m <= MAP_PENTIUM2_0F; m = (x86_map_t)(m + 1))
        EXPECT_EQ(x86_ops_description(m).e[0x44].interp != &ILLEGAL, x86_map_has_cmov(m)) << m;
    EXPECT_EQ(x86_ops_description(MAP_286_0F).e[0x94].interp, &ILLEGAL);

    // CMOVE with a false condition: no check, no read, 1 cycle, destination unchanged.
    reset_regs();
    use_386(ops_pentium2_0f, dynarec_ops_pentium2_0f);
    cpu_state.seg_ds.limit_high = 0x10;
    EAX = 0xDEADBEEF;
    BX = 0x100;
    code({0x66, 0x0F, 0x44, 0x07}); // CMOVE EAX, [BX] with ZF clear
    const int before = cpu_state.cycles;
    step();
    EXPECT_EQ(EAX, 0xDEADBEEFu);
    EXPECT_EQ(cpu_state.abrt, 0);
    EXPECT_EQ(before - cpu_state.cycles, 3); // the 66h prefix 2, CMOVcc 1
    // True condition, dword at the last three bytes within the limit: #GP(0).
    reset_regs();
    use_386(ops_pentium2_0f, dynarec_ops_pentium2_0f);
    cpu_state.seg_ds.limit_high = 0x102;
    cpu_state.flags = 2 | Z_FLAG;
    BX = 0x100;
    code({0x66, 0x0F, 0x44, 0x07});
    step();
    EXPECT_TRUE(took_interrupt(13));
    // Word form with a true condition changes only the low half.
    reset_regs();
    use_386(ops_pentium2_0f, dynarec_ops_pentium2_0f);
    cpu_state.flags = 2 | Z_FLAG;
    EAX = 0x11112222;
    ECX = 0x33334444;
    code({0x0F, 0x44, 0xC1});
    step();
    EXPECT_EQ(EAX, 0x11114444u);
}

} // namespace
