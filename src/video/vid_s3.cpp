// S3 Vision864 / Trio32 / Trio64 boards: extended registers, memory windows, clocks, cursor,
// PCI space, engine interrupt, set-up and save state. The drawing engine is vid_s3_accel.cpp.
#include "video/vid_s3.h"

#include <cstdlib>
#include <cstring>

#include "core/device.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/rom.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

constexpr const char *BAHAMAS64_BIOS = "bahamas64.bin";
constexpr const char *N9_9FX_BIOS = "s3_764.bin";
constexpr const char *PX_TRIO32_BIOS = "86c732p.bin";
constexpr const char *PX_TRIO64_BIOS = "86c764x1.bin";

// accel_fifo_start takes a plain void pointer entry, so this hands the worker its s3_t back with
// the right type.
void fifo_thread_entry(void *p) { fifo_thread(static_cast<s3_t *>(p)); }

// Where the VGA core keeps chain-4 byte address a.
inline uint32_t chain4_addr(uint32_t a)
{
    // Bits 0-1 and bits 18 up stay, bits 2-15 move up two places, and bits 16-17 drop into bits
    // 2-3. Address 10004h becomes 14h: the 4 moves to 10h and bit 16 lands on bit 2. The result
    // needs masking with vram_wrap, since the high bits pass through.
    return (a & 0xFFFC0003u) | ((a & 0xFFFCu) << 2) | ((a >> 14) & 0x0Cu);
}

// Turns the bank number into the offset of the CPU window. chain4 must already be up to date, so a
// change of either value has to end here.
void apply_bank(s3_t *s3)
{
    svga_t *svga = &s3->svga;
    // A chain-4 bank is 64 KB of bytes. A planar address reaches four planes at once, so the same
    // 64 KB is 16 K addresses: bank 3 gives 30000h with chain-4 and C000h without.
    const uint32_t off = svga->chain4 ? ((uint32_t)s3->bank << 16) : ((uint32_t)s3->bank << 14);
    svga->read_bank = svga->write_bank = off;
}

// CR31 bit 3 (enhanced memory mapping) overrides SR4's chain-4 bit and CR14's doubleword bit:
// the CPU sees video memory as chain-4 bytes and the display fetches doublewords, as the
// extended modes and the engine expect whatever the VGA registers say.
void apply_memory_mapping(s3_t *s3)
{
    svga_t *svga = &s3->svga;
    const bool enh = svga->crtc_regs[0x31] & 8;
    svga->chain4 = enh || (svga->seq_regs[4] & 8);
    svga->force_dword = enh;
    // The bank shift depends on chain4, which may just have changed.
    apply_bank(s3);
}

// Copies the cursor registers into the cursor state in one go. s3_out calls it on a write to CR48
// alone, so new values in CR46, CR47, CR49 and CR4C-CR4F take effect together once the high byte
// of Y is written last.
void latch_cursor(s3_t *s3)
{
    svga_t *svga = &s3->svga;
    const uint8_t *cr = svga->crtc_regs;
    int x = ((cr[0x46] << 8) | cr[0x47]) & 0x7FF;
    // At 32 bpp the Vision864 halves X, while the Trio chips just lose bit 0: 101 becomes 50 on
    // the first and 100 on the others.
    if (svga->bpp == 32) {
        x >>= 1;
        if (s3->chip != S3_VISION864)
            x <<= 1;
    }
    svga->hwcursor.x = x;
    svga->hwcursor.y = ((cr[0x48] << 8) | cr[0x49]) & 0x7FF;
    svga->hwcursor.xoff = cr[0x4E] & 0x3F;
    svga->hwcursor.yoff = cr[0x4F] & 0x3F;
    // The pattern address counts in 1 KB units, the size of one 64 x 64 cursor at 2 bits a pixel.
    // Each row is 16 bytes, so a Y offset of 5 starts 80 bytes further in and hides the top five
    // rows.
    svga->hwcursor.addr = (int)(((((uint32_t)cr[0x4C] << 8) | cr[0x4D]) & 0xFFF) << 10) + svga->hwcursor.yoff * 16;
    svga->hwcursor.xsize = svga->hwcursor.ysize = 64;
}

// The memory size option: 0 (512 KB), 1, 2 or 4 MB.
int memory_option(const device_t *info, int fallback)
{
    const int mb = device_get_config_int(info, "memory");
    if (mb == 0 || mb == 1 || mb == 2 || mb == 4)
        return mb;
    // A value outside the four sizes would give s3_init a memory size that is not a power of two,
    // and vram_mask relies on that.
    pclog("S3: memory size option %i not offered, using %i\n", mb, fallback);
    return fallback;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Devices

const device_config_t s3_bahamas64_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};
const device_config_t s3_9fx_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};
const device_config_t s3_phoenix_trio32_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"512 KB", 0}, {"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};
const device_config_t s3_phoenix_trio64_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"1 MB", 1}, {"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"", "", CONFIG_END},
};

