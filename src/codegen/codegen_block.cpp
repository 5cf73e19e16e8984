// The code block cache and the detection of writes into translated code.
#include "codegen/codegen_block.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/codegen_backend_x86-64.h"
#include "codegen/codegen_link.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"

namespace {

// Stands in for the page record of addresses without RAM (ROM, devices): it holds their
// block trees and lists, and nothing ever marks it dirty.
uint64_t nopage_byte_dirty[64], nopage_byte_code[64];
// Both byte mask pointers are set, so code that indexes them by line works on this record without
// a null test. EVICT_NOT_IN_LIST matters because codegen_check_flush reads it to decide whether to
// unlink the page.
page_t nopage = [] {
    page_t p{};
    p.evict_prev = EVICT_NOT_IN_LIST;
    p.byte_dirty_mask = nopage_byte_dirty;
    p.byte_code_present_mask = nopage_byte_code;
    return p;
}();

// A bit per record of the byte mark arrays whose byte code marks were set since the cache was
// last emptied: emptying it clears those records alone (marks outlive the blocks that set them).
std::vector<uint64_t> byte_code_records;

// Turns the page's mask pointer back into a record number and sets that record's bit. A record is
// 64 words of 8 bytes, so a pointer 128 words into the array gives 1024 / 512 = record 2.
void note_byte_code_marks(const page_t *page)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(page->byte_code_present_mask);
    const uintptr_t base = reinterpret_cast<uintptr_t>(byte_code_present_mask);
    if (!byte_code_present_mask || at < base)
        return; // the stand-in record is cleared on its own
    const size_t rec = (at - base) / (64 * sizeof(uint64_t));
    if (rec >= pages_sz)
        return;
    if (rec / 64 >= byte_code_records.size())
        byte_code_records.resize(rec / 64 + 1);
    byte_code_records[rec / 64] |= 1ull << (rec % 64);
}

void clear_byte_code_marks()
{
    for (size_t w = 0; w < byte_code_records.size(); w++) {
        // m & (m - 1) drops the lowest set bit, so the loop runs once per marked record. Bit 6 of
        // word 1 is record 70, whose marks start at element 70 * 64 = 4480.
        for (uint64_t m = byte_code_records[w]; m; m &= m - 1) {
            const size_t rec = w * 64 + size_t(__builtin_ctzll(m));
            if (byte_code_present_mask && rec < pages_sz)
                std::memset(byte_code_present_mask + rec * 64, 0, 64 * sizeof(uint64_t));
        }
        byte_code_records[w] = 0;
    }
}

// Mask with bits first to last set, both inclusive: bits(2, 5) is 0x3F & ~3 = 0x3C. Both arguments
// must be 0..63, as a 64-bit shift by 64 or more is undefined.
uint64_t bits(uint32_t first, uint32_t last)
{
    if (first > last)
        return 0;
    return (~0ull >> (63 - last)) & (~0ull << first);
}

uint32_t cs_base() { return cpu_state.seg_cs.base; }

// Lists a page whose dirty marks now meet code (never the stand-in record).
void list_if_dirty(page_t *page, uint64_t dirty, uint64_t code)
{
    if ((dirty & code) && page != &nopage && page->evict_prev == EVICT_NOT_IN_LIST)
        page_add_to_evict_list(page);
}

} // namespace

// Linear to physical address without raising a fault; 0xFFFFFFFF means that there is no
// translation. With paging off (CR0 bit 31 clear) the linear address is the physical one, cut to
// rammask.
uint32_t codegen_translate_noabrt(uint32_t addr)
{
    if (!(cpu_state.CR0 & 0x80000000u))
        return addr & rammask;
    // An entry holds the host address of the page minus its linear address, so entry + addr is the
    // host address of the byte, and subtracting ram leaves the physical address.
    if (readlookup2 && readlookup2[addr >> 12] != LOOKUP_INV)
        return uint32_t(readlookup2[addr >> 12] + addr - reinterpret_cast<uintptr_t>(ram));
    uint32_t phys = mmutranslate_noabrt(addr, 0);
    // Has to be tested before the masking below, which could turn the failure value into an
    // ordinary address.
    if (phys == 0xFFFFFFFFu)
        return phys;
    phys &= rammask;
    // Restricted to RAM because the shortcut above computes its result relative to ram, which has
    // no meaning for other addresses.
    if (mem_addr_is_ram(phys))
        addreadlookup(addr, phys);
    return phys;
}

