// VLSI SCAMP: configuration and EMS registers, shadow RAM and the DRAM bank mirroring that the
// BIOS uses to size the fitted modules.
#include "machines/scamp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "cpu/cpu.h"

// Emulates the memory side of the controller: configuration writes are stored and, for some
// registers, rebuild the mappings that depend on them. scamp_init must run first; it picks the
// fitted DRAM layout from mem_size and creates the mappings, and scamp_write then calls
// bank_remap, shadow_recalc, recalc_ems or top_of_memory as registers change. The access handlers
// take a bank or page number from their context pointer and look up bases, shifts and masks in
// this one record. When the programmed RAM map differs from the fitted one, bank accesses pass
// through index functions that reproduce the resulting aliases.
scamp_t scamp;

namespace {

// size is the bank's span in bytes, mask covers the row bits and also yields the column mask, and
// row_shift is where the row starts, one bit higher in use when interleaved. Type 3 has 10 row
// bits above 11 column bits, which gives 0x200000 bytes.
struct module_type_t {
    uint32_t size;
    uint32_t mask;
    int row_shift;
    int interleaved;
};
constexpr module_type_t module_types[7] = {
    {0, 0, 0, 0},
    {0x80000, 0x1FF, 10, 0},
    {0x100000, 0x1FF, 10, 1},
    {0x200000, 0x3FF, 11, 0},
    {0x400000, 0x3FF, 11, 1},
    {0x800000, 0x7FF, 12, 0},
    {0x1000000, 0x7FF, 12, 1},
};

// rammap is the register 3 code at which the programmed layout equals the fitted one; bank holds
// indexes into module_types, 0 for an empty bank. Rows must agree with the rammap table below:
// 5120 KB has code 13, and entry 13 there is {2, 4}.
struct ram_config_t {
    int nominal_kb;
    int rammap;
    int bank[2];
};
constexpr ram_config_t ram_configs[11] = {
    {512, 0, {1, 0}},   {1024, 1, {2, 0}},  {1536, 2, {2, 1}},  {2048, 3, {2, 2}},
    {3072, 12, {2, 3}}, {4096, 5, {4, 0}},  {5120, 13, {2, 4}}, {6144, 6, {4, 3}},
    {8192, 7, {4, 4}},  {12288, 14, {4, 5}}, {16384, 9, {6, 0}},
};

// Programmed types of bank 0 and bank 1 for each RAM map code.
constexpr int rammap[16][2] = {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {4, 0}, {4, 3}, {4, 4},
                               {5, 0}, {6, 0}, {0, 5}, {0, 6}, {2, 3}, {2, 4}, {4, 5}, {4, 6}};

// Indexed by a two-bit shadow field. Field 0 gives the state top_of_memory uses above the top of
// RAM, field 3 the one it uses for RAM, and 1 and 2 mix the two.
constexpr int scamp_shadow_states[4] = {0x22, 0x21, 0x12, 0x11};

// The values also index the log strings at the end of bank_remap, so the order matters.
enum Kind { KIND_PLAIN, KIND_INTERLEAVED, KIND_256K_IN_4MI };

inline uint32_t ram_bytes() { return uint32_t(mem_size) * 1024; }

// The whole claim must fit, not just its start, because an execute pointer is followed without
// further range checks. The sums are 64-bit so that a large offset cannot wrap past the tests.
uint8_t *ram_exec(uint32_t off, uint32_t size)
{
    if (off >= ram_bytes() || uint64_t(off) + size > ram_bytes() || uint64_t(off) + size > ram_size)
        return nullptr;
    return ram + off;
}

// The context pointer carries the bank number itself, not an address; the mask keeps it a valid
// index into the two-entry arrays.
inline int bank_of(void *p) { return int(reinterpret_cast<uintptr_t>(p) & 1); }

// The byte of bank k at index, or none when the index leaves the RAM that exists.
inline uint8_t *bank_byte(int k, uint32_t index)
{
    const uint64_t off = uint64_t(scamp.ram_phys_base[k]) + index;
    return off < ram_bytes() ? ram + off : nullptr;
}

// Writes beyond the existing RAM are dropped. The page record is chosen by RAM offset, not by CPU
// address, so all aliases of a byte share one record.
inline void bank_write(int k, uint32_t index, uint8_t val)
{
    const uint64_t off = uint64_t(scamp.ram_phys_base[k]) + index;
    if (off < ram_bytes())
        mem_write_ramb_page(uint32_t(off), val, &pages[off >> 12]);
}

// Takes the row from where the programmed layout puts it and places it where the fitted module has
// it. With a type 1 module programmed as type 3 (shifts 10 and 11), offset 0x800 becomes row 1,
// index 0x400, while offset 0x400 loses its bit 10 and aliases index 0.
uint32_t plain_index(int k, uint32_t off)
{
    const uint32_t M = scamp.ram_mask[k];
    return (((off >> scamp.row_virt_shift[k]) & M) << scamp.row_phys_shift[k]) | (off & (2 * M + 1));
}

// Index of an interleaved access; false when the byte is not decoded.
bool interleaved_index(int k, uint32_t off, uint32_t &index)
{
    const uint32_t M = scamp.ram_mask[k];
    const int vs = scamp.row_virt_shift[k], ps = scamp.row_phys_shift[k];
    // A fitted interleaved pair has one more column bit, so both row shifts grow by one. For mask
    // 0x1FF the low 11 bits pass straight through and the row lands at bit 11.
    if (scamp.ram_interleaved[k]) {
        index = (off & 1) | (off & (4 * M + 2)) | (((off >> (vs + 1)) & M) << (ps + 1));
        return true;
    }
    // With a single module fitted, the half selected by bit 10 does not exist: reads give FFh and
    // writes are lost.
    if (off & 0x400)
        return false;
    // Closes the gap left by the select bit: bits above 10 move down one and the low ten stay, so
    // offset 0x800 becomes 0x400.
    const uint32_t t = ((off >> 1) & 0x7FFFFC00) | (off & 0x3FF);
    index = (off & 1) | (t & 2 * M) | (((t >> vs) & M) << ps);
    return true;
}

// Variant for type 6 programmed over a type 1 or 2 module. The row comes from fixed offset bits,
// 13 or 14 upwards, so row_virt_shift has no effect here.
bool in_4mi_index(int k, uint32_t off, uint32_t &index)
{
    const uint32_t M = scamp.ram_mask[k];
    const int ps = scamp.row_phys_shift[k];
    if (scamp.ram_interleaved[k]) {
        index = (off & 1) | (off & (4 * M + 2)) | (((off >> 13) & 0x2FF) << (ps + 1));
        return true;
    }
    if (off & 0x400)
        return false;
    const uint32_t t = ((off >> 1) & 0x7FFFFC00) | (off & 0x3FE);
    index = (off & 1) | (t & 2 * M) | (((off >> 14) & 0x7F) << ps);
    return true;
}

// Installs byte handlers with null word and long handlers, since neighbouring bytes need not be
// neighbours in RAM once rows are remapped.
void set_kind(mem_mapping_t *m, Kind kind)
{
    switch (kind) {
    case KIND_PLAIN:
        mem_mapping_set_handler(m, ram_mirrored_read, nullptr, nullptr, ram_mirrored_write, nullptr, nullptr);
        break;
    case KIND_INTERLEAVED:
        mem_mapping_set_handler(m, ram_mirrored_interleaved_read, nullptr, nullptr, ram_mirrored_interleaved_write,
                                nullptr, nullptr);
        break;
    case KIND_256K_IN_4MI:
        mem_mapping_set_handler(m, ram_mirrored_256k_in_4mi_read, nullptr, nullptr, ram_mirrored_256k_in_4mi_write,
                                nullptr, nullptr);
        break;
    }
}

// Rebuilds the bank mappings from the low four bits of register 3. Both bank mappings go off
// first, so each path below starts from the same state.
void bank_remap()
{
    const int code = scamp.cfg_regs[3] & 0x0F;
    const ram_config_t &cfg = ram_configs[scamp.ram_config];
    mem_mapping_disable(&scamp.ram_mappings[0]);
    mem_mapping_disable(&scamp.ram_mappings[1]);

    // Programmed and fitted layouts agree, so addresses need no translation and the direct RAM
    // handlers can serve all widths.
    if (code == cfg.rammap) {
        mem_mapping_set_handler(&ram_low_mapping, mem_read_ram, mem_read_ramw, mem_read_raml, mem_write_ram,
                                mem_write_ramw, mem_write_raml);
        mem_mapping_set_p(&ram_low_mapping, nullptr);
        // Plain RAM handlers read the array directly: never past the RAM that exists.
        mem_mapping_set_addr(&ram_low_mapping, 0, std::min<uint32_t>(ram_bytes(), 0xA0000));
        mem_mapping_set_exec(&ram_low_mapping, ram);
        if (mem_size > 1024)
            mem_mapping_enable(&ram_high_mapping);
        return;
    }

    // The low mapping stays disabled when the bank placed at address 0 is not fitted, for instance
    // code 11 on a 1024 KB layout, whose bank 1 is empty.
    set_kind(&ram_low_mapping, KIND_PLAIN);
    mem_mapping_disable(&ram_low_mapping);
    pclog_limited("Bank remap, cur_rammap=%x\n", code);
    // Codes 10 and 11 program nothing in bank 0, so bank 1 starts at address 0.
    const int first = (code == 10 || code == 11) ? 1 : 0;
    uint32_t v = 0;
    for (int k = first; k < 2; k++) {
        const int P = cfg.bank[k];
        const int T = rammap[code][k];
        pclog_limited("  Bank %i: phys_bank=%i rammap_bank=%i virt_base=%08x phys_base=%08x\n", k, P, T, v,
                      scamp.ram_phys_base[k]);
        // Stored even for an unprogrammed bank; the handlers subtract it to get the offset into
        // the bank.
        scamp.ram_virt_base[k] = v;
        if (!T)
            continue;
        const uint32_t S = module_types[T].size;
        const int H = module_types[T].row_shift;
        Kind kind;
        if (T == 1 || T == 3 || T == 5)
            kind = KIND_PLAIN;
        else if (T == 6 && (P == 1 || P == 2))
            kind = KIND_256K_IN_4MI;
        else
            kind = KIND_INTERLEAVED;

        if (v) {
            if (P) {
                mem_mapping_set_addr(&scamp.ram_mappings[k], v, S);
                mem_mapping_set_exec(&scamp.ram_mappings[k], ram_exec(scamp.ram_phys_base[k], S));
            }
            scamp.row_virt_shift[k] = H;
            set_kind(&scamp.ram_mappings[k], kind);
            // The base advances by the programmed size even if the bank is empty, which leaves a
            // hole where the BIOS expects no answer.
            v += S;
        } else {
            if (P) {
                // The bank at address 0 is split: the low mapping serves it up to 0xA0000 and
                // needs the bank number as context. The part above 1 MB goes to the bank's own
                // mapping, still with base 0, so address 0x100000 is offset 0x100000 into the
                // bank. Types 1 and 2 have no such part.
                mem_mapping_set_p(&ram_low_mapping, reinterpret_cast<void *>(uintptr_t(k)));
                mem_mapping_set_addr(&ram_low_mapping, 0, T == 1 ? 0x80000 : 0xA0000);
                mem_mapping_set_exec(&ram_low_mapping, ram_exec(scamp.ram_phys_base[k], T == 1 ? 0x80000 : 0xA0000));
                if (T >= 3) {
                    mem_mapping_set_addr(&scamp.ram_mappings[k], 0x100000, S - 0x100000);
                    mem_mapping_set_exec(&scamp.ram_mappings[k],
                                         ram_exec(scamp.ram_phys_base[k] + 0x100000, S - 0x100000));
                }
            }
            scamp.row_virt_shift[k] = H;
            set_kind(&scamp.ram_mappings[k], kind);
            set_kind(&ram_low_mapping, kind);
            v = S;
        }
        static const char *const kinds[3] = {"   not interleaved\n", "   interleaved\n", "   256k in 4mi\n"};
        pclog_limited("%s", kinds[kind]);
    }
}

// Sets which address ranges answer from RAM, in 64 KB units. The range 0xA0000-0xFFFFF is left
// alone because the shadow registers govern it.
void top_of_memory(uint8_t val)
{
    // Values 10 to 15 would end inside the adapter area and count as 1 MB. The cap keeps the top
    // 128 KB out of RAM: 0xFF gives 0xFF0000, cut to 0xFE0000.
    uint32_t T = (val >= 10 && val <= 15) ? 0x100000 : uint32_t(val) * 0x10000;
    T = std::min<uint32_t>(T, 0xFE0000);
    if (T < 0xA0000) {
        if (T)
            mem_set_mem_state(0, T, 0x11);
        mem_set_mem_state(T, 0xA0000 - T, 0x22);
        mem_set_mem_state(0x100000, 0xF00000, 0x22);
    } else {
        mem_set_mem_state(0, 0xA0000, 0x11);
        if (T > 0x100000)
            mem_set_mem_state(0x100000, T - 0x100000, 0x11);
        mem_set_mem_state(T, 0x1000000 - T, 0x22);
    }
    flushmmucache();
}

} // namespace

