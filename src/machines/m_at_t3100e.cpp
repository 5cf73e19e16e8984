// The Toshiba T3100e board: system port 8084h maps the upper 384 or 512 KB of RAM as EMS or
// above installed memory; the EMS board has four sets of four page registers.
#include "machines/m_at_t3100e.h"

#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "cpu/cpu.h"
#include "machines/keyboard_at.h"
#include "machines/m_at.h"
#include "storage/fdd.h"
#include "video/vid_t3100e.h"

namespace {

uint32_t ram_bytes()
{
    // mem_size is in KB. The smaller of the two sizes is the limit that the window handlers check
    // offsets against.
    uint32_t m = uint32_t(mem_size) * 1024;
    return m < ram_size ? m : ram_size;
}

// Register index 4 x set + window of an EMS port, or -1.
int ems_reg_index(uint16_t port)
{
    int set;
    // Bits 14-15 of the port pick the window and the rest pick the set. Port C218h leaves 218h,
    // set 1, and window 3, so the index is 7.
    switch (port & 0x3fff) {
    case 0x208: set = 0; break;
    case 0x218: set = 1; break;
    case 0x258: set = 2; break;
    case 0x268: set = 3; break;
    default: return -1;
    }
    return set * 4 + (port >> 14);
}

uint32_t window_offset(uint32_t addr)
{
    // The windows start at D0000h, so address bits 14-15 give the window number: D5234h is window
    // 1 at offset 1234h.
    return t3100e_ems.page_exec[(addr >> 14) & 3] + (addr & 0x3fff);
}

// The upper memory shown right above installed RAM.
uint32_t upper_offset(uint32_t addr)
{
    // The mapping begins at ram_bytes(), so its first byte lands exactly on upper_base.
    return addr - ram_bytes() + t3100e_ems.upper_base;
}

// Handlers of a window onto RAM at the offsets Offset gives; outside RAM reads FFh and
// writes are lost.
template <uint32_t (*Offset)(uint32_t)> uint8_t window_read(uint32_t addr, void *)
{
    uint32_t off = Offset(addr);
    return off < ram_bytes() ? ram[off] : 0xff;
}
template <uint32_t (*Offset)(uint32_t)> uint16_t window_readw(uint32_t addr, void *p)
{
    // Built from single bytes so that each one gets its own page lookup and range check, even when
    // the word straddles two windows.
    return uint16_t(window_read<Offset>(addr, p) | (window_read<Offset>(addr + 1, p) << 8));
}
template <uint32_t (*Offset)(uint32_t)> uint32_t window_readl(uint32_t addr, void *p)
{
    return uint32_t(window_readw<Offset>(addr, p)) | (uint32_t(window_readw<Offset>(addr + 2, p)) << 16);
}
template <uint32_t (*Offset)(uint32_t)> void window_write(uint32_t addr, uint8_t val, void *)
{
    uint32_t off = Offset(addr);
    if (off < ram_bytes())
        ram[off] = val;
}
template <uint32_t (*Offset)(uint32_t)> void window_writew(uint32_t addr, uint16_t val, void *p)
{
    window_write<Offset>(addr, uint8_t(val), p);
    window_write<Offset>(addr + 1, uint8_t(val >> 8), p);
}
template <uint32_t (*Offset)(uint32_t)> void window_writel(uint32_t addr, uint32_t val, void *p)
{
    window_writew<Offset>(addr, uint16_t(val), p);
    window_writew<Offset>(addr + 2, uint16_t(val >> 16), p);
}

} // namespace

void t3100e_ems_out(uint16_t port, uint8_t val, void *)
{
    int i = ems_reg_index(port);
    if (i < 0)
        return;
    t3100e_t &e = t3100e_ems;
    // Stored even if the page turns out to be unusable, because t3100e_ems_in returns it and
    // t3100e_map_ram replays it.
    e.page[i] = val;
    int window = port >> 14;
    uint32_t off = 0;
    if (val & 0x80) {
        // Each set adds 128 pages: index 6 is set 1, so value 85h there means page 128 + 5 = 133.
        uint32_t n = uint32_t(i / 4) * 128 + (val & 0x7f);
        if (e.upper_is_ems && n < e.upper_pages) {
            // Upper memory supplies the lowest page numbers: page 5 with base 80000h lies at
            // 94000h.
            off = n * 0x4000 + e.upper_base;
        } else {
            // The pages already served by upper memory are skipped, so extended memory counts from
            // zero. With 2 MB of RAM, m = 0 gives 1FC000h and m = 63 gives 100000h, the last page
            // not below 1 MB.
            uint32_t m = e.upper_is_ems ? n - e.upper_pages : n;
            // Pages come from the top of extended memory downward.
            if (m * 0x4000 + 0x100000 < ram_bytes())
                off = ram_bytes() - m * 0x4000 - 0x4000;
        }
        // A page that would run past the end of RAM is treated as disabled.
        if (off + 0x4000 > ram_bytes())
            off = 0;
    }
    // The four sets share the four windows, so the latest write to any set decides what a window
    // shows. Offset 0 doubles as the disabled mark.
    e.page_exec[window] = off;
    if (off) {
        mem_mapping_set_exec(&e.ems_mapping[window], ram + off);
        mem_mapping_enable(&e.ems_mapping[window]);
    } else {
        mem_mapping_disable(&e.ems_mapping[window]);
    }
}