namespace {

// Pushes a record on the front of the free list, which is linked through next and ended by 0. The
// assignment to flags, rather than an OR, also drops whatever state the old block had, BLOCK_DIRTY
// included.
void free_list_push(codeblock_t *block)
{
    block->next = block_free_list;
    block->prev = 0;
    block_free_list = get_block_nr(block);
    block->flags = BLOCK_FREE;
}

} // namespace

// Unlinks a dirty block from the dirty list.
bool codegen_block_dirty_remove(codeblock_t *block)
{
    if (dirty_list_size <= 0) {
        fatal("remove - dirty_list_size < 0!\n");
        return false;
    }
    if (block->prev)
        codeblock[block->prev].next = block->next;
    else
        block_dirty_list_head = block->next;
    if (block->next)
        codeblock[block->next].prev = block->prev;
    else
        block_dirty_list_tail = block->prev;
    // prev and next serve both the dirty list and the first page's list, and BLOCK_DIRTY tells
    // which one they belong to. They are cleared together with the flag so that no link of one
    // list is read as a link of the other.
    block->prev = block->next = 0;
    dirty_list_size--;
    block->flags &= ~BLOCK_DIRTY;
    return true;
}

namespace {

// Frees a block that has left the dirty list (its code memory went at invalidation).
void release_dirty_block(codeblock_t *block)
{
    const uint16_t nr = get_block_nr(block);
    // A later block with the same hash may have taken the slot, so it is cleared only while it
    // still names this one.
    if (codeblock_hash[block->phys & HASH_MASK] == nr)
        codeblock_hash[block->phys & HASH_MASK] = 0;
    if (block->pc == BLOCK_PC_INVALID) {
        fatal("Deleting deleted block\n");
        return;
    }
    block->pc = BLOCK_PC_INVALID;
    // The tree is keyed on phys and cs, so marking pc invalid first does not disturb the deletion.
    // The page lists need no work here: invalidate_block took the block off them before it became
    // dirty.
    codeblock_tree_delete(block);
    free_list_push(block);
}

// Takes the oldest dirty block off the list and frees it.
void free_dirty_tail()
{
    // The caller has checked that the tail is not 0. New entries go in at the head, which makes
    // the tail the block that was invalidated longest ago.
    codeblock_t *block = &codeblock[block_dirty_list_tail];
    if (dirty_list_size <= 0) {
        fatal("get - dirty_list_size <= 0!\n");
        return;
    }
    block_dirty_list_tail = block->prev;
    if (block_dirty_list_tail)
        codeblock[block_dirty_list_tail].next = 0;
    else
        block_dirty_list_head = 0;
    block->prev = block->next = 0;
    dirty_list_size--;
    block->flags &= ~BLOCK_DIRTY;
    release_dirty_block(block);
}

// The block last added to a page's tree, by page (direct-mapped). Blocks of one key pile up in
// a chain down the right (a shared page mapped at another address in each process, whose
// blocks never match the first of the key): the next of that key goes right of the last one,
// where the walk from the root would end, without the walk.
struct tree_hint_t {
    // Pages 1024 records apart share a slot, so the page is stored and has to be compared before
    // nr is used.
    const page_t *page;
    uint16_t nr;
};
tree_hint_t tree_hint[1024];

tree_hint_t &tree_hint_of(const page_t *page)
{
    return tree_hint[(reinterpret_cast<uintptr_t>(page) / sizeof(page_t)) & 1023];
}

// The used record that the random probe finds; null when there is none.
codeblock_t *random_victim(bool needs_memory)
{
    // Probes forward from a random record, wrapping at the end, and looks at each record once at
    // most. Record 0 is skipped because number 0 means "none" in every link, and block_current
    // because it may be under construction. Dirty blocks can be chosen too; delete_block copes
    // with either state.
    uint32_t i = codegen_random() & BLOCK_MASK;
    for (int n = 0; n < BLOCK_SIZE; n++, i = (i + 1) & BLOCK_MASK) {
        codeblock_t *b = &codeblock[i];
        if (!i || int(i) == block_current || (b->flags & BLOCK_FREE) || b->pc == BLOCK_PC_INVALID)
            continue;
        if (needs_memory && !b->head_mem_block)
            continue;
        return b;
    }
    return nullptr;
}

void build_free_list()
{
    // Record 0 is pushed first, which leaves the head at 0, so record 1 gets next = 0 and 0 ends
    // the list instead of being handed out. The first block taken is then BLOCK_SIZE - 1.
    block_free_list = 0;
    for (int i = 0; i < BLOCK_SIZE; i++)
        free_list_push(&codeblock[i]);
}

} // namespace