// The four device tables differ in name, init, availability test and options. Close, speed change,
// redraw, status and save state are common, as the boards share one s3_t.
const device_t s3_bahamas64_device = {
    "Paradise Bahamas 64 (S3 Vision864)", 0, s3_bahamas64_init, s3_close, s3_bahamas64_available,
    s3_speed_changed, s3_force_redraw, s3_add_status_info, s3_bahamas64_config, nullptr, s3_state,
};
const device_t s3_9fx_device = {
    "Number 9 9FX (S3 Trio64)", 0, s3_9fx_init, s3_close, s3_9fx_available,
    s3_speed_changed, s3_force_redraw, s3_add_status_info, s3_9fx_config, nullptr, s3_state,
};
const device_t s3_phoenix_trio32_device = {
    "Phoenix S3 Trio32", 0, s3_phoenix_trio32_init, s3_close, s3_phoenix_trio32_available,
    s3_speed_changed, s3_force_redraw, s3_add_status_info, s3_phoenix_trio32_config, nullptr, s3_state,
};
const device_t s3_phoenix_trio64_device = {
    "Phoenix S3 Trio64", 0, s3_phoenix_trio64_init, s3_close, s3_phoenix_trio64_available,
    s3_speed_changed, s3_force_redraw, s3_add_status_info, s3_phoenix_trio64_config, nullptr, s3_state,
};

// ---------------------------------------------------------------------------------------------
// VGA ports

void s3_out(uint16_t port, uint8_t val, void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    svga_t *svga = &s3->svga;

    // With bit 0 of the misc output register clear the CRTC answers at 3Bx instead of 3Dx.
    // Flipping 60h turns 3B4h into 3D4h, so the cases below need one set of numbers; a 3D4h access
    // becomes 3B4h and misses them.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;

    switch (port) {
    case 0x3C5:
        // SR10-SR1F are kept here and never reach the VGA core. SR12 and SR13 feed
        // s3_trio64_getclock, so a write to either recomputes the timings at once.
        if (svga->seq_index >= 0x10 && svga->seq_index < 0x20) {
            svga->seq_regs[svga->seq_index] = val;
            if (svga->seq_index == 0x12 || svga->seq_index == 0x13)
                svga_recalctimings(svga);
            return;
        }
        if (svga->seq_index == 4) {
            // The core has to store SR4 first, because apply_memory_mapping reads it back and then
            // lets CR31 override the chain-4 state.
            svga_out(port, val, svga);
            apply_memory_mapping(s3);
            return;
        }
        break;

    case 0x3C6: case 0x3C7: case 0x3C8: case 0x3C9:
        if (s3->chip == S3_VISION864) {
            // The SDAC has eight registers behind four ports. The low port bits give 0-3 (3C8h is
            // 0, 3C6h is 2), and CR55 bit 0 or CR43 bit 1 supplies the third select bit, which
            // makes 3C6h register 6.
            const int rs = (port & 3) | (((svga->crtc_regs[0x55] & 1) || (svga->crtc_regs[0x43] & 2)) ? 4 : 0);
            sdac_ramdac_out(rs, val, &s3->ramdac, svga);
            return;
        }
        break;

    case 0x3D4:
        svga->crtc_index = val & 0x7F;
        return;

    case 0x3D5: {
        const int idx = svga->crtc_index & 0x7F;
        uint8_t *cr = svga->crtc_regs;
        // CR11 bit 7 write-protects CR0-CR7, except for bit 4 of CR7, which belongs to the line
        // compare value and stays writable.
        if (idx <= 6 && (cr[0x11] & 0x80))
            return;
        if (idx == 7 && (cr[0x11] & 0x80))
            val = (uint8_t)((cr[7] & ~0x10) | (val & 0x10));
        // Extended registers need a key. 48h in CR38 opens them all, and A5h in CR39 opens
        // CR40-CR6D alone. CR38 and CR39 are exempt, or the keys could not be entered. A locked
        // write is dropped without effect.
        if (idx >= 0x20 && idx != 0x38 && idx != 0x39 && (cr[0x38] & 0xCC) != 0x48 &&
            !(idx >= 0x40 && idx <= 0x6D && (cr[0x39] & 0xE0) == 0xA0))
            return;
        const uint8_t old = cr[idx];
        cr[idx] = val;
        switch (idx) {
        case 0x31:
            // Display start bits 16-17 come from CR31 bits 4-5 and bits 18-19 from CR51 bits 0-1,
            // while CR69 sets bits 16-20 at once. start_addr_ext is the one copy, and s3_in
            // rebuilds the register values from it.
            s3->start_addr_ext = (uint8_t)((s3->start_addr_ext & ~0x03) | ((val >> 4) & 3));
            apply_memory_mapping(s3);
            break;
        case 0x32:
            // Bit 6 makes the display wrap at 256 KB like a plain VGA instead of at the end of
            // memory.
            svga->display_mask = (val & 0x40) ? 0x3FFFF : s3->vram_mask;
            break;
        case 0x35:
            // CR35 holds bank bits 0-3 and CR51 bits 2-3 hold bank bits 4-5, so each write must
            // keep the other's part. CR6A replaces the whole number. Bank 35h reads back as 5 in
            // CR35 and 0Ch in CR51.
            s3->bank = (uint8_t)((val & 0x0F) | (s3->bank & 0x70));
            apply_bank(s3);
            break;
        case 0x3A:
            // Without this bit in GC5, s3_recalctimings returns before it picks an extended
            // renderer.
            if (val & 0x10)
                svga->gc_regs[5] |= 0x40;
            break;
        case 0x45:
            svga->hwcursor.ena = val & 1;
            break;
        case 0x48:
            latch_cursor(s3);
            break;
        case 0x4A:
        case 0x4B: {
            // Each colour is written a byte at a time, low byte first, through one port. The
            // position is shared by both colours and wraps after three bytes; reading CR45 sets it
            // back to 0. After such a read, 34h then 12h sent to CR4A make the low 16 bits of the
            // foreground 1234h.
            uint32_t &c = idx == 0x4A ? s3->cursor_fg : s3->cursor_bg;
            const int sh = 8 * s3->cursor_colour_pos;
            c = (c & ~(0xFFu << sh)) | ((uint32_t)val << sh);
            s3->cursor_colour_pos = (s3->cursor_colour_pos + 1) % 3;
            break;
        }
        case 0x50:
            // Bits 7, 6 and 0 together select the engine's line width in pixels. For 00h the
            // choice between 1024 and 2048 uses CR31 as it stands now; a later change to CR31
            // alone does not update the width.
            switch (val & 0xC1) {
            case 0x80: s3->width = 800; break;
            case 0x81: s3->width = 1600; break;
            case 0xC0: s3->width = 1280; break;
            case 0x40: s3->width = 640; break;
            case 0x01: s3->width = 1152; break;
            case 0x00: s3->width = (cr[0x31] & 2) ? 2048 : 1024; break;
            default: break; // C1h, 41h: unchanged
            }
            s3->bpp_mode = (val >> 4) & 3;
            break;
        case 0x51:
            s3->bank = (uint8_t)((s3->bank & 0x4F) | ((val & 0x0C) << 2));
            apply_bank(s3);
            s3->start_addr_ext = (uint8_t)((s3->start_addr_ext & ~0x0C) | ((val & 3) << 2));
            break;
        case 0x53: case 0x58: case 0x59: case 0x5A:
            s3_updatemapping(s3);
            break;
        case 0x67:
            if (s3->chip != S3_VISION864) {
                // The high nibble is the colour mode on the Trio chips: D0h selects 32 bpp, and
                // codes not listed fall back to 8. s3_recalctimings, run below when the value
                // changed, picks the renderer from bpp.
                switch (val >> 4) {
                case 3: svga->bpp = 15; break;
                case 5: svga->bpp = 16; break;
                case 7: svga->bpp = 24; break;
                case 13: svga->bpp = 32; break;
                default: svga->bpp = 8; break;
                }
            }
            break;
        case 0x69:
            s3->start_addr_ext = val & 0x1F;
            break;
        case 0x6A:
            s3->bank = val;
            apply_bank(s3);
            break;
        default:
            break;
        }
        // Rewriting the same value costs no recalculation or redraw. The test compares raw
        // register values, so the side effects above have already happened either way.
        if (old != val && idx != 0x0E && idx != 0x0F && idx != 0x10) {
            svga->redraw_count = changeframecount;
            svga_recalctimings(svga);
        }
        return;
    }
    default:
        break;
    }
    svga_out(port, val, svga);
}