uint8_t t3100e_ems_in(uint16_t port, void *)
{
    int i = ems_reg_index(port);
    return i < 0 ? 0xff : t3100e_ems.page[i];
}

void t3100e_map_ram(uint8_t flags)
{
    t3100e_t &e = t3100e_ems;
    if (flags & 4) {
        e.upper_base = 0xa0000;
        e.upper_pages = 24;
    } else {
        e.upper_base = 0x80000;
        e.upper_pages = 32;
    }
    // Low RAM ends where upper memory begins, at 640 or 512 KB.
    mem_mapping_set_addr(&ram_low_mapping, 0, e.upper_base);
    e.upper_is_ems = flags & 1;
    if (mem_size > 1024) {
        if (flags & 2)
            mem_mapping_enable(&ram_high_mapping);
        else
            mem_mapping_disable(&ram_high_mapping);
    }
    // Bits 1 and 4 must both be set before upper memory appears above installed RAM. Its size is
    // what remains up to 1 MB: 60000h from A0000h, or 80000h from 80000h.
    if ((flags & 0x12) == 0x12) {
        mem_mapping_set_addr(&e.upper_mapping, ram_bytes(), (flags & 4) ? 0x60000 : 0x80000);
        mem_mapping_set_exec(&e.upper_mapping, ram + e.upper_base);
        mem_mapping_enable(&e.upper_mapping);
    } else {
        mem_mapping_disable(&e.upper_mapping);
    }
    // The offsets in page_exec were worked out from the old base and page count, so the registers
    // of set 0 are written again to recompute them.
    for (int k = 0; k < 4; k++)
        t3100e_ems_out(t3100e_ems_page_reg[k], e.page[k], nullptr);
}

uint8_t t3100e_sys_in(uint16_t, void *)
{
    // Bits 2 and 3 always read as set; a notice of 1 gives 1Ch.
    return uint8_t((t3100e_ems.notify * 0x10) | 0x0c);
}

void t3100e_sys_out(uint16_t, uint8_t val, void *)
{
    // The top three bits select the command and the low five carry its flags. 53h, for instance,
    // calls t3100e_map_ram with 13h; other commands are ignored.
    if ((val & 0xe0) == 0x80)
        t3100e_video_options_set(val & 0x1f);
    if ((val & 0xe0) == 0x40)
        t3100e_map_ram(val & 0x1f);
}

void at_t3100e_init()
{
    // The record contains the mappings themselves, so it must be cleared before they are added,
    // not after.
    memset(&t3100e_ems, 0, sizeof(t3100e_ems));
    at_init();
    keyboard_at_set_quirks(KBC_T3100E | KBC_SELF_TEST_IBF);
    io_sethandler(0x8084, 1, t3100e_sys_in, nullptr, nullptr, t3100e_sys_out, nullptr, nullptr, nullptr);
    for (uint16_t port : t3100e_ems_page_reg)
        io_sethandler(port, 1, t3100e_ems_in, nullptr, nullptr, t3100e_ems_out, nullptr, nullptr, nullptr);
    for (int k = 0; k < 4; k++) {
        mem_mapping_add(&t3100e_ems.ems_mapping[k], 0xd0000 + k * 0x4000, 0x4000,
                        window_read<window_offset>, window_readw<window_offset>,
                        window_readl<window_offset>, window_write<window_offset>,
                        window_writew<window_offset>, window_writel<window_offset>, nullptr,
                        MEM_MAPPING_EXTERNAL, nullptr);
        // A window stays off until a page register write with bit 7 set yields a usable page.
        mem_mapping_disable(&t3100e_ems.ems_mapping[k]);
    }
    // Address and size are provisional; t3100e_map_ram sets both before it enables the mapping.
    mem_mapping_add(&t3100e_ems.upper_mapping, ram_bytes(), 0x60000,
                    window_read<upper_offset>, window_readw<upper_offset>, window_readl<upper_offset>,
                    window_write<upper_offset>, window_writew<upper_offset>,
                    window_writel<upper_offset>, nullptr, MEM_MAPPING_INTERNAL, nullptr);
    mem_mapping_disable(&t3100e_ems.upper_mapping);
    mem_mapping_disable(&ram_remapped_mapping);
}