// Every record free and empty, every page without blocks; code memory is not touched.
void codegen_block_clear_cache()
{
    // Has to come before the records are zeroed, since it reads them.
    codegen_stats_fold(); // the linked runs, with the records they ran
    std::memset(codeblock, 0, sizeof(codeblock));
    std::memset(codeblock_hash, 0, sizeof(codeblock_hash));
    std::memset(tree_hint, 0, sizeof(tree_hint));
    // A zeroed pc would be a valid address 0; BLOCK_PC_INVALID is what marks a record as holding
    // no block.
    for (auto &b : codeblock)
        b.pc = BLOCK_PC_INVALID;
    codegen_link_reset();
    mem_reset_page_blocks();
    // Done through the noted records, so the cost follows the number of pages that had byte marks
    // and not the size of memory.
    clear_byte_code_marks();
    for (uint32_t i = 0; pages && i < pages_sz; i++)
        pages[i].tree_root = 0;
    nopage.block_head = nopage.block_2_head = nopage.tree_root = 0;
    nopage.code_present_mask = nopage.dirty_mask = 0;
    std::memset(nopage_byte_dirty, 0, sizeof(nopage_byte_dirty));
    std::memset(nopage_byte_code, 0, sizeof(nopage_byte_code));
    build_free_list();
    block_dirty_list_head = block_dirty_list_tail = 0;
    dirty_list_size = 0;
    block_current = 0;
}

page_t *codegen_page(uint32_t phys)
{
    page_t *p = mem_get_page(phys);
    return p ? p : &nopage;
}

// The low bytes must be equal, while in the high byte each bit now set must also be set in the
// block's status; extra bits there do no harm. With 0x0101 current, a block of 0x0301 is accepted;
// with 0x0301 current, a block of 0x0101 is refused, as bit 9 is missing.
bool codegen_block_status_accepted(uint16_t status)
{
    return (status & 0xFF) == (cpu_cur_status & 0xFF) && !(cpu_cur_status & 0xFF00 & ~status);
}

// True when the block's host code can be entered now: compiled, not invalidated, memory still
// held, and, for code built for a fixed x87 stack top, the current TOP equal to the one it was
// built for.
bool codegen_block_has_code(const codeblock_t *block)
{
    if ((block->flags & (BLOCK_COMPILED | BLOCK_DIRTY)) != BLOCK_COMPILED || !block->head_mem_block)
        return false;
    return !(block->flags & BLOCK_FIXED_TOP) || (cpu_state.TOP & 7) == block->TOP;
}

// ---------------------------------------------------------------------------
// Life cycle

void codegen_reset()
{
    codegen_random_reset();
    // The code memory must be given back while the records still point at it;
    // codegen_block_clear_cache zeroes head_mem_block without freeing anything.
    for (int i = 1; i < BLOCK_SIZE; i++) {
        codeblock_t *b = &codeblock[i];
        if (b->pc != BLOCK_PC_INVALID && b->head_mem_block)
            codegen_allocator_free(b->head_mem_block);
    }
    codegen_block_clear_cache();
    codegen_backend_reset_mxcsr();
}

void codegen_close()
{
    codegen_block_clear_cache();
    codegen_allocator_close();
    cpu_recompiler_run = nullptr; // no arena: every block is interpreted
}

void codegen_flush() {}

// ---------------------------------------------------------------------------
// Blocks

