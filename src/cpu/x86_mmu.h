// The CPU's side of guest memory: the page walk, the fill of the linear translation caches,
// the accesses by linear address (inline when cached, slow paths otherwise) and the code-fetch
// lookup. The caches themselves and the physical side are memory's (core/mem.h).
#pragma once

#include <cstdint>

#include "core/mem.h"

extern int mmu_perm; // user bit (4) of the last successful walk's final entry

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

// Page walk with accessed/dirty updates and page faults; FFFFFFFFh on a fault.
uint32_t mmutranslatereal(uint32_t addr, int rw);
// The same walk without side effects; FFFFFFFFh when the access would fault.
uint32_t mmutranslate_noabrt(uint32_t addr, int rw);
// Host base for code fetch: result + linear address is the code byte of that page.
uint8_t *getpccache(uint32_t addr);
// Cache entries for a linear page whose bytes are RAM at phys (ignored outside RAM).
void addreadlookup(uint32_t virt, uint32_t phys);
void addwritelookup(uint32_t virt, uint32_t phys);
