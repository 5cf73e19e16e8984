// IBM PS/2 Micro Channel system boards: the setup ports 94h/96h, the POS registers of the
// planar, the on-board video and the slots, the memory encoding registers with the split
// block, the memory expansion card and the Model 70 cache controller.
#include "machines/m_ps2_mca.h"

#include <cstring>
#include <initializer_list>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/serial.h"
#include "cpu/cpu.h"
#include "machines/model.h"
#include "video/vid_vga.h"

// The on-board VGA's switches, built with the display adapters; absent until then.

ps2_t ps2;
uint8_t ps2_cache[65536];
// One entry for each 8-byte line of the 64 KB cache, nonzero once the line has been read since the
// last ps2_cache_clean.
int ps2_cache_valid[65536 / 8];

namespace {

inline uint32_t ram_bytes() { return uint32_t(mem_size) * 1024; }

// RAM offset base + (addr AND mask), read as all ones when it leaves the RAM that exists.
template <uint32_t Base, uint32_t Mask> struct window_ram {
    // Masking makes the result independent of where the window is mapped. For split_ram at
    // 500000h, address 512345h gives 12345h and so RAM offset B2345h.
    static uint32_t off(uint32_t addr) { return Base + (addr & Mask); }
    static uint8_t rb(uint32_t addr, void *)
    {
        const uint32_t o = off(addr);
        return o < ram_bytes() ? ram[o] : 0xFF;
    }
    static uint16_t rw(uint32_t addr, void *)
    {
        const uint32_t o = off(addr);
        // The first test must come before the subtraction, which is unsigned and would wrap for an
        // offset past the end. An access that is only partly inside the RAM reads as all ones too.
        if (o >= ram_bytes() || ram_bytes() - o < 2)
            return 0xFFFF;
        uint16_t v;
        memcpy(&v, ram + o, 2);
        return v;
    }
    static uint32_t rl(uint32_t addr, void *)
    {
        const uint32_t o = off(addr);
        if (o >= ram_bytes() || ram_bytes() - o < 4)
            return 0xFFFFFFFF;
        uint32_t v;
        memcpy(&v, ram + o, 4);
        return v;
    }
    static void wb(uint32_t addr, uint8_t val, void *)
    {
        const uint32_t o = off(addr);
        if (o < ram_bytes())
            mem_write_ramb_page(o, val, &pages[o >> 12]);
    }
    static void ww(uint32_t addr, uint16_t val, void *)
    {
        const uint32_t o = off(addr);
        if (o < ram_bytes() && ram_bytes() - o >= 2)
            mem_write_ramw_page(o, val, &pages[o >> 12]);
    }
    static void wl(uint32_t addr, uint32_t val, void *)
    {
        const uint32_t o = off(addr);
        if (o < ram_bytes() && ram_bytes() - o >= 4)
            mem_write_raml_page(o, val, &pages[o >> 12]);
    }
};
using shadow_ram = window_ram<0xE0000, 0x1FFFF>;
using split_ram = window_ram<0xA0000, 0x3FFFF>;

// The Model 70 cache RAM.
uint8_t cache_read_line(uint32_t addr)
{
    const uint32_t a = addr & 0xFFFF;
    int &valid = ps2_cache_valid[a >> 3];
    if (valid) {
        ps2.cache_flag = 0;
    } else {
        valid = 1;
        ps2.mem_regs[2] |= 0x80;
    }
    return ps2_cache[a];
}
uint8_t cache_readb(uint32_t addr, void *) { return cache_read_line(addr); }
uint16_t cache_readw(uint32_t addr, void *)
{
    // Built from byte reads so that a word crossing a line boundary updates both lines; past FFFFh
    // the second byte wraps to 0.
    return uint16_t(cache_read_line(addr) | (cache_read_line(addr + 1) << 8));
}
uint32_t cache_readl(uint32_t addr, void *)
{
    return uint32_t(cache_readw(addr, nullptr)) | (uint32_t(cache_readw(addr + 2, nullptr)) << 16);
}
void cache_writeb(uint32_t addr, uint8_t val, void *) { ps2_cache[addr & 0xFFFF] = val; }

// Planar POS 102h on all models: serial port 1 and the parallel port.
void serial_parallel(uint8_t val)
{
    lpt1_remove();
    serial1_remove();
    // Bit 2 enables the serial port and bit 3 chooses its address and IRQ. For example, 3Ch gives
    // 3F8h with IRQ 4 and, through bits 4-6, a parallel port at 378h.
    if (val & 4) {
        if (val & 8)
            serial1_set(0x3F8, 4);
        else
            serial1_set(0x2F8, 3);
    }
    static const uint16_t lpt[4] = {0x3BC, 0x378, 0x278, 0};
    if (val & 0x10)
        lpt1_init(lpt[(val >> 5) & 3]);
    ps2.option_102 = val;
}

// Shared by the four models, which differ in the ID byte at 101h.
uint8_t planar_common_read(uint16_t port, uint8_t id)
{
    switch (port) {
    case 0x101: return id;
    case 0x102: return ps2.option_102;
    case 0x103: return ps2.option_103;
    case 0x104: return ps2.option_104;
    case 0x105: return ps2.option_105;
    case 0x106: return ps2.option_106;
    case 0x107: return ps2.option_107;
    default: return 0xFF;
    }
}

uint8_t model_50_read(uint16_t port) { return planar_common_read(port, 0xFB); }
void model_50_write(uint16_t port, uint8_t val)
{
    switch (port) {
    case 0x100: ps2.pos_100 = val; break;
    case 0x102: serial_parallel(val); break;
    case 0x103: ps2.option_103 = val; break;
    case 0x104: ps2.option_104 = val; break;
    case 0x105: ps2.option_105 = val; break;
    case 0x106: ps2.option_106 = val; break;
    case 0x107: ps2.option_107 = val; break;
    default: break;
    }
}

uint8_t model_55sx_read(uint16_t port)
{
    // Port 104h is a view of the memory bank chosen by the low three bits of 105h, so 105h has to
    // be written first.
    if (port == 0x104)
        return ps2.mem_banks[ps2.option_105 & 7];
    return planar_common_read(port, 0xFB);
}
void model_55sx_write(uint16_t port, uint8_t val)
{
    switch (port) {
    case 0x104: {
        uint8_t &bank = ps2.mem_banks[ps2.option_105 & 7];
        // The high nibble holds the size code set at init and can't be changed from the port: bank
        // 51h written with A6h becomes 56h.
        bank = uint8_t((bank & 0xF0) | (val & 0x0F));
        pclog_limited("Write memory bank %i %02x\n", ps2.option_105 & 7, val);
        break;
    }
    case 0x105:
        pclog_limited("Write POS3 %02x\n", val);
        ps2.option_105 = val;
        // Bit 4 switches E0000h-FFFFFh between state 21h with the shadow window on, and internal
        // reads with writes dropped and the window off.
        if (val & 0x10) {
            mem_set_mem_state(0xE0000, 0x20000, 0x21);
            mem_mapping_enable(&ps2.shadow_mapping);
        } else {
            mem_set_mem_state(0xE0000, 0x20000, MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_NONE);
            mem_mapping_disable(&ps2.shadow_mapping);
        }
        // The 256 KB just past the end of RAM get state 11h only with bit 0 of 103h set and bit 5
        // here clear. A write to 103h is merely stored, so it takes effect at the next write to
        // 105h.
        mem_set_mem_state(ram_bytes(), 0x40000, ((ps2.option_103 & 1) && !(val & 0x20)) ? 0x11 : 0x22);
        flushmmucache();
        break;
    default:
        model_50_write(port, val);
        break;
    }
}

uint8_t model_70_read(uint16_t port) { return planar_common_read(port, 0xF9); }
void model_70_write(uint16_t port, uint8_t val)
{
    // These writes are dropped so that the memory codes which model_70_80_common puts in 103h and
    // 104h survive.
    switch (port) {
    case 0x100:
    case 0x103:
    case 0x104: break;
    default: model_50_write(port, val); break;
    }
}

uint8_t model_80_read(uint16_t port) { return planar_common_read(port, 0xFD); }
void model_80_write(uint16_t port, uint8_t val)
{
    switch (port) {
    case 0x100: break;
    // The low nibble keeps the memory code from init: 0Eh written with 35h becomes 3Eh.
    case 0x103: ps2.option_103 = uint8_t((ps2.option_103 & 0x0F) | (val & 0xF0)); break;
    default: model_50_write(port, val); break;
    }
}

void video_pos_write(uint16_t port, uint8_t val)
{
    if (port != 0x102)
        return;
    // Without an adapter the value is still latched and reads back. With one, it is switched off
    // first, so bit 0 alone decides the final state.
    void *vga = mb_vga;
    if (vga) {
        vga_disable(vga);
        if (val & 1)
            vga_enable(vga);
    }
    ps2.video_pos_102 = val;
}

uint8_t video_pos_read(uint16_t port)
{
    switch (port) {
    // The two ID bytes, low byte first, form EFFDh.
    case 0x100: return 0xFD;
    case 0x101: return 0xEF;
    case 0x102: return ps2.video_pos_102;
    default: return 0xFF;
    }
}

// Recomputes the split window and the E0000h state from registers E0h and E1h. Register E2h is
// never stored here; the cached variant stores it itself and calls this for the recomputation.
void memory_encoding(uint16_t port, uint8_t val, int regs)
{
    const int r = port - 0xE0;
    if (r >= 0 && r < regs && r < 2)
        ps2.mem_regs[r] = val;
    // The old address decides whether the window may be in use, so this test has to come before
    // split_addr is replaced.
    if (ps2.split_addr >= ram_bytes())
        mem_mapping_disable(&ps2.split_mapping);
    ps2.split_addr = uint32_t(ps2.mem_regs[0] & 0x0F) << 20;
    mem_set_mem_state(0xE0000, 0x20000,
                      (ps2.mem_regs[1] & 2) ? 0x21 : (MEM_STATE_READ_INTERNAL | MEM_STATE_WRITE_NONE));
    // The window is placed only with bit 3 of E1h clear and at an address not below the end of
    // RAM, where it would cover ordinary memory. With 4 MB, a low nibble of 4 is accepted
    // (400000h) and 3 is refused (300000h).
    if (!(ps2.mem_regs[1] & 8) && ps2.split_addr >= ram_bytes())
        mem_mapping_set_addr(&ps2.split_mapping, ps2.split_addr, 0x40000);
    flushmmucache();
}

} // namespace

