// Cirrus Logic GD54xx adapters: extended registers, hidden DAC, banked and linear video memory,
// extended write modes, PCI configuration space and the IBM card's POS registers.
#include "video/vid_cl54xx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "cpu/cpu.h"
#include "video/vid_cl54xx_blit.h"
#include "video/vid_svga_render.h"
#include "video/vid_vga.h"
#include "video/video.h"

namespace {

// Indexed by gd->type and returned from CR27, so the order must follow the CL_TYPE_ values.
constexpr uint8_t cl_ids[6] = {0x18, 0x90, 0x98, 0x9C, 0xA0, 0xA8};

inline void charge_read(int cost)
{
    // Takes the access time from the CPU's remaining cycles and books it as lost, so that slow
    // video memory slows the guest.
    egareads++;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

inline void charge_write(int cost)
{
    egawrites++;
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

inline void mark_page(svga_t *svga, uint32_t b)
{
    svga_mark_page(svga->changed_pages, b);
}

// Standard chain-4 addressing: address bits 17-16 move to bits 3-2 and bits 15-2 move up by two,
// while bits 1-0 are left for the plane choice. 10004h becomes 10h + 4 = 14h.
inline uint32_t chain4_addr(uint32_t a) { return (a & 0xFFFC0000u) | ((a >> 14) & 0x0C) | ((a & 0xFFFC) << 2); }

inline uint8_t combine(int func, uint8_t src, uint8_t mask, uint8_t latch)
{
    // The four functions are replace, AND, OR and XOR; latch bits outside mask survive in each.
    // Source FFh, mask F0h, latch 5Ah gives FAh for replace and AAh for XOR.
    switch (func) {
    case 0: return (uint8_t)((src & mask) | (latch & ~mask));
    case 1: return (uint8_t)((src | ~mask) & latch);
    case 2: return (uint8_t)((src & mask) | latch);
    default: return (uint8_t)((src & mask) ^ latch);
    }
}

// Ports without a function that the AVGA2 and the IBM card still decode.
uint8_t null_in(uint16_t, void *) { return 0xFF; }
void null_out(uint16_t, uint8_t, void *) {}

// The card's port sets, the same records for every install and removal.
io_handler_t gd_io(gd5429_t *gd)
{
    return {gd5429_in, nullptr, nullptr, gd5429_out, nullptr, nullptr, gd};
}
io_handler_t null_io(gd5429_t *gd)
{
    return {null_in, nullptr, nullptr, null_out, nullptr, nullptr, gd};
}

inline uint16_t translate(const gd5429_t *gd, uint16_t port)
{
    // With bit 0 of the miscellaneous output register clear, the CRTC answers at 3Bxh. The
    // exchange turns 3B4h into 3D4h, so the port switches need one set of cases, and 3D4h into
    // 3B4h, which they don't match.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(gd->svga.misc_out & 1))
        port ^= 0x60;
    return port;
}

// Types below the GD5430 get no configuration space even in a PCI machine, so their mapping must
// not depend on pci_regs.
inline bool on_pci(const gd5429_t *gd) { return PCI && gd->type >= CL_TYPE_GD5430; }

void recalc_banks(gd5429_t *gd)
{
    const uint8_t *gr = gd->svga.gc_regs;
    // GRB bit 5 picks 16 KB bank steps instead of 4 KB, and bit 0 gives the upper half of the
    // window its own bank. GR9 = 3 in 4 KB steps puts bank 0 at 3000h and, without bit 0, bank 1
    // at B000h, directly behind it.
    const int shift = (gr[0x0B] & 0x20) ? 14 : 12;
    gd->bank[0] = (uint32_t)gr[9] << shift;
    gd->bank[1] = (gr[0x0B] & 1) ? ((uint32_t)gr[0x0A] << shift) : gd->bank[0] + 0x8000;
}

inline void recalc_write_mode(gd5429_t *gd)
{
    // Write modes 4 and 5 exist only while GRB bit 2 is set; without it, a 5 in GR5 acts as mode
    // 1. Both registers feed the result, so a write to either has to come through here.
    gd->svga.write_mode = gd->svga.gc_regs[5] & ((gd->svga.gc_regs[0x0B] & 4) ? 7 : 3);
}

void recalc_cursor_addr(gd5429_t *gd)
{
    svga_t *svga = &gd->svga;
    // Cursor patterns live in the last 16 KB of video memory, in steps of 256 bytes. A 64 x 64
    // pattern takes 1 KB, so the two low index bits drop out. SR13 = 5 with a wrap mask of FFFFFh
    // gives FC500h for the small cursor and FC400h for the large one.
    uint32_t a = (uint32_t)svga->seq_regs[0x13] << 8;
    if (svga->seq_regs[0x12] & 4)
        a &= 0x3C00;
    svga->hwcursor.addr = (int)((a | 0x3FC000) & svga->vram_wrap);
}

// The ROM window the card decodes: 64 KB (its PCI ROM register's size) for an image larger than
// 32 KB, else the 32 KB that the card's own BIOS chip fills.
int bios_window(const char *fn)
{
    FILE *f = romfopen(fn, "rb");
    if (!f)
        return 0x8000;
    // A failed seek leaves 0 here and a failed ftell gives -1; both end in the 32 KB window, as a
    // missing file does.
    long size = 0;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    fclose(f);
    return size > 0x8000 ? 0x10000 : 0x8000;
}

// SR0F's power-on value, from the memory fitted: bits 4-3 the DRAM data width (01 16 bits for
// 512 KB, 10 32 bits for 1 MB, 11 64 bits for 2 MB; the GD5430 shows its 2 MB that way too) and
// bit 7 the two banks of a 4 MB GD5434. Drivers size the memory from these bits.
uint8_t dram_control(int type, uint32_t vram)
{
    if (type == CL_TYPE_GD5402)
        return 0;
    if (vram <= (512u << 10))
        return 0x08;
    if (vram <= (1u << 20))
        return 0x10;
    // Only the GD5434 goes past 18h; another type with 4 MB still reports 18h.
    if (vram <= (2u << 20) || type != CL_TYPE_GD5434)
        return 0x18;
    return 0x98;
}

void place_bios(gd5429_t *gd)
{
    if (!gd->bios_rom.rom)
        return;
    // Bit 0 of the ROM base register enables the ROM. The base comes from its upper two bytes, so
    // it is a multiple of 64 KB: 0Ch in register 32h and 0 in 33h give C0000h. The mapping covers
    // the window chosen at init, whose mask is size - 1.
    if (gd->pci_regs[0x30] & 1)
        mem_mapping_set_addr(&gd->bios_rom.mapping,
                             ((uint32_t)gd->pci_regs[0x33] << 24) | ((uint32_t)gd->pci_regs[0x32] << 16),
                             (uint32_t)gd->bios_rom.mask + 1);
    else
        mem_mapping_disable(&gd->bios_rom.mapping);
}

void claim_ports(gd5429_t *gd, bool on)
{
    // Removing first keeps a repeated enable from registering the same handlers twice.
    io_removehandler(0x3C0, 0x20, gd_io(gd));
    if (on)
        io_sethandler(0x3C0, 0x20, gd_io(gd));
}

void gc_write(gd5429_t *gd, uint8_t val)
{
    // Handles a write to the selected graphics register. Registers that also feed the blitter, the
    // banks or the memory mapping are caught here; the rest of the standard ones go on to
    // svga_out.
    svga_t *svga = &gd->svga;
    const int index = svga->gc_index;
    switch (index) {
    case 0:
        // GR0 and GR1 are also the lowest bytes of the blitter's two colours, so the value goes to
        // both the register page and the VGA core.
        gd5429_mmio_reg_write(0x00, val, gd);
        svga_out(0x3CF, val, svga);
        return;
    case 1:
        gd5429_mmio_reg_write(0x04, val, gd);
        svga_out(0x3CF, val, svga);
        return;
    case 5:
        // Stored here and not through svga_out, because the write mode may keep bit 2, depending
        // on GRB.
        svga->gc_regs[5] = val;
        recalc_write_mode(gd);
        svga->read_mode = val & 8;
        svga->odd_even_read = val & 0x10;
        return;
    case 6:
        // Bits 3-2 select the memory window. The register is stored before the remap, which reads
        // it back, and an unchanged selection skips the remap.
        if ((svga->gc_regs[6] ^ val) & 0x0C) {
            svga->gc_regs[6] = val;
            gd5429_recalc_mapping(gd);
        }
        // With bit 1 set, addresses are decoded over 2 MB, so on a 1 MB card those above the
        // fitted memory fail the limit test. Otherwise they wrap around.
        if (gd->type == CL_TYPE_GD5426 || gd->type == CL_TYPE_GD5428)
            svga->decode_mask = (val & 2) ? 0x1FFFFF : svga->vram_wrap;
        svga->gc_regs[6] = val;
        return;
    default:
        break;
    }
    if (index < 9) {
        svga_out(0x3CF, val, svga);
        return;
    }

    // Bits 7-6 of the index are ignored from here on, so index 49h reaches GR9.
    const int idx = index & 0x3F;
    svga->gc_regs[idx] = val;
    // The GD5402 keeps the value but has no blitter registers behind GR0Ch and up.
    if (gd->type == CL_TYPE_GD5402 && idx > 0x0B)
        return;
    switch (idx) {
    case 0x09:
    case 0x0A:
    case 0x0B:
        // GRB holds both the bank layout and the extended write mode enable, hence both updates.
        recalc_banks(gd);
        recalc_write_mode(gd);
        break;
    case 0x10: // colour bytes 1-3 (2 and 3 on the GD5434 only)
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15: {
        // Even indices belong to the colour at offset 00h and odd ones to the colour at 04h. GR13
        // goes to offset 06h, byte 2 of the second colour.
        static constexpr int offset[6] = {0x01, 0x05, 0x02, 0x06, 0x03, 0x07};
        gd5429_mmio_reg_write(offset[idx - 0x10], val, gd);
        break;
    }
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
        if (gd->type == CL_TYPE_GD5426 || gd->type == CL_TYPE_GD5428) {
            // Even indices set the low byte and odd ones the high byte, so GR35 changes bits 15-8
            // of trans_col and keeps bits 7-0.
            uint16_t &r = (idx < 0x36) ? gd->blt.trans_col : gd->blt.trans_mask;
            if (idx & 1)
                r = (uint16_t)((r & 0x00FF) | (val << 8));
            else
                r = (uint16_t)((r & 0xFF00) | val);
        }
        break;
    case 0x31:
        // Reset is handled before start, so a value with both bits set first drops the running
        // blit and then begins a new one.
        if (val & 4)
            gd5429_blt_reset(gd);
        if (val & 2)
            gd5429_start_blit(0, -1, gd);
        break;
    default:
        // GR20h-GR32h are the register page's offsets 08h-1Ah.
        if (idx >= 0x20 && idx <= 0x32)
            gd5429_mmio_reg_write(idx - 0x18, val, gd);
        break;
    }
}

void seq_write(gd5429_t *gd, uint8_t val)
{
    svga_t *svga = &gd->svga;
    // The register number is in the low five index bits; the upper three carry cursor position
    // bits for SR10 and SR11. The value is stored first because the recalculations below read
    // seq_regs.
    const int idx = svga->seq_index & 0x1F;
    svga->seq_regs[idx] = val;
    switch (idx) {
    case 0x07:
        // Bit 0 selects packed 256-colour pixels: CPU addresses then go straight to bytes of video
        // memory, and set/reset no longer applies.
        svga->ignore_set_reset = svga->chain4_packed = val & 1;
        svga_recalctimings(svga);
        // Bits 7-4 switch between the banked window and the linear aperture, so the mapping has to
        // follow.
        if (gd->type >= CL_TYPE_GD5429)
            gd5429_recalc_mapping(gd);
        break;
    case 0x10:
    case 0x11: {
        const uint8_t bits = (uint8_t)(svga->seq_index & 0xE0);
        // An 11-bit position: the data byte gives bits 10-3 and index bits 7-5 give bits 2-0.
        // Index 70h with data 20h sets x to 256 + 3 = 259.
        const int pos = (val << 3) | (bits >> 5);
        if (idx == 0x10) {
            svga->hwcursor.x = pos;
            // Kept because a read of the index port must return these bits too.
            gd->sr10_index_bits = bits;
        } else {
            svga->hwcursor.y = pos;
            gd->sr11_index_bits = bits;
        }
        break;
    }
    case 0x12:
        svga->hwcursor.ena = val & 1;
        // The size also decides which bits of SR13 count, so the pattern address is worked out
        // again.
        svga->hwcursor.xsize = svga->hwcursor.ysize = (val & 4) ? 64 : 32;
        svga->hwcursor.yoff = 0;
        recalc_cursor_addr(gd);
        break;
    case 0x13:
        recalc_cursor_addr(gd);
        break;
    case 0x17:
        // Bit 2 maps the register page at B8000h.
        if (gd->type >= CL_TYPE_GD5429)
            gd5429_recalc_mapping(gd);
        break;
    default:
        break;
    }
}

uint8_t sr17_read(const gd5429_t *gd)
{
    // Bits 5-3 report the bus to software and replace whatever was written there. For types from
    // the GD5430 up they read 100 on PCI. VLB gives 101 on the GD5429 and 110 on the others, and
    // 111 stands for neither. The GD5402 returns the plain register.
    const uint8_t v = gd->svga.seq_regs[0x17];
    switch (gd->type) {
    case CL_TYPE_GD5402:
        return v;
    case CL_TYPE_GD5426:
    case CL_TYPE_GD5428:
        if (MCA)
            return (uint8_t)((v & 0xC7) | 0x28);
        break;
    case CL_TYPE_GD5429:
        if (has_vlb)
            return (uint8_t)((v & 0xC7) | 0x28);
        break;
    default:
        if (PCI)
            return (uint8_t)((v & 0xC7) | 0x20);
        break;
    }
    return has_vlb ? (uint8_t)((v & 0xC7) | 0x30) : (uint8_t)(v | 0x38);
}

// Plane addressing of the card's byte paths (GRB bits 4 and 1 widen the offset).
inline bool wide(const gd5429_t *gd) { return gd->svga.gc_regs[0x0B] & 0x12; }
inline uint32_t wide_addr(const gd5429_t *gd, uint32_t a)
{
    // One CPU address stands for eight pixels, of two bytes with GRB bit 4 and of one byte
    // otherwise: address 10h becomes 100h or 80h.
    return (gd->svga.gc_regs[0x0B] & 0x10) ? a << 4 : a << 3;
}

// True when a word or long access has to be split into bytes. By-eight addressing and the second
// set of four latches are handled in the byte functions; the svga_ word functions get no gd5429_t
// and so can't reach latch_ext.
inline bool split_words(const gd5429_t *gd) { return gd->svga.gc_regs[0x0B] & 0x0A; }

inline uint32_t banked(const gd5429_t *gd, uint32_t addr)
{
    // Offset bit 15 picks the bank. A9000h in the 64 KB window gives offset 1000h in bank 1. The
    // 32 KB windows mask that bit away and use bank 0 alone.
    addr &= gd->svga.window_mask;
    return (addr & 0x7FFF) + gd->bank[(addr >> 15) & 1];
}

// Writes one byte of an expansion run, wrapping inside video memory.
inline void put_byte(svga_t *svga, uint32_t b, uint8_t v)
{
    // Each byte is wrapped by itself, so a run that starts near the end of memory continues at 0
    // instead of leaving the buffer.
    b &= svga->vram_wrap;
    svga->vram[b] = v;
    mark_page(svga, b);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Devices

const device_config_t avga2_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 512, {{"256 kB", 256}, {"512 kB", 512}, {""}}},
    {"", "", CONFIG_END},
};

// Sizes are in MB here but in kB in avga2_config; cl_init tells them apart by value.
const device_config_t gd5429_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};

const device_config_t gd5434_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"", "", CONFIG_END},
};

