// The integer uop handlers' choice of host instructions for given host register codes.
#include <cstring>

#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_backend_x86-64_uops.h"
#include "ir_fixture.h"

namespace {

using UopHandlerTest = IrTest;

// Size part of a host operand code, ORed with the register number: 3 | L is EBX, 3 | H is BH and 6
// | Q is XMM6.
constexpr uint16_t L = IREG_SIZE_L, W = IREG_SIZE_W, H = IREG_SIZE_BH, Q = IREG_SIZE_Q;

// Fills the host-register side of a uop, with 0xFF for an operand it lacks. The IR-side fields
// keep their initial value, so a test of an absent source must also set src_reg_a or src_reg_b to
// invalid_ir_reg.
uop_t make(uint32_t type, uint16_t d, uint16_t a, uint16_t b = 0xFF, uint16_t c = 0xFF,
           uint32_t imm = 0)
{
    uop_t u{};
    u.type = type;
    u.dest_reg_a_real = d;
    u.src_reg_a_real = a;
    u.src_reg_b_real = b;
    u.src_reg_c_real = c;
    u.imm_data = imm;
    return u;
}

// Target of the rel32 call or jump whose opcode byte is at code[at].
const uint8_t *rel32_target(const uint8_t *code, int at, int opcode_len)
{
    // The displacement is signed and counts from the end of its own four bytes: at 10 with a
    // two-byte opcode and rel 5 the target is 10 + 2 + 4 + 5 = 21.
    int32_t rel;
    std::memcpy(&rel, code + at + opcode_len, 4);
    return code + at + opcode_len + 4 + rel;
}

TEST_F(UopHandlerTest, ShortFormsOfTheListedCombinations)
{
    // The bytes are a handler's whole output, so a stray prefix fails too. In 8D 1C 10, ModRM 1C
    // names EBX and a SIB byte, and SIB 10 is RAX + RDX * 1; the shift by 2 changes just the scale
    // bits, giving 90.
    struct Case {
        const char *name;
        uop_t u;
        Bytes bytes;
    } cases[] = {
        {"ADD d != a: one LEA", make(UOP_ADD, 3 | L, 0 | L, 2 | L), {0x8D, 0x1C, 0x10}},
        {"ADD d == a: ADD", make(UOP_ADD, 0 | L, 0 | L, 2 | L), {0x01, 0xD0}},
        {"MOV_IMM of AH held in RAX", make(UOP_MOV_IMM, 0 | H, 0xFF, 0xFF, 0xFF, 0x12), {0xB4, 0x12}},
        {"MOV_IMM of BH held in RBX", make(UOP_MOV_IMM, 3 | H, 0xFF, 0xFF, 0xFF, 0x34), {0xB7, 0x34}},
        {"SHL by register moves the count to ECX first", make(UOP_SHL, 0 | L, 0 | L, 1 | L),
         {0x89, 0xC9, 0xD3, 0xE0}},
        {"SUB word copies a into d", make(UOP_SUB, 2 | W, 0 | W, 3 | W),
         {0x66, 0x89, 0xC2, 0x66, 0x29, 0xDA}},
        {"MOVZX dword from AH", make(UOP_MOVZX, 3 | L, 0 | H), {0x0F, 0xB6, 0xDC}},
        {"ADD_LSHIFT by 2", make(UOP_ADD_LSHIFT, 3 | L, 0 | L, 2 | L, 0xFF, 2), {0x8D, 0x1C, 0x90}},
        {"ADD_LSHIFT above 3 emits nothing", make(UOP_ADD_LSHIFT, 3 | L, 0 | L, 2 | L, 0xFF, 4), {}},
        {"XOR of 64-bit values", make(UOP_XOR, 6 | Q, 6 | Q, 7 | Q), {0x66, 0x0F, 0xEF, 0xF7}},
        {"ANDN of 64-bit values", make(UOP_ANDN, 1 | Q, 1 | Q, 2 | Q), {0x66, 0x0F, 0xDF, 0xCA}},
        {"MOV of doubles", make(UOP_MOV, 7 | IREG_SIZE_D, 6 | IREG_SIZE_D), {0xF3, 0x0F, 0x7E, 0xFE}},
        {"CMP_SETCC below: CMP, SETB, MOVZX", make(UOP_CMP_SETCC, 3 | L, 0 | L, 2 | L, 0xFF, 2),
         {0x39, 0xD0, 0x0F, 0x92, 0xC3, 0x0F, 0xB6, 0xDB}},
        {"IMUL word into a third register keeps its upper half", make(UOP_IMUL, 3 | W, 0 | W, 2 | W),
         {0x66, 0x89, 0xC3, 0x66, 0x0F, 0xAF, 0xDA}},
        {"IMUL into the second factor's register", make(UOP_IMUL, 2 | L, 0 | L, 2 | L), {0x0F, 0xAF, 0xD0}},
        {"IMUL_OF: the product, SETO, MOVZX", make(UOP_IMUL_OF, 3 | L, 0 | L, 2 | L),
         {0x89, 0xC3, 0x0F, 0xAF, 0xDA, 0x0F, 0x90, 0xC3, 0x0F, 0xB6, 0xDB}},
    };
    for (Case &c : cases) {
        begin_emit();
        uop_handlers[c.u.type & UOP_MASK](blk, &c.u);
        EXPECT_EQ(emitted(), c.bytes) << c.name;
        // Needed beside the byte comparison: a refused uop also emits nothing, which would look
        // the same as the case that expects empty output.
        EXPECT_EQ(tavo_fatal_stopped, 0) << c.name << ": " << tavo_fatal_message;
    }
}

// Without a second source the condition is that of TEST a, a: here PF of DX's low byte.
TEST_F(UopHandlerTest, SetccWithoutSecondSourceTestsTheFirst)
{
    // Condition A is added to the SETcc opcode, 0F 90 + A = 0F 9A (SETP). The 66 prefix keeps TEST
    // at the word width of the source, and MOVZX then widens AL to the dword destination.
    uop_t u = make(UOP_CMP_SETCC, 0 | L, 2 | W, 0xFF, 0xFF, 0xA);
    u.src_reg_b = invalid_ir_reg;
    begin_emit();
    uop_handlers[u.type & UOP_MASK](blk, &u);
    EXPECT_EQ(emitted(), (Bytes{0x66, 0x85, 0xD2, 0x0F, 0x9A, 0xC0, 0x0F, 0xB6, 0xC0}));
}

// The inline access after the address: the page's entry from the table in R14 (reads) or R15
// (writes), the alignment (align 0: none, a byte) and the entry tested with long jumps to one
// slow path, the access. The slow path, after the block's exit, calls the routine (a store's
// value moved into its register first), leaves on a fault, takes a load's result from the
// routine's register and comes back behind the access.
void expect_inline_access(const uint8_t *code, int at, uint8_t table_sib, uint8_t align,
                          const Bytes &access, const void *routine, const std::string &name,
                          const Bytes &before_call = {}, const Bytes &after_call = {})
{
    // MOV EDI, ESI; SHR EDI, 12; MOV RDI, [table + RDI * 8]. Address 0x5123 thus reads entry 5.
    // The SIB byte picks the table: FE has base R14 and FF base R15, both with index RDI and scale
    // 8.
    Bytes head = {0x89, 0xF7, 0xC1, 0xEF, 0x0C, 0x49, 0x8B, 0x3C, table_sib};
    // TEST SIL, align and JNZ: align is the access size less one, so a dword at 0x5002 gives 2 & 3
    // = 2 and takes the slow path. The 40 prefix makes register 6 mean SIL instead of DH.
    if (align)
        head.insert(head.end(), {0x40, 0xF6, 0xC6, align, 0x0F, 0x85});
    EXPECT_EQ(Bytes(code + at, code + at + head.size()), head) << name;
    // The head stops at the JNZ opcode, as its displacement varies; the 4 steps over it. With
    // alignment this is at + 15 + 4, without it at + 9.
    const int cmp = at + int(head.size()) + (align ? 4 : 0);
    // CMP RDI, -1 and JE: an entry of all ones sends the access to the slow path.
    EXPECT_EQ(Bytes(code + cmp, code + cmp + 6), (Bytes{0x48, 0x83, 0xFF, 0xFF, 0x0F, 0x84})) << name;
    const int acc = cmp + 6 + 4;
    // The access uses [RDI + RSI] with the full address in RSI, not its offset in the page, so
    // table entries must already have the page's guest address subtracted.
    EXPECT_EQ(Bytes(code + acc, code + acc + access.size()), access) << name;
    const uint8_t *slow = rel32_target(code, cmp + 4, 2);
    if (align) {
        // The JNZ opcode lies 13 bytes in: 9 for the table lookup and 4 for TEST.
        EXPECT_EQ(rel32_target(code, at + 13, 2), slow) << name;
    }
    EXPECT_EQ(Bytes(slow, slow + before_call.size()), before_call) << name;
    slow += before_call.size();
    ASSERT_EQ(slow[0], 0xE8) << name;
    EXPECT_EQ(rel32_target(slow, 0, 1), routine) << name;
    // CALL takes 5 bytes, TEST ESI, ESI 2 and JNZ 6, hence the offsets 7 and 13. A nonzero ESI
    // leaves the block before the result is moved, so a faulting load does not change its
    // destination register.
    EXPECT_EQ(Bytes(slow + 5, slow + 9), (Bytes{0x85, 0xF6, 0x0F, 0x85})) << name;
    EXPECT_EQ(rel32_target(slow, 7, 2), codegen_exit_rout) << name;
    EXPECT_EQ(Bytes(slow + 13, slow + 13 + after_call.size()), after_call) << name;
    slow += 13 + after_call.size();
    ASSERT_EQ(slow[0], 0xE9) << name;
    // The return lands after the inline access; landing on it would do the access a second time.
    EXPECT_EQ(rel32_target(slow, 0, 1), code + acc + access.size()) << name;
}

TEST_F(UopHandlerTest, MemoryLoadWithoutDisplacementAddsNothing)
{
    uop_t u = make(UOP_MEM_LOAD_REG, 3 | L, 0 | L, 2 | L);
    begin_emit();
    codegen_backend_prologue(blk);
    const int at = block_pos;
    uop_handlers[u.type & UOP_MASK](blk, &u);
    // Copied before the epilogue so that the size covers the inline part alone. The slow path
    // comes after the block's exit, so the jumps can be followed only once the epilogue has run.
    const Bytes b(unit + at, unit + block_pos);
    codegen_backend_epilogue(blk);
    // 3 for the LEA, then 19 for lookup and alignment test, 10 for the entry test and 3 for the
    // access.
    ASSERT_EQ(b.size(), 3u + 32u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{0x8D, 0x34, 0x10})); // lea esi,[rax+rdx]
    expect_inline_access(unit, at + 3, 0xFE, 3, {0x8B, 0x1C, 0x37}, codegen_mem_load_long, "load", {},
                         {0x89, 0xCB}); // mov ebx,[rdi+rsi]; slow path: mov ebx, ecx
}

