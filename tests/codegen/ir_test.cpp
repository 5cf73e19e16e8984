// The IR constructors: versions and read counts, required marks, the dead list and the removal
// of dead uops, the buffer and version limits (which stop the machine, never the process), the
// native-size rule and the IR register table.
#include "codegen/codegen_ir.h"
#include "cpu/cpu.h"
#include "ir_fixture.h"

namespace {

// Builders append to ir->uops, while register versions live in the global reg_version table, so a
// check usually pairs uop(i) with row(reg, version). Both must be reset together before a new
// sequence is built, otherwise indices and versions no longer start from zero.
class IrBuildTest : public IrTest {
protected:
    const uop_t &uop(int i) const { return ir->uops[i]; }
    // The mask drops the access size bits, so a reference such as IREG_EAX | IREG_SIZE_BH finds
    // the row of the whole register.
    static const reg_version_t &row(int reg, int version) { return reg_version[reg & 0xFF][version]; }
    static ir_reg_t ref(int reg, int version) { return {uint16_t(reg), uint16_t(version)}; }
};

TEST_F(IrBuildTest, SourcesAreReadBeforeTheDestinationIsWritten)
{
    // The constructor copies oldpc into the uop, which is why uop(0).pc is expected to be 0x1234.
    cpu_state.oldpc = 0x1234;
    uop_MOV_IMM(ir, IREG_ECX, 5);                   // ECX v1
    uop_ADD(ir, IREG_EAX, IREG_EAX, IREG_ECX);      // reads EAX v0, ECX v1; writes EAX v1
    // Destination and sources are the same register here. If the new version were allocated before
    // the reads, the sources would name v2 and the uop would depend on its own result.
    uop_ADD(ir, IREG_EAX, IREG_EAX, IREG_EAX);      // reads EAX v1 twice; writes EAX v2
    ASSERT_EQ(ir->wr_pos, 3);
    EXPECT_EQ(uop(0).type, UOP_MOV_IMM);
    EXPECT_EQ(uop(0).dest_reg_a, ref(IREG_ECX, 1));
    EXPECT_TRUE(ir_reg_is_invalid(uop(0).src_reg_a));
    EXPECT_EQ(uop(0).imm_data, 5u);
    EXPECT_EQ(uop(0).pc, 0x1234u);
    EXPECT_EQ(uop(0).jump_dest_uop, -1);
    EXPECT_EQ(uop(1).src_reg_a, ref(IREG_EAX, 0));
    EXPECT_EQ(uop(1).src_reg_b, ref(IREG_ECX, 1));
    EXPECT_EQ(uop(1).dest_reg_a, ref(IREG_EAX, 1));
    EXPECT_EQ(uop(2).src_reg_a, ref(IREG_EAX, 1));
    EXPECT_EQ(uop(2).src_reg_b, ref(IREG_EAX, 1));
    EXPECT_EQ(uop(2).dest_reg_a, ref(IREG_EAX, 2));
    EXPECT_EQ(row(IREG_EAX, 1).refcount, 2);
    EXPECT_EQ(row(IREG_EAX, 1).parent_uop, 1);
    EXPECT_EQ(row(IREG_EAX, 2).parent_uop, 2);
    EXPECT_EQ(row(IREG_ECX, 1).refcount, 1);
    EXPECT_EQ(reg_last_version[IREG_EAX], 2);
    // The highest read count of any version so far: EAX v1 was read twice by the second ADD, ECX
    // v1 once.
    EXPECT_EQ(max_version_refcount, 2);
    // The access size travels in the reference; the version is the register's.
    uop_MOVZX(ir, IREG_TEMP0, IREG_EAX | IREG_SIZE_BH);
    EXPECT_EQ(uop(3).src_reg_a, ref(IREG_EAX | IREG_SIZE_BH, 2));
    // The version fills the high 16 bits and the register with its size bits the low 16: version 2
    // gives 0x0002, the BH access to EAX gives 0x0300. The invalid reference packs to register
    // 0xFF, version 0.
    EXPECT_EQ(ir_reg_pack(uop(3).src_reg_a), 0x00020300u);
    EXPECT_EQ(ir_reg_pack(invalid_ir_reg), 0x000000FFu);
}

TEST_F(IrBuildTest, ByteRegisterFieldsMapToLowAndSecondBytes)
{
    EXPECT_EQ(IREG_8(0), IREG_EAX | IREG_SIZE_B);
    EXPECT_EQ(IREG_8(3), IREG_EBX | IREG_SIZE_B);
    // Fields 4 to 7 select the second byte of registers 0 to 3, so 4 maps to EAX and 7 to EBX, not
    // to ESP and EDI.
    EXPECT_EQ(IREG_8(4), IREG_EAX | IREG_SIZE_BH); // AH
    EXPECT_EQ(IREG_8(7), IREG_EBX | IREG_SIZE_BH); // BH
    EXPECT_EQ(IREG_16(6), IREG_ESI | IREG_SIZE_W);
    EXPECT_EQ(IREG_32(5), IREG_EBP | IREG_SIZE_L);
}

// Each case builds uops, processes the dead list and tells which uops became removed.
struct DeadCase {
    const char *name;
    void (*build)(ir_data_t *ir);
    // Indices in ascending order, since the test collects removed uops from the front of the
    // buffer and compares the vectors directly.
    std::vector<int> removed;
};

// Only the address is needed: the cases process the dead list but do not compile or run the block.
void fake_call() {}

const DeadCase kDeadCases[] = {
    {"unread write overwritten natively is removed",
     [](ir_data_t *ir) {
         // v1 has no reader when the second write replaces it in full, so uop 0 goes. Uop 1 stays
         // because v2 is the newest value.
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 1);
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 2);
     },
     {0}},
    {"read write is kept",
     [](ir_data_t *ir) {
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 1);
         uop_MOV(ir, IREG_FLAGS_RES, IREG_FLAGS_OP);
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 2);
     },
     {}},
    {"guest registers 0 to 3 are never entered",
     [](ir_data_t *ir) {
         // The pattern matches the first case, unread and fully overwritten, yet nothing is
         // removed. This is why the other cases use registers such as FLAGS_OP, ESI or EDI, where
         // a kept uop does prove something.
         uop_MOV_IMM(ir, IREG_EAX, 1);
         uop_MOV_IMM(ir, IREG_EAX, 2);
         uop_MOV_IMM(ir, IREG_EBX, 1);
         uop_MOV_IMM(ir, IREG_EBX, 2);
     },
     {}},
    {"a partial write enters nothing",
     [](ir_data_t *ir) {
         // The 16-bit write leaves the upper half of ESI as v1 set it, so v1 is still needed
         // although no uop lists it as a source.
         uop_MOV_IMM(ir, IREG_ESI, 1);
         uop_MOV_IMM(ir, IREG_ESI | IREG_SIZE_W, 2);
     },
     {}},
    {"a value newest at a barrier is required",
     [](ir_data_t *ir) {
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 1);
         uop_CALL_FUNC(ir, reinterpret_cast<void *>(&fake_call));
         uop_MOV_IMM(ir, IREG_FLAGS_OP, 2);
     },
     {}},
    {"a value newest at an order uop is required",
     [](ir_data_t *ir) {
         uop_MOV_IMM(ir, IREG_EDI, 1);
         // EDI is not an operand of the load. It is kept because v1 is its newest version when the
         // load is appended, and the required mark survives the later overwrite.
         uop_MEM_LOAD_REG(ir, IREG_TEMP1, IREG_DS_BASE, IREG_EAADDR);
         uop_MOV_IMM(ir, IREG_EDI, 2);
     },
     {}},
    {"temporaries are never required",
     [](ir_data_t *ir) {
         // Same shape as the barrier case above with the opposite outcome, because TEMP0 is
         // volatile in the register table and gets no required mark.
         uop_MOV_IMM(ir, IREG_TEMP0, 1);
         uop_CALL_FUNC(ir, reinterpret_cast<void *>(&fake_call));
         uop_MOV_IMM(ir, IREG_TEMP0, 2);
     },
     {0}},
    {"a barrier producer stays and is not flagged",
     [](ir_data_t *ir) {
         // The result is unread and then overwritten, but removing the uop would also drop the
         // call itself.
         uop_CALL_FUNC_RESULT(ir, IREG_TEMP0, reinterpret_cast<void *>(&fake_call));
         uop_MOV_IMM(ir, IREG_TEMP0, 2);
     },
     {}},
    {"the pointer write of the segment record is partial",
     [](ir_data_t *ir) {
         // A plain IREG_EA_SEG counts as a 32-bit access while its home holds a pointer, so the
         // second write is not of native size and does not retire the first. NativeSizeByHome
         // checks the same rule.
         uop_MOV_PTR(ir, IREG_EA_SEG, &cpu_state.seg_ds);
         uop_MOV_PTR(ir, IREG_EA_SEG, &cpu_state.seg_es);
     },
     {}},
    {"removal gives back its sources' reads",
     [](ir_data_t *ir) {
         // The ADD raises the read count of TEMP1 v1 to 2, and its removal takes it back to 0,
         // while uop 0 stays in place. This case must remain last in the table, since the test
         // inspects its register rows after the loop.
         uop_MOV_IMM(ir, IREG_TEMP1, 7);
         uop_ADD(ir, IREG_FLAGS_RES, IREG_TEMP1, IREG_TEMP1);
         uop_MOV_IMM(ir, IREG_FLAGS_RES, 0);
     },
     {1}},
};