// Recomputes the RAM address behind each 16 KB page from 0xA0000 to 0xEFFFF and touches just the
// mappings that changed. Pages 8 to 19 can be redirected by EMS registers 0 to 11; the others map
// to themselves.
void recalc_ems()
{
    uint32_t table[20];
    for (int n = 0; n < 20; n++)
        table[n] = 0xA0000 + n * 0x4000;
    const uint8_t r0b = scamp.cfg_regs[0x0B], r0c = scamp.cfg_regs[0x0C];
    const uint32_t mask = (r0b & 0x80) ? ((uint32_t(r0b & 0x0F) << 8) | r0c) : 0;
    for (int n = 0; n < 12; n++) {
        if (!(mask & (1u << n)))
            continue;
        uint32_t addr = uint32_t(scamp.ems[n]) * 0x4000;
        // With the 384 KB remap on, the RAM seen just above the end of memory is really the block
        // at 0xA0000. On 2048 KB, page 0x81 is 0x204000 and becomes 0xA4000.
        if ((scamp.cfg_regs[3] & 0x10) && addr >= ram_bytes() && addr < ram_bytes() + 0x60000)
            addr = addr - ram_bytes() + 0xA0000;
        table[8 + n] = addr;
    }
    for (int n = 0; n < 20; n++) {
        if (table[n] == scamp.mappings_addr[n])
            continue;
        scamp.mappings_addr[n] = table[n];
        if (table[n] < ram_bytes()) {
            mem_mapping_set_exec(&scamp.ems_mappings[n], ram_exec(table[n], 0x4000));
            mem_mapping_enable(&scamp.ems_mappings[n]);
        } else {
            mem_mapping_disable(&scamp.ems_mappings[n]);
        }
    }
}

