// The block loop end to end: the three sights of a block, writes into compiled code (from
// the guest) making the new bytes run, a CPU reset emptying the cache, a page-table change
// reaching the lookup after a CR3 reload, and the CPU loop interpreting while the cache is
// disabled or the trap flag is set.
#include "codegen/codegen_ir.h"
#include "core/io.h"
#include "recompiler_fixture.h"

namespace {

using namespace recompiler_test;

constexpr uint32_t CODE = 0x10000; // CS 1000h

class RecompilerLoop : public RecompilerTest {
protected:
    // Runs the block at CS:0 once from a fresh AX and IP.
    void run_block()
    {
        cpu_state.regs[0].l = 0;
        cpu_state.pc = 0;
        cpu_state.cycles = 100000;
        exec_recompiler();
        codegen_stats_fold();
    }
    // A slice of the CPU loop from an empty cycle budget.
    static void run_cpu_loop()
    {
        cpu_state.cycles = 0;
        cycles_main = 0;
        exec386_dynarec(20000);
        codegen_stats_fold();
    }
    codeblock_t *block_at(uint32_t phys) const
    {
        codeblock_t *b = &codeblock[codeblock_hash[phys & HASH_MASK]];
        return b->pc == BLOCK_PC_INVALID ? nullptr : b;
    }
};

TEST_F(RecompilerLoop, BlockIsMarkedThenTranslatedThenRunCompiled)
{
    poke(CODE, {0xB8, 0x34, 0x12, 0x40, 0x40, 0xF4}); // MOV AX,1234h; INC AX; INC AX; HLT
    const struct {
        int new_blocks, compiled_runs;
        bool compiled;
    } sights[] = {{0, 0, false}, {1, 0, true}, {1, 1, true}, {1, 2, true}};
    cpu_new_blocks = cpu_recomp_blocks = 0;
    for (const auto &s : sights) {
        run_block();
        EXPECT_EQ(cpu_state.regs[0].w, 0x1236);
        EXPECT_EQ(cpu_state.pc, 5u); // at the HLT, which waits
        EXPECT_EQ(cpu_new_blocks, s.new_blocks);
        EXPECT_EQ(cpu_recomp_blocks, s.compiled_runs);
        codeblock_t *b = block_at(CODE);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(bool(b->flags & BLOCK_COMPILED), s.compiled);
    }
    EXPECT_EQ(cpu_state.recomp_ins, 8); // four instructions in each compiled run
    EXPECT_EQ(tavo_fatal_stopped, 0);
}

TEST_F(RecompilerLoop, GuestWriteIntoCompiledCodeRunsTheNewBytes)
{
    poke(CODE, {0xB8, 0x34, 0x12, 0x40, 0xF4});                  // MOV AX,1234h; INC AX; HLT
    poke(0x20000, {0xC6, 0x06, 0x01, 0x00, 0x00, 0xF4});         // MOV byte [0001],imm; HLT
    for (int i = 0; i < 3; i++)
        run_block();
    ASSERT_TRUE(block_at(CODE)->flags & BLOCK_COMPILED);

    // The writer runs with DS = CS of the code: each write changes the immediate's low byte.
    const uint16_t expected_flags[] = {BLOCK_BYTE_MASKS, BLOCK_BYTE_MASKS | BLOCK_RUNTIME_IMMEDIATES};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const uint8_t v = uint8_t(0x50 + round);
        loadcs(0x2000);
        loadseg(0x1000, &cpu_state.seg_ds);
        ram[0x20004] = v;
        cpu_state.pc = 0;
        run_recompiled(4);
        EXPECT_EQ(ram[CODE + 1], v);
        loadcs(0x1000);
        loadseg(0x2000, &cpu_state.seg_ds);
        for (int sight = 0; sight < 3; sight++) {
            run_block();
            EXPECT_EQ(cpu_state.regs[0].w, 0x1201 + v) << "sight " << sight;
        }
        codeblock_t *b = block_at(CODE);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->flags & (BLOCK_BYTE_MASKS | BLOCK_RUNTIME_IMMEDIATES), expected_flags[round]);
        EXPECT_TRUE(b->flags & BLOCK_COMPILED);
    }
}

// A block entered under two statuses that accept each other's compiled code in one direction
// only (flat and not flat DS and SS): once each status has met a compiled block, going back
// and forth translates nothing more, and both kinds of sight run compiled code.
TEST_F(RecompilerLoop, AlternatingStatusesStopTranslating)
{
    poke(CODE, {0xB8, 0x34, 0x12, 0x40, 0xF4}); // MOV AX,1234h; INC AX; HLT
    const uint16_t statuses[] = {CPU_STATUS_NOTFLATDS | CPU_STATUS_NOTFLATSS, 0};
    int passes_after_warmup = -1;
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        if (round == 4)
            passes_after_warmup = cpu_new_blocks;
        for (uint16_t st : statuses) {
            cpu_cur_status = st;
            const int compiled_runs = cpu_recomp_blocks;
            run_block();
            EXPECT_EQ(cpu_state.regs[0].w, 0x1235);
            if (round >= 4) {
                EXPECT_EQ(cpu_recomp_blocks, compiled_runs + 1) << "status " << st;
            }
        }
    }
    EXPECT_EQ(cpu_new_blocks, passes_after_warmup);
    EXPECT_LE(cpu_new_blocks, 3);
    EXPECT_EQ(tavo_fatal_stopped, 0);
}

