// Guest memory: claims and shadow states, the standard RAM layout, BIOS windows,
// paging and the linear translation caches, RAM page records and write tracking.
#include "core/mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codegen/codegen.h"
#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "cpu/cpu.h"
#include "machines/model.h"

// ---------------------------------------------------------------------------
// Globals

mem_mapping_t base_mapping;
mem_mapping_t *read_mapping[MEM_BLOCKS];
mem_mapping_t *write_mapping[MEM_BLOCKS];
uint8_t *_mem_exec[MEM_BLOCKS];
uint8_t _mem_state[MEM_BLOCKS];

uint8_t *ram;
uint32_t ram_size;
uint32_t rammask = 0xFFFFFFFF;
mem_mapping_t ram_low_mapping, ram_high_mapping, ram_mid_mapping, ram_remapped_mapping;
mem_mapping_t romext_mapping;
mem_mapping_t bios_mapping[8];
mem_mapping_t bios_high_mapping[9];
uint32_t remap_start_addr;
int mem_a20_key, mem_a20_alt, mem_a20_state = 2;
void (*smram_enable)();
void (*smram_disable)();
uint8_t ff_array[0x1000];
int mmuflush;

page_t *pages;
uint32_t pages_sz;
uint64_t *byte_dirty_mask;
uint64_t *byte_code_present_mask;
uint32_t purgable_page_list_head;
int purgeable_page_count;

uintptr_t *readlookup2;
uintptr_t *writelookup2;
page_t **page_lookup;
int readlookup[cachesize], readlnext;
int writelookup[cachesize], writelnext;
uint32_t mem_logical_addr = 0xFFFFFFFF;
int mmu_perm = 4;

// RAM limits: below 64 KB nothing boots, above 2 GB RAM would run into the BIOS and
// device windows at the top of the address space.
static constexpr int MEM_SIZE_MIN_KB = 64;
static constexpr int MEM_SIZE_MAX_KB = 2 * 1024 * 1024;
// Slack after the RAM array, so that a word or dword handler called at the very last
// byte of RAM (bus masters do not split accesses) stays inside the allocation.
static constexpr uint32_t RAM_SLACK = 16;

static inline bool is_paging() { return cpu_state.CR0 & CR0_PG; }
static inline int cur_cpl() { return (cpu_state.seg_cs.access >> 5) & 3; }

// ---------------------------------------------------------------------------
// Flushes

static void flush_light() {
    if (!readlookup2)
        return;
    for (int i = 0; i < cachesize; i++) {
        if (readlookup[i] != -1) {
            readlookup2[readlookup[i]] = LOOKUP_INV;
            readlookup[i] = -1;
        }
    }
    for (int i = 0; i < cachesize; i++) {
        if (writelookup[i] != -1) {
            page_lookup[writelookup[i]] = nullptr;
            writelookup2[writelookup[i]] = LOOKUP_INV;
            writelookup[i] = -1;
        }
    }
}

void flushmmucache_nopc() { flush_light(); }
void flushmmucache_cr3() { flush_light(); }
void mmu_invalidate(uint32_t) { flush_light(); }

void flushmmucache() {
    flush_light();
    mmuflush++;
    pccache = 0xFFFFFFFF;
    pccache2 = reinterpret_cast<uint8_t *>(uintptr_t(0xFFFFFFFF));
    codegen_flush();
}

void resetreadlookup() {
    if (readlookup2) {
        std::fill_n(readlookup2, MEM_PAGES, LOOKUP_INV);
        std::fill_n(writelookup2, MEM_PAGES, LOOKUP_INV);
        std::fill_n(page_lookup, MEM_PAGES, nullptr);
    }
    std::fill_n(readlookup, cachesize, -1);
    std::fill_n(writelookup, cachesize, -1);
    readlnext = 0;
    writelnext = 0;
    pccache = 0xFFFFFFFF;
}

// ---------------------------------------------------------------------------
// Claims and shadow states

static bool read_allowed(uint32_t flags, uint8_t state) {
    switch (state & 0xF0) {
    case MEM_STATE_READ_ANY:
        return true;
    case MEM_STATE_READ_INTERNAL:
        return !(flags & MEM_MAPPING_EXTERNAL);
    case MEM_STATE_READ_EXTERNAL:
        return !(flags & MEM_MAPPING_INTERNAL);
    default:
        if (!tavo_fatal_stopped)
            fatal("mem_mapping_read_allowed : bad state %x\n", state);
        return false;
    }
}

static bool write_allowed(uint32_t flags, uint8_t state) {
    switch (state & 0x0F) {
    case MEM_STATE_WRITE_ANY:
        return true;
    case MEM_STATE_WRITE_INTERNAL:
        return !(flags & MEM_MAPPING_EXTERNAL);
    case MEM_STATE_WRITE_EXTERNAL:
        return !(flags & MEM_MAPPING_INTERNAL);
    case MEM_STATE_WRITE_NONE:
        return false;
    default:
        if (!tavo_fatal_stopped)
            fatal("mem_mapping_write_allowed : bad state %x\n", state);
        return false;
    }
}

// Rebuilds the block tables for base .. base + size from the claim list.
static void mem_mapping_recalc(uint64_t base, uint64_t size) {
    if (!size)
        return;
    const uint64_t end = std::min<uint64_t>(base + size, 1ull << 32);
    for (uint64_t c = base; c < end; c += 0x4000) {
        uint32_t blk = uint32_t(c >> MEM_BLOCK_SHIFT);
        read_mapping[blk] = nullptr;
        write_mapping[blk] = nullptr;
        _mem_exec[blk] = nullptr;
    }
    for (mem_mapping_t *m = base_mapping.next; m; m = m->next) {
        if (!m->enable)
            continue;
        const uint64_t mend = uint64_t(m->base) + m->size;
        if (m->base >= end || mend <= base)
            continue;
        const bool has_read = m->read_b || m->read_w || m->read_l;
        const bool has_write = m->write_b || m->write_w || m->write_l;
        const uint64_t start = std::max<uint64_t>(m->base, base);
        const uint64_t stop = std::min(mend, end);
        for (uint64_t c = start; c < stop; c += 0x4000) {
            uint32_t blk = uint32_t(c >> MEM_BLOCK_SHIFT);
            uint8_t st = _mem_state[blk];
            if (has_read && read_allowed(m->flags, st)) {
                read_mapping[blk] = m;
                // The claim may start inside the block: the entry then lies before exec,
                // and only offsets inside the claim are ever used with it.
                _mem_exec[blk] = m->exec ? reinterpret_cast<uint8_t *>(
                                               reinterpret_cast<uintptr_t>(m->exec) +
                                               uintptr_t(blk << MEM_BLOCK_SHIFT) - uintptr_t(m->base))
                                         : nullptr;
            }
            if (has_write && write_allowed(m->flags, st))
                write_mapping[blk] = m;
        }
    }
    flush_light();
}

