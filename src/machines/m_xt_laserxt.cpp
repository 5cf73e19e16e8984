// The VTech Laser Turbo XT and Laser XT3: turbo port 1F0h and the EMS board, whose four 16 KB
// windows show RAM above the shortened conventional memory.
#include "machines/m_xt_laserxt.h"

#include "core/config.h"
#include <initializer_list>

#include "core/io.h"
#include "cpu/cpu.h"
#include "machines/model.h"

uint8_t laserxt_turbo;
uint8_t laserxt_emspage[4];
uint8_t laserxt_emscontrol[4];
mem_mapping_t laserxt_ems_mapping[4];

namespace {

uint32_t ems_base;      // RAM offset of the EMS memory (the end of conventional memory)
int laserxt_emsbaseidx; // bits 0-3: bit 7 of control registers 0-3

uint32_t ram_bytes()
{
    uint32_t m = uint32_t(mem_size) * 1024;
    return m < ram_size ? m : ram_size;
}

uint32_t page_offset(uint8_t page)
{
    return ems_base + (page & 0x0f) * 0x4000u + ((page & 0x40) ? 0x40000u : 0);
}

// RAM offset for a window access at addr, or the address itself with no page selected.
uint32_t ems_addr(uint32_t addr)
{
    uint8_t page = laserxt_emspage[(addr >> 14) & 3];
    if (page & 0x80)
        return page_offset(page) + (addr & 0x3fff);
    return addr;
}

} // namespace

uint8_t mem_read_laserxtems(uint32_t addr, void *)
{
    uint32_t off = ems_addr(addr);
    return off < ram_bytes() ? ram[off] : 0xff;
}

void mem_write_laserxtems(uint32_t addr, uint8_t val, void *)
{
    uint32_t off = ems_addr(addr);
    if (off < ram_bytes())
        ram[off] = val;
}

void laserxt_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x208: case 0x4208: case 0x8208: case 0xc208: {
        int k = port >> 14;
        laserxt_emspage[k] = val;
        if (val & 0x80) {
            // The page number is the guest's: a page past the end of RAM gets no direct
            // pointer, and the window handlers read FFh there.
            uint32_t off = page_offset(val);
            mem_mapping_set_exec(&laserxt_ems_mapping[k], off + 0x4000 <= ram_bytes() ? ram + off : nullptr);
            mem_mapping_enable(&laserxt_ems_mapping[k]);
        } else {
            mem_mapping_disable(&laserxt_ems_mapping[k]);
        }
        flushmmucache();
        break;
    }
    case 0x209: case 0x4209: case 0x8209: case 0xc209: {
        int k = port >> 14;
        laserxt_emscontrol[k] = val;
        laserxt_emsbaseidx = 0;
        for (int i = 0; i < 4; i++)
            laserxt_emsbaseidx |= (laserxt_emscontrol[i] >> 7) << i;
        for (int i = 0; i < 4; i++) {
            uint32_t base = 0xc0000 + i * 0x4000 + (((laserxt_emsbaseidx - i) * 0x4000 + 0x10000) & 0x30000);
            mem_mapping_set_addr(&laserxt_ems_mapping[i], base, 0x4000);
            if (!(laserxt_emspage[i] & 0x80))
                mem_mapping_disable(&laserxt_ems_mapping[i]);
        }
        flushmmucache();
        break;
    }
    case 0x1f0:
        laserxt_turbo = val;
        cpu_set_turbo(val >> 7);
        break;
    }
}

uint8_t laserxt_read(uint16_t port, void *)
{
    switch (port) {
    case 0x208: case 0x4208: case 0x8208: case 0xc208: return laserxt_emspage[port >> 14];
    case 0x209: case 0x4209: case 0x8209: case 0xc209: return laserxt_emscontrol[port >> 14];
    case 0x1f0: return laserxt_turbo;
    }
    return 0xff;
}

void laserxt_init()
{
    laserxt_turbo = 0x80;
    cpu_set_turbo(1);
    io_sethandler(0x1f0, 1, laserxt_read, nullptr, nullptr, laserxt_write, nullptr, nullptr, nullptr);
    if (mem_size > 640) {
        for (uint16_t base : {0x208, 0x4208, 0x8208, 0xc208})
            io_sethandler(base, 2, laserxt_read, nullptr, nullptr, laserxt_write, nullptr, nullptr, nullptr);
        uint32_t m = uint32_t(mem_size) * 1024;
        if (model_board() == 1) // Laser Turbo XT
            ems_base = ((m - 0x40000 + 0x50000) & 0x3fc00) + 0x70000;
        else
            ems_base = ((m + 0x50000) & 0x7fc00) + 0x30000;
        mem_mapping_set_addr(&ram_low_mapping, 0, ems_base);
    } else {
        ems_base = 0xa0000;
    }
    for (int i = 0; i < 4; i++) {
        laserxt_emspage[i] = 0x7f;
        laserxt_emscontrol[i] = i == 3 ? 0x00 : 0x80;
        mem_mapping_add(&laserxt_ems_mapping[i], 0xe0000 + i * 0x4000, 0x4000, mem_read_laserxtems,
                        nullptr, nullptr, mem_write_laserxtems, nullptr, nullptr, nullptr,
                        0, nullptr);
        mem_mapping_disable(&laserxt_ems_mapping[i]);
    }
    laserxt_emsbaseidx = 7;
    mem_set_mem_state(0xa0000, 0x60000, 0x22);
}
