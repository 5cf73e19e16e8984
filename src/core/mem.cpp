// Guest memory: claims and shadow states, the standard RAM layout, BIOS windows, the
// storage and flushes of the linear translation caches, RAM page records and write tracking.
// The page walk and the accesses by linear address are the CPU's (cpu/x86_mmu.cpp).
#include "core/mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/device.h"
#include "core/log.h"

// ---------------------------------------------------------------------------
// Globals

mem_mapping_t base_mapping;
// One entry per 16 KB block of physical address space, derived from the claim list and the block
// states by mem_mapping_recalc. A null entry means that nobody answers: physical reads give FFh
// and writes are lost.
mem_mapping_t *read_mapping[MEM_BLOCKS];
mem_mapping_t *write_mapping[MEM_BLOCKS];
uint8_t *_mem_exec[MEM_BLOCKS];
// One state per block: the high four bits decide which claims may answer reads, the low four which
// may take writes.
uint8_t _mem_state[MEM_BLOCKS];

uint8_t *ram;
uint32_t ram_size;
// Physical address lines that reach memory; mem_a20_recalc clears bit 20 while the A20 line is
// shut.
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

namespace {
uint8_t rom_buffer[ROM_BUFFER_SIZE];
// A default that does nothing, so that flushmmucache can call through the pointer without testing
// it.
void codegen_flush_none() {}
} // namespace

uint8_t *rom = rom_buffer;
uint32_t biosmask = 0xffff;
uint8_t romext[32768];
int mem_bios_at_e0000;
int cpu_16bitbus;
uint32_t pccache;
uint8_t *pccache2;
int codegen_in_recompile;
uint32_t recomp_page = 0xFFFFFFFFu;
void (*mem_codegen_flush)() = codegen_flush_none;

page_t *pages;
uint32_t pages_sz;
// Holds 64 words of 64 bits for each page record, which is one bit for each of the 4096 bytes of a
// page.
uint64_t *byte_dirty_mask;
uint64_t *byte_code_present_mask;
// The evict list links pages by record number, and 0 ends it. Page 0 can therefore not be on it.
uint32_t purgable_page_list_head;
int purgeable_page_count;

// Indexed by linear page. An entry holds the host address of the page less its linear address, so
// adding a full linear address gives the host byte; LOOKUP_INV marks an empty entry.
uintptr_t *readlookup2;
uintptr_t *writelookup2;
page_t **page_lookup;
// Rings that name the linear pages filled in the big tables, with -1 for a free slot. They let a
// flush visit cachesize entries and not MEM_PAGES of them.
int readlookup[cachesize], readlnext;
int writelookup[cachesize], writelnext;
uint32_t mem_logical_addr = 0xFFFFFFFF;
uint8_t mem_lookup_changed = 1;

// RAM limits: below 64 KB nothing boots, above 2 GB RAM would run into the BIOS and
// device windows at the top of the address space.
static constexpr int MEM_SIZE_MIN_KB = 64;
static constexpr int MEM_SIZE_MAX_KB = 2 * 1024 * 1024;
// Slack after the RAM array, so that a word or dword handler called at the very last
// byte of RAM (bus masters do not split accesses) stays inside the allocation.
static constexpr uint32_t RAM_SLACK = 16;

// ---------------------------------------------------------------------------
// Flushes

