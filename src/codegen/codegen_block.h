#pragma once
// The code block cache: block records, the physical-address hash, the per-page trees and
// block lists, the dirty list and the free list; and the code-present masks that detect
// writes into translated code.
#include <cstdint>

#include "codegen/codegen_allocator.h"

struct page_t;

// Records are named by 16-bit numbers, 0 = none. A Linux boot starts blocks at some 56,000
// addresses: with fewer records the random evictions make it translate most blocks twice, and
// a program run after it (md5sum) has its running blocks evicted again and again. Each record
// kept costs about 1.2 KB of resident code memory and link state.
constexpr int BLOCK_SIZE = 65536;
constexpr uint32_t BLOCK_MASK = BLOCK_SIZE - 1;
static_assert(BLOCK_SIZE - 1 <= 0xFFFF && (BLOCK_SIZE & BLOCK_MASK) == 0);
constexpr uint32_t HASH_SIZE = 0x20000;
constexpr uint32_t HASH_MASK = HASH_SIZE - 1;
constexpr uint16_t BLOCK_INVALID = 0;
constexpr uint32_t BLOCK_PC_INVALID = 0xFFFFFFFFu;
constexpr int DIRTY_LIST_MAX = 64;

enum : uint16_t {
    BLOCK_USES_FPU_STACK = 0x01,
    BLOCK_FIXED_TOP = 0x02,
    BLOCK_COMPILED = 0x04,
    BLOCK_FREE = 0x08,
    BLOCK_SPANS_PAGE = 0x10,
    BLOCK_BYTE_MASKS = 0x20,
    BLOCK_DIRTY = 0x40,
    BLOCK_RUNTIME_IMMEDIATES = 0x80,
};

struct codeblock_t {
    uint32_t pc;     // linear start, BLOCK_PC_INVALID when free
    uint32_t cs;     // CS base at creation
    uint32_t phys;   // physical address of the first byte
    uint32_t phys_2; // physical address in the second page or line, FFFFFFFFh when none
    uint16_t status; // cpu_cur_status of translation
    uint16_t flags;
    uint8_t ins;
    uint8_t TOP;
    uint16_t parent, left, right; // page tree links
    uint8_t calls;                // instructions of the recompile pass left to handler calls
    uint8_t *data;                // entry of the compiled code
    uint64_t page_mask, page_mask2;
    uint64_t *dirty_mask, *dirty_mask2;
    uint16_t prev, next;     // page list, dirty list or free list
    uint16_t prev_2, next_2; // second-page list
    mem_block_t *head_mem_block;
};

// Defined in codegen_state.cpp; hidden, so the hot lookups reach them as directly as in their own unit.
#pragma GCC visibility push(hidden)
extern codeblock_t codeblock[BLOCK_SIZE];
extern uint16_t codeblock_hash[HASH_SIZE];
extern uint16_t block_free_list;
extern uint16_t block_dirty_list_head, block_dirty_list_tail;
extern int dirty_list_size;
extern int block_current;
extern int cpu_recomp_removed;
extern int cpu_recomp_evicted;
extern uint32_t codegen_endpc;
#pragma GCC visibility pop

inline uint64_t codeblock_tree_key(uint32_t phys, uint32_t cs) {
    return (uint64_t(phys) << 32) | cs;
}
inline uint16_t get_block_nr(const codeblock_t *block) { return uint16_t(block - codeblock); }

// Physical address of a linear address without raising faults; FFFFFFFFh when unmapped.
uint32_t codegen_translate_noabrt(uint32_t addr);

// The page record that holds the block structures of a physical address; addresses without
// a RAM page share one record whose dirty marks stay empty.
page_t *codegen_page(uint32_t phys);

void codegen_block_init(uint32_t phys);
void codegen_block_start_recompile(codeblock_t *block);
void codegen_block_end();
void codegen_block_end_recompile(codeblock_t *block);
void codegen_block_remove();
void codegen_delete_block(codeblock_t *block);
// Every record free and empty, every page without blocks; code memory is not touched.
void codegen_block_clear_cache();
// Unlinks a dirty block from the dirty list; false (and the machine stopped) when it is not on it.
bool codegen_block_dirty_remove(codeblock_t *block);
void codegen_delete_random_block(int needs_memory);
// The eviction choices' generator: a xorshift kept with the block cache and started again with
// it (codegen_reset), so that a machine's choices do not depend on the host or on other runs.
uint32_t codegen_random();
void codegen_random_reset();
void delete_block(codeblock_t *block);
void invalidate_block(codeblock_t *block);
void add_to_block_list(codeblock_t *block);
void remove_from_block_list(codeblock_t *block);
void codeblock_tree_add(codeblock_t *block);
void codeblock_tree_delete(codeblock_t *block);
// The block of the page tree with the key, at pc, whose status cpu_cur_status accepts; of
// several, the first with its code in place, else the first. Null when there is none.
codeblock_t *codeblock_tree_find(uint32_t phys, uint32_t cs, uint32_t pc);
// The status of a block is accepted by the current cpu_cur_status.
bool codegen_block_status_accepted(uint16_t status);
// The block has compiled code that may run now: not waiting for a recompile after a write
// into it, nor compiled for another x87 stack top.
bool codegen_block_has_code(const codeblock_t *block);

// Write detection.
void codegen_mark_code_present_multibyte(codeblock_t *block, uint32_t addr, uint32_t len);
inline void codegen_mark_code_present(codeblock_t *block, uint32_t addr, uint32_t len) {
    codegen_mark_code_present_multibyte(block, addr, len);
}
void codegen_block_generate_end_mask_mark();
void codegen_block_generate_end_mask_recompile();
void codegen_check_flush(page_t *page);
int codegen_purge_purgable_list();

// Translation state around a recompile pass, kept by the dispatcher and the back end.
void codegen_translate_begin(codeblock_t *block);
void codegen_translate_end(codeblock_t *block);
