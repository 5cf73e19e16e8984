// Lazy flags: each recorded kind evaluates to the flags of the operation.
#include <gtest/gtest.h>

#include "cpu/x86.h"
#include "cpu/x86_flags.h"

namespace {

// Loads the lazy flag state (operation, operands, result) into cpu_state and checks that
// evaluating it gives the arithmetic flags the operation would have set. The table rows go through
// the carry and overflow queries first and then through flags_rebuild, which folds the state into
// the stored FLAGS. Separate tests cover the fold of the carry alone and the lookup tables for
// zero, sign and parity.
struct lazy_case_t {
    const char *name;
    uint32_t op, op1, op2, res;
    uint16_t flags_before; // the stored FLAGS (for the kinds that keep bits)
    uint16_t expected;     // the six arithmetic bits after flags_rebuild
};

constexpr uint16_t C = C_FLAG, P = P_FLAG, A = A_FLAG, Z = Z_FLAG, N = N_FLAG, V = V_FLAG;

// The carry in is not recorded, so it has to show in the result. For 1234+FFFF+1 the result equals
// the first operand, and still CF is set. For 42h-42h a result of FFh means a borrow came in, and
// 00h means none did.
const lazy_case_t lazy_cases[] = {
    {"ADD8 FF+01", FLAGS_ADD8, 0xFF, 0x01, 0x00, 0, C | Z | A | P},
    {"SUB32 0-1", FLAGS_SUB32, 0, 1, 0xFFFFFFFF, 0, C | N | A | P},
    {"ADC8 05+0F+1", FLAGS_ADC8, 0x05, 0x0F, 0x15, 0, A},
    {"ADC16 x+FFFF+1", FLAGS_ADC16, 0x1234, 0xFFFF, 0x1234, 0, C | A},
    {"SBC8 equal, borrow in", FLAGS_SBC8, 0x42, 0x42, 0xFF, 0, C | N | A | P},
    {"SBC8 equal, no borrow", FLAGS_SBC8, 0x42, 0x42, 0x00, 0, Z | P},
    {"SHL16 8000h by 1", FLAGS_SHL16, 0x8000, 1, 0x0000, 0, C | V | Z | P},
    {"SHR8 81h by 3", FLAGS_SHR8, 0x81, 3, 0x10, 0, 0},
    {"SAR8 80h by 1", FLAGS_SAR8, 0x80, 1, 0xC0, 0, N | P},
    {"ROL8 80h by 1 keeps ZSPA", FLAGS_ROL8, 0x80, 1, 0x01, Z | P | A, C | V | Z | P | A},
    {"ROR8 01h by 1", FLAGS_ROR8, 0x01, 1, 0x80, 0, C | V},
    {"INC16 FFFF keeps CF", FLAGS_INC16, 0xFFFF, 1, 0x0000, C, C | Z | A | P},
    {"DEC8 80h", FLAGS_DEC8, 0x80, 1, 0x7F, 0, V | A},
    {"ZN16 logic", FLAGS_ZN16, 0, 0, 0x8001, C | V | A, N},
};

TEST(LazyFlags, RebuildTable)
{
    makeznptable();
    for (const auto &c : lazy_cases) {
        SCOPED_TRACE(c.name);
        cpu_state.flags = (uint16_t)(0x0202 | c.flags_before);
        cpu_state.flags_op = c.op;
        cpu_state.flags_op1 = c.op1;
        cpu_state.flags_op2 = c.op2;
        cpu_state.flags_res = c.res;
        // Asked before the rebuild, while the operation is still pending, so the queries must
        // agree with the later fold.
        EXPECT_EQ(CF_SET() != 0, (c.expected & C) != 0);
        EXPECT_EQ(VF_SET() != 0, (c.expected & V) != 0);
        flags_rebuild();
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
        // 0x8D5 is the sum of the six flags: CF 1, PF 4, AF 10h, ZF 40h, SF 80h and OF 800h.
        EXPECT_EQ(cpu_state.flags & 0x8D5, c.expected);
        EXPECT_EQ(cpu_state.flags & 0x0202, 0x0202); // IF and bit 1 untouched
        const uint16_t once = cpu_state.flags;
        // With the state now marked as stored, a second rebuild must change nothing.
        flags_rebuild();
        EXPECT_EQ(cpu_state.flags, once);
    }
}

TEST(LazyFlags, CarryOnlyFoldKeepsTheLazyState)
{
    cpu_state.flags = 2;
    cpu_state.flags_op = FLAGS_SUB8;
    cpu_state.flags_op1 = 1;
    cpu_state.flags_op2 = 2;
    cpu_state.flags_res = 0xFF;
    flags_rebuild_c();
    EXPECT_EQ(cpu_state.flags & C_FLAG, C_FLAG);
    // The operation stays pending, so the remaining flags can still be derived from it.
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB8);
}

TEST(FlagTables, ParityAndSign)
{
    makeznptable();
    EXPECT_EQ(znptable8[0], 0x44);
    EXPECT_EQ(znptable16[0x8000], 0x84);
    // Parity looks at the low byte alone, here 00h and so even, but the word is not zero and ZF
    // stays clear.
    EXPECT_EQ(znptable16[0x0100], 0x04);
    EXPECT_EQ(znptable8[0xB1], 0x84);
}

} // namespace
