// The register allocator: loads, write-backs, eviction order, dirty tracking and version
// checks, seen through the host code it emits into a unit.
#include <iterator>

#include "ir_fixture.h"

namespace {

using RegTest = IrTest;

// Fills the unused operand slots of codegen_reg_alloc_register, which takes the destination first
// and then up to three sources.
const ir_reg_t NONE = invalid_ir_reg;

// Puts version v of IR register r into integer host register index c.
void hold(int c, int r, int v, int reads, bool dirty)
{
    // Writes the allocator's tables directly, so no load is emitted. The read count is
    // overwritten, not added to: call this before codegen_reg_read of the same register, or pass a
    // count that includes the reads already recorded.
    host_reg_set.regs[c] = {uint16_t(r), uint16_t(v)};
    host_reg_set.dirty[c] = dirty;
    reg_version[r][v].refcount = uint8_t(reads);
}

TEST_F(RegTest, ReadWriteReadLoadsOnceAndStoresOnce)
{
    // The IR accesses are recorded before any code is emitted, so the allocator knows how many
    // reads each version still has. Here a is version 0 of EAX, and d and b are both version 1.
    const ir_reg_t a = codegen_reg_read(IREG_EAX);
    const ir_reg_t d = codegen_reg_write(IREG_EAX, 0);
    const ir_reg_t b = codegen_reg_read(IREG_EAX);
    begin_emit();
    codegen_reg_alloc_register(d, a, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, a, nullptr), HOST_REG_EAX);
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, d), HOST_REG_EAX);
    codegen_reg_alloc_register(NONE, b, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, b, nullptr), HOST_REG_EAX);
    // 8B is a load and 89 a store; 45 80 addresses EAX's home at RBP - 0x80. The homes lie four
    // bytes apart in register order, so EBP, number 5, is at 0x80 + 5 * 4 = 0x94 in the later
    // tests.
    EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x80})); // one load, no store on the rewrite
    EXPECT_EQ(host_reg_set.dirty[0], 1);
    codegen_reg_flush_invalidate(ir, blk);
    // The rewrite only marked RAX dirty. The flush emits the one store that both versions need and
    // then frees the register.
    EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x80, 0x89, 0x45, 0x80}));
    EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[0]));
    EXPECT_EQ(tavo_fatal_stopped, 0);
}

TEST_F(RegTest, PartialWriteLoadsWholeRegisterAndStoresAll32Bits)
{
    // A byte write leaves the upper 24 bits of EAX as they were. They have to be in RAX before the
    // write, because the write-back stores the whole 32-bit register; without the load it would
    // put stale bits into the home.
    const ir_reg_t d = codegen_reg_write(IREG_EAX | IREG_SIZE_B, 0);
    begin_emit();
    codegen_reg_alloc_register(d, NONE, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, d), HOST_REG_EAX | IREG_SIZE_B);
    EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x80}));
    codegen_reg_flush(ir, blk);
    EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x80, 0x89, 0x45, 0x80}));
    // A flush keeps integer registers, now clean.
    EXPECT_EQ(host_reg_set.regs[0].version, 1);
    EXPECT_EQ(host_reg_set.dirty[0], 0);
}

TEST_F(RegTest, ReadMissPrefersAValueWithoutReadsLeft)
{
    // RBX, index 1, is left free on purpose: a read miss reuses a register whose value has no
    // reads left before it takes an empty one. EDI is clean, so dropping it costs no store and the
    // only code is the load of EBP.
    hold(0, IREG_ESI, 0, 1, true);  // RAX: still read later
    hold(2, IREG_EDI, 0, 0, false); // RDX: done
    const ir_reg_t r = codegen_reg_read(IREG_EBP);
    begin_emit();
    codegen_reg_alloc_register(NONE, r, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, r, nullptr), HOST_REG_EDX);
    EXPECT_EQ(emitted(), (Bytes{0x8B, 0x55, 0x94})); // mov edx, [ebp home]
}

