// GRiD GRiDcase 1520 board: EMS windows at E0000h-EFFFFh, RAM above 1 MB and board latches.
#include "machines/grid1520.h"

#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "core/io.h"
#include "core/mem.h"
#include "cpu/cpu.h"

// Shows 16 KB pages of RAM in four windows, or the same RAM in one piece from 1 MB up, with port
// FFFh bit 0 switching between the two views. Port writes reach grid_io_write(), which stores the
// register and then enables or disables mappings; the memory handlers look up grid_ems_page at
// access time to find the RAM offset. grid_init() has to run first, since it adds the mappings
// that the port code switches.
uint8_t grid_ems_page[4];
mem_mapping_t grid_ems_mapping[4];
mem_mapping_t grid_high_mapping;
uint8_t grid_high_enable, grid_turbo, grid_rom_enable, grid_rom_select, grid_426, grid_unused_424;

namespace {

inline uint32_t ram_bytes() { return uint32_t(mem_size) * 1024; }

// RAM offset of window k's page; the windows show 16 KB pages of the RAM from A0000h on.
inline uint32_t page_offset(uint8_t page) { return uint32_t(page & 0x7F) * 0x4000 + 0xA0000; }

// Code is fetched from a page only when the whole page lies inside the RAM that exists.
uint8_t *page_exec(uint8_t page)
{
    const uint32_t off = page_offset(page);
    // The sums are widened to 64 bits so they can't wrap. Both limits count: the configured RAM
    // and the size of the ram array.
    if (uint64_t(off) + 0x4000 > ram_bytes() || uint64_t(off) + 0x4000 > ram_size)
        return nullptr;
    return ram + off;
}

// Address bits 14-15 pick the window, and bit 7 of its register tells whether a page is mapped.
// With grid_ems_page[1] = 82h, E5234h gives A8000h + 1234h = A9234h; with bit 7 clear the address
// comes back unchanged.
uint32_t ems_offset(uint32_t addr)
{
    const uint8_t page = grid_ems_page[(addr >> 14) & 3];
    if (page & 0x80)
        return page_offset(page) + (addr & 0x3FFF);
    return addr;
}

// Does not flush the MMU cache: grid_io_write() does that once, after one window or all four have
// changed. The fetch pointer is set before the mapping is enabled, so the window never opens with
// the previous page's pointer.
void window_apply(int k)
{
    if (grid_ems_page[k] & 0x80) {
        mem_mapping_set_exec(&grid_ems_mapping[k], page_exec(grid_ems_page[k]));
        mem_mapping_enable(&grid_ems_mapping[k]);
    } else {
        mem_mapping_disable(&grid_ems_mapping[k]);
    }
}

} // namespace

uint8_t grid_ems_mem_read8(uint32_t addr, void *)
{
    const uint32_t off = ems_offset(addr);
    return off < ram_bytes() ? ram[off] : 0xFF;
}

uint16_t grid_ems_mem_read16(uint32_t addr, void *)
{
    const uint32_t off = ems_offset(addr);
    // The first test keeps the subtraction from wrapping; the second rejects a word whose upper
    // byte would lie past the end of RAM.
    if (off >= ram_bytes() || ram_bytes() - off < 2)
        return 0xFFFF;
    uint16_t v;
    memcpy(&v, ram + off, 2);
    return v;
}

void grid_ems_mem_write8(uint32_t addr, uint8_t val, void *)
{
    const uint32_t off = ems_offset(addr);
    // The page entry is chosen by RAM offset, not CPU address, so a write through a window and one
    // above 1 MB reach the same entry.
    if (off < ram_bytes())
        mem_write_ramb_page(off, val, &pages[off >> 12]);
}

void grid_ems_mem_write16(uint32_t addr, uint16_t val, void *)
{
    const uint32_t off = ems_offset(addr);
    if (off < ram_bytes() && ram_bytes() - off >= 2)
        mem_write_ramw_page(off, val, &pages[off >> 12]);
}

uint8_t grid_high_mem_read8(uint32_t addr, void *)
{
    // 100000h becomes A0000h, the RAM that EMS page 0 also shows.
    const uint32_t off = addr - 0x60000;
    return off < ram_bytes() ? ram[off] : 0xFF;
}

uint16_t grid_high_mem_read16(uint32_t addr, void *)
{
    const uint32_t off = addr - 0x60000;
    if (off >= ram_bytes() || ram_bytes() - off < 2)
        return 0xFFFF;
    uint16_t v;
    memcpy(&v, ram + off, 2);
    return v;
}

