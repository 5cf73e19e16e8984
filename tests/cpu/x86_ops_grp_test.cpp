// Group 1 immediate arithmetic, TEST, group 3 (NOT, NEG, MUL, IMUL, DIV, IDIV), IMUL with an
// immediate, AAM/AAD/SETALC and the FEh group of the 286-and-later cores, run through the
// interpreter loop's instruction step.
#include <string>
#include <vector>

#include "cpu386_fixture.h"
#include "cpu/x86_tables.h"

using namespace cpu386_test;

namespace {

bool parity_even(uint32_t v) { return !(__builtin_popcount(v & 0xFF) & 1); }

// C carry, A aux, Z zero, S sign, O overflow (PF is checked apart).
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

// Values relative to the width: largest positive (7Fh, 7FFFh, 7FFFFFFFh), most negative
// (80h, 8000h, 80000000h), all ones.
enum val_t : uint8_t { V0, V1, VMAX, VMIN, VONES, VMIN1 };
uint32_t value(val_t v, int size)
{
    const uint32_t ones = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
    switch (v) {
    case V0: return 0;
    case V1: return 1;
    case VMAX: return ones >> 1;
    case VMIN: return (ones >> 1) + 1;
    case VMIN1: return (ones >> 1) + 2;
    default: return ones;
    }
}

uint32_t size_mask(int size) { return size == 32 ? 0xFFFFFFFFu : (1u << size) - 1; }

// Code bytes of an instruction on the accumulator of the given size: 32-bit forms get a
// 66h prefix and the immediate in the operand size.
std::vector<uint8_t> with_imm(int size, std::vector<uint8_t> head, uint32_t imm, int imm_size)
{
    std::vector<uint8_t> b;
    if (size == 32)
        b.push_back(0x66);
    b.insert(b.end(), head.begin(), head.end());
    for (int i = 0; i < imm_size / 8; i++)
        b.push_back((uint8_t)(imm >> (8 * i)));
    return b;
}

class GrpTest : public Cpu386Test {
protected:
    void set_acc(int size, uint32_t v)
    {
        EAX = 0x5A5A5A5A;
        if (size == 8)
            AL = (uint8_t)v;
        else if (size == 16)
            AX = (uint16_t)v;
        else
            EAX = v;
    }
    uint32_t acc(int size) const { return EAX & size_mask(size); }
    int charged(std::vector<uint8_t> bytes)
    {
        code(std::move(bytes));
        const int before = cpu_state.cycles;
        step();
        return before - cpu_state.cycles;
    }
};

struct grp1_case_t {
    const char *name;
    int reg; // 0 ADD ... 7 CMP
    val_t d, imm;
    bool carry_in;
    val_t result;
    const char *flags;
};

const grp1_case_t grp1_cases[] = {
    {"ADD max+1", 0, VMAX, V1, false, VMIN, "ASO"},
    {"ADD ones+1", 0, VONES, V1, false, V0, "CAZ"},
    {"ADD min+ones", 0, VMIN, VONES, false, VMAX, "CO"},
    {"OR 0|0", 1, V0, V0, false, V0, "Z"},
    {"OR min|1", 1, VMIN, V1, false, VMIN1, "S"},
    {"ADC max+0+c", 2, VMAX, V0, true, VMIN, "ASO"},
    {"ADC ones+0+c", 2, VONES, V0, true, V0, "CAZ"},
    {"SBB min-0-c", 3, VMIN, V0, true, VMAX, "AO"},
    {"SBB 0-ones-c", 3, V0, VONES, true, V0, "CAZ"},
    {"AND ones&min", 4, VONES, VMIN, false, VMIN, "S"},
    {"SUB min-1", 5, VMIN, V1, false, VMAX, "AO"},
    {"SUB 0-1", 5, V0, V1, false, VONES, "CAS"},
    {"SUB max-ones", 5, VMAX, VONES, false, VMIN, "CSO"},
    {"XOR ones^ones", 6, VONES, VONES, false, V0, "Z"},
    {"CMP min,max", 7, VMIN, VMAX, false, V1, "AO"},
    {"CMP max,min", 7, VMAX, VMIN, false, VONES, "CSO"},
};

// 80h/82h on AL, 81h on AX and EAX, with a register destination (ModRM C0h | reg << 3).
TEST_F(GrpTest, Group1FlagsAtTheWidthBoundaries)
{
    for (int size : {8, 16, 32})
        for (const auto &c : grp1_cases)
            for (uint8_t op : {0x80, 0x82, 0x81}) {
                if ((op == 0x81) != (size != 8))
                    continue;
                SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size) + " op " + std::to_string(op));
                reset_regs();
                use_386();
                const uint32_t d = value(c.d, size), imm = value(c.imm, size);
                set_acc(size, d);
                cpu_state.flags = (uint16_t)(2 | (c.carry_in ? C_FLAG : 0));
                code(with_imm(size, {op, (uint8_t)(0xC0 | c.reg << 3)}, imm, size));
                step();
                const uint32_t want = c.reg == 7 ? d : value(c.result, size);
                EXPECT_EQ(acc(size), want);
                EXPECT_EQ(EAX & ~size_mask(size), 0x5A5A5A5Au & ~size_mask(size)); // rest untouched
                EXPECT_EQ(flag_letters(cpu_state.flags), c.flags);
                EXPECT_EQ((cpu_state.flags & P_FLAG) != 0, parity_even(value(c.result, size)));
            }
}

