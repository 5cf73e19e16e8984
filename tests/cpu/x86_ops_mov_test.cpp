// MOV forms, XCHG and the small register instructions, MOVZX/MOVSX and the exchange
// instructions of the 486: results, limit and segment checks, and what a fault leaves.
#include "x86_ops_fixture.h"

using namespace x86_ops_test;

namespace {

class MovTest : public OpsTest {};

// Limit checks by form at offset FFFFh of a 64 KB segment: which forms fault.
TEST_F(MovTest, WordAtSegmentEndFaultsOnlyWhereTheFormChecks)
{
    // A word at FFFFh needs a second byte at 10000h, past the limit, while the byte forms end
    // exactly on the last valid offset. The word rows still differ on purpose: 8B, A1 and 89 are
    // expected to fault, but A3, C7 and 87 are not, so the expectation belongs to the opcode and
    // cannot be derived from the operand size.
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        bool faults;
    } cases[] = {
        {"MOV AX,[FFFF] (8B)", {0x8B, 0x06, 0xFF, 0xFF}, true},
        {"MOV AX,[FFFF] (A1)", {0xA1, 0xFF, 0xFF}, true},
        {"MOV AL,[FFFF] (8A)", {0x8A, 0x06, 0xFF, 0xFF}, false},
        {"MOV [FFFF],AX (89)", {0x89, 0x06, 0xFF, 0xFF}, true},
        {"MOV [FFFF],AX (A3)", {0xA3, 0xFF, 0xFF}, false},
        {"MOV word [FFFF],imm (C7)", {0xC7, 0x06, 0xFF, 0xFF, 0x34, 0x12}, false},
        {"MOV byte [FFFF],imm (C6)", {0xC6, 0x06, 0xFF, 0xFF, 0x34}, false},
        {"XCHG [FFFF],AX", {0x87, 0x06, 0xFF, 0xFF}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        code(c.bytes);
        step();
        EXPECT_EQ(took_interrupt(13), c.faults);
    }
}

// Calls the check functions directly instead of running code, so a false return is the refusal
// itself. The final check passes with the same offset and size as the refused read before it,
// which pins that refusal on the access byte and not on the offset.
TEST_F(MovTest, ReadOnlyAndExecuteOnlySegmentsInProtectedModeChecks)
{
    // Limit check rules without building descriptor tables: the checks read the cache.
    cpu_state.seg_ds.access = 0x90; // read-only data
    cpu_state.eaaddr = 0x10;
    cpu_state.ea_seg = &cpu_state.seg_ds;
    EXPECT_FALSE(x86_limit_check_write(2));
    // No instruction runs between these checks, so the abort state is cleared by hand to keep one
    // refusal from carrying into the next check.
    cpu_state.abrt = 0;
    cpu_state.seg_ds.access = 0x98; // execute-only code
    cpu_state.CR0 |= CR0_PE;
    EXPECT_FALSE(x86_limit_check_read(2));
    cpu_state.abrt = 0;
    cpu_state.eflags |= VM_FLAG; // V86: only the offset part applies
    EXPECT_TRUE(x86_limit_check_read(2));
    // The mode bits set above are taken back here: eflags is cleared whole, while CR0 loses just
    // PE and keeps its other bits.
    cpu_state.eflags = 0;
    cpu_state.CR0 &= ~CR0_PE;
}

TEST_F(MovTest, UnusableSegmentFaultsForMemoryOperandsOnly)
{
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        bool faults;
    } cases[] = {
        {"MOV AX,[BX]", {0x8B, 0x07}, true},
        {"MOV [BX],AX", {0x89, 0x07}, true},
        {"MOV AX,imm (C7 register)", {0xC7, 0xC0, 0x34, 0x12}, false},
        {"MOV AL,imm (C6 register)", {0xC6, 0xC0, 0x34}, false},
        {"LEA AX,[BX+SI]", {0x8D, 0x00}, false},
        {"XLAT", {0xD7}, true},
        {"LES AX,AX (register)", {0xC4, 0xC0}, false}, // invalid opcode first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        // A base of all ones is the mark of an unusable segment. It is set after reset_regs() so
        // that the reset cannot undo it.
        cpu_state.seg_ds.base = 0xFFFFFFFF;
        code(c.bytes);
        step();
        EXPECT_EQ(took_interrupt(13), c.faults);
    }
    // The table proves just the absence of interrupt 13. This repeat of the C7 register form shows
    // that the move also took place.
    reset_regs();
    cpu_state.seg_ds.base = 0xFFFFFFFF;
    code({0xC7, 0xC0, 0x34, 0x12});
    step();
    EXPECT_EQ(AX, 0x1234);
}

