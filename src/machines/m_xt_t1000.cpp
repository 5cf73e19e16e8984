// The Toshiba T1000 and T1200 boards: system control ports, EMS board, the T1000's CONFIG.SYS
// memory and ROM drive, the T1200's battery-backed state memory.
#include "machines/m_xt_t1000.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/rom.h"
#include "core/tc8521.h"
#include "cpu/cpu.h"
#include "machines/keyboard_xt.h"
#include "machines/m_xt.h"
#include "machines/model.h"
#include "storage/fdc.h"
#include "video/vid_t1000.h"

namespace {

// Builds both Toshiba boards on one shared record, t1000, and gives the guest its port and memory
// handlers. Each board build zeroes the record, adds its memory mappings and ports, then runs the
// common parts and installs its NVR layout last. At run time, a write to port EFh is steered by
// the byte last written to EEh, and can resize low RAM, move the EMS memory or move the EMS ports.
// Guest writes that change a saved memory set nvr_dosave, and the layout's load and save functions
// carry those memories to and from disk.
constexpr uint32_t ROM_DRIVE_SIZE = 0x80000;
mem_mapping_t t1200_nvram_mapping;

// The clock chip's file and the board memories, loaded and saved together.
const nvr_layout_t t1000_layout = {nullptr, 0, nullptr, t1000_nvr_load, t1000_nvr_save};
const nvr_layout_t t1200_layout = {nullptr, 0, nullptr, t1200_nvr_load, t1200_nvr_save};

uint32_t ram_bytes()
{
    // The cast comes before the multiplication so that the product is unsigned 32-bit. The smaller
    // of the configured size and the allocation is the limit used before ram is indexed.
    uint32_t m = uint32_t(mem_size) * 1024;
    return m < ram_size ? m : ram_size;
}

// Set by the board build: the T1200's turbo control differs from the T1000's.
bool t1200_board;

bool is_t1200()
{
    return t1200_board;
}

// ---------------------------------------------------------------------------------------------
// ROM drive (T1000): 64 KB banks of a 512 KB image at A0000h

uint8_t t1000_read_rom(uint32_t addr, void *)
{
    // The low 16 address bits pick the byte within the bank. With bank 3 selected, rom_offset is
    // 30000h and a read at A1234h returns image byte 31234h.
    return t1000.rom ? t1000.rom[(addr & 0xffff) + t1000.rom_offset] : 0xff;
}

uint16_t t1000_read_romw(uint32_t addr, void *p)
{
    return uint16_t(t1000_read_rom(addr, p) | (t1000_read_rom(addr + 1, p) << 8));
}

uint32_t t1000_read_roml(uint32_t addr, void *p)
{
    return uint32_t(t1000_read_romw(addr, p)) | (uint32_t(t1000_read_romw(addr + 2, p)) << 16);
}

void load_rom_drive()
{
    // A buffer kept by t1000_reset_record is reused here, so rebuilding the board does not
    // allocate a second one.
    if (!t1000.rom)
        t1000.rom = static_cast<uint8_t *>(malloc(ROM_DRIVE_SIZE));
    if (!t1000.rom)
        return;
    // Filled before reading, so bytes the file does not supply stay FFh.
    memset(t1000.rom, 0xff, ROM_DRIVE_SIZE);
    FILE *f = romfopen("t1000/t1000dos.rom", "rb");
    if (!f) {
        free(t1000.rom);
        // The null pointer is what makes write_t1000_rom_ctl keep the drive unmapped and
        // t1000_read_rom answer FFh.
        t1000.rom = nullptr;
        return;
    }
    // The image is read as one item, so a short file counts as a failure. It is only logged: the
    // buffer stays in use with what was read.
    if (fread(t1000.rom, ROM_DRIVE_SIZE, 1, f) != 1)
        pclog("ROM read failed: Expected %d, read %d\n", 1, 0);
    fclose(f);
}

// ---------------------------------------------------------------------------------------------
// EMS board: four 16 KB windows at D0000h onto RAM above 512 KB

uint32_t ems_offset(uint32_t addr)
{
    // Bits 14-15 give the window and the low 14 bits the place in it. D5678h falls in window 1 at
    // offset 1678h.
    return t1000.ems_addr[((addr - 0xd0000) >> 14) & 3] + (addr & 0x3fff);
}

uint8_t ems_read_ram(uint32_t addr, void *)
{
    uint32_t off = ems_offset(addr);
    return off < ram_bytes() ? ram[off] : 0xff;
}

uint16_t ems_read_ramw(uint32_t addr, void *p)
{
    // Built from two byte reads so that a word crossing a window border, such as D3FFFh, takes its
    // second byte from the next window's page.
    return uint16_t(ems_read_ram(addr, p) | (ems_read_ram(addr + 1, p) << 8));
}

uint32_t ems_read_raml(uint32_t addr, void *p)
{
    return uint32_t(ems_read_ramw(addr, p)) | (uint32_t(ems_read_ramw(addr + 2, p)) << 16);
}

void ems_write_ram(uint32_t addr, uint8_t val, void *)
{
    uint32_t off = ems_offset(addr);
    if (off >= ram_bytes())
        return;
    // Only a real change marks the memory for saving; rewriting the same value does not.
    if (ram[off] != val)
        nvr_dosave = 1;
    ram[off] = val;
}

void ems_write_ramw(uint32_t addr, uint16_t val, void *p)
{
    ems_write_ram(addr, uint8_t(val), p);
    ems_write_ram(addr + 1, uint8_t(val >> 8), p);
}

void ems_write_raml(uint32_t addr, uint32_t val, void *p)
{
    ems_write_ramw(addr, uint16_t(val), p);
    ems_write_ramw(addr + 2, uint16_t(val >> 16), p);
}

// Applies a page register: bit 7 enables the window and bits 0-6 give the page. With ems_start 0,
// 83h shows page 3 at RAM offset 8C000h. The raw value is stored even when the page is refused,
// because ports read it back and a later change of ems_start applies it again.
void ems_set_window(int k, uint8_t val)
{
    t1000.ems_page[k] = val;
    uint32_t page = val & 0x7f;
    if ((val & 0x80) && t1000.ems_pages > 0 && page < uint32_t(t1000.ems_pages)) {
        uint32_t off = uint32_t(t1000.ems_start) * 0x10000 + page * 0x4000 + 0x80000;
        t1000.ems_addr[k] = off;
        // Direct execution needs the whole 16 KB inside RAM. Otherwise the pointer is null, and
        // the data handlers check each byte themselves.
        mem_mapping_set_exec(&t1000.ems_mapping[k], off + 0x4000 <= ram_bytes() ? ram + off : nullptr);
        mem_mapping_enable(&t1000.ems_mapping[k]);
    } else {
        t1000.ems_addr[k] = 0;
        mem_mapping_disable(&t1000.ems_mapping[k]);
    }
}

uint8_t ems_in(uint16_t port, void *)
{
    return t1000.ems_page[port >> 14];
}

void ems_out(uint16_t port, uint8_t val, void *)
{
    ems_set_window(port >> 14, val);
}

// Moves the four page ports. The low four bits choose the base: 1 gives 218h, 4218h, 8218h and
// C218h, and 7 removes the ports altogether.
void ems_set_ports(uint8_t val)
{
    // The old handlers must go while ems_port_base still holds their address; after it changes
    // they could no longer be found.
    if (t1000.ems_port_base)
        for (int k = 0; k < 4; k++)
            io_removehandler(uint16_t(t1000.ems_port_base + k * 0x4000), 1, ems_in, nullptr, nullptr,
                             ems_out, nullptr, nullptr, nullptr);
    t1000.ems_port_sel = val & 0x0f;
    if (t1000.ems_port_sel == 7) {
        t1000.ems_port_base = 0;
        return;
    }
    t1000.ems_port_base = uint16_t((t1000.ems_port_sel * 0x10) | 0x208);
    for (int k = 0; k < 4; k++)
        io_sethandler(uint16_t(t1000.ems_port_base + k * 0x4000), 1, ems_in, nullptr, nullptr, ems_out,
                      nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// T1200 state memory over the first 2 KB of the BIOS window

// The claim covers a whole 16 KB block of the memory map; past its first 2 KB the BIOS shows.
uint8_t read_t1200_nvram(uint32_t addr, void *p)
{
    if ((addr & 0xffff) >= sizeof(t1200_nvram))
        return mem_read_bios(addr, p);
    return t1200_nvram[addr & 0x7ff];
}

void write_t1200_nvram(uint32_t addr, uint8_t val, void *)
{
    if ((addr & 0xffff) >= sizeof(t1200_nvram))
        return;
    if (t1200_nvram[addr & 0x7ff] != val)
        nvr_dosave = 1;
    t1200_nvram[addr & 0x7ff] = val;
}

void add_ems_windows()
{
    for (int k = 0; k < 4; k++) {
        mem_mapping_add(&t1000.ems_mapping[k], 0xd0000 + k * 0x4000, 0x4000, ems_read_ram, ems_read_ramw,
                        ems_read_raml, ems_write_ram, ems_write_ramw, ems_write_raml, nullptr,
                        MEM_MAPPING_EXTERNAL, nullptr);
        mem_mapping_disable(&t1000.ems_mapping[k]);
    }
}

void t1000_common_board()
{
    io_sethandler(0xe0, 16, read_t1000_ctl, nullptr, nullptr, write_t1000_ctl, nullptr, nullptr, nullptr);
    common_init();
    mem_add_bios();
}

void t1000_common_tail()
{
    pit_set_out_func(&pit, 1, pit_refresh_timer_xt);
    keyboard_xt_init(KBD_XT_T1000_FN);
    nmi_init();
    nvr_tc8521_init();
}

// Zeroes the board record; the ROM drive buffer is kept for the next load.
void t1000_reset_record()
{
    // The memset would lose the only pointer to the allocated image, so it is carried across.
    uint8_t *keep = t1000.rom;
    memset(&t1000, 0, sizeof(t1000));
    t1000.rom = keep;
    // Zero would read back as a selected port base, while no handlers are installed yet; 7 is the
    // matching "none" state.
    t1000.ems_port_sel = 7;
}

void load_file(const char *name, uint8_t *dest, size_t size)
{
    // A missing file is not an error: dest keeps the defaults its caller filled in.
    if (FILE *f = nvrfopen(name, "rb")) {
        if (fread(dest, size, 1, f) != 1)
            pclog("NVR file %s could not be read whole\n", name);
        fclose(f);
    }
}

void save_file(const char *name, const uint8_t *src, size_t size)
{
    if (FILE *f = nvrfopen(name, "wb")) {
        fwrite(src, size, 1, f);
        fclose(f);
    }
}

// The EMS board's memory: the RAM from 512 KB up.
size_t ems_board_size()
{
    if (!ram || mem_size <= 512)
        return 0;
    // With 1280 KB configured and allocated, this gives C0000h bytes, or 768 KB.
    return ram_bytes() > 0x80000 ? ram_bytes() - 0x80000 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CONFIG.SYS memory (T1000): ports C0h-C3h

uint8_t read_t1000_nvram(uint16_t port, void *)
{
    switch (port) {
    case 0xc2: {
        // Past the 160 bytes the read gives FFh, but the pointer still advances.
        uint8_t v = t1000.nvram_addr < sizeof(t1000_nvram) ? t1000_nvram[t1000.nvram_addr] : 0xff;
        t1000.nvram_addr++;
        return v;
    }
    case 0xc3: {
        // The drive's disk-change bit moves from bit 7 to bit 4. Control bits 6-7 appear in place
        // and again in bits 0-1, over the fixed bits 2Eh. With control 40h and no disk change the
        // result is 6Fh.
        uint8_t v = uint8_t(((fdc_read(0x3f7, nullptr) & 0x80) >> 3) | (t1000.nvram_ctl & 0xc0) |
                            (t1000.nvram_ctl >> 6) | 0x2e);
        return v;
    }
    }
    return 0xff;
}

void write_t1000_nvram(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0xc0:
        t1000.nvram_latch = val;
        break;
    case 0xc1:
        if (t1000.nvram_addr < sizeof(t1000_nvram)) {
            if (t1000_nvram[t1000.nvram_addr] != val)
                nvr_dosave = 1;
            t1000_nvram[t1000.nvram_addr] = val;
        }
        t1000.nvram_addr++;
        break;
    case 0xc3:
        t1000.nvram_ctl = val;
        // The pointer starts one before zero: the next data access is out of range and touches no
        // byte, then the increment wraps to 0. The access after that reaches byte 0.
        if (val == 0x80)
            t1000.nvram_addr = 0xffffffff;
        break;
    }
}

uint8_t read_t1000_rom_ctl(uint16_t, void *)
{
    return t1000.rom_ctl;
}

void write_t1000_rom_ctl(uint16_t, uint8_t val, void *)
{
    t1000.rom_ctl = val;
    if ((val & 0x80) && t1000.rom) {
        // The low three bits select one of eight 64 KB banks, so the offset cannot leave the 512
        // KB image: 83h gives 30000h.
        t1000.rom_offset = (val & 7) * 0x10000;
        mem_mapping_set_addr(&t1000.rom_mapping, 0xa0000, 0x10000);
        mem_mapping_set_exec(&t1000.rom_mapping, t1000.rom + t1000.rom_offset);
        mem_mapping_enable(&t1000.rom_mapping);
    } else {
        mem_mapping_disable(&t1000.rom_mapping);
    }
}

// ---------------------------------------------------------------------------------------------
// System control ports E0h-EFh

uint8_t read_t1000_ctl(uint16_t port, void *)
{
    switch (port) {
    case 0xe1:
        return t1000.syskey;
    case 0xef:
        // sys_ctl[14] is the byte last written to EEh; the same letters select the register for
        // writes.
        switch (t1000.sys_ctl[14]) {
        case 'R': return t1000.is_640k ? 0x80 : 0x00;
        case 'Q': return uint8_t(t1000.ems_start | 0x60);
        case 'P': return mem_size > 512 ? uint8_t(t1000.ems_port_sel | 0x90) : 0xff;
        }
        break;
    }
    return t1000.sys_ctl[port & 0x0f];
}

void write_t1000_ctl(uint16_t port, uint8_t val, void *)
{
    // Stored before the switch, so every port in the block reads back its last value unless
    // read_t1000_ctl has a special case for it.
    t1000.sys_ctl[port & 0x0f] = val;
    switch (port) {
    case 0xef:
        switch (t1000.sys_ctl[14]) {
        case 'R':
            // The 640 KB setting is refused on a smaller configuration, so low RAM is never mapped
            // past the memory size.
            t1000.is_640k = (val && mem_size >= 640) ? 1 : 0;
            mem_mapping_set_addr(&ram_low_mapping, 0, t1000.is_640k ? 0xa0000 : 0x80000);
            break;
        case 'Q':
            t1000.ems_start = mem_size > 512 ? (val & 0x1f) : 0;
            // Each 64 KB unit skipped takes away four pages. With 1280 KB and start 2 that leaves
            // 48 - 8 = 40; the result is held at 0 or more.
            t1000.ems_pages = std::max(0, (mem_size - 512) / 16 - t1000.ems_start * 4);
            // Both the base and the page limit may have moved, so the stored page registers are
            // applied again.
            for (int k = 0; k < 4; k++)
                ems_set_window(k, t1000.ems_page[k]);
            break;
        case 'P':
            ems_set_ports(val);
            break;
        }
        break;
    case 0xe4:
        // Bit 5 swaps the font banks, bit 6 selects the external monitor.
        if (t1000.sys_ctl[3] != 'Z')
            break;
        t1000_video_options_set((val & 0x20) ? 1 : 0);
        t1000_display_set((val & 0x40) ? 0 : 1);
        // cpu_set_turbo is called only when bit 7 changes, not on each video write to this port.
        if (is_t1200() && (val & 0x80) != t1000.turbo) {
            t1000.turbo = val & 0x80;
            cpu_set_turbo(t1000.turbo ? 1 : 0);
        }
        break;
    case 0xe6:
        // T1200: bit 0 turns the video window off.
        if (is_t1200())
            t1000_video_enable((val & 1) ? 0 : 1);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Board builds

void xt_t1000_init()
{
    t1200_board = false;
    // Must come before the mem_mapping_add calls, since it zeroes the mapping records they fill
    // in.
    t1000_reset_record();
    t1000.turbo = 0xff;
    load_rom_drive();
    mem_mapping_add(&t1000.rom_mapping, 0xa0000, 0x10000, t1000_read_rom, t1000_read_romw,
                    t1000_read_roml, nullptr, nullptr, nullptr, nullptr, MEM_MAPPING_INTERNAL, nullptr);
    mem_mapping_disable(&t1000.rom_mapping);
    add_ems_windows();
    io_sethandler(0xc0, 4, read_t1000_nvram, nullptr, nullptr, write_t1000_nvram, nullptr, nullptr, nullptr);
    io_sethandler(0xc8, 1, read_t1000_rom_ctl, nullptr, nullptr, write_t1000_rom_ctl, nullptr, nullptr,
                  nullptr);
    t1000_common_board();
    t1000_common_tail();
    // Set by the board itself because its machine record names no NVR files; model_init has
    // already set a null layout by this time.
    nvr_set_layout(&t1000_layout);
}

void xt_t1200_init()
{
    t1200_board = true;
    t1000_reset_record();
    add_ems_windows();
    t1000_common_board();
    // Added after t1000_common_board has placed the BIOS, as it lies over the start of the same
    // window.
    mem_mapping_add(&t1200_nvram_mapping, 0xf0000, 0x800, read_t1200_nvram, nullptr, nullptr,
                    write_t1200_nvram, nullptr, nullptr, nullptr, 0, nullptr);
    t1000_common_tail();
    nvr_set_layout(&t1200_layout);
}

// ---------------------------------------------------------------------------------------------
// Board memories, saved with the clock chip's image

void t1000_configsys_loadnvr()
{
    // Default contents for a first run without a file; a saved file then overwrites them.
    memset(t1000_nvram, 0x1a, sizeof(t1000_nvram));
    load_file("t1000_config.nvr", t1000_nvram, sizeof(t1000_nvram));
}

void t1200_state_loadnvr()
{
    memset(t1200_nvram, 0, sizeof(t1200_nvram));
    load_file("t1200_state.nvr", t1200_nvram, sizeof(t1200_nvram));
}

void t1000_emsboard_loadnvr()
{
    // Size 0 means there is no memory above 512 KB, and ram + 80000h must not be touched.
    if (size_t n = ems_board_size())
        load_file("t1000_ems.nvr", ram + 0x80000, n);
}

void t1000_configsys_savenvr()
{
    save_file("t1000_config.nvr", t1000_nvram, sizeof(t1000_nvram));
}

void t1200_state_savenvr()
{
    save_file("t1200_state.nvr", t1200_nvram, sizeof(t1200_nvram));
}

void t1000_emsboard_savenvr()
{
    if (size_t n = ems_board_size())
        save_file("t1000_ems.nvr", ram + 0x80000, n);
}

void t1000_nvr_load()
{
    tc8521_loadnvr("t1000.nvr");
    t1000_configsys_loadnvr();
    t1000_emsboard_loadnvr();
}

void t1000_nvr_save()
{
    tc8521_savenvr("t1000.nvr");
    t1000_configsys_savenvr();
    t1000_emsboard_savenvr();
}

void t1200_nvr_load()
{
    tc8521_loadnvr("t1200.nvr");
    t1200_state_loadnvr();
    t1000_emsboard_loadnvr();
}

void t1200_nvr_save()
{
    tc8521_savenvr("t1200.nvr");
    t1200_state_savenvr();
    t1000_emsboard_savenvr();
}