TEST_F(GrpTest, Group1SignExtendsThe83hImmediate)
{
    use_386();
    AX = 0x0005;
    code({0x83, 0xC0, 0xFF}); // ADD AX, -1
    x86_exec386_instruction();
    EXPECT_EQ(AX, 0x0004);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADD16);
    EXPECT_EQ(cpu_state.flags_op2, 0xFFFFu);
    EAX = 5;
    code({0x66, 0x83, 0xC0, 0xFF});
    x86_exec386_instruction();
    EXPECT_EQ(EAX, 4u);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADD32);
    EXPECT_EQ(cpu_state.flags_op2, 0xFFFFFFFFu);
    // OR with 80h sets the top nine bits of a word; 7Fh stays positive.
    AX = 0x0001;
    code({0x83, 0xC8, 0x80});
    step();
    EXPECT_EQ(AX, 0xFF81);
    EXPECT_TRUE(cpu_state.flags & N_FLAG);
    AX = 0x0000;
    code({0x83, 0xC8, 0x7F});
    step();
    EXPECT_EQ(AX, 0x007F);
}

TEST_F(GrpTest, Group1CarryInAndLazyRecord)
{
    // ADD AL, 1 from FFh leaves a carry; ADC [BX], 5 then adds it: tempc = 1.
    BX = 0x10;
    ram[data_base() + 0x10] = 0x20;
    AL = 0xFF;
    code({0x04, 0x01, 0x80, 0x17, 0x05});
    x86_exec386_instruction();
    x86_exec386_instruction();
    EXPECT_EQ(ram[data_base() + 0x10], 0x26);
    EXPECT_EQ(tempc, 1);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADC8);
    EXPECT_EQ(cpu_state.flags_res, 0x26u);
    // SBB with the carry: dst - imm - 1 under the SBC kind.
    reset_regs();
    cpu_state.flags = 2 | C_FLAG;
    AL = 0x10;
    code({0x80, 0xD8, 0x05});
    x86_exec386_instruction();
    EXPECT_EQ(AL, 0x0A);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SBC8);
    // OR, AND and XOR record the result only.
    for (uint8_t reg : {1, 4, 6}) {
        reset_regs();
        cpu_state.flags_op = FLAGS_SUB16;
        cpu_state.flags_op1 = 0x1111;
        cpu_state.flags_op2 = 0x2222;
        AX = 0x00F0;
        code({0x81, (uint8_t)(0xC0 | reg << 3), 0x0F, 0x00});
        x86_exec386_instruction();
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ZN16);
        EXPECT_EQ(cpu_state.flags_op1, 0x1111u);
        EXPECT_EQ(cpu_state.flags_op2, 0x2222u);
    }
}

