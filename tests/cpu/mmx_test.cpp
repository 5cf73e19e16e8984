// MMX through the 386 interpreter loop: the gate and MMX mode, MOVD/MOVQ with their store
// checks, the lane operations, shifts, the Cyrix 0F 7E in system management mode, and the
// FSAVE/FRSTOR image of MMX mode.
#include "core/log.h"
#include "cpu/x86_regs.h"
#include "cpu/x87_fixture.h"

namespace x87_test {
namespace {

class MmxTest : public X87Test {};

TEST_F(MmxTest, ProcessorsWithoutMmxRaiseInvalidOpcode)
{
    use_cpu(ops_pentium_0f, dynarec_ops_pentium_0f, 0x1B);
    EXPECT_FALSE(exec({0x0F, 0x6F, 0xC1})); // MOVQ MM0, MM1 on a Pentium map
    EXPECT_TRUE(took_interrupt(6));
    SetUp();
    // The MMX map with the feature bit cleared (a WinChip after its feature-control write).
    cpu_features = 0;
    cpu_state.CR0 |= CR0_TS;
    for (auto code : {std::vector<uint8_t>{0x0F, 0xEF, 0xC0}, {0x0F, 0x77}, {0x0F, 0x71, 0xD0, 0x01}}) {
        SetUp();
        cpu_features = 0;
        cpu_state.CR0 |= CR0_TS;
        const uint32_t at = ((uint32_t)CODE_SEG << 4) + cpu_state.pc;
        std::copy(code.begin(), code.end(), &ram[at]);
        x86_exec386_instruction();
        EXPECT_TRUE(took_interrupt(6)) << (int)code[1];
        EXPECT_EQ(cpu_state.ismmx, 0);
    }
}

TEST_F(MmxTest, DeviceNotAvailableLeavesX87Mode)
{
    cpu_state.CR0 |= CR0_TS;
    EXPECT_FALSE(exec({0x0F, 0x6F, 0xC1}));
    EXPECT_TRUE(took_interrupt(7));
    EXPECT_EQ(cpu_state.ismmx, 0);
    EXPECT_EQ(cpu_state.tag[0], TAG_EMPTY);
}

TEST_F(MmxTest, EnteringAndLeavingMmxMode)
{
    cpu_state.TOP = 5;
    for (int r = 0; r < 8; r++)
        cpu_state.tag[r] = r & 1;
    EXPECT_TRUE(exec({0x0F, 0x6F, 0xD2})); // MOVQ MM2, MM2
    EXPECT_EQ(cpu_state.TOP, 0);
    EXPECT_EQ(cpu_state.ismmx, 1);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(cpu_state.tag[r], TAG_VALID);
    const int cyc = cpu_state.cycles;
    EXPECT_TRUE(exec({0x0F, 0x77})); // EMMS
    EXPECT_EQ(cpu_state.cycles, cyc - 100);
    EXPECT_EQ(cpu_state.TOP, 0);
    EXPECT_EQ(cpu_state.ismmx, 0);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(cpu_state.tag[r], TAG_EMPTY);
}

TEST_F(MmxTest, MovdAndMovq)
{
    EAX = 0xDEADBEEF;
    cpu_state.MM[3].q = ~0ULL;
    exec({0x66, 0x0F, 0x6E, 0xD8}); // MOVD MM3, EAX (66h changes nothing)
    EXPECT_EQ(cpu_state.MM[3].q, 0x00000000DEADBEEFULL);
    cpu_state.MM[1].q = 0x1122334455667788ULL;
    exec({0x66, 0x0F, 0x7E, 0xC9}); // MOVD ECX, MM1
    EXPECT_EQ(ECX, 0x55667788u);
    exec({0x0F, 0x7F, 0x0E, 0x00, 0x01}); // MOVQ [100h], MM1
    EXPECT_EQ(get<uint64_t>(0x100), 0x1122334455667788ULL);
    put<uint32_t>(0x200, 0xCAFEF00D);
    exec({0x0F, 0x6E, 0x06, 0x00, 0x02}); // MOVD MM0, [200h]
    EXPECT_EQ(cpu_state.MM[0].q, 0xCAFEF00DULL);
    exec({0x0F, 0x6F, 0x2E, 0x00, 0x01}); // MOVQ MM5, [100h]
    EXPECT_EQ(cpu_state.MM[5].q, 0x1122334455667788ULL);
}

TEST_F(MmxTest, StoresCheckTheSegmentLimit)
{
    const struct {
        uint8_t op;
        uint32_t limit;
        bool ok;
    } cases[] = {{0x7E, 0x1002, false}, {0x7E, 0x1003, true}, {0x7F, 0x1006, false}, {0x7F, 0x1007, true}};
    for (const auto &c : cases) {
        SetUp();
        put<uint64_t>(0x1000, 0);
        cpu_state.MM[0].q = 0x0102030405060708ULL;
        cpu_state.seg_ds.limit_high = c.limit;
        EXPECT_EQ(exec({0x0F, c.op, 0x06, 0x00, 0x10}), c.ok) << std::hex << (int)c.op << " " << c.limit;
        EXPECT_EQ(get<uint64_t>(0x1000) != 0, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(took_interrupt(13));
        }
        cpu_state.seg_ds.limit_high = 0xFFFF;
    }
    // Reads make no limit check.
    SetUp();
    cpu_state.seg_ds.limit_high = 0x0FFF;
    EXPECT_TRUE(exec({0x0F, 0x6F, 0x06, 0x00, 0x10}));
    cpu_state.seg_ds.limit_high = 0xFFFF;
}

TEST_F(MmxTest, LaneOperations)
{
    const struct {
        uint8_t op;
        uint64_t d, s, expect;
    } cases[] = {
        {0x60, 0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 0x0B030A0209010800ULL}, // PUNPCKLBW
        {0x68, 0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 0x0F070E060D050C04ULL}, // PUNPCKHBW
        {0x61, 0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 0x0B0A030209080100ULL}, // PUNPCKLWD
        {0x6A, 0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 0x0F0E0D0C07060504ULL}, // PUNPCKHDQ
        {0xFC, 0x80, 0x80, 0x00},                                                     // PADDB
        {0xEC, 0x80, 0x80, 0x80},                                                     // PADDSB
        {0xDC, 0x80, 0x80, 0xFF},                                                     // PADDUSB
        {0xF8, 0x00, 0x01, 0xFF},                                                     // PSUBB
        {0xE8, 0x80, 0x01, 0x80},                                                     // PSUBSB
        {0xD8, 0x00, 0x01, 0x00},                                                     // PSUBUSB
        {0xED, 0x7FFF, 0x0001, 0x7FFF},                                               // PADDSW
        {0xE9, 0x8000, 0x0001, 0x8000},                                               // PSUBSW
        {0xDD, 0xFFFF, 0x0001, 0xFFFF},                                               // PADDUSW
        {0xD9, 0x0001, 0x0002, 0x0000},                                               // PSUBUSW
        {0xD5, 0x8000, 0x8000, 0x0000},                                               // PMULLW
        {0xE5, 0x8000, 0x8000, 0x4000},                                               // PMULHW
        {0xE5, 0xFFFF, 0x0001, 0xFFFF},
        {0xF5, 0x8000800080008000ULL, 0x8000800080008000ULL, 0x8000000080000000ULL}, // PMADDWD
        {0x64, 0x7F, 0x80, 0xFF},                                                     // PCMPGTB
        {0x64, 0x80, 0x7F, 0x00},
        {0x76, 0x12345678, 0x12345679, 0xFFFFFFFF00000000ULL},                       // PCMPEQD
        {0x63, 0x80007FFFFF7F0080ULL, 0, 0x00000000807F807FULL},                     // PACKSSWB
        {0x67, 0x000000FFFFFF0100ULL, 0, 0x0000000000FF00FFULL},                     // PACKUSWB
        {0x6B, 0xFFFF7FFF00008000ULL, 0, 0x0000000080007FFFULL},                     // PACKSSDW
        {0xDF, 0xF0F0, 0xFF00, 0x0F00},                                               // PANDN
        {0xFD, 0xFFFF000100020003ULL, 0x0001000100010001ULL, 0x0000000200030004ULL}, // PADDW
        {0xFE, 0xFFFFFFFF00000001ULL, 0x0000000100000001ULL, 0x0000000000000002ULL}, // PADDD
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.op << " " << c.d);
        cpu_state.MM[0].q = c.d;
        cpu_state.MM[1].q = c.s;
        const int cyc = cpu_state.cycles;
        EXPECT_TRUE(exec({0x0F, c.op, 0xC1})); // op MM0, MM1
        EXPECT_EQ(cpu_state.MM[0].q, c.expect);
        EXPECT_EQ(cpu_state.MM[1].q, c.s);
        EXPECT_EQ(cpu_state.cycles, cyc - 1);
    }
    cpu_state.MM[3].q = 0x0000000004030201ULL;
    exec({0x0F, 0x60, 0xDB}); // PUNPCKLBW MM3, MM3
    EXPECT_EQ(cpu_state.MM[3].q, 0x0404030302020101ULL);
    cpu_state.MM[2].q = 0x1234;
    exec({0x0F, 0xEF, 0xD2}); // PXOR MM2, MM2
    EXPECT_EQ(cpu_state.MM[2].q, 0u);
}

TEST_F(MmxTest, MemorySources)
{
    put<uint64_t>(0x100, 0x0F0E0D0C0B0A0908ULL);
    cpu_state.MM[0].q = 0x0706050403020100ULL;
    const int cyc = cpu_state.cycles;
    exec({0x0F, 0x60, 0x06, 0x00, 0x01}); // PUNPCKLBW MM0, [100h]
    EXPECT_EQ(cpu_state.MM[0].q, 0x0B030A0209010800ULL);
    EXPECT_EQ(cpu_state.cycles, cyc - 2);
    put<uint32_t>(0x200, 0xAABBCCDD);
    cpu_state.MM[1].q = 0x11223344;
    exec({0x0F, 0x62, 0x0E, 0x00, 0x02}); // PUNPCKLDQ MM1, [200h]: a dword
    EXPECT_EQ(cpu_state.MM[1].q, 0xAABBCCDD11223344ULL);
    put<uint64_t>(0x300, 0x0002000200020002ULL);
    cpu_state.MM[2].q = 0x0003000300030003ULL;
    exec({0x0F, 0xD5, 0x16, 0x00, 0x03}); // PMULLW MM2, [300h]
    EXPECT_EQ(cpu_state.MM[2].q, 0x0006000600060006ULL);
    // A null segment refuses the read and leaves the register alone.
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    EXPECT_FALSE(exec({0x0F, 0xFC, 0x16, 0x00, 0x03}));
    EXPECT_TRUE(took_interrupt(13));
    EXPECT_EQ(cpu_state.MM[2].q, 0x0006000600060006ULL);
}

TEST_F(MmxTest, Shifts)
{
    const struct {
        std::vector<uint8_t> code; // operates on MM0; count in MM1 for the register forms
        uint64_t v, count, expect;
    } cases[] = {
        {{0x0F, 0xD1, 0xC1}, 0x8000800080008000ULL, 15, 0x0001000100010001ULL}, // PSRLW 15
        {{0x0F, 0xD1, 0xC1}, 0x8000800080008000ULL, 16, 0},                     // PSRLW 16
        {{0x0F, 0xE1, 0xC1}, 0x8000800080007FFFULL, 16, 0xFFFFFFFFFFFF0000ULL}, // PSRAW 16
        {{0x0F, 0xE1, 0xC1}, 0x8000800080007FFFULL, 255, 0xFFFFFFFFFFFF0000ULL},
        {{0x0F, 0xF3, 0xC1}, 0x0000000000000003ULL, 63, 0x8000000000000000ULL}, // PSLLQ 63
        {{0x0F, 0xF3, 0xC1}, 0x0000000000000003ULL, 64, 0},
        {{0x0F, 0xE2, 0xC1}, 0x8000000012345678ULL, 200, 0xFFFFFFFF00000000ULL}, // PSRAD 200
        {{0x0F, 0xF1, 0xC1}, 0x1234, 0x100, 0x1234}, // only the low byte counts
        {{0x0F, 0xF1, 0xC1}, 0x1234, 0x10, 0},
        {{0x0F, 0x73, 0xE0, 0x03}, 0x8000000000000000ULL, 0, 0xF000000000000000ULL}, // 0F 73 /4
        {{0x0F, 0x71, 0xD0, 0x01}, 0x0004000400040004ULL, 0, 0x0002000200020002ULL}, // PSRLW imm 1
        {{0x0F, 0x71, 0x10, 0x01}, 0x0004000400040004ULL, 0, 0x0002000200020002ULL}, // mod 0 as a register
        {{0x0F, 0x72, 0xF0, 0x04}, 0x0000000100000001ULL, 0, 0x0000001000000010ULL}, // PSLLD imm 4
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.code[1] << " " << c.count);
        SetUp();
        cpu_state.MM[0].q = c.v;
        cpu_state.MM[1].q = c.count;
        const uint32_t at = ((uint32_t)CODE_SEG << 4) + cpu_state.pc, pc = cpu_state.pc;
        std::copy(c.code.begin(), c.code.end(), &ram[at]);
        x86_exec386_instruction();
        EXPECT_EQ(cpu_state.MM[0].q, c.expect);
        EXPECT_EQ(cpu_state.pc, pc + c.code.size());
    }
    cpu_state.MM[2].q = 3;
    exec({0x0F, 0xF3, 0xD2}); // PSLLQ MM2, MM2: the count is read first
    EXPECT_EQ(cpu_state.MM[2].q, 0x18u);
    put<uint8_t>(0x100, 4);
    cpu_state.MM[3].q = 0x100;
    exec({0x0F, 0xD2, 0x1E, 0x00, 0x01}); // PSRLD MM3, [100h]: one byte
    EXPECT_EQ(cpu_state.MM[3].q, 0x10u);
}