TEST_F(IrBuildTest, DeadListRemovesExactlyTheUnreadProducers)
{
    for (const DeadCase &c : kDeadCases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case needs its own empty buffer and version
        // state. Otherwise versions and list entries of the previous case would leak into this
        // one.
        ir = codegen_ir_init();
        ir->block = blk;
        codegen_reg_reset();
        c.build(ir);
        const int n = ir->wr_pos;
        // Types are saved before processing, so that the uops expected to survive can be shown to
        // be unchanged.
        std::vector<uint32_t> types;
        for (int i = 0; i < n; i++)
            types.push_back(ir->uops[i].type);
        codegen_reg_process_dead_list(ir);
        // Zero means an empty list: processing must consume every entry, not just the ones it
        // removes.
        EXPECT_EQ(reg_dead_list, 0);
        std::vector<int> removed;
        for (int i = 0; i < n; i++) {
            if (ir->uops[i].type == UOP_REMOVED)
                removed.push_back(i);
            else
                EXPECT_EQ(ir->uops[i].type, types[size_t(i)]) << i;
        }
        EXPECT_EQ(removed, c.removed);
    }
    // The last case: the reads of TEMP1 v1 went back to 0 and the dead version is flagged.
    EXPECT_EQ(row(IREG_TEMP1, 1).refcount, 0);
    EXPECT_TRUE(row(IREG_FLAGS_RES, 1).flags & REG_FLAGS_DEAD);
}

