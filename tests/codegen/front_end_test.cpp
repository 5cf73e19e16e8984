// The front end of the recompiler at translation time: the dispatcher's interpreter-call
// fallback (prefixes, escapes, decode state, marks, the 50-instruction limit), the effective
// addresses it generates (compiled and run against the interpreter's decoder), the null-segment
// checks, the accumulators and the run-time immediate loaders; which forms the inline translators
// leave to the handler.
#include <random>

#include "codegen/codegen_accumulate.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_ops.h"
#include "codegen/codegen_reg.h"
#include "cpu/x86_ops.h"
#include "recompiler_fixture.h"

namespace {

using namespace recompiler_test;

constexpr uint32_t CODE = 0x10000; // CS 1000h

class FrontEndTest : public RecompilerTest {
protected:
    codeblock_t *block = nullptr;
    ir_data_t *ir = nullptr;

    // A recompile pass of a block at 1000:0000 holding code.
    void begin(const std::vector<uint8_t> &code, uint16_t flags = 0)
    {
        real_mode();
        poke(CODE, code);
        cpu_state.pc = 0;
        codegen_block_init(CODE);
        block = &codeblock[block_current];
        block->flags |= flags;
        codegen_block_start_recompile(block);
        ASSERT_EQ(tavo_fatal_stopped, 0) << tavo_fatal_message;
        ir = codegen_get_ir_data();
    }
    // The translation of the instruction at pc, as the loop's recompile body makes it; returns
    // its fetched bytes.
    uint32_t translate_only()
    {
        cpu_state.oldpc = cpu_state.pc;
        cpu_state.op32 = uint32_t(use32);
        cpu_state.ea_seg = &cpu_state.seg_ds;
        cpu_state.ssegs = 0;
        const uint32_t fetchdat = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
        codegen_generate_call(uint8_t(fetchdat), fetchdat >> 8, cpu_state.pc, cpu_state.pc - 1);
        return fetchdat;
    }
    // The loop's recompile body for the instruction at pc: translate, then interpret.
    void translate_one()
    {
        const uint32_t fetchdat = translate_only();
        x86_opcodes[((fetchdat & 0xFF) | cpu_state.op32) & 0x3FF](fetchdat >> 8);
    }
    // Compiles the uops made so far into the block and runs them.
    void compile_and_run()
    {
        codegen_accumulate_reset();
        codegen_ir_compile(ir, block);
        ASSERT_EQ(tavo_fatal_stopped, 0) << tavo_fatal_message;
        reinterpret_cast<void (*)()>(block->data)();
    }
    // Index of the first uop at or after `from` of the given type writing IR register reg.
    int find(uint32_t type, int reg, int from = 0) const
    {
        for (int i = from; i < ir->wr_pos; i++)
            if (ir->uops[i].type == type && (reg < 0 || (ir->uops[i].dest_reg_a.reg & 0xFF) == reg))
                return i;
        return -1;
    }
    const uop_t &uop(int i) const { return ir->uops[i]; }
    void *call_target(int from = 0) const
    {
        const int i = find(UOP_CALL_INSTRUCTION_FUNC, -1, from);
        return i < 0 ? nullptr : uop(i).p;
    }
};

void *handler(const x86_op_t *table, int index) { return reinterpret_cast<void *>(table[index]); }

TEST_F(FrontEndTest, FallbackStoresTheDecodeStateOnlyWhenItChanges)
{
    begin({0x27, 0x27, 0xF4}); // DAA has no translator
    translate_one();
    struct Step {
        uint32_t type;
        int reg;
    };
    const Step first[] = {{UOP_ADD_PTR_IMM, IREG_INVALID}, {UOP_ADD_PTR_IMM, IREG_INVALID},
                          {UOP_MOV_IMM, IREG_PC},         {UOP_MOV_IMM, IREG_OLDPC},
                          {UOP_MOV_IMM, IREG_OP32},       {UOP_MOV_PTR, IREG_EA_SEG},
                          {UOP_MOV_IMM, IREG_SSEGS},      {UOP_LOAD_FUNC_ARG0_IMM, IREG_INVALID},
                          {UOP_CALL_INSTRUCTION_FUNC, IREG_INVALID}};
    ASSERT_EQ(ir->wr_pos, int(std::size(first)));
    for (int i = 0; i < ir->wr_pos; i++) {
        EXPECT_EQ(uop(i).type, first[i].type) << i;
        EXPECT_EQ(uop(i).dest_reg_a.reg & 0xFF, first[i].reg) << i;
    }
    EXPECT_EQ(uop(0).p, static_cast<void *>(&cpu_state.recomp_ins));
    EXPECT_EQ(uop(0).imm_data, 1u);
    EXPECT_EQ(uop(1).p, static_cast<void *>(&cpu_state.cycles));
    EXPECT_LT(int32_t(uop(1).imm_data), 0); // the cycles the model charged, counted down
    EXPECT_EQ(uop(2).imm_data, 1u);         // pc after the opcode
    EXPECT_EQ(uop(3).imm_data, 0u);
    EXPECT_EQ(uop(6).dest_reg_a.reg, IREG_SSEGS | IREG_SIZE_B);
    EXPECT_EQ(uop(5).p, &cpu_state.seg_ds);
    EXPECT_EQ(uop(7).imm_data, 0xF427u); // the bytes after the opcode
    EXPECT_EQ(uop(8).p, handler(x86_dynarec_opcodes, 0x27));

    const int second = ir->wr_pos;
    translate_one();
    EXPECT_EQ(find(UOP_MOV_IMM, IREG_OP32, second), -1);
    EXPECT_EQ(find(UOP_MOV_PTR, IREG_EA_SEG, second), -1);
    EXPECT_EQ(find(UOP_MOV_IMM, IREG_SSEGS, second), -1);
    EXPECT_EQ(uop(find(UOP_MOV_IMM, IREG_PC, second)).imm_data, 2u);
    EXPECT_EQ(uop(find(UOP_MOV_IMM, IREG_OLDPC, second)).imm_data, 1u);
    EXPECT_EQ(block->ins, 2);
    EXPECT_EQ(codegen_instructions[1].pc, 1u);
    EXPECT_EQ(codegen_instructions[1].first_uop, second);
    EXPECT_EQ(codegen_instructions[1].op_32, 0u);
    EXPECT_EQ(codegen_instructions[0].op_32, uint32_t(-1)); // nothing stored before the first
    EXPECT_EQ(codegen_endpc, CODE + 2 + 8);
}

struct PrefixCase {
    const char *name;
    std::vector<uint8_t> code;
    const x86_op_t *const *table; // handler table
    int index;                    // entry of the handler
    uint32_t pc;                  // IREG_PC stored before the call
    bool modrm;                   // IREG_RM_MOD_REG stored
    x86seg_t *seg;                // op_ea_seg after translation
    int ssegs;
    uint32_t op32;
};

// The instructions here (BOUND, LAR, CMPSB, x87) have no inline translator: they show the
// interpreter-call fallback.
TEST_F(FrontEndTest, PrefixesAndEscapesPickTheHandlerAndItsDecodeState)
{
    const PrefixCase cases[] = {
        {"two segment overrides", {0x2E, 0x3E, 0x62, 0x07}, &x86_dynarec_opcodes, 0x62, 3, true,
         &cpu_state.seg_ds, 1, 0},
        {"66h twice is one", {0x66, 0x66, 0x27}, &x86_dynarec_opcodes, 0x127, 3, false, &cpu_state.seg_ds, 0, 0x100},
        {"67h", {0x67, 0x27}, &x86_dynarec_opcodes, 0x227, 2, false, &cpu_state.seg_ds, 0, 0x200},
        {"REP MOVSW", {0xF3, 0xA5}, &x86_dynarec_opcodes_REPE, 0xA5, 2, false, &cpu_state.seg_ds, 0, 0},
        {"REP before an opcode without a REP form", {0xF3, 0x62, 0x46, 0x02}, &x86_dynarec_opcodes, 0x62, 3, true,
         &cpu_state.seg_ss, 0, 0},
        {"REP before 0Fh is forgotten", {0xF3, 0x0F, 0x02, 0xC0}, &x86_dynarec_opcodes_0f, 0x02, 3, true,
         &cpu_state.seg_ds, 0, 0},
        {"FXCH", {0xD9, 0xC9}, &x86_dynarec_opcodes_d9_a16, 0xC9, 1, true, &cpu_state.seg_ds, 0, 0},
        {"D8h register form", {0xD8, 0xC1}, &x86_dynarec_opcodes_d8_a16, 0xC1 >> 3, 1, true, &cpu_state.seg_ds, 0, 0},
        {"FLD m64 [disp16]", {0xDD, 0x06, 0x34, 0x12}, &x86_dynarec_opcodes_dd_a16, 0x06, 3, true,
         &cpu_state.seg_ds, 0, 0},
        {"escape with 32-bit addressing", {0x67, 0xD9, 0x00}, &x86_dynarec_opcodes_d9_a32, 0x00, 2, true,
         &cpu_state.seg_ds, 0, 0x200},
        {"0F 0F without a translator", {0x0F, 0x0F, 0xC1, 0x9E}, &x86_dynarec_opcodes_0f, 0x0F, 2, true,
         &cpu_state.seg_ds, 0, 0},
        {"[BP+disp8] is SS", {0x62, 0x46, 0x10}, &x86_dynarec_opcodes, 0x62, 2, true, &cpu_state.seg_ss, 0, 0},
        {"ES override of [BP+disp8]", {0x26, 0x62, 0x46, 0x10}, &x86_dynarec_opcodes, 0x62, 3, true,
         &cpu_state.seg_es, 1, 0},
        {"FS override", {0x64, 0xA6}, &x86_dynarec_opcodes, 0xA6, 2, false, &cpu_state.seg_fs, 1, 0},
    };
    for (const PrefixCase &c : cases) {
        SCOPED_TRACE(c.name);
        codegen_reset();
        std::vector<uint8_t> code = c.code;
        code.push_back(0xF4);
        begin(code);
        translate_one();
        EXPECT_EQ(call_target(), handler(*c.table, c.index));
        const int pc = find(UOP_MOV_IMM, IREG_PC);
        ASSERT_GE(pc, 0);
        EXPECT_EQ(uop(pc).imm_data, c.pc);
        EXPECT_EQ(find(UOP_MOV_IMM, IREG_RM_MOD_REG) >= 0, c.modrm);
        EXPECT_EQ(op_ea_seg, c.seg);
        EXPECT_EQ(op_ssegs, c.ssegs);
        EXPECT_EQ(uop(find(UOP_MOV_IMM, IREG_OP32)).imm_data, c.op32);
        EXPECT_EQ(uop(find(UOP_MOV_PTR, IREG_EA_SEG)).p, c.seg);
        const bool escape = c.table == &x86_dynarec_opcodes_d8_a16 || c.table == &x86_dynarec_opcodes_d9_a16 ||
                            c.table == &x86_dynarec_opcodes_d9_a32 || c.table == &x86_dynarec_opcodes_dd_a16;
        EXPECT_EQ(bool(block->flags & BLOCK_USES_FPU_STACK), escape);
    }
}

TEST_F(FrontEndTest, EscapePassesTheModrmByteAndItsFields)
{
    begin({0xD9, 0xE8, 0xF4}); // FLD1
    translate_one();
    const int arg = find(UOP_LOAD_FUNC_ARG0_IMM, -1);
    ASSERT_GE(arg, 0);
    EXPECT_EQ(uop(arg).imm_data & 0xFF, 0xE8u);
    EXPECT_EQ(uop(find(UOP_MOV_IMM, IREG_RM_MOD_REG)).imm_data, 0x050300u); // rm 0, mod 3, reg 5
}

// POP r/m with an ESP base: the address counts the pop's increment (the store comes before
// ESP moves): an immediate on a 32-bit stack, and on a 16-bit stack, whose SP wraps at 64 KB,
// the change of ESP that the increment of SP makes, worked out when the block runs.
TEST_F(FrontEndTest, PopRmFormsItsAddressFromEsp)
{
    for (const int stack : {16, 32}) {
        SCOPED_TRACE(stack);
        codegen_reset();
        begin({0x67, 0x8F, 0x44, 0x24, 0x06, 0xF4}); // POP word [ESP+6]
        stack32 = stack == 32;
        translate_one();
        std::vector<std::pair<uint32_t, uint32_t>> ea; // type, immediate
        for (int i = 0; i < ir->wr_pos; i++)
            if ((uop(i).dest_reg_a.reg & 0xFF) == IREG_EAADDR)
                ea.emplace_back(uop(i).type, uop(i).type == UOP_ADD ? uop(i).src_reg_b.reg : uop(i).imm_data);
        std::vector<std::pair<uint32_t, uint32_t>> want = {{UOP_MOV_IMM, 6}, {UOP_ADD, IREG_ESP}};
        if (stack == 32)
            want.emplace_back(UOP_ADD_IMM, 2);
        else
            want.emplace_back(UOP_ADD, IREG_TEMP2);
        EXPECT_EQ(ea, want);
        EXPECT_EQ(call_target(), nullptr);
    }
    stack32 = 0;
}

TEST_F(FrontEndTest, FiftyInstructionsEndThePass)
{
    begin(std::vector<uint8_t>(60, 0x90));
    cpu_block_end = 0;
    int n = 0;
    while (!cpu_block_end && n < 60) {
        translate_one();
        n++;
    }
    EXPECT_EQ(n, 50);
    EXPECT_EQ(block->ins, 50);
    EXPECT_EQ(codegen_instructions[49].pc, 49u);
}

TEST_F(FrontEndTest, PopfEndsItsBlock)
{
    // Translated with TF clear, the POPF may still set it when the block runs.
    begin({0x90, 0x9D, 0x90, 0x90, 0xF4});
    cpu_state.regs[4].l = 0x100;
    std::memset(ram + 0x20100, 0, 2);
    cpu_block_end = 0;
    translate_one();
    EXPECT_EQ(cpu_block_end, 0);
    translate_one();
    EXPECT_EQ(cpu_block_end, 1);
}

TEST_F(FrontEndTest, PrefixAndOpcodeBytesAreMarked)
{
    std::vector<uint8_t> code(12, 0x66);
    code.push_back(0x90);
    code.push_back(0xF4);
    begin(code, BLOCK_BYTE_MASKS);
    translate_one();
    // Bytes 0-12 (prefixes and opcode) and the eight after the first byte that the handler
    // may fetch itself.
    EXPECT_EQ(block->page_mask, (1ull << 13) - 1);
    EXPECT_EQ(block->page_mask2, 0u);
}

// ---------------------------------------------------------------------------
// Effective addresses, compiled and run, against the interpreter's decoder

struct EaSample {
    uint32_t op_32;
    std::vector<uint8_t> bytes; // ModRM, SIB, displacement
    uint32_t regs[8];
    int ssegs;
};

TEST_F(FrontEndTest, GeneratedAddressesMatchTheInterpreter)
{
    std::mt19937 rng(1234);
    for (int n = 0; n < 300; n++) {
        EaSample s;
        s.op_32 = (n & 1) ? 0x200 : 0;
        const uint8_t modrm = uint8_t((rng() % 3) << 6 | (rng() % 8) << 3 | rng() % 8);
        s.bytes = {modrm};
        for (int i = 0; i < 6; i++)
            s.bytes.push_back(uint8_t(rng()));
        for (uint32_t &r : s.regs)
            r = (rng() & 1) ? uint32_t(rng()) : uint32_t(rng() & 0xFFFF);
        s.ssegs = int(rng() % 4 == 0);
        SCOPED_TRACE(n);

        // The interpreter.
        codegen_reset();
        std::vector<uint8_t> code = s.bytes;
        code.push_back(0xF4);
        poke(CODE + 1, code);
        for (int r = 0; r < 8; r++)
            cpu_state.regs[r].l = s.regs[r];
        uint32_t fetchdat;
        std::memcpy(&fetchdat, ram + CODE + 1, 4);
        cpu_state.mod = int8_t(modrm >> 6);
        cpu_state.reg = int8_t((modrm >> 3) & 7);
        cpu_state.rm = int8_t(modrm & 7);
        cpu_state.ea_seg = s.ssegs ? &cpu_state.seg_es : &cpu_state.seg_ds;
        cpu_state.ssegs = uint8_t(s.ssegs);
        cpu_state.pc = 2; // past the ModRM byte at offset 1
        if (s.op_32)
            fetch_ea_32_long(fetchdat);
        else
            fetch_ea_16_long(fetchdat);
        const uint32_t want_addr = cpu_state.eaaddr, want_end = cpu_state.pc;
        x86seg_t *const want_seg = cpu_state.ea_seg;

        // The generated code.
        begin({0x90});
        for (int r = 0; r < 8; r++)
            cpu_state.regs[r].l = s.regs[r];
        uint32_t op_pc = 1;
        x86seg_t *seg = codegen_generate_ea(ir, s.ssegs ? &cpu_state.seg_es : &cpu_state.seg_ds, fetchdat, s.ssegs,
                                            &op_pc, s.op_32, 0);
        EXPECT_EQ(seg, want_seg);
        EXPECT_EQ(op_pc + 1, want_end);
        cpu_state.eaaddr = 0xDEADBEEF;
        compile_and_run();
        EXPECT_EQ(cpu_state.eaaddr, want_addr) << std::hex << "modrm " << int(modrm) << " sib " << int(s.bytes[1]);
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(cpu_state.regs[r].l, s.regs[r]);
    }
}

TEST_F(FrontEndTest, RuntimeDisplacementsAreReadWhenTheBlockRuns)
{
    // [EAX + disp32] (mod 2, rm 0) with the displacement at every offset around a page end.
    for (uint32_t disp_at : {0x10FF0u, 0x10FFCu, 0x10FFDu, 0x10FFEu, 0x10FFFu}) {
        SCOPED_TRACE(disp_at);
        codegen_reset();
        const uint32_t modrm_at = disp_at - 1;
        ram[modrm_at] = 0x80;
        uint32_t disp = 0x11223344;
        std::memcpy(ram + disp_at, &disp, 4);
        begin({0x90}, BLOCK_RUNTIME_IMMEDIATES | BLOCK_BYTE_MASKS);
        cpu_state.regs[0].l = 0x1000;
        uint32_t op_pc = modrm_at - CODE;
        uint32_t fetchdat;
        std::memcpy(&fetchdat, ram + modrm_at, 4);
        codegen_generate_ea(ir, &cpu_state.seg_ds, fetchdat, 0, &op_pc, 0x200, 0);
        EXPECT_EQ(op_pc, modrm_at - CODE + 4);
        EXPECT_EQ(block->page_mask | block->page_mask2, 0u) << "a run-time displacement is not code";
        compile_and_run();
        EXPECT_EQ(cpu_state.eaaddr, 0x11224344u);
        disp = 0x0A0B0C0D;
        std::memcpy(ram + disp_at, &disp, 4); // rewritten: the same code reads the new value
        reinterpret_cast<void (*)()>(block->data)();
        EXPECT_EQ(cpu_state.eaaddr, 0x0A0B1C0Du);
    }
}

TEST_F(FrontEndTest, ImmediateLoadersJoinTheTwoPages)
{
    const uint8_t bytes[8] = {0x11, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x22, 0x33};
    std::memcpy(ram + 0x10FFC, bytes, 8); // offsets FFC to 1003h
    for (uint32_t addr : {0x10FFDu, 0x10FFEu, 0x10FFFu}) {
        SCOPED_TRACE(addr);
        codegen_reset();
        begin({0x90}, BLOCK_RUNTIME_IMMEDIATES);
        LOAD_IMMEDIATE_FROM_RAM_32_unaligned(block, ir, IREG_ECX, addr);
        uint32_t want;
        std::memcpy(&want, ram + addr, 4);
        compile_and_run();
        EXPECT_EQ(cpu_state.regs[1].l, want);
    }
    codegen_reset();
    begin({0x90}, BLOCK_RUNTIME_IMMEDIATES);
    cpu_state.regs[2].l = 0xFFFFFFFF;
    LOAD_IMMEDIATE_FROM_RAM_16_unaligned(block, ir, IREG_EDX | IREG_SIZE_W, 0x10FFF);
    compile_and_run();
    EXPECT_EQ(cpu_state.regs[2].l, 0xFFFFDDCCu); // the word FFF-1000h, the upper half kept
}

TEST_F(FrontEndTest, AccumulatorsFlushInstructionsThenCycles)
{
    begin({0x90});
    const int start = ir->wr_pos;
    codegen_accumulate_flush(ir); // nothing pending: nothing emitted
    EXPECT_EQ(ir->wr_pos, start);
    for (int i = 0; i < 5; i++) {
        codegen_accumulate(ACCREG_INS, 1);
        codegen_accumulate(ACCREG_CYCLES, -3);
    }
    codegen_accumulate_flush(ir);
    // One addition to each counter's home in memory.
    ASSERT_EQ(ir->wr_pos, start + 2);
    EXPECT_EQ(uop(start).type, UOP_ADD_PTR_IMM);
    EXPECT_EQ(uop(start).p, static_cast<void *>(&cpu_state.recomp_ins));
    EXPECT_EQ(uop(start).imm_data, 5u);
    EXPECT_EQ(uop(start + 1).type, UOP_ADD_PTR_IMM);
    EXPECT_EQ(uop(start + 1).p, static_cast<void *>(&cpu_state.cycles));
    EXPECT_EQ(uop(start + 1).imm_data, uint32_t(-15));
    codegen_accumulate(ACCREG_INS, 1);
    codegen_accumulate_flush(ir);
    EXPECT_EQ(ir->wr_pos, start + 3); // no cycles charged: no cycle addition
    codegen_accumulate(ACCREG_CYCLES, -300); // beyond a byte: the long immediate
    codegen_accumulate_flush(ir);
    EXPECT_EQ(ir->wr_pos, start + 4);
    cpu_state.cycles = 100;
    cpu_state.recomp_ins = 0;
    compile_and_run();
    EXPECT_EQ(cpu_state.cycles, -215);
    EXPECT_EQ(cpu_state.recomp_ins, 6);
}

// ---------------------------------------------------------------------------
// Null-selector checks

TEST_F(FrontEndTest, NullSelectorCheckOncePerSegmentInProtectedMode)
{
    void *const gpf = codegen_gpf_rout;
    struct Case {
        const char *name;
        uint32_t cr0;
        uint16_t eflags;
        x86seg_t *seg;
        int flat_ds;
        bool emitted;
    } cases[] = {
        {"real mode", 0, 0, &cpu_state.seg_es, 0, false},
        {"virtual-8086 mode", 1, VM_FLAG, &cpu_state.seg_es, 0, false},
        {"ES in protected mode", 1, 0, &cpu_state.seg_es, 0, true},
        {"CS never", 1, 0, &cpu_state.seg_cs, 0, false},
        {"SS never", 1, 0, &cpu_state.seg_ss, 0, false},
        {"flat DS", 1, 0, &cpu_state.seg_ds, 1, false},
        {"DS not flat", 1, 0, &cpu_state.seg_ds, 0, true},
        {"GS", 1, 0, &cpu_state.seg_gs, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codegen_reset();
        begin({0x90});
        cpu_state.CR0 = c.cr0;
        cpu_state.eflags = c.eflags;
        for (x86seg_t *s : {&cpu_state.seg_ds, &cpu_state.seg_es, &cpu_state.seg_fs, &cpu_state.seg_gs})
            s->checked = c.cr0 ? 0 : 1;
        codegen_flat_ds = c.flat_ds;
        cpu_cur_status = c.flat_ds ? 0 : 0x100;
        const int start = ir->wr_pos;
        codegen_check_seg_read(block, ir, c.seg);
        codegen_check_seg_write(block, ir, c.seg);
        ASSERT_EQ(ir->wr_pos - start, c.emitted ? 1 : 0);
        if (c.emitted) {
            const uop_t &u = uop(start);
            EXPECT_EQ(u.type, UOP_CMP_IMM_JZ);
            EXPECT_EQ(u.src_reg_a.reg, ireg_seg_base(c.seg));
            EXPECT_EQ(u.imm_data, 0xFFFFFFFFu);
            EXPECT_EQ(u.p, gpf);
            EXPECT_EQ(c.seg->checked, 1);
        }
        real_mode();
    }
}

// Forms an inline translator leaves to the interpreter's handler, decided on the state at
// translation: privilege rules that IOPL (not part of the block key) governs at run time,
// shifts by CL that are zero now or first in their block, and the forms without an inline
// translation.
TEST_F(FrontEndTest, TranslatorsLeaveToTheHandlerWhatTheyCannotFixAtTranslation)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> code; // the instruction under test comes after a NOP
        uint32_t cr0, eflags;
        uint8_t cs_access;
        uint16_t iopl;
        uint8_t cl;
        bool translated;
    };
    const Case cases[] = {
        {"CLI, real mode", {0xFA}, 0, 0, 0x93, 0, 1, true},
        {"CLI, CPL 0", {0xFA}, CR0_PE, 0, 0x9B, 0, 1, true},
        {"CLI, CPL 3 with IOPL 3", {0xFA}, CR0_PE, 0, 0xFB, 3, 1, false},
        {"STI, V86 mode with IOPL 3", {0xFB}, CR0_PE, VM_FLAG, 0xF3, 3, 1, false},
        {"PUSHF, V86 mode with IOPL 3", {0x9C}, CR0_PE, VM_FLAG, 0xF3, 3, 1, false},
        {"PUSHF, CPL 3", {0x9C}, CR0_PE, 0, 0xFB, 0, 1, true},
        {"SHL AX, CL with CL 20h", {0xD3, 0xE0}, 0, 0, 0x93, 0, 0x20, false},
        {"SHL AX, CL with CL 21h", {0xD3, 0xE0}, 0, 0, 0x93, 0, 0x21, true},
        {"RCL AX, 1", {0xD1, 0xD0}, 0, 0, 0x93, 0, 1, false},
        {"DIV AX", {0xF7, 0xF0}, 0, 0, 0x93, 0, 1, false},
        {"far CALL [BX]", {0xFF, 0x1F}, 0, 0, 0x93, 0, 1, false},
        {"far JMP AX", {0xFF, 0xE8}, 0, 0, 0x93, 0, 1, false},
        {"LDS AX, AX", {0xC5, 0xC0}, 0, 0, 0x93, 0, 1, false},
        {"LEA AX, AX", {0x8D, 0xC0}, 0, 0, 0x93, 0, 1, false},
        {"POP SS", {0x17}, 0, 0, 0x93, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codegen_reset();
        std::vector<uint8_t> code = {0x90};
        code.insert(code.end(), c.code.begin(), c.code.end());
        code.push_back(0xF4);
        begin(code);
        cpu_state.regs[4].l = 0x100;
        translate_one();
        cpu_state.CR0 = c.cr0;
        cpu_state.eflags = uint16_t(c.eflags);
        cpu_state.seg_cs.access = c.cs_access;
        cpu_state.flags = uint16_t(2 | c.iopl << 12);
        cpu_state.regs[1].b.l = c.cl;
        const int start = ir->wr_pos;
        cpu_state.oldpc = cpu_state.pc;
        const uint32_t fetchdat = fastreadl(cpu_state.seg_cs.base + cpu_state.pc);
        cpu_state.pc++;
        codegen_generate_call(uint8_t(fetchdat), fetchdat >> 8, cpu_state.pc, cpu_state.pc - 1);
        EXPECT_EQ(call_target(start) == nullptr, c.translated);
        real_mode();
    }
}

TEST_F(FrontEndTest, ShiftByClFirstInItsBlockIsLeftToTheHandler)
{
    begin({0xD3, 0xE0, 0xD3, 0xE0, 0xF4});
    cpu_state.regs[1].l = 3;
    translate_one();
    EXPECT_NE(call_target(), nullptr);
    const int second = ir->wr_pos;
    translate_one();
    EXPECT_EQ(call_target(second), nullptr);
    // The compiled count is CL & 1Fh at run time, tested before anything else of the instruction.
    EXPECT_EQ(uop(second + 0).type, UOP_AND_IMM);
    EXPECT_EQ(uop(second + 1).type, UOP_CMP_IMM_JZ);
}

TEST_F(FrontEndTest, LssEndsItsBlockAndLdsDoesNot)
{
    for (const bool lss : {false, true}) {
        SCOPED_TRACE(lss ? "LSS" : "LDS");
        codegen_reset();
        // LDS/LSS SI, [0100h] with a far pointer 2000:1234 there.
        begin(lss ? std::vector<uint8_t>{0x0F, 0xB2, 0x36, 0x00, 0x01, 0x90, 0xF4}
                  : std::vector<uint8_t>{0xC5, 0x36, 0x00, 0x01, 0x90, 0xF4});
        const uint8_t ptr[4] = {0x34, 0x12, 0x00, 0x20};
        std::memcpy(ram + 0x20100, ptr, 4);
        cpu_block_end = 0;
        translate_one();
        EXPECT_EQ(call_target(), nullptr);
        EXPECT_EQ(cpu_block_end, lss ? 1 : 0);
        EXPECT_EQ(cpu_state.regs[6].w, 0x1234);
    }
}

TEST_F(FrontEndTest, PushfdPushesTheUpperFlagsTheCpuModelHas)
{
    struct Case {
        const char *name;
        uint32_t cr4_mask, cpuid, mask;
    };
    const Case cases[] = {
        {"VME", 1, 0x543, 0x3C}, {"CPUID without VME", 0, 0x435, 0x24}, {"neither", 0, 0, 0x04}};
    const uint32_t saved_mask = cpu_CR4_mask, saved_cpuid = CPUID;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        codegen_reset();
        begin({0x66, 0x9C, 0xF4});
        cpu_state.regs[4].l = 0x100;
        cpu_CR4_mask = c.cr4_mask;
        CPUID = c.cpuid;
        translate_one();
        EXPECT_EQ(call_target(), nullptr);
        int and_imm = -1;
        for (int i = 0; i < ir->wr_pos && and_imm < 0; i++)
            if (uop(i).type == UOP_AND_IMM)
                and_imm = i;
        ASSERT_GE(and_imm, 0);
        EXPECT_EQ(uop(and_imm).imm_data, c.mask); // RF and VM never
    }
    cpu_CR4_mask = saved_mask;
    CPUID = saved_cpuid;
}

