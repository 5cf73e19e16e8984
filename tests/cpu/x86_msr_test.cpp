// CPUID answers, model-specific registers and the Cyrix configuration registers by
// processor class, and the x87 tag word conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/timer.h"
#include "cpu/x86_msr.h"
#include "cpu/x86_regs.h"
#include "cpu/x86_smm.h"

namespace {

// Checks what different processor types report through CPUID, RDMSR and WRMSR, and the Cyrix
// registers behind ports 22h and 23h. The fixture's select() builds a processor row, makes it
// current and clears the shared register state. A test then loads EAX, ECX and EDX, runs the
// instruction's function and reads the answer from the same globals. The x87 tag word test at the
// end stands apart and uses cpu_state directly.
cpu_t row_of(int type, uint32_t cpuid, uint16_t dir = 0)
{
    cpu_t r{};
    strcpy(r.name, "test");
    r.cpu_type = type;
    r.cpuid = cpuid;
    r.cyrix_dir = dir;
    return r;
}

std::string vendor()
{
    // CPUID returns the vendor text in the order EBX, EDX, ECX. The 13th byte stays 0 and ends the
    // string.
    char s[13] = {};
    memcpy(s, &EBX, 4);
    memcpy(s + 4, &EDX, 4);
    memcpy(s + 8, &ECX, 4);
    return s;
}

class MsrTest : public ::testing::Test {
protected:
    cpu_t row{};
    void select(int type, uint32_t cpuid, uint32_t features, uint16_t dir = 0)
    {
        row = row_of(type, cpuid, dir);
        // cpu_s points into the fixture object, so row must stay in place while a test runs.
        cpu_s = &row;
        // The live CPUID value is separate from the one in the row: tests below see it drop to 0
        // when the instruction is turned off and come back when it is turned on.
        CPUID = cpuid;
        cpu_features = features;
        memset(&msr, 0, sizeof(msr));
        // A zero ccr3 also means that MAPEN is 0 and the SMI lock is open, which the Cyrix tests
        // start from.
        ccr0 = ccr1 = ccr2 = ccr3 = ccr4 = ccr5 = ccr6 = 0;
        cpu_cur_status = 0;
    }
    void cpuid(uint32_t leaf)
    {
        EAX = leaf;
        cpu_CPUID();
    }
    void ccr_set(uint8_t index, uint8_t val)
    {
        // Port 22h selects the register and port 23h carries its data, so the index is written
        // before each access.
        cyrix_write(0x22, index, nullptr);
        cyrix_write(0x23, val, nullptr);
    }
    uint8_t cyrix_get(uint8_t index)
    {
        cyrix_write(0x22, index, nullptr);
        return cyrix_read(0x23, nullptr);
    }
};

TEST_F(MsrTest, VendorAndFeatureLeaves)
{
    struct {
        int type;
        uint32_t max_leaf;
        const char *vendor;
        uint32_t edx;
    } cases[] = {
        {CPU_PENTIUM, 1, "GenuineIntel", 0x13B},   {CPU_PENTIUM_MMX, 1, "GenuineIntel", 0x80013B},
        {CPU_Cx6x86MX, 1, "CyrixInstead", 0x808131}, {CPU_K6_2, 1, "AuthenticAMD", 0x80013B},
        {CPU_PENTIUM_2, 2, "GenuineIntel", 0x80893B}, {CPU_Am486DX, 1, "AuthenticAMD", 0x1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        select(c.type, 0x543, 0);
        cpuid(0);
        EXPECT_EQ(EAX, c.max_leaf);
        EXPECT_EQ(vendor(), c.vendor);
        cpuid(1);
        EXPECT_EQ(EAX, 0x543u);
        EXPECT_EQ(EDX, c.edx);
        // Leaf 7 is above each maximum in the table (1 or 2), and nothing of leaf 1 may remain in
        // the registers.
        cpuid(7);
        EXPECT_EQ(EAX | EBX | ECX | EDX, 0u);
    }
    select(CPU_PENTIUM_2, 0x652, 0);
    cpuid(2);
    EXPECT_EQ(EAX, 0x03020101u);
    EXPECT_EQ(EDX, 0x08040C43u);
    select(CPU_CELERON, 0x660, 0);
    cpuid(2);
    EXPECT_EQ(EDX, 0x08040C40u);
}

TEST_F(MsrTest, ExtendedLeavesOfTheK6IIIPlus)
{
    select(CPU_K6_3P, 0x591, 0);
    cpuid(0x80000000);
    EXPECT_EQ(EAX, 0x80000007u);
    cpuid(0x80000006);
    EXPECT_EQ(ECX, 0x01004220u);
    cpuid(0x80000007);
    EXPECT_EQ(EAX, 0x80000007u); // left as it was
    EXPECT_EQ(EDX, 7u);
    cpuid(0x80000002);
    char name[17] = {};
    // Unlike the vendor text, the name runs in the order EAX, EBX, ECX, EDX. This leaf holds its
    // first 16 characters.
    memcpy(name, &EAX, 4);
    memcpy(name + 4, &EBX, 4);
    memcpy(name + 8, &ECX, 4);
    memcpy(name + 12, &EDX, 4);
    EXPECT_STREQ(name, "AMD-K6(tm)-III P");
}

TEST_F(MsrTest, WinChipFeatureControl)
{
    select(CPU_WINCHIP, 0x540, 0x0F);
    msr.fcr = 0x10100;
    cpuid(1);
    EXPECT_EQ(EDX, 0x31u); // no CX8 feature, fcr bit 9 clear
    // fcr bit 9 and bit 1: MMX and CMPXCHG8B reported.
    ECX = 0x107;
    EDX = 0;
    EAX = 0x202;
    cpu_WRMSR();
    EXPECT_TRUE(cpu_features & CPU_FEATURE_MMX);
    EXPECT_TRUE(cpu_features & CPU_FEATURE_CX8);
    cpuid(1);
    // Bit 8 reports CMPXCHG8B and bit 23 reports MMX, added to the 0x31 seen before the write.
    EXPECT_EQ(EDX, 0x31u | 0x100 | 0x800000);
    // Bit 29 turns CPUID off.
    ECX = 0x107;
    EAX = 1u << 29;
    cpu_WRMSR();
    EXPECT_EQ(CPUID, 0u);
    EXPECT_FALSE(cpu_features & CPU_FEATURE_MMX);
    // fcr2 bit 14: the vendor string from fcr2/fcr3.
    msr.fcr2 = ((uint64_t)0x44434241 << 32) | (1u << 14);
    msr.fcr3 = ((uint64_t)0x48474645 << 32) | 0x4C4B4A49;
    cpuid(0);
    EXPECT_EQ(vendor(), "EFGHABCDIJKL");
}

TEST_F(MsrTest, TimeStampCounterWriteAndRead)
{
    select(CPU_PENTIUM, 0x52C, 0x1B);
    tsc = 1000000;
    ECX = 0x10;
    EAX = EDX = 0;
    cpu_WRMSR();
    // The write set the counter to 0, so the read must give just the 1234 ticks added since.
    tsc += 1234;
    ECX = 0x10;
    cpu_RDMSR();
    EXPECT_EQ(EAX, 1234u);
    EXPECT_EQ(EDX, 0u);
    // Unknown MSRs read 0 (the 6x86 family leaves EDX:EAX as they were).
    ECX = 0x999;
    EAX = EDX = 0x55;
    cpu_RDMSR();
    EXPECT_EQ(EAX | EDX, 0u);
    select(CPU_Cx6x86MX, 0x600, 0x0F);
    ECX = 0x999;
    EAX = EDX = 0x55;
    cpu_RDMSR();
    EXPECT_EQ(EAX, 0x55u);
    // This global outlives the test, so it is cleared for the tests that follow.
    tsc_read_offset = 0;
}

TEST_F(MsrTest, CyrixCpuidEnableThroughCcr4)
{
    select(CPU_Cx6x86, 0x531, 0x01, 0x0531);
    // Starts with the instruction disabled, so that a nonzero value later can only come from bit 7
    // of CCR4.
    CPUID = 0;
    ccr_set(0xE8, 0x80); // MAPEN 0: ignored
    EXPECT_EQ(CPUID, 0u);
    EXPECT_EQ(cyrix_get(0xE8), 0xFF);
    // MAPEN is the upper half of CCR3 (index C3h). Until it is 1, writes to E8h are dropped and
    // reads give FFh.
    ccr_set(0xC3, 0x10); // MAPEN 1
    ccr_set(0xE8, 0x80);
    EXPECT_EQ(CPUID, 0x531u);
    cpuid(0);
    EXPECT_EQ(vendor(), "CyrixInstead");
    ccr_set(0xE8, 0x00);
    EXPECT_EQ(CPUID, 0u);
    // Index FEh returns the low byte of the row's cyrix_dir: 0x0531 gives 31h.
    EXPECT_EQ(cyrix_get(0xFE), 0x31);
    EXPECT_EQ(cyrix_read(0x22, nullptr), 0xFF);
}

TEST_F(MsrTest, CyrixSmiLockAndArr3)
{
    select(CPU_Cx6x86, 0x531, 0x01);
    ccr_set(0xC3, 0x01); // lock
    // Bit 0 holds once set: writing 0 outside SMM does not clear it.
    ccr_set(0xC3, 0x00);
    EXPECT_EQ(ccr3 & 1, 1);
    ::cyrix.arr[3].base = 0;
    ccr_set(0xCD, 0x12);
    EXPECT_EQ(::cyrix.arr[3].base, 0u); // locked outside SMM
    cpu_cur_status |= CPU_STATUS_SMM;
    ::cyrix.smhr = 1;
    // CDh, CEh and CFh hold the base from the top down: 12h, 34h and the upper digit of 5Fh give
    // 0x12345000. The lower digit of CFh is the size code: Fh means 4 GB, 1 means 4 KB and 0 means
    // an empty region.
    ccr_set(0xCD, 0x12);
    ccr_set(0xCE, 0x34);
    ccr_set(0xCF, 0x5F);
    EXPECT_EQ(::cyrix.arr[3].base, 0x12345000u);
    EXPECT_EQ(::cyrix.arr[3].size, 0x100000000ull);
    EXPECT_EQ(::cyrix.smhr & 1, 0u);
    ccr_set(0xCF, 0x51);
    EXPECT_EQ(::cyrix.arr[3].size, 0x1000ull);
    ccr_set(0xCF, 0x50);
    EXPECT_EQ(::cyrix.arr[3].size, 0ull);
}

TEST(X87Tag, ConversionBothWays)
{
    // The tag word has two bits per register: 0 valid, 1 zero, 2 special, 3 empty. The internal
    // tags keep no separate zero state, so 0x5555 becomes plain valid and zero has to be found
    // again from the value.
    x87_settag(0xFFFF);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.tag[i], TAG_EMPTY);
    EXPECT_EQ(x87_gettag(), 0xFFFF);
    x87_settag(0x5555);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.tag[i], TAG_VALID);
    x87_settag(0xAAAA);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu_state.tag[i], TAG_VALID | TAG_UINT64);
    // A valid -0.0 reads as zero, except in MMX mode.
    x87_settag(0xFFFC);
    cpu_state.ST[0] = -0.0;
    cpu_state.ismmx = 0;
    EXPECT_EQ(x87_gettag() & 3, 1);
    cpu_state.ismmx = 1;
    EXPECT_EQ(x87_gettag() & 3, 0);
    cpu_state.ismmx = 0;
}

} // namespace