uint8_t mem_encoding_read(uint16_t port, void *)
{
    switch (port) {
    case 0xE0: return ps2.mem_regs[0];
    case 0xE1: return ps2.mem_regs[1];
    default: return 0xFF;
    }
}

void mem_encoding_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0xE0 || port == 0xE1)
        memory_encoding(port, val, 2);
}

uint8_t mem_encoding_read_cached(uint16_t port, void *)
{
    switch (port) {
    case 0xE0: return ps2.mem_regs[0];
    case 0xE1: return ps2.mem_regs[1];
    case 0xE2: return ps2.mem_regs[2];
    default: return 0xFF;
    }
}

void mem_encoding_write_cached(uint16_t port, uint8_t val, void *)
{
    if (port < 0xE0 || port > 0xE2)
        return;
    if (port == 0xE2) {
        const uint8_t old = ps2.mem_regs[2];
        // Bit 7 is status and is carried over from the old value. Writing with bit 1 set samples
        // cache_flag into it and then clears the flag.
        uint8_t now = uint8_t((old & 0x80) | (val & 0x77));
        if (val & 2) {
            now = uint8_t((now & 0x7F) | (ps2.cache_flag ? 0x80 : 0));
            ps2.cache_flag = 0;
        }
        // Bits 5 and 0 act on a change of their combined value. Going to 20h raises cache_flag and
        // going to 01h forgets all lines read. From 00h, writing 20h raises the flag; writing 22h
        // next, with no repeated cache read in between, stores A2h.
        const int was = old & 0x21, is = now & 0x21;
        if (is == 0x20 && was != 0x20)
            ps2.cache_flag = 1;
        else if (is == 0x01 && was != 0x01)
            ps2_cache_clean();
        ps2.mem_regs[2] = now;
        if (now & 1)
            ram_mid_mapping.flags |= MEM_MAPPING_ROM;
        else
            ram_mid_mapping.flags &= ~MEM_MAPPING_ROM;
    }
    memory_encoding(port, val, 3);
    // Evaluated after every write to E0h-E2h, because the condition needs bit 4 of E1h as well as
    // bits 5 and 0 of E2h. The cache and low RAM mappings cover the same addresses, so one is
    // switched off before the other is switched on.
    if ((ps2.mem_regs[1] & 0x10) && (ps2.mem_regs[2] & 0x21) == 0x20) {
        mem_mapping_disable(&ram_low_mapping);
        mem_mapping_enable(&ps2.cache_mapping);
    } else {
        mem_mapping_disable(&ps2.cache_mapping);
        mem_mapping_enable(&ram_low_mapping);
    }
    flushmmucache();
}

