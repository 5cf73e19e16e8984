// The Zenith Data SupersPort scratchpad RAM, mapped over the first 16 KB of the BIOS window.
#include "machines/m_xt_zenith.h"

#include <cstdlib>

#include "core/mem.h"

namespace {

// Keeps 16 KB of guest RAM and its memory mapping in one allocated block, which is passed to the
// handlers as their private pointer. Init switches off two BIOS mappings before adding its own at
// F0000h, and close undoes the block. The handlers mask the address to 14 bits, so F1234h reaches
// byte 1234h.
struct zenith_t {
    uint8_t ram[0x4000];
    mem_mapping_t mapping;
};

} // namespace

uint8_t zenith_scratchpad_read(uint32_t addr, void *p)
{
    return static_cast<zenith_t *>(p)->ram[addr & 0x3fff];
}

void zenith_scratchpad_write(uint32_t addr, uint8_t val, void *p)
{
    static_cast<zenith_t *>(p)->ram[addr & 0x3fff] = val;
}

// The buffer starts zeroed.
void *zenith_scratchpad_init(const device_t *info)
{
    auto *z = static_cast<zenith_t *>(calloc(1, sizeof(zenith_t)));
    if (!z)
        return nullptr;
    mem_mapping_disable(&bios_mapping[4]);
    mem_mapping_disable(&bios_mapping[5]);
    mem_mapping_add(&z->mapping, 0xf0000, 0x4000, zenith_scratchpad_read, nullptr, nullptr,
                    zenith_scratchpad_write, nullptr, nullptr, z->ram, MEM_MAPPING_EXTERNAL, z);
    return z;
}

void zenith_scratchpad_close(void *p)
{
    auto *z = static_cast<zenith_t *>(p);
    // Must precede the free: the mapping record lies inside the block being released.
    mem_mapping_remove(&z->mapping);
    free(z);
}

const device_t zenith_scratchpad_device = {"Zenith scratchpad RAM", 0, zenith_scratchpad_init,
                                           zenith_scratchpad_close};