static bool mapping_on_list(const mem_mapping_t *mapping) {
    for (const mem_mapping_t *m = base_mapping.next; m; m = m->next)
        if (m == mapping)
            return true;
    return false;
}

void mem_mapping_add(mem_mapping_t *mapping, uint32_t base, uint32_t size,
                     uint8_t (*read_b)(uint32_t addr, void *p),
                     uint16_t (*read_w)(uint32_t addr, void *p),
                     uint32_t (*read_l)(uint32_t addr, void *p),
                     void (*write_b)(uint32_t addr, uint8_t val, void *p),
                     void (*write_w)(uint32_t addr, uint16_t val, void *p),
                     void (*write_l)(uint32_t addr, uint32_t val, void *p), uint8_t *exec,
                     uint32_t flags, void *p) {
    // A claim added again (chipsets re-run their remapping) keeps its place in the list;
    // its old range is given back first.
    const bool on_list = mapping_on_list(mapping);
    if (on_list && mapping->enable) {
        mapping->enable = 0;
        mem_mapping_recalc(mapping->base, mapping->size);
    }
    mapping->enable = size ? 1 : 0;
    mapping->base = base;
    mapping->size = size;
    mapping->read_b = read_b;
    mapping->read_w = read_w;
    mapping->read_l = read_l;
    mapping->write_b = write_b;
    mapping->write_w = write_w;
    mapping->write_l = write_l;
    mapping->exec = exec;
    mapping->flags = flags;
    mapping->p = p;
    if (!on_list) {
        mapping->next = nullptr;
        mem_mapping_t *tail = &base_mapping;
        while (tail->next)
            tail = tail->next;
        tail->next = mapping;
    }
    mem_mapping_recalc(base, size);
}

void mem_mapping_set_handler(mem_mapping_t *mapping, uint8_t (*read_b)(uint32_t addr, void *p),
                             uint16_t (*read_w)(uint32_t addr, void *p),
                             uint32_t (*read_l)(uint32_t addr, void *p),
                             void (*write_b)(uint32_t addr, uint8_t val, void *p),
                             void (*write_w)(uint32_t addr, uint16_t val, void *p),
                             void (*write_l)(uint32_t addr, uint32_t val, void *p)) {
    mapping->read_b = read_b;
    mapping->read_w = read_w;
    mapping->read_l = read_l;
    mapping->write_b = write_b;
    mapping->write_w = write_w;
    mapping->write_l = write_l;
    mem_mapping_recalc(mapping->base, mapping->size);
}

void mem_mapping_set_addr(mem_mapping_t *mapping, uint32_t base, uint32_t size) {
    mapping->enable = 0;
    mem_mapping_recalc(mapping->base, mapping->size);
    mapping->enable = 1;
    mapping->base = base;
    mapping->size = size;
    mem_mapping_recalc(mapping->base, mapping->size);
}

void mem_mapping_set_exec(mem_mapping_t *mapping, uint8_t *exec) {
    mapping->exec = exec;
    mem_mapping_recalc(mapping->base, mapping->size);
}

void mem_mapping_set_p(mem_mapping_t *mapping, void *p) { mapping->p = p; }

void mem_mapping_enable(mem_mapping_t *mapping) {
    mapping->enable = 1;
    mem_mapping_recalc(mapping->base, mapping->size);
}

void mem_mapping_disable(mem_mapping_t *mapping) {
    mapping->enable = 0;
    mem_mapping_recalc(mapping->base, mapping->size);
}

void mem_mapping_remove(mem_mapping_t *mapping) {
    for (mem_mapping_t *prev = &base_mapping; prev->next; prev = prev->next) {
        if (prev->next == mapping) {
            prev->next = mapping->next;
            mapping->next = nullptr;
            mem_mapping_recalc(mapping->base, mapping->size);
            return;
        }
    }
}

void mem_mapping_clear() {
    std::fill_n(read_mapping, MEM_BLOCKS, nullptr);
    std::fill_n(write_mapping, MEM_BLOCKS, nullptr);
    std::fill_n(_mem_exec, MEM_BLOCKS, nullptr);
    // Unlink every claim so that none carries a stale link into a later list.
    mem_mapping_t *m = base_mapping.next;
    while (m) {
        mem_mapping_t *n = m->next;
        m->next = nullptr;
        m = n;
    }
    base_mapping.next = nullptr;
    flushmmucache();
}

void mem_set_mem_state(uint32_t base, uint32_t size, int state) {
    const uint64_t end = std::min<uint64_t>(uint64_t(base) + size, 1ull << 32);
    for (uint64_t c = base; c < end; c += 0x4000)
        _mem_state[c >> MEM_BLOCK_SHIFT] = uint8_t(state);
    mem_mapping_recalc(base, size);
}

int mem_addr_is_ram(uint32_t addr) {
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    return m == &ram_low_mapping || m == &ram_high_mapping || m == &ram_mid_mapping ||
           m == &ram_remapped_mapping;
}

// ---------------------------------------------------------------------------
// Start-up and the standard layout

int mem_init() {
    if (!readlookup2) {
        readlookup2 = static_cast<uintptr_t *>(std::malloc(MEM_PAGES * sizeof(uintptr_t)));
        writelookup2 = static_cast<uintptr_t *>(std::malloc(MEM_PAGES * sizeof(uintptr_t)));
        page_lookup = static_cast<page_t **>(std::malloc(MEM_PAGES * sizeof(page_t *)));
        if (!readlookup2 || !writelookup2 || !page_lookup) {
            std::free(readlookup2);
            std::free(writelookup2);
            std::free(page_lookup);
            readlookup2 = writelookup2 = nullptr;
            page_lookup = nullptr;
            pclog("mem_init: out of host memory for the translation caches\n");
            return -1;
        }
    }
    resetreadlookup();
    std::memset(ff_array, 0xFF, sizeof(ff_array));
    smram_enable = nullptr;
    smram_disable = nullptr;
    return 0;
}