// CMP writes nothing, yet checks the segment for writing and charges fixed counts.
TEST_F(GrpTest, Group1CmpMemory)
{
    timing_mr = 99;
    BX = 0x10;
    ram[data_base() + 0x10] = 0x40;
    EXPECT_EQ(charged({0x80, 0x3F, 0x41}), 7); // CMP byte [BX], 41h
    EXPECT_EQ(ram[data_base() + 0x10], 0x40);
    EXPECT_TRUE(cpu_state.flags & C_FLAG);
    is486 = 1;
    EXPECT_EQ(charged({0x80, 0x3F, 0x41}), 2);
    EXPECT_EQ(charged({0x80, 0xF8, 0x41}), 1); // register destination
    is486 = 0;
    EXPECT_EQ(charged({0x80, 0xF8, 0x41}), 2);
    timing_rr = 3;
    EXPECT_EQ(charged({0x80, 0xC0, 0x41}), 3); // ADD AL: timing_rr
    EXPECT_EQ(charged({0x80, 0x07, 0x41}), 99); // ADD [BX]: timing_mr

    for (uint8_t op : {0x80, 0x81, 0x83}) {
        SCOPED_TRACE(op);
        reset_regs();
        cpu_state.seg_ds.base = 0xFFFFFFFF;
        cpu_state.flags_op = FLAGS_ADD16;
        cpu_state.flags_res = 0x1234;
        code({op, 0x3F, 0x01, 0x00});
        cpu_state.oldpc = 0;
        cpu_state.pc = 1;
        cpu_state.op32 = 0;
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        EXPECT_EQ(ops_286[op](0x00013F), 1);
        EXPECT_EQ(cpu_state.abrt, 13);
        EXPECT_EQ(cpu_state.pc, 2u); // no immediate fetched
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADD16);
        EXPECT_EQ(cpu_state.flags_res, 0x1234u);
    }
}

TEST_F(GrpTest, TestForms)
{
    AL = 0;
    code({0x84, 0xC0}); // TEST AL, AL
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ZN8);
    EXPECT_EQ(cpu_state.flags_res, 0u);
    flags_rebuild();
    EXPECT_EQ(flag_letters(cpu_state.flags), "Z");
    EXPECT_TRUE(cpu_state.flags & P_FLAG);
    // TEST AH, AL: rm 4 is AH.
    AX = 0x8180;
    code({0x84, 0xC4});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "S");
    EXPECT_EQ(AX, 0x8180);
    // The operand fields stay as an earlier instruction left them.
    cpu_state.flags_op = FLAGS_SUB16;
    cpu_state.flags_op1 = 0x1111;
    cpu_state.flags_op2 = 0x2222;
    AX = 0x8000;
    code({0xA9, 0x00, 0x80}); // TEST AX, 8000h
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ZN16);
    EXPECT_EQ(cpu_state.flags_res, 0x8000u);
    EXPECT_EQ(cpu_state.flags_op1, 0x1111u);
    EXPECT_EQ(cpu_state.flags_op2, 0x2222u);
    EXPECT_EQ(cpu_state.pc, 3u);
    // Doubleword: 66h A9h with a code-stream immediate; 66h 85h.
    use_386();
    EAX = 0x80000001;
    code({0x66, 0xA9, 0x00, 0x00, 0x00, 0x80});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "S");
    EXPECT_EQ(cpu_state.pc, 6u);
    ECX = 0x7FFFFFFE;
    code({0x66, 0x85, 0xC8});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "Z");
    // Memory operand: 5 cycles, 2 on a 486, whatever the timing globals hold.
    reset_regs();
    timing_rm = 99;
    BX = 0x10;
    EXPECT_EQ(charged({0x85, 0x07}), 5);
    is486 = 1;
    EXPECT_EQ(charged({0x85, 0x07}), 2);
    EXPECT_EQ(charged({0x85, 0xC0}), 1);
    // Unusable segment: #GP(0) for memory, nothing for a register operand.
    is486 = 0;
    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    code({0x84, 0x07});
    step();
    EXPECT_TRUE(took_interrupt(13));
    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    code({0x84, 0xC0});
    step();
    EXPECT_EQ(cpu_state.pc, 2u);
}

struct mul_case_t {
    int size;
    bool is_signed;
    uint32_t a, b;
    uint32_t lo, hi; // AX for bytes; AX/DX or EAX/EDX
    bool overflow;
};

