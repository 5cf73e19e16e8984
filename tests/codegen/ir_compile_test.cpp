// IR programs built with the constructors, compiled with codegen_ir_compile and run for
// real: arithmetic, guest memory, calls, forward jumps, loop unrolling, and the handling of
// internal errors during compilation.
#include <array>
#include <functional>
#include <string>

#include "codegen/codegen_backend_x86-64.h"
#include "core/mem.h"
#include "ir_fixture.h"

namespace {

using Regs8 = std::array<uint32_t, 8>;

// Snapshot of the guest registers in encoding order: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. In
// the arrays below index 1 is therefore ECX and index 3 is EBX.
Regs8 regs_now()
{
    Regs8 r;
    for (int i = 0; i < 8; i++)
        r[i] = cpu_state.regs[i].l;
    return r;
}
void set_regs(const Regs8 &r)
{
    for (int i = 0; i < 8; i++)
        cpu_state.regs[i].l = r[i];
}

// Adds to the IR fixture a way to run many programs in one test. Every program goes through the
// same block, so a table-driven test calls restart, sets the registers, builds uops into ir and
// then compiles.
class IrCompileTest : public IrTest {
protected:
    // A fresh translation into the same block.
    void restart()
    {
        // An error left by the previous program has to go first, since a compile with the error
        // still standing yields no code.
        fatal_clear();
        blk->flags |= BLOCK_COMPILED;
        // A failed compile leaves the block without its memory. Fetching a new piece here, and its
        // address into unit, lets a program follow one that failed.
        if (!blk->head_mem_block) {
            blk->head_mem_block = codegen_allocator_allocate(nullptr, 1);
            unit = codeblock_allocator_get_ptr(blk->head_mem_block);
        }
        start_translation();
    }
};

// Partial registers are the 32-bit register number combined with a size: B selects bits 0-7, BH
// bits 8-15 and W bits 0-15. Writes through them must leave the other bits of the register alone.
constexpr int AL = IREG_EAX | IREG_SIZE_B, AH = IREG_EAX | IREG_SIZE_BH;
constexpr int AX = IREG_EAX | IREG_SIZE_W, BX = IREG_EBX | IREG_SIZE_W;
constexpr int BL = IREG_EBX | IREG_SIZE_B, CL = IREG_ECX | IREG_SIZE_B;
constexpr int CX = IREG_ECX | IREG_SIZE_W, DH = IREG_EDX | IREG_SIZE_BH;

TEST_F(IrCompileTest, EmptyBlockIsPrologueThenEpilogue)
{
    compile();
    // The compiled bytes are copied before the reference is emitted, so the comparison does not
    // depend on where the second sequence is written.
    const Bytes got(unit, unit + block_pos);
    EXPECT_EQ(block_write_data, nullptr);
    begin_emit();
    codegen_backend_prologue(blk);
    codegen_backend_epilogue(blk);
    EXPECT_EQ(got, emitted());
    block_write_data = nullptr;
    // Distinct values in all eight registers show that an empty block neither loads nor stores a
    // wrong one.
    set_regs({1, 2, 3, 4, 5, 6, 7, 8});
    run();
    EXPECT_EQ(regs_now(), (Regs8{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Register programs against results computed here. Start: EAX..EDI = the values below.
TEST_F(IrCompileTest, IntegerProgramsGiveTheComputedResults)
{
    const Regs8 start{0x12345678, 0x00000003, 0x0000FF80, 0x80000001,
                      0x00001000, 0xFFFFFFFF, 0x00000040, 0x0000007F};
    // Builds the expected registers from start plus the listed index and value pairs. As whole
    // arrays are compared, a program that disturbs a register it does not list fails too.
    auto with = [&](std::initializer_list<std::pair<int, uint32_t>> changes) {
        Regs8 r = start;
        for (auto [i, v] : changes)
            r[i] = v;
        return r;
    };
    struct Case {
        const char *name;
        std::function<void(ir_data_t *)> build;
        Regs8 expect;
    } cases[] = {
        {"three-register add (LEA)",
         [](ir_data_t *ir) { uop_ADD(ir, IREG_EDX, IREG_EAX, IREG_EBX); },
         with({{2, 0x12345678 + 0x80000001}})},
        {"add in place, sub, and/or/xor",
         [](ir_data_t *ir) {
             // EAX becomes 1234567Bh here and is read again by the XOR at the end, which must see
             // this new value and not the one in the register's home. The SUB crosses the sign
             // boundary: 80000001h - 3 = 7FFFFFFEh.
             uop_ADD(ir, IREG_EAX, IREG_EAX, IREG_ECX);
             uop_SUB(ir, IREG_EBX, IREG_EBX, IREG_ECX);
             uop_AND_IMM(ir, IREG_ESI, IREG_EDX, 0xF0F0);
             uop_OR(ir, IREG_EDI, IREG_EDI, IREG_ECX);
             uop_XOR(ir, IREG_EBP, IREG_EBP, IREG_EAX);
         },
         with({{0, 0x1234567B}, {3, 0x7FFFFFFE}, {6, 0xF080}, {7, 0x7F},
               {5, 0xFFFFFFFF ^ 0x1234567B}})},
        {"immediates: add via LEA, sub, or, xor",
         [](ir_data_t *ir) {
             // Adding FFFFFFFFh wraps around: 3 + FFFFFFFFh = 2, with the destination different
             // from the source, which must stay 3.
             uop_ADD_IMM(ir, IREG_EDX, IREG_ECX, 0xFFFFFFFF);
             uop_SUB_IMM(ir, IREG_EAX, IREG_EAX, 0x78);
             uop_OR_IMM(ir, IREG_EBX, IREG_EBX, 0x10);
             uop_XOR_IMM(ir, IREG_EBP, IREG_EBP, 0xFFFF0000);
         },
         with({{2, 2}, {0, 0x12345600}, {3, 0x80000011}, {5, 0x0000FFFF}})},
        {"shifts by CL and by immediates",
         [](ir_data_t *ir) {
             // CL is 3, so EAX becomes 91A2B3C0h. The SAR copies the sign bit down (80000001h to
             // F8000000h) while the SHR fills with zeros (FFFFFFFFh to Fh). ROR by 8 carries bit 6
             // of ESI round to bit 30, which a plain shift would lose.
             uop_SHL(ir, IREG_EAX, IREG_EAX, CL);
             uop_SAR_IMM(ir, IREG_EBX, IREG_EBX, 4);
             uop_SHR_IMM(ir, IREG_EBP, IREG_EBP, 28);
             uop_ROL(ir, IREG_EDI, IREG_EDI, CL);
             uop_ROR_IMM(ir, IREG_ESI, IREG_ESI, 8);
         },
         with({{0, 0x12345678u << 3}, {3, 0xF8000000}, {5, 0xF}, {7, 0x7F << 3},
               {6, 0x40000000}})},
        {"byte and word parts: AH, BL, DH, AX",
         [](ir_data_t *ir) {
             uop_ADD(ir, AH, AH, BL);   // 0x56 + 0x01
             uop_MOV_IMM(ir, DH, 0xAB); // EDX 0xFF80 -> 0xAB80
             // The borrow must stop at bit 15: ECX goes from 00000003h to 0000FFFFh and not to
             // FFFFFFFFh.
             uop_SUB_IMM(ir, CX, CX, 4); // 3 - 4 in CX only
             uop_XOR_IMM(ir, BX, BX, 0xFFFF);
         },
         with({{0, 0x12345778}, {2, 0xAB80}, {1, 0xFFFF}, {3, 0x8000FFFE}})},
        {"extensions and scaled index",
         [](ir_data_t *ir) {
             uop_MOVSX(ir, IREG_ESI, DH);          // 0xFF -> -1
             uop_MOVZX(ir, IREG_EDI, AX);          // 0x5678
             // A sign extension to 16 bits replaces only the low word, so the 8000h in the upper
             // half of EBX stays.
             uop_MOVSX(ir, BX, AL);                // 0x78 -> 0x0078
             // ESP + (ECX shifted left by 2) = 1000h + 0Ch = 100Ch.
             uop_ADD_LSHIFT(ir, IREG_EBP, IREG_ESP, IREG_ECX, 2);
         },
         with({{6, 0xFFFFFFFF}, {7, 0x5678}, {3, 0x80000078}, {5, 0x100C}})},
        {"copies: rename of a finished source and a real move",
         [](ir_data_t *ir) {
             // TEMP0 is changed right after the copy while EAX is expected to keep 12345678h, so
             // the copy must not end up sharing a register that the ADD then modifies.
             uop_MOV(ir, IREG_TEMP0, IREG_EAX);
             uop_ADD_IMM(ir, IREG_TEMP0, IREG_TEMP0, 1);
             uop_MOV(ir, IREG_EBX, IREG_TEMP0); // last read: relabel
             uop_MOV(ir, IREG_ECX, IREG_EDX);   // EDX read again below
             uop_ADD(ir, IREG_EDI, IREG_EDI, IREG_EDX);
         },
         with({{3, 0x12345679}, {1, 0xFF80}, {7, 0x7F + 0xFF80}})},
        {"copies whose source is in no host register: loaded into the destination's",
         [](ir_data_t *ir) {
             uop_MOV(ir, IREG_ECX, IREG_EDX);           // EDX read again below
             uop_ADD_IMM(ir, IREG_EBX, IREG_EDX, 2);    // EDX in no register again
             uop_SUB_IMM(ir, IREG_EAX, IREG_EAX, 8);    // the source is the destination
             uop_ADD(ir, IREG_ESI, IREG_EDI, IREG_ESP); // the second source in its own
             uop_MOV(ir, IREG_EBP, IREG_EBX);           // EBX in a register: a move
             // Both operands are the same register: FF80h + 2 * FF80h = 2FE80h.
             uop_ADD_LSHIFT(ir, IREG_EDI, IREG_ECX, IREG_ECX, 1);
         },
         with({{1, 0xFF80}, {3, 0xFF82}, {0, 0x12345670}, {6, 0x107F}, {5, 0xFF82}, {7, 0x2FE80}})},
        {"immediate into a register nobody reads",
         [](ir_data_t *ir) { uop_MOV_IMM(ir, IREG_ESP, 0xCAFEF00D); },
         with({{4, 0xCAFEF00D}})},
    };
    // Registers are set after restart and before the program is built; the block reads them from
    // cpu_state when it runs.
    for (const Case &c : cases) {
        restart();
        set_regs(start);
        c.build(ir);
        compile_and_run();
        EXPECT_EQ(regs_now(), c.expect) << c.name;
    }
}

TEST_F(IrCompileTest, GuestMemoryThroughTheSharedRoutines)
{
    cpu_state.seg_ds.base = 0x2000;
    set_regs({0xDEADBEEF, 0, 0, 0x10, 0, 0, 0x30, 0});
    // Clearing the area makes the bytes next to each store known. The dword load from 2030h relies
    // on it: only its low byte is written, so EDI must read 0000005Ah.
    std::memset(ram + 0x2000, 0, 0x100);
    ram[0x2040] = 0x99;
    uop_MEM_STORE_REG(ir, IREG_DS_BASE, IREG_EBX, IREG_EAX);          // [0x2010] = EAX
    // This load stands between two stores to the same address. DX must be BEEFh from the first
    // one; 0304h would mean that the load had moved past the second.
    uop_MEM_LOAD_REG(ir, IREG_EDX | IREG_SIZE_W, IREG_DS_BASE, IREG_EBX); // DX = word
    uop_MEM_STORE_IMM_8(ir, IREG_DS_BASE, IREG_ESI, 0x5A);            // [0x2030]
    uop_MEM_STORE_IMM_32(ir, IREG_DS_BASE, IREG_EBX, 0x01020304);      // overwrite [0x2010]
    uop_MEM_LOAD_ABS(ir, CL, IREG_DS_BASE, 0x40);                      // CL = [0x2040]
    uop_MEM_LOAD_REG_OFFSET(ir, IREG_EDI, IREG_DS_BASE, IREG_EBX, 0x20); // [0x2030]
    // A word store: EFh and BEh land at 2050h and 2051h, and the byte at 2052h must stay 0.
    uop_MEM_STORE_ABS(ir, IREG_DS_BASE, 0x50, AX);                     // [0x2050] = 0xBEEF
    compile_and_run();
    uint32_t at10;
    std::memcpy(&at10, ram + 0x2010, 4);
    EXPECT_EQ(at10, 0x01020304u);
    EXPECT_EQ(cpu_state.regs[2].l, 0xBEEFu);
    EXPECT_EQ(ram[0x2030], 0x5A);
    EXPECT_EQ(cpu_state.regs[1].l, 0x99u);
    EXPECT_EQ(cpu_state.regs[7].l, 0x5Au);
    EXPECT_EQ(ram[0x2050], 0xEF);
    EXPECT_EQ(ram[0x2051], 0xBE);
    EXPECT_EQ(ram[0x2052], 0x00);
}

// 64-bit values in XMM registers: moves with the integer registers, logic, quad memory
// access (whose flush frees the XMM registers before the call).
TEST_F(IrCompileTest, QuadValuesInXmmRegisters)
{
    constexpr int MM0 = IREG_MM0 | IREG_SIZE_Q, MM1 = IREG_MM1 | IREG_SIZE_Q;
    constexpr int MM2 = IREG_MM2 | IREG_SIZE_Q;
    cpu_state.seg_ds.base = 0x3000;
    // The mask has ones above bit 31, where the zero-extended EAX has none. The AND gives
    // 80000000h, so a MOVZX that left anything in the upper half of MM0 would show there.
    cpu_state.MM[1].q = 0xFFFF0000FFFF0000ull;
    cpu_state.MM[2].q = 0;
    const uint64_t mem = 0x1122334455667788ull;
    std::memcpy(ram + 0x3008, &mem, 8);
    set_regs({0x8000F00F, 0, 0, 0, 0, 0, 0x8, 0});
    uop_MOVZX(ir, MM0, IREG_EAX);           // MM0 = EAX zero-extended
    uop_AND(ir, MM1, MM1, MM0);             // MM1 &= MM0
    uop_MOVZX(ir, IREG_EBX, MM1);           // EBX = low dword of MM1
    uop_MEM_LOAD_REG(ir, MM2, IREG_DS_BASE, IREG_ESI); // MM2 = [0x3008]
    uop_XOR(ir, MM2, MM2, MM0);
    // The address is DS base 3000h + ESI 8 + offset 8 = 3010h, just behind the quad that was
    // loaded from 3008h.
    uop_MEM_STORE_REG_OFFSET(ir, IREG_DS_BASE, IREG_ESI, 8, MM2); // [0x3010] = MM2
    compile_and_run();
    EXPECT_EQ(cpu_state.MM[0].q, 0x8000F00Full);
    EXPECT_EQ(cpu_state.MM[1].q, 0x0000000080000000ull);
    EXPECT_EQ(cpu_state.regs[3].l, 0x80000000u);
    EXPECT_EQ(cpu_state.MM[2].q, mem ^ 0x8000F00Full);
    uint64_t stored;
    std::memcpy(&stored, ram + 0x3010, 8);
    EXPECT_EQ(stored, mem ^ 0x8000F00Full);
}

// x87 registers: addressed directly in a block translated with a fixed TOP, through the
// TOP delta stored by the prologue otherwise; doubles also pass through a frame slot.
TEST_F(IrCompileTest, X87RegistersFollowTheTopOfTheBlock)
{
    // Each row pairs the kind of block with the TOP it is entered with. The slots follow from (TOP
    // + i) & 7: with TOP 7, ST0 is slot 7, ST1 wraps to slot 0 and ST2 is slot 1.
    struct Case {
        uint16_t flags;
        int run_top;          // cpu_state.TOP when the block runs (translated with TOP 0)
        int src_slot, dst_slot; // physical ST slots of IREG_ST0 and IREG_ST1 at run time
    } cases[] = {
        {BLOCK_FIXED_TOP | BLOCK_USES_FPU_STACK, 0, 0, 1},
        {BLOCK_USES_FPU_STACK, 2, 2, 3},
        {BLOCK_USES_FPU_STACK, 7, 7, 0},
    };
    for (const Case &c : cases) {
        restart();
        // This replaces whatever flags restart left, so BLOCK_COMPILED has to be put back along
        // with those of the row. It must happen before the uops are built and compiled.
        blk->flags = uint16_t(c.flags | BLOCK_COMPILED);
        blk->TOP = 0;
        // The value tells the slot it came from: 102.0 in a destination means that slot 2 was
        // read.
        for (int i = 0; i < 8; i++)
            cpu_state.ST[i] = 100.0 + i;
        cpu_state.TOP = c.run_top;
        uop_MOV(ir, IREG_TEMP0_D | IREG_SIZE_D, IREG_ST0 | IREG_SIZE_D);
        uop_NOP_BARRIER(ir); // the temporary still has reads: it goes to its frame slot
        uop_MOV(ir, IREG_ST1 | IREG_SIZE_D, IREG_TEMP0_D | IREG_SIZE_D);
        uop_MOV(ir, IREG_ST2 | IREG_SIZE_D, IREG_TEMP0_D | IREG_SIZE_D);
        compile_and_run();
        const int s = c.src_slot;
        EXPECT_EQ(cpu_state.ST[c.dst_slot], 100.0 + s) << "TOP " << c.run_top;
        EXPECT_EQ(cpu_state.ST[(c.dst_slot + 1) & 7], 100.0 + s) << "TOP " << c.run_top;
        EXPECT_EQ(cpu_state.ST[s], 100.0 + s);
    }
}

uint32_t seen_arg;
void take_arg(uint32_t v) { seen_arg = v; }

TEST_F(IrCompileTest, HostAddressesAndHostCalls)
{
    cpu_state.flags_res = 0xA1B2C3D4;
    cpu_state.flags_op2 = 0x0000F00D;
    // Starts as null so that finding seg_es there afterwards proves the block's store.
    cpu_state.ea_seg = nullptr;
    set_regs({0xFFFF, 0x11111111, 0x22222222, 0x33333333, 0x1234ABCD, 0, 0, 0});
    seen_arg = 0;
    uop_MOV_REG_PTR(ir, IREG_EAX, &cpu_state.flags_res);
    uop_MOVZX_REG_PTR_8(ir, IREG_ECX, &cpu_state.flags_res);
    // Byte 1 of A1B2C3D4h is C3h. It replaces bits 8-15 of EDX alone: 22222222h becomes 2222C322h.
    uop_MOVZX_REG_PTR_8(ir, DH, reinterpret_cast<uint8_t *>(&cpu_state.flags_res) + 1);
    uop_MOVZX_REG_PTR_16(ir, IREG_EBX, &cpu_state.flags_op2);
    uop_MOVZX_REG_PTR_16(ir, BX, &cpu_state.flags_res);
    uop_MOV_PTR(ir, IREG_EA_SEG, &cpu_state.seg_es);
    uop_gen_pointer_imm(UOP_STORE_PTR_IMM, ir, &cpu_state.flags_op1, 0x55AA55AA);
    // The immediate is wider than the store; only its low byte, FFh, may reach ssegs.
    uop_gen_pointer_imm(UOP_STORE_PTR_IMM_8, ir, &cpu_state.ssegs, 0x1FF);
    // ESP holds 1234ABCDh but the argument is its low word, so the callee, which takes 32 bits,
    // must see 0000ABCDh with the upper half cleared.
    uop_LOAD_FUNC_ARG_REG(ir, 0, IREG_ESP | IREG_SIZE_W);
    uop_CALL_FUNC(ir, reinterpret_cast<void *>(&take_arg));
    compile_and_run();
    EXPECT_EQ(cpu_state.regs[0].l, 0xA1B2C3D4u);
    EXPECT_EQ(cpu_state.regs[1].l, 0xD4u);
    EXPECT_EQ(cpu_state.regs[2].l, 0x2222C322u);
    EXPECT_EQ(cpu_state.regs[3].l, 0x0000C3D4u); // F00D, then the low word replaced
    EXPECT_EQ(cpu_state.ea_seg, &cpu_state.seg_es);
    EXPECT_EQ(cpu_state.flags_op1, 0x55AA55AAu);
    EXPECT_EQ(cpu_state.ssegs, 0xFF);
    EXPECT_EQ(seen_arg, 0xABCDu); // zero-extended word argument
}

// Segment checks leave through the #GP exit when their condition holds; the uops after
// them run only when it does not.
TEST_F(IrCompileTest, ChecksLeaveThroughTheGeneralProtectionExit)
{
    // Every limit is tried on both sides: 5 against 10 faults and 10 against 10 does not, 10000h
    // against FFFFh faults and FFFFh against FFFFh does not. The comparisons are unsigned.
    struct Case {
        const char *name;
        uint32_t eax, ebx;
        std::function<void(ir_data_t *)> check;
        bool faults;
    } cases[] = {
        {"JZ on the null base", 0xFFFFFFFF, 0,
         [](ir_data_t *ir) { uop_CMP_IMM_JZ(ir, IREG_EAX, 0xFFFFFFFF, codegen_gpf_rout); }, true},
        {"JZ on another base", 0x1000, 0,
         [](ir_data_t *ir) { uop_CMP_IMM_JZ(ir, IREG_EAX, 0xFFFFFFFF, codegen_gpf_rout); }, false},
        {"JB below the low limit", 5, 10,
         [](ir_data_t *ir) { uop_CMP_JB(ir, IREG_EAX, IREG_EBX, codegen_gpf_rout); }, true},
        {"JB at the low limit", 10, 10,
         [](ir_data_t *ir) { uop_CMP_JB(ir, IREG_EAX, IREG_EBX, codegen_gpf_rout); }, false},
        {"JNBE above the high limit", 0x10000, 0xFFFF,
         [](ir_data_t *ir) { uop_CMP_JNBE(ir, IREG_EAX, IREG_EBX, codegen_gpf_rout); }, true},
        {"JNBE at the high limit", 0xFFFF, 0xFFFF,
         [](ir_data_t *ir) { uop_CMP_JNBE(ir, IREG_EAX, IREG_EBX, codegen_gpf_rout); }, false},
    };
    for (const Case &c : cases) {
        restart();
        set_regs({c.eax, 0, 0, c.ebx, 0, 0, 0, 0});
        cpu_state.abrt = 0;
        c.check(ir);
        // The witness for the path taken: ECX starts at 0 and becomes 1 only if the block goes on
        // after the check. abrt 13 with ECX 1 would mean that the fault was raised but the block
        // did not leave.
        uop_MOV_IMM(ir, IREG_ECX, 1);
        compile_and_run();
        EXPECT_EQ(cpu_state.abrt, c.faults ? 13 : 0) << c.name;
        EXPECT_EQ(cpu_state.regs[1].l, c.faults ? 0u : 1u) << c.name;
        // abrt lives in the global state, so it is cleared again for whatever runs next.
        cpu_state.abrt = 0;
    }
}

uint32_t seen_fetchdat;
int handler_result;
// Stands in for an instruction handler: it records the argument and returns the result chosen by
// the test. The block must go on after 0 and leave after anything else.
int fake_handler(uint32_t fetchdat)
{
    seen_fetchdat = fetchdat;
    return handler_result;
}
uint32_t give_1234() { return 0x1234; }

TEST_F(IrCompileTest, InterpreterCallLeavesTheBlockOnNonZero)
{
    // Both outcomes start from zeroed registers, so EBX is 5 when the block went on and 0 when it
    // left at the call.
    for (int result : {0, 1}) {
        restart();
        set_regs({});
        handler_result = result;
        seen_fetchdat = 0;
        uop_LOAD_FUNC_ARG_IMM(ir, 0, 0x778899);
        uop_CALL_INSTRUCTION_FUNC(ir, reinterpret_cast<void *>(&fake_handler));
        uop_MOV_IMM(ir, IREG_EBX, 5);
        compile_and_run();
        EXPECT_EQ(seen_fetchdat, 0x778899u);
        EXPECT_EQ(cpu_state.regs[3].l, result ? 0u : 5u) << "handler result " << result;
    }
}

uint32_t seen_oldpc, seen_pc;
// Reads oldpc and pc at the moment of the call, which is when a handler needs them; looking at
// cpu_state after the block would also accept a store made too late. Returning 0 keeps the block
// going.
int record_pc(uint32_t)
{
    seen_oldpc = cpu_state.oldpc;
    seen_pc = cpu_state.pc;
    return 0;
}

// EIP and the instruction start are stored only where they are read: a handler, a fault of a
// check, the block's exit. Each program writes them, branches inside the block on EAX (and EBX),
// and then reads them one of those ways; every path must read the values it last wrote.
TEST_F(IrCompileTest, HeldInstructionStartReachesEveryReaderOnEveryPath)
{
    // HANDLER appends a call that samples the two fields during the block. CHECK_FAULT and
    // BLOCK_END look at cpu_state after the block has left, with abrt 13 expected for the first
    // and 0 for the second.
    enum Reader { HANDLER, CHECK_FAULT, BLOCK_END };
    struct Case {
        const char *name;
        std::function<void(ir_data_t *)> build; // up to the read
        Reader reader;
        // Expected oldpc and pc for EAX = 0 / EAX != 0 (EBX = 1 in the second row of pairs).
        uint32_t oldpc[2], pc[2];
    };
    // Taken when EAX is not 0, so the run's taken value is both EAX and the index into the
    // expected pairs. The returned uop index is needed to set the jump's destination once it is
    // known.
    auto jnz_eax = [](ir_data_t *ir) { return uop_CMP_IMM_JNZ_DEST(ir, IREG_EAX, 0); };
    const Case cases[] = {
        {"both paths keep the start", [&](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_OLDPC, 0x11);
             uop_MOV_IMM(ir, IREG_PC, 0x12);
             const int j = jnz_eax(ir);
             uop_MOV_IMM(ir, IREG_ECX, 5);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_MOV_IMM(ir, IREG_EBX, 1);
         }, HANDLER, {0x11, 0x11}, {0x12, 0x12}},
        {"the fall-through writes another start", [&](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_OLDPC, 0x11);
             const int j = jnz_eax(ir);
             // The two paths meet with different starts, so neither value may be assumed behind
             // the target: 22h is right after the fall-through and 11h after the jump.
             uop_MOV_IMM(ir, IREG_OLDPC, 0x22);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_MOV_IMM(ir, IREG_EBX, 1);
         }, HANDLER, {0x22, 0x11}, {0, 0}},
        {"a branch's exit falls through", [&](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_OLDPC, 0x11);
             uop_MOV_IMM(ir, IREG_PC, 0x40);
             const int j = jnz_eax(ir);
             // The fall-through path leaves by itself with 98h and 99h. These writes must not
             // reach the jumped path, which carries 11h and 40h to the normal end of the block.
             uop_MOV_IMM(ir, IREG_OLDPC, 0x98);
             uop_MOV_IMM(ir, IREG_PC, 0x99);
             uop_JMP(ir, codegen_exit_rout);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_MOV_IMM(ir, IREG_ECX, 7);
         }, BLOCK_END, {0x98, 0x11}, {0x99, 0x40}},
        {"two jumps with different starts", [&](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_OLDPC, 0x11);
             const int j1 = jnz_eax(ir);
             uop_MOV_IMM(ir, IREG_OLDPC, 0x22);
             const int j2 = uop_CMP_IMM_JNZ_DEST(ir, IREG_EBX, 0);
             // Never reached when run: with EAX 0 the second jump is taken because EBX is 1, and
             // with EAX 1 the first is. The values arriving at the common target are therefore 22h
             // and 11h, and 33h must not appear.
             uop_MOV_IMM(ir, IREG_OLDPC, 0x33);
             uop_JMP(ir, codegen_exit_rout);
             ir->uops[j1].jump_dest_uop = ir->uops[j2].jump_dest_uop = ir->wr_pos;
             uop_MOV_IMM(ir, IREG_ECX, 7);
         }, HANDLER, {0x22, 0x11}, {0, 0}},
        {"a check faults after the paths meet", [&](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_OLDPC, 0x11);
             uop_MOV_IMM(ir, IREG_PC, 0x12);
             const int j = jnz_eax(ir);
             uop_MOV_IMM(ir, IREG_ECX, 5);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_MOV_IMM(ir, IREG_EBX, 1);
             // EDX is 0 in these runs, so this check faults on both paths and the fault must find
             // 11h and 12h already stored.
             uop_CMP_IMM_JZ(ir, IREG_EDX, 0, codegen_gpf_rout);
         }, CHECK_FAULT, {0x11, 0x11}, {0x12, 0x12}},
    };
    for (const Case &c : cases)
        for (int taken = 0; taken < 2; taken++) {
            restart();
            // EBX = 1: the second jump of a case is taken when the first is not.
            set_regs({uint32_t(taken), 0, 0, 1, 0, 0, 0, 0});
            cpu_state.abrt = 0;
            cpu_state.oldpc = cpu_state.pc = 0;
            // A value that no case expects, so a handler that was never called cannot pass for one
            // that saw the right start.
            seen_oldpc = seen_pc = 0xFFFFFFFF;
            c.build(ir);
            if (c.reader == HANDLER) {
                uop_LOAD_FUNC_ARG_IMM(ir, 0, 0);
                uop_CALL_INSTRUCTION_FUNC(ir, reinterpret_cast<void *>(&record_pc));
            }
            compile_and_run();
            const std::string name = std::string(c.name) + (taken ? ", jump taken" : ", jump not taken");
            if (c.reader == HANDLER) {
                EXPECT_EQ(seen_oldpc, c.oldpc[taken]) << name;
                // For the handler cases an expected pc of 0 means that the program writes no pc,
                // and the comparison is left out.
                if (c.pc[taken]) {
                    EXPECT_EQ(seen_pc, c.pc[taken]) << name;
                }
            } else {
                EXPECT_EQ(cpu_state.abrt, c.reader == CHECK_FAULT ? 13 : 0) << name;
                EXPECT_EQ(cpu_state.oldpc, c.oldpc[taken]) << name;
                EXPECT_EQ(cpu_state.pc, c.pc[taken]) << name;
            }
            cpu_state.abrt = 0;
        }
}

