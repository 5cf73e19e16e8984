// Guest memory: claims of the physical address space, shadow states, the storage of the
// linear translation caches, RAM page records and write tracking. The page walk, the fill of
// the caches and the accesses by linear address are the CPU's: cpu/x86_mmu.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------
// Claims of the physical address space

enum : uint32_t {
    MEM_MAPPING_EXTERNAL = 1, // cards and ROMs on the bus
    MEM_MAPPING_INTERNAL = 2, // board RAM
    MEM_MAPPING_ROM = 4,      // ROM, for the code-fetch timing
};

// Shadow state of a 16 KB block: read state in the high nibble, write state in the low one.
enum : int {
    MEM_STATE_READ_ANY = 0x00,
    MEM_STATE_READ_INTERNAL = 0x10,
    MEM_STATE_READ_EXTERNAL = 0x20,
    MEM_STATE_WRITE_ANY = 0x00,
    MEM_STATE_WRITE_INTERNAL = 0x01,
    MEM_STATE_WRITE_EXTERNAL = 0x02,
    MEM_STATE_WRITE_NONE = 0x03,
};

// Whether a shadow-state byte holds a read and a write state of the above (a saved page map
// is checked with it before it is taken).
constexpr bool mem_state_valid(uint8_t state)
{
    return (state & 0xF0) <= MEM_STATE_READ_EXTERNAL && (state & 0x0F) <= MEM_STATE_WRITE_NONE;
}

// One claim. Lives in its owner's state; the memory code never allocates or frees one.
// Handlers receive full physical addresses.
struct mem_mapping_t {
    mem_mapping_t *next;
    int enable;
    uint32_t base;
    uint32_t size;
    uint8_t (*read_b)(uint32_t addr, void *p);
    uint16_t (*read_w)(uint32_t addr, void *p);
    uint32_t (*read_l)(uint32_t addr, void *p);
    void (*write_b)(uint32_t addr, uint8_t val, void *p);
    void (*write_w)(uint32_t addr, uint16_t val, void *p);
    void (*write_l)(uint32_t addr, uint32_t val, void *p);
    uint8_t *exec; // host memory backing base, or null
    uint32_t flags;
    void *p;
};
static_assert(std::is_standard_layout_v<mem_mapping_t>);

constexpr uint32_t MEM_BLOCK_SHIFT = 14;
constexpr uint32_t MEM_BLOCKS = 0x40000; // 16 KB blocks of the 4 GB space
constexpr uint32_t MEM_PAGES = 0x100000; // 4 KB linear pages

extern mem_mapping_t base_mapping; // only its next is used: the first claim
extern mem_mapping_t *read_mapping[MEM_BLOCKS];
extern mem_mapping_t *write_mapping[MEM_BLOCKS];
extern uint8_t *_mem_exec[MEM_BLOCKS];
extern uint8_t _mem_state[MEM_BLOCKS];

extern uint8_t *ram;       // guest RAM, at least mem_size KB (at least 1 MB is backed)
extern uint32_t ram_size;  // bytes allocated for ram
extern uint32_t rammask;   // physical address mask of CPU accesses (A20)
extern mem_mapping_t ram_low_mapping, ram_high_mapping, ram_mid_mapping, ram_remapped_mapping;
extern mem_mapping_t romext_mapping;
extern mem_mapping_t bios_mapping[8];
extern mem_mapping_t bios_high_mapping[9];
extern uint32_t remap_start_addr;
extern int mem_a20_key, mem_a20_alt, mem_a20_state;
extern void (*smram_enable)();
extern void (*smram_disable)();
extern uint8_t ff_array[0x1000];
extern int mmuflush;
extern int cpu_16bitbus; // the CPU drives 24 address lines: RAM and the top BIOS copy stop below 16 MB

// The system BIOS image the BIOS windows read through biosmask, and the extension ROM of
// mem_add_romext; the ROM loader fills them.
#define ROM_BUFFER_SIZE 0x40000
extern uint8_t *rom;          // ROM_BUFFER_SIZE bytes
extern uint32_t biosmask;     // address mask of the BIOS windows
extern uint8_t romext[32768]; // extension ROM at C8000h

// A board fact: a board build sets it after mem_alloc (which clears it), before mem_add_bios.
extern int mem_bios_at_e0000; // a board without AT decoding that still maps E0000h-EFFFFh as BIOS