void grid_high_mem_write8(uint32_t addr, uint8_t val, void *)
{
    const uint32_t off = addr - 0x60000;
    if (off < ram_bytes())
        mem_write_ramb_page(off, val, &pages[off >> 12]);
}

void grid_high_mem_write16(uint32_t addr, uint16_t val, void *)
{
    const uint32_t off = addr - 0x60000;
    if (off < ram_bytes() && ram_bytes() - off >= 2)
        mem_write_ramw_page(off, val, &pages[off >> 12]);
}

void grid_io_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x0258:
    case 0x4258:
    case 0x8258:
    case 0xC258: {
        // Port bits 14-15 are the window number: 8258h gives 2.
        const int k = port >> 14;
        if (val == grid_ems_page[k])
            break;
        grid_ems_page[k] = val;
        // While the RAM above 1 MB is switched in, the page is just recorded; clearing bit 0 of
        // port FFFh applies it later.
        if (!(grid_high_enable & 1)) {
            window_apply(k);
            flushmmucache();
        }
        break;
    }
    case 0x405: grid_rom_enable = val; break;
    case 0x416:
        grid_turbo = val;
        cpu_set_turbo(val & 1);
        break;
    case 0x424: grid_unused_424 = val; break;
    case 0x426: grid_426 = val; break;
    case 0x440: grid_rom_select = val; break;
    case 0xFFF:
        // Bit 0 alone decides: a write that leaves it unchanged is dropped whole, so the other
        // bits keep their earlier values.
        if (!((val ^ grid_high_enable) & 1))
            break;
        grid_high_enable = val;
        if (val & 1) {
            for (mem_mapping_t &m : grid_ems_mapping)
                mem_mapping_disable(&m);
            mem_mapping_enable(&grid_high_mapping);
        } else {
            mem_mapping_disable(&grid_high_mapping);
            for (int k = 0; k < 4; k++)
                window_apply(k);
        }
        flushmmucache();
        break;
    default:
        break;
    }
}

uint8_t grid_io_read(uint16_t port, void *)
{
    switch (port) {
    case 0x0258:
    case 0x4258:
    case 0x8258:
    case 0xC258: return grid_ems_page[port >> 14];
    case 0x405: return grid_rom_enable;
    case 0x416: return grid_turbo;
    case 0x424: return grid_unused_424;
    case 0x426: return grid_426;
    case 0x440: return grid_rom_select;
    case 0x6F8: return 0x99;
    case 0xFFF: return grid_high_enable;
    default: return 0xFF;
    }
}

void grid_init()
{
    for (int i = 0; i < 6; i++)
        mem_mapping_disable(&bios_mapping[i]);
    // Of these eight ports 6F8h reads 99h and the other seven read FFh; writes are ignored.
    io_sethandler(0x6F8, 8, grid_io_read, nullptr, nullptr, grid_io_write, nullptr, nullptr, nullptr);
    for (uint16_t port : {0x405, 0x416, 0x424, 0x426, 0x440, 0xFFF, 0x0258, 0x4258, 0x8258, 0xC258})
        io_sethandler(port, 1, grid_io_read, nullptr, nullptr, grid_io_write, nullptr, nullptr, nullptr);
    grid_turbo = 1;
    cpu_set_turbo(1);
    grid_high_enable = 0;
    for (int k = 0; k < 4; k++) {
        grid_ems_page[k] = 0;
        mem_mapping_add(&grid_ems_mapping[k], 0xE0000 + k * 0x4000, 0x4000, grid_ems_mem_read8,
                        grid_ems_mem_read16, nullptr, grid_ems_mem_write8, grid_ems_mem_write16, nullptr, nullptr,
                        MEM_MAPPING_EXTERNAL, nullptr);
        // Page 0 has bit 7 clear, so the windows start closed.
        mem_mapping_disable(&grid_ems_mapping[k]);
    }
    // Zero at 640 KB or less; 1024 KB of RAM gives 60000h bytes.
    const uint32_t high = ram_bytes() > 0xA0000 ? ram_bytes() - 0xA0000 : 0;
    uint8_t *exec = (high && uint64_t(0xA0000) + high <= ram_size) ? ram + 0xA0000 : nullptr;
    mem_mapping_add(&grid_high_mapping, 0x100000, high, grid_high_mem_read8, grid_high_mem_read16, nullptr,
                    grid_high_mem_write8, grid_high_mem_write16, nullptr, exec, 0, nullptr);
    flushmmucache();
}
