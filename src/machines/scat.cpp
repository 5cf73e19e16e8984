// C&T SCAT and SCATsx chipsets: register file, port 92h, EMS page registers and the DRAM
// address translation through which every board RAM access passes.
#include "machines/scat.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "cpu/cpu.h"
#include "machines/bios.h"
#include "machines/model.h"

// Emulates the chipset's register file and translates CPU addresses to RAM offsets. Mappings
// decide which windows answer; their handlers call get_scat_addr, which applies an EMS page if one
// is active and then runs the SCAT or SCATsx translation from registers 4Dh and 4Eh, the memory
// size and external_is_RAS. Register writes go through scat_write to scat_regs_write, which stores
// the value and refreshes the mappings that depend on it. Execute pointers cache translated
// addresses, so a change to the translation must be followed by scat_memmap_state_update. Register
// 40h tells the variants apart and is set before anything else in scat_common_init is decided.
uint8_t scat_regs[256];
int scat_index;
uint8_t scat_port_92;
uint8_t scat_ems_reg_2xA;
scat_t scat_stat[32];
uint32_t scat_xms_bound;
int external_is_RAS;

mem_mapping_t scat_low_mapping[32];
mem_mapping_t scat_4000_EFFF_mapping[44];
mem_mapping_t scat_ems_mapping[32];
mem_mapping_t scat_high_mapping[16];
mem_mapping_t scat_low_ROMCS_mapping[8];
mem_mapping_t scat_remap_mapping[6];