const mul_case_t mul_cases[] = {
    {8, false, 0x10, 0x10, 0x0100, 0, true},
    {8, false, 0x0F, 0x10, 0x00F0, 0, false},
    {8, false, 0xFF, 0xFF, 0xFE01, 0, true},
    {8, true, 0xFF, 0x80, 0x0080, 0, true},  // -1 * -128 = 128
    {8, true, 0xFF, 0x81, 0x007F, 0, false}, // -1 * -127 = 127
    {8, true, 0x80, 0x01, 0xFF80, 0, false},
    {8, true, 0x7F, 0x7F, 0x3F01, 0, true},
    {16, false, 0xFFFF, 0xFFFF, 0x0001, 0xFFFE, true},
    {16, false, 0x7FFF, 0x0002, 0xFFFE, 0x0000, false},
    {16, true, 0x8000, 0xFFFF, 0x8000, 0x0000, true},
    {16, true, 0x8000, 0x0001, 0x8000, 0xFFFF, false},
    {16, true, 0x7FFF, 0x7FFF, 0x0001, 0x3FFF, true},
    {32, false, 0x80000000, 2, 0, 1, true},
    {32, false, 0x7FFFFFFF, 1, 0x7FFFFFFF, 0, false},
    {32, true, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, false},
    {32, true, 0x80000000, 0xFFFFFFFF, 0x80000000, 0, true},
    {32, true, 0x80000000, 1, 0x80000000, 0xFFFFFFFF, false},
};

// F6/F7 /4 and /5 with CL/CX/ECX: CF = OF from the high half; ZF, SF, PF, AF kept.
TEST_F(GrpTest, MultipliesAtTheWidthBoundaries)
{
    for (const auto &c : mul_cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.is_signed ? " IMUL " : " MUL ") << std::hex << c.a << " * "
                                        << c.b);
        reset_regs();
        use_386();
        EAX = 0x12340000;
        EDX = 0x56780000;
        ECX = c.b;
        const uint8_t modrm = c.is_signed ? 0xE9 : 0xE1;
        if (c.size == 8) {
            AL = (uint8_t)c.a;
            code({0xF6, modrm});
        } else if (c.size == 16) {
            AX = (uint16_t)c.a;
            code({0xF7, modrm});
        } else {
            EAX = c.a;
            code({0x66, 0xF7, modrm});
        }
        cpu_state.flags = 2 | Z_FLAG | A_FLAG;
        step();
        if (c.size == 8) {
            EXPECT_EQ(AX, c.lo);
            EXPECT_EQ(EDX, 0x56780000u);
        } else if (c.size == 16) {
            EXPECT_EQ(EAX, 0x12340000u | c.lo); // upper halves untouched
            EXPECT_EQ(EDX, 0x56780000u | c.hi);
        } else {
            EXPECT_EQ(EAX, c.lo);
            EXPECT_EQ(EDX, c.hi);
        }
        EXPECT_EQ(flag_letters(cpu_state.flags), c.overflow ? "CAZO" : "AZ");
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
    }
}

struct div_case_t {
    int size;
    bool is_signed;
    uint32_t hi, lo, divisor; // dividend: AX (bytes, in lo), DX:AX or EDX:EAX
    bool fault;
    uint32_t q, r;
};

const div_case_t div_cases[] = {
    {8, false, 0, 0x0FFF, 0x10, false, 0xFF, 0x0F},
    {8, false, 0, 0x1000, 0x10, true, 0, 0}, // quotient 100h
    {8, false, 0, 0x1234, 0x00, true, 0, 0},
    {8, true, 0, 0xFFF9, 0x02, false, 0xFD, 0xFF}, // -7 / 2 = -3 rem -1
    {8, true, 0, 0xFF80, 0xFF, true, 0, 0},        // -128 / -1 = 128
    {8, true, 0, 0x8000, 0xFF, true, 0, 0},        // -32768 / -1
    {8, true, 0, 0xFF80, 0x01, false, 0x80, 0x00}, // -128 fits
    {8, true, 0, 0x007F, 0x01, false, 0x7F, 0x00},
    {8, true, 0, 0x0080, 0x01, true, 0, 0}, // 128 does not
    {16, false, 0x0000, 0xFFFF, 0x0001, false, 0xFFFF, 0},
    {16, false, 0x0001, 0x0000, 0x0001, true, 0, 0},
    {16, false, 0xFFFF, 0xFFFF, 0xFFFF, true, 0, 0},
    {16, false, 0x1234, 0x5678, 0x0000, true, 0, 0},
    {16, true, 0x8000, 0x0000, 0xFFFF, true, 0, 0}, // INT32_MIN / -1
    {16, true, 0xFFFF, 0x8000, 0xFFFF, true, 0, 0}, // -32768 / -1 = 32768
    {16, true, 0xFFFF, 0x8000, 0x0001, false, 0x8000, 0},
    {16, true, 0x0000, 0x7FFF, 0x0001, false, 0x7FFF, 0},
    {16, true, 0xFFFF, 0xFFF9, 0x0002, false, 0xFFFD, 0xFFFF},
    {32, false, 0, 0xFFFFFFFF, 1, false, 0xFFFFFFFF, 0},
    {32, false, 1, 0, 1, true, 0, 0},
    {32, true, 0x80000000, 0, 0xFFFFFFFF, true, 0, 0}, // INT64_MIN / -1
    {32, true, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, true, 0, 0},
    {32, true, 0xFFFFFFFF, 0x80000000, 1, false, 0x80000000, 0},
    {32, true, 0, 0x7FFFFFFF, 0, true, 0, 0},
};