uint8_t ps2_mem_expansion_read(int port, void *)
{
    return ps2.expansion_pos[port & 7];
}

void ps2_mem_expansion_write(int port, uint8_t val, void *)
{
    const int r = port & 7;
    // Registers 0 and 1 hold the card ID and 4 the size code, so they are read-only. Bit 0 of
    // register 2 switches the card's memory on.
    if (r == 0 || r == 1 || r == 4)
        return;
    ps2.expansion_pos[r] = val;
    if (ps2.expansion_pos[2] & 1)
        mem_mapping_enable(&ps2.expansion_mapping);
    else
        mem_mapping_disable(&ps2.expansion_mapping);
}

// Only the line marks are cleared; the cached bytes stay as they are.
void ps2_cache_clean()
{
    memset(ps2_cache_valid, 0, sizeof(ps2_cache_valid));
}

uint8_t ps2_mca_read(uint16_t port, void *)
{
    switch (port) {
    case 0x91:
        // Card-selected feedback: no adapter ever signals it.
        pclog_limited("Read 91 setup=%02x adapter=%02x\n", ps2.setup, ps2.adapter_setup);
        return 0x00;
    case 0x92: return ps2.port_92;
    case 0x94: return ps2.setup;
    // Bits 4-6 read as ones whatever was written.
    case 0x96: return ps2.adapter_setup | 0x70;
    default: break;
    }
    if (port < 0x100 || port > 0x107)
        return 0xFF;
    // Setup bits are active low and tested in order, planar before video, so a slot is reached
    // only with both bits set. For example, 7Fh selects the planar and DFh the video. Port 100h of
    // the planar reads FFh for every model.
    if (!(ps2.setup & 0x80))
        return (port == 0x100 || !ps2.planar_read) ? 0xFF : ps2.planar_read(port);
    if (!(ps2.setup & 0x20))
        return video_pos_read(port);
    if (ps2.adapter_setup & 0x08)
        return mca_read(port);
    return 0xFF;
}

