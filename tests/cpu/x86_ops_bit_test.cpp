// Bit tests (0F A3, AB, B3, BB and the 0F BA group) and bit scans (0F BC, BD) of the
// 386-and-later cores: the register offset reaching beyond the memory operand, immediate
// offsets outside a word, CF as the only changed flag, invalid group members, faults, and
// the scan results and costs, zero sources included.
#include <string>

#include "x86_ops_fixture.h"
#include "cpu/x86_ops_bit.h"
#include "cpu/x86_ops_bitscan.h"

using namespace x86_ops_test;

namespace {

class BitTest : public OpsTest {
protected:
    void SetUp() override
    {
        OpsTest::SetUp();
        use_386();
    }

    // SUB AL,1 from AL = 0: a lazy SUB8 with CF, SF, AF and PF set, ZF and OF clear.
    void leave_lazy_sub()
    {
        AL = 0;
        code({0x2C, 0x01});
        x86_exec386_instruction();
    }
};

constexpr uint16_t SUB_FLAGS = C_FLAG | N_FLAG | A_FLAG | P_FLAG;

// The offset's low bits pick the bit; its high bits, unsigned, the word or dword after the
// operand, with 16-bit addressing not wrapping the sum.
TEST_F(BitTest, RegisterOffsetReachesBeyondTheOperand)
{
    struct {
        const char *name;
        std::vector<uint8_t> bytes; // BT [BX],AX / BT [EBX],EAX
        uint32_t ebx, eax;
        uint32_t addr; // offset in DS of the word or dword tested
        uint32_t bit;
    } cases[] = {
        {"word, AX = 15h", {0x0F, 0xA3, 0x07}, 0x0100, 0x0015, 0x0102, 5},
        {"word, AX = FFFFh", {0x0F, 0xA3, 0x07}, 0x0100, 0xFFFF, 0x0100 + 0x1FFE, 15},
        {"word, BX = FFFEh, AX = 10h", {0x0F, 0xA3, 0x07}, 0xFFFE, 0x0010, 0x10000, 0},
        {"dword, EAX = 3Fh", {0x66, 0x0F, 0xA3, 0x07}, 0x0100, 0x003F, 0x0104, 31},
        {"dword [EBX], EAX = FFFFFFFFh", {0x66, 0x67, 0x0F, 0xA3, 0x03}, 0xE0000200u, 0xFFFFFFFFu,
         0xE0000200u + 0x1FFFFFFCu, 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool set : {false, true}) {
            reset_regs();
            // The operand itself holds the opposite (where it lies in RAM), the tested unit the bit.
            if (c.ebx <= 0xFFFF)
                write32(ds_base() + c.ebx, set ? 0 : 0xFFFFFFFF);
            write32(ds_base() + c.addr, set ? 1u << c.bit : ~(1u << c.bit));
            EBX = c.ebx;
            EAX = c.eax;
            code(c.bytes);
            step();
            EXPECT_EQ((cpu_state.flags & C_FLAG) != 0, set);
            EXPECT_EQ(cpu_state.pc, (uint32_t)c.bytes.size());
        }
    }
}

// BTS, BTR and BTC through the register offset, on memory beyond the operand and on a
// register; CF is the old bit.
TEST_F(BitTest, SetResetComplementWriteTheAddressedWord)
{
    struct {
        uint8_t op;
        uint16_t before, after;
        bool cf;
    } cases[] = {
        {0xAB, 0x0000, 0x0020, false}, {0xAB, 0x0020, 0x0020, true},  // BTS
        {0xB3, 0xFFFF, 0xFFDF, true},  {0xB3, 0xFFDF, 0xFFDF, false}, // BTR
        {0xBB, 0x1234, 0x1214, true},  {0xBB, 0x1214, 0x1234, false}, // BTC
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.op);
        reset_regs();
        write16(ds_base() + 0x100, 0xA5A5);
        write16(ds_base() + 0x104, c.before);
        BX = 0x100;
        AX = 0x0025; // word 2, bit 5
        code({0x0F, c.op, 0x07});
        step();
        EXPECT_EQ(read16(ds_base() + 0x104), c.after);
        EXPECT_EQ(read16(ds_base() + 0x100), 0xA5A5);
        EXPECT_EQ((cpu_state.flags & C_FLAG) != 0, c.cf);

        reset_regs();
        EDX = 0xCCCC0000u | c.before;
        ECX = 0x45; // bit 5 of a word register: the offset wraps in the register
        code({0x0F, c.op, 0xCA});
        step();
        EXPECT_EQ(EDX, 0xCCCC0000u | c.after);
        EXPECT_EQ((cpu_state.flags & C_FLAG) != 0, c.cf);
    }
    // 32-bit register: BT EAX,ECX with ECX = 25h tests bit 5.
    reset_regs();
    EAX = 0x20;
    ECX = 0x25;
    code({0x66, 0x0F, 0xA3, 0xC8});
    step();
    EXPECT_TRUE(cpu_state.flags & C_FLAG);
    // BT AX,CX with CX = 13h tests bit 3.
    reset_regs();
    EAX = 0x08;
    ECX = 0x13;
    code({0x0F, 0xA3, 0xC8});
    step();
    EXPECT_TRUE(cpu_state.flags & C_FLAG);
}

