#include <cstring>

#include "codegen_fixture.h"

namespace {

using SmcTest = CodegenTest;

struct MarkCase {
    bool byte_masks;
    uint32_t pc, addr, len;
    uint64_t mask, mask2;
};

TEST_F(SmcTest, MarkingSetsLineAndByteBits)
{
    const MarkCase cases[] = {
        {false, 0x1000, 0x1000, 1, 1ull << 0, 0},
        {false, 0x1000, 0x1040, 0x80, 0x6ull, 0},
        {false, 0x1000, 0x1FFE, 4, 1ull << 63, 1ull},    // crosses into the next page
        {false, 0x1000, 0x2085, 2, 0, 1ull << 2},         // wholly in the next page
        {false, 0x1000, 0x1000, 0, 0, 0},                 // nothing for len 0
        {true, 0x1010, 0x1010, 3, 0x7ull << 16, 0},
        {true, 0x1010, 0x103F, 2, 1ull << 63, 1ull},      // crosses into the next line
        {true, 0x1010, 0x1045, 4, 0, 0xFull << 5},        // wholly in the next line
        {true, 0x1FF0, 0x1FFF, 2, 1ull << 63, 1ull},      // next line is in the next page
    };
    for (const MarkCase &c : cases) {
        codeblock_t b{};
        b.pc = c.pc;
        b.flags = c.byte_masks ? BLOCK_BYTE_MASKS : 0;
        codegen_mark_code_present_multibyte(&b, c.addr, c.len);
        EXPECT_EQ(b.page_mask, c.mask) << std::hex << c.addr << " len " << c.len;
        EXPECT_EQ(b.page_mask2, c.mask2) << std::hex << c.addr << " len " << c.len;
    }
}

TEST_F(SmcTest, LineMaskBlockInvalidatedByWriteIntoItsLine)
{
    codeblock_t *b = mark_block(0x5000, 0x5010);
    recompile(b, 0x5000, 0x12);
    ASSERT_EQ(b->page_mask, 1ull);
    page_t *pg = page(0x5000);

    mem_write_ramb_page(0x5100, 0x90, pg); // another line: block untouched
    EXPECT_FALSE(block_dirty_hit(b));
    EXPECT_EQ(pg->evict_prev, EVICT_NOT_IN_LIST);

    mem_write_ramb_page(0x503F, 0x90, pg); // same line, not a code byte: line masks hit
    EXPECT_TRUE(block_dirty_hit(b));
    EXPECT_NE(pg->evict_prev, EVICT_NOT_IN_LIST);
    const int count = purgeable_page_count;

    codegen_check_flush(pg);
    EXPECT_TRUE(b->flags & BLOCK_DIRTY);
    EXPECT_EQ(cpu_recomp_evicted, 1);
    EXPECT_EQ(dirty_list_size, 1);
    EXPECT_EQ(pg->block_head, 0);
    EXPECT_EQ(pg->code_present_mask, 0u);
    EXPECT_EQ(pg->dirty_mask, 0u);
    EXPECT_EQ(pg->evict_prev, EVICT_NOT_IN_LIST);
    EXPECT_EQ(purgeable_page_count, count - 1);
    EXPECT_EQ(b->head_mem_block, nullptr);
    EXPECT_EQ(codegen_allocator_usage, BACKEND_UNITS);
}

struct WriteCase {
    int size; // 1, 2 or 4 bytes
    uint32_t addr;
    bool hits;
};

TEST_F(SmcTest, ByteMaskBlockSeesOnlyItsOwnBytes)
{
    // Code bytes 0x6010 to 0x6012 in a block that was rewritten once (byte masks).
    const WriteCase cases[] = {
        {1, 0x6013, false}, {1, 0x600F, false}, {1, 0x6011, true},
        {2, 0x600E, false}, {2, 0x600F, true},  {2, 0x6012, true}, {2, 0x6013, false},
        {4, 0x600C, false}, {4, 0x600D, true},  {4, 0x6013, false}, {4, 0x6040, false},
    };
    for (const WriteCase &c : cases) {
        codegen_reset();
        page_t *pg = page(0x6000);
        codeblock_t *b = mark_block(0x6010, 0x6010);
        recompile(b, 0x6010, 3);
        mem_write_ramb_page(0x6010, uint8_t(ram[0x6010] ^ 0xFF), pg); // rewritten once: dirty, then byte masks
        codegen_check_flush(pg);
        ASSERT_TRUE(b->flags & BLOCK_DIRTY);
        b->flags = uint16_t((b->flags & ~BLOCK_COMPILED) | BLOCK_BYTE_MASKS);
        recompile(b, 0x6010, 3);
        ASSERT_EQ(b->page_mask, 0x7ull << 16);
        ASSERT_EQ(pg->code_present_mask, 0u);
        ASSERT_EQ(pg->byte_code_present_mask[0], 0x7ull << 16);

        std::memset(ram + 0x6000, 0, 0x100);
        if (c.size == 1)
            mem_write_ramb_page(c.addr, 0xCC, pg);
        else if (c.size == 2)
            mem_write_ramw_page(c.addr, 0xCCCC, pg);
        else
            mem_write_raml_page(c.addr, 0xCCCCCCCC, pg);
        EXPECT_EQ(block_dirty_hit(b), c.hits) << c.size << " bytes at " << std::hex << c.addr;
        EXPECT_EQ(pg->evict_prev != EVICT_NOT_IN_LIST, c.hits) << std::hex << c.addr;
        codegen_check_flush(pg);
        EXPECT_EQ(bool(b->flags & BLOCK_DIRTY), c.hits) << std::hex << c.addr;
        EXPECT_EQ(pg->evict_prev, EVICT_NOT_IN_LIST);
        // The written code bytes are no longer marked as code; the others still are.
        const uint64_t bytes = ((1ull << c.size) - 1) << (c.addr & 63);
        const uint64_t code = 0x7ull << 16;
        EXPECT_EQ(pg->byte_code_present_mask[0], (c.addr >= 0x6040) ? code : code & ~bytes)
            << std::hex << c.addr;
    }
}

TEST_F(SmcTest, WriteToOtherPageOrUnchangedValueMarksNothing)
{
    codeblock_t *b = mark_block(0x7000, 0x7000);
    recompile(b, 0x7000, 2);
    ram[0x7000] = 0x42;
    mem_write_ramb_page(0x7000, 0x42, page(0x7000)); // same value: not stored, not marked
    EXPECT_FALSE(block_dirty_hit(b));
    mem_write_raml_page(0x8000, 0x12345678, page(0x8000));
    EXPECT_FALSE(block_dirty_hit(b));
    EXPECT_EQ(page(0x7000)->evict_prev, EVICT_NOT_IN_LIST);
    // While translating, even an unchanged value marks.
    codegen_in_recompile = 1;
    mem_write_ramb_page(0x7000, 0x42, page(0x7000));
    codegen_in_recompile = 0;
    EXPECT_TRUE(block_dirty_hit(b));
}

TEST_F(SmcTest, SecondPageWriteInvalidatesSpanningBlock)
{
    codeblock_t *b = mark_block(0x9FF0, 0x9FFA);
    recompile(b, 0x9FFC, 6);
    ASSERT_EQ(b->page_mask, 1ull << 63);
    ASSERT_EQ(b->page_mask2, 1ull);
    EXPECT_EQ(b->phys_2, 0xA00Au); // where the pass ended
    EXPECT_EQ(page(0xA000)->block_2_head, get_block_nr(b));
    mem_write_ramb_page(0xA001, 0x90, page(0xA000));
    EXPECT_TRUE(block_dirty_hit(b));
    codegen_check_flush(page(0xA000));
    EXPECT_TRUE(b->flags & BLOCK_DIRTY);
    EXPECT_EQ(page(0xA000)->block_2_head, 0);
    EXPECT_EQ(page(0x9000)->block_head, 0);
}

TEST_F(SmcTest, ByteMaskSecondLineIsTheLineAfterTheStart)
{
    // The pass ends far past the next line; the second mask still names the next line.
    codeblock_t *b = mark_block(0xB030, 0xB030);
    b->flags |= BLOCK_BYTE_MASKS;
    cpu_state.pc = b->pc;
    codegen_block_start_recompile(b);
    codegen_mark_code_present_multibyte(b, 0xB03E, 4);
    codegen_endpc = 0xB090;
    codegen_block_end_recompile(b);
    EXPECT_EQ(b->page_mask2, 0x3ull);
    EXPECT_EQ(b->dirty_mask2, &page(0xB000)->byte_dirty_mask[1]);
    mem_write_ramb_page(0xB041, 0x5A, page(0xB000));
    EXPECT_TRUE(block_dirty_hit(b));
}

TEST_F(SmcTest, FlushWithoutDirtyMarksChangesNothing)
{
    codeblock_t *b = mark_block(0xC000, 0xC000);
    const int count = purgeable_page_count;
    codegen_check_flush(page(0xC000));
    EXPECT_FALSE(b->flags & BLOCK_DIRTY);
    EXPECT_EQ(page(0xC000)->block_head, get_block_nr(b));
    EXPECT_EQ(purgeable_page_count, count);
    EXPECT_EQ(codegen_purge_purgable_list(), 0);
}

TEST_F(SmcTest, CodeOnPageZeroFlushesWithoutFatal)
{
    // Page 0 is never put on the purgeable list; its flush must not try to take it off.
    codeblock_t *b = mark_block(0x0100, 0x0100);
    mem_write_ramb_page(0x0101, 0x90, page(0));
    codegen_check_flush(page(0));
    EXPECT_TRUE(b->flags & BLOCK_DIRTY);
    EXPECT_FALSE(tavo_fatal_stopped);
}

TEST_F(SmcTest, CreationFlushesFirstPurgeablePage)
{
    // With no free record, creation flushes the purgeable page; the invalidations alone do
    // not free a record, so a random victim follows.
    for (int i = 0; i < BLOCK_SIZE - 1; i++) {
        cpu_state.pc = uint32_t(i) * 64;
        codegen_block_init(uint32_t(i) * 64);
        if (i == 0x1234) {
            codegen_endpc = uint32_t(i) * 64 + 8;
            codegen_block_end();
        }
    }
    codeblock_t *b = &codeblock[BLOCK_SIZE - 1 - 0x1234];
    ASSERT_EQ(b->phys, 0x1234u * 64);
    mem_write_ramb_page(b->phys, 0x90, page(b->phys));
    ASSERT_EQ(purgable_page_list_head, b->phys >> 12);
    cpu_state.pc = 0x0FFFC0;
    codegen_block_init(0x0FFFC0);
    EXPECT_TRUE(b->flags & BLOCK_DIRTY);
    EXPECT_EQ(page(b->phys)->evict_prev, EVICT_NOT_IN_LIST);
    EXPECT_EQ(codeblock[block_current].phys, 0x0FFFC0u);
    EXPECT_FALSE(tavo_fatal_stopped);
}

} // namespace