void ps2_mca_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x92:
        // The reset happens only when bit 0 goes from 0 to 1. The bit stays latched, so software
        // must write 0 before it can trigger another.
        if ((val & 1) && !(ps2.port_92 & 1)) {
            softresetx86();
            cpu_set_edx();
        }
        ps2.port_92 = val;
        mem_a20_alt = val & 2;
        mem_a20_recalc();
        return;
    case 0x94:
        ps2.setup = val;
        return;
    case 0x96:
        // The slots are likewise reset on the rising edge of bit 7. The low three bits choose the
        // slot and bit 3 opens it: 0Ah reaches slot index 2.
        if ((val & 0x80) && !(ps2.adapter_setup & 0x80))
            mca_reset();
        ps2.adapter_setup = val;
        mca_set_index(val & 7);
        return;
    default: break;
    }
    if (port < 0x100 || port > 0x107)
        return;
    if (!(ps2.setup & 0x80)) {
        if (ps2.planar_write)
            ps2.planar_write(port, val);
    } else if (!(ps2.setup & 0x20)) {
        video_pos_write(port, val);
    } else if (ps2.adapter_setup & 0x08) {
        mca_write(port, val);
    }
}

void ps2_mca_board_common_init()
{
    io_sethandler(0x91, 2, ps2_mca_read, nullptr, nullptr, ps2_mca_write, nullptr, nullptr, nullptr);
    io_sethandler(0x94, 1, ps2_mca_read, nullptr, nullptr, ps2_mca_write, nullptr, nullptr, nullptr);
    io_sethandler(0x96, 1, ps2_mca_read, nullptr, nullptr, ps2_mca_write, nullptr, nullptr, nullptr);
    io_sethandler(0x100, 8, ps2_mca_read, nullptr, nullptr, ps2_mca_write, nullptr, nullptr, nullptr);
    // All ones means that neither the planar nor the video is in setup, so 100h-107h don't reach
    // them yet.
    ps2.setup = 0xFF;
    lpt1_remove();
    lpt2_remove();
    lpt1_init(0x3BC);
    serial1_remove();
    serial2_remove();
}