// Mirrors s3_out, with the same port flip and RAMDAC selection. Ports and indexes not handled here
// go to the VGA core.
uint8_t s3_in(uint16_t port, void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    svga_t *svga = &s3->svga;

    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;

    switch (port) {
    case 0x3C1:
        if (svga->attr_index > 0x14)
            return 0xFF;
        break;
    case 0x3C5:
        if (svga->seq_index >= 0x10 && svga->seq_index < 0x20)
            return svga->seq_regs[svga->seq_index];
        break;
    case 0x3C6: case 0x3C7: case 0x3C8: case 0x3C9:
        if (s3->chip == S3_VISION864) {
            const int rs = (port & 3) | (((svga->crtc_regs[0x55] & 1) || (svga->crtc_regs[0x43] & 2)) ? 4 : 0);
            return sdac_ramdac_in(rs, &s3->ramdac, svga);
        }
        break;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5: {
        const uint8_t *cr = svga->crtc_regs;
        switch (svga->crtc_index & 0x7F) {
        // CR2D, CR2E and CR30 identify the chip. With chip_id 11E1h, CR2E reads 11h and CR30 reads
        // E1h.
        case 0x2D: return 0x88;
        case 0x2E: return (uint8_t)(s3->chip_id >> 8);
        case 0x2F: return 0;
        case 0x30: return (uint8_t)s3->chip_id;
        // The bank and start address can also be set through CR6A and CR69, which leaves the
        // stored bytes of CR31, CR35 and CR51 stale. Their shared bits are therefore taken from
        // the live values.
        case 0x31: return (uint8_t)((cr[0x31] & 0xCF) | ((s3->start_addr_ext << 4) & 0x30));
        case 0x35: return (uint8_t)((cr[0x35] & 0xF0) | (s3->bank & 0x0F));
        case 0x45:
            // Reading CR45 restarts the colour byte sequence, so drivers do it before loading CR4A
            // or CR4B.
            s3->cursor_colour_pos = 0;
            return cr[0x45];
        case 0x51:
            return (uint8_t)((cr[0x51] & 0xF0) | ((s3->bank >> 2) & 0x0C) | ((s3->start_addr_ext >> 2) & 0x03));
        case 0x69: return s3->start_addr_ext;
        case 0x6A: return s3->bank;
        default: return cr[svga->crtc_index & 0x7F];
        }
    }
    default:
        break;
    }
    return svga_in(port, svga);
}

// ---------------------------------------------------------------------------------------------
// Memory windows, timings, clocks, cursor