// F6/F7 /6 and /7 with CL/CX/ECX: faults deliver interrupt 0 with nothing changed.
TEST_F(GrpTest, DividesAndTheirOverflow)
{
    for (const auto &c : div_cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.is_signed ? " IDIV " : " DIV ") << std::hex << c.hi << ":"
                                        << c.lo << " / " << c.divisor);
        reset_regs();
        use_386();
        EAX = 0x12340000;
        EDX = 0x56780000;
        ECX = c.divisor;
        const uint8_t modrm = c.is_signed ? 0xF9 : 0xF1;
        if (c.size == 8) {
            AX = (uint16_t)c.lo;
            code({0xF6, modrm});
        } else if (c.size == 16) {
            AX = (uint16_t)c.lo;
            DX = (uint16_t)c.hi;
            code({0xF7, modrm});
        } else {
            EAX = c.lo;
            EDX = c.hi;
            code({0x66, 0xF7, modrm});
        }
        const uint32_t eax = EAX, edx = EDX;
        cpu_state.flags = 2 | C_FLAG;
        step();
        if (c.fault) {
            EXPECT_TRUE(took_interrupt(0));
            EXPECT_EQ(EAX, eax);
            EXPECT_EQ(EDX, edx);
            // The pushed FLAGS are those from before the instruction.
            EXPECT_EQ(read16(data_base() + SP + 4) & 0x8D5, C_FLAG);
            continue;
        }
        EXPECT_EQ(cpu_state.pc, c.size == 32 ? 3u : 2u);
        if (c.size == 8) {
            EXPECT_EQ(AL, c.q);
            EXPECT_EQ(AH, c.r);
            EXPECT_EQ(EAX >> 16, 0x1234u);
        } else if (c.size == 16) {
            EXPECT_EQ(EAX, 0x12340000u | c.q);
            EXPECT_EQ(EDX, 0x56780000u | c.r);
        } else {
            EXPECT_EQ(EAX, c.q);
            EXPECT_EQ(EDX, c.r);
        }
    }
}

TEST_F(GrpTest, DivideFlagsByCpu)
{
    // Byte: CF clear, PF AF ZF SF OF set, whatever the operands.
    AX = 0x0064;
    CL = 10;
    cpu_state.flags = 2 | C_FLAG;
    code({0xF6, 0xF1});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "AZSO");
    EXPECT_TRUE(cpu_state.flags & P_FLAG);
    // Word: the logic kind of the quotient.
    AX = 5;
    DX = 0;
    CX = 10;
    code({0xF7, 0xF1});
    step();
    EXPECT_EQ(AX, 0);
    EXPECT_EQ(flag_letters(cpu_state.flags), "Z");
    // A Cyrix part changes no flag.
    cpu_iscyrix = 1;
    AX = 0x0064;
    CL = 10;
    cpu_state.flags = 2 | C_FLAG | V_FLAG;
    code({0xF6, 0xF1});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "CO");
    AX = 5;
    DX = 0;
    CX = 10;
    code({0xF7, 0xF1});
    step();
    EXPECT_EQ(flag_letters(cpu_state.flags), "CO");
}

