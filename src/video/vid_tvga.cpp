// Trident TVGA8900D and TVGA9000B.
#include "video/vid_tvga.h"

#include <cstdlib>

#include "core/io.h"
#include "core/log.h"
#include "core/pit.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Puts the Trident registers in front of the SVGA core: port accesses come in through tvga_out and
// tvga_in, which handle the chip's own registers and pass the rest to svga_out and svga_in. Bank,
// mode and clock bits are gathered in tvga_t. The bank bits become offsets at once, while the
// clock and address bits take effect in tvga_recalctimings, which corrects the values held in
// svga_t. This table holds the bits that each CRTC register keeps when written.
constexpr uint8_t crtc_mask[0x40] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x3F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, // 00h-0Fh
    0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xEF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, // 10h-1Fh
    0x7F, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x03, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 20h-2Fh
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 30h-3Fh
};

// Dot clocks of clock selects 2 to 15, in Hz (0 and 1 are the VGA core's).
constexpr double tvga_clocks[16] = {
    0.0,          0.0,          44900000.0,  36000000.0,  57272000.0, 65000000.0, 50350000.0, 40000000.0,
    88000000.0,   98000000.0,   118800000.0, 108000000.0, 72000000.0, 77000000.0, 80000000.0, 75000000.0,
};

constexpr uint8_t TVGA8900D_ID = 0x33;
constexpr uint8_t TVGA9000B_ID = 0x23;

// The two chips differ here in their palette ports, port 3DBh, the source of the top clock bit and
// the wide-line test.
inline bool is_8900d(const tvga_t *tvga) { return tvga->chip_id == TVGA8900D_ID; }

// While bit 0 of the miscellaneous output register is clear, the 3Bxh and 3Dxh ranges trade
// places, so 3B4h becomes 3D4h. The switches in tvga_out and tvga_in therefore need only the 3Dxh
// numbers.
inline uint16_t translate(const svga_t *svga, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;
    return port;
}

// Turns the bank numbers into byte offsets of 64 KB steps, so number 3 gives 30000h. Reads follow
// the write bank unless bit 0 of graphics register 0Fh gives them their own, so this must run
// again after a change to either number or to that bit.
void update_banks(tvga_t *tvga)
{
    svga_t *svga = &tvga->svga;
    svga->write_bank = (uint32_t)(tvga->bank_3d8 & 0x1F) << 16;
    if (svga->gc_regs[0x0F] & 1)
        svga->read_bank = (uint32_t)(tvga->bank_3d9 & 0x1F) << 16;
    else
        svga->read_bank = svga->write_bank;
}

void crtc_write(tvga_t *tvga, uint8_t val)
{
    svga_t *svga = &tvga->svga;
    const int i = svga->crtc_index & 0x3F;
    if (!svga_crtc_writable(svga, i, val))
        return;
    // Masking comes before the comparison below, so a write that differs only in bits the register
    // doesn't keep counts as no change. Registers with a zero mask always store 0.
    val &= crtc_mask[i];
    const uint8_t old = svga->crtc_regs[i];
    svga->crtc_regs[i] = val;
    // Bit 7 of CRTC 1Eh lets the display reach all of the memory; without it, display addresses
    // wrap at 256 KB.
    if (i == 0x1E)
        svga->display_mask = (val & 0x80) ? tvga->vram_mask : 0x3FFFF;
    // The cursor address (0Eh, 0Fh) and register 10h change without new timings or a full redraw.
    if (i != 0x0E && i != 0x0F && i != 0x10 && old != val) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
}