// Every x87 slot and 3DNow! suffix with a translator compiles inline: translated alone at the
// start of a block, its IR holds no call of an interpreter handler. The divides hold UOP_FDIV
// and their zero-divisor test; FCOMPP holds its compare.
TEST_F(FrontEndTest, X87And3DNowSlotsWithTranslatorsCallNoHandler)
{
    struct Escape {
        uint8_t esc;
        const char *mem;                           // reg fields of the translated memory forms
        std::vector<std::pair<int, int>> reg_runs; // translated ModRM ranges of the register forms
    };
    const Escape escapes[] = {
        {0xD8, "01234567", {{0xC0, 0xFF}}},
        {0xD9, "0237", {{0xC0, 0xCF}, {0xD8, 0xDF}, {0xE0, 0xE1}, {0xE4, 0xE4}, {0xE8, 0xE8}, {0xEE, 0xEE}, {0xFA, 0xFA}}},
        {0xDA, "01234567", {{0xE9, 0xE9}}},
        {0xDB, "023", {}},
        {0xDC, "01234567", {{0xC0, 0xFF}}},
        {0xDD, "0237", {{0xC0, 0xC7}, {0xD0, 0xEF}}},
        {0xDE, "01234567", {{0xC0, 0xCF}, {0xD9, 0xD9}, {0xE0, 0xFF}}},
        {0xDF, "02357", {{0xE0, 0xE0}}},
    };
    const uint8_t suffixes[] = {0x0D, 0x1D, 0x90, 0x94, 0x96, 0x97, 0x9A, 0x9E,
                                0xA0, 0xA4, 0xA6, 0xA7, 0xAA, 0xB0, 0xB4, 0xB6};
    x86_setopcodes(ops_386, ops_winchip2_0f, dynarec_ops_386, dynarec_ops_winchip2_0f);
    cpu_features = CPU_FEATURE_MMX | CPU_FEATURE_3DNOW;
    hasfpu = 1;
    cpu_set_x87_maps();
    std::vector<std::vector<uint8_t>> forms;
    for (const Escape &e : escapes) {
        for (const char *r = e.mem; *r; r++) {
            const uint8_t reg = uint8_t(*r - '0');
            forms.push_back({e.esc, uint8_t(reg << 3 | 6), 0x00, 0x01}); // [1000h]
            forms.push_back({e.esc, uint8_t(0x40 | reg << 3 | 2), 0x10});  // [BP+SI+10h]
            forms.push_back({0x67, e.esc, uint8_t(0x80 | reg << 3 | 4), 0x24, 0, 1, 0, 0}); // [ESP+100h]
        }
        for (auto [from, to] : e.reg_runs)
            for (int m = from; m <= to; m++)
                forms.push_back({e.esc, uint8_t(m)});
    }
    for (uint8_t sfx : suffixes) {
        forms.push_back({0x0F, 0x0F, 0xCA, sfx});             // mm1, mm2
        forms.push_back({0x0F, 0x0F, 0x4E, 0x08, sfx});       // mm1, [BP+8]
        forms.push_back({0x0F, 0x0F, 0x06, 0x00, 0x01, sfx}); // mm0, [100h]
    }
    for (const std::vector<uint8_t> &f : forms) {
        std::string name;
        for (uint8_t b : f)
            name += " " + std::to_string(b);
        SCOPED_TRACE(name);
        codegen_reset();
        std::vector<uint8_t> code = f;
        code.push_back(0xF4);
        begin(code);
        cpu_state.x87_cw = 0x037F;
        translate_only();
        ASSERT_EQ(tavo_fatal_stopped, 0) << tavo_fatal_message;
        EXPECT_EQ(call_target(), nullptr);
        EXPECT_EQ(block->calls, 0u);
        const size_t at = f[0] == 0x67 ? 1 : 0;
        const uint8_t esc = f[at], modrm = f[at + 1];
        const int reg = (modrm >> 3) & 7;
        const bool reg_form = modrm >= 0xC0;
        const bool divide = ((esc == 0xD8 || esc == 0xDA || esc == 0xDC || esc == 0xDE) && !reg_form && reg >= 6) ||
                            ((esc == 0xD8 || esc == 0xDC || esc == 0xDE) && modrm >= 0xF0);
        if (divide) {
            EXPECT_GE(find(UOP_FDIV, -1), 0);
            EXPECT_GE(find(UOP_FTST, IREG_TEMP1), 0); // the zero-divisor test
        }
        if (esc == 0xDE && modrm == 0xD9) {
            EXPECT_GE(find(UOP_FCOM, IREG_TEMP0), 0);
        }
    }
    cpu_features = 0;
    hasfpu = 0;
}

} // namespace

