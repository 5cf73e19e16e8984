#include <algorithm>
#include <random>
#include <vector>

#include "codegen_fixture.h"

namespace {

using BlockCacheTest = CodegenTest;

// Walks a page tree checking order (left < node <= right) and parent links; returns the nodes.
void walk(uint16_t node, uint16_t parent, std::vector<uint16_t> &out, int depth = 0)
{
    if (!node)
        return;
    ASSERT_LT(depth, BLOCK_SIZE);
    const codeblock_t &b = codeblock[node];
    EXPECT_EQ(b.parent, parent) << "node " << node;
    const uint64_t key = codeblock_tree_key(b.phys, b.cs);
    if (b.left) {
        EXPECT_LT(codeblock_tree_key(codeblock[b.left].phys, codeblock[b.left].cs), key);
    }
    if (b.right) {
        EXPECT_GE(codeblock_tree_key(codeblock[b.right].phys, codeblock[b.right].cs), key);
    }
    walk(b.left, node, out, depth + 1);
    out.push_back(node);
    walk(b.right, node, out, depth + 1);
}

std::vector<uint16_t> list_of(uint16_t head, bool second = false)
{
    std::vector<uint16_t> v;
    for (uint16_t n = head; n && v.size() <= BLOCK_SIZE; n = second ? codeblock[n].next_2 : codeblock[n].next)
        v.push_back(n);
    return v;
}

TEST_F(BlockCacheTest, CreationFillsRecordHashAndTree)
{
    cpu_state.seg_cs.base = 0x10000;
    cpu_state.pc = 0x234;
    cpu_cur_status = 0x0101;
    codegen_block_init(0x10234);
    EXPECT_EQ(block_current, BLOCK_SIZE - 1); // records come out from the top
    const codeblock_t &b = codeblock[block_current];
    EXPECT_EQ(b.pc, 0x10234u);
    EXPECT_EQ(b.cs, 0x10000u);
    EXPECT_EQ(b.phys, 0x10234u);
    EXPECT_EQ(b.status, 0x0101 | CPU_STATUS_NOTWIDE); // keyed on ES, FS, GS once compiled to rely on them
    EXPECT_EQ(b.flags, BLOCK_FIXED_TOP);
    EXPECT_EQ(b.dirty_mask, &pages[0x10].dirty_mask);
    EXPECT_EQ(codeblock_hash[0x10234 & HASH_MASK], block_current);
    EXPECT_EQ(pages[0x10].tree_root, block_current);
    EXPECT_EQ(recomp_page, 0x10000u);
    EXPECT_EQ(codeblock_tree_find(0x10234, 0x10000, 0x10234), &codeblock[block_current]);
    EXPECT_EQ(codeblock_tree_find(0x10234, 0x20000, 0x10234), nullptr);
}

TEST_F(BlockCacheTest, HashCollisionKeepsBothBlocksInTheirTrees)
{
    codeblock_t *a = mark_block(0x1000, 0x1000);
    codeblock_t *b = mark_block(0x21000, 0x21000); // same slot: phys & 0x1FFFF
    EXPECT_EQ(codeblock_hash[0x1000], get_block_nr(b));
    EXPECT_EQ(codeblock_tree_find(0x1000, 0, 0x1000), a);
    EXPECT_EQ(codeblock_tree_find(0x21000, 0, 0x21000), b);
    delete_block(a); // does not clear the slot that names b
    EXPECT_EQ(codeblock_hash[0x1000], get_block_nr(b));
    delete_block(b);
    EXPECT_EQ(codeblock_hash[0x1000], 0);
}

TEST_F(BlockCacheTest, StatusAcceptance)
{
    // Translated while DS was not flat: serves a flat DS too, not the reverse.
    cpu_cur_status = 0x0100;
    codeblock_t *a = mark_block(0x3000, 0x3000);
    cpu_cur_status = 0x0000;
    EXPECT_EQ(codeblock_tree_find(0x3000, 0, 0x3000), a);
    cpu_cur_status = 0x0001; // other code size
    EXPECT_EQ(codeblock_tree_find(0x3000, 0, 0x3000), nullptr);
    cpu_cur_status = CPU_STATUS_NOTWIDEFS; // ES, FS and GS: any until a translator relies on them
    EXPECT_EQ(codeblock_tree_find(0x3000, 0, 0x3000), a);
    a->status &= uint16_t(~CPU_STATUS_NOTWIDEFS);
    EXPECT_EQ(codeblock_tree_find(0x3000, 0, 0x3000), nullptr);
    cpu_cur_status = CPU_STATUS_NOTWIDEGS;
    EXPECT_EQ(codeblock_tree_find(0x3000, 0, 0x3000), a);

    cpu_cur_status = 0x0000;
    codeblock_t *flat = mark_block(0x4000, 0x4000);
    cpu_cur_status = 0x0100;
    EXPECT_EQ(codeblock_tree_find(0x4000, 0, 0x4000), nullptr);
    // A new block with the same key goes beside it, to the right.
    codeblock_t *twin = mark_block(0x4000, 0x4000);
    EXPECT_EQ(flat->right, get_block_nr(twin));
    EXPECT_EQ(codeblock_tree_find(0x4000, 0, 0x4000), twin);
}

TEST_F(BlockCacheTest, TreeStaysOrderedThroughRandomDeletions)
{
    std::mt19937 rng(1234);
    std::vector<uint16_t> live;
    for (int i = 0; i < 300; i++) {
        cpu_state.seg_cs.base = (rng() % 8) << 4;
        const uint32_t phys = 0x5000 + (rng() % 0x1000);
        cpu_state.pc = phys - cpu_state.seg_cs.base;
        codegen_block_init(phys);
        live.push_back(uint16_t(block_current));
    }
    std::shuffle(live.begin(), live.end(), rng);
    while (!live.empty()) {
        delete_block(&codeblock[live.back()]);
        live.pop_back();
        std::vector<uint16_t> seen;
        walk(pages[5].tree_root, 0, seen);
        // In-order keys never decrease: the whole tree is ordered, not just each link.
        for (size_t k = 1; k < seen.size(); k++)
            ASSERT_LE(codeblock_tree_key(codeblock[seen[k - 1]].phys, codeblock[seen[k - 1]].cs),
                      codeblock_tree_key(codeblock[seen[k]].phys, codeblock[seen[k]].cs));
        // Every live block is found by its own key.
        for (uint16_t n : live)
            ASSERT_NE(codeblock_tree_find(codeblock[n].phys, codeblock[n].cs, codeblock[n].pc), nullptr);
        std::sort(seen.begin(), seen.end());
        std::vector<uint16_t> want = live;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(seen, want);
    }
    EXPECT_EQ(pages[5].tree_root, 0);
}

// Where the walk from the root puts a new block of the key: its parent and the side.
std::pair<uint16_t, bool> walk_end(uint16_t root, uint64_t key)
{
    uint16_t parent = 0;
    bool right = false;
    for (uint16_t node = root; node;) {
        const codeblock_t &n = codeblock[node];
        parent = node;
        right = !(key < codeblock_tree_key(n.phys, n.cs));
        node = right ? n.right : n.left;
    }
    return {parent, right};
}

// Blocks of a few keys, most of one (a page mapped at a new address in each process, whose
// blocks of one key pile up), added and deleted in random order: every block goes where the
// walk from the root would put it, so the tree and what the lookups find stay as they were.
TEST_F(BlockCacheTest, AddedBlocksGoWhereTheWalkEnds)
{
    std::mt19937 rng(99);
    std::vector<uint16_t> live;
    for (int i = 0; i < 4000; i++) {
        if (!live.empty() && rng() % 3 == 0) {
            const size_t k = rng() % live.size();
            delete_block(&codeblock[live[k]]);
            live.erase(live.begin() + std::ptrdiff_t(k));
            continue;
        }
        const uint32_t r = rng() % 8;
        const uint32_t phys = r < 5 ? 0x5550 : 0x5400 + r * 0x40; // mostly one key
        cpu_state.seg_cs.base = r == 7 ? 0x10 : 0;
        cpu_state.pc = (r < 5 ? 0xB7F00000u + (rng() % 64) * 0x1000 : phys) - cpu_state.seg_cs.base;
        const uint64_t key = codeblock_tree_key(phys, cpu_state.seg_cs.base);
        const auto [parent, right] = walk_end(pages[5].tree_root, key);
        codegen_block_init(phys);
        ASSERT_FALSE(tavo_fatal_stopped);
        const uint16_t nr = uint16_t(block_current);
        ASSERT_EQ(codeblock[nr].parent, parent) << "add " << i;
        if (parent) {
            ASSERT_EQ(right ? codeblock[parent].right : codeblock[parent].left, nr) << "add " << i;
        } else {
            ASSERT_EQ(pages[5].tree_root, nr);
        }
        live.push_back(nr);
    }
    std::vector<uint16_t> seen;
    walk(pages[5].tree_root, 0, seen);
    EXPECT_EQ(seen.size(), live.size());
}

// A deletion hangs a larger key below the last added block: the next block of that key goes
// left of the larger one, not in its place.
TEST_F(BlockCacheTest, AddAfterDeletionHungALargerKeyBelowTheLastBlock)
{
    auto make = [&](uint32_t cs) {
        cpu_state.seg_cs.base = cs;
        cpu_state.pc = 0x6000 - cs;
        codegen_block_init(0x6000);
        return uint16_t(block_current);
    };
    const uint16_t d = make(0x20);
    make(0x10);
    const uint16_t r = make(0x50), s = make(0x30), h = make(0x40);
    delete_block(&codeblock[d]); // s takes its place; r goes right of h
    ASSERT_EQ(pages[6].tree_root, s);
    ASSERT_EQ(codeblock[h].right, r);
    const uint16_t twin = make(0x40);
    EXPECT_EQ(codeblock[h].right, r);
    EXPECT_EQ(codeblock[r].left, twin);
    EXPECT_EQ(codeblock[twin].parent, r);
    std::vector<uint16_t> seen;
    walk(pages[6].tree_root, 0, seen);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(BlockCacheTest, TwoChildDeletionWithRightChildWithoutLeft)
{
    cpu_state.seg_cs.base = 0;
    auto make = [&](uint32_t cs) {
        cpu_state.seg_cs.base = cs;
        cpu_state.pc = 0x6000 - cs;
        codegen_block_init(0x6000);
        return uint16_t(block_current);
    };
    const uint16_t n = make(0x20), l = make(0x10), r = make(0x30), rr = make(0x40);
    delete_block(&codeblock[n]);
    EXPECT_EQ(pages[6].tree_root, r);
    EXPECT_EQ(codeblock[r].left, l);
    EXPECT_EQ(codeblock[r].right, rr);
    EXPECT_EQ(codeblock[l].parent, r);
    EXPECT_EQ(codeblock[r].parent, 0);
}

TEST_F(BlockCacheTest, PageListsAndSecondPage)
{
    codeblock_t *a = mark_block(0x7010, 0x7050);
    EXPECT_EQ(a->page_mask, 0x3ull << 0); // lines 0 and 1 (end + 8 = 0x7058)
    codeblock_t *b = mark_block(0x7FF0, 0x7FFA); // last instruction reaches the next page
    EXPECT_EQ(b->page_mask, 1ull << 63);
    EXPECT_EQ(b->page_mask2, 1ull);
    EXPECT_EQ(b->phys_2, 0x8002u);
    EXPECT_TRUE(b->flags & BLOCK_SPANS_PAGE);
    EXPECT_EQ(list_of(pages[7].block_head), (std::vector<uint16_t>{get_block_nr(b), get_block_nr(a)}));
    EXPECT_EQ(pages[8].block_2_head, get_block_nr(b));
    EXPECT_EQ(pages[7].code_present_mask, (1ull << 63) | 3);
    EXPECT_EQ(pages[8].code_present_mask, 1ull);

    remove_from_block_list(b);
    EXPECT_FALSE(b->flags & BLOCK_SPANS_PAGE);
    EXPECT_EQ(pages[8].block_2_head, 0);
    EXPECT_EQ(list_of(pages[7].block_head), std::vector<uint16_t>{get_block_nr(a)});
    remove_from_block_list(b); // off every list already: nothing happens
    delete_block(a);
    EXPECT_EQ(pages[7].block_head, 0);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(BlockCacheTest, RecompileKeepsRecordAndReplacesCodeMemory)
{
    codeblock_t *b = mark_block(0x9000, 0x9004);
    recompile(b, 0x9000, 5);
    EXPECT_TRUE(b->flags & BLOCK_COMPILED);
    EXPECT_FALSE(b->flags & BLOCK_FIXED_TOP); // no x87 instruction
    EXPECT_EQ(b->page_mask, 1ull);
    ASSERT_NE(b->head_mem_block, nullptr);
    EXPECT_EQ(b->data, codeblock_allocator_get_ptr(b->head_mem_block));
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS + 1);
    EXPECT_EQ(list_of(pages[9].block_head), std::vector<uint16_t>{get_block_nr(b)});

    // Translated again (TOP changed): the old chain goes back before a new one is taken.
    b->flags &= ~(BLOCK_COMPILED | BLOCK_FIXED_TOP);
    recompile(b, 0x9000, 5);
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS + 1);
    EXPECT_EQ(list_of(pages[9].block_head), std::vector<uint16_t>{get_block_nr(b)});
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(BlockCacheTest, RecompileOfWrongBlockIsFatal)
{
    codeblock_t *b = mark_block(0x9000, 0x9004);
    cpu_state.pc = 0x9001;
    codegen_block_start_recompile(b);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "Recompile to used block!\n");
}

TEST_F(BlockCacheTest, FaultInFirstRecompileStepDeletesListedBlock)
{
    // The recompile pass clears page_mask while the block is still listed: deleting it
    // must still take it off its page list.
    codeblock_t *b = mark_block(0xA000, 0xA000);
    cpu_state.pc = b->pc;
    codegen_block_start_recompile(b);
    codegen_block_remove();
    EXPECT_EQ(cpu_recomp_removed, 1);
    EXPECT_EQ(pages[0xA].block_head, 0);
    EXPECT_EQ(pages[0xA].tree_root, 0);
    EXPECT_EQ(b->flags, BLOCK_FREE);
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS);
    EXPECT_EQ(recomp_page, 0xFFFFFFFFu);
}