TEST_F(RecompilerLoop, CpuResetEmptiesTheCache)
{
    poke(CODE, {0x40, 0xF4});
    for (int i = 0; i < 3; i++)
        run_block();
    ASSERT_NE(block_at(CODE), nullptr);
    resetx86();
    for (int i = 1; i < BLOCK_SIZE; i++)
        ASSERT_EQ(codeblock[i].pc, BLOCK_PC_INVALID) << i;
    for (uint32_t s = 0; s < HASH_SIZE; s++)
        ASSERT_EQ(codeblock_hash[s], 0) << s;
    EXPECT_EQ(codegen_page(CODE)->block_head, 0);
    EXPECT_EQ(codegen_page(CODE)->tree_root, 0);
}

// Linear page 10h is mapped through a page table; code at the two physical pages differs.
class RecompilerPaging : public RecompilerLoop {
protected:
    static constexpr uint32_t DIR = 0x80000, TABLE = 0x81000;
    void map_code_page(uint32_t phys)
    {
        const uint32_t pte = phys | 7;
        std::memcpy(ram + TABLE + 0x10 * 4, &pte, 4);
    }
    void SetUp() override
    {
        RecompilerLoop::SetUp();
        const uint32_t pde = TABLE | 7;
        std::memcpy(ram + DIR, &pde, 4);
        poke(0x30000, {0xB8, 0x01, 0x00, 0xF4}); // MOV AX,1; HLT
        poke(0x40000, {0xB8, 0x02, 0x00, 0xF4}); // MOV AX,2; HLT
        map_code_page(0x30000);
        cpu_state.CR0 = CR0_PE | CR0_PG;
        cr3 = DIR;
        cpu_cur_status = CPU_STATUS_PMODE;
        cpu_state.seg_cs.access = 0x9B; // ring 0 code
        flushmmucache();
    }
};

TEST_F(RecompilerPaging, PageTableChangeReachesTheLookupAfterACr3Reload)
{
    for (int i = 0; i < 3; i++) {
        run_block();
        ASSERT_EQ(cpu_state.abrt, 0);
        EXPECT_EQ(cpu_state.regs[0].w, 1);
    }
    ASSERT_TRUE(block_at(0x30000)->flags & BLOCK_COMPILED);
    // MOV CR3 flushes everything; the CR3 load of a task switch and INVLPG keep the code-fetch
    // cache.
    const struct {
        const char *name;
        uint32_t phys;
        void (*flush)();
        uint16_t ax;
    } changes[] = {
        {"MOV CR3", 0x40000, [] { flushmmucache(); }, 2},
        {"task switch", 0x30000, [] { flushmmucache_cr3(); }, 1},
        {"INVLPG", 0x40000, [] { mmu_invalidate(CODE); }, 2},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        map_code_page(c.phys);
        c.flush();
        for (int i = 0; i < 3; i++) {
            run_block();
            EXPECT_EQ(cpu_state.regs[0].w, c.ax) << "sight " << i;
        }
        EXPECT_TRUE(block_at(c.phys)->flags & BLOCK_COMPILED);
    }
}

// One physical page at two linear pages under one CS base (a page shared by two processes at
// different addresses): each address keeps its own block, found again at every sight, and the
// two run their own EIPs.
TEST_F(RecompilerPaging, OnePageAtTwoAddressesKeepsABlockForEach)
{
    const uint32_t pte = 0x30000 | 7;
    std::memcpy(ram + TABLE + 0x11 * 4, &pte, 4); // linear 11000h: the same page as 10000h
    poke(0x30000, {0xB8, 0x01, 0x00, 0x40, 0xF4});  // MOV AX,1; INC AX; HLT
    flushmmucache();
    int passes_after_warmup = -1;
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        if (round == 3)
            passes_after_warmup = cpu_new_blocks;
        for (uint32_t ip : {0x0u, 0x1000u}) {
            cpu_state.regs[0].l = 0;
            cpu_state.pc = ip;
            cpu_state.cycles = 100000;
            const int compiled_runs = cpu_recomp_blocks;
            exec_recompiler();
            ASSERT_EQ(cpu_state.abrt, 0);
            EXPECT_EQ(cpu_state.regs[0].w, 2);
            EXPECT_EQ(cpu_state.pc, ip + 4); // at the HLT of its own page
            if (round >= 3) {
                EXPECT_EQ(cpu_recomp_blocks, compiled_runs + 1) << "ip " << ip;
            }
        }
    }
    EXPECT_EQ(cpu_new_blocks, passes_after_warmup);
    EXPECT_EQ(cpu_new_blocks, 2);
    EXPECT_EQ(codeblock_tree_find(0x30000, CODE, CODE)->pc, CODE);
    EXPECT_EQ(codeblock_tree_find(0x30000, CODE, CODE + 0x1000)->pc, CODE + 0x1000);
}