TEST_F(IrCompileTest, CallResultAndSegmentLoad)
{
    // EAX is both the selector for the segment load and the value read again afterwards. The base
    // of 12340h is the selector 1234h shifted left by 4.
    set_regs({0x1234, 0, 0, 0, 0, 0, 0, 0});
    uop_CALL_FUNC_RESULT(ir, IREG_TEMP0, reinterpret_cast<void *>(&give_1234));
    uop_ADD_IMM(ir, IREG_EDX, IREG_TEMP0, 1);
    // The selector stays in a host register across loadseg's call, which does not keep it:
    // the read after it must come from the home.
    uop_LOAD_SEG(ir, &cpu_state.seg_es, AX);
    uop_MOV(ir, IREG_EBX, IREG_EAX);
    compile_and_run();
    EXPECT_EQ(cpu_state.regs[2].l, 0x1235u);
    EXPECT_EQ(cpu_state.seg_es.base, 0x12340u);
    EXPECT_EQ(cpu_state.regs[3].l, 0x1234u);
}

// The reference for the compare-and-jump uops, worked out in C++ and apart from the host's flags.
// The default stands for JNLE, so a further uop type needs a case of its own or it would be judged
// as signed greater.
bool condition(uint32_t type, uint32_t a, uint32_t b)
{
    const int32_t sa = int32_t(a), sb = int32_t(b);
    // Signed overflow of a - b: the operands differ in sign and the result differs in sign from a.
    // For 80000000h - 1 the result is 7FFFFFFFh, both XORs have bit 31 set and the value is true.
    const bool ovf = ((a ^ b) & (a ^ (a - b))) >> 31;
    switch (type) {
    case UOP_CMP_JB_DEST: return a < b;
    case UOP_CMP_JNB_DEST: return a >= b;
    case UOP_CMP_JO_DEST: return ovf;
    case UOP_CMP_JNO_DEST: return !ovf;
    case UOP_CMP_JZ_DEST: return a == b;
    case UOP_CMP_JNZ_DEST: return a != b;
    case UOP_CMP_JL_DEST: return sa < sb;
    case UOP_CMP_JNL_DEST: return sa >= sb;
    case UOP_CMP_JBE_DEST: return a <= b;
    case UOP_CMP_JNBE_DEST: return a > b;
    case UOP_CMP_JLE_DEST: return sa <= sb;
    default: return sa > sb; // JNLE
    }
}