void codegen_block_init(uint32_t phys)
{
    page_t *page = codegen_page(phys);
    if (!page->block_head)
        mem_flush_write_page(phys, cs_base() + cpu_state.pc);

    // Makes room in order of cost: first the oldest dirty block, whose code is gone already, then
    // a page with overwritten code, then a random block. Each round either frees a record or stops
    // on a fatal error.
    while (!block_free_list) {
        if (block_dirty_list_tail) {
            free_dirty_tail();
            if (tavo_fatal_stopped)
                return;
            continue;
        }
        if (purgable_page_list_head && purgable_page_list_head < pages_sz) {
            page_t *pp = &pages[purgable_page_list_head];
            // The flush moves blocks to the dirty list, and a record comes free only when that
            // list overflows. If none did, the random victim below still guarantees progress.
            if (pp->code_present_mask & pp->dirty_mask) {
                codegen_check_flush(pp);
                if (block_free_list)
                    break;
            }
        }
        codeblock_t *victim = random_victim(false);
        if (!victim) {
            fatal("codegen_block_init: block_free_list_get() returned NULL\n");
            return;
        }
        // fatal can return, so the stop flag is tested after each deletion; without the test the
        // loop could go on with broken lists.
        delete_block(victim);
        if (tavo_fatal_stopped)
            return;
    }

    codeblock_t *block = &codeblock[block_free_list];
    block_free_list = block->next;
    block->flags &= ~BLOCK_FREE;
    block->next = 0;

    block_current = get_block_nr(block);
    // Replaces whatever block held this hash slot. That block stays reachable through its page's
    // tree.
    codegen_link_set_hash(phys & HASH_MASK, uint16_t(block_current));
    block->ins = 0;
    block->pc = cs_base() + cpu_state.pc;
    block->cs = cs_base();
    block->phys = phys;
    // 0xFFFFFFFF stands for "no second page" until the end mask code finds one.
    block->phys_2 = 0xFFFFFFFFu;
    block->dirty_mask = &page->dirty_mask;
    block->dirty_mask2 = nullptr;
    block->page_mask = block->page_mask2 = 0;
    block->prev = block->next = block->prev_2 = block->next_2 = 0;
    block->flags = BLOCK_FIXED_TOP;
    block->status = cpu_cur_status | CPU_STATUS_NOTWIDE; // keyed on ES, FS and GS once compiled to
    block->head_mem_block = nullptr;
    block->data = nullptr;

    recomp_page = phys & ~0xFFFu;
    // Comes last because the insertion reads phys and cs for the key, and the tree hint trusts a
    // block only while its pc is valid.
    codeblock_tree_add(block);
}

void codegen_block_end()
{
    // The masks have to be made first: add_to_block_list refuses a block with an empty page_mask
    // and uses page_mask2 and phys_2 to decide on the second list.
    codegen_block_generate_end_mask_mark();
    add_to_block_list(&codeblock[block_current]);
}

void codegen_block_remove()
{
    // The block may not be on a page list yet. remove_from_block_list notices that and leaves the
    // lists alone.
    delete_block(&codeblock[block_current]);
    cpu_recomp_removed++;
    recomp_page = 0xFFFFFFFFu;
}

// Frees a block in either state, clean or dirty, and takes it out of everything that can lead to
// it: links from other blocks, hash, tree and lists. Deleting a record twice is fatal;
// codegen_delete_block is the entry that tolerates it.
void delete_block(codeblock_t *block)
{
    codegen_link_forget(block);
    const uint16_t nr = get_block_nr(block);
    if (codeblock_hash[block->phys & HASH_MASK] == nr)
        codeblock_hash[block->phys & HASH_MASK] = 0;
    if (block->pc == BLOCK_PC_INVALID) {
        fatal("Deleting deleted block\n");
        return;
    }
    block->pc = BLOCK_PC_INVALID;
    codeblock_tree_delete(block);
    // The flag picks the list that prev and next belong to. Unlinking from the wrong one would
    // corrupt both.
    if (block->flags & BLOCK_DIRTY) {
        if (!codegen_block_dirty_remove(block))
            return;
    } else {
        remove_from_block_list(block);
    }
    if (block->head_mem_block)
        codegen_allocator_free(block->head_mem_block);
    block->head_mem_block = nullptr;
    block->data = nullptr;
    free_list_push(block);
}

void codegen_delete_block(codeblock_t *block)
{
    if (block->pc != BLOCK_PC_INVALID)
        delete_block(block);
}

void codegen_delete_random_block(int needs_memory)
{
    if (codeblock_t *victim = random_victim(needs_memory != 0))
        delete_block(victim);
}