static void page_init_standard(page_t &pg) {
    pg.write_b = mem_write_ramb_page;
    pg.write_w = mem_write_ramw_page;
    pg.write_l = mem_write_raml_page;
}

static void mem_free_ram() {
    std::free(ram);
    std::free(pages);
    std::free(byte_dirty_mask);
    std::free(byte_code_present_mask);
    ram = nullptr;
    pages = nullptr;
    byte_dirty_mask = nullptr;
    byte_code_present_mask = nullptr;
    ram_size = 0;
    pages_sz = 0;
}

int mem_alloc() {
    // Nothing may keep pointing into the RAM and page records about to be released.
    flush_light();
    if (page_lookup)
        std::fill_n(page_lookup, MEM_PAGES, nullptr);
    std::fill_n(read_mapping, MEM_BLOCKS, nullptr);
    std::fill_n(write_mapping, MEM_BLOCKS, nullptr);
    std::fill_n(_mem_exec, MEM_BLOCKS, nullptr);
    for (mem_mapping_t *m = base_mapping.next; m;) {
        mem_mapping_t *n = m->next;
        m->next = nullptr;
        m = n;
    }
    base_mapping.next = nullptr;
    std::memset(_mem_state, 0, sizeof(_mem_state));
    purgable_page_list_head = 0;
    purgeable_page_count = 0;
    mem_free_ram();

    const int clamped = std::clamp(mem_size, MEM_SIZE_MIN_KB, MEM_SIZE_MAX_KB);
    if (clamped != mem_size) {
        pclog("mem_alloc: %i KB of RAM is out of range, using %i KB\n", mem_size, clamped);
        mem_size = clamped;
    }
    // At least the first megabyte is backed: the middle claim and the remapped top read
    // A0000h-FFFFFh of the array.
    const uint32_t ram_pages = (uint32_t(std::max(mem_size, 1024)) + 3) / 4;
    const uint32_t nrec = ram_pages + 96;
    ram_size = ram_pages << 12;
    ram = static_cast<uint8_t *>(std::calloc(size_t(ram_size) + RAM_SLACK, 1));
    pages = static_cast<page_t *>(std::calloc(nrec, sizeof(page_t)));
    byte_dirty_mask = static_cast<uint64_t *>(std::calloc(size_t(nrec) * 64, sizeof(uint64_t)));
    byte_code_present_mask =
        static_cast<uint64_t *>(std::calloc(size_t(nrec) * 64, sizeof(uint64_t)));
    if (!ram || !pages || !byte_dirty_mask || !byte_code_present_mask) {
        mem_free_ram();
        pclog("mem_alloc: cannot allocate %i KB of guest RAM\n", mem_size);
        return -1;
    }
    pages_sz = nrec;
    for (uint32_t i = 0; i < nrec; i++) {
        page_t &pg = pages[i];
        page_init_standard(pg);
        // The records past the backed RAM are for the remapped top: mem_remap_top sets
        // their memory; until then no claim reaches them.
        pg.mem = i < ram_pages ? ram + (size_t(i) << 12) : nullptr;
        pg.evict_prev = EVICT_NOT_IN_LIST;
        pg.byte_dirty_mask = byte_dirty_mask + size_t(i) * 64;
        pg.byte_code_present_mask = byte_code_present_mask + size_t(i) * 64;
    }

    const uint32_t low = uint32_t(std::min(mem_size, 640)) * 1024;
    mem_set_mem_state(0, low, 0x11);
    if (romset == 82) {
        mem_set_mem_state(0xA0000, 0x20000, 0x22);
        mem_set_mem_state(0xF0000, 0x10000, 0x22);
        static const char *const umb[6] = {"umb_c0000h_c7fff", "umb_c8000h_cffff",
                                           "umb_d0000h_d7fff", "umb_d8000h_dffff",
                                           "umb_e0000h_e7fff", "umb_e8000h_effff"};
        for (int i = 0; i < 6; i++)
            mem_set_mem_state(0xC0000 + i * 0x8000, 0x8000,
                              model_get_config_int(umb[i]) ? 0x11 : 0x22);
    } else {
        mem_set_mem_state(0xA0000, 0x60000, 0x22);
    }

    mem_mapping_add(&ram_low_mapping, 0, low, mem_read_ram, mem_read_ramw, mem_read_raml,
                    mem_write_ram, mem_write_ramw, mem_write_raml, ram, MEM_MAPPING_INTERNAL,
                    nullptr);
    if (mem_size > 1024) {
        uint32_t high_size;
        if (cpu_16bitbus && mem_size > 16256) {
            mem_set_mem_state(0x100000, 0xEE0000, 0x11);
            high_size = 0xEE0000;
        } else {
            high_size = uint32_t(mem_size - 1024) * 1024;
            mem_set_mem_state(0x100000, high_size, 0x11);
        }
        mem_mapping_add(&ram_high_mapping, 0x100000, high_size, mem_read_ram, mem_read_ramw,
                        mem_read_raml, mem_write_ram, mem_write_ramw, mem_write_raml,
                        ram + 0x100000, MEM_MAPPING_INTERNAL, nullptr);
    }
    if (mem_size > 768)
        mem_mapping_add(&ram_mid_mapping, 0xA0000, 0x60000, mem_read_ram, mem_read_ramw,
                        mem_read_raml, mem_write_ram, mem_write_ramw, mem_write_raml,
                        ram + 0xA0000, MEM_MAPPING_INTERNAL, nullptr);
    if (romset == 55)
        mem_mapping_add(&romext_mapping, 0xC8000, 0x8000, mem_read_romext, mem_read_romextw,
                        mem_read_romextl, nullptr, nullptr, nullptr, romext, 0, nullptr);

    mem_a20_key = 2;
    mem_a20_alt = 0;
    mem_a20_recalc();

    purgable_page_list_head = 0;
    purgeable_page_count = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// BIOS windows and the extension ROM

uint8_t mem_read_bios(uint32_t addr, void *) { return rom[addr & biosmask]; }
uint16_t mem_read_biosw(uint32_t addr, void *) {
    return uint16_t(rom[addr & biosmask] | (rom[(addr + 1) & biosmask] << 8));
}
uint32_t mem_read_biosl(uint32_t addr, void *) {
    return uint32_t(rom[addr & biosmask]) | (uint32_t(rom[(addr + 1) & biosmask]) << 8) |
           (uint32_t(rom[(addr + 2) & biosmask]) << 16) |
           (uint32_t(rom[(addr + 3) & biosmask]) << 24);
}
uint8_t mem_read_romext(uint32_t addr, void *) { return romext[addr & 0x7FFF]; }
uint16_t mem_read_romextw(uint32_t addr, void *) {
    return uint16_t(romext[addr & 0x7FFF] | (romext[(addr + 1) & 0x7FFF] << 8));
}
uint32_t mem_read_romextl(uint32_t addr, void *) {
    return uint32_t(mem_read_romextw(addr, nullptr)) |
           (uint32_t(mem_read_romextw(addr + 2, nullptr)) << 16);
}
void mem_write_null(uint32_t, uint8_t, void *) {}
void mem_write_nullw(uint32_t, uint16_t, void *) {}
void mem_write_nulll(uint32_t, uint32_t, void *) {}

static void add_bios_window(mem_mapping_t *m, uint32_t base, uint32_t size, uint8_t *exec,
                            uint32_t flags) {
    mem_mapping_add(m, base, size, mem_read_bios, mem_read_biosw, mem_read_biosl, mem_write_null,
                    mem_write_nullw, mem_write_nulll, exec, flags, nullptr);
}

void mem_add_bios() {
    if (!rom) {
        pclog("mem_add_bios: no BIOS image loaded\n");
        return;
    }
    if (AT || (romset == 82 && xi8088_bios_128kb())) {
        for (int i = 0; i < 4; i++) {
            uint32_t a = 0xE0000 + i * 0x4000;
            add_bios_window(&bios_mapping[i], a, 0x4000, rom + (a & biosmask),
                            MEM_MAPPING_EXTERNAL | MEM_MAPPING_ROM);
        }
    }
    for (int i = 4; i < 8; i++) {
        uint32_t a = 0xF0000 + (i - 4) * 0x4000;
        add_bios_window(&bios_mapping[i], a, 0x4000, rom + (a & biosmask),
                        MEM_MAPPING_EXTERNAL | MEM_MAPPING_ROM);
    }
    const bool low24 = AT && cpu_16bitbus;
    const uint32_t high = low24 ? 0xFE0000 : 0xFFFE0000;
    for (int i = 0; i < 8; i++) {
        uint32_t a = high + i * 0x4000;
        add_bios_window(&bios_high_mapping[i], a, 0x4000, rom + (a & biosmask), MEM_MAPPING_ROM);
    }
    if (biosmask == 0x3FFFF)
        add_bios_window(&bios_high_mapping[8], low24 ? 0xFC0000 : 0xFFFC0000, 0x20000, rom,
                        MEM_MAPPING_ROM);
}

// ---------------------------------------------------------------------------
// Remapping, 704 KB, A20

void mem_remap_top(int kb) {
    if (mem_size <= 640 || !pages)
        return;
    const uint32_t start_kb = uint32_t(std::max(mem_size, 1024));
    remap_start_addr = start_kb * 1024;
    kb = std::clamp(kb, 0, mem_size - 640);
    const uint32_t first = start_kb / 4;
    for (int k = 0; k < kb / 4; k++) {
        if (first + k >= pages_sz)
            break;
        page_t &pg = pages[first + k];
        if (pg.evict_prev != EVICT_NOT_IN_LIST)
            page_remove_from_evict_list(&pg);
        page_init_standard(pg);
        pg.mem = ram + 0xA0000 + size_t(k) * 0x1000;
        pg.evict_prev = EVICT_NOT_IN_LIST;
        pg.evict_next = 0;
        pg.byte_dirty_mask = byte_dirty_mask + size_t(0xA0 + k) * 64;
        pg.byte_code_present_mask = byte_code_present_mask + size_t(0xA0 + k) * 64;
    }
    mem_set_mem_state(remap_start_addr, uint32_t(kb) * 1024, 0x11);
    mem_mapping_add(&ram_remapped_mapping, remap_start_addr, uint32_t(kb) * 1024,
                    mem_read_remapped, mem_read_remappedw, mem_read_remappedl, mem_write_remapped,
                    mem_write_remappedw, mem_write_remappedl, ram + 0xA0000, MEM_MAPPING_INTERNAL,
                    nullptr);
}

void mem_remap_top_256k() { mem_remap_top(256); }
void mem_remap_top_384k() { mem_remap_top(384); }

void mem_set_704kb() {
    const uint32_t size = uint32_t(std::min(mem_size, 704)) * 1024;
    mem_set_mem_state(0, size, 0x11);
    mem_mapping_set_addr(&ram_low_mapping, 0, size);
}

void mem_a20_recalc() {
    const int state = mem_a20_key | mem_a20_alt;
    const bool low24 = AT && cpu_16bitbus;
    if (state && !mem_a20_state) {
        rammask = low24 ? 0xFFFFFF : 0xFFFFFFFF;
        flushmmucache();
    } else if (!state && mem_a20_state) {
        rammask = low24 ? 0xEFFFFF : 0xFFEFFFFF;
        flushmmucache();
    }
    mem_a20_state = state;
}

int *mem_state_a20() { return &mem_a20_state; }

uint8_t *mem_state_pages(size_t *size) {
    if (size)
        *size = sizeof(_mem_state);
    return _mem_state;
}

void mem_state_loaded() {
    mem_mapping_recalc(0, 1ull << 32);
    flushmmucache();
}

// ---------------------------------------------------------------------------
// Paging

// Host address of the page-table entry at physical address addr, or null when no host
// memory of the block's read owner backs it (such entries read as not present).
static inline uint8_t *pte_host(uint32_t addr) {
    const uint32_t blk = addr >> MEM_BLOCK_SHIFT;
    uint8_t *e = _mem_exec[blk];
    if (!e)
        return nullptr;
    const mem_mapping_t *m = read_mapping[blk];
    if (addr < m->base || uint64_t(addr) + 4 > uint64_t(m->base) + m->size)
        return nullptr;
    return e + (addr & 0x3FFF);
}

static inline uint32_t pte_load(const uint8_t *h) {
    uint32_t v;
    std::memcpy(&v, h, 4);
    return v;
}
static inline void pte_store(uint8_t *h, uint32_t v) { std::memcpy(h, &v, 4); }

static uint32_t page_fault(uint32_t addr, uint32_t code) {
    cr2 = addr;
    cpu_state.abrt = 14;
    abrt_error = code;
    return 0xFFFFFFFF;
}

uint32_t mmutranslatereal(uint32_t addr, int rw) {
    if (cpu_state.abrt)
        return 0xFFFFFFFF;
    const bool user = cur_cpl() == 3;
    const uint32_t ucode = (user ? 4 : 0) | (rw ? 2 : 0);
    const bool wp = cpu_state.CR0 & CR0_WP;

    uint8_t *dh = pte_host((cr3 & 0xFFFFF000) + ((addr >> 22) << 2));
    uint32_t de = dh ? pte_load(dh) : 0;
    if (!(de & 1))
        return page_fault(addr, ucode);

    if ((de & 0x80) && (cr4 & 0x10)) {
        if ((user && !(de & 4) && !cpl_override) ||
            (rw && !(de & 2) && ((user && !cpl_override) || wp)))
            return page_fault(addr, 1 | ucode);
        mmu_perm = de & 4;
        pte_store(dh, de | 0x20 | (rw ? 0x40 : 0));
        return (de & 0xFFC00000) | (addr & 0x3FFFFF);
    }

    uint8_t *th = pte_host((de & 0xFFFFF000) + (((addr >> 12) & 0x3FF) << 2));
    uint32_t te = th ? pte_load(th) : 0;
    if (!(te & 1))
        return page_fault(addr, ucode);
    const uint32_t both = de & te;
    if ((user && !(both & 4) && !cpl_override) ||
        (rw && !(both & 2) && ((user && !cpl_override) || wp)))
        return page_fault(addr, 1 | ucode);
    mmu_perm = te & 4;
    pte_store(dh, de | 0x20);
    // The directory entry may be its own table entry (a self-mapping): reload first.
    te = pte_load(th);
    pte_store(th, te | 0x20 | (rw ? 0x40 : 0));
    return (te & 0xFFFFF000) | (addr & 0xFFF);
}

uint32_t mmutranslate_noabrt(uint32_t addr, int rw) {
    if (cpu_state.abrt)
        return 0xFFFFFFFF;
    const bool user = cur_cpl() == 3;
    const bool wp = cpu_state.CR0 & CR0_WP;
    const uint8_t *dh = pte_host((cr3 & 0xFFFFF000) + ((addr >> 22) << 2));
    const uint32_t de = dh ? pte_load(dh) : 0;
    if (!(de & 1))
        return 0xFFFFFFFF;
    if ((de & 0x80) && (cr4 & 0x10)) {
        if ((user && !(de & 4) && !cpl_override) || (rw && !(de & 2) && (user || wp)))
            return 0xFFFFFFFF;
        return (de & 0xFFC00000) | (addr & 0x3FFFFF);
    }
    const uint8_t *th = pte_host((de & 0xFFFFF000) + (((addr >> 12) & 0x3FF) << 2));
    const uint32_t te = th ? pte_load(th) : 0;
    if (!(te & 1))
        return 0xFFFFFFFF;
    const uint32_t both = de & te;
    if ((user && !(both & 4) && !cpl_override) || (rw && !(both & 2) && (user || wp)))
        return 0xFFFFFFFF;
    return (te & 0xFFFFF000) | (addr & 0xFFF);
}

// Linear to physical for an access; false when it faulted (the fault is pending).
static inline bool translate(uint32_t addr, int rw, uint32_t &phys) {
    if (is_paging()) {
        phys = mmutranslatereal(addr, rw);
        if (cpu_state.abrt)
            return false;
    } else {
        phys = addr;
    }
    phys &= rammask;
    return true;
}

// Translates both ends of a page-crossing access; false when either faulted.
static inline bool translate_ends(uint32_t addr, uint32_t last, int rw) {
    if (!is_paging())
        return true;
    mmutranslatereal(addr, rw);
    if (cpu_state.abrt)
        return false;
    mmutranslatereal(last, rw);
    return !cpu_state.abrt;
}

// ---------------------------------------------------------------------------
// Cache entries

static inline void add_read_entry(uint32_t virt, uint32_t phys) {
    if (virt == 0xFFFFFFFF || readlookup2[virt >> 12] != LOOKUP_INV)
        return;
    int &slot = readlookup[readlnext];
    if (slot != -1)
        readlookup2[slot] = LOOKUP_INV;
    readlookup2[virt >> 12] =
        reinterpret_cast<uintptr_t>(ram) + (phys & 0xFFFFF000) - uintptr_t(virt & 0xFFFFF000);
    slot = int(virt >> 12);
    readlnext = (readlnext + 1) & (cachesize - 1);
    cpu_state.cycles -= 9;
}

// host_phys: where the page's bytes are in ram; pg: the record whose writes are tracked.
static inline void add_write_entry(uint32_t virt, uint32_t host_phys, page_t *pg,
                                   uint32_t rec_phys) {
    if (virt == 0xFFFFFFFF || page_lookup[virt >> 12])
        return;
    int &slot = writelookup[writelnext];
    if (slot != -1) {
        page_lookup[slot] = nullptr;
        writelookup2[slot] = LOOKUP_INV;
    }
    if (pg && (pg->block_head || (rec_phys & 0xFFFFF000) == recomp_page))
        page_lookup[virt >> 12] = pg;
    else
        writelookup2[virt >> 12] = reinterpret_cast<uintptr_t>(ram) + (host_phys & 0xFFFFF000) -
                                   uintptr_t(virt & 0xFFFFF000);
    slot = int(virt >> 12);
    writelnext = (writelnext + 1) & (cachesize - 1);
    cpu_state.cycles -= 9;
}

void addreadlookup(uint32_t virt, uint32_t phys) {
    if (!ram || phys >= ram_size)
        return;
    add_read_entry(virt, phys);
}

void addwritelookup(uint32_t virt, uint32_t phys) {
    if (!ram || phys >= ram_size)
        return;
    add_write_entry(virt, phys, mem_get_page(phys), phys);
}

// ---------------------------------------------------------------------------
// Slow-path reads

static inline void charge_misaligned() { cpu_state.cycles -= timing_misaligned; }

uint8_t readmembl_slow(uint32_t addr) {
    mem_logical_addr = addr;
    uint32_t phys;
    if (!translate(addr, 0, phys))
        return 0xFF;
    const mem_mapping_t *m = read_mapping[phys >> MEM_BLOCK_SHIFT];
    if (m && m->read_b)
        return m->read_b(phys, m->p);
    return 0xFF;
}

static inline uint16_t claim_read_w(const mem_mapping_t *m, uint32_t phys) {
    if (m) {
        if (m->read_w)
            return m->read_w(phys, m->p);
        if (m->read_b)
            return uint16_t(m->read_b(phys, m->p) | (m->read_b(phys + 1, m->p) << 8));
    }
    return 0xFFFF;
}

static inline uint32_t claim_read_l(const mem_mapping_t *m, uint32_t phys) {
    if (m) {
        if (m->read_l)
            return m->read_l(phys, m->p);
        if (m->read_w || m->read_b)
            return uint32_t(claim_read_w(m, phys)) | (uint32_t(claim_read_w(m, phys + 2)) << 16);
    }
    return 0xFFFFFFFF;
}

uint16_t readmemwl_slow(uint32_t addr) {
    mem_logical_addr = addr;
    if (addr & 1) {
        if (!cpu_cyrix_alignment || (addr & 7) == 7)
            charge_misaligned();
        if ((addr & 0xFFF) == 0xFFF) {
            if (!translate_ends(addr, addr + 1, 0))
                return 0xFFFF;
            const uint8_t lo = readmembl(addr);
            const uint8_t hi = readmembl(addr + 1);
            return uint16_t(lo | (hi << 8));
        }
        const uintptr_t b = readlookup2[addr >> 12];
        if (b != LOOKUP_INV) {
            uint16_t v;
            std::memcpy(&v, reinterpret_cast<const void *>(b + addr), 2);
            return v;
        }
    }
    uint32_t phys;
    if (!translate(addr, 0, phys))
        return 0xFFFF;
    return claim_read_w(read_mapping[phys >> MEM_BLOCK_SHIFT], phys);
}

uint32_t readmemll_slow(uint32_t addr) {
    mem_logical_addr = addr;
    if (addr & 3) {
        if (!cpu_cyrix_alignment || (addr & 7) > 4)
            charge_misaligned();
        if ((addr & 0xFFF) > 0xFFC) {
            if (!translate_ends(addr, addr + 3, 0))
                return 0xFFFFFFFF;
            const uint32_t lo = readmemwl(addr);
            const uint32_t hi = readmemwl(addr + 2);
            return lo | (hi << 16);
        }
        const uintptr_t b = readlookup2[addr >> 12];
        if (b != LOOKUP_INV) {
            uint32_t v;
            std::memcpy(&v, reinterpret_cast<const void *>(b + addr), 4);
            return v;
        }
    }
    uint32_t phys;
    if (!translate(addr, 0, phys))
        return 0xFFFFFFFF;
    return claim_read_l(read_mapping[phys >> MEM_BLOCK_SHIFT], phys);
}

uint64_t readmemql(uint32_t addr) {
    mem_logical_addr = addr;
    if (addr & 7) {
        charge_misaligned();
        if ((addr & 0xFFF) > 0xFF8) {
            if (!translate_ends(addr, addr + 7, 0))
                return ~uint64_t(0);
            const uint64_t lo = readmemll(addr);
            const uint64_t hi = readmemll(addr + 4);
            return lo | (hi << 32);
        }
    }
    const uintptr_t b = readlookup2[addr >> 12];
    if (b != LOOKUP_INV) {
        uint64_t v;
        std::memcpy(&v, reinterpret_cast<const void *>(b + addr), 8);
        return v;
    }
    uint32_t phys;
    if (!translate(addr, 0, phys))
        return ~uint64_t(0);
    const mem_mapping_t *m = read_mapping[phys >> MEM_BLOCK_SHIFT];
    if (!m || !(m->read_l || m->read_w || m->read_b))
        return ~uint64_t(0);
    return uint64_t(claim_read_l(m, phys)) | (uint64_t(claim_read_l(m, phys + 4)) << 32);
}

// ---------------------------------------------------------------------------
// Slow-path writes

void writemembl_slow(uint32_t addr, uint8_t val) {
    mem_logical_addr = addr;
    if (page_t *pl = page_lookup[addr >> 12]) {
        pl->write_b(addr, val, pl);
        return;
    }
    uint32_t phys;
    if (!translate(addr, 1, phys))
        return;
    const mem_mapping_t *m = write_mapping[phys >> MEM_BLOCK_SHIFT];
    if (m && m->write_b)
        m->write_b(phys, val, m->p);
}

static inline void claim_write_w(const mem_mapping_t *m, uint32_t phys, uint16_t val) {
    if (!m)
        return;
    if (m->write_w) {
        m->write_w(phys, val, m->p);
    } else if (m->write_b) {
        m->write_b(phys, uint8_t(val), m->p);
        m->write_b(phys + 1, uint8_t(val >> 8), m->p);
    }
}

static inline void claim_write_l(const mem_mapping_t *m, uint32_t phys, uint32_t val) {
    if (!m)
        return;
    if (m->write_l) {
        m->write_l(phys, val, m->p);
    } else {
        claim_write_w(m, phys, uint16_t(val));
        claim_write_w(m, phys + 2, uint16_t(val >> 16));
    }
}

void writememwl_slow(uint32_t addr, uint16_t val) {
    mem_logical_addr = addr;
    if (addr & 1) {
        if (!cpu_cyrix_alignment || (addr & 7) == 7)
            charge_misaligned();
        if ((addr & 0xFFF) == 0xFFF) {
            if (!translate_ends(addr, addr + 1, 1))
                return;
            writemembl(addr, uint8_t(val));
            writemembl(addr + 1, uint8_t(val >> 8));
            return;
        }
        const uintptr_t b = writelookup2[addr >> 12];
        if (b != LOOKUP_INV) {
            std::memcpy(reinterpret_cast<void *>(b + addr), &val, 2);
            return;
        }
    }
    if (page_t *pl = page_lookup[addr >> 12]) {
        pl->write_w(addr, val, pl);
        return;
    }
    uint32_t phys;
    if (!translate(addr, 1, phys))
        return;
    claim_write_w(write_mapping[phys >> MEM_BLOCK_SHIFT], phys, val);
}

void writememll_slow(uint32_t addr, uint32_t val) {
    mem_logical_addr = addr;
    if (addr & 3) {
        if (!cpu_cyrix_alignment || (addr & 7) > 4)
            charge_misaligned();
        if ((addr & 0xFFF) > 0xFFC) {
            if (!translate_ends(addr, addr + 3, 1))
                return;
            writememwl(addr, uint16_t(val));
            writememwl(addr + 2, uint16_t(val >> 16));
            return;
        }
        const uintptr_t b = writelookup2[addr >> 12];
        if (b != LOOKUP_INV) {
            std::memcpy(reinterpret_cast<void *>(b + addr), &val, 4);
            return;
        }
    }
    if (page_t *pl = page_lookup[addr >> 12]) {
        pl->write_l(addr, val, pl);
        return;
    }
    uint32_t phys;
    if (!translate(addr, 1, phys))
        return;
    claim_write_l(write_mapping[phys >> MEM_BLOCK_SHIFT], phys, val);
}

void writememql(uint32_t addr, uint64_t val) {
    mem_logical_addr = addr;
    if (addr & 7) {
        charge_misaligned();
        if ((addr & 0xFFF) > 0xFF8) {
            if (!translate_ends(addr, addr + 7, 1))
                return;
            writememll(addr, uint32_t(val));
            writememll(addr + 4, uint32_t(val >> 32));
            return;
        }
        const uintptr_t b = writelookup2[addr >> 12];
        if (b != LOOKUP_INV) {
            std::memcpy(reinterpret_cast<void *>(b + addr), &val, 8);
            return;
        }
    }
    if (page_t *pl = page_lookup[addr >> 12]) {
        pl->write_l(addr, uint32_t(val), pl);
        if ((pl = page_lookup[(addr + 4) >> 12]))
            pl->write_l(addr + 4, uint32_t(val >> 32), pl);
        return;
    }
    uint32_t phys;
    if (!translate(addr, 1, phys))
        return;
    const mem_mapping_t *m = write_mapping[phys >> MEM_BLOCK_SHIFT];
    claim_write_l(m, phys, uint32_t(val));
    claim_write_l(m, phys + 4, uint32_t(val >> 32));
}

// ---------------------------------------------------------------------------
// Physical accessors

uint8_t mem_readb_phys(uint32_t addr) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    if (m && m->read_b)
        return m->read_b(addr, m->p);
    return 0xFF;
}