TEST_F(RegTest, ReadMissWithTheIdleRegisterLockedTakesTheLowestUnlockedOne)
{
    hold(0, IREG_ESI, 0, 1, true);
    hold(2, IREG_EDI, 0, 0, false);
    const ir_reg_t r = codegen_reg_read(IREG_EBP);
    begin_emit();
    codegen_reg_alloc_register(NONE, r, NONE, NONE);
    // Bit n of the mask locks host register index n, so this takes RDX out of the choice although
    // its value is finished. Index 0 is then the lowest candidate, even with a dirty value that is
    // still to be read.
    host_reg_set.locked = 1 << 2;
    int idx = -1;
    // The return value is the host register code used for encoding; idx receives the index into
    // host_reg_set.
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, r, &idx), HOST_REG_EAX);
    EXPECT_EQ(idx, 0);
    // ESI written back first, then EBP loaded; the free RBX is not taken.
    EXPECT_EQ(emitted(), (Bytes{0x89, 0x45, 0x98, 0x8B, 0x45, 0x94}));
    EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[1]));
}

TEST_F(RegTest, WriteMissTakesAFreeRegisterBeforeEvicting)
{
    // ESI has no reads left, which would make RAX the choice on a read miss. A write miss looks
    // for an empty register first and finds RBX, so the dirty ESI needs no store. ECX is written
    // whole, so nothing is loaded either.
    hold(0, IREG_ESI, 0, 0, true);
    const ir_reg_t d = codegen_reg_write(IREG_ECX, 0);
    begin_emit();
    codegen_reg_alloc_register(d, NONE, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, d), HOST_REG_EBX);
    EXPECT_TRUE(emitted().empty());
    EXPECT_EQ(host_reg_set.dirty[1], 1);
    EXPECT_EQ(host_reg_set.dirty[0], 1); // ESI untouched
}

// A uop with a second-byte operand gets its integer operands in RAX, RBX or RDX: one held in
// R10 moves into a free one, else is exchanged with one holding no operand of the uop.
TEST_F(RegTest, SecondByteOperandsMoveToRegistersWithASecondByte)
{
    const ir_reg_t a = codegen_reg_read(IREG_EAX | IREG_SIZE_BH);
    const ir_reg_t d = codegen_reg_write(IREG_EAX | IREG_SIZE_BH, 0);
    // The count of 1 repeats the read of EAX recorded above, which this call overwrites.
    hold(4, IREG_EAX, 0, 1, true); // R10
    begin_emit();
    codegen_reg_alloc_register(d, a, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, a, nullptr), HOST_REG_EAX | IREG_SIZE_BH);
    // x86 can't encode bits 8 to 15 of R10 as an operand, so the value has to be in RAX, RBX or
    // RDX. The dirty mark must travel with it, or the later write-back would be lost.
    EXPECT_EQ(emitted(), (Bytes{0x4C, 0x89, 0xD0})); // mov rax, r10
    EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[4]));
    EXPECT_EQ(host_reg_set.dirty[0], 1);
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, d), HOST_REG_EAX | IREG_SIZE_BH);
    // The new version of EAX takes over the register that held the old one, so the write adds no
    // code to the three bytes of the move.
    EXPECT_EQ(emitted().size(), 3u);
    EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
}

TEST_F(RegTest, SecondByteOperandExchangedWhenNoSecondByteRegisterIsFree)
{
    hold(0, IREG_ESI, 0, 1, true);  // RAX
    hold(1, IREG_EDI, 0, 1, false); // RBX
    hold(2, IREG_EBP, 0, 1, false); // RDX
    // The read recorded below raises this count from 0 to 1.
    hold(4, IREG_EBX, 0, 0, true);  // R10: BH is read below
    const ir_reg_t a = codegen_reg_read(IREG_EBX | IREG_SIZE_BH);
    const ir_reg_t d = codegen_reg_write(IREG_ECX, 0);
    begin_emit();
    codegen_reg_alloc_register(d, a, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_read_reg(blk, a, nullptr), HOST_REG_EAX | IREG_SIZE_BH);
    // RAX, RBX and RDX all hold values with a read left, so a plain move would destroy one. The
    // exchange keeps both values without touching memory, and the dirty marks of both indexes stay
    // set.
    EXPECT_EQ(emitted(), (Bytes{0x49, 0x87, 0xC2})); // xchg r10, rax
    EXPECT_EQ(host_reg_set.regs[4], (ir_reg_t{IREG_ESI, 0})); // ESI lives on in R10, dirty
    EXPECT_EQ(host_reg_set.dirty[4], 1);
    EXPECT_EQ(host_reg_set.dirty[0], 1);
    // The word destination goes to a second-byte register too: RBX, whose EDI is clean.
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, d), HOST_REG_EBX);
    EXPECT_EQ(emitted().size(), 3u);
    EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
}

