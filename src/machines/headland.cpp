// Headland memory controller: configuration registers, EMS page registers and the translation
// of CPU addresses that closes the adapter hole and resolves EMS pages.
#include "machines/headland.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"
#include "machines/model.h"

// Decodes the controller's ports, keeps its registers and turns CPU addresses into offsets in ram.
// A register write is stored first, then the mappings are switched to match; memory accesses go
// through the mem_*_headland handlers, which call get_headland_addr() with the mapping's page
// register or null. Mappings and translation must agree, because a mapping also carries a direct
// pointer for code fetches. headland_init() builds the mappings that later port writes move and
// switch.
uint8_t headland_regs_cr[16];
uint8_t headland_cri;
// Bits 0-5 select the page register, bit 5 being the set of 32; bit 7 makes accesses at 1ECh step
// to the next one.
uint8_t headland_ems_mar;
// Two sets of 32, with CR0 bit 0 choosing the active one. Bit 9 turns a page on; the other bits
// used supply high address bits.
uint16_t headland_ems_mr[64];
int headland_index;
uint8_t headland_regs[256];
uint8_t headland_port_92;

mem_mapping_t headland_low_mapping;
mem_mapping_t headland_4000_9FFF_mapping[24];
mem_mapping_t headland_mid_mapping;
mem_mapping_t headland_high_mapping;
mem_mapping_t headland_ems_mapping[64];

namespace {

// Memory-configuration bits that reads and writes of CR0 (bits 5-7) and CR1 (bit 6) force.
constexpr uint8_t headland_mem_conf_cr0[33] = {0x00, 0x00, 0x20, 0x40, 0x60, 0xA0, 0x40, 0xE0, 0xA0, 0xC0, 0xE0,
                                               0xE0, 0xC0, 0xE0, 0xE0, 0xE0, 0xE0, 0x20, 0x40, 0x40, 0xA0, 0xC0,
                                               0xE0, 0xE0, 0xC0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0x20};
constexpr uint8_t headland_mem_conf_cr1[33] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x00, 0x40, 0x40,
                                               0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0x00, 0x00,
                                               0x00, 0x00, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00};

// Tell headland_memmap_state_update() which mappings headland_init() added, so it doesn't move one
// that was never made and its size subtractions can't go below zero.
bool mid_made, high_made;

inline uint32_t ram_bytes() { return uint32_t(mem_size) * 1024; }

// Index into both tables: 640 KB gives (640 - 128) / 512 = 1, 2048 KB gives 4, and 16 MB or more
// ends at 32.
int mem_conf_index()
{
    const int i = mem_size > 640 ? mem_size / 512 : (mem_size - 128) / 512;
    return std::clamp(i, 0, 32);
}

uint8_t *ram_exec(uint32_t off, uint32_t size)
{
    if (off >= ram_bytes() || uint64_t(off) + size > ram_size)
        return nullptr;
    return ram + off;
}

// Windows 0-23 cover 40000h-9FFFFh and 24-31 cover C0000h-DFFFFh; the adapter range between them
// is skipped, so window 24 is C0000h, not A0000h.
inline uint32_t page_window(int p) { return p <= 23 ? 0x40000 + p * 0x4000 : 0xC0000 + (p - 24) * 0x4000; }

uint8_t cr_read(int idx)
{
    const int i = mem_conf_index();
    switch (idx) {
    case 0: return uint8_t((headland_regs_cr[0] & 0x1F) | headland_mem_conf_cr0[i]);
    case 1: return uint8_t((headland_regs_cr[1] & 0xBF) | headland_mem_conf_cr1[i]);
    case 2: case 3: case 4: case 5: return headland_regs_cr[idx];
    case 6:
        // Without CR4 bit 7, CR6 reads 0 and ignores writes. With it, bit 0 reports more than 8
        // MB.
        if (!(headland_regs_cr[4] & 0x80))
            return 0;
        return uint8_t((headland_regs_cr[6] & 0xFE) | (mem_size > 8192 ? 1 : 0));
    default: return 0;
    }
}