uint16_t mem_readw_phys(uint32_t addr) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    if (m && m->read_w)
        return m->read_w(addr, m->p);
    const uint8_t lo = mem_readb_phys(addr);
    return uint16_t(lo | (mem_readb_phys(addr + 1) << 8));
}

uint32_t mem_readl_phys(uint32_t addr) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    if (m && m->read_l)
        return m->read_l(addr, m->p);
    const uint32_t lo = mem_readw_phys(addr);
    return lo | (uint32_t(mem_readw_phys(addr + 2)) << 16);
}

void mem_writeb_phys(uint32_t addr, uint8_t val) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = write_mapping[addr >> MEM_BLOCK_SHIFT];
    if (m && m->write_b)
        m->write_b(addr, val, m->p);
}

void mem_writew_phys(uint32_t addr, uint16_t val) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = write_mapping[addr >> MEM_BLOCK_SHIFT];
    if (!(addr & 1) && m && m->write_w) {
        m->write_w(addr, val, m->p);
        return;
    }
    mem_writeb_phys(addr, uint8_t(val));
    mem_writeb_phys(addr + 1, uint8_t(val >> 8));
}

void mem_writel_phys(uint32_t addr, uint32_t val) {
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = write_mapping[addr >> MEM_BLOCK_SHIFT];
    if (!(addr & 3) && m && m->write_l) {
        m->write_l(addr, val, m->p);
        return;
    }
    mem_writew_phys(addr, uint16_t(val));
    mem_writew_phys(addr + 2, uint16_t(val >> 16));
}