// R12 holds ram in blocks with run-time immediates: no value is given R12 there.
TEST_F(RegTest, RuntimeImmediateBlocksKeepR12)
{
    // Seven values fill indexes 0 to 6, which leaves index 7, R12, as the only free register. The
    // write below shows whether the allocator may use it.
    const int held[] = {IREG_ESI, IREG_EDI, IREG_EBP, IREG_EAX, IREG_ECX, IREG_EDX, IREG_EBX};
    for (uint16_t flags : {uint16_t(0), uint16_t(BLOCK_RUNTIME_IMMEDIATES)}) {
        codegen_reg_reset();
        blk->flags = flags;
        // Set again after each change of the flags, since they decide whether R12 belongs to the
        // registers given out.
        codegen_reg_set_block(blk);
        for (int c = 0; c < 7; c++)
            hold(c, held[c], 0, 1, false);
        const ir_reg_t d = codegen_reg_write(IREG_TEMP1, 0);
        begin_emit();
        codegen_reg_alloc_register(d, NONE, NONE, NONE);
        const int code = codegen_reg_alloc_write_reg(blk, d);
        if (flags)
            EXPECT_EQ(code, HOST_REG_EAX); // evicts the first unlocked one
        else
            EXPECT_EQ(code, HOST_REG_R12);
    }
    blk->flags = 0;
    EXPECT_FALSE(tavo_fatal_stopped) << tavo_fatal_message;
}

TEST_F(RegTest, FinishedTemporaryIsNeverStoredButALiveOneIs)
{
    // No read of this version is recorded, so its value is finished as soon as it is written. A
    // temporary means nothing to the guest, so even a dirty one can be dropped without a store.
    const ir_reg_t t = codegen_reg_write(IREG_TEMP0, 0);
    begin_emit();
    codegen_reg_alloc_register(t, NONE, NONE, NONE);
    EXPECT_EQ(codegen_reg_alloc_write_reg(blk, t), HOST_REG_EAX);
    codegen_reg_writeback(&host_reg_set, blk, 0, 1);
    EXPECT_TRUE(emitted().empty());
    EXPECT_EQ(host_reg_set.regs[0], t); // nothing at all happens, also with invalidate
    codegen_reg_flush(ir, blk);
    codegen_reg_flush_invalidate(ir, blk);
    EXPECT_TRUE(emitted().empty());

    // With a read still to come the slot at RSP + 0x10 is written.
    const ir_reg_t t2 = codegen_reg_write(IREG_TEMP0, 1);
    // Called only for its effect on the read count of the latest version of TEMP0, which makes the
    // value live.
    codegen_reg_read(IREG_TEMP0);
    codegen_reg_alloc_register(t2, NONE, NONE, NONE);
    codegen_reg_alloc_write_reg(blk, t2);
    codegen_reg_flush(ir, blk);
    EXPECT_EQ(emitted(), (Bytes{0x89, 0x44, 0x24, 0x10}));
}