// The integer value goes straight between memory and its host register, a byte or word load
// keeping the register's other bits (as the routine's result merged on the slow path does); a
// flat segment's access (no base operand) takes the address alone.
TEST_F(UopHandlerTest, IntegerAccessesUseTheValuesOwnRegister)
{
    // The routines pass values in ECX, or CL and CX for the narrow sizes. The BH cases must have
    // no REX prefix, since with one register code 7 would mean DIL.
    struct Case {
        const char *name;
        uop_t u;
        bool flat;
        Bytes address, access, before_call, after_call;
        // Points at the variable that holds the routine's address, which is read at the check,
        // after begin_emit.
        void **routine;
        uint8_t table_sib, align;
    } cases[] = {
        {"byte load into BH", make(UOP_MEM_LOAD_REG, 3 | H, 0 | L, 2 | L), false, {0x8D, 0x34, 0x10},
         {0x8A, 0x3C, 0x37}, {}, {0x88, 0xCF}, &codegen_mem_load_byte, 0xFE, 0},
        {"word load into R8W", make(UOP_MEM_LOAD_REG, 8 | W, 0 | L, 2 | L), false, {0x8D, 0x34, 0x10},
         {0x66, 0x44, 0x8B, 0x04, 0x37}, {}, {0x66, 0x41, 0x89, 0xC8}, &codegen_mem_load_word, 0xFE, 1},
        {"byte store from BH", make(UOP_MEM_STORE_REG, 0xFF, 0 | L, 2 | L, 3 | H), false,
         {0x8D, 0x34, 0x10}, {0x88, 0x3C, 0x37}, {0x88, 0xF9}, {}, &codegen_mem_store_byte, 0xFF, 0},
        {"dword store from R10D", make(UOP_MEM_STORE_REG, 0xFF, 0 | L, 2 | L, 10 | L), false,
         {0x8D, 0x34, 0x10}, {0x44, 0x89, 0x14, 0x37}, {0x44, 0x89, 0xD1}, {}, &codegen_mem_store_long,
         0xFF, 3},
        {"dword load through a flat segment", make(UOP_MEM_LOAD_REG, 3 | L, 0xFF, 2 | L), true,
         {0x89, 0xD6}, {0x8B, 0x1C, 0x37}, {}, {0x89, 0xCB}, &codegen_mem_load_long, 0xFE, 3},
        {"word store at an offset through a flat segment",
         make(UOP_MEM_STORE_REG, 0xFF, 0xFF, 2 | L, 0 | W, 8), true, {0x89, 0xD6, 0x83, 0xC6, 0x08},
         {0x66, 0x89, 0x04, 0x37}, {0x66, 0x89, 0xC1}, {}, &codegen_mem_store_word, 0xFF, 1},
    };
    for (Case &c : cases) {
        // With no base operand the address starts as MOV ESI, EDX (89 D6) instead of the LEA of
        // two registers.
        if (c.flat)
            c.u.src_reg_a = invalid_ir_reg;
        begin_emit();
        codegen_backend_prologue(blk);
        const int at = block_pos;
        uop_handlers[c.u.type & UOP_MASK](blk, &c.u);
        const Bytes b(unit + at, unit + block_pos);
        codegen_backend_epilogue(blk);
        EXPECT_EQ(tavo_fatal_stopped, 0) << c.name << ": " << tavo_fatal_message;
        ASSERT_GE(b.size(), c.address.size()) << c.name;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + c.address.size()), c.address) << c.name;
        expect_inline_access(unit, at + int(c.address.size()), c.table_sib, c.align, c.access, *c.routine,
                             c.name, c.before_call, c.after_call);
        // 32 and 22 include a 3-byte access, so the 5-byte word load into R8W makes 34.
        EXPECT_EQ(b.size(), c.address.size() + (c.align ? 32u : 22u) + c.access.size() - 3u) << c.name;
    }
}