// Drops a block's code but keeps its record: it leaves the page lists, gives back its memory and
// goes to the head of the dirty list. It stays in the page's tree, so codeblock_tree_find can
// still return it as a match without code.
void invalidate_block(codeblock_t *block)
{
    if (block->flags & BLOCK_DIRTY) {
        fatal("invalidate_block: already in dirty list\n");
        return;
    }
    if (block->pc == BLOCK_PC_INVALID) {
        fatal("Invalidating deleted block\n");
        return;
    }
    codegen_link_forget(block);
    // Must come before BLOCK_DIRTY is set and before prev and next are reused, since the removal
    // refuses dirty blocks and follows those links.
    remove_from_block_list(block);

    const uint16_t nr = get_block_nr(block);
    const int old_size = dirty_list_size;
    if (block_dirty_list_head) {
        block->next = block_dirty_list_head;
        block->prev = 0;
        codeblock[block_dirty_list_head].prev = nr;
    } else {
        block->prev = block->next = 0;
        block_dirty_list_tail = nr;
    }
    block_dirty_list_head = nr;
    block->flags |= BLOCK_DIRTY;
    dirty_list_size++;

    // old_size is the length before this block was added. At DIRTY_LIST_MAX the list is now one
    // too long, so the tail is freed and the length returns to the maximum.
    if (old_size >= DIRTY_LIST_MAX) {
        codeblock_t *evict = &codeblock[block_dirty_list_tail];
        if (!block_dirty_list_tail) {
            fatal("block_dirty_list_add - !block_dirty_list_tail\n");
            return;
        }
        if (!(evict->flags & BLOCK_DIRTY)) {
            fatal("block_dirty_list_add: evict_block=%p %x %x not in dirty list\n",
                  static_cast<void *>(evict), evict->phys, evict->flags);
            return;
        }
        // The new block went in at the head of a list that was not empty, so the tail must have a
        // predecessor; having none means that the list and its count disagree.
        if (!evict->prev) {
            fatal("block_dirty_list_add - evict_block->prev == BLOCK_INVALID\n");
            return;
        }
        block_dirty_list_tail = evict->prev;
        codeblock[evict->prev].next = 0;
        evict->prev = evict->next = 0;
        dirty_list_size--;
        evict->flags &= ~BLOCK_DIRTY;
        release_dirty_block(evict);
    }

    if (block->head_mem_block)
        codegen_allocator_free(block->head_mem_block);
    // Makes codegen_block_has_code refuse the block and keeps delete_block from freeing the same
    // memory again.
    block->head_mem_block = nullptr;
}

// ---------------------------------------------------------------------------
// Page lists. A block is on its first page's list when it heads it or has a predecessor
// there; on the second page's list while it has BLOCK_SPANS_PAGE.

void add_to_block_list(codeblock_t *block)
{
    const uint16_t nr = get_block_nr(block);
    // With an empty mask no write could ever match the block in codegen_check_flush, so it would
    // outlive changes to its code.
    if (!block->page_mask) {
        fatal("add_to_block_list - mask = 0 %llx %llx\n", (unsigned long long)block->page_mask,
              (unsigned long long)block->page_mask2);
        return;
    }
    page_t *page = codegen_page(block->phys);
    block->prev = 0;
    block->next = page->block_head;
    if (block->next) {
        codeblock[block->next].prev = nr;
        if (codeblock[block->next].pc == BLOCK_PC_INVALID) {
            fatal("block->next->pc=BLOCK_PC_INVALID %p %p %x %x\n",
                  static_cast<void *>(&codeblock[block->next]), static_cast<void *>(codeblock),
                  block_current, 0);
            return;
        }
    }
    page->block_head = nr;

    // The second page's list has its own links, prev_2 and next_2, so one block can be on both
    // lists and a write to either page finds it.
    if (block->page_mask2) {
        page_t *page2 = codegen_page(block->phys_2);
        block->flags |= BLOCK_SPANS_PAGE;
        block->prev_2 = 0;
        block->next_2 = page2->block_2_head;
        if (block->next_2)
            codeblock[block->next_2].prev_2 = nr;
        page2->block_2_head = nr;
    }
}

void remove_from_block_list(codeblock_t *block)
{
    const uint16_t nr = get_block_nr(block);
    if (block->flags & BLOCK_DIRTY) {
        fatal("remove_from_block_list: in dirty list\n");
        return;
    }
    page_t *page = codegen_page(block->phys);
    // Neither head nor preceded by another block: it was not listed, as with a block removed
    // before its end. The second list needs no look, since add_to_block_list enters both in one
    // call.
    if (page->block_head != nr && !block->prev)
        return;
    if (block->prev)
        codeblock[block->prev].next = block->next;
    else
        page->block_head = block->next;
    if (block->next)
        codeblock[block->next].prev = block->prev;
    block->prev = block->next = 0;
    // The last block starting in this page has left, the reverse of the flush codegen_block_init
    // does for the first one.
    if (!page->block_head)
        mem_flush_write_page(block->phys, 0);

    if (block->flags & BLOCK_SPANS_PAGE) {
        page_t *page2 = codegen_page(block->phys_2);
        block->flags &= ~BLOCK_SPANS_PAGE;
        if (block->prev_2)
            codeblock[block->prev_2].next_2 = block->next_2;
        else if (page2->block_2_head == nr)
            page2->block_2_head = block->next_2;
        if (block->next_2)
            codeblock[block->next_2].prev_2 = block->prev_2;
        block->prev_2 = block->next_2 = 0;
        if (!page2->block_2_head)
            mem_flush_write_page(block->phys_2, 0);
    } else if (block->prev_2 || block->next_2) {
        fatal("Invalid block_2 %x %p %08x\n", block->flags, static_cast<void *>(block),
              block->phys);
    }
}