void ps2_mca_board_model_50_init()
{
    ps2_mca_board_common_init();
    mem_remap_top_384k();
    mca_init(4);
    ps2.planar_read = model_50_read;
    ps2.planar_write = model_50_write;
}

void ps2_mca_board_model_55sx_init()
{
    ps2_mca_board_common_init();
    // The window is added 40000h above the end of RAM, beyond the 256 KB block that
    // model_55sx_write switches.
    mem_mapping_add(&ps2.shadow_mapping, ram_bytes() + 0x40000, 0x20000, shadow_ram::rb, shadow_ram::rw,
                    shadow_ram::rl, shadow_ram::wb, shadow_ram::ww, shadow_ram::wl, ram + 0xE0000,
                    MEM_MAPPING_INTERNAL, nullptr);
    mem_remap_top_256k();
    ps2.option_105 = 0x10;
    // An unused bank holds F0h. The table shows 61h for 1 MB, 51h for 2 MB and 01h for 4 MB, so 5
    // MB is 01h plus 61h; 7 MB is reported like 6 MB.
    memset(ps2.mem_banks, 0xF0, sizeof(ps2.mem_banks));
    switch (mem_size / 1024) {
    case 1: ps2.mem_banks[0] = 0x61; break;
    case 2: ps2.mem_banks[0] = 0x51; break;
    case 3: ps2.mem_banks[0] = 0x51; ps2.mem_banks[1] = 0x61; break;
    case 4: ps2.mem_banks[0] = 0x51; ps2.mem_banks[1] = 0x51; break;
    case 5: ps2.mem_banks[0] = 0x01; ps2.mem_banks[1] = 0x61; break;
    case 6:
    case 7: ps2.mem_banks[0] = 0x01; ps2.mem_banks[1] = 0x51; break;
    case 8: ps2.mem_banks[0] = 0x01; ps2.mem_banks[1] = 0x01; break;
    default: break;
    }
    mca_init(4);
    ps2.planar_read = model_55sx_read;
    ps2.planar_write = model_55sx_write;
}