TEST_F(UopHandlerTest, QuadStoreGoesThroughXmm0)
{
    uop_t u = make(UOP_MEM_STORE_REG, 0xFF, 0 | L, 2 | L, 6 | Q, 8);
    begin_emit();
    codegen_backend_prologue(blk);
    const int at = block_pos;
    uop_handlers[u.type & UOP_MASK](blk, &u);
    const Bytes b(unit + at, unit + block_pos);
    codegen_backend_epilogue(blk);
    ASSERT_EQ(b.size(), 10u + 34u);
    // LEA, ADD ESI, 8 and MOVQ XMM0, XMM6. The copy comes before the page lookup, so both paths
    // find the value in XMM0 and the slow path needs no move before its call.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10),
              (Bytes{0x8D, 0x34, 0x10, 0x83, 0xC6, 0x08, 0xF3, 0x0F, 0x7E, 0xC6}));
    expect_inline_access(unit, at + 10, 0xFF, 7, {0x66, 0x0F, 0xD6, 0x04, 0x37}, codegen_mem_store_quad,
                         "quad store");
}

TEST_F(UopHandlerTest, LongJumpUopStoresItsDisplacementAddress)
{
    uop_t u = make(UOP_CMP_JNBE_DEST, 0xFF, 0 | L, 3 | L);
    begin_emit();
    uop_handlers[u.type & UOP_MASK](blk, &u);
    EXPECT_EQ(emitted(), (Bytes{0x39, 0xD8, 0x0F, 0x87, 0, 0, 0, 0}));
    // CMP and the JNBE opcode take two bytes each, so p points at the four zero displacement bytes
    // to be patched later.
    EXPECT_EQ(u.p, unit + 4);
}

