/*
 * Exercises the allocator that deals 960-byte units of executable memory to code blocks. Units
 * link by one-based index, both in a block's chain and in the free list, so the tests read order
 * and ownership straight from mem_blocks. They go from plain allocation and chaining through
 * exhaustion and reset to running emitted code and reopening the arena.
 */
#include <set>
#include <vector>

#include "codegen/codegen_emit.h"
#include "codegen_fixture.h"

namespace {

// A fresh arena: the unit the back end took at start-up is handed back.
class ArenaTest : public CodegenTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, because it leaves units in use; after the allocator
        // init, usage is 0 and mem_blocks[0] is handed out first, as the tests assume.
        CodegenTest::SetUp();
        codegen_allocator_init();
    }
};

// One-based, so that 0 can end a list: mem_blocks[0] has index 1.
uint32_t index_of(const mem_block_t *u) { return uint32_t(u - mem_blocks) + 1; }

std::vector<uint32_t> free_list_prefix(size_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = mem_block_free_list; i && v.size() < n; i = mem_blocks[i - 1].next)
        v.push_back(i);
    return v;
}

TEST_F(ArenaTest, HandsOutUnitsInAddressOrder)
{
    mem_block_t *a = codegen_allocator_allocate(nullptr, 0);
    mem_block_t *b = codegen_allocator_allocate(nullptr, 5);
    EXPECT_EQ(a, &mem_blocks[0]);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(b, &mem_blocks[1]);
    EXPECT_EQ(b->offset, 960u);
    EXPECT_EQ(b->block, 5);
    EXPECT_EQ(codegen_allocator_usage, 2);
    // With 131,072 units of 960 bytes, the last one starts at 131,071 * 960 = 125,828,160.
    EXPECT_EQ(codeblock_allocator_get_ptr(&mem_blocks[MEM_BLOCK_NR - 1]),
              mem_block_alloc + 125828160);
    // The last unit ends exactly at the end of the mapping.
    EXPECT_EQ(mem_blocks[MEM_BLOCK_NR - 1].offset + MEM_BLOCK_SIZE, MEM_ARENA_SIZE);
}

TEST_F(ArenaTest, ChainsLinkBehindParentAndFreeInReverse)
{
    mem_block_t *a = codegen_allocator_allocate(nullptr, 3);
    mem_block_t *c = codegen_allocator_allocate(a, 3);
    mem_block_t *b = codegen_allocator_allocate(a, 3); // right behind the head: A B C
    EXPECT_EQ(a->next, index_of(b));
    EXPECT_EQ(b->next, index_of(c));
    EXPECT_EQ(c->next, 0u);
    const std::vector<uint32_t> before = free_list_prefix(2);
    codegen_allocator_free(a);
    EXPECT_EQ(codegen_allocator_usage, 0);
    const std::vector<uint32_t> after = free_list_prefix(5);
    // The chain is freed from its head, each unit going to the front of the free list, so C, freed
    // last, comes first and the old list follows A.
    EXPECT_EQ(after, (std::vector<uint32_t>{index_of(c), index_of(b), index_of(a), before[0],
                                            before[1]}));
    EXPECT_EQ(a->block, 0);
    EXPECT_EQ(c->block, 0);
}