TEST_F(IrCompileTest, CompareAndJumpSkipsExactlyWhenTheConditionHolds)
{
    const uint32_t types[] = {UOP_CMP_JB_DEST, UOP_CMP_JNB_DEST, UOP_CMP_JO_DEST,
                              UOP_CMP_JNO_DEST, UOP_CMP_JZ_DEST, UOP_CMP_JNZ_DEST,
                              UOP_CMP_JL_DEST, UOP_CMP_JNL_DEST, UOP_CMP_JBE_DEST,
                              UOP_CMP_JNBE_DEST, UOP_CMP_JLE_DEST, UOP_CMP_JNLE_DEST};
    // The last two pairs overflow as signed subtractions and order differently by sign: 80000000h
    // is above 1 unsigned but below it signed, and 7FFFFFFFh is below FFFFFFFFh unsigned but above
    // it signed. They tell JB from JL and exercise JO.
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {5, 7}, {7, 5}, {5, 5}, {0x80000000, 1}, {0x7FFFFFFF, 0xFFFFFFFF}};
    for (uint32_t type : types)
        for (auto [a, b] : pairs) {
            restart();
            set_regs({a, 0, 0, b, 0, 0, 0, 0});
            const int j = uop_CMP_JX_DEST(type, ir, IREG_EAX, IREG_EBX);
            // The one uop between the jump and its target. ECX stays 0 when the jump is taken; EDX
            // must become 2 either way, which shows that the target itself was not skipped.
            uop_MOV_IMM(ir, IREG_ECX, 1);
            ir->uops[j].jump_dest_uop = ir->wr_pos;
            uop_MOV_IMM(ir, IREG_EDX, 2);
            compile_and_run();
            EXPECT_EQ(cpu_state.regs[1].l, condition(type, a, b) ? 0u : 1u)
                << std::hex << "type " << type << " a " << a << " b " << b;
            EXPECT_EQ(cpu_state.regs[2].l, 2u);
        }

    // Word and byte compares, immediate compares and sign tests, jumping to the block end.
    struct Case {
        // The operands are chosen so that a compare of the wrong width gives the other answer:
        // 10005h and 80000005h are equal only as words, and 85h is negative only as a byte.
        const char *name;
        uint32_t eax, ebx;
        std::function<int(ir_data_t *)> jump;
        bool taken;
    } cases[] = {
        {"CMP16 equal low words", 0x10005, 0x80000005,
         [](ir_data_t *ir) { return uop_CMP_JX_DEST(UOP_CMP_JZ_DEST, ir, AX, BX); }, true},
        {"CMP8 AH below BL", 0x10005, 0x85,
         [](ir_data_t *ir) { return uop_CMP_JX_DEST(UOP_CMP_JB_DEST, ir, AH, BL); }, true},
        {"CMP8 AH not below BL", 0x9005, 0x85,
         [](ir_data_t *ir) { return uop_CMP_JX_DEST(UOP_CMP_JB_DEST, ir, AH, BL); }, false},
        {"imm JZ word", 0x10005, 0, [](ir_data_t *ir) { return uop_CMP_IMM_JZ_DEST(ir, AX, 5); }, true},
        {"imm JNZ dword", 0x10005, 0,
         [](ir_data_t *ir) { return uop_CMP_IMM_JNZ_DEST(ir, IREG_EAX, 0x10005); }, false},
        {"JS on a negative byte", 0, 0x85, [](ir_data_t *ir) { return uop_TEST_JS_DEST(ir, BL); }, true},
        {"JNS on a negative dword", 0, 0x80000000,
         [](ir_data_t *ir) { return uop_TEST_JNS_DEST(ir, IREG_EBX); }, false},
    };
    for (const Case &c : cases) {
        restart();
        set_regs({c.eax, 0, 0, c.ebx, 0, 0, 0, 0});
        const int j = c.jump(ir);
        uop_MOV_IMM(ir, IREG_ECX, 1);
        // The destination is one past the last uop, an index at which no uop exists, so the jump
        // has to be resolved to the code that ends the block.
        ir->uops[j].jump_dest_uop = ir->wr_pos; // the end of the block
        compile_and_run();
        EXPECT_EQ(cpu_state.regs[1].l, c.taken ? 0u : 1u) << c.name;
    }
}