// The last argument is the save-state function; devices that pass nullptr there have none.
#define GD54XX_DEVICE(name, flags, init, available, config, state)                                           \
    {name,          flags,                  init,                   gd5429_close, available,                    \
     gd5429_speed_changed, gd5429_force_redraw, gd5429_add_status_info, config, nullptr, state}

const device_t avga2_device = GD54XX_DEVICE("AVGA2 / Cirrus Logic GD5402", DEVICE_AT, avga2_init, avga2_available,
                                            avga2_config, nullptr);
const device_t avga2_cbm_sl386sx_device =
    GD54XX_DEVICE("AVGA2 (Commodore SL386SX-25)", DEVICE_AT, avga2_cbm_sl386sx_init, nullptr, avga2_config, nullptr);
const device_t gd5426_ps1_device =
    GD54XX_DEVICE("Cirrus Logic GD5426 (IBM PS/1)", DEVICE_AT, gd5426_ps1_init, nullptr, nullptr, nullptr);
const device_t gd5428_device =
    GD54XX_DEVICE("Cirrus Logic GD5428", DEVICE_AT, gd5428_init, gd5428_available, gd5429_config, gd5429_state);
const device_t ibm_gd5428_device = GD54XX_DEVICE("IBM 1MB SVGA Adapter/A (Cirrus Logic GD5428)", DEVICE_MCA,
                                                 ibm_gd5428_init, ibm_gd5428_available, nullptr, nullptr);