namespace {

void model_70_80_common(bool is_70, int is_type4)
{
    ps2_mca_board_common_init();
    mem_remap_top_256k();
    // Starting at the end of RAM makes the first memory_encoding call disable the window before
    // placing it.
    ps2.split_addr = ram_bytes();
    mca_init(is_70 ? 4 : 8);
    ps2.planar_read = is_70 ? model_70_read : model_80_read;
    ps2.planar_write = is_70 ? model_70_write : model_80_write;
    device_add(&ps2_nvr_device);
    if (is_70)
        io_sethandler(0xE0, 3, mem_encoding_read_cached, nullptr, nullptr, mem_encoding_write_cached, nullptr,
                      nullptr, nullptr);
    else
        io_sethandler(0xE0, 2, mem_encoding_read, nullptr, nullptr, mem_encoding_write, nullptr, nullptr, nullptr);
    ps2.mem_regs[1] = 0x02;

    const int n = mem_size / 1024;
    if (is_70) {
        switch (n) {
        case 2: ps2.option_103 = 0xA6; break;
        case 4: ps2.option_103 = 0xAA; break;
        default: ps2.option_103 = 0xCA; break;
        }
        const bool even = n == 2 || n == 4 || n == 6;
        // Type 4 boards have bit 2 set in addition: 4 MB gives 05h instead of 01h.
        ps2.option_104 = is_type4 ? (even ? 0x05 : 0x06) : (even ? 0x01 : 0x02);
    } else {
        switch (n) {
        case 1: ps2.option_103 = 0x0C; break;
        case 2: ps2.option_103 = 0x0E; break;
        case 3: ps2.option_103 = 0x02; break;
        default: ps2.option_103 = 0x0A; break;
        }
    }

    mem_mapping_add(&ps2.split_mapping, ram_bytes() + 0x40000, 0x40000, split_ram::rb, split_ram::rw,
                    split_ram::rl, split_ram::wb, split_ram::ww, split_ram::wl, ram + 0xA0000,
                    MEM_MAPPING_INTERNAL, nullptr);
    mem_mapping_disable(&ps2.split_mapping);

    if (is_70) {
        // The window lies over low RAM, 8 KB long on type 4 and 64 KB otherwise, and stays off
        // until mem_encoding_write_cached selects it.
        mem_mapping_add(&ps2.cache_mapping, 0, is_type4 ? 0x2000 : 0x10000, cache_readb, cache_readw,
                        cache_readl, cache_writeb, nullptr, nullptr, ps2_cache, MEM_MAPPING_INTERNAL, nullptr);
        mem_mapping_disable(&ps2.cache_mapping);
    }

    // RAM beyond this limit is presented as an expansion card. A Model 80 with 6 MB keeps
    // 100000h-3FFFFFh in the normal high mapping and gives 400000h-5FFFFFh to the card.
    const uint32_t limit = is_70 ? 0x800000 : 0x400000;
    if (ram_bytes() > limit) {
        mem_mapping_set_addr(&ram_high_mapping, 0x100000, limit - 0x100000);
        ps2.expansion_pos[0] = 0xFF;
        ps2.expansion_pos[1] = 0xFC;
        if (is_70) {
            switch (n) {
            case 10: ps2.expansion_pos[4] = 0xFE; break;
            case 12: ps2.expansion_pos[4] = 0xFA; break;
            case 14: ps2.expansion_pos[4] = 0xEA; break;
            case 16: ps2.expansion_pos[4] = 0xAA; break;
            default: break;
            }
        } else {
            // Indexed by the size in megabytes; the first five entries are never used, as the card
            // starts at 5.
            static const uint8_t b80[13] = {0, 0, 0, 0, 0, 0xFC, 0xFE, 0xF2, 0xFA, 0xCA, 0xEA, 0x2A, 0xAA};
            if (n >= 5 && n <= 12)
                ps2.expansion_pos[4] = b80[n];
        }
        mca_add(ps2_mem_expansion_read, ps2_mem_expansion_write, nullptr, nullptr);
        mem_mapping_add(&ps2.expansion_mapping, limit, ram_bytes() - limit, mem_read_ram, mem_read_ramw,
                        mem_read_raml, mem_write_ram, mem_write_ramw, mem_write_raml, ram + limit,
                        MEM_MAPPING_INTERNAL, nullptr);
        // The card's memory stays off until its register 2 is written with bit 0 set.
        mem_mapping_disable(&ps2.expansion_mapping);
    }
}

} // namespace

void ps2_mca_board_model_70_type34_init(int is_type4)
{
    model_70_80_common(true, is_type4);
}

void ps2_mca_board_model_80_type2_init()
{
    model_70_80_common(false, 0);
}