namespace {

// Number of leading scat_low_mapping entries to enable, by register 4Eh bit 6 and the low nibble
// of 4Dh. Entries from 2 on are 512 KB each from 1 MB, so 8 enables RAM up to 4 MB.
constexpr int scat_max_map[2][16] = {
    {0, 1, 1, 1, 2, 3, 4, 8, 4, 8, 12, 16, 20, 24, 28, 32},
    {0, 5, 9, 13, 6, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// The same count for the SCATsx, indexed by bits 0-4 of register 4Dh.
constexpr int scatsx_max_map[32] = {0,  1,  2,  1,  3,  4,  6,  10, 5,  9,  13, 4,  8,  12, 16, 14,
                                    18, 22, 26, 20, 24, 28, 32, 18, 20, 32, 0,  0,  0,  0,  0,  0};
// Index: RAM size in 512 KB units.
constexpr int scatsx_external_is_RAS[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0,
                                            0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
// DRAM banks 1-7 folded onto the banks that exist.
constexpr int scat_bank_fold_map[7] = {1, 0, 2, 0, 1, 0, 3};

// Which 4000h-EFFFh windows and EMS mappings this variant created.
bool window_made[44];
// Some variants leave entries uncreated, and these flags keep later updates from touching such
// mappings.
bool ems_made[32];

// Register 40h holds 13h on the SCATsx and 1 or 4 on the SCAT, as scat_common_init sets it.
inline bool is_scatsx() { return scat_regs[0x40] >= 0x10; }
inline bool scat_later_rev() { return !is_scatsx() && (scat_regs[0x40] & 0x0C); }
inline uint32_t ram_bytes() { return uint32_t(mem_size) * 1024; }

// Host memory behind RAM offset off for a claim of size bytes; none when the offset lies
// outside the RAM that exists.
uint8_t *ram_exec(uint32_t off, uint32_t size)
{
    // Unmapped and out-of-range offsets give null, so no code is fetched directly from them. The
    // end of the claim is tested in 64 bits against the allocated size.
    if (off == SCAT_UNMAPPED || off >= ram_bytes() || uint64_t(off) + size > ram_size)
        return nullptr;
    return ram + off;
}

// EMS registers 0-23 cover 0x40000-0x9FFFF and 24-31 cover 0xD0000-0xEFFFF. The gap between them
// is twelve 16 KB windows, which is why plain_window adds 12: register 24 pairs with window 36.
inline uint32_t ems_window(int n) { return n < 24 ? 0x40000 + n * 0x4000 : 0xD0000 + (n - 24) * 0x4000; }
inline int plain_window(int n) { return n < 24 ? n : n + 12; }

void window_enable(int w, bool on)
{
    // Callers pass computed window numbers, so out-of-range and uncreated ones are ignored here.
    if (w < 0 || w >= 44 || !window_made[w])
        return;
    if (on)
        mem_mapping_enable(&scat_4000_EFFF_mapping[w]);
    else
        mem_mapping_disable(&scat_4000_EFFF_mapping[w]);
}

uint8_t *ems_exec(int n) { return ram_exec(get_scat_addr(ems_window(n), &scat_stat[n]), 0x4000); }

// The BIOS image read through a window at Base.
template <uint32_t Base> uint8_t rom_window_readb(uint32_t addr, void *)
{
    // The mask makes a ROM smaller than the window repeat through it.
    return rom[(addr - Base) & biosmask];
}
template <uint32_t Base> uint16_t rom_window_readw(uint32_t addr, void *p)
{
    // Built from single bytes so that each one is masked separately and a read at the end of the
    // image wraps correctly.
    return uint16_t(rom_window_readb<Base>(addr, p) | (rom_window_readb<Base>(addr + 1, p) << 8));
}
template <uint32_t Base> uint32_t rom_window_readl(uint32_t addr, void *p)
{
    return uint32_t(rom_window_readw<Base>(addr, p)) | (uint32_t(rom_window_readw<Base>(addr + 2, p)) << 16);
}
constexpr auto rom_readb = rom_window_readb<0xFC0000>;
constexpr auto rom_readw = rom_window_readw<0xFC0000>;
constexpr auto rom_readl = rom_window_readl<0xFC0000>;
constexpr auto romcs_readb = rom_window_readb<0xC0000>;
constexpr auto romcs_readw = rom_window_readw<0xC0000>;
constexpr auto romcs_readl = rom_window_readl<0xC0000>;

// Writes into C0000h-FFFFFh are dropped where register 49h protects the 32 KB block.
bool write_protected(uint32_t tested)
{
    if (tested < 0xC0000 || tested > 0xFFFFF)
        return false;
    // One bit per 32 KB: 0xD8000 lies 0x18000 above 0xC0000 and tests bit 3.
    return scat_regs[0x49] & (1 << ((tested - 0xC0000) / 0x8000));
}

// The EMS page register the index register 2xAh selects.
int ems_port_reg(bool sx)
{
    // The SCATsx has just the upper eight page registers; bits 0-1 and bit 6 of the index select
    // among them. Index 0x42 gives 0x18 | 2 | 4, register 30.
    return sx ? (0x18 | (scat_ems_reg_2xA & 3) | ((scat_ems_reg_2xA >> 4) & 4)) : (scat_ems_reg_2xA & 0x1F);
}

void ems_port_write(uint16_t port, uint8_t val)
{
    const bool sx = is_scatsx();
    const int e = ems_port_reg(sx);
    switch (port & 0xF) {
    case 0x8:
        scat_stat[e].regs_2x8 = val;
        // The pointer is refreshed here if the page is live; otherwise the new value takes effect
        // when the page is enabled.
        if ((scat_regs[0x4F] & 0x80) && (scat_stat[e].regs_2x9 & 0x80) && ems_made[e]) {
            mem_mapping_set_exec(&scat_ems_mapping[e], ems_exec(e));
            flushmmucache();
        }
        break;
    case 0x9:
        scat_stat[e].regs_2x9 = val;
        // Bit 7 swaps the EMS mapping and the plain window over the same addresses. One is
        // disabled before the other is enabled so that they do not both claim the range.
        if ((scat_regs[0x4F] & 0x80) && ems_made[e]) {
            if (val & 0x80) {
                window_enable(plain_window(e), false);
                mem_mapping_set_exec(&scat_ems_mapping[e], ems_exec(e));
                mem_mapping_enable(&scat_ems_mapping[e]);
            } else {
                mem_mapping_set_exec(&scat_ems_mapping[e], ram_exec(ems_window(e), 0x4000));
                mem_mapping_disable(&scat_ems_mapping[e]);
                window_enable(plain_window(e), true);
            }
            flushmmucache();
        }
        // Auto-increment happens after the high register is written, so 2x8h goes first. On the
        // SCATsx just bits 0-1 count: 0x83 wraps to 0x80.
        if (scat_ems_reg_2xA & 0x80) {
            const uint8_t mask = sx ? 0x03 : 0x1F;
            scat_ems_reg_2xA = uint8_t((scat_ems_reg_2xA & ~mask) | ((scat_ems_reg_2xA + 1) & mask));
        }
        break;
    case 0xA:
        scat_ems_reg_2xA = sx ? (val & 0xC3) : val;
        break;
    default:
        break;
    }
}

uint8_t ems_port_read(uint16_t port)
{
    const int e = ems_port_reg(is_scatsx());
    switch (port & 0xF) {
    case 0x8: return scat_stat[e].regs_2x8;
    case 0x9: return scat_stat[e].regs_2x9;
    case 0xA: return scat_ems_reg_2xA;
    default: return 0xFF;
    }
}

bool ems_port_answers(uint16_t port)
{
    // Bit 6 of register 4Fh turns the ports on, and bit 0 must equal port bit 4, which separates
    // 208h from 218h.
    return (scat_regs[0x4F] & 0x41) == (0x40 | ((port >> 4) & 1));
}

void shadow_states()
{
    // Registers 4Ah-4Ch hold one enable bit per 16 KB from 0xA0000, eight per register. Bit 0 of
    // 4Bh is therefore block 8, at 0xC0000. Without bit 2 or 3 of 4Dh they have no effect.
    if (scat_regs[0x4D] & 0x0C) {
        for (int k = 0; k < 24; k++) {
            const bool on = scat_regs[0x4A + k / 8] & (1 << (k & 7));
            mem_set_mem_state(0xA0000 + k * 0x4000, 0x4000, on ? 0x11 : 0x22);
        }
    } else {
        mem_set_mem_state(0xA0000, 0x60000, 0x22);
    }
}

void unimplemented_write(uint8_t)
{
    // The value is logged but not stored, so a later read returns the old content.
    pclog_limited("Attemped to write unimplemented SCAT register %02X at %04X:%04X\n", scat_index & 0xFF,
                  unsigned(cpu_state.seg_cs.seg), unsigned(cpu_state.pc & 0xFFFF));
}

// Some cases break to the common store at the end; others store early and return, because the
// update they trigger reads the new value from scat_regs.
void scat_regs_write(uint8_t val)
{
    const int idx = scat_index & 0xFF;
    const bool sx = is_scatsx();
    bool memmap = false;
    switch (idx) {
    case 0x01:
    case 0x41:
    case 0x44:
        break;
    case 0x46:
        // Bits 2-3 give a divider of 2, 4 or 8 for 1, 2 or 3, and 0 passes 0.
        cpu_set_nonturbo_divider((val & 0x0C) ? (1 << ((val >> 2) & 3)) : 0);
        break;
    case 0x48:
        scat_romcs_state_update(val);
        break;
    case 0x49:
        flushmmucache_cr3();
        break;
    case 0x4A:
    case 0x4B:
    case 0x4C:
        scat_regs[idx] = val;
        scat_shadow_state_update();
        return;
    case 0x4D:
        if (!sx) {
            cpu_waitstates = (val & 0x70) ? 2 : 1;
            cpu_update_waitstates();
        }
        scat_regs[idx] = val;
        scat_shadow_state_update();
        scat_memmap_state_update();
        return;
    case 0x4E: {
        // Early SCATs have no bit 6 and later ones read bit 7 as set, so the value is adjusted
        // before it is kept. R40 of 4 or more marks the later ones.
        uint8_t adj = val;
        if (!sx) {
            if (scat_regs[0x40] >= 4)
                adj |= 0x80;
            else
                adj &= ~0x40;
        }
        // Bits 6 and 7 steer the address translation, so a change in either forces new execute
        // pointers. The old value must be read before the store.
        const uint8_t old = scat_regs[0x4E];
        scat_set_xms_bound(uint8_t(val & (sx ? 0x1F : (scat_regs[0x40] >= 4 ? 0x4F : 0x0F))));
        mem_set_mem_state(0x40000, 0x60000, (adj & 0x20) ? 0x22 : 0x11);
        scat_regs[idx] = adj;
        if ((old ^ adj) & 0xC0)
            scat_memmap_state_update();
        flushmmucache();
        return;
    }
    case 0x4F:
        // Both bases are released before one is claimed, so moving the ports leaves no handler at
        // the old address.
        io_removehandler(0x208, 3, scat_read, nullptr, nullptr, scat_write, nullptr, nullptr, nullptr);
        io_removehandler(0x218, 3, scat_read, nullptr, nullptr, scat_write, nullptr, nullptr, nullptr);
        if (val & 0x40)
            io_sethandler((val & 1) ? 0x218 : 0x208, 3, scat_read, nullptr, nullptr, scat_write, nullptr,
                          nullptr, nullptr);
        // Stored before the EMS update, since get_scat_addr tests bit 7 of this register when the
        // execute pointers are computed.
        scat_regs[idx] = val;
        scat_set_global_EMS_state(val & 0x80);
        return;
    case 0x60:
        if (!sx) {
            unimplemented_write(val);
            return;
        }
        // Bit 3 keeps its current value whatever is written.
        val = uint8_t((val & ~0x08) | (scat_regs[0x60] & 0x08));
        break;
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
        if (!sx) {
            unimplemented_write(val);
            return;
        }
        break;
    default:
        unimplemented_write(val);
        return;
    }
    scat_regs[idx] = val;
    if (memmap)
        scat_memmap_state_update();
}

uint8_t scat_regs_read()
{
    const int idx = scat_index & 0xFF;
    const bool sx = is_scatsx();
    switch (idx) {
    case 0x45:
        // Bit 7 is the inverse of the NMI mask bit and bit 6 follows mem_a20_key bit 1; the other
        // six come from the stored register.
        return uint8_t(((nmi_mask & 0x80) | (scat_regs[0x45] & 0x3F) | ((mem_a20_key << 5) & 0x40)) ^ 0x80);
    case 0x46:
        // Divider bits 2-3 read as 0 while turbo is on.
        return cpu_get_turbo() ? (scat_regs[0x46] & 0xF3) : scat_regs[0x46];
    case 0x4D:
        if (sx)
            return scat_regs[0x4D];
        // Bits 4-6 do not read back as written: bit 4 reports whether wait states are in use, and
        // 5 and 6 read 0.
        return uint8_t((scat_regs[0x4D] & 0x8F) | (cpu_waitstates != 1 ? 0x10 : 0));
    case 0x4E:
        if (sx)
            return scat_regs[0x4E];
        return (scat_regs[0x40] & 0x0C) ? (scat_regs[0x4E] | 0x80) : (scat_regs[0x4E] & 0xAF);
    default:
        return scat_regs[idx];
    }
}

// The SCAT's bank by address for each memory configuration key.
int scat_bank(uint32_t a, int key)
{
    const int b5 = int(a / 0x80000), b21 = int(a / 0x200000);
    switch (key) {
    // Keys from 0x41 place the large banks first and slot smaller ones behind them. Here bank 1
    // takes the first 2 MB, bank 0 the 512 KB at 0x200000, and bank 2 the block at 0x280000, where
    // b5 is 5.
    case 0x41: return a < 0x200000 ? 1 : (b5 == 4 ? 0 : b5 - 3);
    case 0x42: return a < 0x400000 ? b21 + 1 : (b5 == 8 ? 0 : b5 - 6);
    case 0x43: return a <= 0x5FFFFF ? b21 + 1 : (b5 == 12 ? 0 : b5 - 9);
    case 0x44: return a < 0x200000 ? 2 : (a <= 0x2FFFFF ? b5 - 4 : b5 - 3);
    case 0x45: return a <= 0x3FFFFF ? b21 + 2 : (a <= 0x4FFFFF ? b5 - 8 : b5 - 6);
    default:
        // Remaining keys use equal banks, 2 MB or 512 KB each.
        return ((scat_regs[0x4E] & 0x40) || (scat_regs[0x4D] & 0x08)) ? int(a >> 21) : int(a >> 19);
    }
}

// Step 3 of both translations: the external RAS decoder and the bank fold.
bool apply_ras(int &f)
{
    // With the decoder present but register 4Eh bit 7 clear, just bank 3 responds, and it is
    // passed on as 7. In the opposite case banks 1-7 are folded by the table; bank 0 stays as it
    // is.
    if (!(scat_regs[0x4E] & 0x80) && external_is_RAS) {
        if (f != 3)
            return false;
        f = 7;
    } else if ((scat_regs[0x4E] & 0x80) && !external_is_RAS) {
        if (f)
            f = scat_bank_fold_map[f - 1];
    }
    return true;
}

uint32_t scat_translate(uint32_t a)
{
    const uint8_t R40 = scat_regs[0x40], R4D = scat_regs[0x4D], R4E = scat_regs[0x4E];
    const uint32_t M = uint32_t(mem_size);
    // The later revision's bit 6 selects a second set of layouts, kept apart from the first by
    // adding 0x40.
    const int key = ((R40 & 0x0C) && (R4E & 0x40)) ? (R4D & 0x0F) + 0x40 : (R4D & 0x0F);
    int f = scat_bank(a, key) & ((R4E & 0x80) ? 7 : 3);
    // Configuration 3 shows the 384 KB behind the adapter area at 1 MB. The exclusive-or reverses
    // the order of the 64 KB blocks: 0x100000 becomes offset 0x70000 of bank 1, RAM 0xF0000, and
    // 0x150000 becomes 0xA0000. The last 128 KB of the 512 KB block is left out.
    if (!(R4E & 0x40) && (R4D & 0x0F) == 3 && f == 2) {
        if ((a & 0x60000) != 0x60000 && M > 640) {
            a ^= 0x70000;
            f = 1;
        }
    }
    if (!apply_ras(f))
        return SCAT_UNMAPPED;
    const uint32_t uf = uint32_t(f);
    // Sizes with a 512 KB remainder put the small banks first. With one small bank, bank 1 starts
    // at 0x200000 - 0x180000 = 0x80000; otherwise two small banks precede bank 2, at 0x400000 -
    // 0x300000 = 0x100000.
    if ((R40 & 0x0C) && M > 2048 && (M & 0x600)) {
        const uint32_t X = (a & 0x1FFFFF) | (uf << 21);
        if ((M & 0x600) == 0x200)
            return f ? X - 0x180000 : (a & 0x7FFFF);
        return f > 1 ? X - 0x300000 : ((a & 0x7FFFF) | (uf << 19));
    }
    uint32_t o, r;
    // o counts 2 MB banks, r 512 KB banks and q, below, 128 KB banks. Small memories are treated
    // as 512 KB banks throughout.
    if (M <= ((R40 & 0x0C) ? 2048u : 4096u) && (!(R4D & 0x08) || external_is_RAS)) {
        o = 0;
        r = M / 512;
    } else {
        o = M / 2048;
        r = (M / 512) & 3;
    }
    const uint32_t q = (M / 128) & 3;
    // On 640 KB, o is 0 and r and q are 1. Bank 1 is then the 128 KB bank, placed at 0x80000 and
    // repeated through its 512 KB range. Banks past the last one get offsets beyond the RAM, which
    // the access handlers reject.
    if (uf >= o) {
        const bool top = uf >= o + r + q;
        if (o < 1 || !top) {
            if (uf < o + r || top)
                return (o << 21) | (a & 0x7FFFF) | ((uf - o) << 19);
            return (o << 21) | (a & 0x1FFFF) | (r << 19) | ((uf - o - r) << 17);
        }
    }
    return (a & 0x1FFFFF) | (uf << 21);
}

// The SCAT SX's address layouts (R4Dh bits 0-4): the bank an address falls in and its row
// and column bits within the bank, before the bank's RAS line and the memory size apply.
struct scatsx_cell_t {
    // Still unmasked here; scatsx_translate cuts it to two or three bits.
    int bank;
    uint32_t row; // the address bits that select the row and column (shifted per layout)
    bool unmapped;
};

// Splits an address by layout number into bank and row. c10, c11 and m2 are the address bits that
// choose a bank when two or four banks are interleaved, and the shift for the row skips them. Rows
// keep surplus high bits, which scatsx_translate masks to suit the bank size.
scatsx_cell_t scatsx_decode(uint32_t a, int l, bool r4e7)
{
    const uint32_t b5 = a / 0x80000, b21 = a / 0x200000, b23 = a / 0x800000;
    const uint32_t c10 = (a >> 10) & 1, c11 = (a >> 11) & 1, m2 = (a >> 11) & 3;
    uint32_t u = a >> 12;
    int b = 0;
    uint32_t B;
    switch (l) {
    case 0:
    case 1:
        b = int(b5);
        u = (a >> 10) & 0x1FF;
        break;
    case 2:
    case 4:
        u = a >> 10;
        b = int(b5);
        // The first two 512 KB banks are interleaved on bit 10: 0x400 is bank 1 row 0 and 0x800 is
        // bank 0 row 1. Later banks are addressed straight.
        if (!(b5 & (r4e7 ? 6 : 2))) {
            b = int(c10);
            u = a >> 11;
        }
        break;
    case 3: {
        const uint32_t E = b5 & (r4e7 ? 7 : 3);
        // The first 1 MB is interleaved. In the third 512 KB block the lower 384 KB is turned back
        // onto 0xA0000-0xFFFFF: 0x100000 yields the row of 0xF0000.
        if (E <= 1) {
            b = int(c10);
            u = a >> 11;
        } else if ((a & 0x60000) == 0x60000 || E != 2) {
            b = int(b5);
            u = a >> 10;
        } else {
            b = int(c10);
            u = (a ^ 0x1F0000) >> 11;
        }
        break;
    }
    case 5:
        if (r4e7 && (b5 & 4)) {
            b = int(b5);
            u = a >> 10;
        } else {
            // Four-way interleave on bits 10-11, with the row above them at bit 12.
            b = int((a >> 10) & 3);
        }
        break;
    case 6:
        if (a < 0x100000) {
            b = int(c10);
            u = a >> 11;
        } else {
            B = a - 0x100000;
            b = int(B >> 21) + 2;
            u = B >> 11;
        }
        break;
    case 7:
    case 15:
        if (a < 0x100000) {
            b = int(c10);
            u = a >> 11;
        } else if (a < 0x500000) {
            // The 4 MB after the first 1 MB is a pair of banks interleaved on bit 11. Subtracting
            // 256 from the row takes away the 1 MB start, as 0x100000 >> 12 is 256.
            b = int(c11) + 2;
            u = (a >> 12) - 256;
        } else {
            B = a - 0x500000;
            b = int(B >> 21) + 4;
            u = B >> 11;
        }
        break;
    case 8:
        if (a > 0x1FFFFF) {
            // Bank 1 fills the first 2 MB, so the 512 KB bank 0 comes after it, followed by bank
            // 2.
            b = b5 == 4 ? 0 : int(b5) - 3;
            u = a >> 10;
        } else {
            b = 1;
            u = a >> 11;
        }
        break;
    case 9:
        if (a < 0x400000) {
            b = int(c11) + 1;
        } else {
            b = b5 == 8 ? 0 : int(b5) - 6;
            u = a >> 10;
        }
        break;
    case 10:
        if (a <= 0x3FFFFF) {
            b = int(c11) + 1;
        } else if (a > 0x5FFFFF) {
            b = b5 == 12 ? 0 : int(b5) - 9;
            u = a >> 10;
        } else {
            b = 3;
            u = a >> 11;
        }
        break;
    case 11:
        b = int(b21);
        u = a >> 11;
        break;
    case 12:
    case 13:
        if (b21 & (r4e7 ? 6 : 2)) {
            b = int(b21);
            u = a >> 11;
        } else {
            b = int(c11);
        }
        break;
    case 14:
    case 19:
        if (r4e7 && (b21 & 4)) {
            b = int(b21);
            u = a >> 11;
        } else {
            b = int(m2);
            u = a >> 13;
        }
        break;
    case 16:
    case 17:
        if (a < 0x100000) {
            b = int(c10);
            u = a >> 11;
        } else if (a < 0x500000) {
            b = int(c11) + 2;
            u = (a >> 12) - 256;
        } else if (a <= 0x8FFFFF) {
            // The second interleaved 4 MB starts at 5 MB and uses banks 4 and 5; above 9 MB single
            // 2 MB banks continue from 6.
            B = a - 0x500000;
            b = int(4 | ((B >> 11) & 1));
            u = B >> 12;
        } else {
            B = a - 0x900000;
            b = int(B >> 21) + 6;
            u = B >> 11;
        }
        break;
    case 18:
        if (a < 0x100000) {
            b = int(c10);
            u = a >> 11;
        } else if (a > 0x4FFFFF) {
            b = int(m2) + 4;
            u = (a - 0x500000) >> 13;
        } else {
            b = int(c11) + 2;
            u = (a >> 12) - 256;
        }
        break;
    case 20:
    case 21:
        if (!(a & 0x800000)) {
            b = int(m2);
            u = a >> 13;
        } else if ((b21 & 7) > 5) {
            b = int(m2) + 6;
            u = (a >> 13) - 1536;
        } else {
            B = a - 0x800000;
            b = int(4 | ((B >> 11) & 1));
            u = B >> 12;
        }
        break;
    case 22:
        // Bits 11-12 pick one of four banks, and address bit 23 picks the upper group of four.
        b = int(m2 | (b21 & 4));
        u = a >> 13;
        break;
    case 23:
        // With the external decoder present, half of each 4 KB does not respond in layouts 23 to
        // 25.
        if (!c11 && external_is_RAS)
            return {0, 0, true};
        if (a < 0x100000) {
            b = int(c10);
            u = a >> 11;
        } else {
            b = int((a - 0x100000) >> 23) + 2;
            u = (a >> 12) - 256;
        }
        break;
    case 24:
        if (!c11 && external_is_RAS)
            return {0, 0, true};
        if (a <= 0x7FFFFF) {
            b = 1;
        } else if (b21 == 4) {
            b = 0;
            u = a >> 11;
        } else {
            b = int(b21) - 3;
            u = a >> 11;
        }
        break;
    case 25:
        if (!c11 && external_is_RAS)
            return {0, 0, true};
        if (a & 0x1000000) {
            b = int(b23);
        } else {
            b = int((a >> 12) & 1);
            u = a >> 13;
        }
        break;
    default:
        b = int(b23);
        u = (a >> 12) & 0x7FF;
        break;
    }
    return {b, u, false};
}

// Turns the bank and row from scatsx_decode into a RAM offset for the fitted memory size. When
// layout and size match, the result packs the banks without gaps; when they do not, addresses
// alias or fall beyond the RAM, as the access handlers then check.
uint32_t scatsx_translate(uint32_t a)
{
    const uint8_t R4D = scat_regs[0x4D], R4E = scat_regs[0x4E];
    const uint32_t M = uint32_t(mem_size);
    const int l = R4D & 0x1F;
    const bool r4e7 = R4E & 0x80;
    const scatsx_cell_t cell = scatsx_decode(a, l, r4e7);
    if (cell.unmapped)
        return SCAT_UNMAPPED;
    int b = cell.bank;
    const uint32_t u = cell.row;

    b &= r4e7 ? 7 : 3;
    // Tested before the RAS step, because apply_ras would otherwise change bank 3 into another
    // number.
    if (l > 22 && b == 3)
        return SCAT_UNMAPPED;
    if (!apply_ras(b))
        return SCAT_UNMAPPED;

    const uint32_t ub = uint32_t(b);
    // Candidate offsets are computed up front and the size switch picks one. P2 treats the bank as
    // a 2 MB unit, Rb as 512 KB and P4 as 8 MB. N leaves bit 11 free for a pair of banks, and K
    // leaves bits 11-12 free for a group of four.
    const uint32_t G = u & 0x3FF, H = a & 0x7FF, I = a & 0x3FF;
    const uint32_t P2 = (G << 11) | H | (ub << 21);
    const uint32_t Rr = ((u << 10) & 0x7FC00) | I;
    const uint32_t Rb = (ub << 19) | Rr;
    const uint32_t P4 = ((u << 12) & 0x7FFFFF) | (a & 0xFFF) | (ub << 23);
    const uint32_t N = (G << 12) | H;
    const uint32_t O = (ub & 1) << 11;
    const uint32_t P = N | O;
    const uint32_t K = (G << 13) | H;
    const uint32_t L = K | ((ub & 3) << 11);
    const uint32_t J = (ub & 4) << 21;
    const uint32_t S2 = (G << 11) | H;
    const bool Q = l > 24;
    const bool R = !(l == 8 || l == 9 || l == 10 || l == 24);
    // A pair of 512 KB banks interleaved on bit 10. In layout 2, address 0xC00 is bank 1 row 1 and
    // gives 0x800 | 0x400, the same address again.
    const uint32_t Bk = I | ((u << 11) & 0xFF800) | (ub << 10);
    const bool ext = external_is_RAS != 0;

    // One 512 KB bank followed by 2 MB banks: bank 1 begins at 0x200000 - 0x180000 = 0x80000,
    // directly after bank 0.
    auto m2560 = [&] { return b != 0 ? P2 - 0x180000 : Rr; };
    auto m8192 = [&] { return b < 4 ? (K | (ub << 11)) : P2; };
    auto m11264 = [&] { return b < 2 ? Bk : (b < 6 ? P + 0x100000 : P2 - 0x300000); };
    auto m14336 = [&] { return b <= 3 ? (K | (ub << 11)) : (b > 5 ? P2 : (J | P)); };

    switch (M) {
    case 1024:
    case 1536: return b < 2 ? Bk : Rb;
    case 2048:
        if (l != 5)
            return P2;
        return b > 3 ? Rb : (I | ((u << 12) & 0x1FF000) | (ub << 10));
    case 2560: return m2560();
    // Banks 0 and 1 fill the first 1 MB, and bank 2 follows at 0x400000 - 0x300000 = 0x100000.
    case 3072: return b < 2 ? Bk : P2 - 0x300000;
    case 4096:
    case 6144: return b < 2 ? ((ub << 11) | N) : P2;
    case 4608:
        // Layouts 8, 9, 10 and 24 come here: bank 0 is 512 KB, banks 1 and 2 form an interleaved 4
        // MB from 0x80000, and bank 3 follows at 0x180000 + 0x300000 = 0x480000.
        if (!Q && !R) {
            if (b == 0)
                return Rr;
            if (b <= 2)
                return (N | ((ub - 1) << 11)) + 0x80000;
            return Rb + 0x300000;
        }
        return m2560();
    case 5120:
    case 7168: return b < 2 ? Bk : (b > 3 ? P2 - 0x300000 : P + 0x100000);
    case 6656:
        if (Q || R) {
            if (b == 0)
                return Rr;
            if (b == 1)
                return S2 + 0x80000;
            // The sum and mask cancel the bank number for 2 and 3, so that pair starts at
            // 0x280000, right after the 512 KB and 2 MB banks.
            return (O | (G << 12) | ((ub * 0x200000 + 0xC00000) & 0xC00000)) + H + 0x280000;
        }
        if (b == 0)
            return Rr;
        if (b <= 2)
            return (N | ((ub - 1) << 11)) + 0x80000;
        if (b == 3)
            return S2 + 0x480000;
        return Rb + 0x480000;
    case 8192: return m8192();
    case 9216:
        if (b < 2)
            return Bk;
        // Without the external decoder the third bank is an 8 MB one, which starts at 0x1000000 -
        // 0xF00000 = 0x100000.
        return !ext ? P4 - 0xF00000 : m11264();
    case 10240:
        if (!ext)
            return b != 0 ? P4 - 0x600000 : S2;
        return m8192();
    case 11264: return m11264();
    case 12288:
        if (!ext)
            return b < 2 ? ((ub << 11) | N) : P4 - 0xC00000;
        return m14336();
    case 13312: return b < 2 ? Bk : (b > 3 ? L + 0x500000 : P + 0x100000);
    case 14336: return m14336();
    case 16384:
        if (ext)
            return J | L;
        // Two 8 MB banks interleaved on bit 12.
        return b < 2 ? (((u << 13) & 0xFFFFFF) | (a & 0xFFF) | (ub << 12)) : P4;
    default:
        if (M >= 2048 && (M & 0x600) != 0x200) {
            if (M > 2048)
                return (l <= 22 || M <= 8191) ? P2 : P4;
            if ((R4D & 0x1E) >= 6)
                return P2;
        }
        return Rb;
    }
}

} // namespace

uint32_t get_scat_addr(uint32_t addr, scat_t *page)
{
    // Paging needs the global enable and the page's own bit 7; a null page means a plain window.
    // Register 2x9h supplies bits 22-23 and 2x8h bits 14-21: 0x80 and 0x48 give 0x120000. The
    // paged address still goes through the DRAM translation.
    if (page && (scat_regs[0x4F] & 0x80) && (page->regs_2x9 & 0x80))
        addr = (uint32_t(page->regs_2x9 & 3) << 22) | (uint32_t(page->regs_2x8) << 14) | (addr & 0x3FFF);
    return is_scatsx() ? scatsx_translate(addr) : scat_translate(addr);
}

uint8_t mem_read_scatb(uint32_t addr, void *p)
{
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    return a < ram_bytes() ? ram[a] : 0xFF;
}

uint16_t mem_read_scatw(uint32_t addr, void *p)
{
    if ((addr & 0x3FFF) == 0x3FFF)
        pclog_limited("mem_read_scatw(%08X, %p) called.\n", addr, p);
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    // The second test is safe from wrapping because the first has ruled out offsets beyond the
    // RAM. The start alone is translated, so the bytes are taken as adjacent in RAM.
    if (a >= ram_bytes() || ram_bytes() - a < 2)
        return 0xFFFF;
    uint16_t v;
    memcpy(&v, ram + a, 2);
    return v;
}

uint32_t mem_read_scatl(uint32_t addr, void *p)
{
    if ((addr & 0x3FFF) > 0x3FFC)
        pclog_limited("mem_read_scatl(%08X, %p) called.\n", addr, p);
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    if (a >= ram_bytes() || ram_bytes() - a < 4)
        return 0xFFFFFFFF;
    uint32_t v;
    memcpy(&v, ram + a, 4);
    return v;
}

void mem_write_scatb(uint32_t addr, uint8_t val, void *p)
{
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    // Protection is checked on the RAM offset for EMS pages and on the CPU address for plain
    // windows.
    if (write_protected(p ? a : addr) || a >= ram_bytes())
        return;
    mem_write_ramb_page(a, val, &pages[a >> 12]);
}

void mem_write_scatw(uint32_t addr, uint16_t val, void *p)
{
    if ((addr & 0x3FFF) == 0x3FFF)
        pclog_limited("mem_write_scatw(%08X, %04X, %p) called.\n", addr, val, p);
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    if (write_protected(p ? a : addr) || a >= ram_bytes() || ram_bytes() - a < 2)
        return;
    mem_write_ramw_page(a, val, &pages[a >> 12]);
}

void mem_write_scatl(uint32_t addr, uint32_t val, void *p)
{
    if ((addr & 0x3FFF) > 0x3FFC)
        pclog_limited("mem_write_scatl(%08X, %08X, %p) called.\n", addr, val, p);
    const uint32_t a = get_scat_addr(addr, static_cast<scat_t *>(p));
    if (write_protected(p ? a : addr) || a >= ram_bytes() || ram_bytes() - a < 4)
        return;
    mem_write_raml_page(a, val, &pages[a >> 12]);
}

void scat_romcs_state_update(uint8_t val)
{
    // Bits 0-3 each switch 32 KB of ROM from 0xC0000, held as two 16 KB mappings. Bits 4-7 do the
    // same for pairs of bios_mapping.
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 2; j++) {
            mem_mapping_t *m = &scat_low_ROMCS_mapping[i * 2 + j];
            if (val & (1 << i))
                mem_mapping_enable(m);
            else
                mem_mapping_disable(m);
        }
    }
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 2; j++) {
            mem_mapping_t *m = &bios_mapping[i * 2 + j];
            if (val & (1 << (i + 4)))
                mem_mapping_enable(m);
            else
                mem_mapping_disable(m);
        }
    }
}