// ---------------------------------------------------------------------------
// Code fetch

uint8_t *getpccache(uint32_t addr) {
    uint32_t phys;
    if (!translate(addr, 0, phys))
        return ram;
    const uint32_t blk = phys >> MEM_BLOCK_SHIFT;
    if (uint8_t *e = _mem_exec[blk]) {
        cpu_prefetch_cycles = (read_mapping[blk]->flags & MEM_MAPPING_ROM)
                                  ? cpu_rom_prefetch_cycles
                                  : cpu_mem_prefetch_cycles;
        return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(e) + (phys & 0x3000) -
                                           uintptr_t(addr & 0xFFFFF000));
    }
    pclog_limited("Bad getpccache %08X\n", phys);
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(ff_array) -
                                       uintptr_t(addr & 0xFFFFF000));
}

// ---------------------------------------------------------------------------
// RAM handlers

uint8_t mem_read_ram(uint32_t addr, void *) {
    add_read_entry(mem_logical_addr, addr);
    return ram[addr];
}
uint16_t mem_read_ramw(uint32_t addr, void *) {
    add_read_entry(mem_logical_addr, addr);
    uint16_t v;
    std::memcpy(&v, ram + addr, 2);
    return v;
}
uint32_t mem_read_raml(uint32_t addr, void *) {
    add_read_entry(mem_logical_addr, addr);
    uint32_t v;
    std::memcpy(&v, ram + addr, 4);
    return v;
}