const device_t gd5429_device =
    GD54XX_DEVICE("Cirrus Logic GD5429", DEVICE_AT, gd5429_init, gd5429_available, gd5429_config, gd5429_state);
const device_t gd5430_device =
    GD54XX_DEVICE("Cirrus Logic GD5430", DEVICE_AT | DEVICE_PCI, gd5430_init, gd5430_available, gd5429_config,
                  gd5429_state);
const device_t gd5430_pb570_device =
    GD54XX_DEVICE("Cirrus Logic GD5430 (PB570)", DEVICE_AT | DEVICE_PCI, gd5430_pb570_init, nullptr, gd5429_config,
                  gd5429_state);
const device_t gd5434_device =
    GD54XX_DEVICE("Cirrus Logic GD5434", DEVICE_AT | DEVICE_PCI, gd5434_init, gd5434_available, gd5434_config,
                  gd5429_state);
const device_t gd5434_pb520r_device = GD54XX_DEVICE("Cirrus Logic GD5434 (PB520r)", DEVICE_AT | DEVICE_PCI,
                                                    gd5434_pb520r_init, nullptr, gd5434_config, gd5429_state);

gd5429_t *cl_init(const device_t *info, int type, const char *bios_fn, int pci_slot, int memory)
{
    // calloc matters: cleared registers, mappings and ROM fields are the starting state that the
    // code below and the error path rely on.
    gd5429_t *gd = static_cast<gd5429_t *>(calloc(1, sizeof(gd5429_t)));
    if (!gd)
        return nullptr;
    svga_t *svga = &gd->svga;

    // A memory argument of 0 means that the user's setting decides; boards with fixed memory pass
    // their size.
    if (!memory)
        memory = device_get_config_int(info, "memory");
    // Values below 256 are MB and the others kB: 2 gives 2 MB, 512 gives 512 KB. The size must be
    // a power of two from 256 KB to 4 MB, because size - 1 serves as an address mask.
    uint32_t vram = memory < 256 ? (uint32_t)memory << 20 : (uint32_t)memory << 10;
    if (vram < (256u << 10) || vram > (4u << 20) || (vram & (vram - 1))) {
        pclog("GD54xx: memory size %i not supported, using 1 MB\n", memory);
        vram = 1u << 20;
    }
    gd->vram_mask = vram - 1;
    gd->type = type;
    // FFFFh marks the blitter as idle; gd5429_state_loaded takes other values as a blit in
    // progress.
    gd->blt.height_internal = 0xFFFF;

    if (bios_fn) {
        const int window = bios_window(bios_fn);
        rom_init(&gd->bios_rom, bios_fn, 0xC0000, window, window - 1, 0, MEM_MAPPING_EXTERNAL);
    }

    svga_init(svga, gd, (int)vram, gd5429_recalctimings, gd5429_in, gd5429_out, gd5429_hwcursor_draw, nullptr);
    // Without either buffer the card can't run, so what was set up so far is undone and the caller
    // gets nullptr.
    if (!svga->vram || !svga->changed_pages) {
        svga_close(svga);
        if (gd->bios_rom.rom)
            rom_deinit(&gd->bios_rom);
        free(gd);
        return nullptr;
    }
    // The window was created by svga_init for the plain VGA core. Its handlers and its argument
    // are replaced together, since the gd5429 functions cast that argument to gd5429_t.
    gd5429_set_normal_handlers(gd);
    mem_mapping_set_p(&svga->window_mapping, gd);

    // Both regions start with size 0; gd5429_recalc_mapping places them once the registers have
    // their power-on values.
    mem_mapping_add(&gd->mmio_mapping, 0, 0, gd5429_mmio_read, gd5429_mmio_readw, gd5429_mmio_readl,
                    gd5429_mmio_write, gd5429_mmio_writew, gd5429_mmio_writel, nullptr, MEM_MAPPING_EXTERNAL, gd);
    mem_mapping_add(&gd->linear_mapping, 0, 0, gd5429_readb_linear, gd5429_readw_linear, gd5429_readl_linear,
                    gd5429_writeb_linear, gd5429_writew_linear, gd5429_writel_linear, nullptr, MEM_MAPPING_EXTERNAL,
                    gd);

    io_sethandler(0x3C0, 0x20, gd_io(gd));
    if (type == CL_TYPE_GD5402) {
        io_sethandler(0x0102, 1, null_io(gd));
        io_sethandler(0x46E8, 2, null_io(gd));
        svga->decode_mask = gd->vram_mask;
    }

    // The same layout that recalc_banks gives for cleared registers.
    gd->bank[1] = 0x8000;
    // Power-on numerators and denominators of the four pixel clocks, in the form that
    // gd5429_recalctimings decodes. The first pair is 102 / 29 x 14.318 MHz / 2 = 25.18 MHz, the
    // second 91 / 23 x 14.318 MHz / 2 = 28.32 MHz.
    static constexpr uint8_t clock_num[4] = {0x66, 0x5B, 0x45, 0x7E};
    static constexpr uint8_t clock_den[4] = {0x3B, 0x2F, 0x30, 0x33};
    memcpy(&svga->seq_regs[0x0B], clock_num, 4);
    memcpy(&svga->seq_regs[0x1B], clock_den, 4);
    svga->seq_regs[0x0F] = dram_control(type, vram);

    // -1 means no PCI slot, which gd5429_close checks before it clears one.
    gd->pci_slot_number = -1;
    if (on_pci(gd)) {
        // A negative slot lets pci_add choose; boards with built-in video pass their fixed slot.
        if (pci_slot < 0) {
            gd->pci_slot_number = pci_add(cl_pci_read, cl_pci_write, gd);
        } else {
            pci_add_specific(pci_slot, cl_pci_read, cl_pci_write, gd);
            gd->pci_slot_number = pci_slot;
        }
        // Memory and port decoding start enabled. With bit 1 clear, gd5429_recalc_mapping would
        // switch the window off.
        gd->pci_regs[0x04] = 7;
        gd->pci_regs[0x30] = 0;
        // The register names C0000h with the enable bit clear. place_bios isn't called here, so
        // the mapping from rom_init stands until the guest writes one of the ROM base bytes.
        gd->pci_regs[0x32] = 0x0C;
        gd->pci_regs[0x33] = 0x00;
    }
    gd5429_recalc_mapping(gd);
    return gd;
}