// Shared by both models. The size must be a power of two, because vram_mask is the size less one:
// 80000h gives 7FFFFh. Zeroed memory starts the chip in new mode with both banks at 0. Returns
// null if the allocation fails; otherwise the caller owns the result and releases it with
// tvga_close.
tvga_t *tvga_common_init(uint32_t vram_size, uint8_t chip_id, const char *bios)
{
    tvga_t *tvga = static_cast<tvga_t *>(calloc(1, sizeof(tvga_t)));
    if (!tvga)
        return nullptr;
    tvga->vram_size = vram_size;
    tvga->vram_mask = vram_size - 1;
    tvga->chip_id = chip_id;
    rom_init(&tvga->bios_rom, bios, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    // The tvga_t pointer handed over here is what tvga_recalctimings gets back from svga->priv.
    svga_init(&tvga->svga, tvga, (int)vram_size, tvga_recalctimings, tvga_in, tvga_out, nullptr, nullptr);
    io_sethandler(0x3C0, 0x20, tvga_in, nullptr, nullptr, tvga_out, nullptr, nullptr, tvga);
    return tvga;
}

const device_config_t tvga_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 1024, {{"256 kB", 256}, {"512 kB", 512}, {"1 MB", 1024}, {""}}},
    {"", "", CONFIG_END},
};

} // namespace

const device_t tvga8900d_device = {
    "Trident TVGA 8900D", 0, tvga8900d_init, tvga_close, tvga8900d_available, tvga_speed_changed,
    tvga_force_redraw, tvga_add_status_info, tvga_config,
};

// There is no configuration table, as tvga9000b_init always fits 512 KB.
const device_t tvga9000b_device = {
    "Trident TVGA 9000B", 0, tvga9000b_init, tvga_close, tvga9000b_available, tvga_speed_changed,
    tvga_force_redraw, tvga_add_status_info, nullptr,
};

// A case that returns has dealt with the write completely, while one that breaks out also lets the
// core see it through the svga_out call at the end.
void tvga_out(uint16_t addr, uint8_t val, void *p)
{
    tvga_t *tvga = static_cast<tvga_t *>(p);
    svga_t *svga = &tvga->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x3C5:
        switch (svga->seq_index) {
        // Writing sequencer register 0Bh enters old mode and reading it returns to new mode.
        // Registers 0Dh and 0Eh each have two meanings, and old_mode decides which one an access
        // reaches.
        case 0x0B:
            tvga->old_mode = 1;
            break;
        case 0x0D:
            if (tvga->old_mode)
                tvga->old_seq_0d = val;
            else {
                tvga->new_seq_0d = val;
                svga_recalctimings(svga);
            }
            break;
        case 0x0E:
            // In old mode this register holds bit 3 of the TVGA8900D's clock select (bit 4 here),
            // hence the new timings.
            if (tvga->old_mode) {
                tvga->old_seq_0e = val;
                svga_recalctimings(svga);
            } else {
                // Bit 1 is stored inverted in new mode, so writing 02h selects bank 0 and writing
                // 00h selects bank 2.
                svga->seq_regs[0x0E] = val ^ 2;
                tvga->bank_3d8 = (uint8_t)((val & 0x0F) ^ 2);
                svga->write_bank = (uint32_t)tvga->bank_3d8 << 16;
                if (svga->gc_regs[0x0F] & 1)
                    svga->read_bank = (uint32_t)(tvga->bank_3d9 & 0x1F) << 16;
                else
                    svga->read_bank = svga->write_bank;
            }
            return;
        default:
            break;
        }
        break;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (is_8900d(tvga)) {
            tkd8001_ramdac_out(addr, val, &tvga->ramdac, svga);
            return;
        }
        break;
    case 0x3CF:
        switch (svga->gc_index & 0x0F) {
        case 0x06: {
            // Taken before svga_out handles the write, so that a change from another memory map to
            // map 0 can be recognised.
            const uint8_t old = svga->gc_regs[6];
            svga_out(addr, val, svga);
            // Memory map 0 opens the whole 128 KB at A0000h.
            if (!(val & 0x0C) && (old & 0x0C))
                svga->window_mask = 0x1FFFF;
            return;
        }
        // The read bank, with bit 1 inverted as in sequencer register 0Eh. It only takes effect
        // while bit 0 of register 0Fh is set.
        case 0x0E:
            svga->gc_regs[0x0E] = val ^ 2;
            tvga->bank_3d9 = (uint8_t)((val & 0x0F) ^ 2);
            update_banks(tvga);
            return;
        case 0x0F:
            // The core goes first, because update_banks looks at the new register value.
            svga_out(addr, val, svga);
            update_banks(tvga);
            return;
        default:
            break;
        }
        break;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5:
        crtc_write(tvga, val);
        return;
    case 0x3D8:
        // Ports 3D8h and 3D9h accept bank numbers only while bit 2 of graphics register 0Fh is
        // set. Unlike the indexed bank registers, they take the number without inverting bit 1.
        if (svga->gc_regs[0x0F] & 4) {
            tvga->bank_3d8 = val;
            update_banks(tvga);
        }
        return;
    case 0x3D9:
        if (svga->gc_regs[0x0F] & 4) {
            tvga->bank_3d9 = val;
            update_banks(tvga);
        }
        return;
    case 0x3DB:
        // Spreads a 4-bit clock select over the three registers from which tvga_recalctimings
        // reassembles it. For 0Bh, the low bits give 3, bit 2 gives 0 and bit 3 gives 8, which is
        // clock 11 or 108 MHz.
        if (is_8900d(tvga)) {
            svga->misc_out = (uint8_t)((svga->misc_out & ~0x0C) | ((val & 3) << 2));
            tvga->new_seq_0d = (uint8_t)((tvga->new_seq_0d & ~1) | ((val >> 2) & 1));
            tvga->old_seq_0e = (uint8_t)((tvga->old_seq_0e & ~0x10) | ((val & 8) << 1));
            svga_recalctimings(svga);
        }
        break;
    default:
        break;
    }
    svga_out(addr, val, svga);
}