// A jump that lands on another jump must be patched once: the second jump's list link
// holds the first one when it is itself queued for its own target.
TEST_F(IrCompileTest, JumpOntoAJumpLandsThere)
{
    for (uint32_t eax : {0u, 1u}) {
        restart();
        set_regs({eax, 0, 0, 0, 0, 0, 0, 0});
        const int j1 = uop_CMP_IMM_JNZ_DEST(ir, IREG_EAX, 0); // taken when EAX != 0
        uop_MOV_IMM(ir, IREG_ECX, 5);
        // wr_pos is the index the next uop will get, so this makes the second jump itself the
        // destination of the first.
        ir->uops[j1].jump_dest_uop = ir->wr_pos;
        const int j2 = uop_CMP_IMM_JZ_DEST(ir, IREG_EDX, 1); // never taken (EDX = 0)
        uop_MOV_IMM(ir, IREG_EBX, 1);
        ir->uops[j2].jump_dest_uop = ir->wr_pos;
        uop_MOV_IMM(ir, IREG_ESI, 2);
        compile_and_run();
        EXPECT_EQ(cpu_state.regs[1].l, eax ? 0u : 5u);
        // EBX must be set on both paths: control that arrives through the first jump still has to
        // execute the second, find EDX different from 1 and fall through.
        EXPECT_EQ(cpu_state.regs[3].l, 1u) << "EAX " << eax;
        EXPECT_EQ(cpu_state.regs[6].l, 2u);
    }
}