// An EMS page overrides the shadow field, since its window must reach RAM for both reads and
// writes.
void shadow_control(uint32_t base, uint32_t size, int field, int ems_flag)
{
    mem_set_mem_state(base, size, ems_flag ? 0x11 : scamp_shadow_states[field & 3]);
    flushmmucache_nopc();
}

// Applies the shadow registers to 0xA0000-0xFFFFF, after gathering one EMS flag per 16 KB page in
// F, bit 0 standing for 0xA0000.
void shadow_recalc()
{
    const uint8_t r0b = scamp.cfg_regs[0x0B], r0c = scamp.cfg_regs[0x0C];
    uint32_t F = 0;
    if (r0b & 0x80) {
        // Bit 4 of register 0Bh moves the flags. Clear, the twelve bits cover 0xC0000-0xEFFFF;
        // set, they cover 0xA0000-0xBFFFF and 0xD0000-0xDFFFF.
        if (!(r0b & 0x10))
            F = (uint32_t(r0c) << 8) | (uint32_t(r0b & 0x0F) << 16);
        else
            F = (r0c & 0x0F) | (uint32_t(r0b & 0x0F) << 4) | (uint32_t(r0c & 0xF0) << 8);
    }
    uint8_t r0e = scamp.cfg_regs[0x0E], r0f = scamp.cfg_regs[0x0F], r10 = scamp.cfg_regs[0x10],
            r11 = scamp.cfg_regs[0x11];
    // The remap takes the RAM that shadowing would use, so all shadow fields count as 0.
    if (scamp.cfg_regs[3] & 0x10) {
        mem_remap_top_384k();
        r0e = r0f = r10 = r11 = 0;
    }
    auto flag = [F](int bit) { return int((F >> bit) & 1); };
    // One field covers 32 KB here but EMS flags cover 16 KB, hence two calls per field.
    for (int j = 0; j < 4; j++) {
        const int field = (r0e >> (j * 2)) & 3;
        shadow_control(0xA0000 + j * 0x8000, 0x4000, field, flag(2 * j));
        shadow_control(0xA0000 + j * 0x8000 + 0x4000, 0x4000, field, flag(2 * j + 1));
    }
    for (int j = 0; j < 4; j++) {
        shadow_control(0xC0000 + j * 0x4000, 0x4000, (r0f >> (j * 2)) & 3, flag(8 + j));
        shadow_control(0xD0000 + j * 0x4000, 0x4000, (r10 >> (j * 2)) & 3, flag(12 + j));
    }
    shadow_control(0xE0000, 0x4000, r11 & 3, flag(16));
    shadow_control(0xE4000, 0x4000, r11 & 3, flag(17));
    shadow_control(0xE8000, 0x4000, (r11 >> 2) & 3, flag(18));
    shadow_control(0xEC000, 0x4000, (r11 >> 2) & 3, flag(19));
    shadow_control(0xF0000, 0x8000, (r11 >> 4) & 3, 0);
    shadow_control(0xF8000, 0x8000, (r11 >> 6) & 3, 0);
    flushmmucache_nopc();
}