void cr_write(int idx, uint8_t val)
{
    const int i = mem_conf_index();
    switch (idx) {
    case 0:
        // The forced bits are stored too, because get_headland_addr() tests CR0 bit 7 and CR1 bit
        // 6 in the stored values.
        headland_regs_cr[0] = uint8_t((val & 0x1F) | headland_mem_conf_cr0[i]);
        mem_set_mem_state(0xE0000, 0x10000, (val & 0x08) ? 0x13 : 0x23);
        mem_set_mem_state(0xF0000, 0x10000, (val & 0x10) ? 0x13 : 0x23);
        break;
    case 1:
        headland_regs_cr[1] = uint8_t((val & 0xBF) | headland_mem_conf_cr1[i]);
        break;
    case 2: case 3: case 5:
        headland_regs_cr[idx] = val;
        break;
    case 4:
        // The identification nibble survives writes. No remap follows: the translation uses just
        // bit 7 of CR4, which can't change here.
        headland_regs_cr[4] = uint8_t((headland_regs_cr[4] & 0xF0) | (val & 0x0F));
        for (int b = 0; b < 4; b++) {
            if (val & 1)
                mem_mapping_disable(&bios_mapping[b]);
            else
                mem_mapping_enable(&bios_mapping[b]);
        }
        return;
    case 6:
        if (!(headland_regs_cr[4] & 0x80))
            return;
        headland_regs_cr[6] = uint8_t((val & 0xFE) | (mem_size > 8192 ? 1 : 0));
        break;
    default:
        return;
    }
    headland_memmap_state_update();
}

// The mapping of page register n after a write at 1ECh.
void page_update(bool log_map)
{
    const uint8_t cr0 = headland_regs_cr[0];
    // With EMS off, or for a register of the inactive set, the value stays stored without touching
    // the mappings; headland_set_global_EMS_state() picks it up when CR0 is written.
    if (!(cr0 & 2) || ((headland_ems_mar >> 5) & 1) != (cr0 & 1))
        return;
    const int p = headland_ems_mar & 0x1F, n = headland_ems_mar & 0x3F;
    const uint32_t w = page_window(p);
    // The plain RAM mapping of a window below A0000h gives way to its EMS mapping; windows 24-31
    // have no plain one.
    if (headland_ems_mr[n] & 0x200) {
        if (p <= 23)
            mem_mapping_disable(&headland_4000_9FFF_mapping[p]);
        const uint32_t off = get_headland_addr(w, &headland_ems_mr[n]);
        mem_mapping_set_exec(&headland_ems_mapping[n], ram_exec(off, 0x4000));
        mem_mapping_enable(&headland_ems_mapping[n]);
        if (log_map)
            pclog_limited("Map page %d(address %05X) to address %06X\n", p, w, off);
    } else {
        mem_mapping_set_exec(&headland_ems_mapping[n], ram_exec(w, 0x4000));
        mem_mapping_disable(&headland_ems_mapping[n]);
        if (p <= 23)
            mem_mapping_enable(&headland_4000_9FFF_mapping[p]);
    }
    flushmmucache();
}

// Runs after the access, since page_update() needs the old index. BFh steps to C0h, which is
// register 0 with stepping still on; FFh wraps to 00h, which clears bit 7 and ends the stepping.
inline void mar_autoinc()
{
    if (headland_ems_mar & 0x80)
        headland_ems_mar++;
}

} // namespace

// Without a page register this closes the adapter hole: with CR0 bit 2 clear and at least 1 MB of
// RAM, 100000h becomes A0000h. With an enabled one, register bits 0-4 become address bits 14-18
// and the low 14 address bits pass through; where the remaining bits go depends on CR0 bit 7, CR1
// bit 6 and whether CR6 reports more than 8 MB.
uint32_t get_headland_addr(uint32_t addr, uint16_t *page)
{
    const uint8_t cr0 = headland_regs_cr[0];
    if (!page) {
        if (addr < 0x100000 || (cr0 & 4) || mem_size < 1024)
            return addr;
        return addr - 0x60000;
    }
    const uint32_t R = *page;
    if (!(cr0 & 2) || !(R & 0x200))
        return addr;
    const uint32_t c = R << 14;
    const uint32_t d = (c & 0x7C000) | (addr & 0x3FFF);
    // Register bits 10-11 become address bits 23-24, used when CR6 reports more than 8 MB.
    const uint32_t e = (R << 13) & 0x1800000;
    const uint32_t a2 = d | (c & 0x180000);
    const bool X = (headland_regs_cr[4] & 0x80) && (headland_regs_cr[6] & 1);
    const bool Y = cr0 & 0x80;
    // With CR1 bit 6 set, register bit 8 chooses between a bank at 0 and one starting at 1 MB, or
    // at 4 MB when CR0 bit 7 is set. With X and Y both false, 0321h at window offset 0 gives
    // (80000h + 100000h) | 4000h = 184000h.
    if (headland_regs_cr[1] & 0x40) {
        const bool f = R & 0x100;
        const uint32_t g = (R << 12) & 0x80000;
        if (X && Y)
            return f ? ((R << 15) & 0x400000) + e + a2 + 0x400000 : ((c & 0x200000) | a2);
        if (X)
            return f ? ((R << 15) & 0x400000) + e + d + 0x100000 : (g | d);
        if (Y)
            return (f ? (g | 0x400000) : (c & 0x380000)) | d;
        return (f ? (c & 0x380000) + 0x100000 : g) | d;
    }
    if (X && !Y)
        return a2 | ((R << 16) & 0x1800000) | e;
    // Register bits 7-8 place the page above the first 2 MB: 0280h gives 800000h - 600000h =
    // 200000h, and 0300h gives A00000h.
    if (X)
        return (R & 0x180) ? (a2 | (e + ((R << 16) & 0x1800000) - 0x600000)) : a2;
    // CR0 bit 7 decides where the register's upper bits go. For 0285h at 40123h, d is 14123h;
    // register bit 7 adds 200000h when CR0 bit 7 is set, giving 214123h, and 80000h when it is
    // clear, giving 94123h.
    return Y ? ((c & 0x780000) | d) : (((R << 12) & 0x180000) | d);
}