// Counterpart of tvga_out, with the same port translation. A read can change state: sequencer
// register 0Bh switches to new mode, and pixel-mask reads advance the RAMDAC's count.
uint8_t tvga_in(uint16_t addr, void *p)
{
    tvga_t *tvga = static_cast<tvga_t *>(p);
    svga_t *svga = &tvga->svga;
    addr = translate(svga, addr);
    switch (addr) {
    case 0x3C5:
        switch (svga->seq_index) {
        case 0x0B:
            tvga->old_mode = 0;
            return tvga->chip_id;
        case 0x0D:
            return tvga->old_mode ? tvga->old_seq_0d : tvga->new_seq_0d;
        case 0x0E:
            if (tvga->old_mode)
                return tvga->old_seq_0e;
            break;
        default:
            break;
        }
        break;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (is_8900d(tvga))
            return tkd8001_ramdac_in(addr, &tvga->ramdac, svga);
        break;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const int i = svga->crtc_index & 0x3F;
        // Registers 19h to 1Dh have zero masks in crtc_mask and read as FFh instead of their
        // stored 0.
        if (i >= 0x19 && i <= 0x1D)
            return 0xFF;
        return svga->crtc_regs[i];
    }
    case 0x3D8:
        return tvga->bank_3d8;
    case 0x3D9:
        return tvga->bank_3d9;
    default:
        break;
    }
    return svga_in(addr, svga);
}