// ---------------------------------------------------------------------------
// Page trees, keyed by (phys << 32) | cs; equal keys go right.

void codeblock_tree_add(codeblock_t *block)
{
    page_t *page = codegen_page(block->phys);
    const uint16_t nr = get_block_nr(block);
    const uint64_t key = codeblock_tree_key(block->phys, block->cs);
    block->left = block->right = 0;
    tree_hint_t &hint = tree_hint_of(page);
    // Copied before the slot is overwritten: the new block becomes the hint in every case, while
    // the old one is still needed below.
    const tree_hint_t last = hint;
    hint = {page, nr};
    if (!page->tree_root) {
        page->tree_root = nr;
        block->parent = 0;
        return;
    }
    // The page's last added block, still in its tree, of the same key and without a right
    // child: the last of its key in order (equal keys keep their order through deletions),
    // so the gap after it is its right link.
    if (last.page == page && last.nr && last.nr != nr) {
        // The hint may be out of date, as deletions do not clear it. A deleted record shows an
        // invalid pc, and one reused elsewhere gives a different key or page.
        codeblock_t *h = &codeblock[last.nr];
        if (h->pc != BLOCK_PC_INVALID && !h->right && codeblock_tree_key(h->phys, h->cs) == key &&
            codegen_page(h->phys) == page) {
            h->right = nr;
            block->parent = last.nr;
            return;
        }
    }
    uint16_t node = page->tree_root;
    for (;;) {
        codeblock_t *n = &codeblock[node];
        // A reference to the link itself, so storing nr in it attaches the block to its parent.
        // Going right on equal keys is what lets codeblock_tree_find meet the whole run of them.
        uint16_t &child = key < codeblock_tree_key(n->phys, n->cs) ? n->left : n->right;
        if (!child) {
            child = nr;
            block->parent = node;
            return;
        }
        node = child;
    }
}

void codeblock_tree_delete(codeblock_t *block)
{
    page_t *page = codegen_page(block->phys);
    const uint16_t nr = get_block_nr(block);
    const uint16_t P = block->parent, L = block->left, R = block->right;
    // Makes whatever pointed at the deleted block point at v instead: the page's root when there
    // is no parent, else the matching side of the parent.
    auto set_link = [&](uint16_t v) {
        if (!P) {
            page->tree_root = v;
            return;
        }
        if (codeblock[P].left == nr)
            codeblock[P].left = v;
        if (codeblock[P].right == nr)
            codeblock[P].right = v;
    };
    if (!L && !R) {
        set_link(0);
    } else if (!L || !R) {
        const uint16_t C = L ? L : R;
        set_link(C);
        codeblock[C].parent = P;
    } else {
        // With two children, the leftmost node S of the right subtree, next in order after the
        // block, takes its place. S has no left child, so L can be hung there directly.
        uint16_t S = R;
        while (codeblock[S].left)
            S = codeblock[S].left;
        const uint16_t Q = codeblock[S].parent;
        set_link(S);
        codeblock[S].parent = P;
        codeblock[S].left = L;
        codeblock[L].parent = S;
        if (S != R) {
            // S leaves with its own right subtree, whose keys lie between S and the rest of R's
            // tree. R therefore goes below the rightmost node of that subtree, or directly right
            // of S if there is none. With R.left = S and S.right = T, T a leaf, the result is S
            // with L on its left and T on its right, and R right of T. Order is kept, though the
            // tree may get deeper.
            codeblock[Q].left = 0;
            if (codeblock[S].right) {
                uint16_t H = codeblock[S].right;
                while (codeblock[H].right)
                    H = codeblock[H].right;
                codeblock[H].right = R;
                codeblock[R].parent = H;
            } else {
                codeblock[S].right = R;
                codeblock[R].parent = S;
            }
        }
    }
    block->parent = block->left = block->right = 0;
}

