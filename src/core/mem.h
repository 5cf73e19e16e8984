// Guest memory: claims of the physical address space, shadow states, the linear
// translation caches with paging, RAM page records and write tracking.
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
extern int mmu_perm;              // user bit (4) of the last successful walk's final entry

// Slow paths: translate, apply rammask, call the claim. All ones on a fault or no claim;
// callers check cpu_state.abrt afterwards.
uint8_t readmembl_slow(uint32_t addr);
uint16_t readmemwl_slow(uint32_t addr);
uint32_t readmemll_slow(uint32_t addr);
uint64_t readmemql(uint32_t addr);
void writemembl_slow(uint32_t addr, uint8_t val);
void writememwl_slow(uint32_t addr, uint16_t val);
void writememll_slow(uint32_t addr, uint32_t val);
void writememql(uint32_t addr, uint64_t val);

// Guest reads and writes by linear address: cached aligned accesses are served inline,
// everything else goes through the slow paths above.
inline uint8_t readmembl(uint32_t addr) {
    uintptr_t b = readlookup2[addr >> 12];
    if (b != LOOKUP_INV) [[likely]]
        return *reinterpret_cast<const uint8_t *>(b + addr);
    return readmembl_slow(addr);
}
inline uint16_t readmemwl(uint32_t addr) {
    uintptr_t b = readlookup2[addr >> 12];
    if (!(addr & 1) && b != LOOKUP_INV) [[likely]]
        return *reinterpret_cast<const uint16_t *>(b + addr);
    return readmemwl_slow(addr);
}
inline uint32_t readmemll(uint32_t addr) {
    uintptr_t b = readlookup2[addr >> 12];
    if (!(addr & 3) && b != LOOKUP_INV) [[likely]]
        return *reinterpret_cast<const uint32_t *>(b + addr);
    return readmemll_slow(addr);
}
inline void writemembl(uint32_t addr, uint8_t val) {
    uintptr_t b = writelookup2[addr >> 12];
    if (b != LOOKUP_INV) [[likely]] {
        *reinterpret_cast<uint8_t *>(b + addr) = val;
        return;
    }
    writemembl_slow(addr, val);
}
inline void writememwl(uint32_t addr, uint16_t val) {
    uintptr_t b = writelookup2[addr >> 12];
    if (!(addr & 1) && b != LOOKUP_INV) [[likely]] {
        *reinterpret_cast<uint16_t *>(b + addr) = val;
        return;
    }
    writememwl_slow(addr, val);
}
inline void writememll(uint32_t addr, uint32_t val) {
    uintptr_t b = writelookup2[addr >> 12];
    if (!(addr & 3) && b != LOOKUP_INV) [[likely]] {
        *reinterpret_cast<uint32_t *>(b + addr) = val;
        return;
    }
    writememll_slow(addr, val);
}

// Untranslated accesses for DMA and bus masters (no rammask, no caches).
uint8_t mem_readb_phys(uint32_t addr);
uint16_t mem_readw_phys(uint32_t addr);
uint32_t mem_readl_phys(uint32_t addr);
void mem_writeb_phys(uint32_t addr, uint8_t val);
void mem_writew_phys(uint32_t addr, uint16_t val);
void mem_writel_phys(uint32_t addr, uint32_t val);

// Page walk with accessed/dirty updates and page faults; FFFFFFFFh on a fault.
uint32_t mmutranslatereal(uint32_t addr, int rw);
// The same walk without side effects; FFFFFFFFh when the access would fault.
uint32_t mmutranslate_noabrt(uint32_t addr, int rw);
// Host base for code fetch: result + linear address is the code byte of that page.
uint8_t *getpccache(uint32_t addr);
void addreadlookup(uint32_t virt, uint32_t phys);
void addwritelookup(uint32_t virt, uint32_t phys);
void flushmmucache();      // full flush: caches, code-fetch cache, recompiler
void flushmmucache_nopc(); // light flush: both linear caches
void flushmmucache_cr3();
void mmu_invalidate(uint32_t addr);
void resetreadlookup();