void s3_updatemapping(s3_t *s3)
{
    // Places the VGA window, the linear aperture and the register window again from scratch. Later
    // steps override earlier ones, so the order matters: VGA window first, then the aperture, then
    // memory-mapped registers.
    svga_t *svga = &s3->svga;
    const uint8_t *cr = svga->crtc_regs;

    // With memory decoding off in the PCI command register, the card answers at none of its three
    // windows. s3_init sets the bit, so the windows also work where no PCI configuration takes
    // place.
    if (!(s3->pci_regs[0x04] & 2)) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&s3->linear_mapping);
        mem_mapping_disable(&s3->mmio_mapping);
        return;
    }

    // Enhanced mapping fixes the window at A0000h, 64 KB. Otherwise GC6 bits 2-3 choose among the
    // four standard VGA windows.
    if (cr[0x31] & 8) {
        mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
        svga->window_mask = 0xFFFF;
    } else {
        switch (svga->gc_regs[6] & 0x0C) {
        case 0x0: mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x20000); svga->window_mask = 0xFFFF; break;
        case 0x4: mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000); svga->window_mask = 0xFFFF; break;
        case 0x8: mem_mapping_set_addr(&svga->window_mapping, 0xB0000, 0x8000); svga->window_mask = 0x7FFF; break;
        default: mem_mapping_set_addr(&svga->window_mapping, 0xB8000, 0x8000); svga->window_mask = 0x7FFF; break;
        }
    }

    if (cr[0x58] & 0x10) {
        mem_mapping_disable(&svga->window_mapping);
        uint32_t base = ((uint32_t)cr[0x59] << 24) | ((uint32_t)cr[0x5A] << 16);
        uint32_t size;
        switch (cr[0x58] & 3) {
        case 0: size = 0x10000; break;
        case 1: size = 0x100000; break;
        case 2: size = 0x200000; break;
        default: size = s3->chip == S3_TRIO64 ? 0x400000 : 0x800000; break;
        }
        // The aperture sits on a multiple of its own size, so low base bits are ignored. CR59 =
        // E0h and CR5A = 35h with a 2 MB size give E0200000h.
        base &= ~(size - 1);
        s3->linear_base = base;
        s3->linear_size = size;
        // Alignment lets this happen with the 64 KB size alone. The aperture then coincides with
        // the VGA window, so the banked window serves it, unless CR53 bit 4 gives that range to
        // the engine registers.
        if (base == 0xA0000) {
            mem_mapping_disable(&s3->linear_mapping);
            if (!(cr[0x53] & 0x10)) {
                mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
                svga->window_mask = 0xFFFF;
            }
        } else {
            mem_mapping_set_addr(&s3->linear_mapping, base, size);
        }
    } else {
        mem_mapping_disable(&s3->linear_mapping);
    }

    // The register window takes over A0000h, so the VGA window must be off while it is enabled.
    if (cr[0x53] & 0x10) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_enable(&s3->mmio_mapping);
    } else {
        mem_mapping_disable(&s3->mmio_mapping);
    }
}

// Gives the dot clock in Hz. Selections 0 and 1 are the two fixed VGA clocks; the others use the
// programmable clock in SR12 and SR13.
float s3_trio64_getclock(int clock, void *p)
{
    const s3_t *s3 = static_cast<const s3_t *>(p);
    if (clock == 0)
        return 25175000.0f;
    if (clock == 1)
        return 28322000.0f;
    const uint8_t sr12 = s3->svga.seq_regs[0x12], sr13 = s3->svga.seq_regs[0x13];
    const double m = (double)sr13 + 2.0;
    const double n = (double)(sr12 & 0x1F) + 2.0;
    // Frequency is 14.318 MHz x (SR13 + 2) / (low five bits of SR12 + 2), divided by a power of
    // two from SR12 bits 5-7. SR12 = 22h and SR13 = 1Ah give 28 / 4 x 14.318 / 2, about 50.11 MHz.
    // The divisor is at least 2, so zero registers are harmless.
    return (float)((m / n) * 14318184.0 / (double)(1u << (sr12 >> 5)));
}

// Installed by s3_init as the core's timing hook. It adds the S3 overflow bits to the values the
// core derived from the standard registers, then sets the dot clock and the renderer. It adds to
// fields in place, so it must follow a fresh core calculation and not run twice on the same
// values.
void s3_recalctimings(svga_t *svga)
{
    s3_t *s3 = static_cast<s3_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;

    svga->start_address |= (int)s3->start_addr_ext << 16;
    if (cr[0x5D] & 1)
        svga->char_total += 256;
    if (cr[0x5D] & 2) {
        svga->display_chars += 256;
        // 256 more characters are 2048 pixels at 8 dots each, or 4096 when SR1 bit 3 halves the
        // dot clock.
        svga->display_width += (svga->seq_regs[1] & 8) ? 4096 : 2048;
    }
    if (cr[0x5E] & 0x01)
        svga->total_lines += 0x400;
    if (cr[0x5E] & 0x02)
        svga->display_end_line += 0x400;
    if (cr[0x5E] & 0x04)
        svga->blank_start_line += 0x400;
    if (cr[0x5E] & 0x10)
        svga->vsync_line += 0x400;
    if (cr[0x5E] & 0x40)
        svga->split_line += 0x400;
    // CR51 bits 4-5 are bits 8-9 of the row offset. CR43 bit 2 is the older form of bit 8 and
    // counts when both of those are clear.
    if (cr[0x51] & 0x30)
        svga->row_offset += (cr[0x51] & 0x30) << 4;
    else if (cr[0x43] & 4)
        svga->row_offset += 256;
    if (!svga->row_offset)
        svga->row_offset = 256;
    svga->interlaced = cr[0x42] & 0x20;

    int sel = (svga->misc_out >> 2) & 3;
    // Vision864 selection 3 means that CR42 names one of sixteen clocks; the Trio chips pass 3
    // straight on to their own clock.
    if (s3->chip == S3_VISION864 && sel == 3)
        sel = cr[0x42] & 0x0F;
    // getclock is still null until board_init fills it in, so a calculation before then leaves the
    // core's clock alone.
    if (s3->getclock) {
        const float f = s3->getclock(sel, s3->getclock_priv);
        // The result is CPU clock ticks per dot, scaled by 2^32. It depends on cpuclock, so
        // s3_speed_changed must bring control back here.
        svga->dot_clock = (double)(float)(((float)cpuclock * 4294967296.0f) / f);
        const int c67 = cr[0x67] >> 4;
        if (c67 == 3 || c67 == 5 || c67 == 7)
            svga->dot_clock /= 2.0;
    }

    // Outside the 256-colour shift mode the core's own renderer stays in place.
    if (!(svga->gc_regs[5] & 0x40)) {
        svga->pixel_double = 1;
        return;
    }
    svga->pixel_double = !(cr[0x3A] & 0x10);
    if (cr[0x3A] & 0x10) {
        switch (svga->bpp) {
        case 8: svga->render = svga_render_8bpp_highres; break;
        case 15:
            svga->render = svga_render_15bpp_highres;
            // The width so far counts bytes of display data, so two-byte pixels halve it: 1280
            // becomes 640. 24 bpp divides by three, and 32 bpp divides by four on the Vision864
            // alone.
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
        case 32:
            svga->render = svga_render_32bpp_highres;
            if (s3->chip == S3_VISION864)
                svga->display_width /= 4;
            break;
        default: break;
        }
    }
}