// Blocks of one key lie on the search path (equal keys go right), so the walk meets them all:
// a page mapped at two linear addresses, or run under two statuses, keeps a block for each.
codeblock_t *codeblock_tree_find(uint32_t phys, uint32_t cs, uint32_t pc)
{
    const uint64_t key = codeblock_tree_key(phys, cs);
    uint16_t node = codegen_page(phys)->tree_root;
    codeblock_t *first = nullptr;
    // The depth limit ends the walk even if damaged links form a loop.
    for (int depth = 0; node && depth < BLOCK_SIZE; depth++) {
        codeblock_t *n = &codeblock[node];
        const uint64_t nkey = codeblock_tree_key(n->phys, n->cs);
        if (key == nkey && n->pc == pc && codegen_block_status_accepted(n->status)) {
            if (codegen_block_has_code(n))
                return n;
            if (!first)
                first = n;
        }
        node = key < nkey ? n->left : n->right;
    }
    return first;
}

// ---------------------------------------------------------------------------
// Code-present masks and dirty checks

void codegen_mark_code_present_multibyte(codeblock_t *block, uint32_t addr, uint32_t len)
{
    if (!len)
        return;
    const uint32_t end = addr + len - 1;
    const uint32_t pc = block->pc;
    const bool bytes = block->flags & BLOCK_BYTE_MASKS;
    const uint32_t span = bytes ? 64 : 0x1000;
    const uint32_t first = bytes ? addr & 63 : (addr >> 6) & 63;
    const uint32_t last = bytes ? end & 63 : (end >> 6) & 63;
    // The XOR with pc is below span exactly when both addresses lie in the same aligned unit.
    if ((addr ^ pc) >= span) {
        block->page_mask2 |= bits(first, last);
    } else if ((end ^ pc) <= span - 1) {
        block->page_mask |= bits(first, last);
    } else {
        block->page_mask |= bits(first, 63);
        block->page_mask2 |= bits(0, last);
    }
}

// Derives line masks from the start and end addresses alone. A block from 0x1F80 to 0x2010 gets
// bits 62 and 63 in its first page and bit 0 in the second. If the second page has no translation,
// phys_2 and page_mask2 keep their empty values and the block is listed under its first page only.
void codegen_block_generate_end_mask_mark()
{
    codeblock_t *block = &codeblock[block_current];
    const uint32_t s = block->pc, e = codegen_endpc;
    if (block->flags & BLOCK_BYTE_MASKS) {
        fatal("codegen_block_generate_end_mask2() - BYTE_MASK\n");
        return;
    }
    const bool same_page = (e ^ s) <= 0xFFF;
    const uint32_t last = (same_page && (e & 0xFC0) >= (s & 0xFC0)) ? (e >> 6) & 63 : 63;
    block->page_mask = bits((s >> 6) & 63, last);
    page_t *page = codegen_page(block->phys);
    page->code_present_mask |= block->page_mask;
    // The lines may carry dirty marks from writes made before there was code in them; the page
    // then has to be listed now, as the mark and the code have just met.
    list_if_dirty(page, page->dirty_mask, block->page_mask);

    block->phys_2 = 0xFFFFFFFFu;
    block->page_mask2 = 0;
    block->prev_2 = block->next_2 = 0;
    if (!same_page) {
        const uint32_t phys_2 = codegen_translate_noabrt(e);
        if (phys_2 != 0xFFFFFFFFu) {
            block->phys_2 = phys_2;
            block->page_mask2 = bits(0, (e >> 6) & 63);
            page_t *page2 = codegen_page(phys_2);
            page2->code_present_mask |= block->page_mask2;
            list_if_dirty(page2, page2->dirty_mask, block->page_mask2);
            // Tested before the block is listed, while an empty list still shows that this is the
            // first block to reach into the page.
            if (!page2->block_2_head)
                mem_flush_write_page(phys_2, codegen_endpc);
            block->dirty_mask2 = &page2->dirty_mask;
        }
    }
    recomp_page = 0xFFFFFFFFu;
}