void scat_shadow_state_update()
{
    shadow_states();
    flushmmucache();
}

void scat_set_xms_bound(uint8_t code)
{
    const bool sx = is_scatsx();
    const uint8_t R40 = scat_regs[0x40], R4D = scat_regs[0x4D];
    const uint32_t def = R40 > 3 ? 0xFE0000 : 0xFC0000;
    static const uint32_t scat_bounds[16] = {0,        0x100000, 0x140000, 0x180000, 0x200000, 0x300000,
                                             0x400000, 0x600000, 0x800000, 0xA00000, 0xC00000, 0xE00000,
                                             0,        0,        0,        0};
    static const uint32_t scatsx_bounds[16] = {0,        0x100000, 0x140000, 0x180000, 0x200000, 0x300000,
                                               0x400000, 0x500000, 0x700000, 0x800000, 0x900000, 0xA00000,
                                               0xB00000, 0xC00000, 0xD00000, 0xF00000};
    // A zero entry, code 0 included, stands for no limit below the ROM area, which starts lower on
    // early SCATs.
    uint32_t bound = (sx ? scatsx_bounds : scat_bounds)[code & 0x0F];
    if (!bound)
        bound = def;
    scat_xms_bound = bound;
    const uint32_t M = ram_bytes();

    const bool remap384 = sx ? ((R4D & 0x1F) == 3) : (!(code & 0x40) && (R4D & 0x0F) == 3);
    if (remap384) {
        // Under configuration 3 the extended RAM is the remapped 384 KB, so it ends at 0x160000. A
        // bound inside it splits the block: 0x140000 leaves 256 KB in RAM state and puts 128 KB in
        // the other.
        if (!(code & 0x0F) || bound > 0x160000) {
            scat_xms_bound = 0x160000;
            mem_set_mem_state(0x100000, 0x60000, 0x11);
        } else if (bound > 0x100000) {
            mem_set_mem_state(0x100000, bound - 0x100000, 0x11);
            mem_set_mem_state(bound, 0x160000 - bound, 0x22);
        } else {
            mem_set_mem_state(0x100000, 0x60000, 0x22);
        }
    } else {
        if (bound > 0x100000)
            mem_set_mem_state(0x100000, bound - 0x100000, 0x11);
        // RAM beyond the bound gets the other state; starting at 1 MB or higher keeps this clear
        // of the shadow area.
        const uint32_t from = std::max<uint32_t>(bound, 0x100000);
        if (M > from)
            mem_set_mem_state(from, M - from, 0x22);
    }

    // The last 512 KB block is shortened so that it stops where the high ROM mapping begins, at
    // 0xFE0000 or 0xFC0000.
    mem_mapping_set_addr(&scat_low_mapping[31], 0xF80000, R40 > 3 ? 0x60000 : 0x40000);
    if (sx) {
        // On the SCATsx the lower 128 KB of the high ROM can be switched off with bit 4 of the
        // code.
        for (int i = 0; i < 8; i++) {
            if (code & 0x10)
                mem_mapping_disable(&scat_high_mapping[i]);
            else
                mem_mapping_enable(&scat_high_mapping[i]);
        }
    }
}