uint8_t mem_read_headlandb(uint32_t addr, void *p)
{
    // p is the page register of an EMS mapping, or null for plain RAM, so a changed register
    // counts from the next access on.
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    return a < ram_bytes() ? ram[a] : 0xFF;
}

uint16_t mem_read_headlandw(uint32_t addr, void *p)
{
    // Only the first byte's address is translated; the second byte is the next one in RAM,
    // whatever the following window maps. An access that crosses a 16 KB page is therefore logged.
    if ((addr & 0x3FFF) == 0x3FFF)
        pclog_limited("mem_read_headlandw(%08X, %p) called.\n", addr, p);
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    if (a >= ram_bytes() || ram_bytes() - a < 2)
        return 0xFFFF;
    uint16_t v;
    memcpy(&v, ram + a, 2);
    return v;
}

uint32_t mem_read_headlandl(uint32_t addr, void *p)
{
    if ((addr & 0x3FFF) > 0x3FFC)
        pclog_limited("mem_read_headlandl(%08X, %p) called.\n", addr, p);
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    if (a >= ram_bytes() || ram_bytes() - a < 4)
        return 0xFFFFFFFF;
    uint32_t v;
    memcpy(&v, ram + a, 4);
    return v;
}

void mem_write_headlandb(uint32_t addr, uint8_t val, void *p)
{
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    if (a < ram_bytes())
        mem_write_ramb_page(a, val, &pages[a >> 12]);
}

void mem_write_headlandw(uint32_t addr, uint16_t val, void *p)
{
    if ((addr & 0x3FFF) == 0x3FFF)
        pclog_limited("mem_write_headlandw(%08X, %04X, %p) called.\n", addr, val, p);
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    if (a < ram_bytes() && ram_bytes() - a >= 2)
        mem_write_ramw_page(a, val, &pages[a >> 12]);
}

void mem_write_headlandl(uint32_t addr, uint32_t val, void *p)
{
    if ((addr & 0x3FFF) > 0x3FFC)
        pclog_limited("mem_write_headland(%08X, %08X, %p) called.\n", addr, val, p);
    const uint32_t a = get_headland_addr(addr, static_cast<uint16_t *>(p));
    if (a < ram_bytes() && ram_bytes() - a >= 4)
        mem_write_raml_page(a, val, &pages[a >> 12]);
}

// Mode is CR0 bits 1-0: bit 1 turns EMS on, bit 0 picks the set. Mode 3 makes registers 32-63
// active (q) and shuts the mappings of 0-31 (r), so the two sets don't compete for a window. Where
// bit 9 is clear, a window below A0000h falls back to plain RAM.
void headland_set_global_EMS_state(int mode)
{
    for (int p = 0; p < 32; p++) {
        const int q = (mode & 1) * 32 + p;
        const int r = (1 - (mode & 1)) * 32 + p;
        const uint32_t w = page_window(p);
        if ((mode & 2) && (headland_ems_mr[q] & 0x200)) {
            if (p <= 23)
                mem_mapping_disable(&headland_4000_9FFF_mapping[p]);
            mem_mapping_disable(&headland_ems_mapping[r]);
            mem_mapping_set_exec(&headland_ems_mapping[q], ram_exec(get_headland_addr(w, &headland_ems_mr[q]), 0x4000));
            mem_mapping_enable(&headland_ems_mapping[q]);
        } else {
            mem_mapping_set_exec(&headland_ems_mapping[q], ram_exec(w, 0x4000));
            mem_mapping_disable(&headland_ems_mapping[q]);
            mem_mapping_disable(&headland_ems_mapping[r]);
            if (p <= 23)
                mem_mapping_enable(&headland_4000_9FFF_mapping[p]);
        }
    }
    flushmmucache();
}

