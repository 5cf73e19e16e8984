// Headland HT216-32: extended sequencer registers, banked and linear access with the chip's own
// write path, and the 32 x 32 hardware cursor, over the VGA core.
#include "video/vid_ht216.h"

#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Puts the chip's additions in front of the VGA core held in svga_t: ports not handled here, or
// needed by the core too, pass on to svga_out and svga_in. Extended registers land in ext_regs,
// and those that affect address decoding lead to ht216_remap, which turns bank_reg into the
// offsets the window handlers use. Reads go through read_common and fill the latches, which later
// writes may take as source or destination. When registers CDh and FEh are both zero, writes use
// the core's linear routines instead of write_common.
constexpr uint32_t HT216_VRAM = 0x100000;

// With misc_out bit 0 clear the monochrome addresses are live, and XOR 60h turns 3B4h into 3D4h,
// so the port switches need just the colour numbers. It also turns 3D4h into 3B4h, away from those
// cases.
inline uint16_t translate(const ht216_t *ht, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(ht->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// Rearranges a chain-4 address for planar storage: bits 2-15 move up to 4-17, bits 16-17 drop into
// 2-3, and bits 18 and up stay. 10004h becomes 14h. No two dwords collide, since each bit keeps a
// place of its own.
inline uint32_t chain4_addr(uint32_t a) { return (a & 0xFFFC0000u) | ((a >> 14) & 0x0C) | ((a & 0xFFFC) << 2); }
// The byte a chain-4 offset selects: its plane address and the plane in the low two bits.
inline uint32_t chain4_byte(uint32_t a) { return chain4_addr(a) | (a & 3); }

inline void mark_page(svga_t *svga, uint32_t b)
{
    svga_mark_page(svga->changed_pages, b);
}

inline void charge_read()
{
    egareads++;
    cpu_state.cycles -= video_timing_read_b;
    cycles_lost += video_timing_read_b;
}

inline void charge_write()
{
    egawrites++;
    cpu_state.cycles -= video_timing_write_b;
    cycles_lost += video_timing_write_b;
}

// Clear mask bits have to leave the latch as it is, hence zeros there for OR and XOR but ones for
// AND. Function 0 with src F0h, mask 3Ch and latch AAh gives 30h | 82h = B2h.
inline uint8_t combine(int func, uint8_t src, uint8_t mask, uint8_t latch)
{
    switch (func) {
    case 0: return (uint8_t)((src & mask) | (latch & ~mask));
    case 1: return (uint8_t)((src | ~mask) & latch);
    case 2: return (uint8_t)((src & mask) | latch);
    default: return (uint8_t)((src & mask) ^ latch);
    }
}

// The sixteen raster functions of the extended ALU over source s and destination d.
inline uint8_t rop(int f, uint8_t s, uint8_t d)
{
    switch (f & 15) {
    case 0: return 0;
    case 1: return (uint8_t)~(s | d);
    case 2: return (uint8_t)(s & ~d);
    case 3: return (uint8_t)~d;
    case 4: return (uint8_t)(d & ~s);
    case 5: return (uint8_t)~s;
    case 6: return (uint8_t)(s ^ d);
    case 7: return (uint8_t)~(s & d);
    case 8: return (uint8_t)(s & d);
    case 9: return (uint8_t)~(s ^ d);
    case 10: return s;
    case 11: return (uint8_t)(s | ~d);
    case 12: return d;
    case 13: return (uint8_t)(d | ~s);
    case 14: return (uint8_t)(s | d);
    default: return 0xFF;
    }
}

inline bool own_write_path(const ht216_t *ht) { return ht->ext_regs[0xCD] || ht->ext_regs[0xFE]; }

void claim_ports(ht216_t *ht, bool on)
{
    // The whole range 3A0h-3DFh is released first, so a repeated claim does not register a range
    // twice and a change of misc_out leaves no monochrome range behind.
    io_removehandler(0x3A0, 0x40, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
    if (!on)
        return;
    io_sethandler(0x3C0, 0x20, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
    if (!(ht->svga.misc_out & 1))
        io_sethandler(0x3A0, 0x20, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
}

void cursor_addr(ht216_t *ht)
{
    // Cursor images sit in 256-byte slots, with address bits 18-19 taken from bits 5-6 of register
    // FFh. Register 94h = FFh and register FFh = 60h give FFF00h, the last slot of the 1 MB.
    ht->svga.hwcursor.addr = 0x30000 + ht->ext_regs[0x94] * 256 + ((ht->ext_regs[0xFF] & 0x60) << 13);
}

void redraw_recalc(svga_t *svga)
{
    svga->redraw_count = changeframecount;
    svga_recalctimings(svga);
}

void ext_write(ht216_t *ht, int idx, uint8_t val)
{
    svga_t *svga = &ht->svga;
    // Stored before the switch because cursor_addr, ht216_remap and the split cursor coordinates
    // read it back from ext_regs.
    ht->ext_regs[idx] = val;
    switch (idx) {
    case 0x83:
        svga->attr_index = val & 0x1F;
        svga->attr_flipflop = (val >> 7) & 1;
        break;
    case 0x94:
    case 0xFF:
        cursor_addr(ht);
        break;
    case 0x9C:
    case 0x9D:
        svga->hwcursor.x = ((ht->ext_regs[0x9C] & 7) << 8) | ht->ext_regs[0x9D];
        break;
    case 0x9E:
    case 0x9F:
        svga->hwcursor.y = ((ht->ext_regs[0x9E] & 3) << 8) | ht->ext_regs[0x9F];
        break;
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
        svga->latch[idx & 3] = val;
        break;
    case 0xA4:
        // All four clock bits come in here, while port 3C2h replaces the low two. Bits 2-3 are
        // copied to misc_out so both agree: 14h gives clk_sel 5 and sets misc_out bit 2.
        ht->clk_sel = (val >> 2) & 0xF;
        svga->misc_out = (uint8_t)((svga->misc_out & ~0x0C) | (val & 0x0C));
        svga->clock_select = svga->misc_out & 4; // the core's clock follows the new bits
        redraw_recalc(svga);
        break;
    case 0xA5:
        svga->hwcursor.ena = (val >> 7) & 1;
        break;
    case 0xE8:
        // Entries 0 and 1 are the read banks and 2 and 3 the write banks, for the lower and upper
        // half of the window; one register sets both directions.
        ht->bank_reg[0] = ht->bank_reg[2] = val;
        ht216_remap(ht);
        break;
    case 0xE9:
        ht->bank_reg[1] = ht->bank_reg[3] = val;
        ht216_remap(ht);
        break;
    case 0xF6:
        svga->display_mask = (val & 0x40) ? ht->vram_mask : 0x3FFFF;
        // Read and write banks get separate upper bits here: 09h puts 80h in bits 6-7 of the read
        // bank and 40h in those of the write bank. A later write to E8h replaces them.
        ht->bank_reg[0] = (uint8_t)((ht->bank_reg[0] & ~0xC0) | ((val & 0x0C) << 4));
        ht->bank_reg[2] = (uint8_t)((ht->bank_reg[2] & ~0xC0) | ((val & 0x03) << 6));
        redraw_recalc(svga);
        ht216_remap(ht);
        break;
    case 0xF9:
        ht->bank_reg[0] = (uint8_t)((ht->bank_reg[0] & ~0x10) | ((val & 1) << 4));
        ht->bank_reg[2] = (uint8_t)((ht->bank_reg[2] & ~0x10) | ((val & 1) << 4));
        ht216_remap(ht);
        break;
    case 0xFC:
        svga->chain4_packed = (val >> 5) & 1;
        redraw_recalc(svga);
        break;
    case 0xC8:
    case 0xC9:
    case 0xCF:
    case 0xE0:
        ht216_remap(ht);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The chip's own read and write paths

uint8_t read_common(ht216_t *ht, uint32_t addr)
{
    svga_t *svga = &ht->svga;
    charge_read();
    if (ht->ext_regs[0xC8] & 1)
        addr <<= 3;
    addr &= 0xFFFFF;

    if (svga->chain4) {
        addr &= svga->decode_mask;
        if (addr >= svga->vram_limit)
            return 0xFF;
        // Eight bytes are latched, in the order in which extalu_write picks them by addr & 7. With
        // CDh bit 6 the group starts at the rotate count instead: count 3 at address 105h loads
        // 103h to 10Ah, before any chain-4 rearranging.
        uint32_t start = addr & svga->vram_wrap & ~7u;
        if (ht->ext_regs[0xCD] & 0x40)
            start |= svga->gc_regs[3] & 7;
        for (uint32_t i = 0; i < 8; i++) {
            const uint32_t a = start + i;
            ht->latch8[i] = svga->vram[(svga->chain4_packed ? a : chain4_byte(a)) & svga->vram_wrap];
        }
        return svga->vram[(svga->chain4_packed ? addr : chain4_byte(addr)) & svga->vram_wrap];
    }

    int plane = svga->read_plane & 3;
    // Odd/even mode takes the low plane bit from the address and then clears it there, so address
    // 5 reads plane 1 or 3 of address 4.
    if (svga->odd_even_read) {
        plane = (int)(addr & 1) | (svga->read_plane & 2);
        addr &= ~1u;
    }
    uint32_t b = (addr << 2) & svga->decode_mask;
    if (b >= svga->vram_limit)
        return 0xFF;
    b &= svga->vram_wrap;
    if (ht->ext_regs[0xCD] & 0x40) {
        memcpy(ht->latch8, &svga->vram[b & ~3u], 4);
        memcpy(ht->latch8 + 4, &svga->vram[(b & ~3u) ^ 4], 4);
    } else {
        memcpy(ht->latch8, &svga->vram[b & ~7u], 8);
    }
    memcpy(svga->latch, ht->latch8 + ((b & 4) ? 4 : 0), 4);

    // Read mode 1 collects the bits that differ in the planes whose colour_dont_care bit is set,
    // then inverts them. Latches FFh, 00h, FFh, 00h against compare value 5 leave no difference
    // and return FFh.
    if (svga->read_mode) {
        uint8_t temp = 0;
        for (int i = 0; i < 4; i++)
            if (svga->colour_dont_care & (1 << i))
                temp |= svga->latch[i] ^ ((svga->colour_compare & (1 << i)) ? 0xFF : 0x00);
        return (uint8_t)~temp;
    }
    return svga->vram[(b & ~3u) | (uint32_t)plane];
}

// One write through the data manipulation path: the plane sources replace the CPU byte.
void dm_write(ht216_t *ht, uint32_t addr, uint8_t data, uint8_t c)
{
    svga_t *svga = &ht->svga;
    if (!(svga->gc_regs[6] & 1))
        svga->redraw_count = 2;

    uint32_t b;
    unsigned planes;
    if (svga->chain4) {
        planes = 1u << (addr & 3);
        b = svga->chain4_packed ? (addr & ~3u) : chain4_addr(addr);
    } else if (svga->odd_even_write) {
        // Even addresses reach planes 0 and 2, odd ones 1 and 3: map_mask Fh at address 3 gives
        // planes Ah and, with the odd bit dropped, byte offset 8.
        planes = (unsigned)(svga->map_mask & 5) << (addr & 1);
        b = (addr << 2) & ~7u;
    } else {
        planes = svga->map_mask;
        b = addr << 2;
    }
    // Checked before the wrap mask is applied; otherwise a write beyond the memory would fold back
    // onto lower addresses.
    if (b >= svga->vram_limit)
        return;
    b &= svga->vram_wrap & ~3u;
    mark_page(svga, b);
    uint8_t *dst = &svga->vram[b];

    const uint8_t *er = ht->ext_regs;
    uint8_t src[4];
    switch ((er[0xFE] >> 2) & 3) {
    case 0:
        memset(src, data, 4);
        break;
    case 1: {
        // The four planes are coloured by the top four bits of sel, bit 7 for plane 0: a set bit
        // takes register FAh, a clear one FBh. FEh bit 1 decides between the CPU byte and F5h.
        const uint8_t sel = (er[0xFE] & 2) ? c : er[0xF5];
        for (int i = 0; i < 4; i++)
            src[i] = (sel & (0x80 >> i)) ? er[0xFA] : er[0xFB];
        break;
    }
    default:
        memcpy(src, &er[0xEC], 4);
        break;
    }

    const uint8_t *gc = svga->gc_regs;
    const int func = (gc[3] >> 3) & 3;
    switch (svga->write_mode & 3) {
    case 0:
        // A shortcut: with a full bit mask, no logic function and no set/reset plane, the general
        // loop would store the same bytes.
        if (gc[8] == 0xFF && !(gc[3] & 0x18) && !gc[1]) {
            for (int i = 0; i < 4; i++)
                if (planes & (1u << i))
                    dst[i] = src[i];
            return;
        }
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i)) {
                const uint8_t s = (gc[1] & (1 << i)) ? ((gc[0] & (1 << i)) ? 0xFF : 0x00) : src[i];
                dst[i] = combine(func, s, gc[8], svga->latch[i]);
            }
        break;
    case 1:
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                dst[i] = svga->latch[i];
        break;
    case 2:
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                dst[i] = combine(func, (data & (1 << i)) ? 0xFF : 0x00, gc[8], svga->latch[i]);
        break;
    default: {
        // The data was rotated once already.
        const uint8_t mask = data & gc[8];
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                dst[i] = combine(func, (gc[0] & (1 << i)) ? 0xFF : 0x00, mask, svga->latch[i]);
        break;
    }
    }
}

// One write through the extended ALU: two raster functions picked per bit by f, merged under m.
void extalu_write(ht216_t *ht, uint32_t addr, uint8_t data, uint8_t m, uint8_t c, uint8_t f)
{
    svga_t *svga = &ht->svga;
    const uint8_t *er = ht->ext_regs;
    const uint32_t va = (svga->chain4_packed ? addr : chain4_byte(addr)) & svga->vram_wrap;
    // The destination operand is either live memory or what an earlier read left in latch8, so
    // without CDh bit 5 the matching group of eight has to be read first.
    const uint8_t d = (er[0xCD] & 0x20) ? svga->vram[va] : ht->latch8[addr & 7];
    uint8_t s;
    switch ((er[0xFE] >> 2) & 3) {
    case 0: s = data; break;
    case 1: {
        const uint8_t sel = (er[0xFE] & 2) ? c : er[0xF5];
        s = (sel & (0x80 >> (addr & 7))) ? er[0xFA] : er[0xFB];
        break;
    }
    case 2: s = er[0xEC + (addr & 3)]; break;
    default: s = ht->latch8[addr & 7]; break;
    }
    // CEh holds two functions: the high nibble works where f is set, the low one where it is
    // clear. With CEh = A6h, s = F0h, d = 3Ch and f = F0h, copying gives F0h for the upper half
    // and XOR gives 0Ch for the lower, so r = FCh.
    const uint8_t r = (uint8_t)((rop(er[0xCE] >> 4, s, d) & f) | (rop(er[0xCE] & 15, s, d) & ~f));
    // Bits outside m come from memory, not from d, so a latched destination does not leak into
    // them.
    svga->vram[va] = (uint8_t)((r & m) | (svga->vram[va] & ~m));
    mark_page(svga, va);
}

void write_common(ht216_t *ht, uint32_t addr, uint8_t val)
{
    svga_t *svga = &ht->svga;
    charge_write();
    const uint8_t c = svga_rotate[svga->gc_regs[3] & 7][val];
    addr &= 0xFFFFF;
    const uint8_t *er = ht->ext_regs;
    const bool expand = er[0xCD] & 2;

    if (!(er[0xCD] & 0x80)) {
        if (expand) {
            // One byte becomes eight writes: address 100h covers 800h to 807h, bit 7 first. The
            // whole byte goes along as c because the source selection in dm_write may still need
            // it.
            for (uint32_t i = 0; i < 8; i++)
                dm_write(ht, ((addr << 3) + i) & 0xFFFFF, (c & (0x80 >> i)) ? 0xFF : 0x00, c);
        } else {
            dm_write(ht, addr, c, c);
        }
        return;
    }

    uint8_t m, f;
    // m says which bits may change, f which of the two functions applies; each has its own
    // selector, in CDh and FEh.
    switch ((er[0xCD] >> 2) & 3) {
    case 0: m = svga->gc_regs[8]; break;
    case 1: m = c; break;
    default: m = er[0xF5]; break;
    }
    switch ((er[0xFE] >> 4) & 3) {
    case 0: f = c; break;
    case 1: f = svga->gc_regs[8]; break;
    default: f = er[0xF5]; break;
    }
    if (expand) {
        for (uint32_t i = 0; i < 8; i++) {
            const uint8_t bit = (uint8_t)(0x80 >> i);
            extalu_write(ht, ((addr << 3) + i) & 0xFFFFF, c, (m & bit) ? 0xFF : 0x00, c, (f & bit) ? 0xFF : 0x00);
        }
    } else {
        extalu_write(ht, addr, c, m, c, f);
    }
}

inline uint32_t window_read_offset(const ht216_t *ht, uint32_t addr)
{
    const uint32_t off = addr & ht->svga.window_mask;
    // Bit 15 selects one of two 32 KB halves, each with its own bank. With a 64 KB window, A9000h
    // gives 1000h + read_bank[1]; with window_mask 7FFFh bit 15 is lost and bank 0 serves the
    // whole window.
    return (off & 0x7FFF) + ht->read_bank[(off >> 15) & 1];
}

inline uint32_t window_write_offset(const ht216_t *ht, uint32_t addr)
{
    const uint32_t off = addr & ht->svga.window_mask;
    return (off & 0x7FFF) + ht->write_bank[(off >> 15) & 1];
}

inline uint32_t linear_offset(const ht216_t *ht, uint32_t addr)
{
    addr -= ht->linear_mapping.base;
    // A planar address counts groups of four plane bytes, so aperture bits 18-19 come down to
    // 16-17 and the original bits 16-17 are ignored: offset 41234h becomes 11234h.
    return ht->svga.chain4 ? addr : (((addr >> 2) & 0x30000) | (addr & 0xFFFF));
}

} // namespace

const device_t ht216_32_pb410a_device = {
    "Headland HT216-32 (Packard Bell PB410A)", 0, ht216_pb410a_init, ht216_close, nullptr, ht216_speed_changed,
    ht216_force_redraw, ht216_add_status_info, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Construction

void *ht216_init()
{
    ht216_t *ht = static_cast<ht216_t *>(calloc(1, sizeof(ht216_t)));
    if (!ht)
        return nullptr;
    svga_t *svga = &ht->svga;
    io_sethandler(0x3C0, 0x20, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
    io_sethandler(0x46E8, 1, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
    svga_init(svga, ht, HT216_VRAM, ht216_recalctimings, ht216_in, ht216_out, ht216_hwcursor_draw, nullptr);
    svga->hwcursor.ysize = 32;
    ht->vram_mask = HT216_VRAM - 1;
    svga->decode_mask = HT216_VRAM - 1;
    mem_mapping_set_handler(&svga->window_mapping, ht216_read, nullptr, nullptr, ht216_write, ht216_writew,
                            ht216_writel);
    mem_mapping_add(&ht->linear_mapping, 0, 0, ht216_read_linear, nullptr, nullptr, ht216_write_linear,
                    ht216_writew_linear, ht216_writel_linear, nullptr, MEM_MAPPING_EXTERNAL, ht);
    mem_mapping_disable(&ht->linear_mapping);
    svga->bpp = 8;
    svga->misc_out = 1;
    ht->ext_regs[0xB4] = 8;
    return ht;
}

void *ht216_pb410a_init(const device_t *info) { return ht216_init(); }

void ht216_close(void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    claim_ports(ht, false);
    io_removehandler(0x46E8, 1, ht216_in, nullptr, nullptr, ht216_out, nullptr, nullptr, ht);
    mem_mapping_remove(&ht->linear_mapping);
    svga_close(&ht->svga);
    free(ht);
}

void ht216_speed_changed(void *p) { svga_recalctimings(&static_cast<ht216_t *>(p)->svga); }
void ht216_force_redraw(void *p) { static_cast<ht216_t *>(p)->svga.redraw_count = changeframecount; }
void ht216_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<ht216_t *>(p)->svga);
}

// ---------------------------------------------------------------------------------------------
// Ports

void ht216_out(uint16_t port, uint8_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    svga_t *svga = &ht->svga;
    port = translate(ht, port);
    switch (port) {
    case 0x3C2:
        ht->clk_sel = (ht->clk_sel & ~3) | ((val >> 2) & 3);
        ht->misc = val;
        // Bit 5 of this port doubles as bank bit 5, which ht216_remap lets through in chain-4 mode
        // with FCh bit 2 set.
        ht->bank_reg[0] = (uint8_t)((ht->bank_reg[0] & ~0x20) | (val & 0x20));
        ht->bank_reg[2] = (uint8_t)((ht->bank_reg[2] & ~0x20) | (val & 0x20));
        ht216_remap(ht);
        svga_recalctimings(svga);
        break;
    case 0x3C5:
        if (svga->seq_index == 6) {
            // EAh unlocks the registers from 80h up and AEh locks them; other values leave the
            // lock as it is.
            if (val == 0xEA)
                ht->ext_enable = 1;
            else if (val == 0xAE)
                ht->ext_enable = 0;
        } else if (svga->seq_index == 4) {
            svga->chain4 = val & 8;
            ht216_remap(ht);
        } else if (svga->seq_index >= 0x80 && svga->seq_index <= 0xFF && ht->ext_enable) {
            ext_write(ht, svga->seq_index, val);
            return;
        }
        break;
    case 0x3CF:
        if (svga->gc_index == 6)
            svga->window_mask = (val & 8) ? 0x7FFF : 0xFFFF;
        break;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        if (!svga_crtc_writable(svga, idx, val))
            return;
        const uint8_t old = svga->crtc_regs[idx];
        svga->crtc_regs[idx] = val;
        if (old != val && idx != 0x0E && idx != 0x0F && idx != 0x10)
            redraw_recalc(svga);
        break;
    }
    case 0x46E8:
        // Bit 3 enables the card. Everything is taken down first and built up again, so repeated
        // writes do not stack handlers, and ht216_remap decides whether the aperture comes back.
        // 46E8h itself stays claimed; otherwise a disabled card could not be woken.
        claim_ports(ht, false);
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&ht->linear_mapping);
        if (val & 8) {
            claim_ports(ht, true);
            mem_mapping_enable(&svga->window_mapping);
            ht216_remap(ht);
        }
        return;
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t ht216_in(uint16_t port, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    svga_t *svga = &ht->svga;
    port = translate(ht, port);
    switch (port) {
    case 0x3C5: {
        const int idx = svga->seq_index;
        if (idx == 6)
            return (uint8_t)ht->ext_enable;
        if (idx < 0x80 || idx > 0xFF)
            break;
        if (!ht->ext_enable)
            return 0xFF;
        switch (idx) {
        // Taken from the core's live state, because the index and flip-flop can move on after
        // register 83h was written.
        case 0x83: return (uint8_t)((svga->attr_index & 0x1F) | (svga->attr_flipflop ? 0x80 : 0));
        case 0x8E: return 0x61;
        case 0x8F: return 0x78;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3: return svga->latch[idx & 3];
        default: return ht->ext_regs[idx];
        }
    }
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        return idx == 0x1F ? (uint8_t)(svga->crtc_regs[0x0C] ^ 0xEA) : svga->crtc_regs[idx];
    }
    default:
        break;
    }
    return svga_in(port, svga);
}

// ---------------------------------------------------------------------------------------------
// Banks, timing and cursor

void ht216_remap(ht216_t *ht)
{
    svga_t *svga = &ht->svga;
    const uint8_t *er = ht->ext_regs;
    // The aperture comes back when C8h bit 6 is set, on a 1 MB boundary, and the banks then keep
    // their previous values. CFh = 00h with C9h = 0Fh puts it at F00000h.
    mem_mapping_disable(&ht->linear_mapping);
    if (er[0xC8] & 0x40) {
        const uint32_t base = ((uint32_t)er[0xCF] << 24) | ((uint32_t)(er[0xC9] & 0xF) << 20);
        mem_mapping_set_addr(&ht->linear_mapping, base, 0x100000);
        pclog_limited("Linear base %08x\n", base);
        return;
    }
    // Bank bits 4-5 count in chain-4 mode with FCh bit 2 set and are dropped otherwise. Banks step
    // by 4 KB, so 40h stands for 40000h.
    const uint8_t keep = (svga->chain4 && (er[0xFC] & 4)) ? 0xFF : 0xCF;
    const uint32_t rb0 = ht->bank_reg[0] & keep, rb1 = ht->bank_reg[1] & keep;
    const uint32_t wb0 = ht->bank_reg[2] & keep, wb1 = ht->bank_reg[3] & keep;
    ht->read_bank[0] = rb0 << 12;
    ht->write_bank[0] = wb0 << 12;
    if (er[0xE0] & 0x80) {
        ht->read_bank[1] = rb1 << 12;
        ht->write_bank[1] = wb1 << 12;
    } else {
        // The second half follows the first by 32 KB. The planar step is four times that because
        // the loop below divides by four: bank 40h ends up as 10000h and 18000h.
        const uint32_t step = svga->chain4 ? 0x8000 : 0x20000;
        ht->read_bank[1] = ht->read_bank[0] + step;
        ht->write_bank[1] = ht->write_bank[0] + step;
    }
    if (!svga->chain4)
        for (int i = 0; i < 2; i++) {
            ht->read_bank[i] >>= 2;
            ht->write_bank[i] >>= 2;
        }
}

void ht216_recalctimings(svga_t *svga)
{
    const ht216_t *ht = static_cast<const ht216_t *>(svga->priv);
    const uint8_t *er = ht->ext_regs;
    double clock = 0;
    switch (ht->clk_sel) {
    case 5: clock = 65000000.0; break;
    case 10: clock = 80000000.0; break;
    case 6: clock = 40000000.0; break;
    default: break;
    }
    // Dot time in CPU clocks, scaled by 2 to the power of 32. Other clock selections leave
    // dot_clock as it was.
    if (clock > 0)
        svga->dot_clock = (double)cpuclock * 4294967296.0 / clock;
    if (!(er[0xC8] & 0x10))
        svga->pixel_double = 1;
    svga->start_address |= ((er[0xF6] >> 4) & 3) << 16;
    svga->interlaced = er[0xE0] & 1;
    if ((er[0xC8] & 0x10) && svga->bpp == 8)
        svga->render = svga_render_8bpp_highres;
}

void ht216_hwcursor_draw(svga_t *svga, int displine)
{
    if (!buffer32 || displine < 0 || displine >= buffer32->h)
        return;
    svga_hwcursor_t &cur = svga->hwcursor_latch;
    // Each field shows every other cursor row. The odd field starts one row, 4 bytes, further on,
    // and both fields advance by 8 in total, so this step and the one at the end belong together.
    if (svga->interlaced && svga->hwcursor_odd)
        cur.addr += 4;
    auto dword = [svga](uint32_t a) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; i++)
            v = (v << 8) | svga->vram[(a + i) & svga->vram_wrap];
        return v;
    };
    const uint32_t and_mask = dword((uint32_t)cur.addr);
    const uint32_t xor_mask = dword((uint32_t)cur.addr + 128);
    uint32_t *line = buffer32->line[displine];
    for (int i = 0; i < 32; i++) {
        const int col = cur.x + 32 + i;
        if (col < 0 || col >= buffer32->w)
            continue;
        const uint32_t bit = 0x80000000u >> i;
        // AND 1 with XOR 0 leaves the screen pixel alone, 0 with 0 gives black, 0 with 1 white,
        // and 1 with 1 inverts.
        if (!(and_mask & bit))
            line[col] = 0;
        if (xor_mask & bit)
            line[col] ^= 0xFFFFFF;
    }
    cur.addr += (svga->interlaced && !svga->hwcursor_odd) ? 8 : 4;
}

// ---------------------------------------------------------------------------------------------
// Memory

uint8_t ht216_read(uint32_t addr, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    return read_common(ht, window_read_offset(ht, addr));
}

void ht216_write(uint32_t addr, uint8_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    const uint32_t off = window_write_offset(ht, addr);
    if (own_write_path(ht))
        write_common(ht, off, val);
    else
        svga_write_linear(off, val, &ht->svga);
}

void ht216_writew(uint32_t addr, uint16_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    if (own_write_path(ht)) {
        // Each byte gets its own bank lookup: a word at window offset 7FFFh has its second byte at
        // 8000h, in the other half, whose bank may lie elsewhere.
        write_common(ht, window_write_offset(ht, addr), (uint8_t)val);
        write_common(ht, window_write_offset(ht, addr + 1), (uint8_t)(val >> 8));
    } else {
        svga_writew_linear(window_write_offset(ht, addr), val, &ht->svga);
    }
}

void ht216_writel(uint32_t addr, uint32_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    if (own_write_path(ht)) {
        for (uint32_t i = 0; i < 4; i++)
            write_common(ht, window_write_offset(ht, addr + i), (uint8_t)(val >> (8 * i)));
    } else {
        svga_writel_linear(window_write_offset(ht, addr), val, &ht->svga);
    }
}

uint8_t ht216_read_linear(uint32_t addr, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    return read_common(ht, linear_offset(ht, addr));
}

void ht216_write_linear(uint32_t addr, uint8_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    const uint32_t off = linear_offset(ht, addr);
    if (own_write_path(ht))
        write_common(ht, off, val);
    else
        svga_write_linear(off, val, &ht->svga);
}

void ht216_writew_linear(uint32_t addr, uint16_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    if (own_write_path(ht)) {
        // Planar mode folds the aperture address, so the offset is worked out for each byte
        // instead of adding 1 to the first.
        write_common(ht, linear_offset(ht, addr), (uint8_t)val);
        write_common(ht, linear_offset(ht, addr + 1), (uint8_t)(val >> 8));
    } else {
        svga_writew_linear(linear_offset(ht, addr), val, &ht->svga);
    }
}

void ht216_writel_linear(uint32_t addr, uint32_t val, void *p)
{
    ht216_t *ht = static_cast<ht216_t *>(p);
    if (own_write_path(ht)) {
        for (uint32_t i = 0; i < 4; i++)
            write_common(ht, linear_offset(ht, addr + i), (uint8_t)(val >> (8 * i)));
    } else {
        svga_writel_linear(linear_offset(ht, addr), val, &ht->svga);
    }
}
