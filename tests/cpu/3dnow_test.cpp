// 3DNow! on the K6-2 map: the suffix instructions, the 0F 0F gate, PREFETCH and FEMMS, and
// the recompiler-called suffix table.
#include <cmath>
#include <cstring>
#include <limits>

#include "cpu/x87_fixture.h"

namespace x87_test {
namespace {

// Copies the bits instead of casting the pointer, which would break the aliasing rules. 1.0f gives
// 0x3F800000.
uint32_t fbits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}
// Packs two floats as an MMX register holds them, lo in bits 0 to 31: pair(1.0f, 2.0f) is
// 0x400000003F800000.
uint64_t pair(float lo, float hi) { return fbits(lo) | ((uint64_t)fbits(hi) << 32); }

// Fixture that puts the K6-2 opcode maps on top of the x87 setup. Tests that take an exception
// call SetUp again to get a fresh CPU before the next step.
class K62Test : public X87Test {
protected:
    void SetUp() override
    {
        X87Test::SetUp();
        use_cpu(ops_winchip2_0f, dynarec_ops_winchip2_0f, 0x5F); // what cpu_set gives a K6-2
    }
    // op MM0, MM1 through 0F 0F C1 suffix.
    uint64_t run(uint8_t suffix, uint64_t d, uint64_t s)
    {
        cpu_state.MM[0].q = d;
        cpu_state.MM[1].q = s;
        // ModRM C1h selects registers, with MM0 as destination and MM1 as source; the suffix that
        // picks the operation comes last. A fault here fails the test.
        EXPECT_TRUE(exec({0x0F, 0x0F, 0xC1, suffix}));
        return cpu_state.MM[0].q;
    }
};

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST_F(K62Test, SuffixInstructions)
{
    // Here d is MM0 beforehand, s is MM1 and expect is MM0 afterwards. PFRCP uses the low float
    // only: 1/4 is 0x3E800000, copied to both halves. PMULHRW rounds by adding 0x8000 before
    // taking the high word, so 7FFFh squared, 3FFF0001h, gives 3FFFh. PAVGUSB rounds up, so 00h
    // and 01h average to 01h.
    const struct {
        const char *name;
        uint8_t suffix;
        uint64_t d, s, expect;
    } cases[] = {
        {"PFRCP 4.0", 0x96, 0, pair(4.0f, 123.0f), 0x3E8000003E800000ULL},
        {"PFRCP 0", 0x96, 0, pair(0.0f, 1.0f), pair(INFINITY, INFINITY)},
        {"PFRSQRT 4.0", 0x97, 0, pair(4.0f, 9.0f), pair(0.5f, 0.5f)},
        {"PF2ID 3e9", 0x1D, 0, pair(3e9f, -3e9f), 0x8000000080000000ULL},
        {"PF2ID NaN", 0x1D, 0, pair(kNaNf, -1.9f), 0xFFFFFFFF80000000ULL},
        {"PF2ID 2.9", 0x1D, 0, pair(2.9f, -2147483648.0f), 0x8000000000000002ULL},
        {"PI2FD 2^24+1", 0x0D, 0, (uint64_t)(uint32_t)((1 << 24) + 1), pair(16777216.0f, 0.0f)},
        {"PFADD", 0x9E, pair(1.5f, 2.0f), pair(0.25f, -4.0f), pair(1.75f, -2.0f)},
        {"PFSUB", 0x9A, pair(1.5f, 2.0f), pair(0.25f, -4.0f), pair(1.25f, 6.0f)},
        {"PFSUBR", 0xAA, pair(1.5f, 2.0f), pair(0.25f, -4.0f), pair(-1.25f, -6.0f)},
        {"PFMUL", 0xB4, pair(1.5f, 2.0f), pair(2.0f, -4.0f), pair(3.0f, -8.0f)},
        {"PFMIN NaN", 0x94, pair(kNaNf, 2.0f), pair(1.0f, kNaNf), pair(kNaNf, 2.0f)},
        {"PFMAX", 0xA4, pair(1.0f, 5.0f), pair(3.0f, 2.0f), pair(3.0f, 5.0f)},
        {"PFCMPEQ", 0xB0, pair(0.0f, kNaNf), pair(-0.0f, kNaNf), 0x00000000FFFFFFFFULL},
        {"PFCMPGE", 0x90, pair(1.0f, 1.0f), pair(1.0f, 2.0f), 0x00000000FFFFFFFFULL},
        {"PFCMPGT", 0xA0, pair(2.0f, 1.0f), pair(1.0f, 1.0f), 0x00000000FFFFFFFFULL},
        {"PFACC", 0xAE, pair(1.0f, 2.0f), pair(10.0f, 20.0f), pair(3.0f, 30.0f)},
        {"PFRCPIT1", 0xA6, 0x1234, 0x1122334455667788ULL, 0x1122334455667788ULL},
        {"PFRCPIT2", 0xB6, 0x1234, 0x1122334455667788ULL, 0x1122334455667788ULL},
        {"PFRSQIT1", 0xA7, 0x1234, 0x1122334455667788ULL, 0x1234},
        {"PMULHRW", 0xB7, 0x0001FFFF80007FFFULL, 0x8000000180007FFFULL, 0x0000000040003FFFULL},
        {"PAVGUSB", 0xBF, 0x00FF, 0x01FF, 0x01FF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int cyc = cpu_state.cycles;
        const uint64_t r = run(c.suffix, c.d, c.s);
        // The suffix test keeps the PF2ID NaN case, whose integer result is exact, on the plain
        // comparison below.
        if (std::string(c.name).find("NaN") != std::string::npos && c.suffix == 0x94) {
            // Accepts a NaN with any payload. In both halves the destination is kept when either
            // operand is a NaN: the low half stays NaN and the high half stays 2.0.
            EXPECT_TRUE(std::isnan(cpu_state.MM[0].f[0]));
            EXPECT_EQ(cpu_state.MM[0].f[1], 2.0f);
        } else {
            EXPECT_EQ(r, c.expect);
        }
        EXPECT_EQ(cpu_state.cycles, cyc - 1);
        EXPECT_EQ(cpu_state.ismmx, 1);
    }
}

TEST_F(K62Test, ReciprocalSequencesLeaveTheFullResult)
{
    // PFRCP already delivers the full-precision 1/3. The two refinement steps only copy their
    // source, so MM0 must end up with the same bits as MM1.
    cpu_state.MM[0].q = pair(3.0f, 0.0f);
    exec({0x0F, 0x0F, 0xC8, 0x96}); // PFRCP MM1, MM0
    exec({0x0F, 0x0F, 0xC1, 0xA6}); // PFRCPIT1 MM0, MM1
    exec({0x0F, 0x0F, 0xC1, 0xB6}); // PFRCPIT2 MM0, MM1
    EXPECT_EQ(cpu_state.MM[0].q, pair(1.0f / 3.0f, 1.0f / 3.0f));
    EXPECT_EQ(cpu_state.MM[1].q, pair(1.0f / 3.0f, 1.0f / 3.0f));
}

TEST_F(K62Test, MemorySource)
{
    put<uint64_t>(0x100, pair(8.0f, 1.0f));
    cpu_state.MM[2].q = pair(1.0f, 1.0f);
    const int cyc = cpu_state.cycles;
    // ModRM 16h is MM2 with a 16-bit displacement. The displacement bytes 00h 01h come before the
    // suffix, so the address must be decoded before the operation is known.
    exec({0x0F, 0x0F, 0x16, 0x00, 0x01, 0xB4}); // PFMUL MM2, [100h]
    EXPECT_EQ(cpu_state.MM[2].q, pair(8.0f, 1.0f));
    // The memory form costs two cycles, against one for the register form.
    EXPECT_EQ(cpu_state.cycles, cyc - 2);
    // Only four bytes are stored here, since PFRCP needs just the low float.
    put<uint32_t>(0x200, fbits(2.0f));
    exec({0x0F, 0x0F, 0x16, 0x00, 0x02, 0x96}); // PFRCP MM2, [200h]: a dword
    EXPECT_EQ(cpu_state.MM[2].q, pair(0.5f, 0.5f));
}

TEST_F(K62Test, UndefinedSuffixAfterMmxEntry)
{
    // A nonzero TOP makes the switch to MMX state visible: it drops to 0 and the tags become valid
    // although the suffix is then refused with an invalid opcode.
    cpu_state.TOP = 4;
    EXPECT_FALSE(exec({0x0F, 0x0F, 0xC1, 0x0C}));
    EXPECT_TRUE(took_interrupt(6));
    EXPECT_EQ(cpu_state.TOP, 0);
    EXPECT_EQ(cpu_state.tag[3], TAG_VALID);
}

TEST_F(K62Test, GatesOf3DNow)
{
    // With no feature bits the 0F 0F opcode is invalid even though the K6-2 map is in use.
    cpu_features = 0;
    EXPECT_FALSE(exec({0x0F, 0x0F, 0xC1, 0x96}));
    EXPECT_TRUE(took_interrupt(6));
    // The exception has changed the registers and the stack, so the next check starts from a fresh
    // CPU.
    SetUp();
    cpu_features = 0;
    EXPECT_FALSE(exec({0x0F, 0x0E})); // FEMMS
    EXPECT_TRUE(took_interrupt(6));
    SetUp();
    // With 3DNow! present but CR0.EM set, the exception is 7, device not available, instead of 6.
    cpu_state.CR0 |= CR0_EM;
    EXPECT_FALSE(exec({0x0F, 0x0F, 0xC1, 0x96}));
    EXPECT_TRUE(took_interrupt(7));
    // The Pentium MMX map has no 3DNow!.
    SetUp();
    use_cpu(ops_pentiummmx_0f, dynarec_ops_pentiummmx_0f, CPU_FEATURE_MMX);
    EXPECT_FALSE(exec({0x0F, 0x0F, 0xC1, 0x96}));
    EXPECT_TRUE(took_interrupt(6));
}

TEST_F(K62Test, PrefetchAndFemms)
{
    // An unusable segment would make any data access fault, so completing the PREFETCH shows that
    // it only decodes its address. The five bytes are two of opcode, ModRM and a 16-bit
    // displacement.
    cpu_state.seg_ds.base = 0xFFFFFFFF; // nothing is read
    const uint32_t pc = cpu_state.pc;
    EXPECT_TRUE(exec({0x0F, 0x0D, 0x06, 0x00, 0x01}));
    EXPECT_EQ(cpu_state.pc, pc + 5);
    // ModRM C0h names a register, which PREFETCH does not accept.
    EXPECT_FALSE(exec({0x0F, 0x0D, 0xC0}));
    EXPECT_TRUE(took_interrupt(6));
    SetUp();
    // PFADD enters MMX state first, so that FEMMS has something to clear. TOP is set only
    // afterwards, because entering MMX state would zero it.
    exec({0x0F, 0x0F, 0xC1, 0x9E});
    cpu_state.TOP = 3;
    EXPECT_TRUE(exec({0x0F, 0x0E}));
    EXPECT_EQ(cpu_state.TOP, 3);
    EXPECT_EQ(cpu_state.ismmx, 0);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(cpu_state.tag[r], TAG_EMPTY);
}

TEST_F(K62Test, RecompilerSuffixTableChargesNothing)
{
    // Implemented suffixes have a separate handler for recompiled code, while an undefined one
    // such as 0Ch shares the interpreter's.
    EXPECT_NE(dynarec_ops_3DNOW[0x96], ops_3DNOW[0x96]);
    EXPECT_EQ(dynarec_ops_3DNOW[0x0C], ops_3DNOW[0x0C]);
    // The handler is called directly, without decoding, so the fields that ModRM C1h would give
    // are filled in by hand.
    cpu_state.mod = 3;
    cpu_state.reg = 0;
    cpu_state.rm = 1;
    cpu_state.MM[1].q = pair(4.0f, 0.0f);
    const int cyc = cpu_state.cycles;
    EXPECT_EQ(dynarec_ops_3DNOW[0x96](0), 0);
    EXPECT_EQ(cpu_state.MM[0].q, 0x3E8000003E800000ULL);
    // The interpreter's version would have taken one cycle here; this one must leave the count
    // unchanged.
    EXPECT_EQ(cpu_state.cycles, cyc);
}

} // namespace
} // namespace x87_test