void mem_write_ram(uint32_t addr, uint8_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, addr, pg, addr);
    mem_write_ramb_page(addr, val, pg);
}
void mem_write_ramw(uint32_t addr, uint16_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, addr, pg, addr);
    mem_write_ramw_page(addr, val, pg);
}
void mem_write_raml(uint32_t addr, uint32_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, addr, pg, addr);
    mem_write_raml_page(addr, val, pg);
}

static inline uint32_t remapped_backing(uint32_t addr) { return addr - remap_start_addr + 0xA0000; }

uint8_t mem_read_remapped(uint32_t addr, void *p) { return mem_read_ram(remapped_backing(addr), p); }
uint16_t mem_read_remappedw(uint32_t addr, void *p) {
    return mem_read_ramw(remapped_backing(addr), p);
}
uint32_t mem_read_remappedl(uint32_t addr, void *p) {
    return mem_read_raml(remapped_backing(addr), p);
}
void mem_write_remapped(uint32_t addr, uint8_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, remapped_backing(addr), pg, addr);
    mem_write_ramb_page(addr, val, pg);
}
void mem_write_remappedw(uint32_t addr, uint16_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, remapped_backing(addr), pg, addr);
    mem_write_ramw_page(addr, val, pg);
}
void mem_write_remappedl(uint32_t addr, uint32_t val, void *) {
    page_t *pg = &pages[addr >> 12];
    add_write_entry(mem_logical_addr, remapped_backing(addr), pg, addr);
    mem_write_raml_page(addr, val, pg);
}