// Draws one scan line of the cursor over the finished picture. The latched address carries over
// from line to line, so each call has to advance it by a full row even when nothing is visible.
void s3_hwcursor_draw(svga_t *svga, int displine)
{
    s3_t *s3 = static_cast<s3_t *>(svga->priv);
    svga_hwcursor_t &c = svga->hwcursor_latch;
    uint32_t fg, bg;
    switch (svga->bpp) {
    case 15:
        fg = video_15to32[s3->cursor_fg & 0xFFFF];
        bg = video_15to32[s3->cursor_bg & 0xFFFF];
        break;
    case 16:
        fg = video_16to32[s3->cursor_fg & 0xFFFF];
        bg = video_16to32[s3->cursor_bg & 0xFFFF];
        break;
    case 24:
    case 32:
        fg = s3->cursor_fg & 0xFFFFFF;
        bg = s3->cursor_bg & 0xFFFFFF;
        break;
    default:
        if (s3->chip != S3_VISION864) {
            // At 8 bpp the colours are palette indexes, from the CR4A/CR4B colours on the Trio
            // chips and from CR0E and CR0F on the Vision864.
            fg = svga->palette_lookup[s3->cursor_fg & 0xFF];
            bg = svga->palette_lookup[s3->cursor_bg & 0xFF];
        } else {
            fg = svga->palette_lookup[svga->crtc_regs[0x0E]];
            bg = svga->palette_lookup[svga->crtc_regs[0x0F]];
        }
        break;
    }

    // Interlaced fields show every other cursor row. The odd field skips a 16-byte row before
    // drawing and the even field skips one after, so both move on 32 bytes per line.
    if (svga->interlaced && svga->odd_field)
        c.addr += 16;
    const bool line_ok = displine >= 0 && buffer32 && displine < buffer32->h;
    uint32_t *line = line_ok ? buffer32->line[displine] : nullptr;
    int x = c.x - c.xoff;
    for (int group = 0; group < 4; group++) {
        const uint32_t a = (uint32_t)c.addr;
        uint8_t b[4];
        for (int i = 0; i < 4; i++)
            b[i] = vram_load8(&svga->vram[chain4_addr(a + (uint32_t)i) & svga->vram_wrap]);
        const uint16_t and_mask = (uint16_t)((b[0] << 8) | b[1]);
        const uint16_t xor_mask = (uint16_t)((b[2] << 8) | b[3]);
        for (int bit = 15; bit >= 0; bit--, x++) {
            // Columns left of the X offset are stepped over. With X 100 and offset 8 counting
            // starts at 92, and pattern column 8 is the first one drawn, at 100.
            if (!line || x < c.x)
                continue;
            // The picture starts 32 columns into the buffer, after the left border.
            const int col = x + 32;
            if (col < 0 || col >= buffer32->w)
                continue;
            // AND 0 draws a solid pixel, foreground for XOR 1 and background for XOR 0. AND 1
            // leaves the picture alone for XOR 0 and inverts it for XOR 1.
            const int am = (and_mask >> bit) & 1, xm = (xor_mask >> bit) & 1;
            if (!am)
                line[col] = xm ? fg : bg;
            else if (xm)
                line[col] ^= 0xFFFFFF;
        }
        c.addr += 4;
    }
    if (svga->interlaced && !svga->odd_field)
        c.addr += 16;
}

// ---------------------------------------------------------------------------------------------
// Interrupts and PCI

void s3_update_irqs(s3_t *s3)
{
    // The slot is -1 until s3_init has registered the card, and there is no line to drive before
    // that.
    if (s3->pci_slot < 0)
        return;
    // The line is a level: it stays raised while at least one of the four low status bits is both
    // pending and enabled. Whoever changes either register must call this again.
    if (s3->subsys_stat & s3->subsys_cntl & 0x0F)
        pci_set_irq(s3->pci_slot, 1);
    else
        pci_clear_irq(s3->pci_slot, 1);
}

