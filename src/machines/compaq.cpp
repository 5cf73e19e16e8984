// Compaq Deskpro 386: FA0000h-FFFFFFh shows the RAM that lies behind A0000h-FFFFFh.
#include "machines/compaq.h"

#include <cstring>

#include "core/mem.h"
#include "cpu/x86_mmu.h"

// Maps a second view of the RAM behind A0000h-FFFFFh at the top of the 16 MB space. Reads fetch
// from the RAM array directly, while writes go through the memory core's page writers, so both
// views share the same bytes and page records.
mem_mapping_t compaq_ram_mapping;

namespace {
// Keeps the low 19 bits: FA0000h gives 20000h, hence RAM offset A0000h, and FFFFFFh gives FFFFFh.
inline uint32_t compaq_offset(uint32_t addr) { return 0x80000 + (addr & 0x7FFFF); }
// Picks the page record of the RAM offset, not of the window address: FA0000h selects page A0h. It
// must stay in step with compaq_offset.
inline page_t *compaq_page(uint32_t addr) { return &pages[0x80 | ((addr >> 12) & 0x7F)]; }
} // namespace

uint8_t compaq_read_ram(uint32_t addr, void *)
{
    const uint32_t off = compaq_offset(addr);
    addreadlookup(mem_logical_addr, off);
    return ram[off];
}

uint16_t compaq_read_ramw(uint32_t addr, void *)
{
    const uint32_t off = compaq_offset(addr);
    addreadlookup(mem_logical_addr, off);
    uint16_t v;
    memcpy(&v, ram + off, 2);
    return v;
}

uint32_t compaq_read_raml(uint32_t addr, void *)
{
    const uint32_t off = compaq_offset(addr);
    addreadlookup(mem_logical_addr, off);
    uint32_t v;
    memcpy(&v, ram + off, 4);
    return v;
}

void compaq_write_ram(uint32_t addr, uint8_t val, void *)
{
    mem_write_ramb_page(compaq_offset(addr), val, compaq_page(addr));
}

void compaq_write_ramw(uint32_t addr, uint16_t val, void *)
{
    mem_write_ramw_page(compaq_offset(addr), val, compaq_page(addr));
}

void compaq_write_raml(uint32_t addr, uint32_t val, void *)
{
    mem_write_raml_page(compaq_offset(addr), val, compaq_page(addr));
}

void compaq_init()
{
    // The window ends at FFFFFFh, so offsets stay inside A0000h-FFFFFh of the first megabyte,
    // which the RAM array always backs.
    mem_mapping_add(&compaq_ram_mapping, 0xFA0000, 0x60000, compaq_read_ram, compaq_read_ramw,
                    compaq_read_raml, compaq_write_ram, compaq_write_ramw, compaq_write_raml,
                    ram + 0xA0000, MEM_MAPPING_INTERNAL, nullptr);
}