// ---------------------------------------------------------------------------
// Write tracking

static inline void evict_push(page_t *p) {
    const uint32_t k = uint32_t(p - pages);
    if (!k)
        return;
    pages[purgable_page_list_head].evict_prev = k;
    p->evict_next = purgable_page_list_head;
    p->evict_prev = 0;
    purgable_page_list_head = k;
    purgeable_page_count++;
}

void page_add_to_evict_list(page_t *p) { evict_push(p); }

void page_remove_from_evict_list(page_t *p) {
    if (p->evict_prev == EVICT_NOT_IN_LIST) {
        fatal("page_remove_from_evict_list: not in evict list!\n");
        return;
    }
    if (p->evict_prev)
        pages[p->evict_prev].evict_next = p->evict_next;
    else
        purgable_page_list_head = p->evict_next;
    if (p->evict_next)
        pages[p->evict_next].evict_prev = p->evict_prev;
    p->evict_prev = EVICT_NOT_IN_LIST;
    purgeable_page_count--;
}

// Marks lines and bytes written; pushes the page when they meet translated code.
static inline void track(page_t *p, uint32_t n, uint64_t lines, uint64_t bytes_n, uint64_t bytes_n1) {
    p->dirty_mask |= lines;
    p->byte_dirty_mask[n] |= bytes_n;
    bool code = (p->code_present_mask & lines) || (p->byte_code_present_mask[n] & bytes_n);
    if (bytes_n1) {
        p->byte_dirty_mask[n + 1] |= bytes_n1;
        code = code || (p->byte_code_present_mask[n + 1] & bytes_n1);
    }
    if (code && p->evict_prev == EVICT_NOT_IN_LIST)
        evict_push(p);
}