// Recomputes each execute pointer from the current translation, then decides which mappings are
// on. Call it after registers 4Dh or 4Eh, or external_is_RAS, have changed.
void scat_memmap_state_update()
{
    const bool sx = is_scatsx();
    const uint8_t R4D = scat_regs[0x4D], R4E = scat_regs[0x4E];

    for (int w = 0; w < 44; w++) {
        if (!window_made[w])
            continue;
        const uint32_t base = 0x40000 + w * 0x4000;
        mem_mapping_set_exec(&scat_4000_EFFF_mapping[w], ram_exec(get_scat_addr(base, nullptr), 0x4000));
    }
    mem_mapping_set_exec(&scat_low_mapping[0], ram_exec(get_scat_addr(0, nullptr), scat_low_mapping[0].size));
    mem_mapping_set_exec(&scat_low_mapping[1], ram_exec(get_scat_addr(0xF0000, nullptr), 0x10000));
    for (int i = 2; i < 32; i++)
        mem_mapping_set_exec(&scat_low_mapping[i],
                             ram_exec(get_scat_addr(scat_low_mapping[i].base, nullptr), scat_low_mapping[i].size));

    int n;
    bool mid_on;
    if (!sx) {
        n = scat_max_map[(R4E >> 6) & 1][R4D & 0x0F];
        mid_on = (R4D & 0x0C) || (R4E & 0x40);
    } else {
        const int l = R4D & 0x1F;
        n = (l == 0 || l > 25) ? 0 : scatsx_max_map[l];
        mid_on = l == 2 || l > 3;
    }
    for (int i = 0; i < 32; i++) {
        if (i < n)
            mem_mapping_enable(&scat_low_mapping[i]);
        else
            mem_mapping_disable(&scat_low_mapping[i]);
    }
    // A0000h-CFFFFh: windows 24-35.
    for (int w = 24; w < 36; w++)
        window_enable(w, mid_on);

    const int config = sx ? (R4D & 0x1F) : (R4D & 0x0F);
    if (!sx && (R4E & 0x40)) {
        for (mem_mapping_t &m : scat_remap_mapping)
            mem_mapping_disable(&m);
        mem_mapping_enable(&scat_low_mapping[2]);
    } else if (config == 3) {
        // Entry 2 covers 0x100000-0x17FFFF and would overlap the six remap windows. Each window
        // needs its own pointer because the translation reverses the order of the 64 KB blocks.
        mem_mapping_disable(&scat_low_mapping[2]);
        for (int i = 0; i < 6; i++) {
            mem_mapping_set_exec(&scat_remap_mapping[i],
                                 ram_exec(get_scat_addr(0x100000 + i * 0x10000, nullptr), 0x10000));
            mem_mapping_enable(&scat_remap_mapping[i]);
        }
    } else {
        for (mem_mapping_t &m : scat_remap_mapping)
            mem_mapping_disable(&m);
        if (sx ? (R4D & 0x1C) != 0 : (R4D & 0x0F) > 4)
            mem_mapping_enable(&scat_low_mapping[2]);
    }

    // Runs last because it settles the windows that share addresses with EMS pages, which the
    // steps above leave untouched, and flushes the address cache.
    scat_set_global_EMS_state(scat_regs[0x4F] & 0x80);
}