uint8_t scamp_ems_read(uint32_t addr, void *p)
{
    // The context is the page number; the remainder keeps it inside the table.
    const int n = int(reinterpret_cast<uintptr_t>(p)) % 20;
    const uint32_t off = scamp.mappings_addr[n] | (addr & 0x3FFF);
    return off < ram_bytes() ? ram[off] : 0xFF;
}

void scamp_ems_write(uint32_t addr, uint8_t val, void *p)
{
    const int n = int(reinterpret_cast<uintptr_t>(p)) % 20;
    const uint32_t off = scamp.mappings_addr[n] | (addr & 0x3FFF);
    if (off < ram_bytes())
        mem_write_ramb_page(off, val, &pages[off >> 12]);
}

uint8_t ram_mirrored_read(uint32_t addr, void *p)
{
    const int k = bank_of(p);
    const uint8_t *b = bank_byte(k, plain_index(k, addr - scamp.ram_virt_base[k]));
    return b ? *b : 0xFF;
}

void ram_mirrored_write(uint32_t addr, uint8_t val, void *p)
{
    const int k = bank_of(p);
    bank_write(k, plain_index(k, addr - scamp.ram_virt_base[k]), val);
}

// Bank RAM at the index Index gives for the offset into the bank; FFh and no write where it
// gives none.
template <bool (*Index)(int, uint32_t, uint32_t &)> uint8_t ram_indexed_read(uint32_t addr, void *p)
{
    // The subtraction uses the bank's programmed base, so one handler serves both the low mapping
    // and the bank's own.
    const int k = bank_of(p);
    uint32_t index;
    if (!Index(k, addr - scamp.ram_virt_base[k], index))
        return 0xFF;
    const uint8_t *b = bank_byte(k, index);
    return b ? *b : 0xFF;
}