TEST_F(MmxTest, UndefinedImmediateShiftIsInvalid)
{
    cpu_state.TOP = 3;
    cpu_state.MM[0].q = 5;
    EXPECT_FALSE(exec({0x0F, 0x72, 0xD8, 0x01})); // 0F 72 /3
    EXPECT_TRUE(took_interrupt(6));
    EXPECT_EQ(cpu_state.TOP, 0);
    EXPECT_EQ(cpu_state.tag[4], TAG_VALID);
    EXPECT_EQ(cpu_state.MM[0].q, 5u);
}

TEST_F(MmxTest, UnassignedSlotsAreInvalid)
{
    for (uint8_t op : {0xDA, 0xDE, 0xEA, 0xEE}) {
        SetUp();
        EXPECT_FALSE(exec({0x0F, op, 0xC1}));
        EXPECT_TRUE(took_interrupt(6)) << (int)op;
    }
}

// On the 6x86MX, 0F 7E is SMINT inside system management mode: an invalid opcode for the
// guest there instead of stopping the emulator.
TEST_F(MmxTest, CyrixMovdInSystemManagementMode)
{
    use_cpu(ops_c6x86mx_0f, dynarec_ops_c6x86mx_0f, CPU_FEATURE_MMX);
    cpu_state.MM[1].q = 0x77;
    exec({0x0F, 0x7E, 0xC8}); // MOVD EAX, MM1
    EXPECT_EQ(EAX, 0x77u);
    cpu_cur_status |= CPU_STATUS_SMM;
    EXPECT_FALSE(exec({0x0F, 0x7E, 0xC8}));
    EXPECT_TRUE(took_interrupt(6));
    EXPECT_EQ(tavo_fatal_stopped, 0);
    cpu_cur_status = 0;
}