void *avga2_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5402, "avga2vram.vbi", -1, 0); }
void *avga2_cbm_sl386sx_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5402, "cbm_sl386sx25/c000.rom", -1, 0); }
// This board passes no BIOS file, so bios_rom.rom stays null; code that touches the ROM mapping
// tests it for that reason.
void *gd5426_ps1_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5426, nullptr, -1, 1); }
void *gd5428_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5428, "Machspeed_VGA_GUI_2100_VLB.vbi", -1, 0); }
void *gd5429_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5429, "5429.vbi", -1, 0); }
void *gd5430_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5430, "gd5430/pci.bin", -1, 0); }
void *gd5430_pb570_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5430, "pb570/gd5430.bin", 8, 0); }
void *gd5434_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5434, "gd5434.bin", -1, 0); }
void *gd5434_pb520r_init(const device_t *info) { return cl_init(info, CL_TYPE_GD5434, "pb520r/gd5434.bin", 3, 0); }

void *ibm_gd5428_init(const device_t *info)
{
    gd5429_t *gd = cl_init(info, CL_TYPE_GD5428, "SVGA141.ROM", -1, 1);
    if (!gd)
        return nullptr;
    mca_add(ibm_gd5428_mca_read, ibm_gd5428_mca_write, ibm_gd5428_mca_reset, gd);
    // The adapter ID 917Bh, low byte first. POS register 2 starts at 0, so the card is disabled
    // until it is configured.
    gd->pos_regs[0] = 0x7B;
    gd->pos_regs[1] = 0x91;
    gd->pos_regs[2] = 0;
    gd5429_recalc_mapping(gd);
    // Takes back the ports that cl_init claimed. ibm_gd5428_mapping_update installs them again
    // once both enables are set.
    io_removehandler(0x3A0, 0x40, gd_io(gd));
    // The card starts with its picture overridden, and ibm_gd5428_mapping_update clears this when
    // it takes over the display.
    gd->svga.override = 1;
    if (gd->bios_rom.rom)
        mem_mapping_disable(&gd->bios_rom.mapping);
    io_sethandler(0x46E8, 1, null_io(gd));
    return gd;
}

int avga2_available() { return rom_present("avga2vram.vbi"); }
int gd5428_available() { return rom_present("Machspeed_VGA_GUI_2100_VLB.vbi"); }
int ibm_gd5428_available() { return rom_present("SVGA141.ROM"); }
int gd5429_available() { return rom_present("5429.vbi"); }
int gd5430_available() { return rom_present("gd5430/pci.bin"); }
int gd5434_available() { return rom_present("gd5434.bin"); }

void gd5429_close(void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // The range 3A0h-3DFh spans the colour and the monochrome ports, so the current setting need
    // not be known.
    io_removehandler(0x3A0, 0x40, gd_io(gd));
    io_removehandler(0x0102, 1, null_io(gd));
    io_removehandler(0x46E8, 2, null_io(gd));
    // The bus slots must not keep calling into the freed record.
    if (gd->pci_slot_number >= 0 && gd->pci_slot_number < PCI_CARDS && pci_priv[gd->pci_slot_number] == gd)
        pci_add_specific(gd->pci_slot_number, nullptr, nullptr, nullptr);
    // The card doesn't store its MCA slot number, so the slots are searched for its pointer.
    for (int c = 0; c < MCA_CARDS; c++)
        if (mca_priv[c] == gd) {
            mca_card_read[c] = nullptr;
            mca_card_write[c] = nullptr;
            mca_card_reset[c] = nullptr;
            mca_priv[c] = nullptr;
        }
    // Mappings and the ROM go before svga_close and free, so that no region is left pointing into
    // released memory.
    mem_mapping_remove(&gd->mmio_mapping);
    mem_mapping_remove(&gd->linear_mapping);
    if (gd->bios_rom.rom)
        rom_deinit(&gd->bios_rom);
    svga_close(&gd->svga);
    free(gd);
}

// The dot clock is expressed in CPU time, so a new CPU speed makes the old value wrong.
void gd5429_speed_changed(void *p) { svga_recalctimings(&static_cast<gd5429_t *>(p)->svga); }

void gd5429_force_redraw(void *p) { static_cast<gd5429_t *>(p)->svga.redraw_count = changeframecount; }

void gd5429_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<gd5429_t *>(p)->svga);
}

// ---------------------------------------------------------------------------------------------
// Ports