template <bool (*Index)(int, uint32_t, uint32_t &)> void ram_indexed_write(uint32_t addr, uint8_t val, void *p)
{
    const int k = bank_of(p);
    uint32_t index;
    if (Index(k, addr - scamp.ram_virt_base[k], index))
        bank_write(k, index, val);
}

uint8_t ram_mirrored_interleaved_read(uint32_t addr, void *p)
{
    return ram_indexed_read<interleaved_index>(addr, p);
}

void ram_mirrored_interleaved_write(uint32_t addr, uint8_t val, void *p)
{
    ram_indexed_write<interleaved_index>(addr, val, p);
}

uint8_t ram_mirrored_256k_in_4mi_read(uint32_t addr, void *p)
{
    return ram_indexed_read<in_4mi_index>(addr, p);
}

void ram_mirrored_256k_in_4mi_write(uint32_t addr, uint8_t val, void *p)
{
    ram_indexed_write<in_4mi_index>(addr, val, p);
}

void scamp_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x92:
        // Port EEh may leave mem_a20_alt at 1 and this port at 2, so both sides are reduced to 0
        // or 2 before comparing.
        if ((val & 2) != (mem_a20_alt ? 2 : 0)) {
            mem_a20_alt = val & 2;
            mem_a20_recalc();
        }
        // Resets on a rising edge of bit 0, so rewriting a value with the bit already set does
        // nothing.
        if ((val & 1) && !(scamp.port_92 & 1)) {
            softresetx86();
            cpu_set_edx();
        }
        scamp.port_92 = val;
        break;
    case 0xE8:
        scamp.ems_index = val & 0x1F;
        scamp.ems_autoinc = val & 0x40;
        break;
    case 0xEA:
        // Port E8h can select 0 to 31; 32 to 35 are reached by auto-increment. Indexes above 35
        // have no register behind them.
        if (scamp.ems_index <= 35) {
            scamp.ems[scamp.ems_index] = uint16_t((scamp.ems[scamp.ems_index] & 0x300) | val);
            recalc_ems();
        }
        break;
    case 0xEB:
        if (scamp.ems_index <= 35) {
            scamp.ems[scamp.ems_index] = uint16_t((scamp.ems[scamp.ems_index] & 0xFF) | ((val & 3) << 8));
            recalc_ems();
        }
        // The index moves after the high byte, so software writes EAh before EBh.
        if (scamp.ems_autoinc)
            scamp.ems_index = (scamp.ems_index + 1) & 0x3F;
        break;
    case 0xEC:
        scamp.cfg_index = val;
        break;
    case 0xED:
        // Registers 0 and 1 are read-only, and 22 is the last one that exists.
        if (scamp.cfg_index < 2 || scamp.cfg_index > 22)
            break;
        scamp.cfg_regs[scamp.cfg_index] = val;
        switch (scamp.cfg_index) {
        case 0x02:
            top_of_memory(val);
            break;
        case 0x03:
            bank_remap();
            // The earlier remap is dropped before shadow_recalc, which requests it again if bit 4
            // is still set.
            mem_mapping_disable(&ram_remapped_mapping);
            shadow_recalc();
            break;
        case 0x0B:
        case 0x0C:
            shadow_recalc();
            recalc_ems();
            break;
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x11:
            shadow_recalc();
            break;
        default:
            break;
        }
        break;
    case 0xEE:
        // Any value written turns A20 off; reading the same port turns it on. The bit in port_92
        // is kept in step.
        if (mem_a20_alt) {
            scamp.port_92 &= ~2;
            mem_a20_alt = 0;
            mem_a20_recalc();
        }
        break;
    default:
        break;
    }
}

