#pragma once
// The executable code arena: 131,072 units of 960 bytes, chained per compiled block.
#include <cstdint>

constexpr uint32_t MEM_BLOCK_SIZE = 960;
constexpr uint32_t MEM_BLOCK_NR = 131072;
constexpr uint32_t MEM_ARENA_SIZE = MEM_BLOCK_NR * MEM_BLOCK_SIZE; // 0x7800000
static_assert(MEM_ARENA_SIZE == 0x7800000);

struct mem_block_t {
    uint32_t offset; // byte offset of the unit in the arena
    uint32_t next;   // 1-based index of the next unit of the chain or free list, 0 = end
    uint16_t block;  // owning code block, 0 = none
};

extern uint8_t *mem_block_alloc; // arena start; null while unmapped
extern mem_block_t mem_blocks[MEM_BLOCK_NR];
extern uint32_t mem_block_free_list;
extern int codegen_allocator_usage;

struct codeblock_t;
// Frees the block that owns a unit taken for another block; codegen_init installs it.
extern void (*codegen_allocator_evict)(codeblock_t *block);
// Maps the arena (once; a later call only rebuilds the free list) and builds the free list.
// A refused mapping is logged once and leaves codegen_available at 0 (interpreter only).
void codegen_allocator_init();
// Unmaps the arena (content unload, machine close).
void codegen_allocator_close();
// Takes a free unit for block, evicting the owners of random units while none is free.
// With a parent the unit is linked right behind it, else it starts a chain.
mem_block_t *codegen_allocator_allocate(mem_block_t *parent, int block);
// Returns the chain that starts at head to the free list.
void codegen_allocator_free(mem_block_t *head);
uint8_t *codeblock_allocator_get_ptr(mem_block_t *unit);