// Places the RAM mappings for the current CR0, then lets the EMS state override them. That last
// call also does the flush, which covers the memory states set by cr_write().
void headland_memmap_state_update()
{
    const uint8_t cr0 = headland_regs_cr[0];
    for (int p = 0; p < 24; p++) {
        const uint32_t base = 0x40000 + p * 0x4000;
        mem_mapping_set_exec(&headland_4000_9FFF_mapping[p], ram_exec(base, 0x4000));
    }
    mem_set_mem_state(0xA0000, 0x40000, 0x22);
    if (mid_made) {
        const uint32_t size = mem_size <= 1024 ? ram_bytes() - 0xA0000 : 0x60000;
        // These addresses mirror the 60000h shift in get_headland_addr(): with CR0 bit 2 clear and
        // 2 MB of RAM, offsets A0000h-FFFFFh show at 100000h and the rest starts at 160000h.
        mem_mapping_set_addr(&headland_mid_mapping, (cr0 & 4) ? 0xA0000 : 0x100000, size);
        mem_mapping_set_exec(&headland_mid_mapping, ram + 0xA0000);
    }
    if (high_made) {
        mem_mapping_set_addr(&headland_high_mapping, (cr0 & 4) ? 0x100000 : 0x160000, ram_bytes() - 0x100000);
        mem_mapping_set_exec(&headland_high_mapping, ram + 0x100000);
    }
    headland_set_global_EMS_state(cr0 & 3);
}

void headland_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x22:
        headland_index = val;
        break;
    case 0x23: {
        const int idx = headland_index & 0xFF;
        // The old value is kept so that index 87h resets the CPU when bit 0 rises, not on repeated
        // writes of 1.
        const uint8_t old = headland_regs[idx];
        headland_regs[idx] = (idx == 0xC1 && !is486) ? 0 : val;
        if (idx == 0x87 && (val & 1) && !(old & 1))
            softresetx86();
        else if (idx == 0x82) {
            mem_set_mem_state(0xF0000, 0x10000, (val & 0x10) ? 0x13 : 0x21);
            flushmmucache();
        }
        break;
    }
    case 0x92:
        if ((val & 2) != (mem_a20_alt & 2)) {
            mem_a20_alt = val & 2;
            mem_a20_recalc();
        }
        if ((val & 1) && !(headland_port_92 & 1)) {
            softresetx86();
            cpu_set_edx();
        }
        headland_port_92 = val | 0xFC;
        break;
    case 0x1EC:
        // A byte write sets bits 8-15, bit 9 among them, so it turns the page on; turning one off
        // takes a word write.
        headland_ems_mr[headland_ems_mar & 0x3F] = uint16_t(0xFF00 | val);
        page_update(true);
        mar_autoinc();
        break;
    case 0x1ED:
        headland_cri = val;
        break;
    case 0x1EE:
        headland_ems_mar = val;
        break;
    case 0x1EF:
        cr_write(headland_cri, val);
        break;
    default:
        break;
    }
}

uint8_t headland_read(uint16_t port, void *)
{
    switch (port) {
    case 0x22: return uint8_t(headland_index);
    case 0x23:
        if (cpu_iscyrix && ((headland_index & 0xFF) == 0x20 || (headland_index & 0xFF) >= 0xC0))
            return 0xFF;
        return headland_regs[headland_index & 0xFF];
    case 0x92: return headland_port_92 | 0xFC;
    case 0x1EC: {
        const uint8_t v = uint8_t(headland_ems_mr[headland_ems_mar & 0x3F]);
        mar_autoinc();
        return v;
    }
    case 0x1ED: return headland_cri;
    case 0x1EE: return headland_ems_mar;
    case 0x1EF: return cr_read(headland_cri);
    default: return 0xFF;
    }
}