TEST_F(MovTest, RegisterFormsOfFarPointerLoadsAndLeaAreInvalid)
{
    // ModRM C3h has mod 3 and reg 0, so AX would be the destination in these three encodings; its
    // preset value shows that nothing was loaded before the fault.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xC4, 0xC3}, {0xC5, 0xC3}, {0x8D, 0xC3}}) {
        reset_regs();
        AX = 0x5555;
        code(bytes);
        step();
        EXPECT_TRUE(took_interrupt(6));
        EXPECT_EQ(AX, 0x5555);
    }
    // 0F C7 is invalid on a 386 whatever its operand, so a 486 is needed for the last row to test
    // the register form itself.
    use_486();
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0x0F, 0xB2, 0xC3}, {0x0F, 0xB4, 0xC3}, {0x0F, 0xB5, 0xC3},
                                       {0x0F, 0xC7, 0xC8}}) {
        reset_regs();
        code(bytes);
        step();
        EXPECT_TRUE(took_interrupt(6));
    }
}

TEST_F(MovTest, C6C7WithNonzeroRegIsInvalid)
{
    code({0xC7, 0x0E, 0x00, 0x01, 0x34, 0x12}); // reg 1, [0100h]
    step();
    EXPECT_TRUE(took_interrupt(6));
    // A store done in spite of the invalid opcode would leave 1234h here.
    EXPECT_EQ(read16(data_base() + 0x100), 0);
}