TEST_F(GrpTest, Group3Cycles)
{
    use_386();
    struct {
        std::vector<uint8_t> bytes;
        int is486, cyrix, cycles;
    } cases[] = {
        {{0xF6, 0xC1, 0x01}, 0, 0, 2}, {{0xF6, 0xC1, 0x01}, 1, 0, 1}, {{0xF6, 0x07, 0x01}, 0, 0, 5},
        {{0xF6, 0x07, 0x01}, 1, 0, 2}, {{0xF6, 0xE1}, 0, 0, 13},       {{0xF7, 0xE1}, 0, 0, 21},
        {{0xF6, 0xE9}, 0, 0, 14},       {{0xF7, 0xE9}, 0, 0, 22},       {{0xF6, 0xF1}, 0, 0, 14},
        {{0xF6, 0xF1}, 1, 0, 16},       {{0xF7, 0xF1}, 1, 0, 24},       {{0xF7, 0xF1}, 1, 1, 22},
        {{0xF6, 0xF9}, 0, 0, 19},       {{0xF7, 0xF9}, 0, 0, 27},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.bytes[0] << " " << (int)c.bytes[1] << " 486 " << c.is486
                                        << " cyrix " << c.cyrix);
        reset_regs();
        is486 = c.is486;
        cpu_iscyrix = c.cyrix;
        AX = 0x0100;
        CX = 0x0010;
        BX = 0x20;
        EXPECT_EQ(charged(c.bytes), c.cycles);
    }
    // Doubleword DIV: 40 on any 486-class part, Cyrix included (66h adds 2).
    reset_regs();
    is486 = 1;
    cpu_iscyrix = 1;
    EAX = 100;
    ECX = 10;
    EXPECT_EQ(charged({0x66, 0xF7, 0xF1}), 42);
    // NOT/NEG: timing_rr, timing_mm, timing_mml for a doubleword in memory.
    reset_regs();
    timing_rr = 3;
    timing_mm = 11;
    timing_mml = 17;
    BX = 0x20;
    EXPECT_EQ(charged({0xF7, 0xD1}), 3);
    EXPECT_EQ(charged({0xF7, 0x17}), 11);
    EXPECT_EQ(charged({0x66, 0xF7, 0x1F}), 17 + 2);
}

TEST_F(GrpTest, NotAndNeg)
{
    struct {
        int size;
        val_t v;
        val_t result;
        const char *flags;
    } negs[] = {
        {8, V0, V0, "Z"},       {8, V1, VONES, "CAS"},    {8, VMIN, VMIN, "CSO"},   {8, VMAX, VMIN1, "CAS"},
        {16, V0, V0, "Z"},      {16, VMIN, VMIN, "CSO"},  {16, VONES, V1, "CA"},    {32, V0, V0, "Z"},
        {32, VMIN, VMIN, "CSO"}, {32, VMAX, VMIN1, "CAS"},
    };
    for (const auto &c : negs) {
        SCOPED_TRACE(testing::Message() << c.size << " NEG " << std::hex << value(c.v, c.size));
        reset_regs();
        use_386();
        set_acc(c.size, value(c.v, c.size));
        code(c.size == 8 ? std::vector<uint8_t>{0xF6, 0xD8}
                         : (c.size == 16 ? std::vector<uint8_t>{0xF7, 0xD8} : std::vector<uint8_t>{0x66, 0xF7, 0xD8}));
        step();
        EXPECT_EQ(acc(c.size), value(c.result, c.size));
        EXPECT_EQ(flag_letters(cpu_state.flags), c.flags);
    }
    // NOT changes no flag and writes memory.
    reset_regs();
    BX = 0x10;
    write16(data_base() + 0x10, 0x00FF);
    cpu_state.flags = 2 | C_FLAG | Z_FLAG;
    code({0xF7, 0x17});
    step();
    EXPECT_EQ(read16(data_base() + 0x10), 0xFF00);
    EXPECT_EQ(flag_letters(cpu_state.flags), "CZ");
    // In an unusable segment NOT faults on its read.
    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    code({0xF6, 0x17});
    step();
    EXPECT_TRUE(took_interrupt(13));
}