namespace {

// The flag consumers and the IMUL forms compile inline after an instruction of each lazy-flag
// kind: translated right after it, their IR calls neither a handler nor a flag evaluator. As
// the first instruction of a block (the kind unknown) they still call no handler.
TEST_F(FrontEndTest, FlagConsumersAndImulAfterAKnownKindCallNothing)
{
    const std::vector<std::vector<uint8_t>> producers = {
        {0x00, 0xD8}, {0x01, 0xD8}, {0x66, 0x01, 0xD8}, // ADD 8, 16, 32
        {0x28, 0xD8}, {0x66, 0x39, 0xD8},                // SUB, CMP
        {0x20, 0xD8}, {0x85, 0xD8},                      // AND, TEST
        {0x10, 0xD8}, {0x66, 0x19, 0xD8},                // ADC, SBB
        {0x40}, {0x66, 0x48},                            // INC, DEC
        {0xC1, 0xE0, 0x03}, {0xD1, 0xE8}, {0xC0, 0xF8, 0x02}, // SHL, SHR, SAR
        {0xD0, 0xC0}, {0x66, 0xC1, 0xC8, 0x05},          // ROL, ROR
        {0xF9}, {0x0F, 0xAF, 0xC3},                      // STC, IMUL: the flags folded
    };
    std::vector<std::vector<uint8_t>> consumers = {
        {0x11, 0xF2}, {0x66, 0x1B, 0x37}, {0x14, 0x05}, {0x83, 0xD2, 0x01}, // ADC, SBB, ADC AL, ADC group
        {0x46}, {0xFE, 0xC2}, {0xFF, 0x07},                               // INC and DEC keep CF
        {0x9C}, {0x66, 0x9C}, {0xF5}, {0xF8},                             // PUSHF, PUSHFD, CMC, CLC
        {0xB9, 0x02, 0x00, 0xE1, 0xFE},                                   // LOOPE
        {0x0F, 0xAF, 0xD6}, {0x66, 0x0F, 0xAF, 0x17},                     // IMUL r, r/m
        {0x69, 0xD6, 0x34, 0x12}, {0x66, 0x69, 0x17, 0x78, 0x56, 0x34, 0x12}, // IMUL r, r/m, imm
        {0x6B, 0x17, 0x80}, {0x66, 0x6B, 0xD6, 0x7F},                     // IMUL r, r/m, imm8
    };
    for (int cc = 0; cc < 16; cc++) {
        consumers.push_back({uint8_t(0x70 + cc), 0x01, 0x46});       // Jcc
        consumers.push_back({0x0F, uint8_t(0x90 + cc), 0xC6});       // SETcc DH
        consumers.push_back({0x0F, uint8_t(0x90 + cc), 0x47, 0x02}); // SETcc [BX+2]
    }
    auto calls = [&](int from, bool helpers) {
        int n = 0;
        for (int i = from; i < ir->wr_pos; i++)
            n += uop(i).type == UOP_CALL_INSTRUCTION_FUNC ||
                 (helpers && (uop(i).type == UOP_CALL_FUNC || uop(i).type == UOP_CALL_FUNC_RESULT));
        return n;
    };
    for (const std::vector<uint8_t> &c : consumers) {
        std::string name;
        for (uint8_t b : c)
            name += " " + std::to_string(b);
        for (const std::vector<uint8_t> &p : producers) {
            SCOPED_TRACE("after" + std::to_string(p[0]) + ":" + name);
            codegen_reset();
            std::vector<uint8_t> code = p;
            code.insert(code.end(), c.begin(), c.end());
            code.push_back(0xF4);
            begin(code);
            cpu_state.regs[3].l = 0x100;
            translate_one();
            ASSERT_EQ(calls(0, false), 0) << "the producer was not translated";
            if (c[0] == 0xB9)
                translate_one(); // MOV CX, 2
            const int start = ir->wr_pos;
            translate_only();
            ASSERT_EQ(tavo_fatal_stopped, 0) << tavo_fatal_message;
            EXPECT_EQ(calls(start, true), 0);
        }
        SCOPED_TRACE("first in its block:" + name);
        codegen_reset();
        std::vector<uint8_t> code = c;
        code.push_back(0xF4);
        begin(code);
        cpu_state.regs[3].l = 0x100;
        if (c[0] == 0xB9)
            translate_one();
        const int start = ir->wr_pos;
        translate_only();
        EXPECT_EQ(calls(start, false), 0);
    }
}

} // namespace