void gd5429_out(uint16_t port, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    svga_t *svga = &gd->svga;
    // From here on the CRTC is at 3D4h and 3D5h in colour and monochrome setups alike.
    port = translate(gd, port);

    switch (port) {
    case 0x3C3:
        // On MCA, bit 0 of this port enables the whole card, which moves ports, memory and picture
        // ownership together.
        if (MCA) {
            gd->mca_vga_enable = val & 1;
            ibm_gd5428_mapping_update(gd);
            return;
        }
        break;
    case 0x3C4:
        // The full byte is kept, because its upper bits are cursor position bits when SR10 or SR11
        // is selected.
        svga->seq_index = val;
        break;
    case 0x3C5:
        if (svga->seq_index >= 6) {
            seq_write(gd, val);
            return;
        }
        break;
    case 0x3C6:
        // The hidden DAC register lies behind the pixel mask port: after four reads of 3C6h in a
        // row, the next access to it reaches the register. A write to 3C6h, or an access to
        // 3C7h-3C9h, starts the count again.
        if (gd->hidden_count == 4) {
            gd->hidden_dac = val;
            gd->hidden_count = 0;
            svga_recalctimings(svga);
            return;
        }
        gd->hidden_count = 0;
        break;
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        gd->hidden_count = 0;
        break;
    case 0x3CF:
        gc_write(gd, val);
        return;
    case 0x3D4:
        // The index is six bits wide to reach the extended CRTC registers.
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        // A refused write ends here, so a protected register isn't changed by svga_out either.
        if (!svga_crtc_writable(svga, idx, val))
            return;
        svga_crtc_store(svga, idx, val);
        break;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

uint8_t gd5429_in(uint16_t port, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    svga_t *svga = &gd->svga;
    port = translate(gd, port);

    switch (port) {
    case 0x3C3:
        if (MCA)
            return (uint8_t)gd->mca_vga_enable;
        break;
    case 0x3C4: {
        const int idx = svga->seq_index & 0x1F;
        // SR10 and SR11 read back with the position bits last written, so index 70h returns 70h
        // and not 10h.
        if (idx == 0x10)
            return (uint8_t)(gd->sr10_index_bits | 0x10);
        if (idx == 0x11)
            return (uint8_t)(gd->sr11_index_bits | 0x11);
        return (uint8_t)idx;
    }
    case 0x3C5:
        if (svga->seq_index < 6)
            break;
        switch (svga->seq_index & 0x3F) {
        case 0x06:
            // SR6 answers 12h when the last value had bits 4 and 1 set and bits 2 and 0 clear, and
            // 0Fh otherwise.
            return ((svga->seq_regs[6] & 0x17) == 0x12) ? 0x12 : 0x0F;
        case 0x17:
            return sr17_read(gd);
        default:
            return svga->seq_regs[svga->seq_index & 0x3F];
        }
    case 0x3C6:
        // The fifth read in a row returns the hidden register and resets the count; the four
        // before it return the normal mask.
        if (gd->hidden_count == 4) {
            gd->hidden_count = 0;
            return gd->hidden_dac;
        }
        gd->hidden_count++;
        break;
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        gd->hidden_count = 0;
        break;
    case 0x3CF:
        // Bits 3, 1 and 0 come from the live blitter state, not from the stored register, so a
        // program polling GR31 sees the blit finish.
        if ((svga->gc_index & 0x3F) == 0x31 && gd->type != CL_TYPE_GD5402)
            return (uint8_t)((svga->gc_regs[0x31] & ~0x0B) | gd5429_blt_status(gd));
        if (svga->gc_index >= 9)
            return svga->gc_regs[svga->gc_index & 0x3F];
        break;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int idx = svga->crtc_index & 0x3F;
        switch (idx) {
        case 0x24: // attribute controller flip-flop: set while the next write is data
            return svga->attr_flipflop ? 0x80 : 0x00;
        case 0x26: // attribute controller index, with the video enable bit
            return (uint8_t)((svga->attr_index & 0x1F) | (svga->attr_video_on & 0x20));
        case 0x27:
            return cl_ids[gd->type];
        default:
            break;
        }
        if (idx == 0x28 && gd->type == CL_TYPE_GD5430)
            return 0xFF;
        return svga->crtc_regs[idx];
    }
    default:
        break;
    }
    return svga_in(port, svga);
}

// ---------------------------------------------------------------------------------------------
// Timing and memory mapping

void gd5429_recalctimings(svga_t *svga)
{
    // Adds the card's extensions to the standard timing. row_offset and start_address are changed
    // with += and *=, so they must hold freshly computed standard values on entry, or the
    // extension bits would pile up.
    gd5429_t *gd = static_cast<gd5429_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;
    const uint8_t *sr = svga->seq_regs;

    // CR1B bit 4 is bit 8 of the row offset. Without it, an offset of 0 stands for 256.
    if (cr[0x1B] & 0x10)
        svga->row_offset += 0x100;
    else if (!svga->row_offset)
        svga->row_offset = 0x100;
    svga->interlaced = cr[0x1A] & 1;
    if (sr[7] & 1)
        svga->render = svga_render_8bpp_highres;
    // CR1B bit 0 becomes address bit 16 and bits 3-2 become bits 18-17: 05h adds 10000h + 20000h =
    // 30000h.
    svga->start_address += ((cr[0x1B] & 1) << 16) | ((cr[0x1B] & 0x0C) << 15);
    if (gd->type == CL_TYPE_GD5434) // bit 19, for panning over all of 4 MB
        svga->start_address += (cr[0x1D] & 0x80) << 12;

    // 8 bits per pixel hold unless the hidden DAC register selects more. Its bit 7 enables the
    // high-colour modes; with bit 6 clear the low bits don't matter and the mode is 15-bit. C1h
    // gives 16 bits, C5h 24 or 32.
    svga->bpp = 8;
    if (gd->hidden_dac & 0x80) {
        if (!(gd->hidden_dac & 0x40)) {
            svga->render = svga_render_15bpp_highres;
            svga->bpp = 15;
        } else {
            switch (gd->hidden_dac & 0x0F) {
            case 0:
                svga->render = svga_render_15bpp_highres;
                svga->bpp = 15;
                break;
            case 1:
                svga->render = svga_render_16bpp_highres;
                svga->bpp = 16;
                break;
            case 5:
                if (gd->type == CL_TYPE_GD5434 && (sr[7] & 8)) {
                    svga->render = svga_render_32bpp_highres;
                    svga->bpp = 32;
                    // A 32-bit line is twice as long as the row offset register states in this
                    // mode.
                    svga->row_offset *= 2;
                } else {
                    svga->render = svga_render_24bpp_highres;
                    svga->bpp = 24;
                }
                break;
            default:
                break;
            }
        }
    }

    // Bits 3-2 of the miscellaneous output register pick one of four clocks. The frequency is num
    // / den x 14.318 MHz, halved when bit 0 of the denominator register is set. A zero num or den
    // keeps the reference frequency and avoids a division by zero.
    const int n = (svga->misc_out >> 2) & 3;
    const int num = sr[0x0B + n] & 0x7F;
    const int d = sr[0x1B + n];
    const int den = (d >> 1) & 0x1F;
    float freq = 14318184.0f;
    if (num && den)
        freq = ((float)num / (float)den) * 14318184.0f / (float)((d & 1) + 1);
    // Some modes spend three or two clocks on a pixel, so the pixel rate is a fraction of the
    // clock. On the GD5434 bit 3 joins the test, so 08h, its 32-bit setting, leaves the clock
    // whole.
    const int mul = sr[7] & (gd->type == CL_TYPE_GD5434 ? 14 : 6);
    if (mul == 4)
        freq /= 3.0f;
    else if (mul == 2)
        freq /= 2.0f;
    // CPU cycles per dot as a 32.32 fixed-point number: a 100 MHz CPU and a 25 MHz clock give 4 x
    // 2^32.
    svga->dot_clock = (double)cpuclock * 4294967296.0 / (double)freq;

    // Without CR1B bit 1 the display wraps at 256 KB, as on a standard VGA.
    svga->display_mask = (cr[0x1B] & 2) ? gd->vram_mask : 0x3FFFF;
}

void gd5429_recalc_mapping(gd5429_t *gd)
{
    svga_t *svga = &gd->svga;
    // Memory is off while PCI memory decoding is disabled. An MCA card needs both its POS enable
    // and port 3C3h set.
    if ((on_pci(gd) && !(gd->pci_regs[4] & 2)) || (MCA && (!(gd->pos_regs[2] & 1) || !gd->mca_vga_enable))) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&gd->linear_mapping);
        mem_mapping_disable(&gd->mmio_mapping);
        return;
    }

    gd->window_at_b8000 = 0;
    const uint8_t sr7 = svga->seq_regs[7];
    // SR7 bits 7-4 equal to 0 select the banked window; other values select the linear aperture.
    // One is switched off when the other goes on.
    if (sr7 < 0x10) {
        mem_mapping_disable(&gd->linear_mapping);
        switch ((svga->gc_regs[6] >> 2) & 3) {
        // Setting 0 gets the same 64 KB as setting 1. The window mask must match the size, since
        // banked uses it to find the offset and the bank.
        case 0:
        case 1:
            mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
            svga->window_mask = 0xFFFF;
            break;
        case 2:
            mem_mapping_set_addr(&svga->window_mapping, 0xB0000, 0x8000);
            svga->window_mask = 0x7FFF;
            break;
        default:
            mem_mapping_set_addr(&svga->window_mapping, 0xB8000, 0x8000);
            svga->window_mask = 0x7FFF;
            gd->window_at_b8000 = 1;
            break;
        }
    } else {
        mem_mapping_disable(&svga->window_mapping);
        if (gd->type >= CL_TYPE_GD5430 && (PCI || has_vlb)) {
            // The aperture of these types is 4 MB at the PCI base address, or at 128 MB on VLB.
            const uint32_t base = PCI ? gd->lfb_base : 0x8000000;
            // An aperture the PCI BIOS has not placed yet would cover RAM from address 0.
            if (base)
                mem_mapping_set_addr(&gd->linear_mapping, base, 0x400000);
            else
                mem_mapping_disable(&gd->linear_mapping);
        } else {
            // The other cards take the aperture's megabyte from SR7 bits 7-4: F1h puts it at
            // F00000h. GRB bit 5 limits it to 1 MB instead of 2 MB.
            const uint32_t base = (uint32_t)(sr7 >> 4) << 20;
            mem_mapping_set_addr(&gd->linear_mapping, base, (svga->gc_regs[0x0B] & 0x20) ? 0x100000 : 0x200000);
        }
    }

    if (gd->type >= CL_TYPE_GD5429 && (svga->seq_regs[0x17] & 4))
        mem_mapping_set_addr(&gd->mmio_mapping, 0xB8000, 0x100);
    else
        mem_mapping_disable(&gd->mmio_mapping);
}