namespace {

TEST_F(SmcTest, SecondPageThroughPagingCaches)
{
    cpu_state.CR0 |= 0x80000000u;
    cr3 = 0; // page tables of zeros: nothing is present without a cached entry
    // Linear 0x400000-0x401FFF maps to physical 0x3000 and 0x7000 through the read cache.
    readlookup2[0x400] = reinterpret_cast<uintptr_t>(ram) + 0x3000 - 0x400000;
    readlookup2[0x401] = reinterpret_cast<uintptr_t>(ram) + 0x7000 - 0x401000;
    cpu_state.pc = 0x400FF0;
    codegen_block_init(0x3FF0);
    codegen_endpc = 0x400FFA + 8;
    codegen_block_end();
    codeblock_t *b = &codeblock[block_current];
    EXPECT_EQ(b->phys_2, 0x7002u);
    EXPECT_EQ(b->page_mask2, 1ull);
    EXPECT_EQ(page(0x7000)->block_2_head, get_block_nr(b));
    EXPECT_EQ(b->dirty_mask2, &page(0x7000)->dirty_mask);

    // A second page that does not translate leaves the block within its first page.
    cpu_state.pc = 0x401FF0;
    readlookup2[0x402] = LOOKUP_INV;
    codegen_block_init(0x7FF0);
    codegen_endpc = 0x401FFA + 8;
    codegen_block_end();
    codeblock_t *c = &codeblock[block_current];
    EXPECT_EQ(c->phys_2, 0xFFFFFFFFu);
    EXPECT_EQ(c->page_mask2, 0u);
    EXPECT_FALSE(c->flags & BLOCK_SPANS_PAGE);
    EXPECT_EQ(cpu_state.abrt, 0); // no fault raised
    readlookup2[0x400] = readlookup2[0x401] = LOOKUP_INV;
    cpu_state.CR0 &= ~0x80000000u;
}

} // namespace