// Only F6h with 16-bit addressing checks the segment limit.
TEST_F(GrpTest, OnlyTheByteFormWith16BitAddressingChecksTheLimit)
{
    struct {
        std::vector<uint8_t> bytes;
        bool faults;
    } cases[] = {
        {{0xF6, 0x07, 0x01}, true},             // TEST byte [BX], 1
        {{0xF6, 0x17}, true},                   // NOT byte [BX]
        {{0xF7, 0x07, 0x01, 0x00}, false},      // TEST word [BX], 1
        {{0x67, 0xF6, 0x03, 0x01}, false},      // TEST byte [EBX], 1
        {{0x66, 0xF7, 0x07, 0x01, 0, 0, 0}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.bytes[0] << " " << (int)c.bytes[1]);
        reset_regs();
        use_386();
        cpu_state.seg_ds.limit_high = 0x10;
        EBX = 0x20;
        code(c.bytes);
        step();
        EXPECT_EQ(took_interrupt(13), c.faults);
        if (!c.faults) {
            EXPECT_EQ(cpu_state.pc, (uint32_t)c.bytes.size());
        }
    }
}

struct imul3_case_t {
    std::vector<uint8_t> bytes; // with ModRM C1h: destination AX/EAX, source CX/ECX
    uint32_t src, result;
    bool overflow;
};

TEST_F(GrpTest, ImulWithAnImmediate)
{
    const imul3_case_t cases[] = {
        {{0x6B, 0xC1, 0xFF}, 0x8000, 0x8000, true}, // -32768 * -1
        {{0x6B, 0xC1, 0xFF}, 0x7FFF, 0x8001, false},
        {{0x6B, 0xC1, 0x80}, 0x0100, 0x8000, false}, // 256 * -128 = -32768 fits
        {{0x6B, 0xC1, 0x80}, 0x0101, 0x7F80, true},
        {{0x6B, 0xC1, 0x7F}, 0x0002, 0x00FE, false},
        {{0x69, 0xC1, 0xFF, 0xFF}, 0xFFFF, 0x0001, false},
        {{0x69, 0xC1, 0xFF, 0x7F}, 0x0002, 0xFFFE, true},
        {{0x66, 0x69, 0xC1, 0x00, 0x00, 0x01, 0x00}, 0x00010000, 0, true},
        {{0x66, 0x69, 0xC1, 0x02, 0x00, 0x00, 0x00}, 0x40000000, 0x80000000, true},
        {{0x66, 0x69, 0xC1, 0x01, 0x00, 0x00, 0x00}, 0x7FFFFFFF, 0x7FFFFFFF, false},
        {{0x66, 0x6B, 0xC1, 0xFF}, 0x80000000, 0x80000000, true},
        {{0x66, 0x6B, 0xC1, 0xFF}, 0x7FFFFFFF, 0x80000001, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.bytes[0] << " " << (int)c.bytes[1] << " src " << c.src);
        reset_regs();
        use_386();
        EAX = 0x12345678;
        ECX = c.src;
        cpu_state.flags = 2 | Z_FLAG | N_FLAG;
        const bool is32 = c.bytes[0] == 0x66;
        code(c.bytes);
        const int before = cpu_state.cycles;
        step();
        EXPECT_EQ(cpu_state.pc, (uint32_t)c.bytes.size());
        EXPECT_EQ(is32 ? EAX : (uint32_t)AX, c.result);
        if (!is32) {
            EXPECT_EQ(EAX >> 16, 0x1234u);
        }
        EXPECT_EQ(flag_letters(cpu_state.flags), c.overflow ? "CZSO" : "ZS");
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
        const int want = !is32 ? 14 : (c.bytes[1] == 0x69 ? 25 : 20) + 2;
        EXPECT_EQ(before - cpu_state.cycles, want);
    }
    // The source register may be the destination; a memory source costs 17.
    reset_regs();
    AX = 0x0003;
    code({0x6B, 0xC0, 0x05});
    step();
    EXPECT_EQ(AX, 15);
    BX = 0x10;
    write16(data_base() + 0x10, 0xFFFE);
    EXPECT_EQ(charged({0x69, 0x17, 0x03, 0x00}), 17); // IMUL DX, [BX], 3
    EXPECT_EQ(DX, 0xFFFA);
}