void mem_write_ramb_page(uint32_t addr, uint8_t val, page_t *p) {
    const uint32_t off = addr & 0xFFF;
    if (p->mem[off] == val && !codegen_in_recompile)
        return;
    p->mem[off] = val;
    const uint32_t n = off >> 6;
    track(p, n, 1ull << n, 1ull << (off & 63), 0);
}

void mem_write_ramw_page(uint32_t addr, uint16_t val, page_t *p) {
    const uint32_t off = addr & 0xFFF;
    uint16_t old;
    std::memcpy(&old, p->mem + off, 2);
    if (old == val && !codegen_in_recompile)
        return;
    std::memcpy(p->mem + off, &val, 2);
    const uint32_t n = off >> 6;
    if ((off & 0x3F) == 0x3F) {
        if (n < 63)
            track(p, n, (1ull << n) | (1ull << (n + 1)), 1ull << 63, 1);
        else
            track(p, n, 1ull << n, 1ull << 63, 0);
    } else {
        track(p, n, 1ull << n, 3ull << (off & 63), 0);
    }
}

void mem_write_raml_page(uint32_t addr, uint32_t val, page_t *p) {
    const uint32_t off = addr & 0xFFF;
    uint32_t old;
    std::memcpy(&old, p->mem + off, 4);
    if (old == val && !codegen_in_recompile)
        return;
    std::memcpy(p->mem + off, &val, 4);
    const uint32_t n = off >> 6;
    const uint32_t o = off & 63;
    const uint64_t bytes_n = 0xFull << o;
    if (o > 0x3C && n < 63)
        track(p, n, (1ull << n) | (1ull << (n + 1)), bytes_n, (1ull << (o - 0x3C)) - 1);
    else
        track(p, n, 1ull << n, bytes_n, 0);
}

void mem_flush_write_page(uint32_t phys, uint32_t linear) {
    if (!writelookup2)
        return;
    const uintptr_t target =
        reinterpret_cast<uintptr_t>(ram) + (phys & 0xFFFFF000) - uintptr_t(linear & 0xFFFFF000);
    const page_t *rec = mem_get_page(phys);
    for (int i = 0; i < cachesize; i++) {
        const int pg = writelookup[i];
        if (pg == -1)
            continue;
        if (writelookup2[pg] == target || (rec && page_lookup[pg] == rec)) {
            writelookup2[pg] = LOOKUP_INV;
            page_lookup[pg] = nullptr;
            writelookup[i] = -1;
        }
    }
}

void mem_invalidate_range(uint32_t start, uint32_t end) {
    if (!pages)
        return;
    const uint64_t last = std::min<uint64_t>((uint64_t(end) + 0x3F) & ~uint64_t(0x3F),
                                             (uint64_t(pages_sz) << 12) - 1);
    for (uint64_t a = start & 0xFFFFFFC0u; a <= last; a += 64) {
        page_t *p = &pages[a >> 12];
        const uint64_t line = 1ull << ((a >> 6) & 63);
        p->dirty_mask |= line;
        if ((p->code_present_mask & line) && p->evict_prev == EVICT_NOT_IN_LIST)
            evict_push(p);
    }
}

void mem_reset_page_blocks() {
    if (!pages)
        return;
    const uint32_t n = std::min<uint32_t>(uint32_t(mem_size) / 4, pages_sz);
    for (uint32_t i = 0; i < n; i++) {
        page_init_standard(pages[i]);
        pages[i].block_head = 0;
        pages[i].block_2_head = 0;
    }
}