// Bit 0 records the vertical blank even while its interrupt is disabled, so software can poll it;
// s3_update_irqs decides whether the line rises.
void s3_vblank_start(svga_t *svga)
{
    s3_t *s3 = static_cast<s3_t *>(svga->priv);
    s3->subsys_stat |= 1;
    s3_sync_idle(s3);
    s3_update_irqs(s3);
}

// Configuration space is assembled from constants, a few stored bytes and the aperture registers;
// offsets not listed read as 0. The vendor reads as 5333h and the device as 88xxh, with the low
// byte from the board.
uint8_t s3_pci_read(int func, int addr, void *p)
{
    (void)func;
    const s3_t *s3 = static_cast<const s3_t *>(p);
    const uint8_t *cr = s3->svga.crtc_regs;
    switch (addr & 0xFF) {
    case 0x00: return 0x33;
    case 0x01: return 0x53;
    case 0x02: return s3->pci_device_low;
    case 0x03: return 0x88;
    case 0x04: return s3->pci_regs[0x04];
    case 0x07: return 0x02;
    case 0x0B: return 0x03;
    // The memory base register is CR59 and the top bit of CR5A, so a change through either route
    // shows in both. Only bits 23 and up read back, which tells a PCI BIOS that the region is 8
    // MB.
    case 0x12: return cr[0x5A] & 0x80;
    case 0x13: return cr[0x59];
    case 0x30: return s3->pci_regs[0x30] & 1;
    case 0x32: return s3->pci_regs[0x32];
    case 0x33: return s3->pci_regs[0x33];
    case 0x3C: return s3->pci_int_line;
    case 0x3D: return 0x01;
    default: return 0;
    }
}

namespace {
// Maps the 32 KB ROM where the expansion ROM register points, or hides it when the enable bit is
// clear. A board whose ROM did not load has no mapping to move.
void apply_pci_rom(s3_t *s3)
{
    if (!s3->bios_rom.rom)
        return;
    if (s3->pci_regs[0x30] & 1) {
        const uint32_t base = ((uint32_t)s3->pci_regs[0x33] << 24) | ((uint32_t)s3->pci_regs[0x32] << 16);
        mem_mapping_set_addr(&s3->bios_rom.mapping, base, 0x8000);
    } else {
        mem_mapping_disable(&s3->bios_rom.mapping);
    }
}

void apply_pci_command(s3_t *s3)
{
    // Handlers come off first, so that clearing the I/O bit leaves none behind.
    s3_io_remove(s3);
    if (s3->pci_regs[0x04] & 1)
        s3_io_set(s3);
    s3_updatemapping(s3);
}
} // namespace