TEST_F(IrBuildTest, BarrierMarksTheNewestNonVolatileVersionsRequired)
{
    uop_MOV_IMM(ir, IREG_EAX, 1);
    uop_MOV_IMM(ir, IREG_TEMP2, 1);
    uop_MOV_IMM(ir, IREG_PC, 1);
    // This uop names no IR register, so the marks checked below come from its role as a barrier
    // and not from a read.
    uop_LOAD_FUNC_ARG_IMM(ir, 0, 99);
    EXPECT_TRUE(row(IREG_EAX, 1).flags & REG_FLAGS_REQUIRED);
    EXPECT_TRUE(row(IREG_PC, 1).flags & REG_FLAGS_REQUIRED);
    EXPECT_FALSE(row(IREG_TEMP2, 1).flags & REG_FLAGS_REQUIRED);
    EXPECT_FALSE(row(IREG_ECX, 0).flags & REG_FLAGS_REQUIRED); // version 0 is never marked
    // A later read clears the mark: the version has a reader now.
    uop_MOV(ir, IREG_TEMP0, IREG_PC);
    EXPECT_EQ(row(IREG_PC, 1).flags, 0);
}

TEST_F(IrBuildTest, FullBufferStopsTheMachineWithoutWritingPastIt)
{
    // The filler uop writes no IR register, so the buffer fills up without running into the
    // version limit. A completely full buffer is still legal; the stop comes with one uop more.
    for (int i = 0; i < UOP_NR_MAX; i++)
        uop_LOAD_FUNC_ARG_IMM(ir, 0, uint32_t(i));
    EXPECT_EQ(ir->wr_pos, UOP_NR_MAX);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    const codeblock_t *after = ir->block;
    uop_MOV_IMM(ir, IREG_TEMP1, 1);
    EXPECT_EQ(tavo_fatal_stopped, 1);
    EXPECT_STREQ(tavo_fatal_message, "Exceeded uOP max\n");
    EXPECT_EQ(ir->wr_pos, UOP_NR_MAX);
    EXPECT_EQ(ir->block, after); // the field behind the array is intact
    EXPECT_EQ(cpu_block_end, 1);
}