void gd5429_set_normal_handlers(gd5429_t *gd)
{
    // Covers both the window and the aperture, because a blit from system memory may have
    // redirected the write handlers of either one.
    mem_mapping_set_handler(&gd->svga.window_mapping, gd5429_read, gd5429_readw, gd5429_readl, gd5429_write,
                            gd5429_writew, gd5429_writel);
    mem_mapping_set_handler(&gd->linear_mapping, gd5429_readb_linear, gd5429_readw_linear, gd5429_readl_linear,
                            gd5429_writeb_linear, gd5429_writew_linear, gd5429_writel_linear);
}

// ---------------------------------------------------------------------------------------------
// Video memory

void gd5429_write_linear(uint32_t addr, uint8_t val, gd5429_t *gd)
{
    svga_t *svga = &gd->svga;
    charge_write(video_timing_write_b);
    // Outside graphics mode (GR6 bit 0 clear) a write asks for two frames of redraw, on top of the
    // page mark.
    if (!(svga->gc_regs[6] & 1))
        svga->redraw_count = 2;

    const uint8_t *gc = svga->gc_regs;
    // Each branch turns the CPU address into a video memory address and may narrow the plane mask.
    // By-eight addressing keeps all eight bits of SR2, which the extended modes use as a pixel
    // mask.
    uint8_t planes = svga->seq_regs[2];
    if (wide(gd)) {
        addr = wide_addr(gd, addr);
    } else if (((svga->chain4 && svga->chain4_packed) || svga->plain_fb) && svga->write_mode < 4) {
        // Packed pixels: the low two address bits name the byte, so address 7 writes byte 3 of the
        // group at 4.
        planes = (uint8_t)(1u << (addr & 3));
        addr &= ~3u;
    } else if (svga->chain4) {
        planes = (uint8_t)(1u << (addr & 3));
        addr = chain4_addr(addr);
    } else if (svga->odd_even_write) {
        // Even addresses write planes 0 and 2, odd ones planes 1 and 3: a mask of 0Fh becomes 05h
        // or 0Ah. Addresses 4 and 5 both land on group 16.
        planes = (uint8_t)((planes & 0xF5) << (addr & 1));
        addr = (addr << 2) & ~7u;
    } else {
        addr <<= 2;
    }
    // Tested before wrapping, so a write to decoded but unfitted memory is dropped instead of
    // showing up at a lower address.
    if ((addr & svga->decode_mask) >= svga->vram_limit)
        return;
    addr &= svga->decode_mask & svga->vram_wrap;
    mark_page(svga, addr);
    uint8_t *dst = &svga->vram[addr & ~3u];

    const int func = (gc[3] >> 3) & 3;
    switch (svga->write_mode) {
    case 0: {
        const uint8_t v = svga_rotate[gc[3] & 7][val];
        // Shortcut for the common case: no logic function, full bit mask and no set/reset, so the
        // latches can't affect the result.
        if (func == 0 && gc[8] == 0xFF && (!gc[1] || svga->ignore_set_reset)) {
            for (int i = 0; i < 4; i++)
                if (planes & (1u << i))
                    dst[i] = v;
            return;
        }
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i)) {
                // Planes enabled in GR1 take all ones or zeros from GR0; the others take the
                // rotated CPU byte.
                const uint8_t src = (gc[1] & (1 << i)) ? ((gc[0] & (1 << i)) ? 0xFF : 0x00) : v;
                dst[i] = combine(func, src, gc[8], svga->latch[i]);
            }
        break;
    }
    case 1:
        // A plain latch copy, unless GRB bit 2 turns on the extended form. That one stores
        // consecutive bytes and reads the mask from bit 7 down, so bit 7 guards the first byte.
        // GRB bit 3 adds the second four latches, for eight bytes per write.
        if (!(gc[0x0B] & 4)) {
            for (int i = 0; i < 4; i++)
                if (planes & (1u << i))
                    dst[i] = svga->latch[i];
            break;
        }
        for (int i = 0; i < 4; i++)
            if (planes & (0x80u >> i))
                put_byte(svga, addr + (uint32_t)i, svga->latch[i]);
        if (gc[0x0B] & 8)
            for (int i = 0; i < 4; i++)
                if (planes & (0x08u >> i))
                    put_byte(svga, addr + 4 + (uint32_t)i, gd->latch_ext[i]);
        break;
    case 2:
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                dst[i] = combine(func, (val & (1 << i)) ? 0xFF : 0x00, gc[8], svga->latch[i]);
        break;
    case 3: {
        // The rotated CPU byte narrows the bit mask, and the colour comes from GR0 alone.
        const uint8_t mask = svga_rotate[gc[3] & 7][val] & gc[8];
        for (int i = 0; i < 4; i++)
            if (planes & (1u << i))
                dst[i] = combine(func, (gc[0] & (1 << i)) ? 0xFF : 0x00, mask, svga->latch[i]);
        break;
    }
    case 4:
    case 5: {
        // Colour expansion: each bit, from bit 7 down, is one pixel. Mode 4 writes just the set
        // bits, mode 5 also paints clear bits in the background colour. With a mask of FFh, A0h in
        // mode 4 colours pixels 0 and 2 from GR1; mode 5 fills the other six from GR0 as well.
        const bool two = gc[0x0B] & 0x10;
        const bool opaque = svga->write_mode == 5;
        const uint8_t sel = opaque ? planes : (uint8_t)(val & planes);
        for (int i = 0; i < 8; i++) {
            if (!(sel & (0x80 >> i)))
                continue;
            const bool fg = !opaque || (val & (0x80 >> i));
            const uint8_t lo = fg ? gc[1] : gc[0], hi = fg ? gc[0x11] : gc[0x10];
            if (two) {
                // GR11 and GR10 supply the high bytes of 16-bit pixels.
                put_byte(svga, addr + 2 * (uint32_t)i, lo);
                put_byte(svga, addr + 2 * (uint32_t)i + 1, hi);
            } else {
                put_byte(svga, addr + (uint32_t)i, lo);
            }
        }
        break;
    }
    default:
        break;
    }
}