// ST[0] is at RBP - 0x18 and the entries are 8 bytes apart, so with a fixed TOP, ST[3] is simply
// RBP + 0. Otherwise the code loads a delta from RSP + 0x20, adds 3, masks with 7 and indexes with
// the result: a delta of 6 gives (6 + 3) & 7 = 1, the entry at RBP - 0x10.
TEST_F(RegTest, X87HomeIsDirectWithFixedTopAndThroughTheDeltaOtherwise)
{
    struct Case {
        uint16_t flags;
        Bytes bytes;
    } cases[] = {
        {BLOCK_FIXED_TOP, {0xF3, 0x0F, 0x7E, 0x75, 0x00}}, // movq xmm6, ST[3]
        {0, {0x8B, 0x4C, 0x24, 0x20, 0x83, 0xC1, 0x03, 0x83, 0xE1, 0x07, 0xF3, 0x0F, 0x7E, 0x74,
             0xCD, 0xE8}},
    };
    for (const Case &c : cases) {
        codegen_reg_reset();
        blk->flags = c.flags;
        const ir_reg_t r = codegen_reg_read(IREG_ST3 | IREG_SIZE_D);
        begin_emit();
        codegen_reg_alloc_register(NONE, r, NONE, NONE);
        EXPECT_EQ(codegen_reg_alloc_read_reg(blk, r, nullptr), 6 | IREG_SIZE_D);
        EXPECT_EQ(emitted(), c.bytes) << "flags " << c.flags;
    }
}

TEST_F(RegTest, RenameDropsOtherCopiesOfTheDestinationWithoutStoring)
{
    // This is version 0 while the rename creates version 1. If the old copy stayed dirty, a later
    // flush could store it over the newer EBX.
    hold(2, IREG_EBX, 0, 0, true); // a stale EBX, even dirty
    const ir_reg_t t = codegen_reg_write(IREG_TEMP1, 0);
    const ir_reg_t src = codegen_reg_read(IREG_TEMP1);
    const ir_reg_t dst = codegen_reg_write(IREG_EBX, 1);
    begin_emit();
    codegen_reg_alloc_register(t, NONE, NONE, NONE);
    codegen_reg_alloc_write_reg(blk, t);
    codegen_reg_alloc_register(NONE, src, NONE, NONE);
    codegen_reg_alloc_read_reg(blk, src, nullptr);
    // The rename only relabels RAX from the temporary to EBX, so no move is emitted. The read
    // before it uses up the temporary's last read, which is why the temporary can disappear
    // unstored.
    codegen_reg_rename(blk, src, dst);
    EXPECT_TRUE(emitted().empty()); // the finished temporary needs no store
    EXPECT_EQ(host_reg_set.regs[0], dst);
    EXPECT_EQ(host_reg_set.dirty[0], 1);
    EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[2]));
    codegen_reg_flush_invalidate(ir, blk);
    EXPECT_EQ(emitted(), (Bytes{0x89, 0x45, 0x8C})); // only the renamed EBX
}

TEST_F(RegTest, ImmediateStoresGoStraightToTheHome)
{
    begin_emit();
    codegen_reg_write_imm(blk, {IREG_ECX, 1}, 0x100);
    codegen_reg_write_imm(blk, {IREG_TEMP3, 1}, 0x80);
    codegen_reg_write_imm(blk, {uint16_t(IREG_SSEGS | IREG_SIZE_B), 1}, 0x12);
    // C7 stores 32 bits and C6 a single byte, so the size bits of the IR register choose the
    // instruction. Temporaries live in the frame from RSP + 0x10, four bytes each: TEMP3 is at
    // 0x10 + 3 * 4 = 0x1C.
    EXPECT_EQ(emitted(), (Bytes{0xC7, 0x45, 0x84, 0x00, 0x01, 0x00, 0x00,   // ECX home
                                0xC7, 0x44, 0x24, 0x1C, 0x80, 0x00, 0x00, 0x00, // frame slot
                                0xC6, 0x45, 0xD8, 0x12}));                      // ssegs
    for (int c = 0; c < host_reg_set.nr_regs; c++)
        EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[c]));
}