TEST_F(IrBuildTest, VersionLimitEndsTheBlockThenStopsTheMachine)
{
    // The flag is global, so it is cleared here to show that the change to 1 comes from the writes
    // below.
    cpu_block_end = 0;
    // Version 0 is the value at block entry, so 250 writes produce v1 to v250.
    for (int i = 0; i < 250; i++)
        uop_MOV_IMM(ir, IREG_EDX, 0);
    EXPECT_EQ(cpu_block_end, 0);
    uop_MOV_IMM(ir, IREG_EDX, 0); // the 251st version
    EXPECT_EQ(cpu_block_end, 1);
    for (int i = 251; i < 255; i++)
        uop_MOV_IMM(ir, IREG_EDX, 0);
    EXPECT_EQ(reg_last_version[IREG_EDX], 255);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    // The 256th write. Wrapping to 0 would make the new value look like the one at block entry.
    uop_MOV_IMM(ir, IREG_EDX, 0);
    EXPECT_EQ(tavo_fatal_stopped, 1);
    EXPECT_STREQ(tavo_fatal_message, "codegen_reg_write - version overflow\n");
    EXPECT_EQ(reg_last_version[IREG_EDX], 255); // no wrap to 0
}

TEST_F(IrBuildTest, ReadCountLimitEndsTheBlockThenStopsTheMachine)
{
    cpu_block_end = 0;
    // Each ADD reads ESI v0 twice, so 125 of them bring the count to 250. TEMP0 gains one version
    // per uop and stays far below the version limit, which keeps the two limits apart.
    for (int i = 0; i < 125; i++)
        uop_ADD(ir, IREG_TEMP0, IREG_ESI, IREG_ESI);
    EXPECT_EQ(cpu_block_end, 0);
    uop_ADD(ir, IREG_TEMP0, IREG_ESI, IREG_ESI); // reads 251 and 252
    EXPECT_EQ(cpu_block_end, 1);
    // One read here and two in the next ADD take the count from 252 to exactly 255, the last value
    // allowed.
    uop_MOV(ir, IREG_TEMP1, IREG_ESI);
    uop_ADD(ir, IREG_TEMP1, IREG_ESI, IREG_ESI);
    EXPECT_EQ(row(IREG_ESI, 0).refcount, 255);
    EXPECT_EQ(tavo_fatal_stopped, 0);
    uop_MOV(ir, IREG_TEMP1, IREG_ESI);
    EXPECT_EQ(tavo_fatal_stopped, 1);
    EXPECT_STREQ(tavo_fatal_message, "codegen_reg_read - refcount overflow\n");
    EXPECT_EQ(row(IREG_ESI, 0).refcount, 255);
}

TEST_F(IrBuildTest, InvalidRegisterIsFatal)
{
    // IREG_COUNT is one past the last valid register and is reported with the same message as
    // IREG_INVALID.
    const struct {
        void (*build)(ir_data_t *ir);
        const char *message;
    } cases[] = {
        {[](ir_data_t *ir) { uop_MOV(ir, IREG_TEMP0, IREG_INVALID); }, "codegen_reg_read - IREG_INVALID\n"},
        {[](ir_data_t *ir) { uop_MOV(ir, IREG_INVALID, IREG_TEMP0); }, "codegen_reg_write - IREG_INVALID\n"},
        {[](ir_data_t *ir) { uop_MOV(ir, IREG_TEMP0, IREG_COUNT); }, "codegen_reg_read - IREG_INVALID\n"},
    };
    for (const auto &c : cases) {
        // Without clearing, the stop flag left by the previous case would satisfy the check for
        // this one.
        fatal_clear();
        c.build(ir);
        EXPECT_EQ(tavo_fatal_stopped, 1);
        EXPECT_STREQ(tavo_fatal_message, c.message);
    }
}