uint8_t gd5429_read_linear(uint32_t addr, gd5429_t *gd)
{
    svga_t *svga = &gd->svga;
    charge_read(video_timing_read_b);

    // d addresses the byte returned and latch_addr the group loaded into the latches; in chain-4
    // mode they differ.
    uint32_t d, latch_addr;
    int plane;
    if (wide(gd)) {
        d = latch_addr = wide_addr(gd, addr);
        plane = svga->read_plane & 3;
    } else if ((svga->chain4 && svga->chain4_packed) || svga->plain_fb) {
        if ((addr & svga->decode_mask) >= svga->vram_limit)
            return 0xFF;
        // Packed reads return at once and leave the latches as they were.
        return svga->vram[addr & svga->decode_mask & svga->vram_wrap];
    } else if (svga->chain4) {
        d = chain4_addr(addr);
        latch_addr = addr << 2;
        plane = addr & 3;
    } else if (svga->odd_even_read) {
        latch_addr = addr << 2;
        d = latch_addr & ~7u;
        plane = (int)(addr & 1) | (svga->read_plane & 2);
    } else {
        d = latch_addr = addr << 2;
        plane = svga->read_plane & 3;
    }

    // The latches load before the returned byte is range-checked, because a later write may use
    // them. Beyond the fitted memory they read as FFh.
    latch_addr &= svga->decode_mask;
    const bool ext = svga->gc_regs[0x0B] & 8;
    if (latch_addr < svga->vram_limit) {
        const uint32_t wrap = svga->vram_wrap;
        // The second four latches take the next group, wrapped by itself at the end of memory.
        const uint32_t b = latch_addr & wrap & ~3u;
        memcpy(svga->latch, &svga->vram[b], 4);
        if (ext)
            memcpy(gd->latch_ext, &svga->vram[(b + 4) & wrap], 4);
    } else {
        memset(svga->latch, 0xFF, 4);
        if (ext)
            memset(gd->latch_ext, 0xFF, 4);
    }
    if ((d & svga->decode_mask) >= svga->vram_limit)
        return 0xFF;

    // Colour compare: differences are collected over the planes that GR7 includes, then inverted,
    // so a result bit is 1 where the pixel matches. With no plane included the result is FFh.
    if (svga->read_mode) {
        uint8_t temp = 0;
        for (int i = 0; i < 4; i++)
            if (svga->colour_dont_care & (1 << i))
                temp |= svga->latch[i] ^ ((svga->colour_compare & (1 << i)) ? 0xFF : 0x00);
        return (uint8_t)~temp;
    }
    return svga->vram[((d & svga->decode_mask & svga->vram_wrap) & ~3u) | (uint32_t)plane];
}

uint8_t gd5429_read(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    return gd5429_read_linear(banked(gd, addr), gd);
}

uint16_t gd5429_readw(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // The byte path takes each address through banked by itself, so a word that crosses the middle
    // of the window uses both banks.
    if (split_words(gd))
        return (uint16_t)(gd5429_read(addr, p) | (gd5429_read(addr + 1, p) << 8));
    return svga_readw_linear(banked(gd, addr), &gd->svga);
}

uint32_t gd5429_readl(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (split_words(gd))
        return (uint32_t)gd5429_read(addr, p) | ((uint32_t)gd5429_read(addr + 1, p) << 8) |
               ((uint32_t)gd5429_read(addr + 2, p) << 16) | ((uint32_t)gd5429_read(addr + 3, p) << 24);
    return svga_readl_linear(banked(gd, addr), &gd->svga);
}

void gd5429_write(uint32_t addr, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    gd5429_write_linear(banked(gd, addr), val, gd);
}

void gd5429_writew(uint32_t addr, uint16_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // In write modes above 3 each CPU byte expands to a run of pixels, so a word is stored as two
    // byte writes, low byte first.
    if (gd->svga.write_mode > 3 || split_words(gd)) {
        gd5429_write(addr, (uint8_t)val, p);
        gd5429_write(addr + 1, (uint8_t)(val >> 8), p);
        return;
    }
    svga_writew_linear(banked(gd, addr), val, &gd->svga);
}

void gd5429_writel(uint32_t addr, uint32_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    if (gd->svga.write_mode > 3 || split_words(gd)) {
        for (int i = 0; i < 4; i++)
            gd5429_write(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), p);
        return;
    }
    svga_writel_linear(banked(gd, addr), val, &gd->svga);
}

// The aperture decodes its offset, so that one placed at any megabyte reaches video memory from 0.
namespace {
inline uint32_t aperture_offset(const gd5429_t *gd, uint32_t addr) { return addr - gd->linear_mapping.base; }
} // namespace

uint8_t gd5429_readb_linear(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    return gd5429_read_linear(aperture_offset(gd, addr), gd);
}

uint16_t gd5429_readw_linear(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    addr = aperture_offset(gd, addr);
    if (split_words(gd))
        return (uint16_t)(gd5429_read_linear(addr, gd) | (gd5429_read_linear(addr + 1, gd) << 8));
    return svga_readw_linear(addr, &gd->svga);
}

uint32_t gd5429_readl_linear(uint32_t addr, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    addr = aperture_offset(gd, addr);
    if (split_words(gd)) {
        uint32_t v = 0;
        // Assembled from the lowest address up, in the guest's little-endian order.
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)gd5429_read_linear(addr + (uint32_t)i, gd) << (8 * i);
        return v;
    }
    return svga_readl_linear(addr, &gd->svga);
}

void gd5429_writeb_linear(uint32_t addr, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    gd5429_write_linear(aperture_offset(gd, addr), val, gd);
}

void gd5429_writew_linear(uint32_t addr, uint16_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    addr = aperture_offset(gd, addr);
    // The same rule as in gd5429_writew, without banks.
    if (gd->svga.write_mode > 3 || split_words(gd)) {
        gd5429_write_linear(addr, (uint8_t)val, gd);
        gd5429_write_linear(addr + 1, (uint8_t)(val >> 8), gd);
        return;
    }
    svga_writew_linear(addr, val, &gd->svga);
}

void gd5429_writel_linear(uint32_t addr, uint32_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    addr = aperture_offset(gd, addr);
    if (gd->svga.write_mode > 3 || split_words(gd)) {
        for (int i = 0; i < 4; i++)
            gd5429_write_linear(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), gd);
        return;
    }
    svga_writel_linear(addr, val, &gd->svga);
}

// ---------------------------------------------------------------------------------------------
// PCI configuration space

uint8_t cl_pci_read(int, int addr, void *p)
{
    const gd5429_t *gd = static_cast<const gd5429_t *>(p);
    switch (addr & 0xFF) {
    // Vendor ID 1013h, low byte first; the device ID follows from the type.
    case 0x00: return 0x13;
    case 0x01: return 0x10;
    case 0x02: return gd->type == CL_TYPE_GD5430 ? 0xA0 : gd->type == CL_TYPE_GD5434 ? 0xA8 : 0xFF;
    case 0x03: return 0x00;
    case 0x04: return gd->pci_regs[0x04];
    case 0x0B: return 0x03;
    // The base register describes prefetchable memory. Only its top byte can be written, so a
    // sizing write of all ones reads back FF000008h and the aperture gets placed in steps of 16
    // MB.
    case 0x10: return 0x08;
    case 0x13: return (uint8_t)(gd->lfb_base >> 24);
    case 0x30: return gd->pci_regs[0x30] & 1;
    // Bytes 32h and 33h read back as written and 31h reads 0, so software sizing the ROM finds 64
    // KB.
    case 0x32: return gd->pci_regs[0x32];
    case 0x33: return gd->pci_regs[0x33];
    case 0x3C: return gd->int_line;
    case 0x3D: return 0x01;
    default: return 0x00;
    }
}