TEST_F(GrpTest, AamAadSetalc)
{
    struct {
        uint8_t op, base;
        int maker;
        uint16_t ax, ax_out;
        const char *flags;
    } cases[] = {
        {0xD4, 0x0A, 0, 0x0035, 0x0503, ""},
        {0xD4, 0x10, 0, 0x0035, 0x0305, ""},
        {0xD4, 0x10, 1, 0x0035, 0x0503, ""}, // another maker: base 10
        {0xD4, 0x00, 1, 0x0035, 0x0503, ""}, // AAM 0 there divides by 10
        {0xD4, 0x0A, 0, 0x00FF, 0x1905, ""},
        {0xD4, 0x01, 0, 0x0080, 0x8000, "Z"}, // the flags follow AL, not AX
        {0xD4, 0x02, 0, 0x0000, 0x0000, "Z"},
        {0xD4, 0x40, 0, 0x0040, 0x0100, "Z"}, // AX 100h: zero because AL is
        {0xD5, 0x0A, 0, 0x0703, 0x0049, ""},
        {0xD5, 0x0A, 0, 0x1A05, 0x0009, ""}, // 265 keeps its low byte
        {0xD5, 0x10, 1, 0x0102, 0x000C, ""},
        {0xD5, 0x00, 0, 0x0580, 0x0080, "S"}, // SF from bit 7 of AL
        {0xD5, 0x0A, 0, 0x0000, 0x0000, "Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.op << " " << (int)c.base << " ax " << c.ax);
        reset_regs();
        cpu_manufacturer = c.maker;
        AX = c.ax;
        cpu_state.flags = 2 | C_FLAG | V_FLAG | A_FLAG;
        code({c.op, c.base});
        step();
        EXPECT_EQ(AX, c.ax_out);
        EXPECT_EQ(cpu_state.pc, 2u);
        EXPECT_EQ(flag_letters(cpu_state.flags), c.flags);
        EXPECT_EQ((cpu_state.flags & P_FLAG) != 0, parity_even(AL));
    }
    cpu_manufacturer = 0;
    // AAM 0 is the guest's divide error: AX and FLAGS unchanged.
    reset_regs();
    AX = 0x0035;
    cpu_state.flags = 2 | C_FLAG;
    code({0xD4, 0x00});
    step();
    EXPECT_TRUE(took_interrupt(0));
    EXPECT_EQ(AX, 0x0035);
    EXPECT_EQ(read16(data_base() + SP + 4) & 0x8D5, C_FLAG);
    EXPECT_EQ(read16(data_base() + SP), 0u); // return address: the AAM itself
    // Cycles: 17 and 19, 15 and 14 on a 486.
    reset_regs();
    EXPECT_EQ(charged({0xD4, 0x0A}), 17);
    EXPECT_EQ(charged({0xD5, 0x0A}), 19);
    is486 = 1;
    EXPECT_EQ(charged({0xD4, 0x0A}), 15);
    EXPECT_EQ(charged({0xD5, 0x0A}), 14);
    // SETALC after a borrow leaves the lazy record alone.
    reset_regs();
    AL = 0;
    code({0x2C, 0x01, 0xD6}); // SUB AL, 1; SETALC
    x86_exec386_instruction();
    AL = 0x12;
    x86_exec386_instruction();
    EXPECT_EQ(AL, 0xFF);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB8);
    AL = 0x12;
    code({0xF8, 0xD6}); // CLC; SETALC
    step();
    step();
    EXPECT_EQ(AL, 0x00);
}

TEST_F(GrpTest, IncDecByteGroup)
{
    for (int reg = 0; reg < 8; reg++) {
        SCOPED_TRACE(reg);
        reset_regs();
        // ADD AL, 1 from FFh leaves a carry that INC/DEC keeps.
        AL = 0xFF;
        CL = 0x80;
        code({0x04, 0x01, 0xFE, (uint8_t)(0xC1 | reg << 3)});
        step();
        step();
        EXPECT_EQ(CL, reg == 0 ? 0x81 : 0x7F);
        EXPECT_EQ(flag_letters(cpu_state.flags), reg == 0 ? "CS" : "CAO");
    }
    // Memory byte: 7Fh + 1 with OF, costs timing_mm.
    reset_regs();
    timing_mm = 11;
    BX = 0x10;
    ram[data_base() + 0x10] = 0x7F;
    EXPECT_EQ(charged({0xFE, 0x07}), 11);
    EXPECT_EQ(ram[data_base() + 0x10], 0x80);
    EXPECT_EQ(flag_letters(cpu_state.flags), "ASO");
}

} // namespace