static void flush_light() {
    mem_lookup_changed = 1;
    // Before mem_init the tables do not exist, and the rings still hold zeros, which would be
    // taken for page 0.
    if (!readlookup2)
        return;
    // Undoes just the entries named in the ring, so whoever fills readlookup2 must record the page
    // there as well, or the entry would survive a flush.
    for (int i = 0; i < cachesize; i++) {
        if (readlookup[i] != -1) {
            readlookup2[readlookup[i]] = LOOKUP_INV;
            readlookup[i] = -1;
        }
    }
    // A writable page is cached either as a page record (tracked) or as a host address
    // (untracked), so both tables are cleared for it.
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
// The address is ignored: invalidating one page costs the whole read and write cache, which then
// refills.
void mmu_invalidate(uint32_t) { flush_light(); }

// The heavy flush: besides the data caches it drops the cached code page and lets the recompiler
// flush its own state. The light ones leave those two alone.
void flushmmucache() {
    flush_light();
    mmuflush++;
    pccache = 0xFFFFFFFF;
    pccache2 = reinterpret_cast<uint8_t *>(uintptr_t(0xFFFFFFFF));
    mem_codegen_flush();
}

// Writes the tables in full and does not rely on the rings. This is needed after malloc, when
// tables and rings hold no valid contents; later flush_light is enough.
void resetreadlookup() {
    mem_lookup_changed = 1;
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
    // An internal state shuts out claims flagged external, and the other way round. A claim with
    // neither flag, such as the high BIOS windows, passes in each of the three valid states.
    switch (state & 0xF0) {
    case MEM_STATE_READ_ANY:
        return true;
    case MEM_STATE_READ_INTERNAL:
        return !(flags & MEM_MAPPING_EXTERNAL);
    case MEM_STATE_READ_EXTERNAL:
        return !(flags & MEM_MAPPING_INTERNAL);
    default:
        // fatal returns, and the rebuild goes on with the next blocks. The flag keeps one bad
        // state from being reported again for each of them; the claim is just denied.
        if (!tavo_fatal_stopped)
            fatal("mem_mapping_read_allowed : bad state %x\n", state);
        return false;
    }
}

// The same rule on the low four bits, with one more state that denies writes to both kinds of
// claim, so the block can be read but not changed.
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
    // An empty range leaves the tables and the linear caches untouched.
    if (!size)
        return;
    // The sum is taken in 64 bits because a range may end exactly at 4 GB: FFFFC000h + 4000h is
    // 100000000h, which would wrap to 0 in 32 bits.
    const uint64_t end = std::min<uint64_t>(base + size, 1ull << 32);
    for (uint64_t c = base; c < end; c += 0x4000) {
        uint32_t blk = uint32_t(c >> MEM_BLOCK_SHIFT);
        read_mapping[blk] = nullptr;
        write_mapping[blk] = nullptr;
        _mem_exec[blk] = nullptr;
    }
    // The list is walked from oldest to newest and each allowed claim overwrites the entry, so the
    // latest claim wins where several overlap. The RAM claims made by mem_alloc come first and
    // give way to cards added later, as far as the block states allow.
    for (mem_mapping_t *m = base_mapping.next; m; m = m->next) {
        if (!m->enable)
            continue;
        const uint64_t mend = uint64_t(m->base) + m->size;
        if (m->base >= end || mend <= base)
            continue;
        // A claim takes part in reads or in writes as soon as it has a handler of any width for
        // them; the accessors split what it cannot do whole.
        const bool has_read = m->read_b || m->read_w || m->read_l;
        const bool has_write = m->write_b || m->write_w || m->write_l;
        const uint64_t start = std::max<uint64_t>(m->base, base);
        const uint64_t stop = std::min(mend, end);
        for (uint64_t c = start; c < stop; c += 0x4000) {
            uint32_t blk = uint32_t(c >> MEM_BLOCK_SHIFT);
            uint8_t st = _mem_state[blk];
            if (has_read && read_allowed(m->flags, st)) {
                // The code pointer follows the winner of the reads. A winner without exec clears
                // the pointer an older claim left. For the claim at A0000h with exec at ram +
                // A0000h, block A4000h gets ram + A4000h.
                read_mapping[blk] = m;
                // The claim may start inside the block: the entry then lies before exec,
                // and only offsets inside the claim are ever used with it.
                _mem_exec[blk] = m->exec ? reinterpret_cast<uint8_t *>(
                                               reinterpret_cast<uintptr_t>(m->exec) +
                                               uintptr_t(blk << MEM_BLOCK_SHIFT) - uintptr_t(m->base))
                                         : nullptr;
            }
            // Decided apart from reads, so a block can be read from one claim and written to
            // another, as when a BIOS is copied into the RAM beneath it.
            if (has_write && write_allowed(m->flags, st))
                write_mapping[blk] = m;
        }
    }
    // The linear caches may hold host addresses of memory that has just changed hands, so they go
    // after each rebuild.
    flush_light();
}

