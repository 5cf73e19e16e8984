// The x87 handlers through the 386 interpreter loop, plus the 8086 and recompiler-called
// builds called directly: status word, constants, integer and BCD stores, 80-bit images,
// environment and state images, zero divide, compares, remainders and rounding, CR0 traps.
#include <cmath>
#include <limits>

#include "cpu/x86_regs.h"
#include "cpu/x87_fixture.h"

namespace x87_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// FLD1 takes TOP from 0 to 7, and 7 shifted left by 11 is 3800h, which the memory form of FSTSW
// builds for its result. The AX form returns the stored status word, whose TOP field is still 0 at
// that point. FSTENV writes the current TOP back into the stored word, so the same AX read then
// gives 3800h. The order of the stores is therefore the subject of the test.
TEST_F(X87Test, StatusWordKeepsItsStoredTopField)
{
    exec({0xD9, 0xE8}); // FLD1
    exec({0xDD, 0x3E, 0x00, 0x02}); // FSTSW [200h]
    EXPECT_EQ(bytes(0x200, 2), (Bytes{0x00, 0x38}));
    // AX starts as FFFFh so that the zero read next proves the instruction wrote it.
    cpu_state.regs[0].w = 0xFFFF;
    exec({0xDF, 0xE0}); // FSTSW AX
    EXPECT_EQ(AX, 0x0000);
    exec({0xD9, 0x36, 0x00, 0x03}); // FSTENV [300h]
    exec({0xDF, 0xE0});
    EXPECT_EQ(AX, 0x3800);
}