void scat_set_global_EMS_state(int enabled)
{
    const bool sx = is_scatsx();
    const int c = sx ? (scat_regs[0x4D] & 0x1F) : ((scat_regs[0x4D] & 0x0F) + ((scat_regs[0x4E] & 0x40) ? 0x10 : 0));
    for (int n = sx ? 24 : 0; n < 32; n++) {
        if (!ems_made[n])
            continue;
        const uint32_t w = ems_window(n);
        // Each page shows either its EMS mapping or its plain window. A page not in use restores
        // the window just if the memory configuration c covers that range.
        if (enabled && (scat_stat[n].regs_2x9 & 0x80)) {
            window_enable(plain_window(n), false);
            mem_mapping_set_exec(&scat_ems_mapping[n], ems_exec(n));
            mem_mapping_enable(&scat_ems_mapping[n]);
        } else {
            mem_mapping_set_exec(&scat_ems_mapping[n], ram_exec(w, 0x4000));
            mem_mapping_disable(&scat_ems_mapping[n]);
            bool on;
            if (n < 24)
                on = c > 1 || (n < 16 && c == 1);
            else
                on = c > 3 || (sx && c == 2);
            window_enable(plain_window(n), on);
        }
    }
    flushmmucache();
}

uint8_t scat_read(uint16_t port, void *)
{
    switch (port) {
    case 0x22: return 0xFF;
    case 0x23: return scat_regs_read();
    case 0x92: return scat_port_92;
    default:
        if (!ems_port_answers(port))
            return 0xFF;
        return ems_port_read(port);
    }
}