// Publishes masks the block already holds, unlike codegen_block_generate_end_mask_mark, which
// computes them. Byte marks go into the word of the line that holds the code, line marks into the
// page's single word.
void codegen_block_generate_end_mask_recompile()
{
    codeblock_t *block = &codeblock[block_current];
    const bool bytes = block->flags & BLOCK_BYTE_MASKS;
    page_t *page = codegen_page(block->phys);
    if (bytes) {
        page->byte_code_present_mask[(block->phys >> 6) & 63] |= block->page_mask;
        note_byte_code_marks(page);
    } else
        page->code_present_mask |= block->page_mask;
    list_if_dirty(page, *block->dirty_mask, block->page_mask);

    block->phys_2 = 0xFFFFFFFFu;
    block->prev_2 = block->next_2 = 0;
    if (block->page_mask2) {
        // Byte masks name the line after the start's line, wherever the block ended.
        const uint32_t where = bytes ? (block->pc & ~63u) + 64 : codegen_endpc;
        const uint32_t phys_2 = codegen_translate_noabrt(where);
        if (phys_2 == 0xFFFFFFFFu) {
            // Without a second mask add_to_block_list keeps the block off a second list, where
            // phys_2 would name no page.
            block->page_mask2 = 0;
            block->dirty_mask2 = nullptr;
        } else {
            block->phys_2 = phys_2;
            page_t *page2 = codegen_page(phys_2);
            if (bytes) {
                page2->byte_code_present_mask[(phys_2 >> 6) & 63] |= block->page_mask2;
                note_byte_code_marks(page2);
                block->dirty_mask2 = &page2->byte_dirty_mask[(phys_2 >> 6) & 63];
            } else {
                page2->code_present_mask |= block->page_mask2;
                block->dirty_mask2 = &page2->dirty_mask;
            }
            list_if_dirty(page2, *block->dirty_mask2, block->page_mask2);
            if (!page2->block_2_head)
                mem_flush_write_page(phys_2, codegen_endpc);
        }
    }
    recomp_page = 0xFFFFFFFFu;
}

// Invalidates the page's blocks whose code was written to, then consumes the dirty marks. The
// marks are cleared only after both walks, since the blocks read them through dirty_mask and
// dirty_mask2.
void codegen_check_flush(page_t *page)
{
    for (uint16_t nr = page->block_head; nr;) {
        codeblock_t *b = &codeblock[nr];
        // Read before invalidate_block, which reuses next to link the block into the dirty list.
        const uint16_t next = b->next;
        if (next == nr) {
            fatal("Broken 1\n");
            return;
        }
        if (b->dirty_mask && (*b->dirty_mask & b->page_mask)) {
            invalidate_block(b);
            cpu_recomp_evicted++;
        }
        if (tavo_fatal_stopped)
            return;
        nr = next;
    }
    // A block invalidated in the first walk has left this list as well, so it is not met a second
    // time.
    for (uint16_t nr = page->block_2_head; nr;) {
        codeblock_t *b = &codeblock[nr];
        const uint16_t next = b->next_2;
        if (next == nr) {
            fatal("Broken 2\n");
            return;
        }
        if (b->dirty_mask2 && (*b->dirty_mask2 & b->page_mask2)) {
            invalidate_block(b);
            cpu_recomp_evicted++;
        }
        if (tavo_fatal_stopped)
            return;
        nr = next;
    }

    // Remembers whether a dirty mark met code, which is what puts a page on the purgeable list. It
    // has to be worked out before the marks are cleared.
    bool met = page->code_present_mask & page->dirty_mask;
    page->code_present_mask &= ~page->dirty_mask;
    page->dirty_mask = 0;
    for (int i = 0; i < 64; i++) {
        met = met || (page->byte_code_present_mask[i] & page->byte_dirty_mask[i]);
        page->byte_code_present_mask[i] &= ~page->byte_dirty_mask[i];
        page->byte_dirty_mask[i] = 0;
    }
    // Page 0 never enters the purgeable list, so test membership before leaving it.
    if (met && page->evict_prev != EVICT_NOT_IN_LIST)
        page_remove_from_evict_list(page);
}

// Flushes the page at the head of the purgeable list and returns 1 if a free record exists
// afterwards. A flush that only moved blocks to the dirty list returns 0. Head 0 means an empty
// list.
int codegen_purge_purgable_list()
{
    if (purgable_page_list_head && purgable_page_list_head < pages_sz) {
        page_t *page = &pages[purgable_page_list_head];
        if (page->code_present_mask & page->dirty_mask) {
            codegen_check_flush(page);
            return block_free_list ? 1 : 0;
        }
    }
    return 0;
}