void mem_mapping_add(mem_mapping_t *mapping, uint32_t base, uint32_t size,
                     uint8_t (*read_b)(uint32_t addr, void *p),
                     uint16_t (*read_w)(uint32_t addr, void *p),
                     uint32_t (*read_l)(uint32_t addr, void *p),
                     void (*write_b)(uint32_t addr, uint8_t val, void *p),
                     void (*write_w)(uint32_t addr, uint16_t val, void *p),
                     void (*write_l)(uint32_t addr, uint32_t val, void *p), uint8_t *exec,
                     uint32_t flags, void *p);
void mem_mapping_set_handler(mem_mapping_t *mapping, uint8_t (*read_b)(uint32_t addr, void *p),
                             uint16_t (*read_w)(uint32_t addr, void *p),
                             uint32_t (*read_l)(uint32_t addr, void *p),
                             void (*write_b)(uint32_t addr, uint8_t val, void *p),
                             void (*write_w)(uint32_t addr, uint16_t val, void *p),
                             void (*write_l)(uint32_t addr, uint32_t val, void *p));
void mem_mapping_set_addr(mem_mapping_t *mapping, uint32_t base, uint32_t size);
void mem_mapping_set_exec(mem_mapping_t *mapping, uint8_t *exec);
void mem_mapping_set_p(mem_mapping_t *mapping, void *p);
void mem_mapping_enable(mem_mapping_t *mapping);
void mem_mapping_disable(mem_mapping_t *mapping);
void mem_mapping_remove(mem_mapping_t *mapping); // no-op when not on the list
void mem_mapping_clear();
void mem_set_mem_state(uint32_t base, uint32_t size, int state);

// Once at start-up: the linear caches. 0 on success, -1 when host memory ran out (logged).
int mem_init();
// At every hard reset: RAM of mem_size KB and the standard layout. 0 on success, -1 when
// the RAM could not be allocated (logged; the machine must not run).
int mem_alloc();
void mem_add_bios();
void mem_add_romext(); // romext at C8000h-CFFFFh, read only
void mem_remap_top(int kb);
void mem_remap_top_256k();
void mem_remap_top_384k();
void mem_set_704kb();
void mem_a20_recalc();
int mem_addr_is_ram(uint32_t addr);

uint8_t mem_read_bios(uint32_t addr, void *p);
uint16_t mem_read_biosw(uint32_t addr, void *p);
uint32_t mem_read_biosl(uint32_t addr, void *p);
uint8_t mem_read_romext(uint32_t addr, void *p);
uint16_t mem_read_romextw(uint32_t addr, void *p);
uint32_t mem_read_romextl(uint32_t addr, void *p);
void mem_write_null(uint32_t addr, uint8_t val, void *p);
void mem_write_nullw(uint32_t addr, uint16_t val, void *p);
void mem_write_nulll(uint32_t addr, uint32_t val, void *p);

// Save-state access.
int *mem_state_a20();
uint8_t *mem_state_pages(size_t *size);
void mem_state_loaded();
// The linear caches' entries: written into or read from the state; applied by
// mem_lookup_loaded once everything else of a load is in place.
void mem_lookup_state(void (*fn)(void *user, void *addr, size_t size), void *user, int loading);
void mem_lookup_loaded();

// ---------------------------------------------------------------------------
// RAM page records and write tracking

// One record per 4 KB page of RAM (plus room for the remapped top). The recompiler owns
// block_head, block_2_head, tree_root, code_present_mask and byte_code_present_mask.
struct page_t {
    void (*write_b)(uint32_t addr, uint8_t val, page_t *p);
    void (*write_w)(uint32_t addr, uint16_t val, page_t *p);
    void (*write_l)(uint32_t addr, uint32_t val, page_t *p);
    uint8_t *mem;
    uint16_t block_head;
    uint16_t block_2_head;
    uint16_t tree_root;
    uint64_t code_present_mask;
    uint64_t dirty_mask;
    uint32_t evict_prev; // previous page on the purgeable list, 0 first, EVICT_NOT_IN_LIST off it
    uint32_t evict_next; // next page, 0 last
    uint64_t *byte_dirty_mask;        // 64 words, bit per byte
    uint64_t *byte_code_present_mask; // 64 words, bit per byte
};
static_assert(std::is_standard_layout_v<page_t>);
constexpr uint32_t EVICT_NOT_IN_LIST = 0xFFFFFFFFu;

extern page_t *pages;     // index = physical address >> 12
extern uint32_t pages_sz; // number of records; addresses at or beyond pages_sz << 12 have none
extern uint64_t *byte_dirty_mask;
extern uint64_t *byte_code_present_mask;
extern uint32_t purgable_page_list_head;
extern int purgeable_page_count;