TEST_F(BlockCacheTest, DirtyListHoldsSixtyFour)
{
    std::vector<codeblock_t *> blocks;
    for (int i = 0; i < 65; i++)
        blocks.push_back(mark_block(0x10000 + i * 0x40, 0x10000 + i * 0x40));
    for (int i = 0; i < 64; i++)
        invalidate_block(blocks[i]);
    EXPECT_EQ(dirty_list_size, 64);
    EXPECT_EQ(block_dirty_list_tail, get_block_nr(blocks[0]));
    invalidate_block(blocks[64]);
    EXPECT_EQ(dirty_list_size, 64);
    EXPECT_EQ(block_dirty_list_head, get_block_nr(blocks[64]));
    EXPECT_EQ(block_dirty_list_tail, get_block_nr(blocks[1]));
    EXPECT_EQ(blocks[0]->pc, BLOCK_PC_INVALID);
    EXPECT_EQ(blocks[0]->flags, BLOCK_FREE);
    EXPECT_EQ(block_free_list, get_block_nr(blocks[0]));
    // A dirty block keeps its tree place for its recompilation.
    EXPECT_EQ(codeblock_tree_find(blocks[1]->phys, 0, blocks[1]->pc), blocks[1]);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(BlockCacheTest, DirtyBlockRecompiledLeavesDirtyList)
{
    codeblock_t *b = mark_block(0xB000, 0xB000);
    invalidate_block(b);
    ASSERT_EQ(dirty_list_size, 1);
    b->flags &= ~BLOCK_COMPILED;
    b->flags |= BLOCK_BYTE_MASKS;
    recompile(b, 0xB000, 3);
    EXPECT_EQ(dirty_list_size, 0);
    EXPECT_FALSE(b->flags & BLOCK_DIRTY);
    EXPECT_EQ(b->page_mask, 0x7ull);
    EXPECT_EQ(b->dirty_mask, &pages[0xB].byte_dirty_mask[0]);
    EXPECT_EQ(pages[0xB].byte_code_present_mask[0], 0x7ull);
    EXPECT_EQ(list_of(pages[0xB].block_head), std::vector<uint16_t>{get_block_nr(b)});
}

TEST_F(BlockCacheTest, FullCacheCreationTakesDirtyThenRandomVictim)
{
    for (int i = 0; i < BLOCK_SIZE - 1; i++) {
        cpu_state.pc = uint32_t(i) * 64;
        codegen_block_init(uint32_t(i) * 64);
    }
    ASSERT_EQ(block_free_list, 0);
    // The oldest dirty block is taken first.
    codeblock_t *d = &codeblock[500];
    d->page_mask = 1; // on no list: nothing to unlink
    invalidate_block(d);
    cpu_state.pc = 0x200000 - 64;
    codegen_block_init(0x100000 - 64);
    EXPECT_EQ(block_current, 500);
    EXPECT_EQ(dirty_list_size, 0);

    // Then a random used block, never the current one nor record 0.
    const int before = block_current;
    cpu_state.pc = 0x300000;
    codegen_block_init(0x0FFF00);
    EXPECT_NE(block_current, before);
    EXPECT_NE(block_current, 0);
    int used = 0;
    for (int i = 1; i < BLOCK_SIZE; i++)
        used += codeblock[i].pc != BLOCK_PC_INVALID;
    EXPECT_EQ(used, BLOCK_SIZE - 1);
    EXPECT_EQ(codeblock[0].pc, BLOCK_PC_INVALID);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(BlockCacheTest, ResetEmptiesEverything)
{
    codeblock_t *a = mark_block(0xC000, 0xC010);
    recompile(a, 0xC000, 4);
    codeblock_t *b = mark_block(0xCFF0, 0xCFFC);
    invalidate_block(mark_block(0xD000, 0xD000));
    codegen_reset();
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS);
    EXPECT_EQ(dirty_list_size, 0);
    for (uint32_t p : {0xCu, 0xDu}) {
        EXPECT_EQ(pages[p].block_head, 0);
        EXPECT_EQ(pages[p].block_2_head, 0);
        EXPECT_EQ(pages[p].tree_root, 0);
    }
    EXPECT_TRUE(std::all_of(std::begin(codeblock_hash), std::end(codeblock_hash),
                            [](uint16_t h) { return h == 0; }));
    EXPECT_EQ(b->pc, BLOCK_PC_INVALID);
    cpu_state.pc = 0xE000;
    codegen_block_init(0xE000);
    EXPECT_EQ(block_current, BLOCK_SIZE - 1);
}

// A reset clears only the byte marks of the records that hold some; none may be left over,
// or what the recompiler does next would follow from the cache's history (a write meeting a
// stale code mark lists its page for eviction).
TEST_F(BlockCacheTest, ResetLeavesNoByteMarks)
{
    // A byte-mask block over [at, at + len) whose record is then handled by `after`.
    enum After { KEEP, DELETE, REWRITE };
    const struct {
        const char *what;
        uint32_t at, len;
        After after;
        uint32_t write; // a guest write after it, 0 for none
    } cases[] = {
        {"a block's marks", 0x4010, 3, KEEP, 0},
        {"the marks a deleted block left", 0x4010, 3, DELETE, 0},
        {"marks left by a write into the code", 0x4010, 3, REWRITE, 0},
        {"marks in the next page", 0x4FF0, 0x20, KEEP, 0},
        {"a write into a page without code", 0, 0, KEEP, 0x9123},
        {"a write into the code's line", 0x4010, 3, KEEP, 0x4030},
    };
    const size_t words = size_t(pages_sz) * 64;
    for (const auto &c : cases) {
        codegen_reset();
        if (c.len) {
            codeblock_t *b = mark_block(c.at, c.at);
            b->flags |= BLOCK_BYTE_MASKS;
            cpu_state.pc = b->pc;
            codegen_block_start_recompile(b);
            codegen_mark_code_present_multibyte(b, c.at, c.len);
            codegen_endpc = c.at + c.len + 8;
            codegen_block_end_recompile(b);
            if (c.after == DELETE)
                delete_block(b);
            if (c.after == REWRITE)
                mem_write_ramb_page(c.at + 1, uint8_t(ram[c.at + 1] ^ 0xFF), page(c.at));
        }
        if (c.write)
            mem_write_ramb_page(c.write, uint8_t(ram[c.write] ^ 0xFF), page(c.write));
        const bool marked = std::any_of(byte_code_present_mask, byte_code_present_mask + words,
                                        [](uint64_t w) { return w != 0; }) ||
                            std::any_of(byte_dirty_mask, byte_dirty_mask + words, [](uint64_t w) { return w != 0; });
        ASSERT_TRUE(marked) << c.what << ": the case sets no marks";
        codegen_reset();
        EXPECT_TRUE(std::all_of(byte_code_present_mask, byte_code_present_mask + words,
                                [](uint64_t w) { return w == 0; }))
            << c.what << ": byte code marks left";
        EXPECT_TRUE(std::all_of(byte_dirty_mask, byte_dirty_mask + words, [](uint64_t w) { return w == 0; }))
            << c.what << ": byte write marks left";
        for (uint32_t i = 0; i < pages_sz; i++)
            ASSERT_EQ(pages[i].code_present_mask | pages[i].dirty_mask, 0u) << c.what << ", page " << i;
        ASSERT_FALSE(tavo_fatal_stopped) << c.what;
    }
}

TEST_F(BlockCacheTest, BlocksOutsideRamUseTheStandInPage)
{
    // No RAM page backs FFFF0000h: the block still gets a tree and a list, never dirty.
    codeblock_t *b = mark_block(0xFFFF0000u, 0xFFFF0004u);
    EXPECT_EQ(codeblock_tree_find(0xFFFF0000u, 0, 0xFFFF0000u), b);
    EXPECT_EQ(*b->dirty_mask, 0u);
    delete_block(b);
    EXPECT_FALSE(tavo_fatal_stopped);
}

} // namespace