TEST_F(MovTest, RegisterResults)
{
    use_486();
    // Inputs and expected values cover four full 32-bit registers, so a stray write to an upper
    // half or to a neighbour shows up. In the LEA row FFFFh + 7Fh is 1007Eh, cut to 7Eh before it
    // is widened. XADD AX,AX must end with the sum 2, not the old value 1, so the sum has to be
    // written last.
    struct case_t {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t eax, ebx, ecx, edx;
        uint32_t want_eax, want_ebx, want_ecx, want_edx;
    } cases[] = {
        {"MOV AX,imm16 keeps upper half", {0xB8, 0x34, 0x12}, 0xAAAA0000, 0, 0, 0, 0xAAAA1234, 0, 0, 0},
        {"MOV EAX,imm32", {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, 0, 0, 0, 0, 0x12345678, 0, 0, 0},
        {"MOV AH,imm", {0xB4, 0x9A}, 0x11223344, 0, 0, 0, 0x11229A44, 0, 0, 0},
        {"XCHG AX,BX", {0x93}, 0x11112222, 0x33334444, 0, 0, 0x11114444, 0x33332222, 0, 0},
        {"66 NOP", {0x66, 0x90}, 1, 2, 3, 4, 1, 2, 3, 4},
        {"CBW", {0x98}, 0x12340080, 0, 0, 0, 0x1234FF80, 0, 0, 0},
        {"CWD", {0x99}, 0x8000, 0, 0, 0x56780000, 0x8000, 0, 0, 0x5678FFFF},
        {"CWDE", {0x66, 0x98}, 0x1234F000, 0, 0, 0, 0xFFFFF000, 0, 0, 0},
        {"CDQ", {0x66, 0x99}, 0x80000000, 0, 0, 0, 0x80000000, 0, 0, 0xFFFFFFFF},
        {"BSWAP EAX (16-bit operand size)", {0x0F, 0xC8}, 0x11223344, 0, 0, 0, 0x44332211, 0, 0, 0},
        {"LEA EAX,[BX+7Fh] zero-extends the 16-bit offset", {0x66, 0x8D, 0x47, 0x7F}, 0xFFFFFFFF, 0xFFFF, 0, 0,
         0x7E, 0xFFFF, 0, 0},
        {"MOVSX EAX,BL", {0x66, 0x0F, 0xBE, 0xC3}, 0, 0x80, 0, 0, 0xFFFFFF80, 0x80, 0, 0},
        {"MOVSX AX,BL keeps upper half", {0x0F, 0xBE, 0xC3}, 0x12345678, 0xF0, 0, 0, 0x1234FFF0, 0xF0, 0, 0},
        {"MOVZX ECX,AH", {0x66, 0x0F, 0xB6, 0xCC}, 0xAB00, 0, 0xFFFFFFFF, 0, 0xAB00, 0, 0xAB, 0},
        {"MOVZX EAX,AL", {0x66, 0x0F, 0xB6, 0xC0}, 0xFFFFFF81, 0, 0, 0, 0x81, 0, 0, 0},
        {"XADD BX,CX", {0x0F, 0xC1, 0xCB}, 0, 1, 2, 0, 0, 3, 1, 0},
        {"XADD AX,AX doubles", {0x0F, 0xC1, 0xC0}, 0x0001, 0, 0, 0, 0x0002, 0, 0, 0},
        {"CMPXCHG BX,CX equal", {0x0F, 0xB1, 0xCB}, 0x1234, 0x1234, 0x5555, 0, 0x1234, 0x5555, 0x5555, 0},
        {"CMPXCHG BX,CX unequal", {0x0F, 0xB1, 0xCB}, 0xAAAA1234, 0x5678, 0x5555, 0, 0xAAAA5678, 0x5678, 0x5555,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_regs();
        EAX = c.eax;
        EBX = c.ebx;
        ECX = c.ecx;
        EDX = c.edx;
        code(c.bytes);
        step();
        // The code starts at offset 0, so pc equals the byte count only if prefixes, ModRM and
        // immediates were consumed exactly.
        EXPECT_EQ(cpu_state.pc, c.bytes.size());
        EXPECT_EQ(EAX, c.want_eax);
        EXPECT_EQ(EBX, c.want_ebx);
        EXPECT_EQ(ECX, c.want_ecx);
        EXPECT_EQ(EDX, c.want_edx);
    }
}

TEST_F(MovTest, XaddAndCmpxchgFlags)
{
    use_486();
    AX = 1;
    code({0x0F, 0xC1, 0xC0}); // XADD AX,AX
    // Executed without step() so that the lazy flag record can be inspected as the instruction
    // left it.
    x86_exec386_instruction();
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_ADD16);
    // Source and destination are the same register, so both operands must be captured before the
    // write; reading AX again afterwards would record 2.
    EXPECT_EQ(cpu_state.flags_op1, 1u);
    EXPECT_EQ(cpu_state.flags_op2, 1u);
    EXPECT_EQ(cpu_state.flags_res, 2u);

    reset_regs();
    AX = 0x1234;
    write16(data_base() + 0x10, 0x5678);
    code({0x0F, 0xB1, 0x0E, 0x10, 0x00}); // CMPXCHG [0010],CX
    x86_exec386_instruction();
    EXPECT_EQ(AX, 0x5678);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_SUB16);
    // The comparison is AX minus memory, 1234h - 5678h. AX already holds 5678h by now, so the
    // first operand has to be the accumulator's value from before the load.
    EXPECT_EQ(cpu_state.flags_op1, 0x1234u);
    EXPECT_EQ(cpu_state.flags_op2, 0x5678u);
}