// The record of a physical address, or null where no RAM page backs it (ROM, devices, the
// BIOS aliases, the room for a remapped top that is not in use). Index pages only through it.
inline page_t *mem_get_page(uint32_t phys) {
    uint32_t n = phys >> 12;
    return (n < pages_sz && pages[n].mem) ? &pages[n] : nullptr;
}

uint8_t mem_read_ram(uint32_t addr, void *p);
uint16_t mem_read_ramw(uint32_t addr, void *p);
uint32_t mem_read_raml(uint32_t addr, void *p);
void mem_write_ram(uint32_t addr, uint8_t val, void *p);
void mem_write_ramw(uint32_t addr, uint16_t val, void *p);
void mem_write_raml(uint32_t addr, uint32_t val, void *p);
uint8_t mem_read_remapped(uint32_t addr, void *p);
uint16_t mem_read_remappedw(uint32_t addr, void *p);
uint32_t mem_read_remappedl(uint32_t addr, void *p);
void mem_write_remapped(uint32_t addr, uint8_t val, void *p);
void mem_write_remappedw(uint32_t addr, uint16_t val, void *p);
void mem_write_remappedl(uint32_t addr, uint32_t val, void *p);
void mem_write_ramb_page(uint32_t addr, uint8_t val, page_t *p);
void mem_write_ramw_page(uint32_t addr, uint16_t val, page_t *p);
void mem_write_raml_page(uint32_t addr, uint32_t val, page_t *p);
void page_add_to_evict_list(page_t *p);
void page_remove_from_evict_list(page_t *p);
void mem_flush_write_page(uint32_t phys, uint32_t linear);
void mem_invalidate_range(uint32_t start, uint32_t end);
// Every page without blocks, line marks, write marks and eviction list entry. The byte code
// marks are the recompiler's: codegen_block_clear_cache clears the records it marked.
void mem_reset_page_blocks();

// ---------------------------------------------------------------------------
// Linear translation caches and guest accesses

// A cache entry is a host base such that base + linear address is the byte; LOOKUP_INV
// (all bits set) marks an uncached page.
constexpr uintptr_t LOOKUP_INV = ~uintptr_t(0);
constexpr int cachesize = 256;

extern uintptr_t *readlookup2;  // MEM_PAGES entries
extern uintptr_t *writelookup2; // MEM_PAGES entries
extern page_t **page_lookup;    // MEM_PAGES entries: pages whose writes are tracked
extern int readlookup[cachesize], readlnext;
extern int writelookup[cachesize], writelnext;
extern uint32_t mem_logical_addr; // linear address of the access in progress; FFFFFFFFh physical

// The code-fetch cache: pccache2 + linear address is the code byte while the linear page is
// pccache (FFFFFFFFh: none). The CPU fills it; every full flush drops it.
extern uint32_t pccache;
extern uint8_t *pccache2;

// The recompiler's view of the page records: the write handlers always track while a block
// is translated, and the page being translated is always tracked.
extern int codegen_in_recompile; // a block is being translated
extern uint32_t recomp_page;     // physical page being translated, FFFFFFFFh when none
// What the recompiler derived from the address space is dropped with every full flush; it
// installs its flush at init (nothing before).
extern void (*mem_codegen_flush)();
// Set whenever a translation the read cache held may have gone or changed (a flush, an evicted
// entry, a reset of the address mask): the recompiler's linked blocks take their page tests
// again while it is set, and clear it once they have.
extern uint8_t mem_lookup_changed;

// Where the bytes of an address of the remapped top lie in ram.
inline uint32_t mem_remapped_backing(uint32_t addr) { return addr - remap_start_addr + 0xA0000; }

// Untranslated accesses for DMA and bus masters (no rammask, no caches).
uint8_t mem_readb_phys(uint32_t addr);
uint16_t mem_readw_phys(uint32_t addr);
uint32_t mem_readl_phys(uint32_t addr);
void mem_writeb_phys(uint32_t addr, uint8_t val);
void mem_writew_phys(uint32_t addr, uint16_t val);
void mem_writel_phys(uint32_t addr, uint32_t val);

void flushmmucache();      // full flush: caches, code-fetch cache, recompiler
void flushmmucache_nopc(); // light flush: both linear caches
void flushmmucache_cr3();
void mmu_invalidate(uint32_t addr);
void resetreadlookup();