void cl_pci_write(int, int addr, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    switch (addr & 0xFF) {
    case 0x04:
        // Only bits 0, 1 and 5 can be set. Bit 0 decides on the ports and bit 1, through
        // gd5429_recalc_mapping, on memory.
        gd->pci_regs[0x04] = val & 0x23;
        claim_ports(gd, val & 1);
        gd5429_recalc_mapping(gd);
        break;
    case 0x13:
        gd->lfb_base = (uint32_t)val << 24;
        gd5429_recalc_mapping(gd);
        break;
    case 0x30:
    case 0x32:
    case 0x33:
        // Each byte takes effect at once, so place_bios runs for a half-written address as well.
        gd->pci_regs[addr & 0xFF] = val;
        place_bios(gd);
        break;
    case 0x3C:
        gd->int_line = val;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// IBM 1MB SVGA Adapter/A

uint8_t ibm_gd5428_mca_read(int port, void *p) { return static_cast<gd5429_t *>(p)->pos_regs[port & 7]; }

void ibm_gd5428_mca_write(int port, uint8_t val, void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // The two ID bytes below 102h can't be written.
    if (port < 0x102)
        return;
    gd->pos_regs[port & 7] = val;
    if ((port & 7) == 2) {
        // POS bit 0 switches the ROM and port 3C3h. That port depends on this bit alone, because
        // it holds the second enable and must be reachable while the rest of the card is off.
        if (gd->bios_rom.rom)
            mem_mapping_disable(&gd->bios_rom.mapping);
        io_removehandler(0x3C3, 1, gd_io(gd));
        if (val & 1) {
            if (gd->bios_rom.rom)
                mem_mapping_enable(&gd->bios_rom.mapping);
            io_sethandler(0x3C3, 1, gd_io(gd));
        }
    }
    ibm_gd5428_mapping_update(gd);
}

void ibm_gd5428_mca_reset(void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    // Cleared before the POS write, which rebuilds ports and memory from both enables.
    gd->mca_vga_enable = 0;
    ibm_gd5428_mca_write(0x102, 0, gd);
}

void ibm_gd5428_mapping_update(gd5429_t *gd)
{
    gd5429_recalc_mapping(gd);
    // The two ranges cover 3A0h-3C2h and 3C4h-3DFh and leave out 3C3h, which ibm_gd5428_mca_write
    // controls.
    io_removehandler(0x3A0, 0x23, gd_io(gd));
    io_removehandler(0x3C4, 0x1C, gd_io(gd));
    // Stays null on a machine without built-in VGA, and then there is no picture to hand over.
    svga_t *board = mb_vga ? &static_cast<vga_t *>(mb_vga)->svga : nullptr;
    if ((gd->pos_regs[2] & 1) && gd->mca_vga_enable) {
        io_sethandler(0x3C0, 3, gd_io(gd));
        io_sethandler(0x3C4, 0x1C, gd_io(gd));
        // The monochrome range is claimed only if the miscellaneous output register selects it at
        // this moment.
        if (!(gd->svga.misc_out & 1))
            io_sethandler(0x3A0, 0x20, gd_io(gd));
        // The override flags change in opposite directions, so either this card or the built-in
        // VGA drives the screen.
        gd->svga.override = 0;
        if (board)
            svga_set_override(board, 1);
    } else {
        gd->svga.override = 1;
        if (board)
            svga_set_override(board, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Save states

namespace {

int gd5429_state_check(void *p)
{
    // The type comes from the saved record and indexes cl_ids, so it must be in range, and the
    // video core must match the memory size.
    const gd5429_t *gd = static_cast<const gd5429_t *>(p);
    return gd->type >= CL_TYPE_GD5402 && gd->type <= CL_TYPE_GD5434 &&
           svga_state_check(&gd->svga, gd->vram_mask + 1);
}

} // namespace

void gd5429_state_loaded(void *p)
{
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    svga_state_loaded(&gd->svga);
    // Banks, port claims and mappings follow from the registers, so they are rebuilt from the
    // restored values instead of being taken from the saved record.
    recalc_banks(gd);
    if (on_pci(gd)) {
        // The same mask as in cl_pci_write; the power-on value 7 becomes 3.
        gd->pci_regs[4] &= 0x23;
        claim_ports(gd, gd->pci_regs[4] & 1);
        gd5429_recalc_mapping(gd);
        place_bios(gd);
    }
    // A blit from system memory keeps the window's write handlers of the engine.
    if (gd->blt.height_internal != 0xFFFF && (gd->blt.mode & 4)) {
        // SR7 tells which region the guest writes through. Both regions first get the normal
        // handlers, then this one is given the engine's write functions and no read functions.
        mem_mapping_t *m = gd->svga.seq_regs[7] >= 0x10 ? &gd->linear_mapping : &gd->svga.window_mapping;
        gd5429_set_normal_handlers(gd);
        mem_mapping_set_handler(m, nullptr, nullptr, nullptr, gd5429_blt_write_b, gd5429_blt_write_w,
                                gd5429_blt_write_l);
    } else {
        gd5429_set_normal_handlers(gd);
    }
    gd5429_recalc_mapping(gd);
}

void gd5429_state(void *p, ss_dev_t *d)
{
    // Fields that belong to the running process: mappings, the timer, buffers and function
    // pointers. Saved values of these would point into another run's memory, so a load leaves the
    // current ones in place.
    static const ss_keep_t keep[] = {
        SS_KEEP(gd5429_t, mmio_mapping),          SS_KEEP(gd5429_t, linear_mapping),
        SS_KEEP(gd5429_t, svga.window_mapping),   SS_KEEP(gd5429_t, svga.line_timer),
        SS_KEEP(gd5429_t, svga.vram),             SS_KEEP(gd5429_t, svga.changed_pages),
        SS_KEEP(gd5429_t, svga.render),           SS_KEEP(gd5429_t, svga.recalctimings_ex),
        SS_KEEP(gd5429_t, svga.video_out),        SS_KEEP(gd5429_t, svga.video_in),
        SS_KEEP(gd5429_t, svga.hwcursor_draw),    SS_KEEP(gd5429_t, svga.overlay_draw),
        SS_KEEP(gd5429_t, svga.vblank_start),     SS_KEEP(gd5429_t, svga.line_compare),
        SS_KEEP(gd5429_t, svga.vsync_callback),   SS_KEEP(gd5429_t, svga.priv),
        SS_KEEP(gd5429_t, svga.remap_addr),       SS_KEEP(gd5429_t, bios_rom),
        SS_KEEP_END,
    };
    gd5429_t *gd = static_cast<gd5429_t *>(p);
    d->state = gd;
    d->size = sizeof(gd5429_t);
    d->keep = keep;
    // Video memory is a separate allocation, so it is saved as an extra block beside the record.
    d->extra[0] = gd->svga.vram;
    d->extra_len[0] = gd->svga.vram_limit;
    d->check = gd5429_state_check;
    d->loaded = gd5429_state_loaded;
}