TEST_F(UopHandlerTest, CombinationsOutsideTheListAreRefused)
{
    // The SUB case would copy EAX into EDX and so lose the subtrahend before using it. IMUL with
    // the same registers is accepted above because its factors can be swapped.
    struct Case {
        const char *name;
        uop_t u;
    } cases[] = {
        {"XOR into another register", make(UOP_XOR, 3 | L, 0 | L, 2 | L)},
        {"OR_IMM into another register", make(UOP_OR_IMM, 3 | L, 0 | L)},
        {"SUB whose copy would overwrite b", make(UOP_SUB, 2 | L, 0 | L, 2 | L)},
        {"ADD of mixed widths", make(UOP_ADD, 0 | L, 0 | W, 2 | L)},
        {"compare-and-jump on bytes by immediate", make(UOP_CMP_IMM_JZ_DEST, 0xFF, 0 | IREG_SIZE_B)},
        {"quad load by absolute address (no such routine)", make(UOP_MEM_LOAD_ABS, 6 | Q, 0 | L)},
        {"double stored through the integer store", make(UOP_MEM_STORE_REG, 0xFF, 0 | L, 2 | L, 6 | IREG_SIZE_D)},
        {"immediate into an XMM register", make(UOP_MOV_IMM, 6 | Q, 0xFF)},
    };
    for (Case &c : cases) {
        // Cleared per case, so that one refusal cannot make the next case pass.
        fatal_clear();
        begin_emit();
        uop_handlers[c.u.type & UOP_MASK](blk, &c.u);
        EXPECT_EQ(tavo_fatal_stopped, 1) << c.name;
        // The refusal has to come before the first byte, leaving no half-written instruction.
        EXPECT_TRUE(emitted().empty()) << c.name;
    }
}

// The integer kinds and, from the floating-point handlers, the conversions, the
// floating-point memory forms and every x87, MMX and 3DNow! kind; the unused numbers stay null.
TEST_F(UopHandlerTest, TableHoldsEveryKindAndNoUnusedNumber)
{
    int filled = 0;
    for (int k = 0; k < UOP_MAX; k++)
        filled += uop_handlers[k] != nullptr;
    // The total notices a handler added or dropped anywhere in the table, while the two lists
    // below check particular slots.
    EXPECT_EQ(filled, 75 + 72);
    for (int k : {4, 12, 25, 78, 93, 110, 114, 138, 143})
        EXPECT_EQ(uop_handlers[k], nullptr) << k;
    for (int k : {23, 37, 38, 39, 71, 73, 74, 75, 90, 91, 92, 128, 129, 137, 144, 145, 167, 185, 186, 197})
        EXPECT_NE(uop_handlers[k], nullptr) << k;
}

} // namespace