// Adjusts in place the values already present in svga_t, so the order of the steps matters:
// address bits are completed before they are scaled, and widths are settled before the renderer is
// chosen.
void tvga_recalctimings(svga_t *svga)
{
    tvga_t *tvga = static_cast<tvga_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;

    // An offset of 0 counts as 256 and has to be replaced before the extension bit adds another
    // 256, giving 512 when both apply.
    if (!svga->row_offset)
        svga->row_offset = 256;
    if (cr[0x29] & 0x10)
        svga->row_offset += 256;
    // Here the width still counts bytes: EFh in CRTC 01h gives 1920, which the 24-bit case below
    // divides by 3 to get 640 pixels.
    if (svga->bpp == 24)
        svga->display_width = (cr[1] + 1) * 8;
    // Bit 16 of the start address needs both bit 7 and bit 5 of CRTC 1Eh.
    if ((cr[0x1E] & 0xA0) == 0xA0)
        svga->start_address |= 0x10000;
    if (cr[0x27] & 1)
        svga->start_address |= 0x20000;
    if (cr[0x27] & 2)
        svga->start_address |= 0x40000;
    // Doubling comes after the high address bits are added so that they are shifted too: 10000h
    // becomes 20000h.
    if (tvga->old_seq_0d & 0x10) {
        svga->row_offset <<= 1;
        svga->start_address <<= 1;
    }
    if (svga->gc_regs[0x0F] & 8) {
        svga->char_total *= 2;
        svga->display_width *= 2;
        svga->display_chars *= 2;
    }
    svga->interlaced = cr[0x1E] & 4;
    if (svga->interlaced)
        svga->row_offset >>= 1;

    // Bit 3 of the clock select comes from a different register on each chip.
    const int b3 = is_8900d(tvga) ? (tvga->old_seq_0e >> 4) & 1 : (tvga->new_seq_0d >> 6) & 1;
    // Miscellaneous output bits 2-3 at 3 with bit 0 of new_seq_0d set and b3 clear give 3 + 4 = 7,
    // the 40 MHz entry.
    const int s = ((svga->misc_out >> 2) & 3) + 4 * (tvga->new_seq_0d & 1) + 8 * b3;
    // The result is CPU clocks per dot, scaled by 2 to the power 32. Selects 0 and 1 must stay
    // out, as their table entries are zero and would be divisors.
    if (s >= 2)
        svga->dot_clock = (double)cpuclock * 4294967296.0 / tvga_clocks[s];

    bool wide = false;
    if (!is_8900d(tvga)) {
        // The TVGA9000B recognises wide lines by comparing line length with line count. With 525
        // lines the limit is 1050, so 100 characters (800) stay normal and 200 (1600) count as
        // wide. Interlace doubles the limit.
        const int limit = svga->total_lines * (svga->interlaced ? 4 : 2);
        if (8 * svga->char_total > limit) {
            wide = true;
            svga->display_width /= 2;
        }
    }
    if (wide || (tvga->old_seq_0d & 0x10)) {
        // The width is reduced to pixels according to the bytes each one takes: two for 15 and 16
        // bits, three for 24. Other depths keep the renderer they had.
        switch (svga->bpp) {
        case 8:
            svga->render = svga_render_8bpp_highres;
            break;
        case 15:
            svga->render = svga_render_15bpp_highres;
            svga->display_width /= 2;
            break;
        case 16:
            svga->render = svga_render_16bpp_highres;
            svga->display_width /= 2;
            break;
        case 24:
            svga->render = svga_render_24bpp_highres;
            svga->display_width /= 3;
            break;
        default:
            break;
        }
        svga->pixel_double = 0;
    }
}

void *tvga8900d_init(const device_t *info)
{
    int kb = device_get_config_int(info, "memory");
    // Only the offered sizes may pass, as vram_mask depends on a power of two.
    if (kb != 256 && kb != 512 && kb != 1024) {
        pclog("TVGA8900D: memory size %i kB not offered, 1 MB fitted\n", kb);
        kb = 1024;
    }
    return tvga_common_init((uint32_t)kb * 1024, TVGA8900D_ID, "trident.bin");
}

void *tvga9000b_init(const device_t *info) { return tvga_common_init(0x80000, TVGA9000B_ID, "tvga9000b/BIOS.BIN"); }

void tvga_close(void *p)
{
    tvga_t *tvga = static_cast<tvga_t *>(p);
    // Port handlers go first, so that no access can arrive with a pointer to freed memory.
    io_removehandler(0x3A0, 0x40, tvga_in, nullptr, nullptr, tvga_out, nullptr, nullptr, tvga);
    if (tvga->bios_rom.rom)
        rom_deinit(&tvga->bios_rom);
    svga_close(&tvga->svga);
    free(tvga);
}

int tvga8900d_available() { return rom_present("trident.bin"); }
int tvga9000b_available() { return rom_present("tvga9000b/BIOS.BIN"); }

// The dot clock is expressed in CPU clocks, so it has to be worked out again when the CPU speed
// changes.
void tvga_speed_changed(void *p) { svga_recalctimings(&static_cast<tvga_t *>(p)->svga); }
void tvga_force_redraw(void *p) { static_cast<tvga_t *>(p)->svga.redraw_count = changeframecount; }
void tvga_add_status_info(char *s, int max_len, void *p)
{
    svga_add_status_info(s, max_len, &static_cast<tvga_t *>(p)->svga);
}