// Inconsistent states stop the machine and leave the allocator without touching memory
// outside its tables.
TEST_F(RegTest, InconsistenciesAreFatalAndContained)
{
    // The actions are plain function pointers, so their lambdas can't capture the fixture and get
    // the block as an argument.
    struct Case {
        const char *what;
        void (*act)(codeblock_t *);
        const char *message;
    } cases[] = {
        {"held version differs from the source's",
         [](codeblock_t *) {
             hold(0, IREG_ESI, 0, 1, false);
             codegen_reg_alloc_register(NONE, {IREG_ESI, 3}, NONE, NONE);
         },
         "alloc_reg - host_regs[c].version != ir_reg.version"},
        {"newer version with reads left",
         [](codeblock_t *b) {
             // RSI's value is held as version 2 while the uop asks for version 1, which the
             // register no longer contains.
             hold(0, IREG_ESI, 2, 1, false);
             codegen_reg_alloc_read_reg(b, {IREG_ESI, 1}, nullptr);
         },
         "codegen_reg_alloc_read_reg - version mismatch!"},
        {"all registers locked",
         [](codeblock_t *b) {
             const int held[] = {IREG_ESI, IREG_EDI, IREG_EBP, IREG_EAX,
                                 IREG_ECX, IREG_EDX, IREG_EBX, IREG_TEMP0};
             // With fewer values than host registers one would stay empty, and the case would no
             // longer describe a full set.
             static_assert(std::size(held) == CODEGEN_HOST_REGS);
             for (int c = 0; c < CODEGEN_HOST_REGS; c++)
                 hold(c, held[c], 0, 1, false);
             host_reg_set.locked = (1u << CODEGEN_HOST_REGS) - 1;
             // Gives ESP a read to use up, so that the full register set is the only inconsistency
             // here and not a count below zero.
             reg_version[IREG_ESP][0].refcount = 1;
             codegen_reg_alloc_read_reg(b, {IREG_ESP, 0}, nullptr);
         },
         "codegen_reg_alloc_read_reg - out of registers"},
        {"read count below zero",
         [](codeblock_t *b) { codegen_reg_alloc_read_reg(b, {IREG_ESP, 0}, nullptr); },
         "codegen_reg_alloc_read_reg - refcount < 0"},
        {"register number outside the table",
         [](codeblock_t *b) { codegen_reg_alloc_read_reg(b, {200, 0}, nullptr); },
         "bad IR register"},
        {"byte register load",
         [](codeblock_t *b) {
             // The recorded read keeps the count valid, so the case reaches the load, which has no
             // form for a byte-sized register.
             reg_version[IREG_SSEGS][0].refcount = 1;
             codegen_reg_alloc_read_reg(b, {uint16_t(IREG_SSEGS | IREG_SIZE_B), 0}, nullptr);
         },
         "codegen_reg_load - native_size=0 reg=17"},
        {"rename of a value no register holds",
         [](codeblock_t *b) { codegen_reg_rename(b, {IREG_TEMP0, 1}, {IREG_EAX, 1}); },
         "codegen_reg_rename: Can't find register to rename"},
    };
    for (const Case &c : cases) {
        // Each case leaves broken tables and a stopped machine behind. Both are cleared, or the
        // next case would start from them and its check of tavo_fatal_stopped would pass without a
        // new fatal.
        codegen_reg_reset();
        fatal_clear();
        begin_emit();
        c.act(blk);
        EXPECT_EQ(tavo_fatal_stopped, 1) << c.what;
        EXPECT_NE(std::strstr(tavo_fatal_message, c.message), nullptr)
            << c.what << ": " << tavo_fatal_message;
    }
}

TEST_F(RegTest, ResetFreesEverythingAndRestartsVersions)
{
    // One dirty value with a read left and one new version of EDI give the reset something to undo
    // in each table checked below.
    hold(1, IREG_ESI, 0, 1, true);
    codegen_reg_write(IREG_EDI, 0);
    codegen_reg_reset();
    for (int c = 0; c < host_reg_set.nr_regs; c++) {
        EXPECT_TRUE(ir_reg_is_invalid(host_reg_set.regs[c]));
        EXPECT_EQ(host_reg_set.dirty[c], 0);
    }
    for (int c = 0; c < host_fp_reg_set.nr_regs; c++)
        EXPECT_TRUE(ir_reg_is_invalid(host_fp_reg_set.regs[c]));
    // The write above had raised this to 1. Version numbers start again at 0 for the next block.
    EXPECT_EQ(reg_last_version[IREG_EDI], 0);
    EXPECT_EQ(reg_version[IREG_ESI][0].refcount, 0);
    EXPECT_EQ(max_version_refcount, 0);
}

} // namespace