// A claim is known by its address: the list links the callers' own records, which must therefore
// outlive their place on it.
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
    // The claim is disabled before the rebuild so that the walk skips it and the older claims get
    // its blocks back.
    if (on_list && mapping->enable) {
        mapping->enable = 0;
        mem_mapping_recalc(mapping->base, mapping->size);
    }
    // A claim of size 0 is put on the list but stays off until it is given a range.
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
        // New claims go to the end of the list, which gives them precedence over the ones already
        // there.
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
    // Needed because the presence of handlers decides whether the claim competes for a block at
    // all.
    mem_mapping_recalc(mapping->base, mapping->size);
}

// The old range must be rebuilt while base and size still describe it, and with the claim off;
// only then does it move. A claim that was disabled comes out enabled.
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

// No rebuild is needed: the tables point at the claim itself, and the accessors fetch p from it at
// each access.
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
            // Unlinked before the rebuild, so that the walk no longer sees it. A claim that is not
            // on the list is left as it is.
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

// The state belongs to whole blocks: a range of 60000h bytes at A0000h sets 24 of them. The
// rebuild afterwards chooses new owners for the same range.
void mem_set_mem_state(uint32_t base, uint32_t size, int state) {
    const uint64_t end = std::min<uint64_t>(uint64_t(base) + size, 1ull << 32);
    for (uint64_t c = base; c < end; c += 0x4000)
        _mem_state[c >> MEM_BLOCK_SHIFT] = uint8_t(state);
    mem_mapping_recalc(base, size);
}

int mem_addr_is_ram(uint32_t addr) {
    // Looks at the read side as it stands now, so an address whose reads come from ROM is not RAM
    // here, even if its writes go to RAM.
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    return m == &ram_low_mapping || m == &ram_high_mapping || m == &ram_mid_mapping ||
           m == &ram_remapped_mapping;
}

// ---------------------------------------------------------------------------
// Start-up and the standard layout