// FNINIT gives 037Fh or, with the 8087 selected, 03FFh. FSAVE also reinitialises the unit, but it
// leaves 037Fh even while the type is still FPU_8087, so the two reset paths must not be merged
// blindly.
TEST_F(X87Test, ControlWordAfterFinitAndFsave)
{
    exec({0xD9, 0x3E, 0x00, 0x02}); // FSTCW
    EXPECT_EQ(get<uint16_t>(0x200), 0x037F);
    fpu_type = FPU_8087;
    exec({0xDB, 0xE3});
    exec({0xD9, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<uint16_t>(0x200), 0x03FF);
    exec({0xDD, 0x36, 0x00, 0x04}); // FSAVE
    exec({0xD9, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<uint16_t>(0x200), 0x037F);
}

TEST_F(X87Test, ConstantsAreTheirExactDoubles)
{
    const struct {
        uint8_t op;
        uint64_t bits;
    } cases[] = {
        {0xE8, 0x3FF0000000000000ULL}, {0xE9, 0x400A934F0979A371ULL}, {0xEA, 0x3FF71547652B82FEULL},
        {0xEB, 0x400921FB54442D18ULL}, {0xEC, 0x3FD34413509F79FFULL}, {0xED, 0x3FE62E42FEFA39F0ULL},
        {0xEE, 0x0000000000000000ULL},
    };
    // Results are compared as bit patterns, so a constant that is off by one unit in the last
    // place fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        exec({0xD9, c.op});
        EXPECT_EQ(bits_of(fstp()), c.bits);
    }
    // The memory store is checked byte by byte, which also fixes the little-endian order: the low
    // byte F0h comes first.
    exec({0xD9, 0xED}); // FLDLN2, FSTP m64
    exec({0xDD, 0x1E, 0x00, 0x02});
    EXPECT_EQ(bytes(0x200, 8), (Bytes{0xF0, 0x39, 0xFA, 0xFE, 0x42, 0x2E, 0xE6, 0x3F}));
}

// Bits 10 and 11 of the control word pick the rounding: 037Fh nearest even, 077Fh down, 0B7Fh up,
// 0F7Fh toward zero. The narrow stores keep the low bits of a 64-bit result: 4294967301 is 2^32 +
// 5 and stores 5. NaN, infinities and 1e300 become 8000000000000000h in 64 bits, whose low half is
// 0.
TEST_F(X87Test, IntegerStoresRoundByControlWord)
{
    const struct {
        uint16_t cw;
        double v;
        int32_t expect;
    } cases[] = {
        {0x037F, 2.5, 2},   {0x037F, 3.5, 4},   {0x037F, -2.5, -2}, {0x037F, -3.5, -4},
        {0x077F, -2.5, -3}, {0x0B7F, 2.4, 3},   {0x0F7F, -2.6, -2}, {0x037F, 4294967301.0, 5},
        {0x037F, kNaN, 0},  {0x037F, kInf, 0},  {0x037F, -kInf, 0}, {0x0F7F, 1e300, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        fldcw(c.cw);
        fld(c.v);
        // TOP is sampled after the load, so the later comparison sees just what FIST did.
        const int top = cpu_state.TOP;
        exec({0xDB, 0x16, 0x00, 0x02}); // FIST m32 does not pop
        EXPECT_EQ(get<int32_t>(0x200), c.expect);
        EXPECT_EQ(cpu_state.TOP, top);
        fstp();
    }
    // The last row left truncation selected, so nearest is put back first. 40000 does not fit a
    // signed 16-bit integer, yet its low word 9C40h is stored unchanged.
    fldcw(0x037F);
    fld(40000.0);
    exec({0xDF, 0x1E, 0x00, 0x02}); // FISTP m16
    EXPECT_EQ(get<uint16_t>(0x200), 0x9C40);
    // 1e20 and -1e19 lie outside the signed 64-bit range of about 9.22e18 either way. Like NaN,
    // they store the value with just the top bit set.
    for (double v : {1e20, kNaN, -1e19}) {
        fld(v);
        exec({0xDF, 0x3E, 0x00, 0x02}); // FISTP m64
        EXPECT_EQ(get<uint64_t>(0x200), 0x8000000000000000ULL) << v;
    }
}

// 2^53 + 1 has no exact double, so it can survive a load and store only if the register keeps the
// integer beside its floating value. TAG_UINT64 marks such a register.
TEST_F(X87Test, Int64KeepsItsExactValueThroughCopies)
{
    const int64_t big = (1LL << 53) + 1;
    put<int64_t>(0x100, big);
    exec({0xDF, 0x2E, 0x00, 0x01}); // FILD m64
    EXPECT_EQ(tag(0), TAG_VALID | TAG_UINT64);
    exec({0xDF, 0x3E, 0x00, 0x02}); // FISTP m64
    EXPECT_EQ(get<int64_t>(0x200), big);

    // FST ST(1) overwrites the zero loaded first, and the pop discards the original. The final
    // store therefore reads the copy, which shows that a register move carries the integer and its
    // mark along.
    exec({0xD9, 0xEE});             // FLDZ
    exec({0xDF, 0x2E, 0x00, 0x01}); // FILD m64
    exec({0xDD, 0xD1});             // FST ST(1)
    exec({0xDD, 0xD8});             // FSTP ST(0)
    exec({0xDF, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<int64_t>(0x200), big);

    // Adding zero leaves the number mathematically unchanged, but the sum is a double: 2^53 + 1 is
    // a tie and rounds to the even 2^53. If the mark stayed on the result, the stale integer would
    // be stored instead.
    exec({0xDF, 0x2E, 0x00, 0x01});
    exec({0xD9, 0xEE}); // FLDZ
    exec({0xDE, 0xC1}); // FADDP ST(1),ST(0): a computed value loses the mark
    exec({0xDF, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<int64_t>(0x200), 1LL << 53);
}

// Two decimal digits go in a byte, lowest pair first, and bit 7 of byte 9 is the sign. 12.7 stores
// 12, so the fraction is dropped although the control word selects nearest. 1e18 has nineteen
// digits, and its leading 1 lands in byte 9. Negative zero loses its sign, while negative infinity
// gives zero digits with the sign set.
TEST_F(X87Test, PackedBcdStore)
{
    const struct {
        double v;
        Bytes expect;
    } cases[] = {
        {1234.0, {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-1234.0, {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {12.7, {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1e18, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {kInf, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-kInf, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {kNaN, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        fld(c.v);
        const int top = cpu_state.TOP;
        exec({0xDF, 0x36, 0x00, 0x02}); // FBSTP
        EXPECT_EQ(bytes(0x200, 10), c.expect);
        // The pop must happen for the infinities and NaN as well. The mask covers the wrap from
        // register 7 to 0.
        EXPECT_EQ(cpu_state.TOP, (top + 1) & 7);
    }
}

// An 80-bit image is a 64-bit mantissa with an explicit integer bit, then a word holding the sign
// and a 15-bit exponent biased by 16383. C000000000000000h with 4000h is 1.5 times 2, or 3.0.
// Registers hold doubles, so a load drops the low eleven mantissa bits after rounding on bit 10.
TEST_F(X87Test, ExtendedRealImages)
{
    const struct {
        uint64_t m;
        uint16_t w;
        double expect;
    } loads[] = {
        {0x8000000000000000ULL, 0x3FFF, 1.0},
        {0xC000000000000000ULL, 0x4000, 3.0},
        {0x8000000000000400ULL, 0x3FFF, 1.0 + 0x1p-52}, // bit 10 rounds up
        {0x80000000000003FFULL, 0x3FFF, 1.0},           // bits 9..0 are ignored
        {0x8000000000000000ULL, 0xBFFF, -1.0},
        {0x8000000000000000ULL, 0x7FFF, kInf},
        {0x8000000000000000ULL, 0x7FFE, kInf},          // beyond the double range
        {0x8000000000000000ULL, 0x0001, 0.0},
    };
    for (const auto &c : loads) {
        SCOPED_TRACE(c.expect);
        put<uint64_t>(0x100, c.m);
        put<uint16_t>(0x108, c.w);
        exec({0xDB, 0x2E, 0x00, 0x01}); // FLD m80
        EXPECT_EQ(bits_of(fstp()), bits_of(c.expect));
    }
    // A double denormal goes out with exponent 3C00h and the integer bit, and comes back.
    const double den = 0x1p-1060;
    // 2^-1060 is below the smallest normal double, 2^-1022, so its exponent field is 0. Changing
    // the bias gives 0 + 16383 - 1023 = 15360, which is 3C00h.
    fld(den);
    exec({0xDB, 0x3E, 0x00, 0x02}); // FSTP m80
    EXPECT_EQ(get<uint16_t>(0x208), 0x3C00);
    EXPECT_NE(get<uint64_t>(0x200) & (1ULL << 63), 0u);
    // Reading the image back must undo that same conversion. Loader and storer have to change
    // together, or denormals no longer survive the trip.
    exec({0xDB, 0x2E, 0x00, 0x02});
    EXPECT_EQ(bits_of(fstp()), bits_of(den));
    // Zero also has a zero exponent field but must not take the denormal path: just the sign bit
    // is set in the image.
    fld(-0.0);
    exec({0xDB, 0x3E, 0x00, 0x02});
    EXPECT_EQ(bytes(0x200, 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}));
}

// The 16-bit image is a 14-byte environment followed by ten bytes for each register, starting with
// ST(0). A register marked as an integer is saved as its 64-bit value with 5555h in the sign and
// exponent word, and as tag 2. BFFFh has binary 10 in its top two bits, which belong to register
// 7.
TEST_F(X87Test, SaveAndRestoreInt64Image16)
{
    put<int64_t>(0x100, -5);
    exec({0xDF, 0x2E, 0x00, 0x01}); // FILD m64: TOP 7
    exec({0xDD, 0x36, 0x00, 0x04}); // FSAVE [400h]
    EXPECT_EQ(get<uint16_t>(0x400), 0x037F);
    EXPECT_EQ(get<uint16_t>(0x402), 0x3800);
    EXPECT_EQ(get<uint16_t>(0x404), 0xBFFF); // register 7 tag 2, the others empty
    EXPECT_EQ(get<uint64_t>(0x400 + 14), 0xFFFFFFFFFFFFFFFBULL);
    EXPECT_EQ(get<uint16_t>(0x400 + 22), 0x5555);
    // FSAVE leaves the unit reset, so the checks after FRSTOR cannot pass on leftover register
    // state.
    EXPECT_EQ(cpu_state.TOP, 0);
    EXPECT_EQ(tag(0), TAG_EMPTY);
    // FRSTOR has to bring back both views of the register: the double -5.0 and the marked integer
    // that FISTP stores.
    exec({0xDD, 0x26, 0x00, 0x04}); // FRSTOR
    EXPECT_EQ(st(0), -5.0);
    EXPECT_EQ(tag(0), TAG_VALID | TAG_UINT64);
    exec({0xDF, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<int64_t>(0x200), -5);
}

TEST_F(X87Test, SaveAndRestoreImage32)
{
    fld(1.0);
    fld(-2.5);
    // The image takes 28 + 8 * 10 = 108 bytes. Filling it first makes it visible that the upper
    // half of the control word's dword is not written.
    memset(data(0x400), 0xAA, 108);
    exec({0x66, 0xDD, 0x36, 0x00, 0x04}); // FSAVE, 32-bit operand size
    EXPECT_EQ(get<uint16_t>(0x400), 0x037F);
    EXPECT_EQ(get<uint16_t>(0x404), 0x3000); // TOP 6
    EXPECT_EQ(get<uint16_t>(0x408), 0x0FFF); // registers 6 and 7 valid
    EXPECT_EQ(get<uint16_t>(0x402), 0xAAAA);
    // The register area starts at 28 and ST(1) is its second ten-byte slot. Its mantissa is thus
    // at 38 and its exponent word at 46.
    EXPECT_EQ(get<uint64_t>(0x400 + 28 + 10), 0x8000000000000000ULL); // ST(1) = 1.0
    EXPECT_EQ(get<uint16_t>(0x400 + 28 + 18), 0x3FFF);
    exec({0x66, 0xDD, 0x26, 0x00, 0x04}); // FRSTOR
    EXPECT_EQ(cpu_state.TOP, 6);
    EXPECT_EQ(st(0), -2.5);
    EXPECT_EQ(st(1), 1.0);
    // The value 1.0 was pushed first and sits in physical register 7. Its integer view receives
    // the raw mantissa, without the register being marked as MMX state.
    EXPECT_EQ(cpu_state.MM[7].q, 0x8000000000000000ULL); // MM = the slot's first eight bytes
    EXPECT_EQ(cpu_state.ismmx, 0);
}

// Operand size and protected mode together select one of four layouts. In the 32-bit real-mode
// one, the upper half of the operand offset is shifted left by 12: 9ABCDEF0h gives 9ABCh, stored
// as 09ABC000h at offset 24. The listed untouched bytes are part of what is fixed here, so a
// handler may not zero them.
TEST_F(X87Test, EnvironmentLayouts)
{
    x87_pc_off = 0x12345678;
    x87_op_off = 0x9ABCDEF0;
    x87_pc_seg = 0x1111;
    x87_op_seg = 0x2222;
    const struct {
        bool op32, pe;
        std::vector<std::pair<int, uint32_t>> words, dwords;
        std::vector<int> untouched;
    } cases[] = {
        {false, false, {{0, 0x037F}, {2, 0}, {4, 0xFFFF}, {6, 0x5678}, {10, 0xDEF0}}, {}, {8, 9, 12, 13}},
        {false, true, {{6, 0x5678}, {8, 0x1111}, {10, 0xDEF0}, {12, 0x2222}}, {}, {}},
        {true, false, {{0, 0x037F}, {4, 0}, {8, 0xFFFF}, {12, 0x5678}, {20, 0xDEF0}}, {{24, 0x09ABC000}},
         {2, 3, 6, 7, 10, 11, 14, 15, 16, 17, 18, 19, 22, 23}},
        {true, true, {{0, 0x037F}, {4, 0}, {8, 0xFFFF}}, {{12, 0x12345678}, {16, 0x1111}, {20, 0x9ABCDEF0}, {24, 0x2222}},
         {2, 3, 6, 7, 10, 11}},
    };
    for (const auto &c : cases) {
        // The trace number is 0 to 3: twice the operand-size flag plus the protected-mode flag.
        SCOPED_TRACE(c.op32 * 2 + c.pe);
        memset(data(0x300), 0xAA, 32);
        if (c.pe)
            cpu_state.CR0 |= CR0_PE;
        if (c.op32)
            exec({0x66, 0xD9, 0x36, 0x00, 0x03});
        else
            exec({0xD9, 0x36, 0x00, 0x03});
        // PE is set around the store alone. Clearing it here keeps the next row, which may expect
        // a real-mode layout, from inheriting it.
        cpu_state.CR0 &= ~CR0_PE;
        for (auto [o, v] : c.words)
            EXPECT_EQ(get<uint16_t>(0x300 + o), v) << o;
        for (auto [o, v] : c.dwords)
            EXPECT_EQ(get<uint32_t>(0x300 + o), v) << o;
        for (int o : c.untouched)
            EXPECT_EQ(*data(0x300 + o), 0xAA) << o;
        // The byte just past the 14 or 28 byte image must keep its fill, so an overlong write is
        // caught.
        EXPECT_EQ(*data(0x300 + (c.op32 ? 28 : 14)), 0xAA);
    }
}

// FLDENV replaces the control word, status, TOP and tags but leaves register contents alone, hence
// the 77 planted in MM[6]. In E3FFh the two-bit fields from register 7 down read 11, 10, 00, then
// 11 for the rest. Tag 2 turns into a valid register with the integer mark.
TEST_F(X87Test, LoadEnvironment)
{
    put<uint16_t>(0x300, 0x0C7F);
    put<uint16_t>(0x302, 0x2804); // TOP 5, ZE
    put<uint16_t>(0x304, 0xE3FF); // register 5 valid, register 6 tag 2
    cpu_state.MM[6].q = 77;
    exec({0xD9, 0x26, 0x00, 0x03}); // FLDENV
    EXPECT_EQ(cpu_state.x87_cw, 0x0C7F);
    EXPECT_EQ(cpu_state.TOP, 5);
    EXPECT_EQ(cpu_state.tag[5], TAG_VALID);
    EXPECT_EQ(cpu_state.tag[6], TAG_VALID | TAG_UINT64);
    EXPECT_EQ(cpu_state.tag[0], TAG_EMPTY);
    EXPECT_EQ(cpu_state.MM[6].q, 77u);
    // FSTSW must rebuild 2804h: TOP 5 gives 2800h and ZE adds 4.
    exec({0xDD, 0x3E, 0x00, 0x02});
    EXPECT_EQ(get<uint16_t>(0x200), 0x2804);
}

TEST_F(X87Test, MaskedZeroDivide)
{
    const struct {
        double dividend, divisor, expect;
    } cases[] = {{1.0, 0.0, kInf}, {1.0, -0.0, -kInf}, {0.0, 0.0, kNaN}, {-3.0, 0.0, -kInf}};
    for (const auto &c : cases) {
        // ZE is sticky, so without this reset a row could pass on the flag left by the one before.
        exec({0xDB, 0xE3});
        // The divisor is pushed first and ends up in ST(1) once the dividend is loaded.
        fld(c.divisor);
        fld(c.dividend);
        exec({0xD8, 0xF1}); // FDIV ST(0),ST(1)
        // NaN is unequal to itself, so this condition is false just for the 0/0 row, which needs
        // isnan. That row must raise ZE too.
        if (c.expect == c.expect)
            EXPECT_EQ(st(0), c.expect);
        else
            EXPECT_TRUE(std::isnan(st(0)));
        EXPECT_TRUE(cpu_state.x87_sw & X87_SW_ZE);
        fld(1.0);
        exec({0xD8, 0xC9}); // FMUL: ZE stays set
        EXPECT_TRUE(cpu_state.x87_sw & X87_SW_ZE);
    }
    exec({0xDB, 0xE2}); // FCLEX clears ZE, keeps the condition codes
    cpu_state.x87_sw |= X87_SW_C3;
    exec({0xDB, 0xE2});
    // This is an exact comparison, so a surviving ZE or another stray bit fails it as well as a
    // lost C3.
    EXPECT_EQ(cpu_state.x87_sw, X87_SW_C3);
}

// Bit 2 of the control word masks zero divide, and 037Bh has it clear. The division must then
// record ZE and stop before it changes ST(0), pops or charges cycles.
TEST_F(X87Test, UnmaskedZeroDivideKeepsStackAndCycles)
{
    fldcw(0x037B);
    fld(0.0);
    fld(3.0);
    const int top = cpu_state.TOP;
    put<float>(0x100, 0.0f);
    // Taken after the loads, so the later comparison covers the FDIV alone.
    const int cyc = cpu_state.cycles;
    exec({0xD8, 0x36, 0x00, 0x01}); // FDIV m32 by zero
    EXPECT_EQ(st(0), 3.0);
    EXPECT_EQ(cpu_state.TOP, top);
    EXPECT_TRUE(cpu_state.x87_sw & X87_SW_ZE);
    EXPECT_EQ(cpu_state.cycles, cyc);
    exec({0xDE, 0xF1}); // FDIVRP ST(1),ST(0): ST(0)/ST(1) divides by zero, no pop
    EXPECT_EQ(cpu_state.TOP, top);
}

// The addend is 3 * 2^-54, three quarters of the gap between 1.0 and the next double. Nearest
// therefore rounds up to 1 + 2^-52, while truncation and rounding down stay at 1.0.
TEST_F(X87Test, FaddMemoryFormRoundsByControlWord)
{
    put<float>(0x100, 3 * 0x1p-54f);
    for (auto [cw, expect] : {std::pair{0x037F, 1.0 + 0x1p-52}, {0x0F7F, 1.0}, {0x077F, 1.0}}) {
        fldcw((uint16_t)cw);
        fld(1.0);
        exec({0xD8, 0x06, 0x00, 0x01}); // FADD m32
        EXPECT_EQ(fstp(), expect) << cw;
    }
    // The handler must leave the host in round-to-nearest, or later floating-point work in this
    // process would inherit the guest's mode.
    EXPECT_EQ(fegetround(), FE_TONEAREST);
}

// No flag means greater, C0 less, C3 equal and all three unordered. What a NaN gives depends on
// the instruction: FCOM and FTST report greater, FCOMP and FUCOM unordered. Signed zeros differ
// too: FCOMPP puts -0.0 below 0.0, whereas FUCOMPP and FTST call them equal. Sharing one compare
// routine between the handlers would break some rows.
TEST_F(X87Test, Compares)
{
    const uint16_t C = X87_SW_C0 | X87_SW_C2 | X87_SW_C3;
    const struct {
        double st0, st1;
        uint8_t b0, b1;
        uint16_t expect;
    } cases[] = {
        {1.0, kNaN, 0xD8, 0xD1, 0},           // FCOM ST(1): unordered reads as greater
        {1.0, kNaN, 0xD8, 0xD9, C},           // FCOMP ST(1)
        {1.0, kNaN, 0xDD, 0xE1, C},           // FUCOM ST(1)
        {1.0, 2.0, 0xDD, 0xE1, X87_SW_C0},
        {-0.0, 0.0, 0xDE, 0xD9, X87_SW_C0},   // FCOMPP negative zero below positive zero
        {0.0, -0.0, 0xDE, 0xD9, X87_SW_C3},
        {-0.0, 0.0, 0xDA, 0xE9, X87_SW_C3},   // FUCOMPP: equal
        {-0.0, 0.0, 0xD9, 0xE4, X87_SW_C3},   // FTST
        {-kInf, 0.0, 0xD9, 0xE4, X87_SW_C0},
        {kNaN, 0.0, 0xD9, 0xE4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.b0 << " " << (int)c.b1 << " " << c.st0);
        // The instructions pop zero, one or two registers, so each row starts again from an empty
        // stack and clear flags.
        exec({0xDB, 0xE3});
        fld(c.st1);
        fld(c.st0);
        exec({c.b0, c.b1});
        EXPECT_EQ(cpu_state.x87_sw & C, c.expect);
    }
}

// Four outcomes are told apart: C3 for zero, C2 for other values including infinity, NaN and
// denormals, C3 with C0 for an empty register, and C1 for the sign.
TEST_F(X87Test, Fxam)
{
    const uint16_t C = X87_SW_C0 | X87_SW_C1 | X87_SW_C2 | X87_SW_C3;
    const struct {
        double v;
        uint16_t expect;
    } cases[] = {
        {kInf, X87_SW_C2}, {kNaN, X87_SW_C2}, {0x1p-1060, X87_SW_C2}, {-kInf, X87_SW_C2 | X87_SW_C1},
        {-0.0, X87_SW_C3}, {1.5, X87_SW_C2},
    };
    for (const auto &c : cases) {
        fld(c.v);
        exec({0xD9, 0xE5});
        EXPECT_EQ(cpu_state.x87_sw & C, c.expect) << c.v;
    }
    fld(-2.5);
    // FFREE changes the tag but not the contents, so the sign of -2.5 still shows up as C1.
    exec({0xDD, 0xC0}); // FFREE ST(0)
    exec({0xD9, 0xE5});
    EXPECT_EQ(cpu_state.x87_sw & C, X87_SW_C3 | X87_SW_C1 | X87_SW_C0);
}

// For the remainders, quotient bits 2, 1 and 0 go to C0, C3 and C1. 7 / 2 truncates to 3, binary
// 011, giving C3 and C1; -7 / 2 gives -3, whose low bits are 101, giving C0 and C1. A zero divisor
// leaves ST(0) alone. FSCALE truncates its exponent: 2.9 becomes 2, and 3.0 * 4 is 12.
TEST_F(X87Test, RemainderRoundingAndScale)
{
    struct row_t {
        uint16_t cw;
        double st0, st1;
        uint8_t op;
        double expect;
        int sw; // C-bits after, or -1
    };
    const row_t cases[] = {
        {0x037F, 7.0, 2.0, 0xF8, 1.0, X87_SW_C3 | X87_SW_C1},
        {0x037F, 7.0, 2.0, 0xF5, 1.0, X87_SW_C3 | X87_SW_C1},
        {0x037F, -7.0, 2.0, 0xF8, -1.0, X87_SW_C0 | X87_SW_C1},
        {0x037F, 5.0, 0.0, 0xF8, 5.0, 0},
        {0x037F, 2.5, 0, 0xFC, 2.0, -1},
        {0x037F, 3.5, 0, 0xFC, 4.0, -1},
        {0x037F, -2.5, 0, 0xFC, -2.0, -1},
        {0x037F, 2.6, 0, 0xFC, 3.0, -1},
        {0x077F, -0.5, 0, 0xFC, -1.0, -1},
        {0x0B7F, 0.5, 0, 0xFC, 1.0, -1},
        {0x0F7F, -1.7, 0, 0xFC, -1.0, -1},
        {0x037F, 1e20, 0, 0xFC, -9223372036854775808.0, -1},
        {0x037F, kNaN, 0, 0xFC, -9223372036854775808.0, -1},
        {0x037F, -kInf, 0, 0xFC, -9223372036854775808.0, -1},
        {0x037F, 3.0, 2.9, 0xFD, 12.0, -1},
        {0x037F, 3.0, kInf, 0xFD, 0.0, -1},
        {0x037F, -0.0, 5.0, 0xFD, -0.0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.op << " " << c.st0);
        exec({0xDB, 0xE3});
        // This has to follow the FNINIT, which resets the control word.
        fldcw(c.cw);
        fld(c.st1);
        fld(c.st0);
        exec({0xD9, c.op});
        // Comparing bits separates -0.0 from 0.0, which the last FSCALE row depends on.
        EXPECT_EQ(bits_of(st(0)), bits_of(c.expect));
        if (c.sw >= 0) {
            EXPECT_EQ(cpu_state.x87_sw & (X87_SW_C0 | X87_SW_C1 | X87_SW_C2 | X87_SW_C3), c.sw);
        }
    }
}

// FYL2X computes 1.0 * log2(8.0), stores it in ST(1) and pops, so the register just below the new
// TOP must be tagged empty.
TEST_F(X87Test, TranscendentalStackEffects)
{
    fld(1.0);
    fld(8.0);
    exec({0xD9, 0xF1}); // FYL2X
    EXPECT_EQ(st(0), 3.0);
    EXPECT_EQ(cpu_state.tag[(cpu_state.TOP - 1) & 7], TAG_EMPTY);
    fld(1e300);
    // C2 is set beforehand to show that FPTAN clears it even for an operand as large as 1e300.
    cpu_state.x87_sw |= X87_SW_C2;
    exec({0xD9, 0xF2}); // FPTAN
    EXPECT_EQ(st(0), 1.0);
    EXPECT_FALSE(cpu_state.x87_sw & X87_SW_C2);
    fld(0.0);
    exec({0xD9, 0xFB}); // FSINCOS
    EXPECT_EQ(st(0), 1.0);
    EXPECT_EQ(st(1), 0.0);
}

// TOP counts down modulo 8: nine pushes from 0 end at 7, with the first value overwritten. The
// zero status word shows that no stack fault is recorded.
TEST_F(X87Test, StackWrapsAndNinthPushOverwrites)
{
    for (int k = 0; k < 9; k++)
        exec({0xD9, 0xE8});
    EXPECT_EQ(cpu_state.TOP, 7);
    EXPECT_EQ(cpu_state.x87_sw, 0);
    for (int k = 0; k < 8; k++)
        exec({0xD9, 0xF7}); // FINCSTP
    EXPECT_EQ(cpu_state.TOP, 7);
    // With TOP at 7, ST(7) is register (7 + 7) & 7 = 6, which is also the push target. FLD copies
    // the tag along with the value, so the new ST(0) stays empty although it holds 9.0.
    cpu_state.ST[6] = 9.0;
    cpu_state.tag[6] = TAG_EMPTY;
    exec({0xD9, 0xC7}); // FLD ST(7): the register that becomes ST(0), empty
    EXPECT_EQ(cpu_state.TOP, 6);
    EXPECT_EQ(st(0), 9.0);
    EXPECT_EQ(tag(0), TAG_EMPTY);
}

// EM stops assigned escape instructions with interrupt 7, but an unassigned encoding still passes.
// WAIT traps just when MP and TS are both set.
TEST_F(X87Test, DeviceNotAvailableAndWait)
{
    cpu_state.CR0 |= CR0_EM;
    EXPECT_TRUE(exec({0xD9, 0xD1})); // unassigned encoding: a no-op
    EXPECT_FALSE(exec({0xD9, 0xD0})); // FNOP
    EXPECT_TRUE(took_interrupt(7));
    // The first half has taken an interrupt and left EM set, so the WAIT half starts over from the
    // fixture's initial state.
    SetUp();
    cpu_state.CR0 |= CR0_TS;
    EXPECT_TRUE(exec({0x9B})); // WAIT with TS alone goes on
    cpu_state.CR0 |= CR0_MP;
    EXPECT_FALSE(exec({0x9B}));
    EXPECT_TRUE(took_interrupt(7));
}

TEST_F(X87Test, FstpDoubleChecksTheLimit)
{
    fld(6.0);
    const int top = cpu_state.TOP;
    // The operand covers 1000h to 1007h, one byte past this limit. FST and FSTP are expected to
    // differ here: the first still writes, the second faults before popping, so TOP is intact when
    // the handler gets control.
    cpu_state.seg_ds.limit_high = 0x1006;
    exec({0xDD, 0x16, 0x00, 0x10}); // FST m64 writes
    EXPECT_EQ(get<double>(0x1000), 6.0);
    EXPECT_FALSE(exec({0xDD, 0x1E, 0x00, 0x10})); // FSTP m64: #GP(0)
    EXPECT_TRUE(took_interrupt(13));
    EXPECT_EQ(cpu_state.TOP, top);
    cpu_state.seg_ds.limit_high = 0xFFFF;
}

// FCOMI compares 1.0 with 2.0 and sets CF for less, which then makes FCMOVB copy 2.0 into ST(0).
// CF is still set when FUCOMIP runs, so the zero result shows it being cleared.
TEST_F(X87Test, P6TablesMoveAndCompareIntoFlags)
{
    use_fpu_tables(true);
    fld(2.0);
    fld(1.0);
    exec({0xDB, 0xF1}); // FCOMI ST(1)
    EXPECT_EQ(cpu_state.flags & (C_FLAG | Z_FLAG | P_FLAG), C_FLAG);
    exec({0xDA, 0xC1}); // FCMOVB ST(1): CF set
    EXPECT_EQ(st(0), 2.0);
    fld(kNaN);
    exec({0xDF, 0xE9}); // FUCOMIP ST(1): unordered clears all three, pops
    EXPECT_EQ(cpu_state.flags & (C_FLAG | Z_FLAG | P_FLAG), 0);
    EXPECT_EQ(st(0), 2.0);
    // Back on the plain tables, the same bytes must just be stepped over: pc moves by two, the
    // opcode and its ModRM byte.
    use_fpu_tables(false);
    const uint32_t pc = cpu_state.pc;
    EXPECT_TRUE(exec({0xDB, 0xF1})); // plain tables: an unassigned no-op
    EXPECT_EQ(cpu_state.pc, pc + 2);
}

// The escape pointers of both the interpreter and the recompiler are redirected. These are the
// 16-bit address tables alone, so instructions added here must use 16-bit addressing.
TEST_F(X87Test, NoCoprocessorTablesSkipTheOperand)
{
    for (auto *p : {&x86_opcodes_d8_a16, &x86_opcodes_d9_a16, &x86_opcodes_da_a16, &x86_opcodes_db_a16,
                    &x86_opcodes_dc_a16, &x86_opcodes_dd_a16, &x86_opcodes_de_a16, &x86_opcodes_df_a16})
        *p = ops_nofpu_a16;
    for (auto *p : {&x86_dynarec_opcodes_d8_a16, &x86_dynarec_opcodes_d9_a16, &x86_dynarec_opcodes_da_a16,
                    &x86_dynarec_opcodes_db_a16, &x86_dynarec_opcodes_dc_a16, &x86_dynarec_opcodes_dd_a16,
                    &x86_dynarec_opcodes_de_a16, &x86_dynarec_opcodes_df_a16})
        *p = dynarec_ops_nofpu_a16;
    hasfpu = 0; // as a machine without a coprocessor has it
    const int top = cpu_state.TOP;
    const uint32_t pc = cpu_state.pc;
    EXPECT_TRUE(exec({0xDD, 0x06, 0x34, 0x12})); // FLD m64
    // Opcode, ModRM and a two-byte displacement make four bytes. Skipping fewer would run the
    // displacement as code.
    EXPECT_EQ(cpu_state.pc, pc + 4);
    EXPECT_EQ(cpu_state.TOP, top);
    cpu_state.CR0 |= CR0_EM;
    EXPECT_FALSE(exec({0xD9, 0xE8}));
    EXPECT_TRUE(took_interrupt(7));
}

// The recompiler-called build: the ModRM fields and the operand are prepared by the caller,
// and no cycles are charged.
TEST_F(X87Test, RecompilerBuildChargesNothing)
{
    const int cyc = cpu_state.cycles;
    // The handler is entered with pc on the ModRM byte and steps over that one byte itself.
    cpu_state.pc = 0x40;
    EXPECT_EQ(dynarec_ops_fpu_d9_a16[0xE8](0xE8), 0); // FLD1
    EXPECT_EQ(cpu_state.pc, 0x41u);
    // These fields are ModRM 1Eh taken apart: mod 0, reg 3, rm 6. The handler is picked by the
    // table index, so index, argument and fields must agree.
    cpu_state.mod = 0;
    cpu_state.reg = 3;
    cpu_state.rm = 6;
    cpu_state.ea_seg = &cpu_state.seg_ds;
    cpu_state.eaaddr = 0x500;
    EXPECT_EQ(dynarec_ops_fpu_dd_a16[0x1E](0x1E), 0); // FSTP m64
    EXPECT_EQ(get<double>(0x500), 1.0);
    EXPECT_EQ(cpu_state.cycles, cyc);
}

// The 8086 build: words on the bus, memcycs charged, pc left to the core.
TEST_F(X87Test, Build8086ReadsWordsAndChargesTheBus)
{
    is8086 = 0; // the 8088: 8 clocks per word
    put<double>(0x600, 42.0);
    easeg = cpu_state.seg_ds.base;
    cpu_state.eaaddr = 0x600;
    cpu_state.mod = 0;
    cpu_state.reg = 0;
    cpu_state.rm = 6;
    memcycs = 0;
    ops_808x_fpu_dd_a16[0x06](0x06); // FLD m64
    // A double is four words, so 4 * 8 = 32 clocks here and 4 * 4 = 16 on the 8086 below.
    EXPECT_EQ(memcycs, 32);
    EXPECT_EQ(st(0), 42.0);
    is8086 = 1;
    // The counter accumulates, so it is cleared before the second measurement.
    memcycs = 0;
    cpu_state.eaaddr = 0x610;
    ops_808x_fpu_dd_a16[0x1E](0x1E); // FSTP m64
    EXPECT_EQ(memcycs, 16);
    EXPECT_EQ(get<double>(0x610), 42.0);
    // A single at FFFEh takes its high half from offset 0 of the segment.
    put<uint16_t>(0xFFFE, 0x0000);
    put<uint16_t>(0x0000, 0x4040); // 3.0f
    // 3.0f is 40400000h. Its low word 0000h is read at FFFEh and its high word 4040h at offset 0,
    // so the offset must wrap at 16 bits instead of running on past the segment.
    cpu_state.eaaddr = 0xFFFE;
    ops_808x_fpu_d9_a16[0x06](0x06); // FLD m32
    EXPECT_EQ(st(0), 3.0);
}

} // namespace
} // namespace x87_test