TEST_F(IrCompileTest, DeadUopIsRemovedAndAJumpToItLandsOnTheNextLiveOne)
{
    for (uint32_t eax : {0u, 7u}) {
        restart();
        set_regs({eax, 0, 0, 0, 0, 0, 0, 0});
        cpu_state.flags_op = 0;
        const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
        uop_MOV_IMM(ir, IREG_ECX, 1);
        ir->uops[j].jump_dest_uop = ir->wr_pos;
        // The same index as the jump's destination: the uop that will be removed is the very one
        // the jump points at.
        const int dead = ir->wr_pos;
        uop_MOV_IMM(ir, IREG_FLAGS_OP, 3); // overwritten unread
        uop_MOV_IMM(ir, IREG_FLAGS_OP, 4);
        compile_and_run();
        EXPECT_EQ(ir->uops[dead].type & UOP_MASK, UOP_REMOVED);
        // The removed uop keeps its place and its mark as a jump target. Were the mark lost with
        // the uop, the jump would have no position to be patched to; here it lands on the write of
        // 4, so FLAGS_OP is 4 on both paths.
        EXPECT_NE(ir->uops[dead].type & UOP_FLAG_JUMP_TARGET, 0u);
        EXPECT_EQ(cpu_state.flags_op, 4u);
        EXPECT_EQ(cpu_state.regs[1].l, eax ? 1u : 0u);
    }
}

