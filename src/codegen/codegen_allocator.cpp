// The executable code arena and its units.
#include "codegen/codegen_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

#include "codegen/codegen.h"
#include "codegen/codegen_block.h"
#include "core/log.h"

// Hands out fixed-size units of one executable mapping to compiled blocks and takes them back. The
// records in mem_blocks hold the links, so a unit is either on the free list or in a block's
// chain, both threaded through the same next field. Init must run before the first allocation.
// When the list is empty, allocation deletes other blocks until a unit returns to it.
uint8_t *mem_block_alloc;
int codegen_available;
mem_block_t mem_blocks[MEM_BLOCK_NR];
uint32_t mem_block_free_list;
int codegen_allocator_usage;

void codegen_allocator_init()
{
    // A repeated call keeps the mapping but puts every unit back on the free list, so chains
    // handed out earlier must no longer be used.
    if (!mem_block_alloc) {
        void *p = mmap(nullptr, MEM_ARENA_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            pclog("codegen_allocator_init: no executable memory (%u bytes), using the "
                  "interpreter only\n",
                  unsigned(MEM_ARENA_SIZE));
            codegen_available = 0;
            mem_block_free_list = 0;
            codegen_allocator_usage = 0;
            return;
        }
        mem_block_alloc = static_cast<uint8_t *>(p);
    }
    codegen_available = 1;
    for (uint32_t k = 0; k < MEM_BLOCK_NR; k++) {
        mem_blocks[k].offset = k * MEM_BLOCK_SIZE;
        // Links are 1-based so that 0 can mean the end: record 0 is unit 1 and links to unit 2,
        // which is mem_blocks[1].
        mem_blocks[k].next = k + 2;
        mem_blocks[k].block = 0;
    }
    mem_blocks[MEM_BLOCK_NR - 1].next = 0;
    mem_block_free_list = 1;
    codegen_allocator_usage = 0;
}

void codegen_allocator_close()
{
    if (mem_block_alloc)
        munmap(mem_block_alloc, MEM_ARENA_SIZE);
    mem_block_alloc = nullptr;
    codegen_available = 0;
    mem_block_free_list = 0;
    codegen_allocator_usage = 0;
}

mem_block_t *codegen_allocator_allocate(mem_block_t *parent, int block)
{
    if (!mem_block_alloc) {
        fatal("codegen_allocator_allocate: no code memory\n");
        return nullptr;
    }
    // Evict random owners until a unit is free; the requester and owner 0 are spared.
    // Every unit owned by 0 or the requester would make this loop forever: give up then.
    for (uint32_t tries = 0; !mem_block_free_list; tries++) {
        if (tries >= 16 * MEM_BLOCK_NR) {
            fatal("codegen_allocator_allocate: no unit to evict\n");
            return nullptr;
        }
        // The mask yields a valid index, 0 to 131071, because MEM_BLOCK_NR is a power of two.
        const uint32_t r = codegen_random() & (MEM_BLOCK_NR - 1);
        const int owner = mem_blocks[r].block;
        if (owner && owner != block)
            codegen_delete_block(&codeblock[owner & BLOCK_MASK]);
    }
    const uint32_t i = mem_block_free_list;
    if (i > MEM_BLOCK_NR) {
        fatal("codegen_allocator_allocate: bad free list %u\n", i);
        return nullptr;
    }
    mem_block_t *unit = &mem_blocks[i - 1];
    mem_block_free_list = unit->next;
    unit->block = uint16_t(block);
    // With a chain A, B and parent A, the result is A, new unit, B.
    if (parent) {
        unit->next = parent->next;
        parent->next = i;
    } else {
        unit->next = 0;
    }
    codegen_allocator_usage++;
    return unit;
}

void codegen_allocator_free(mem_block_t *head)
{
    // A chain is never longer than the arena: a longer walk means a cycle.
    uint32_t steps = 0;
    while (head) {
        if (++steps > MEM_BLOCK_NR) {
            fatal("codegen_allocator_free: broken chain\n");
            return;
        }
        // The link must be read first, since the same field is overwritten with the free-list link
        // below.
        const uint32_t next = head->next;
        // Turns the pointer back into its 1-based index: &mem_blocks[4] gives 5.
        const uint32_t i = uint32_t(head - mem_blocks) + 1;
        head->block = 0;
        head->next = mem_block_free_list;
        mem_block_free_list = i;
        codegen_allocator_usage--;
        if (next > MEM_BLOCK_NR) {
            fatal("codegen_allocator_free: bad link %u\n", next);
            return;
        }
        head = next ? &mem_blocks[next - 1] : nullptr;
    }
}

uint8_t *codeblock_allocator_get_ptr(mem_block_t *unit)
{
    return mem_block_alloc + unit->offset;
}