int mem_init() {
    // The tables are allocated once and kept through later calls.
    if (!readlookup2) {
        readlookup2 = static_cast<uintptr_t *>(std::malloc(MEM_PAGES * sizeof(uintptr_t)));
        writelookup2 = static_cast<uintptr_t *>(std::malloc(MEM_PAGES * sizeof(uintptr_t)));
        page_lookup = static_cast<page_t **>(std::malloc(MEM_PAGES * sizeof(page_t *)));
        if (!readlookup2 || !writelookup2 || !page_lookup) {
            // It is all three tables or none, which is why the other functions test readlookup2
            // alone. free accepts the null ones.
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

// Also cleans up after a partly failed allocation: free takes null, and the cleared pointers let
// it run again without freeing anything twice.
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

// Builds guest memory anew from mem_size: it unlinks the old claims, replaces RAM and page records
// and adds the standard RAM claims. Devices must therefore add their claims after it. On failure
// it returns -1 with the RAM released and the claim list empty.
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
        // Written back, so that the later code that reads mem_size agrees with what is allocated.
        mem_size = clamped;
    }
    // At least the first megabyte is backed: the middle claim and the remapped top read
    // A0000h-FFFFFh of the array.
    const uint32_t ram_pages = (uint32_t(std::max(mem_size, 1024)) + 3) / 4;
    // The 96 extra records cover the 384 KB of A0000h-FFFFFh when they are shown again above the
    // RAM. With 8192 KB this makes 2048 + 96 = 2144 records.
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
        // Set explicitly because the zero from calloc would mean the head of the evict list.
        pg.evict_prev = EVICT_NOT_IN_LIST;
        pg.byte_dirty_mask = byte_dirty_mask + size_t(i) * 64;
        pg.byte_code_present_mask = byte_code_present_mask + size_t(i) * 64;
    }

    const uint32_t low = uint32_t(std::min(mem_size, 640)) * 1024;
    mem_set_mem_state(0, low, 0x11);
    mem_set_mem_state(0xA0000, 0x60000, 0x22);

    mem_mapping_add(&ram_low_mapping, 0, low, mem_read_ram, mem_read_ramw, mem_read_raml,
                    mem_write_ram, mem_write_ramw, mem_write_raml, ram, MEM_MAPPING_INTERNAL,
                    nullptr);
    if (mem_size > 1024) {
        uint32_t high_size;
        // 16256 KB is FE0000h, where the high BIOS windows start on a machine with 24 address
        // lines. RAM above 1 MB is cut to EE0000h bytes so that it ends there.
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
    // Claims the RAM behind the video and ROM area; the block states decide whether it or a card
    // answers there.
    if (mem_size > 768)
        mem_mapping_add(&ram_mid_mapping, 0xA0000, 0x60000, mem_read_ram, mem_read_ramw,
                        mem_read_raml, mem_write_ram, mem_write_ramw, mem_write_raml,
                        ram + 0xA0000, MEM_MAPPING_INTERNAL, nullptr);
    mem_bios_at_e0000 = 0;

    // Starts with the A20 line open; either of the two sources being non-zero is enough for that.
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
// Each byte is masked by itself, so a word wraps inside the image: with a mask of FFFFh, address
// FFFFFh takes its low byte from the end of rom and its high byte from offset 0.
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
// Without write handlers this claim leaves writes to whichever other claim the blocks have.
void mem_add_romext() {
    mem_mapping_add(&romext_mapping, 0xC8000, 0x8000, mem_read_romext, mem_read_romextw,
                    mem_read_romextl, nullptr, nullptr, nullptr, romext, 0, nullptr);
}

// Empty writers differ from null ones: they make a BIOS window the owner of the writes to its
// blocks, which are then discarded and do not reach an older claim.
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
    // Otherwise the E0000h area stays free for other claims.
    if (AT || mem_bios_at_e0000) {
        for (int i = 0; i < 4; i++) {
            uint32_t a = 0xE0000 + i * 0x4000;
            // The mask repeats a small image: with FFFFh the windows at E0000h and F0000h show the
            // same 64 KB, while with 1FFFFh they show offsets 0 and 10000h.
            add_bios_window(&bios_mapping[i], a, 0x4000, rom + (a & biosmask),
                            MEM_MAPPING_EXTERNAL | MEM_MAPPING_ROM);
        }
    }
    for (int i = 4; i < 8; i++) {
        uint32_t a = 0xF0000 + (i - 4) * 0x4000;
        add_bios_window(&bios_mapping[i], a, 0x4000, rom + (a & biosmask),
                        MEM_MAPPING_EXTERNAL | MEM_MAPPING_ROM);
    }
    // With 24 address lines the top of memory is FFFFFFh, so the high copy moves down from
    // FFFE0000h to FE0000h.
    const bool low24 = AT && cpu_16bitbus;
    const uint32_t high = low24 ? 0xFE0000 : 0xFFFE0000;
    for (int i = 0; i < 8; i++) {
        uint32_t a = high + i * 0x4000;
        add_bios_window(&bios_high_mapping[i], a, 0x4000, rom + (a & biosmask), MEM_MAPPING_ROM);
    }
    // The eight windows show the last 128 KB of the image; one of 256 KB needs a ninth for its
    // first 128 KB.
    if (biosmask == 0x3FFFF)
        add_bios_window(&bios_high_mapping[8], low24 ? 0xFC0000 : 0xFFFC0000, 0x20000, rom,
                        MEM_MAPPING_ROM);
}

// ---------------------------------------------------------------------------
// Remapping, 704 KB, A20

void mem_remap_top(int kb) {
    // With 640 KB or less there is no RAM behind A0000h to move, and without page records nothing
    // could be set up.
    if (mem_size <= 640 || !pages)
        return;
    const uint32_t start_kb = uint32_t(std::max(mem_size, 1024));
    remap_start_addr = start_kb * 1024;
    // No more is moved than lies above 640 KB: a machine of 768 KB asked for 384 gets 128 KB,
    // placed at 100000h.
    kb = std::clamp(kb, 0, mem_size - 640);
    const uint32_t first = start_kb / 4;
    for (int k = 0; k < kb / 4; k++) {
        if (first + k >= pages_sz)
            break;
        page_t &pg = pages[first + k];
        // The chipset may remap again while the page is linked, and overwriting its links below
        // would break the list for its neighbours.
        if (pg.evict_prev != EVICT_NOT_IN_LIST)
            page_remove_from_evict_list(&pg);
        page_init_standard(pg);
        // With 1024 KB, k = 0 is record 100h, and its memory is the page at A0000h.
        pg.mem = ram + 0xA0000 + size_t(k) * 0x1000;
        pg.evict_prev = EVICT_NOT_IN_LIST;
        pg.evict_next = 0;
        // The byte masks are shared with the records of A0000h onwards, because both records
        // describe the same memory. The line masks remain separate.
        pg.byte_dirty_mask = byte_dirty_mask + size_t(0xA0 + k) * 64;
        pg.byte_code_present_mask = byte_code_present_mask + size_t(0xA0 + k) * 64;
    }
    mem_set_mem_state(remap_start_addr, uint32_t(kb) * 1024, 0x11);
    // With kb at 0 the claim is added with size 0, which takes back an earlier remapping and
    // leaves it disabled.
    mem_mapping_add(&ram_remapped_mapping, remap_start_addr, uint32_t(kb) * 1024,
                    mem_read_remapped, mem_read_remappedw, mem_read_remappedl, mem_write_remapped,
                    mem_write_remappedw, mem_write_remappedl, ram + 0xA0000, MEM_MAPPING_INTERNAL,
                    nullptr);
}

void mem_remap_top_256k() { mem_remap_top(256); }
void mem_remap_top_384k() { mem_remap_top(384); }

// Stretches the low claim up to B0000h at most. Claims added later still win where they overlap it
// and the states allow them.
void mem_set_704kb() {
    const uint32_t size = uint32_t(std::min(mem_size, 704)) * 1024;
    mem_set_mem_state(0, size, 0x11);
    mem_mapping_set_addr(&ram_low_mapping, 0, size);
}

void mem_a20_recalc() {
    const int state = mem_a20_key | mem_a20_alt;
    const bool low24 = AT && cpu_16bitbus;
    // The mask changes only when the line does, because the flush is costly and cached entries
    // were built under the old mask. With the line shut, bit 20 is dropped: 10FFEFh becomes
    // 00FFEFh.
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

// Call it after the bytes handed out by mem_state_pages have been overwritten: the block tables
// are derived from them and would still show the old owners.
void mem_state_loaded() {
    mem_mapping_recalc(0, 1ull << 32);
    flushmmucache();
}

// The linear caches as a state: each slot's linear page and where it points, as an offset into
// ram (reads, untracked writes) or a page record's number (tracked writes). A fill costs the
// CPU cycles, so a loaded machine starts with the entries the saved one had.
namespace {
// This value has the tracked bit set too, so it must be told apart before that bit is tested.
// Offsets into RAM cannot reach the bit, as RAM ends at 2 GB.
constexpr uint32_t LOOKUP_NONE = 0xFFFFFFFF;
constexpr uint32_t LOOKUP_TRACKED = 0x80000000; // in a write slot's value: a page record number
// Page numbers and offsets in place of pointers, so the bytes keep their meaning in a run where
// RAM lies at another host address.
struct lookup_state_t {
    int32_t read_page[cachesize];
    uint32_t read_at[cachesize];
    int32_t write_page[cachesize];
    uint32_t write_at[cachesize];
    int32_t read_next, write_next;
};
lookup_state_t lookup_saved;

uint32_t ram_offset(uintptr_t base, int page) {
    // Undoes the form of a cache entry: for RAM offset 5000h at linear page 12h the entry is ram +
    // 5000h - 12000h, and this gives 5000h back. A target below ram wraps to a huge value and
    // fails the same test as one beyond its end.
    const uintptr_t at = base + (uintptr_t(uint32_t(page)) << 12) - reinterpret_cast<uintptr_t>(ram);
    return at < ram_size ? uint32_t(at) : LOOKUP_NONE;
}
} // namespace

// Passes the saved form to fn for writing out or for filling in. When loading, the live caches are
// not touched here; mem_lookup_loaded puts the entries in place.
void mem_lookup_state(void (*fn)(void *user, void *addr, size_t size), void *user, int loading) {
    lookup_state_t &st = lookup_saved;
    if (!loading) {
        for (int i = 0; i < cachesize; i++) {
            const int r = readlookup[i], w = writelookup[i];
            const bool r_ok = readlookup2 && r >= 0 && uint32_t(r) < MEM_PAGES;
            const bool w_ok = readlookup2 && w >= 0 && uint32_t(w) < MEM_PAGES;
            st.read_page[i] = r_ok ? r : -1;
            st.read_at[i] = r_ok && readlookup2[r] != LOOKUP_INV ? ram_offset(readlookup2[r], r) : LOOKUP_NONE;
            st.write_page[i] = w_ok ? w : -1;
            st.write_at[i] = LOOKUP_NONE;
            // A tracked page is stored as its record number, found as the distance from the start
            // of pages.
            if (w_ok && page_lookup[w])
                st.write_at[i] = LOOKUP_TRACKED | uint32_t(page_lookup[w] - pages);
            else if (w_ok && writelookup2[w] != LOOKUP_INV)
                st.write_at[i] = ram_offset(writelookup2[w], w);
        }
        st.read_next = readlnext;
        st.write_next = writelnext;
    }
    fn(user, &st, sizeof(st));
}

void mem_lookup_loaded() {
    // RAM, page records and block states must be in place before this call, because
    // mem_state_loaded flushes these same caches and would drop what is filled in here.
    flush_light();
    if (!readlookup2)
        return;
    const lookup_state_t &st = lookup_saved;
    // Entries that do not fit this machine's RAM and page records are left out: they refill.
    for (int i = 0; i < cachesize; i++) {
        // The offset test also rejects LOOKUP_NONE, which exceeds any RAM size. The test for an
        // empty entry keeps a page from being named by two ring slots.
        const int r = st.read_page[i];
        if (r >= 0 && uint32_t(r) < MEM_PAGES && st.read_at[i] < ram_size &&
            readlookup2[r] == LOOKUP_INV) {
            readlookup2[r] = reinterpret_cast<uintptr_t>(ram) + st.read_at[i] - (uintptr_t(uint32_t(r)) << 12);
            readlookup[i] = r;
        }
        const int w = st.write_page[i];
        if (w < 0 || uint32_t(w) >= MEM_PAGES || page_lookup[w] || writelookup2[w] != LOOKUP_INV)
            continue;
        const uint32_t at = st.write_at[i];
        // LOOKUP_NONE is excluded here, fails the next test as well and so ends in the continue.
        if (at != LOOKUP_NONE && (at & LOOKUP_TRACKED)) {
            if ((at & ~LOOKUP_TRACKED) >= pages_sz)
                continue;
            page_lookup[w] = &pages[at & ~LOOKUP_TRACKED];
        } else if (at < ram_size) {
            writelookup2[w] = reinterpret_cast<uintptr_t>(ram) + at - (uintptr_t(uint32_t(w)) << 12);
        } else {
            continue;
        }
        writelookup[i] = w;
    }
    // Masked so that a loaded position stays inside the ring.
    readlnext = st.read_next & (cachesize - 1);
    writelnext = st.write_next & (cachesize - 1);
}

// ---------------------------------------------------------------------------
// Physical accessors

uint8_t mem_readb_phys(uint32_t addr) {
    // A physical access has no linear address, so one left by an earlier access must not be taken
    // for it.
    mem_logical_addr = 0xFFFFFFFF;
    const mem_mapping_t *m = read_mapping[addr >> MEM_BLOCK_SHIFT];
    if (m && m->read_b)
        return m->read_b(addr, m->p);
    return 0xFF;
}

// A word handler gets the word even at an odd address. Without one, each byte looks up its own
// block, so the two bytes may come from different claims.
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
    // Unlike reads, an odd write is split even when a word handler exists: at 3FFFh the low byte
    // goes to the first block and the high byte to the second, each to its own owner.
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
    // An address such as 1002h becomes words at 1002h and 1004h, both even; an odd address ends as
    // four bytes.
    if (!(addr & 3) && m && m->write_l) {
        m->write_l(addr, val, m->p);
        return;
    }
    mem_writew_phys(addr, uint16_t(val));
    mem_writew_phys(addr + 2, uint16_t(val >> 16));
}

// ---------------------------------------------------------------------------
// RAM handlers

uint8_t mem_read_ram(uint32_t addr, void *) { return ram[addr]; }
// memcpy allows any alignment. There is no range test: the claim's limits keep addr inside RAM,
// and the slack after the array takes the excess of a read at its last byte.
uint16_t mem_read_ramw(uint32_t addr, void *) {
    uint16_t v;
    std::memcpy(&v, ram + addr, 2);
    return v;
}
uint32_t mem_read_raml(uint32_t addr, void *) {
    uint32_t v;
    std::memcpy(&v, ram + addr, 4);
    return v;
}

// Goes through the page record so that writes made by physical address are tracked too and can
// invalidate translated code.
void mem_write_ram(uint32_t addr, uint8_t val, void *) {
    mem_write_ramb_page(addr, val, &pages[addr >> 12]);
}
void mem_write_ramw(uint32_t addr, uint16_t val, void *) {
    mem_write_ramw_page(addr, val, &pages[addr >> 12]);
}
void mem_write_raml(uint32_t addr, uint32_t val, void *) {
    mem_write_raml_page(addr, val, &pages[addr >> 12]);
}

uint8_t mem_read_remapped(uint32_t addr, void *p) {
    return mem_read_ram(mem_remapped_backing(addr), p);
}
uint16_t mem_read_remappedw(uint32_t addr, void *p) {
    return mem_read_ramw(mem_remapped_backing(addr), p);
}
uint32_t mem_read_remappedl(uint32_t addr, void *p) {
    return mem_read_raml(mem_remapped_backing(addr), p);
}
// Reads translate the address, writes do not: the record of a remapped page already has its mem
// pointing at the RAM behind it, so the plain page number finds the right bytes.
void mem_write_remapped(uint32_t addr, uint8_t val, void *) {
    mem_write_ramb_page(addr, val, &pages[addr >> 12]);
}
void mem_write_remappedw(uint32_t addr, uint16_t val, void *) {
    mem_write_ramw_page(addr, val, &pages[addr >> 12]);
}
void mem_write_remappedl(uint32_t addr, uint32_t val, void *) {
    mem_write_raml_page(addr, val, &pages[addr >> 12]);
}

// ---------------------------------------------------------------------------
// Write tracking

static inline void evict_push(page_t *p) {
    // Record number 0 is the end mark of the list, so page 0 is left out.
    const uint32_t k = uint32_t(p - pages);
    if (!k)
        return;
    // Pushing 5 and then 9 gives head 9, with 9 followed by 5 and 5 by 0. On an empty list this
    // store lands in record 0, which is not linked.
    pages[purgable_page_list_head].evict_prev = k;
    p->evict_next = purgable_page_list_head;
    p->evict_prev = 0;
    purgable_page_list_head = k;
    purgeable_page_count++;
}

// The page must not be on the list yet; this is not checked here.
void page_add_to_evict_list(page_t *p) { evict_push(p); }

void page_remove_from_evict_list(page_t *p) {
    if (p->evict_prev == EVICT_NOT_IN_LIST) {
        fatal("page_remove_from_evict_list: not in evict list!\n");
        return;
    }
    // A previous link of 0 means that the page is the head.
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
    // lines has one bit per 64-byte line of the page, and n is the line of the first byte. bytes_n
    // and bytes_n1 mark bytes in that line and the next; the second is 0 when the write stays
    // within one line.
    p->dirty_mask |= lines;
    p->byte_dirty_mask[n] |= bytes_n;
    bool code = (p->code_present_mask & lines) || (p->byte_code_present_mask[n] & bytes_n);
    if (bytes_n1) {
        p->byte_dirty_mask[n + 1] |= bytes_n1;
        code = code || (p->byte_code_present_mask[n + 1] & bytes_n1);
    }
    // The test keeps a page from being linked twice, which would corrupt the list.
    if (code && p->evict_prev == EVICT_NOT_IN_LIST)
        evict_push(p);
}

void mem_write_ramb_page(uint32_t addr, uint8_t val, page_t *p) {
    const uint32_t off = addr & 0xFFF;
    // Storing the value already there leaves no mark, so code is not invalidated by a rewrite that
    // changes nothing. While a block is being recompiled this shortcut is off.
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
    // The shift drops the bits that leave the line. For o = 3Eh bits 62 and 63 remain, and the
    // other two bytes come from (1 << 2) - 1 = 3 in the next word.
    const uint64_t bytes_n = 0xFull << o;
    if (o > 0x3C && n < 63)
        track(p, n, (1ull << n) | (1ull << (n + 1)), bytes_n, (1ull << (o - 0x3C)) - 1);
    else
        track(p, n, 1ull << n, bytes_n, 0);
}

void mem_flush_write_page(uint32_t phys, uint32_t linear) {
    if (!writelookup2)
        return;
    // The value an untracked entry for this pair of pages would hold. Other pages with the same
    // distance between linear and physical address match it too; they are dropped as well and
    // refill.
    const uintptr_t target =
        reinterpret_cast<uintptr_t>(ram) + (phys & 0xFFFFF000) - uintptr_t(linear & 0xFFFFF000);
    const page_t *rec = mem_get_page(phys);
    for (int i = 0; i < cachesize; i++) {
        const int pg = writelookup[i];
        if (pg == -1)
            continue;
        // The second test finds tracked entries by their page record, whatever linear page leads
        // to it.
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
    // Works in 64 bits so that rounding up near 4 GB does not wrap, and stops at the last page
    // that has a record.
    const uint64_t last = std::min<uint64_t>((uint64_t(end) + 0x3F) & ~uint64_t(0x3F),
                                             (uint64_t(pages_sz) << 12) - 1);
    for (uint64_t a = start & 0xFFFFFFC0u; a <= last; a += 64) {
        page_t *p = &pages[a >> 12];
        const uint64_t line = 1ull << ((a >> 6) & 63);
        // Marks lines but no bytes; a page is queued for eviction only if a marked line holds
        // code.
        p->dirty_mask |= line;
        if ((p->code_present_mask & line) && p->evict_prev == EVICT_NOT_IN_LIST)
            evict_push(p);
    }
}

void mem_reset_page_blocks() {
    if (!pages)
        return;
    // mem_size counts KB and a page has 4 of them; the limit keeps the loop inside the records
    // that exist.
    const uint32_t n = std::min<uint32_t>(uint32_t(mem_size) / 4, pages_sz);
    for (uint32_t i = 0; i < n; i++) {
        page_init_standard(pages[i]);
        pages[i].block_head = 0;
        pages[i].block_2_head = 0;
    }
    // With no blocks left no page holds code: the marks of the code that was and the list of
    // pages to evict start again, as at power-on, so that what the recompiler does next (and
    // the cycles it counts) follows from the machine alone and not from the cache's history.
    // A write marks its bytes and its lines together and only a flush of the page clears them,
    // so the byte marks to clear are those of the records with lines marked (1 KB a record:
    // clearing every record cost 16 MB of writes per reset with 64 MB of RAM).
    for (uint32_t i = 0; i < pages_sz; i++) {
        page_t &pg = pages[i];
        if (pg.dirty_mask && pg.byte_dirty_mask)
            std::memset(pg.byte_dirty_mask, 0, 64 * sizeof(uint64_t));
        pg.code_present_mask = pg.dirty_mask = 0;
        // The links are reset without unlinking page by page, which works because the head and the
        // count are cleared right after the loop.
        pg.evict_prev = EVICT_NOT_IN_LIST;
        pg.evict_next = 0;
    }
    purgable_page_list_head = 0;
    purgeable_page_count = 0;
}