uint8_t scamp_read(uint16_t port, void *)
{
    switch (port) {
    case 0x92: return scamp.port_92;
    case 0xE8: return uint8_t(scamp.ems_autoinc | scamp.ems_index);
    case 0xEA: return scamp.ems_index <= 35 ? uint8_t(scamp.ems[scamp.ems_index]) : 0xFF;
    case 0xEB: {
        // Two bits are stored; the other six read as ones. The value is taken before the index
        // moves.
        const uint8_t v = scamp.ems_index <= 35 ? uint8_t((scamp.ems[scamp.ems_index] >> 8) | 0xFC) : 0xFF;
        if (scamp.ems_autoinc)
            scamp.ems_index = (scamp.ems_index + 1) & 0x3F;
        return v;
    }
    case 0xED: return scamp.cfg_index <= 22 ? scamp.cfg_regs[scamp.cfg_index] : 0xFF;
    case 0xEE:
        if (!mem_a20_alt) {
            scamp.port_92 |= 2;
            mem_a20_alt = 1;
            mem_a20_recalc();
        }
        return 0xFF;
    case 0xEF:
        softresetx86();
        cpu_set_edx();
        return 0xFF;
    default: return 0xFF;
    }
}

scamp_t *scamp_init()
{
    // The mappings inside the record may still be linked from the previous build: mem_alloc
    // cleared the list, so zeroing them is safe.
    memset(&scamp, 0, sizeof(scamp));
    scamp.cfg_regs[0] = 0xD6;
    io_sethandler(0x92, 1, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);
    io_sethandler(0xE8, 1, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);
    io_sethandler(0xEA, 6, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);
    io_sethandler(0xF4, 2, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);
    io_sethandler(0xF9, 1, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);
    io_sethandler(0xFB, 1, scamp_read, nullptr, nullptr, scamp_write, nullptr, nullptr, nullptr);

    // Picks the largest nominal layout not above mem_size, with 512 KB as the floor: 2048 first
    // falls below 3072, giving row 3.
    static const int class_limits[10] = {1024, 1536, 2048, 3072, 4096, 5120, 6144, 8192, 12288, 16384};
    scamp.ram_config = 10;
    for (int c = 0; c < 10; c++) {
        if (mem_size < class_limits[c]) {
            scamp.ram_config = c;
            break;
        }
    }

    set_kind(&ram_low_mapping, KIND_PLAIN);
    mem_mapping_disable(&ram_high_mapping);
    mem_mapping_set_addr(&ram_mid_mapping, 0xF0000, 0x10000);
    mem_mapping_set_exec(&ram_mid_mapping, ram + 0xF0000);
    for (int i = 0; i < 4; i++)
        mem_mapping_disable(&bios_mapping[i]);

    uint32_t phys = 0;
    for (int k = 0; k < 2; k++) {
        mem_mapping_add(&scamp.ram_mappings[k], 0, 0, ram_mirrored_read, nullptr, nullptr, ram_mirrored_write,
                        nullptr, nullptr, nullptr, MEM_MAPPING_INTERNAL, reinterpret_cast<void *>(uintptr_t(k)));
        mem_mapping_disable(&scamp.ram_mappings[k]);
        const module_type_t &t = module_types[ram_configs[scamp.ram_config].bank[k]];
        // Physical bases follow fitted sizes, unlike ram_virt_base, which follows programmed ones.
        // A {2, 3} layout puts bank 1 at 0x100000.
        scamp.ram_phys_base[k] = phys;
        scamp.ram_mask[k] = t.mask;
        scamp.row_phys_shift[k] = t.row_shift;
        scamp.ram_interleaved[k] = t.interleaved;
        phys += t.size;
    }
    mem_set_mem_state(0xFE0000, 0x20000, 0x22);

    for (int n = 0; n < 20; n++) {
        const uint32_t base = 0xA0000 + n * 0x4000;
        // Pages start mapped to themselves, which recalc_ems relies on when it skips unchanged
        // entries.
        scamp.mappings_addr[n] = base;
        mem_mapping_add(&scamp.ems_mappings[n], base, 0x4000, scamp_ems_read, nullptr, nullptr, scamp_ems_write,
                        nullptr, nullptr, ram + base, MEM_MAPPING_INTERNAL, reinterpret_cast<void *>(uintptr_t(n)));
    }
    flushmmucache();
    return &scamp;
}