void headland_writew(uint16_t port, uint16_t val, void *p)
{
    if (port != 0x1EC) {
        headland_write(port, uint8_t(val), p);
        headland_write(uint16_t(port + 1), uint8_t(val >> 8), p);
        return;
    }
    headland_ems_mr[headland_ems_mar & 0x3F] = val;
    page_update(false);
    mar_autoinc();
}

uint16_t headland_readw(uint16_t port, void *p)
{
    if (port != 0x1EC)
        return uint16_t(headland_read(port, p) | (headland_read(uint16_t(port + 1), p) << 8));
    // Bits 12-15 read as ones. Bits 10-11 read back as stored when CR4 bit 7 is set, the case in
    // which they can take part in the address.
    const uint16_t v = uint16_t(headland_ems_mr[headland_ems_mar & 0x3F] |
                                ((headland_regs_cr[4] & 0x80) ? 0xF000 : 0xFC00));
    mar_autoinc();
    return v;
}

void headland_init(uint8_t cr4_id, unsigned ports)
{
    memset(headland_regs_cr, 0, sizeof(headland_regs_cr));
    headland_regs_cr[0] = 0x04;
    headland_regs_cr[4] = cr4_id & 0xF0;
    if (ports & HEADLAND_PORT_92)
        io_sethandler(0x92, 1, headland_read, nullptr, nullptr, headland_write, nullptr, nullptr, nullptr);
    if (ports & HEADLAND_INDEX_22)
        io_sethandler(0x22, 2, headland_read, nullptr, nullptr, headland_write, nullptr, nullptr, nullptr);
    io_sethandler(0x1EC, 1, headland_read, headland_readw, nullptr, headland_write, headland_writew, nullptr,
                  nullptr);
    io_sethandler(0x1ED, 3, headland_read, nullptr, nullptr, headland_write, nullptr, nullptr, nullptr);
    memset(headland_ems_mr, 0, sizeof(headland_ems_mr));

    // The generic RAM mappings give way to the ones below, which use the translating handlers.
    mem_mapping_disable(&ram_low_mapping);
    mem_mapping_disable(&ram_mid_mapping);
    mem_mapping_disable(&ram_high_mapping);

    mem_mapping_add(&headland_low_mapping, 0, 0x40000, mem_read_headlandb, mem_read_headlandw,
                    mem_read_headlandl, mem_write_headlandb, mem_write_headlandw, mem_write_headlandl, ram,
                    MEM_MAPPING_INTERNAL, nullptr);
    mid_made = mem_size > 640;
    if (mid_made)
        mem_mapping_add(&headland_mid_mapping, 0xA0000, 0x60000, mem_read_headlandb, mem_read_headlandw,
                        mem_read_headlandl, mem_write_headlandb, mem_write_headlandw, mem_write_headlandl,
                        ram + 0xA0000, MEM_MAPPING_INTERNAL, nullptr);
    high_made = mem_size > 1024;
    if (high_made)
        mem_mapping_add(&headland_high_mapping, 0x100000, ram_bytes() - 0x100000, mem_read_headlandb,
                        mem_read_headlandw, mem_read_headlandl, mem_write_headlandb, mem_write_headlandw,
                        mem_write_headlandl, ram + 0x100000, MEM_MAPPING_INTERNAL, nullptr);
    for (int p = 0; p < 24; p++) {
        const uint32_t base = 0x40000 + p * 0x4000;
        mem_mapping_add(&headland_4000_9FFF_mapping[p], base, 0x4000, mem_read_headlandb, mem_read_headlandw,
                        mem_read_headlandl, mem_write_headlandb, mem_write_headlandw, mem_write_headlandl,
                        ram_exec(base, 0x4000), MEM_MAPPING_INTERNAL, nullptr);
    }
    // Each EMS mapping carries the address of its own register for the handlers. Mappings n and n
    // + 32 share a window, and all start disabled.
    for (int n = 0; n < 64; n++) {
        const uint32_t w = page_window(n & 0x1F);
        mem_mapping_add(&headland_ems_mapping[n], w, 0x4000, mem_read_headlandb, mem_read_headlandw,
                        mem_read_headlandl, mem_write_headlandb, mem_write_headlandw, mem_write_headlandl,
                        ram_exec(w, 0x4000), 0, &headland_ems_mr[n]);
        mem_mapping_disable(&headland_ems_mapping[n]);
    }
    headland_memmap_state_update();
}