TEST_F(RecompilerLoop, CpuLoopInterpretsWithTheCacheDisabledOrTheTrapFlag)
{
    const struct {
        const char *name;
        uint32_t cr0;
        uint16_t flags;
        bool recompiled;
        bool runner_installed; // the block runner codegen_init installs in the CPU loop
    } cases[] = {
        {"recompiler", 0, 2, true, true},
        {"cache disabled", CR0_CD, 2, false, true},
        {"trap flag", 0, 2 | T_FLAG, false, true},
        {"no recompiler installed", 0, 2, false, false},
    };
    ASSERT_NE(cpu_recompiler_run, nullptr);
    void (*const runner)() = cpu_recompiler_run;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        codegen_reset();
        real_mode();
        halting_vectors();
        poke(CODE, {0x40, 0x40, 0xEB, 0xFC}); // INC AX; INC AX; JMP $-2
        cpu_state.CR0 = c.cr0;
        cpu_state.flags = c.flags;
        cpu_state.regs[0].l = 0;
        cpu_recompiler_run = c.runner_installed ? runner : nullptr;
        run_cpu_loop();
        cpu_recompiler_run = runner;
        if (!(c.flags & T_FLAG)) {
            EXPECT_GT(cpu_state.regs[0].w, 100); // the loop ran, interpreted or compiled
        }
        // With the trap flag the first instruction traps into the handler, which the
        // recompiler may run: only the code under test must stay uncached.
        EXPECT_EQ(block_at(CODE) != nullptr, c.recompiled);
        if (c.recompiled) {
            EXPECT_TRUE(block_at(CODE)->flags & BLOCK_COMPILED);
        }
        EXPECT_EQ(tavo_fatal_stopped, 0);
    }
}

TEST_F(RecompilerLoop, TrapFlagSetByCompiledPopfTrapsAfterTheNextInstruction)
{
    // POPF; INC AX; INC AX; INC AX; HLT. The popped flags have TF only once the block is
    // compiled: the trap must still follow the first INC.
    for (int sight = 1; sight <= 4; sight++) {
        SCOPED_TRACE(sight);
        real_mode();
        halting_vectors();
        cpu_state.regs[4].l = 0x1000;
        const uint16_t popped = sight >= 3 ? 0x0102 : 0x0002;
        std::memcpy(ram + 0x21000, &popped, 2);
        poke(CODE, {0x9D, 0x40, 0x40, 0x40, 0xF4});
        run_cpu_loop();
        if (sight < 3) {
            EXPECT_EQ(cpu_state.regs[0].w, 3);
            EXPECT_EQ(cpu_state.seg_cs.base + cpu_state.pc, CODE + 4);
        } else {
            EXPECT_EQ(cpu_state.regs[0].w, 1);
            EXPECT_EQ(cpu_state.seg_cs.base + cpu_state.pc, 0x500u); // in the trap's handler
        }
        if (sight == 2) {
            EXPECT_TRUE(block_at(CODE)->flags & BLOCK_COMPILED);
        }
    }
}

void fatal_port(uint16_t, uint8_t, void *) { fatal("device in an impossible state\n"); }

TEST_F(RecompilerLoop, FatalInsideABlockStopsTheCpuLoop)
{
    // OUT 99h, AL reaches a device that finds an impossible state; then an endless loop.
    io_sethandler(0x99, 1, nullptr, nullptr, nullptr, fatal_port, nullptr, nullptr, nullptr);
    poke(CODE, {0xE6, 0x99, 0x40, 0xEB, 0xFD}); // OUT 99h,AL; INC AX; JMP $-1
    for (int sight = 1; sight <= 3; sight++) {
        SCOPED_TRACE(sight);
        fatal_clear();
        real_mode();
        cpu_state.cycles = 0;
        cycles_main = 0;
        exec386_dynarec(4000000); // chunks of 2,000 cycles: the fatal leaves most of one unused
        // (returns although the stopped machine uses no more cycles)
        EXPECT_EQ(tavo_fatal_stopped, 1);
        EXPECT_LE(cpu_state.regs[0].l, 1u);
    }
    fatal_clear();
    io_removehandler(0x99, 1, nullptr, nullptr, nullptr, fatal_port, nullptr, nullptr, nullptr);
}

} // namespace