TEST_F(ArenaTest, ExhaustionEvictsOtherBlocksOnly)
{
    // Owner 0 holds the first unit for good; blocks hold chains over the rest.
    codegen_allocator_allocate(nullptr, 0);
    std::vector<codeblock_t *> blocks;
    for (int i = 0; i < 64; i++) {
        cpu_state.pc = 0x10000 + i * 64;
        codegen_block_init(cpu_state.pc);
        blocks.push_back(&codeblock[block_current]);
    }
    // Starts at 1 because unit 0 is taken. The other 131,071 units go round the 64 blocks, about
    // 2,048 each; a block's first call has no parent, so its result becomes the head.
    for (uint32_t n = 1; n < MEM_BLOCK_NR; n++) {
        codeblock_t *b = blocks[n % blocks.size()];
        mem_block_t *u = codegen_allocator_allocate(b->head_mem_block, get_block_nr(b));
        if (!b->head_mem_block)
            b->head_mem_block = u;
    }
    ASSERT_EQ(mem_block_free_list, 0u);
    ASSERT_EQ(codegen_allocator_usage, int(MEM_BLOCK_NR));

    codeblock_t *requester = blocks[7];
    // With the free list empty, this succeeds only by evicting another block, never the requester,
    // whose chain is the parent here.
    mem_block_t *u = codegen_allocator_allocate(requester->head_mem_block, get_block_nr(requester));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->block, get_block_nr(requester));
    EXPECT_NE(requester->pc, BLOCK_PC_INVALID);
    EXPECT_EQ(mem_blocks[0].block, 0);
    int deleted = 0;
    for (codeblock_t *b : blocks)
        deleted += b->pc == BLOCK_PC_INVALID;
    EXPECT_GE(deleted, 1);
    // Every unit is accounted for: in use or free, and none twice.
    std::set<uint32_t> free_units;
    for (uint32_t i = mem_block_free_list; i; i = mem_blocks[i - 1].next)
        ASSERT_TRUE(free_units.insert(i).second);
    EXPECT_EQ(int(free_units.size()) + codegen_allocator_usage, int(MEM_BLOCK_NR));
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(ArenaTest, EvictionWithNothingToEvictStopsTheMachine)
{
    // Units of owner 0 belong to no code block, so eviction finds no victim and usage stays full.
    for (uint32_t n = 0; n < MEM_BLOCK_NR; n++)
        codegen_allocator_allocate(nullptr, 0);
    EXPECT_EQ(codegen_allocator_allocate(nullptr, 9), nullptr);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_EQ(codegen_allocator_usage, int(MEM_BLOCK_NR));
}

TEST_F(ArenaTest, ResetReturnsEveryBlockChain)
{
    for (int i = 0; i < 10; i++) {
        cpu_state.pc = 0x20000 + i * 64;
        codegen_block_init(cpu_state.pc);
        codegen_endpc = cpu_state.pc + 8;
        codegen_block_end();
        codeblock_t *b = &codeblock[block_current];
        codegen_block_start_recompile(b);
        // Adds a second unit to the one taken when recompiling starts: 10 blocks of 2 units give
        // 20.
        codegen_allocator_allocate(b->head_mem_block, block_current);
    }
    EXPECT_EQ(codegen_allocator_usage, 20);
    codegen_reset();
    EXPECT_EQ(codegen_allocator_usage, 0);
}

TEST_F(ArenaTest, GeneratedCodeRunsFromTheArena)
{
    codeblock_t *b = &codeblock[1];
    b->head_mem_block = codegen_allocator_allocate(nullptr, 1);
    // The emitters write through block_write_data at block_pos, so both are set by hand here.
    block_write_data = codeblock_allocator_get_ptr(b->head_mem_block);
    block_pos = 0;
    host_x86_MOV32_REG_IMM(b, HOST_REG_EAX, 0x1234ABCDu);
    host_x86_RET(b);
    auto fn = reinterpret_cast<uint32_t (*)()>(codeblock_allocator_get_ptr(b->head_mem_block));
    EXPECT_EQ(fn(), 0x1234ABCDu);

    // Across a chain: the unit closes with a jump, the function goes on in the next one.
    block_pos = 0;
    // Leaves at most 10 bytes of the unit, while MOV, ADD and RET need at least 5 + 5 + 1 = 11, so
    // the code must spill into a new unit.
    while (block_pos < 950)
        host_x86_NOP(b);
    host_x86_MOV32_REG_IMM(b, HOST_REG_EAX, 0xFEEDu);
    host_x86_ADD32_REG_IMM(b, HOST_REG_EAX, 0x10000u);
    host_x86_RET(b);
    EXPECT_NE(block_write_data, codeblock_allocator_get_ptr(b->head_mem_block));
    EXPECT_EQ(fn(), 0x1FEEDu);
    block_write_data = nullptr;
}

TEST_F(ArenaTest, CloseUnmapsAndInitMapsAgain)
{
    codegen_close();
    EXPECT_EQ(mem_block_alloc, nullptr);
    codegen_init();
    ASSERT_NE(mem_block_alloc, nullptr);
    // The back end's shared routines hold the first units again.
    EXPECT_EQ(mem_block_free_list, uint32_t(BACKEND_UNITS + 1));
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS);
}

} // namespace