// A register first loaded, or first written, on the path a forward jump skips is read after
// the jump's target: on the jumped path its host register holds something else, so the value
// read there must be the register's own on both paths. EAX = 0 takes the jumps (run both ways).
TEST_F(IrCompileTest, RegisterReadAfterAJumpTargetIsRightOnEveryPath)
{
    // Start values for all programs: ECX 30h, EDX 500h, EBX 7, ESI 60h, EBP and EDI 0. The ADD of
    // 0 into EDI serves to read EDX behind the target and show what was found there.
    struct Case {
        const char *name;
        std::function<void(ir_data_t *)> program; // EDI = the EDX seen after the target
        uint32_t edi_taken, edi_not_taken, esi_taken, esi_not_taken;
    } cases[] = {
        {"loaded in the skipped part",
         [](ir_data_t *ir) {
             const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             // On the fall-through path this loads EDX into a host register. The jumped path never
             // did, so the read behind the target cannot rely on that register.
             uop_ADD_IMM(ir, IREG_ESI, IREG_EDX, 1);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_ADD_IMM(ir, IREG_EDI, IREG_EDX, 0);
         },
         0x500, 0x500, 0x60, 0x501},
        {"written in the skipped part",
         [](ir_data_t *ir) {
             const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             // Here the fall-through changes EDX itself, to 60h + 5 = 65h. The new value has to be
             // readable behind the target, while the jumped path must still find 500h.
             uop_ADD_IMM(ir, IREG_EDX, IREG_ESI, 5);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_ADD_IMM(ir, IREG_EDI, IREG_EDX, 0);
         },
         0x500, 0x65, 0x60, 0x60},
        {"two jumps leaving with different registers loaded",
         [](ir_data_t *ir) {
             const int j1 = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             uop_ADD_IMM(ir, IREG_ESI, IREG_EDX, 1);
             const int j2 = uop_CMP_IMM_JZ_DEST(ir, IREG_EBX, 0); // never taken (EBX = 7)
             uop_ADD_IMM(ir, IREG_EBP, IREG_ECX, 1);
             // Both jumps share one target but leave with different registers loaded: EDX and ECX
             // are not yet loaded by the skipped code at the first jump, and only EDX is at the
             // second. The sum 500h + 30h must come out the same on either run.
             ir->uops[j1].jump_dest_uop = ir->uops[j2].jump_dest_uop = ir->wr_pos;
             uop_ADD(ir, IREG_EDI, IREG_EDX, IREG_ECX);
         },
         0x530, 0x530, 0x60, 0x501},
        {"the path before the target leaves the block",
         [](ir_data_t *ir) {
             const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             uop_ADD_IMM(ir, IREG_ESI, IREG_EDX, 1);
             // Nothing falls through to the target, so it is reached from the jump alone. With EAX
             // 1 the block leaves here and EDI keeps its starting 0.
             uop_JMP(ir, codegen_exit_rout);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_ADD_IMM(ir, IREG_EDI, IREG_EDX, 0);
         },
         0x500, 0, 0x60, 0x501},
        {"a register kept by both paths",
         [](ir_data_t *ir) {
             // EDX is read before the jump, so both paths reach the target with it already loaded,
             // and the value must be 500h whether it is kept or loaded again.
             uop_ADD_IMM(ir, IREG_ESI, IREG_EDX, 1);
             const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             uop_ADD_IMM(ir, IREG_EBP, IREG_ECX, 1);
             ir->uops[j].jump_dest_uop = ir->wr_pos;
             uop_ADD_IMM(ir, IREG_EDI, IREG_EDX, 0);
         },
         0x500, 0x500, 0x501, 0x501},
    };
    for (const Case &c : cases)
        for (uint32_t eax : {0u, 1u}) {
            restart();
            set_regs({eax, 0x30, 0x500, 7, 0, 0, 0x60, 0});
            c.program(ir);
            compile_and_run();
            EXPECT_EQ(cpu_state.regs[7].l, eax ? c.edi_not_taken : c.edi_taken) << c.name << ", EAX " << eax;
            EXPECT_EQ(cpu_state.regs[6].l, eax ? c.esi_not_taken : c.esi_taken) << c.name << ", EAX " << eax;
        }
}