TEST_F(MovTest, ExchangeInstructionsAreInvalidOnA386)
{
    use_386();
    // The 0F C7 row uses a memory operand, because its register form is invalid on a 486 too and
    // would prove nothing about the processor level.
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0x0F, 0xB0, 0xC0}, {0x0F, 0xB1, 0xC0}, {0x0F, 0xC0, 0xC0},
                                       {0x0F, 0xC1, 0xC0}, {0x0F, 0xC7, 0x0E, 0x00, 0x00}}) {
        reset_regs();
        code(bytes);
        step();
        EXPECT_TRUE(took_interrupt(6));
    }
}

TEST_F(MovTest, Cmpxchg8b)
{
    use_486();
    const uint32_t a = data_base() + 0x20;
    write32(a, 0x11111111);
    write32(a + 4, 0x22222222);
    EAX = 0x11111111;
    EDX = 0x22222222;
    EBX = 0x33333333;
    ECX = 0x44444444;
    // Carry is set beforehand to show that the instruction changes ZF without disturbing it.
    cpu_state.flags = 2 | C_FLAG;
    code({0x0F, 0xC7, 0x0E, 0x20, 0x00});
    step();
    EXPECT_EQ(read32(a), 0x33333333u);
    EXPECT_EQ(read32(a + 4), 0x44444444u);
    EXPECT_TRUE(cpu_state.flags & Z_FLAG);
    EXPECT_TRUE(cpu_state.flags & C_FLAG);

    // There is no reset in between: memory now holds 44444444:33333333 while EDX:EAX still holds
    // 22222222:11111111, so the same instruction takes the unequal path and loads the pair from
    // memory.
    code({0x0F, 0xC7, 0x0E, 0x20, 0x00});
    step();
    EXPECT_EQ(EAX, 0x33333333u);
    EXPECT_EQ(EDX, 0x44444444u);
    EXPECT_FALSE(cpu_state.flags & Z_FLAG);
}

// The second half of a wide operand is its own access: a selector in a faulting page
// leaves the segment and the register alone, though the offset sits in good memory.
TEST_F(MovTest, FarPointerSelectorInFaultingPage)
{
    arm_fault_window();
    // One paragraph below the window, DS:0010h is its first byte: LES reads the offset 1234h from
    // 0Eh, then faults on the selector at 10h. BX may therefore be written only after both reads
    // succeed.
    loadseg(FAULT_SEG - 1, &cpu_state.seg_ds); // offset 0Eh is the last good word
    write16(cpu_state.seg_ds.base + 0x0E, 0x1234);
    BX = 0x7777;
    const uint16_t es = ES;
    code({0xC4, 0x1E, 0x0E, 0x00}); // LES BX,[000E]
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(BX, 0x7777);
    EXPECT_EQ(ES, es);
    EXPECT_EQ(fault_reads, 1);
}

TEST_F(MovTest, FaultedStoresAndExchangesLeaveRegisters)
{
    arm_fault_window();
    loadseg(FAULT_SEG, &cpu_state.seg_ds);
    AX = 0x1111;
    code({0x87, 0x06, 0x00, 0x00}); // XCHG [0],AX
    step();
    EXPECT_TRUE(took_interrupt(FAULT_VECTOR));
    EXPECT_EQ(AX, 0x1111);

    use_486();
    reset_regs();
    // Loaded again after reset_regs(), so that the XADD operand lies in the faulting window
    // whatever the reset did to DS.
    loadseg(FAULT_SEG, &cpu_state.seg_ds);
    // A known starting kind: an XADD that recorded its flags before its memory access had
    // succeeded would replace it with an ADD kind.
    cpu_state.flags_op = FLAGS_STORED;
    CX = 5;
    code({0x0F, 0xC1, 0x0E, 0x00, 0x00}); // XADD [0],CX
    x86_exec386_instruction();
    EXPECT_EQ(CX, 5);
    EXPECT_EQ(cpu_state.flags_op, (uint32_t)FLAGS_STORED);
}

} // namespace