void s3_pci_write(int func, int addr, uint8_t val, void *p)
{
    (void)func;
    s3_t *s3 = static_cast<s3_t *>(p);
    uint8_t *cr = s3->svga.crtc_regs;
    switch (addr & 0xFF) {
    case 0x04:
        // I/O decoding, memory decoding and palette snooping are the bits that can be set.
        s3->pci_regs[0x04] = val & 0x23;
        apply_pci_command(s3);
        break;
    case 0x12:
        cr[0x5A] = val & 0x80;
        s3_updatemapping(s3);
        break;
    case 0x13:
        cr[0x59] = val;
        s3_updatemapping(s3);
        break;
    case 0x30: case 0x32: case 0x33:
        s3->pci_regs[addr & 0xFF] = val;
        apply_pci_rom(s3);
        break;
    case 0x3C:
        s3->pci_int_line = val;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Ports

namespace {
// One list serves both adding and removing, so the two cannot drift apart. It depends on chip,
// which must be set before the first call and stay the same until the last.
template <bool Add> void io_engine(s3_t *s3)
{
    const io_handler_t vga{s3_in, nullptr, nullptr, s3_out, nullptr, nullptr, s3};
    const io_handler_t accel{s3_accel_in, nullptr, nullptr, s3_accel_out, nullptr, nullptr, s3};
    // The pixel transfer ports take whole word and doubleword writes; the other engine ports have
    // byte handlers alone.
    const io_handler_t pixel{s3_accel_in, nullptr, nullptr, s3_accel_out, s3_accel_out_w, s3_accel_out_l, s3};
    auto set = [](uint16_t base, int n, const io_handler_t &h) {
        if (Add)
            io_sethandler(base, n, h);
        else
            io_removehandler(base, n, h);
    };
    auto b = [&](uint16_t base, int n) { set(base, n, accel); };
    set(0x3C0, 0x20, vga);
    b(0x42E8, 2);
    b(0x46E8, 2);
    b(0x4AE8, 2);
    // The Trio64 decodes four bytes at these coordinate and engine parameter ports, the others
    // two.
    const int n = s3->chip == S3_TRIO64 ? 4 : 2;
    for (uint16_t base : {0x82E8, 0x86E8, 0x8AE8, 0x8EE8, 0x92E8, 0x96E8})
        b(base, n);
    b(0x9AE8, 2);
    b(0x9EE8, 2);
    for (uint16_t base : {0xA2E8, 0xA6E8, 0xAAE8, 0xAEE8, 0xB2E8})
        b(base, 4);
    b(0xB6E8, 2);
    b(0xBAE8, 2);
    b(0xBEE8, 2);
    set(0xE2E8, 4, pixel);
}
} // namespace

void s3_io_remove(s3_t *s3) { io_engine<false>(s3); }

void s3_io_set(s3_t *s3)
{
    // Removing first keeps a repeated call from installing the handlers twice.
    s3_io_remove(s3);
    io_engine<true>(s3);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void *s3_init(const device_t *info, const char *bios_fn, int chip)
{
    s3_t *s3 = static_cast<s3_t *>(calloc(1, sizeof(s3_t)));
    if (!s3)
        return nullptr;
    const int fallback = chip == S3_VISION864 ? 4 : 2;
    const int mb = memory_option(info, fallback);
    // Sizes are powers of two, so memsize - 1 works as an address mask: 2 MB gives 1FFFFFh.
    const uint32_t memsize = mb ? (uint32_t)mb << 20 : 0x80000;
    s3->vram_mask = memsize - 1;
    s3->pci_slot = -1;

    // On a PCI machine the ROM stays hidden until the expansion ROM register enables it; otherwise
    // it remains at C0000h.
    if (rom_init(&s3->bios_rom, bios_fn, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL) == 0 && PCI)
        mem_mapping_disable(&s3->bios_rom.mapping);

    mem_mapping_add(&s3->linear_mapping, 0, 0, svga_read_linear, svga_readw_linear, svga_readl_linear,
                    svga_write_linear, svga_writew_linear, svga_writel_linear, nullptr, MEM_MAPPING_EXTERNAL,
                    &s3->svga);
    mem_mapping_add(&s3->mmio_mapping, 0xA0000, 0x10000, s3_accel_read, nullptr, nullptr, s3_accel_write,
                    s3_accel_write_w, s3_accel_write_l, nullptr, MEM_MAPPING_EXTERNAL, s3);
    mem_mapping_disable(&s3->mmio_mapping);

    svga_init(&s3->svga, s3, (int)memsize, s3_recalctimings, s3_in, s3_out, s3_hwcursor_draw, nullptr);
    svga_t *svga = &s3->svga;
    svga->decode_mask = 0x3FFFFF;
    svga->vram_wrap = s3->vram_mask;
    svga->display_mask = s3->vram_mask;
    // vram_limit bounds the aperture, not the memory fitted: boards with less than 4 MB keep a 2
    // MB limit, and vram_wrap folds the excess back. The 1 MB Phoenix Trio64 is the exception,
    // with a limit equal to its memory.
    uint32_t limit = 0x200000;
    int code = 7;
    switch (mb) {
    case 0: code = 7; break;
    case 1:
        code = 6;
        if (chip == S3_TRIO64 && !strcmp(bios_fn, PX_TRIO64_BIOS))
            limit = 0x100000;
        break;
    case 2: code = 4; break;
    default: code = 0; limit = 0x400000; break;
    }
    svga->vram_limit = limit;
    // CR36 tells the BIOS the memory size in bits 5-7 and the bus type below. 2 MB on PCI gives 4
    // << 5 plus 1Eh, or 9Eh.
    svga->crtc_regs[0x36] = (uint8_t)((code << 5) + (PCI ? 0x1E : 0x1D));
    svga->crtc_regs[0x37] = 0xE1;
    svga->vblank_start = s3_vblank_start;
    // s3_io_set below sizes the port ranges by chip, so this has to come first.
    s3->chip = chip;

    s3->pci_regs[0x04] = 0x07;
    s3->pci_regs[0x30] = 0x00;
    // Together with the zero in the next byte this presets the ROM base to C0000h.
    s3->pci_regs[0x32] = 0x0C;
    s3->pci_regs[0x33] = 0x00;
    s3_io_set(s3);
    s3->pci_slot = pci_add(s3_pci_read, s3_pci_write, s3);
    s3->width = 1024;

    if (!accel_fifo_start(s3, fifo_thread_entry)) {
        pclog("S3: the engine thread could not be started\n");
        // The card still comes up without a worker thread; the flag tells the engine code that
        // none is running.
        s3->fifo_no_worker = 1;
    }
    s3->pci_int_line = 0;
    return s3;
}

namespace {
// Completes s3_init with what differs between boards: identification, register layout and clock
// source. The Vision864 board takes its clock from the separate SDAC, the Trio boards from their
// own SR12 and SR13.
void *board_init(const device_t *info, const char *bios, int chip, uint16_t chip_id, uint8_t dev_low, bool sdac)
{
    s3_t *s3 = static_cast<s3_t *>(s3_init(info, bios, chip));
    if (!s3)
        return nullptr;
    s3->chip_id = chip_id;
    s3->pci_device_low = dev_low;
    s3->packed_mmio = chip != S3_VISION864;
    if (sdac) {
        sdac_init(&s3->ramdac);
        s3->getclock = sdac_getclock;
        s3->getclock_priv = &s3->ramdac;
    } else {
        s3->getclock = s3_trio64_getclock;
        s3->getclock_priv = s3;
    }
    // The clock source is known only now, so the timings have to be worked out again.
    svga_recalctimings(&s3->svga);
    return s3;
}
} // namespace

void *s3_bahamas64_init(const device_t *info) { return board_init(info, BAHAMAS64_BIOS, S3_VISION864, 0xC0C0, 0xC0, true); }
void *s3_9fx_init(const device_t *info) { return board_init(info, N9_9FX_BIOS, S3_TRIO64, 0x11E1, 0x11, false); }
void *s3_phoenix_trio32_init(const device_t *info) { return board_init(info, PX_TRIO32_BIOS, S3_TRIO32, 0x10E1, 0x11, false); }
void *s3_phoenix_trio64_init(const device_t *info) { return board_init(info, PX_TRIO64_BIOS, S3_TRIO64, 0x11E1, 0x11, false); }

int s3_bahamas64_available() { return rom_present(BAHAMAS64_BIOS); }
int s3_9fx_available() { return rom_present(N9_9FX_BIOS); }
int s3_phoenix_trio32_available() { return rom_present(PX_TRIO32_BIOS); }
int s3_phoenix_trio64_available() { return rom_present(PX_TRIO64_BIOS); }

void s3_close(void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    // The worker uses this record and video memory, so it must stop before anything is taken
    // apart. Handlers and mappings go next, while the s3_t they point to still exists, and the
    // memory is freed last.
    accel_fifo_shutdown(s3);
    s3_io_remove(s3);
    if (s3->pci_slot >= 0)
        pci_clear_irq(s3->pci_slot, 1);
    mem_mapping_remove(&s3->linear_mapping);
    mem_mapping_remove(&s3->mmio_mapping);
    if (s3->bios_rom.rom)
        rom_deinit(&s3->bios_rom);
    svga_close(&s3->svga);
    free(s3);
}

// Dot times are held in CPU ticks, so a new CPU speed makes them stale.
void s3_speed_changed(void *p) { svga_recalctimings(&static_cast<s3_t *>(p)->svga); }

void s3_force_redraw(void *p) { static_cast<s3_t *>(p)->svga.redraw_count = changeframecount; }

void s3_add_status_info(char *s, int max_len, void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    svga_add_status_info(s, max_len, &s3->svga);
    accel_fifo_add_status(s, max_len, s3->fifo_busy_time, s3->last_status_time);
}

// ---------------------------------------------------------------------------------------------
// Save state

void s3_state_idle(void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    // Parked, the worker cannot touch the record while the walker copies it; the next queued
    // write (or the end of a load) starts it again.
    accel_fifo_park(s3);
    s3_sync_idle(s3);
}

namespace {
// Vets a loaded record before it is used; 0 rejects it. The core's check runs on a copy with
// vram_limit cleared, since the limit may exceed the memory fitted and has been tested separately.
int s3_state_check(void *p)
{
    const s3_t *s3 = static_cast<const s3_t *>(p);
    const svga_t *svga = &s3->svga;
    // The memory size cannot change across a load; the aperture's limit may pass it (the core
    // wraps every address with vram_wrap).
    if (svga->vram_wrap != s3->vram_mask || svga->vram_limit > 0x400000)
        return 0;
    svga_t copy = *svga;
    copy.vram_limit = 0;
    if (!svga_state_check(&copy, s3->vram_mask + 1))
        return 0;
    // cursor_colour_pos becomes a shift count in s3_out, so it has to stay within 0-2.
    if (s3->cursor_colour_pos < 0 || s3->cursor_colour_pos > 2 || s3->width <= 0 || s3->width > 4096)
        return 0;
    if (s3->accel.sx < -1 || s3->accel.sx > 0x1000 || s3->accel.sy < -1 || s3->accel.sy > 0x1000)
        return 0;
    return 1;
}
} // namespace

// Rebuilds what lives outside the record, such as port handlers, mappings and the interrupt line,
// from the loaded registers. The worker resumes last, once all of that agrees with the record.
void s3_state_loaded(void *p)
{
    s3_t *s3 = static_cast<s3_t *>(p);
    svga_state_loaded(&s3->svga);
    if (PCI) {
        s3->pci_regs[0x04] &= 0x23;
        apply_pci_command(s3);
        apply_pci_rom(s3);
    }
    s3_updatemapping(s3);
    s3_update_irqs(s3);
    s3_fifo_resume(s3);
}

void s3_state(void *p, ss_dev_t *d)
{
    // These fields belong to the running session, such as pointers, callbacks, mappings and the
    // worker's queue, and keep their present values through a load. A new pointer or host handle
    // in s3_t needs an entry here. The range entry relies on the declaration order from fifo_ring
    // to fifo_stop. The table is static because d still points to it after the return.
    static const ss_keep_t keep[] = {
        SS_KEEP(s3_t, linear_mapping),         SS_KEEP(s3_t, mmio_mapping),
        SS_KEEP(s3_t, bios_rom),               SS_KEEP(s3_t, svga.window_mapping),
        SS_KEEP(s3_t, svga.line_timer),        SS_KEEP(s3_t, svga.vram),
        SS_KEEP(s3_t, svga.changed_pages),     SS_KEEP(s3_t, svga.render),
        SS_KEEP(s3_t, svga.recalctimings_ex),  SS_KEEP(s3_t, svga.video_out),
        SS_KEEP(s3_t, svga.video_in),          SS_KEEP(s3_t, svga.hwcursor_draw),
        SS_KEEP(s3_t, svga.overlay_draw),      SS_KEEP(s3_t, svga.vblank_start),
        SS_KEEP(s3_t, svga.line_compare),      SS_KEEP(s3_t, svga.vsync_callback),
        SS_KEEP(s3_t, svga.priv),              SS_KEEP(s3_t, svga.remap_addr),
        SS_KEEP(s3_t, getclock),               SS_KEEP(s3_t, getclock_priv),
        SS_KEEP(s3_t, vram_mask),              SS_KEEP(s3_t, pci_slot),
        SS_KEEP_RANGE(s3_t, fifo_ring, fifo_stop),
        SS_KEEP_END,
    };
    s3_t *s3 = static_cast<s3_t *>(p);
    d->state = s3;
    d->size = sizeof(s3_t);
    d->keep = keep;
    // Video memory is a separate allocation, so it is saved as an extra block beside the record.
    d->extra[0] = s3->svga.vram;
    d->extra_len[0] = (size_t)s3->vram_mask + 1;
    d->prepare = s3_state_idle;
    d->check = s3_state_check;
    d->loaded = s3_state_loaded;
}