// ---------------------------------------------------------------------------
// Loop unrolling

struct UnrollCase {
    const char *name;
    // body is the number of uops in the loop so far and TOP the x87 top recorded for its first
    // instruction. An expect of 0 stands for a refusal.
    int body, max_refcount, TOP;
    int expect;
};

TEST_F(IrCompileTest, UnrollDecisionBounds)
{
    const UnrollCase cases[] = {
        {"94 uops, refcount 20", 94, 20, 0, 10},
        {"94 uops, refcount 40", 94, 40, 0, 5},
        {"495 uops", 495, 1, 0, 0},
        {"refcount 101", 10, 101, 0, 0},
        {"other x87 TOP", 10, 1, 3, 0},
        {"small body caps at 10", 1, 1, 0, 10},
    };
    for (const UnrollCase &c : cases) {
        restart();
        cpu_state.TOP = 0;
        blk->ins = 1;
        // The loop starts at 100h with uop 5 and the branch sits at 110h behind body uops, so
        // wr_pos - 5 is the length of one copy. Uops before index 5 lie outside the loop and must
        // not be repeated, which codegen_unroll_start is checked for below.
        codegen_instructions[0] = {0x100, 0, &cpu_state.seg_ds, 0x300, 5, c.TOP};
        codegen_instructions[1] = {0x110, 0, &cpu_state.seg_ds, 0x300, 5 + c.body, 0};
        ir->wr_pos = 5 + c.body;
        // The count shrinks as versions are used up faster by each copy: the rows with 94 uops
        // allow 10 copies at a refcount of 20 and 5 at 40.
        max_version_refcount = c.max_refcount;
        cpu_state.oldpc = 0x110;
        const int r = codegen_can_unroll_full(blk, ir, 0x112, 0x100);
        EXPECT_EQ(r, c.expect ? 1 : 0) << c.name;
        EXPECT_EQ(codegen_unroll_count, c.expect) << c.name;
        if (c.expect) {
            EXPECT_EQ(codegen_unroll_start, 5) << c.name;
            EXPECT_EQ(codegen_unroll_first_instruction, 0) << c.name;
        }
    }
    // A target that is no recorded instruction is refused, unless it is the branch itself.
    restart();
    // One recorded instruction at 200h and the branch at 300h. 250h matches neither and is
    // refused; 300h is the branch, whose loop starts at the current wr_pos of 3 because it has no
    // uops yet.
    blk->ins = 0;
    codegen_instructions[0] = {0x200, 0, &cpu_state.seg_ds, 0x300, 0, 0};
    ir->wr_pos = 3;
    max_version_refcount = 1;
    cpu_state.oldpc = 0x300;
    EXPECT_EQ(codegen_can_unroll_full(blk, ir, 0x302, 0x250), 0);
    EXPECT_EQ(codegen_can_unroll_full(blk, ir, 0x302, 0x300), 1);
    EXPECT_EQ(codegen_unroll_start, 3);
}

