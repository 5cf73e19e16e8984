// The CPU's side of guest memory: the page walk with its faults, the fill of the linear
// translation caches, the slow paths of the accesses by linear address and the code fetch.
#include "cpu/x86_mmu.h"
#include "core/pending.h"

#include <cstring>

#include "core/log.h"
#include "cpu/cpu.h"

// Turns guest linear addresses into host memory or handler calls. An inline accessor that misses
// its cache lands in a slow path, which stores the address in mem_logical_addr, translates it
// through the page tables when paging is on, masks it with rammask and calls the mapping that
// claims the block. Just before a board RAM handler runs, the page is entered in a cache, so later
// accesses can skip both walk and handler. Faults are left pending in cpu_state.abrt, and further
// walks fail until it is cleared.
int mmu_perm = 4;

static inline bool is_paging() { return cpu_state.CR0 & CR0_PG; }
static inline int cur_cpl() { return (cpu_state.seg_cs.access >> 5) & 3; }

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
    // The end is computed in 64 bits because a mapping up to the top of the address space ends at
    // 0x100000000, which would wrap to 0 in 32 bits.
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

// Leaves vector 14 pending and returns all ones, so the walk can return the result directly. In
// code, bit 0 means an entry was present but forbade the access, bit 1 a write and bit 2 user
// mode: a user write to a read-only page gives 7.
static uint32_t page_fault(uint32_t addr, uint32_t code) {
    cr2 = addr;
    cpu_state.abrt = 14;
    abrt_error = code;
    cpu_pending_note();
    return 0xFFFFFFFF;
}