void scat_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x22:
        scat_index = val;
        break;
    case 0x23:
        scat_regs_write(val);
        break;
    case 0x92:
        if ((val & 2) != (mem_a20_alt & 2)) {
            mem_a20_alt = val & 2;
            mem_a20_recalc();
        }
        if ((val & 1) && !(scat_port_92 & 1)) {
            softresetx86();
            cpu_set_edx();
        }
        scat_port_92 = val;
        break;
    default:
        // Checked again on each access, so that the register and not just the I/O handler decides
        // whether a port answers.
        if (ems_port_answers(port))
            ems_port_write(port, val);
        break;
    }
}

namespace {

// Forgets the claims of a previous build (no stale handler or execute pointer survives).
template <size_t N> void forget(mem_mapping_t (&maps)[N])
{
    for (mem_mapping_t &m : maps) {
        mem_mapping_remove(&m);
        m = mem_mapping_t{};
    }
}

void scat_common_init(bool sx, bool later_rev)
{
    forget(scat_low_mapping);
    forget(scat_4000_EFFF_mapping);
    forget(scat_ems_mapping);
    forget(scat_high_mapping);
    forget(scat_low_ROMCS_mapping);
    forget(scat_remap_mapping);
    io_sethandler(0x22, 2, scat_read, nullptr, nullptr, scat_write, nullptr, nullptr, nullptr);
    io_sethandler(0x92, 1, scat_read, nullptr, nullptr, scat_write, nullptr, nullptr, nullptr);

    // Registers not listed below read FFh.
    memset(scat_regs, 0xFF, sizeof(scat_regs));
    scat_regs[0x01] = 0x00;
    if (!sx) {
        scat_regs[0x40] = later_rev ? 0x04 : 0x01;
        scat_regs[0x41] = 0x02;
        scat_regs[0x44] = 0x80;
        // Bit 4 mirrors the wait states already set in the CPU, as scat_regs_read reports them.
        scat_regs[0x4D] = cpu_waitstates == 1 ? 0x02 : 0x12;
    } else {
        scat_regs[0x40] = 0x13;
        scat_regs[0x41] = 0x06;
        scat_regs[0x44] = 0x00;
        scat_regs[0x4D] = 0x01;
        scat_regs[0x60] = scat_regs[0x61] = scat_regs[0x62] = 0x00;
        scat_regs[0x63] = 0x08;
        scat_regs[0x64] = 0x03;
    }
    scat_regs[0x45] = 0x37;
    scat_regs[0x46] = 0x00;
    scat_regs[0x48] = 0xC0;
    scat_regs[0x49] = scat_regs[0x4A] = scat_regs[0x4B] = scat_regs[0x4C] = 0x00;
    scat_regs[0x4E] = scat_regs[0x4F] = 0x00;
    scat_index = 0;
    scat_port_92 = 0;
    scat_ems_reg_2xA = 0;

    mem_mapping_disable(&ram_low_mapping);
    mem_mapping_disable(&ram_mid_mapping);
    mem_mapping_disable(&ram_high_mapping);
    for (int i = 0; i < 4; i++)
        mem_mapping_disable(&bios_mapping[i]);

    const uint8_t R40 = scat_regs[0x40];
    // The SCAT stops this mapping at 256 KB because EMS windows begin at 0x40000. The SCATsx has
    // none below 0xD0000, so it runs to 512 KB and the plain windows start at 16.
    mem_mapping_add(&scat_low_mapping[0], 0, sx ? 0x80000 : 0x40000, mem_read_scatb, mem_read_scatw,
                    mem_read_scatl, mem_write_scatb, mem_write_scatw, mem_write_scatl, ram,
                    MEM_MAPPING_INTERNAL, nullptr);
    mem_mapping_add(&scat_low_mapping[1], 0xF0000, 0x10000, mem_read_scatb, mem_read_scatw, mem_read_scatl,
                    mem_write_scatb, mem_write_scatw, mem_write_scatl, ram_exec(0xF0000, 0x10000),
                    MEM_MAPPING_INTERNAL, nullptr);
    for (int i = 2; i < 32; i++) {
        const uint32_t base = 0x100000 + uint32_t(i - 2) * 0x80000;
        mem_mapping_add(&scat_low_mapping[i], base, 0x80000, mem_read_scatb, mem_read_scatw, mem_read_scatl,
                        mem_write_scatb, mem_write_scatw, mem_write_scatl, ram_exec(base, 0x80000),
                        MEM_MAPPING_INTERNAL, nullptr);
    }
    mem_mapping_set_addr(&scat_low_mapping[31], 0xF80000, R40 > 3 ? 0x60000 : 0x40000);

    memset(window_made, 0, sizeof(window_made));
    for (int w = sx ? 16 : 0; w < 44; w++) {
        const uint32_t base = 0x40000 + w * 0x4000;
        mem_mapping_add(&scat_4000_EFFF_mapping[w], base, 0x4000, mem_read_scatb, mem_read_scatw,
                        mem_read_scatl, mem_write_scatb, mem_write_scatw, mem_write_scatl, ram_exec(base, 0x4000),
                        MEM_MAPPING_INTERNAL, nullptr);
        window_made[w] = true;
        mem_mapping_enable(&scat_4000_EFFF_mapping[w]);
    }

    for (int i = 0; i < 8; i++) {
        mem_mapping_add(&scat_low_ROMCS_mapping[i], 0xC0000 + i * 0x4000, 0x4000, romcs_readb, romcs_readw,
                        romcs_readl, mem_write_null, mem_write_nullw, mem_write_nulll,
                        rom + ((i * 0x4000) & biosmask), MEM_MAPPING_EXTERNAL | MEM_MAPPING_ROM, nullptr);
        mem_mapping_disable(&scat_low_ROMCS_mapping[i]);
    }

    memset(ems_made, 0, sizeof(ems_made));
    for (int n = 0; n < 32; n++) {
        scat_stat[n].regs_2x8 = 0xFF;
        scat_stat[n].regs_2x9 = 0x03;
        if (sx && n < 24)
            continue;
        const uint32_t w = ems_window(n);
        // The context is the page's register pair; being non-null, it is what makes get_scat_addr
        // apply paging for this mapping.
        mem_mapping_add(&scat_ems_mapping[n], w, 0x4000, mem_read_scatb, mem_read_scatw, mem_read_scatl,
                        mem_write_scatb, mem_write_scatw, mem_write_scatl, ram_exec(w, 0x4000), 0,
                        &scat_stat[n]);
        ems_made[n] = true;
        if (sx)
            mem_mapping_disable(&scat_ems_mapping[n]);
    }

    // Later SCATs leave out the first eight entries, so their high ROM starts at 0xFE0000 instead
    // of 0xFC0000.
    const int first_high = (!sx && R40 > 3) ? 8 : 0;
    for (int i = first_high; i < 16; i++) {
        const uint32_t base = 0xFC0000 + i * 0x4000;
        mem_mapping_add(&scat_high_mapping[i], base, 0x4000, rom_readb, rom_readw, rom_readl, mem_write_null,
                        mem_write_nullw, mem_write_nulll, rom + ((i * 0x4000) & biosmask), 0, nullptr);
    }

    for (int i = 0; i < 6; i++) {
        const uint32_t base = 0x100000 + i * 0x10000;
        uint8_t *exec = mem_size >= 1024 ? ram_exec(get_scat_addr(base, nullptr), 0x10000) : nullptr;
        mem_mapping_add(&scat_remap_mapping[i], base, 0x10000, mem_read_scatb, mem_read_scatw, mem_read_scatl,
                        mem_write_scatb, mem_write_scatw, mem_write_scatl, exec, MEM_MAPPING_INTERNAL, nullptr);
    }

    const int M = mem_size;
    if (!sx) {
        if (R40 > 3)
            external_is_RAS = 1;
        else
            external_is_RAS = (M / 2048 + ((M / 512) & 3) + ((M / 128) & 3)) > 4;
    } else {
        // The clamp keeps sizes above 16 MB on the last table entry.
        external_is_RAS = scatsx_external_is_RAS[std::clamp(M / 512, 0, 32)];
    }

    // These calls bring mapping states in line with the reset registers. They must follow the
    // choice of external_is_RAS, since the execute pointers computed here depend on it.
    scat_set_xms_bound(0);
    scat_memmap_state_update();
    shadow_states();
    flushmmucache();
}

} // namespace

void scat_init(bool later_rev)
{
    scat_common_init(false, later_rev);
}

void scatsx_init()
{
    scat_common_init(true, false);
}