// The loop "INC EAX; LOOP back" as the LOOP translator lays out its unrolled form: each
// copy counts down once and leaves with the fall-through offset when the count reaches 0;
// after the last copy the block ends at the loop start.
TEST_F(IrCompileTest, UnrolledLoopDecrementsTheCountOncePerIteration)
{
    // cx selects the count register and, with it, the op32 value recorded for the instructions.
    // The expected values describe the state after one run of the block, not after the whole loop.
    struct Case {
        bool cx; // 16-bit address size: the count is CX
        uint32_t ecx;
        uint32_t expect_ecx, expect_eax, expect_pc;
    };
    // Filled once the unroll count is known.
    auto run_loop = [&](const Case &c, int *count) {
        restart();
        set_regs({0, c.ecx, 0, 0, 0, 0, 0, 0});
        cpu_state.pc = 0;
        cpu_state.TOP = 0;
        // pc, op32 and ea_seg start with values that no case expects, so the checks at the end see
        // only what the block stored.
        cpu_state.op32 = 0;
        cpu_state.ea_seg = nullptr;
        const int cnt = c.cx ? CX : IREG_ECX;
        const uint32_t op32 = c.cx ? 0x100 : 0x300;
        blk->ins = 0;
        cpu_state.oldpc = 0x100;
        // Each instruction is recorded with wr_pos before its uops are added; the unroller takes
        // the start of the loop body from this entry.
        codegen_instructions[0] = {0x100, 0, &cpu_state.seg_ds, op32, ir->wr_pos, 0};
        uop_ADD_IMM(ir, IREG_EAX, IREG_EAX, 1);
        uop_MOV_IMM(ir, IREG_PC, 0x101);
        blk->ins = 1;
        cpu_state.oldpc = 0x101;
        codegen_instructions[1] = {0x101, 0, &cpu_state.seg_ds, op32, ir->wr_pos, 0};
        // Asked before the count-down is emitted, as the decision needs the uops of the body so
        // far. The assertion returns from this lambda alone, so a refusal leaves count as it was
        // and the caller goes on.
        ASSERT_EQ(codegen_can_unroll_full(blk, ir, 0x103, 0x100), 1);
        *count = codegen_unroll_count;
        uop_SUB_IMM(ir, cnt, cnt, 1);
        const int j = uop_CMP_IMM_JNZ_DEST(ir, cnt, 0);
        // The way out when the count has reached 0: pc becomes the address after the LOOP. The
        // jump above skips it while iterations remain.
        uop_MOV_IMM(ir, IREG_PC, 0x103);
        uop_JMP(ir, codegen_exit_rout);
        ir->uops[j].jump_dest_uop = ir->wr_pos;
        // Reached while the count is not 0. In the last copy this is the value the block ends
        // with, so the loop is entered again from its start.
        uop_MOV_IMM(ir, IREG_PC, 0x100);
        compile_and_run();
    };
    int count = 0;
    // A first run only to learn how many copies are made; its expected fields are not used.
    run_loop({false, 100, 0, 0, 0}, &count);
    ASSERT_GE(count, 2);
    const uint32_t n = uint32_t(count);
    // With a count of 10, for example, 100 iterations become 90 with EAX 10 and pc 100h, and an
    // ECX of exactly 10 must leave at 103h and not restart the loop. The CX rows carry bits above
    // 16 that must survive: 70064h becomes 7005Ah.
    const Case cases[] = {
        {false, 100, 100 - n, n, 0x100},        // all copies run, the block ends at the start
        {false, 3, 0, 3, 0x103},                // leaves in the third copy
        {false, n, 0, n, 0x103},                // leaves in the last copy
        {true, 0x50003, 0x50000, 3, 0x103},     // CX only
        {true, 0x70000 | 100, 0x70000 | (100 - n), n, 0x100},
    };
    for (const Case &c : cases) {
        run_loop(c, &count);
        EXPECT_EQ(cpu_state.regs[1].l, c.expect_ecx) << std::hex << "ECX " << c.ecx;
        EXPECT_EQ(cpu_state.regs[0].l, c.expect_eax) << std::hex << "ECX " << c.ecx;
        EXPECT_EQ(cpu_state.pc, c.expect_pc) << std::hex << "ECX " << c.ecx;
        EXPECT_EQ(cpu_state.op32, c.cx ? 0x100u : 0x300u);
        EXPECT_EQ(cpu_state.ea_seg, &cpu_state.seg_ds);
    }
}

// ---------------------------------------------------------------------------
// Internal errors: the machine stops and the half-compiled block is never run.

TEST_F(IrCompileTest, InternalErrorLeavesTheBlockWithoutCode)
{
    // Each program raises one internal error at a different stage, from a uop that cannot be
    // compiled to an error that stands before compiling begins. The message is matched in part,
    // enough to tell that the intended check fired.
    struct Case {
        const char *name;
        std::function<void(ir_data_t *)> build;
        const char *message;
    } cases[] = {
        {"kind without a handler", [](ir_data_t *ir) { uop_gen(0x5D, ir); },
         "!uop_handlers[uop->type & UOP_MASK] 0000005d"},
        {"jump backwards",
         [](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_ECX, 1);
             const int j = uop_CMP_IMM_JZ_DEST(ir, IREG_EAX, 0);
             // Uop 1 is sent back to uop 0. Destinations must lie ahead of their jump, so the
             // compiler has to refuse this one.
             ir->uops[j].jump_dest_uop = 0;
         },
         "codegen_ir_compile - jump 1 to uop 0"},
        {"handler refuses its operands",
         [](ir_data_t *ir) { uop_MOV_REG_PTR(ir, AX, &cpu_state.flags_op); },
         "MOV_REG_PTR 100"},
        {"copies overflow the buffer",
         [](ir_data_t *ir) {
             // 1000 uops in 10 copies would be far more than the buffer takes. The copying must
             // stop at the bound, which the check of wr_pos against UOP_NR_MAX confirms.
             for (int i = 0; i < 1000; i++)
                 uop_NOP_BARRIER(ir);
             codegen_ir_set_unroll(10, 0, 0);
         },
         "Exceeded uOP max"},
        {"error raised during translation",
         [](ir_data_t *ir) {
             uop_MOV_IMM(ir, IREG_EAX, 1);
             // Raised before compile is called, so compiling has to notice an error that is
             // already standing and give up the block as well.
             fatal("codegen_reg_write - version overflow\n");
         },
         "version overflow"},
    };
    for (const Case &c : cases) {
        // The previous case took the block's memory away, so from the second case on this also
        // allocates a new piece.
        restart();
        codegen_instructions[0] = {0, 0, &cpu_state.seg_ds, 0x300, 0, 0};
        c.build(ir);
        // Compiled but deliberately not run: after an error there is no code to enter.
        compile();
        EXPECT_EQ(tavo_fatal_stopped, 1) << c.name;
        EXPECT_NE(std::strstr(tavo_fatal_message, c.message), nullptr)
            << c.name << ": " << tavo_fatal_message;
        EXPECT_LE(ir->wr_pos, UOP_NR_MAX) << c.name;
        // A block given up has no code address, no memory and no compiled mark, so nothing that
        // looks at these fields can take it for a finished one.
        EXPECT_EQ(blk->data, nullptr) << c.name;
        EXPECT_EQ(blk->head_mem_block, nullptr) << c.name;
        EXPECT_EQ(blk->flags & BLOCK_COMPILED, 0) << c.name;
        EXPECT_EQ(block_write_data, nullptr) << c.name;
    }
}

} // namespace