// Only CF changes; the rest of FLAGS is what the previous lazy state gave, and the lazy
// state is empty afterwards.
TEST_F(BitTest, OnlyCarryChanges)
{
    const std::vector<std::vector<uint8_t>> forms = {
        {0x0F, 0xA3, 0xC8},       // BT AX,CX
        {0x0F, 0xAB, 0xC8},       // BTS AX,CX
        {0x0F, 0xBA, 0xE0, 0x03}, // BT AX,3
        {0x0F, 0xBA, 0xF8, 0x03}, // BTC AX,3
    };
    for (const auto &f : forms) {
        SCOPED_TRACE((int)f[1] * 256 + f[2]);
        reset_regs();
        leave_lazy_sub(); // AL = FFh
        CX = 3;
        code(f);
        x86_exec386_instruction();
        EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
        EXPECT_EQ(cpu_state.flags & 0x8D5, SUB_FLAGS); // bit 3 of FFh is set: CF stays 1
    }
}

// 0F BA: the immediate's low five bits; a 16-bit operand with 16-31 selects no bit of
// the word.
TEST_F(BitTest, ImmediateGroup)
{
    struct {
        const char *name;
        std::vector<uint8_t> bytes; // on EAX/AX
        uint32_t eax, after;
        bool cf;
    } cases[] = {
        {"BT EAX,25h", {0x66, 0x0F, 0xBA, 0xE0, 0x25}, 0x00000020u, 0x00000020u, true},
        {"BT AX,15h", {0x0F, 0xBA, 0xE0, 0x15}, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {"BTS AX,15h", {0x0F, 0xBA, 0xE8, 0x15}, 0x00201234u, 0x00201234u, false},
        {"BTS AX,35h", {0x0F, 0xBA, 0xE8, 0x35}, 0x00000000u, 0x00000000u, false},
        {"BTS AX,0Fh", {0x0F, 0xBA, 0xE8, 0x0F}, 0x00000000u, 0x00008000u, false},
        {"BTR EAX,1Fh", {0x66, 0x0F, 0xBA, 0xF0, 0x1F}, 0x80000001u, 0x00000001u, true},
        {"BTC AX,0", {0x0F, 0xBA, 0xF8, 0x00}, 0xFFFF0001u, 0xFFFF0000u, true},
        {"BTC EAX,3Fh", {0x66, 0x0F, 0xBA, 0xF8, 0x3F}, 0x00000000u, 0x80000000u, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_regs();
        EAX = c.eax;
        cpu_state.flags = (uint16_t)(2 | (c.cf ? 0 : C_FLAG));
        code(c.bytes);
        step();
        EXPECT_EQ(EAX, c.after);
        EXPECT_EQ((cpu_state.flags & C_FLAG) != 0, c.cf);
        EXPECT_EQ(cpu_state.pc, (uint32_t)c.bytes.size());
    }
    // Memory operand with a displacement: the immediate follows it.
    reset_regs();
    write16(ds_base() + 0x1234, 0x0001);
    code({0x0F, 0xBA, 0x36, 0x34, 0x12, 0x00}); // BTR word [1234h],0
    step();
    EXPECT_EQ(read16(ds_base() + 0x1234), 0);
    EXPECT_TRUE(cpu_state.flags & C_FLAG);
    EXPECT_EQ(cpu_state.pc, 6u);
}

// Reg fields 0-3 of 0F BA raise invalid opcode from the instruction's start, leaving the
// operand and FLAGS.
TEST_F(BitTest, UndefinedGroupMembersAreInvalid)
{
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE(r);
        reset_regs();
        write16(ds_base() + 0x10, 0x5555);
        BX = 0x10;
        cpu_state.flags = 2 | C_FLAG | Z_FLAG;
        code({0x90, 0x0F, 0xBA, (uint8_t)(0x07 | r << 3), 0x00});
        x86_exec386_instruction(); // NOP
        step();
        EXPECT_TRUE(took_interrupt(6));
        EXPECT_EQ(read16(ss_base() + SP), 1); // the pushed IP is the 0F byte
        EXPECT_EQ(read16(ds_base() + 0x10), 0x5555);
        EXPECT_EQ(read16(ss_base() + SP + 4) & 0x8D5, C_FLAG | Z_FLAG);
    }
}

// Faults: a register operand takes no segment test; memory forms in an unusable segment
// raise #GP; a write fault leaves the word and CF.
TEST_F(BitTest, Faults)
{
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    AX = 1;
    CX = 0;
    code({0x0F, 0xA3, 0xC8}); // BT AX,CX
    step();
    EXPECT_FALSE(took_interrupt(13));
    EXPECT_TRUE(cpu_state.flags & C_FLAG);

    for (const std::vector<uint8_t> &f : {std::vector<uint8_t>{0x0F, 0xA3, 0x07}, {0x0F, 0xBA, 0x27, 0x01}}) {
        reset_regs();
        cpu_state.seg_ds.base = 0xFFFFFFFF;
        code(f);
        step();
        EXPECT_TRUE(took_interrupt(13));
    }

    arm_read_only_window();
    for (uint8_t op : {0xAB, 0xB3, 0xBB}) {
        SCOPED_TRACE((int)op);
        reset_regs();
        loadseg(RO_SEG, &cpu_state.seg_ds);
        write16(RO_BASE + 2, 0x00F0);
        AX = 0x0014; // word 1, bit 4
        leave_lazy_sub();
        AX = 0x0014;
        code({0x0F, op, 0x07});
        step();
        EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
        EXPECT_EQ(read16(RO_BASE + 2), 0x00F0);
        EXPECT_EQ(cpu_state.flags & 0x8D5, SUB_FLAGS);
    }
    // The fault of the operand read comes from the adjusted address.
    reset_regs();
    arm_fault_window();
    loadseg(FAULT_SEG - 0x200, &cpu_state.seg_ds); // offsets 2000h on fault
    BX = 0x1FFE;
    AX = 0x0010; // reads offset 2000h
    code({0x0F, 0xA3, 0x07});
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(fault_reads, 1);
}

// Charges: 3 for BT, 6 for BTS/BTR/BTC, in both groups; the fallback build none.
TEST_F(BitTest, CycleCharges)
{
    struct {
        int slot;
        std::vector<uint8_t> bytes;
        int cycles;
    } cases[] = {
        {0xA3, {0xC8}, 3},       {0x1A3, {0x07}, 3},     {0xAB, {0x07}, 6},       {0x1B3, {0xC8}, 6},
        {0xBB, {0x07}, 6},       {0xBA, {0xE0, 1}, 3},   {0x1BA, {0x27, 1}, 3},   {0xBA, {0xE8, 1}, 6},
        {0x3BA, {0x33, 1}, 6},   {0x2BA, {0x3F, 1}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        reset_regs();
        EXPECT_EQ(charge_of(x86_opcodes_0f, c.slot, c.bytes), c.cycles);
    }
    reset_regs();
    cpu_state.mod = 3;
    cpu_state.reg = 1;
    cpu_state.rm = 0;
    AX = 0;
    CX = 3;
    code({0xC8});
    const int before = cpu_state.cycles;
    dynarec_ops_386_0f[0xAB](0xC8); // BTS AX,CX
    EXPECT_EQ(before, cpu_state.cycles);
    EXPECT_EQ(AX, 8);
}

// The scans: index of the lowest or highest set bit, ZF for a zero source (destination
// untouched), other flags kept, and a cost per examined bit.
TEST_F(BitTest, BitScans)
{
    struct {
        const char *name;
        int slot; // 0F BC / BD with the size bit
        uint32_t src;
        uint32_t result; // in EDX, which starts as 0xDDDDDDDD
        int on386, on486;
    } cases[] = {
        {"BSF 0", 0xBC, 0, 0xDDDDDDDDu, 10, 6},
        {"BSR 0", 0x1BD, 0, 0xDDDDDDDDu, 10, 6},
        {"BSF 8000h", 0xBC, 0x8000, 0xDDDD000Fu, 58, 22},
        {"BSF 0001h", 0xBC, 0x0001, 0xDDDD0000u, 13, 7},
        {"BSF dword 80000000h", 0x1BC, 0x80000000u, 31, 106, 38},
        {"BSR 0001h", 0xBD, 0x0001, 0xDDDD0000u, 58, 54},
        {"BSR dword 1", 0x1BD, 1, 0, 106, 102},
        {"BSR 8000h", 0xBD, 0x8000, 0xDDDD000Fu, 13, 9},
        {"BSR dword 80000001h", 0x1BD, 0x80000001u, 31, 13, 9},
        {"BSR 16-bit of 00010000h", 0xBD, 0x00010000u, 0xDDDDDDDDu, 10, 6},
    };
    for (int level : {386, 486}) {
        is486 = level == 486;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(level));
            for (bool mem : {false, true}) {
                reset_regs();
                leave_lazy_sub();
                EDX = 0xDDDDDDDDu;
                EBX = c.src;
                write32(ds_base() + 0x40, c.src);
                const int cycles = charge_of(x86_opcodes_0f, c.slot, {(uint8_t)(mem ? 0x16 : 0xD3), 0x40, 0x00}); // DX,[40h] / DX,BX
                EXPECT_EQ(EDX, c.result);
                EXPECT_EQ(cycles, level == 386 ? c.on386 : c.on486);
                EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
                const bool zero = c.result == 0xDDDDDDDDu;
                EXPECT_EQ(cpu_state.flags & 0x8D5, (SUB_FLAGS | (zero ? Z_FLAG : 0)));
            }
        }
    }
    // Fallback build: the same result, no charge.
    reset_regs();
    EBX = 0x00F0;
    cpu_state.mod = 3;
    cpu_state.reg = 2;
    cpu_state.rm = 3;
    code({0xD3});
    const int before = cpu_state.cycles;
    dynarec_ops_386_0f[0xBC](0xD3);
    EXPECT_EQ(before, cpu_state.cycles);
    EXPECT_EQ(DX, 4);
    // Slots: every 386-and-later 0F map, none on the 286.
    EXPECT_EQ(ops_386_0f[0x3BD], opBSR_l_a32<BUILD_INTERP>);
    EXPECT_EQ(dynarec_ops_pentiumpro_0f[0x2BC], opBSF_w_a32<BUILD_DYN>);
    EXPECT_EQ(ops_winchip_0f[0x1BA], opBA_l_a16<BUILD_INTERP>);
    EXPECT_EQ(ops_c6x86mx_0f[0xB3], opBTR_w_r_a16<BUILD_INTERP>);
    for (int op : {0xA3, 0xAB, 0xB3, 0xBB, 0xBA, 0xBC, 0xBD}) {
        EXPECT_EQ(ops_286_0f[op], &ILLEGAL) << op;
        EXPECT_EQ(dynarec_ops_286_0f[op], &ILLEGAL) << op;
    }
}

} // namespace