TEST_F(MmxTest, StateImageOfMmxMode)
{
    for (int r = 0; r < 8; r++)
        cpu_state.MM[r].q = 0x0101010101010101ULL * (r + 1);
    exec({0x0F, 0x6F, 0xC0}); // MOVQ MM0, MM0
    exec({0xDD, 0x36, 0x00, 0x04}); // FSAVE [400h]
    EXPECT_EQ(get<uint16_t>(0x404), 0x0000); // tag word: all valid
    EXPECT_EQ(get<uint16_t>(0x402) & X87_SW_TOP, 0);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(get<uint64_t>(0x400 + 14 + 10 * k), 0x0101010101010101ULL * (k + 1));
        EXPECT_EQ(get<uint16_t>(0x400 + 22 + 10 * k), 0xFFFF);
    }
    EXPECT_EQ(cpu_state.ismmx, 0);
    for (auto &m : cpu_state.MM)
        m.q = 0;
    exec({0xDD, 0x26, 0x00, 0x04}); // FRSTOR
    EXPECT_EQ(cpu_state.ismmx, 1);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(cpu_state.MM[r].q, 0x0101010101010101ULL * (r + 1));
    put<uint16_t>(0x400 + 22 + 30, 0x1234); // one exponent word changed
    exec({0xDD, 0x26, 0x00, 0x04});
    EXPECT_EQ(cpu_state.ismmx, 0);
    EXPECT_EQ(cpu_state.MM[3].q, 0x0404040404040404ULL);
}

} // namespace
} // namespace x87_test