TEST_F(IrBuildTest, NativeSizeByHome)
{
    // A register without size bits counts as a 32-bit access, which is native for EAX but not for
    // the byte home of SSEGS or the 16-bit selectors. The D and Q sizes are both 64 bits wide, so
    // TEMP0_D accepts either.
    const struct {
        int reg;
        bool native;
    } cases[] = {
        {IREG_EAX, true},
        {IREG_EAX | IREG_SIZE_W, false},
        {IREG_EAX | IREG_SIZE_BH, false},
        {IREG_SSEGS | IREG_SIZE_B, true},
        {IREG_SSEGS, false},
        {IREG_CS_SEL | IREG_SIZE_W, true},
        {IREG_CS_SEL, false},
        {IREG_EA_SEG, false},
        {IREG_EA_SEG | IREG_SIZE_Q, true},
        {IREG_TEMP0_D | IREG_SIZE_D, true},
        {IREG_TEMP0_D | IREG_SIZE_Q, true},
        {IREG_ST3 | IREG_SIZE_D, true},
        {IREG_ST3, false},
        {IREG_TAG5 | IREG_SIZE_B, true},
        {IREG_ST_I64_2 | IREG_SIZE_Q, true},
        {IREG_MM7 | IREG_SIZE_Q, true},
        {IREG_MM7 | IREG_SIZE_L, false},
        {IREG_X87_SW | IREG_SIZE_W, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reg_is_native_size({uint16_t(c.reg), 0}) != 0, c.native) << std::hex << c.reg;
}

TEST_F(IrBuildTest, RegisterTableHomes)
{
    // The homes of volatile temporaries are small offsets and not addresses: TEMP0 at 0x10 and
    // TEMP3 three dwords later at 0x1C. The ST, TAG and ST_I64 entries hold the base of their
    // array whatever their number, so ST6 maps to ST[0], while MM5 points straight at its own
    // element.
    const struct {
        int reg;
        const void *home;
        int native, type, is_volatile;
    } cases[] = {
        {IREG_EAX, &cpu_state.regs[0], REG_DWORD, REG_INTEGER, 0},
        {IREG_EDI, &cpu_state.regs[7], REG_DWORD, REG_INTEGER, 0},
        {IREG_EA_SEG, &cpu_state.ea_seg, REG_POINTER, REG_INTEGER, 0},
        {IREG_SSEGS, &cpu_state.ssegs, REG_BYTE, REG_INTEGER, 0},
        {IREG_RM_MOD_REG, &cpu_state.rm, REG_DWORD, REG_INTEGER, 0},
        {IREG_INS, &cpu_state.recomp_ins, REG_DWORD, REG_INTEGER, 0},
        {IREG_CYCLES, &cpu_state.cycles, REG_DWORD, REG_INTEGER, 0},
        {IREG_FS_BASE, &cpu_state.seg_fs.base, REG_DWORD, REG_INTEGER, 0},
        {IREG_SS_BASE, &cpu_state.seg_ss.base, REG_DWORD, REG_INTEGER, 0},
        {IREG_GS_SEL, &cpu_state.seg_gs.seg, REG_WORD, REG_INTEGER, 0},
        {IREG_TEMP0, reinterpret_cast<void *>(0x10), REG_DWORD, REG_INTEGER, 1},
        {IREG_TEMP3, reinterpret_cast<void *>(0x1C), REG_DWORD, REG_INTEGER, 1},
        {IREG_TEMP1_D, reinterpret_cast<void *>(0x30), REG_DOUBLE, REG_FP, 1},
        {IREG_ST6, &cpu_state.ST[0], REG_FPU_ST_DOUBLE, REG_FP, 0},
        {IREG_TAG1, &cpu_state.tag[0], REG_FPU_ST_BYTE, REG_INTEGER, 0},
        {IREG_ST_I64_4, &cpu_state.MM[0], REG_FPU_ST_QWORD, REG_FP, 0},
        {IREG_MM5, &cpu_state.MM[5], REG_QWORD, REG_FP, 0},
        {IREG_EFLAGS, &cpu_state.eflags, REG_WORD, REG_INTEGER, 0},
        {IREG_ES_LIMIT_LOW, &cpu_state.seg_es.limit_low, REG_DWORD, REG_INTEGER, 0},
        {IREG_SS_LIMIT_HIGH, &cpu_state.seg_ss.limit_high, REG_DWORD, REG_INTEGER, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(ireg_data[c.reg].p, c.home);
        EXPECT_EQ(ireg_data[c.reg].native_size, c.native);
        EXPECT_EQ(ireg_data[c.reg].type, c.type);
        EXPECT_EQ(ireg_data[c.reg].is_volatile, c.is_volatile);
    }
    EXPECT_EQ(ireg_seg_base(&cpu_state.seg_cs), IREG_CS_BASE);
    EXPECT_EQ(ireg_seg_base(&cpu_state.seg_ss), IREG_SS_BASE);
    EXPECT_EQ(ireg_seg_limit_high(&cpu_state.seg_fs), IREG_FS_LIMIT_HIGH);
    // Checked before the failing lookup, so the stop below can be put down to the unknown segment
    // alone.
    EXPECT_EQ(tavo_fatal_stopped, 0);
    // A record outside cpu_state has no IR register, even though its type is right.
    x86seg_t other{};
    ireg_seg_base(&other);
    EXPECT_EQ(tavo_fatal_stopped, 1);
    EXPECT_STREQ(tavo_fatal_message, "ireg_seg_base : unknown segment\n");
}

} // namespace