// The top ten address bits pick the directory entry, the next ten the table entry, and the low
// twelve are the offset: 0x00403025 uses entry 1, entry 3 and offset 0x025. Entries and mmu_perm
// are written only after the permission checks pass, so a faulting walk changes neither.
uint32_t mmutranslatereal(uint32_t addr, int rw) {
    // An earlier fault must survive until it is delivered; another walk could overwrite cr2 and
    // the error code.
    if (cpu_state.abrt)
        return 0xFFFFFFFF;
    const bool user = cur_cpl() == 3;
    const uint32_t ucode = (user ? 4 : 0) | (rw ? 2 : 0);
    const bool wp = cpu_state.CR0 & CR0_WP;

    uint8_t *dh = pte_host((cr3 & 0xFFFFF000) + ((addr >> 22) << 2));
    uint32_t de = dh ? pte_load(dh) : 0;
    if (!(de & 1))
        return page_fault(addr, ucode);

    // Bit 7 of the directory entry maps a 4 MB page only while bit 4 of cr4 is set; otherwise the
    // entry points to a table as usual.
    if ((de & 0x80) && (cr4 & 0x10)) {
        // A write without the write bit is refused for user code, and for supervisor code only
        // when CR0_WP is set. With cpl_override, user code is judged like supervisor code.
        if ((user && !(de & 4) && !cpl_override) ||
            (rw && !(de & 2) && ((user && !cpl_override) || wp)))
            return page_fault(addr, 1 | ucode);
        mmu_perm = de & 4;
        pte_store(dh, de | 0x20 | (rw ? 0x40 : 0));
        // Entry 0x00C000E3 and address 0xC0123456 give 0x00D23456: ten bits from the entry, 22
        // from the address.
        return (de & 0xFFC00000) | (addr & 0x3FFFFF);
    }

    uint8_t *th = pte_host((de & 0xFFFFF000) + (((addr >> 12) & 0x3FF) << 2));
    uint32_t te = th ? pte_load(th) : 0;
    if (!(te & 1))
        return page_fault(addr, ucode);
    // A right must be granted at both levels: a writable table entry under a read-only directory
    // entry is still read-only.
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
        // The fault flag is tested and not the result, because 0xFFFFFFFF is also a valid
        // translation: offset 0xFFF in the page at 0xFFFFF000.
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
    // The returned addresses are dropped, as the caller's smaller accesses look up each page
    // again. What counts is that a fault on either page is raised before any byte moves.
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
    // readlookup is a ring of the cached linear pages, with -1 for a free slot. Once it has come
    // round, the old page in the slot must be invalidated before the slot is reused.
    int &slot = readlookup[readlnext];
    if (slot != -1) {
        readlookup2[slot] = LOOKUP_INV;
        mem_lookup_changed = 1;
    }
    // The entry is the host page minus the linear page, so an accessor just adds the full linear
    // address. With virt 0x00403025 and phys 0x0012F025 it is ram + 0x12F000 - 0x403000, and
    // adding 0x00403025 gives ram + 0x12F025.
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
    // One ring serves both write tables, so an evicted page is cleared from both without asking
    // which one held it.
    if (slot != -1) {
        page_lookup[slot] = nullptr;
        writelookup2[slot] = LOOKUP_INV;
    }
    // Writes to a page with a block_head, or to recomp_page, must pass through its record. Such a
    // page goes to page_lookup and gets no direct entry, so the inline writers miss and the slow
    // path finds the record.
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

// The pages reached through the board RAM handlers are cached, and only those: other claims
// may move or watch their bytes. Called just before the handler h runs for phys.
template <class F> static inline void fill_read(F h, F plain, F remapped, uint32_t phys) {
    // The handler pointer itself tells whether the page may be cached. A remapped page needs its
    // entry built from the backing address, since phys is not where its bytes lie in ram.
    if (h == plain)
        add_read_entry(mem_logical_addr, phys);
    else if (h == remapped)
        add_read_entry(mem_logical_addr, mem_remapped_backing(phys));
}

template <class F> static inline void fill_write(F h, F plain, F remapped, uint32_t phys) {
    if (h == plain)
        add_write_entry(mem_logical_addr, phys, &pages[phys >> 12], phys);
    else if (h == remapped)
        add_write_entry(mem_logical_addr, mem_remapped_backing(phys), &pages[phys >> 12], phys);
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
    if (m && m->read_b) {
        fill_read(m->read_b, mem_read_ram, mem_read_remapped, phys);
        return m->read_b(phys, m->p);
    }
    return 0xFF;
}

// Without a 16-bit handler the word is built from two bytes, the low one at phys. One mapping
// serves both because the callers pass only accesses that stay within a page.
static inline uint16_t claim_read_w(const mem_mapping_t *m, uint32_t phys) {
    if (m) {
        if (m->read_w) {
            fill_read(m->read_w, mem_read_ramw, mem_read_remappedw, phys);
            return m->read_w(phys, m->p);
        }
        if (m->read_b) {
            fill_read(m->read_b, mem_read_ram, mem_read_remapped, phys);
            return uint16_t(m->read_b(phys, m->p) | (m->read_b(phys + 1, m->p) << 8));
        }
    }
    return 0xFFFF;
}

static inline uint32_t claim_read_l(const mem_mapping_t *m, uint32_t phys) {
    if (m) {
        if (m->read_l) {
            fill_read(m->read_l, mem_read_raml, mem_read_remappedl, phys);
            return m->read_l(phys, m->p);
        }
        if (m->read_w || m->read_b)
            return uint32_t(claim_read_w(m, phys)) | (uint32_t(claim_read_w(m, phys + 2)) << 16);
    }
    return 0xFFFFFFFF;
}

uint16_t readmemwl_slow(uint32_t addr) {
    mem_logical_addr = addr;
    if (addr & 1) {
        // With cpu_cyrix_alignment only a word that crosses an 8-byte boundary costs extra, which
        // for two bytes means offset 7.
        if (!cpu_cyrix_alignment || (addr & 7) == 7)
            charge_misaligned();
        if ((addr & 0xFFF) == 0xFFF) {
            if (!translate_ends(addr, addr + 1, 0))
                return 0xFFFF;
            const uint8_t lo = readmembl(addr);
            const uint8_t hi = readmembl(addr + 1);
            return uint16_t(lo | (hi << 8));
        }
        // Odd addresses come here even when their page is cached, as the inline reader takes only
        // even ones; this serves them without a walk.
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
        // 0xFFC is the last start that fits. From 0xFFE the two words fall on either side of the
        // boundary; from 0xFFD or 0xFFF one word crosses it and readmemwl splits that into bytes.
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
    // A tracked page is written through its record without a walk, so its entry has to be dropped
    // when the page tables change, or the old translation and rights stay in force.
    if (page_t *pl = page_lookup[addr >> 12]) {
        pl->write_b(addr, val, pl);
        return;
    }
    uint32_t phys;
    if (!translate(addr, 1, phys))
        return;
    const mem_mapping_t *m = write_mapping[phys >> MEM_BLOCK_SHIFT];
    if (m && m->write_b) {
        fill_write(m->write_b, mem_write_ram, mem_write_remapped, phys);
        m->write_b(phys, val, m->p);
    }
}

static inline void claim_write_w(const mem_mapping_t *m, uint32_t phys, uint16_t val) {
    if (!m)
        return;
    if (m->write_w) {
        fill_write(m->write_w, mem_write_ramw, mem_write_remappedw, phys);
        m->write_w(phys, val, m->p);
    } else if (m->write_b) {
        fill_write(m->write_b, mem_write_ram, mem_write_remapped, phys);
        m->write_b(phys, uint8_t(val), m->p);
        fill_write(m->write_b, mem_write_ram, mem_write_remapped, phys + 1);
        m->write_b(phys + 1, uint8_t(val >> 8), m->p);
    }
}

static inline void claim_write_l(const mem_mapping_t *m, uint32_t phys, uint32_t val) {
    if (!m)
        return;
    if (m->write_l) {
        fill_write(m->write_l, mem_write_raml, mem_write_remappedl, phys);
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
            // Both pages must prove writable before the first byte is stored, or a fault on the
            // second would leave the word half written.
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
    // The direct table has been tried by now, above for odd addresses and by the inline writer for
    // even ones.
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
            // From 0xFFC each half fits its own page; from other offsets writememll splits the
            // half that straddles the boundary.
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
// Code fetch

uint8_t *getpccache(uint32_t addr) {
    uint32_t phys;
    // On a fault the result is not a base for addr; the caller has to check cpu_state.abrt before
    // fetching.
    if (!translate(addr, 0, phys))
        return ram;
    const uint32_t blk = phys >> MEM_BLOCK_SHIFT;
    if (uint8_t *e = _mem_exec[blk]) {
        cpu_prefetch_cycles = (read_mapping[blk]->flags & MEM_MAPPING_ROM)
                                  ? cpu_rom_prefetch_cycles
                                  : cpu_mem_prefetch_cycles;
        // The host pointer covers a 16 KB block, so bits 12 and 13 of phys select the page in it.
        // Linear 0x0040165A at phys 0x0010765A gives, once the caller adds the address, e +
        // 0x365A.
        return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(e) + (phys & 0x3000) -
                                           uintptr_t(addr & 0xFFFFF000));
    }
    pclog_limited("Bad getpccache %08X\n", phys);
    // The base is formed the same way here, so ff_array is indexed by the page offset and must
    // span a whole page.
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(ff_array) -
                                       uintptr_t(addr & 0xFFFFF000));
}

