// S3 ViRGE and ViRGE/DX: ports, timing, mappings, cursor, PCI, register space and interrupts.
#include "video/vid_s3_virge.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "video/vid_ddc.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

// Emulates the register side of the ViRGE cards: guest port, PCI and memory-mapped accesses land
// here, change the shared virge_t, and take effect as new display timing, moved memory mappings or
// drawing commands. Both device entries share one init that differs by chip variant. Drawing
// writes are packed with their access size and queued for a worker thread, which decodes them in
// s3_virge_fifo_dispatch; with no worker, the calling thread runs them at once. Interrupt causes
// gather in int_status, and s3_virge_update_irq must follow a change there for the PCI line to
// match. Saving a state drains the queue first, and loading one rebuilds ports, mappings and
// interrupt line from the restored registers.
std::atomic<uint64_t> virge_time{0};
// These count handler calls, not guest accesses: a word read adds three (itself and two byte
// reads), and a dword read that falls through to words adds seven.
std::atomic<int> reg_reads{0}, reg_writes{0};
// Timer value at the previous status report. It starts at zero, so the first report measures from
// the timer's own origin.
uint64_t status_time = 0;

namespace {

constexpr int PCI_PIN_A = 1;

void recalc_banks(virge_t *virge)
{
    svga_t *svga = &virge->svga;
    // The bank counts 64 KB steps in chain-4 mode and 16 KB steps otherwise: bank 3 gives 0x30000
    // or 0xC000. Call this after each change to virge->bank, because the window code works from
    // these two offsets.
    svga->write_bank = svga->read_bank = svga->chain4 ? (uint32_t)virge->bank << 16 : (uint32_t)virge->bank << 14;
}

void io_install(virge_t *virge, bool on)
{
    // Removing first makes repeated calls harmless: a guest that rewrites the PCI command register
    // with I/O still on ends up with one handler, not two.
    if (virge->ports_installed) {
        io_removehandler(0x3C0, 0x20, s3_virge_in, nullptr, nullptr, s3_virge_out, nullptr, nullptr, virge);
        virge->ports_installed = 0;
    }
    if (on) {
        io_sethandler(0x3C0, 0x20, s3_virge_in, nullptr, nullptr, s3_virge_out, nullptr, nullptr, virge);
        virge->ports_installed = 1;
    }
}

void place_rom(virge_t *virge)
{
    if (!virge->bios_rom.rom) // no image was loaded: there is no ROM window
        return;
    // Bit 0 of register 0x30 switches the ROM on, and only the top 16 address bits are kept. With
    // the initial 0x0C in register 0x32 and 0 in 0x33, the window sits at 0xC0000.
    if (virge->pci_regs[0x30] & 1) {
        const uint32_t addr = ((uint32_t)virge->pci_regs[0x33] << 24) | ((uint32_t)virge->pci_regs[0x32] << 16);
        mem_mapping_set_addr(&virge->bios_rom.mapping, addr, 0x8000);
        mem_mapping_enable(&virge->bios_rom.mapping);
    } else {
        mem_mapping_disable(&virge->bios_rom.mapping);
    }
}

void fifo_thread_entry(void *p) { fifo_thread(static_cast<virge_t *>(p)); }

void *virge_init_common(const device_t *info, bool is_375)
{
    virge_t *virge = static_cast<virge_t *>(calloc(1, sizeof(virge_t)));
    if (!virge)
        return nullptr;
    // calloc gives zeroed bytes but runs no constructors, so each atomic member is constructed in
    // place here. A new atomic member in virge_t needs a line in this group.
    new (&virge->render_busy) std::atomic<int>(0);
    new (&virge->int_status) std::atomic<uint8_t>(0);
    new (&virge->fifo_read_pos) std::atomic<uint32_t>(0);
    new (&virge->fifo_write_pos) std::atomic<uint32_t>(0);
    new (&virge->fifo_busy) std::atomic<int>(0);
    new (&virge->fifo_busy_time) std::atomic<uint64_t>(0);
    new (&virge->fifo_stop) std::atomic<int>(0);
    virge->bilinear_enabled = device_get_config_int(info, "bilinear");
    virge->dithering_enabled = device_get_config_int(info, "dithering");
    // Anything but 2 becomes 4, so the size is one of the two values that s3_virge_state_check
    // accepts.
    virge->vram_size_mb = device_get_config_int(info, "memory") == 2 ? 2 : 4;

    svga_t *svga = &virge->svga;
    svga_init(svga, virge, virge->vram_size_mb << 20, s3_virge_recalctimings, s3_virge_in, s3_virge_out,
              s3_virge_hwcursor_draw, s3_virge_overlay_draw);
    // Only the 375 variant gets this hook, which raises bit 0 of int_status at the start of
    // vertical blank.
    if (is_375)
        svga->vblank_start = s3_virge_vblank_start;

    rom_init(&virge->bios_rom, is_375 ? "86c375_1.bin" : "s3virge.bin", 0xC0000, 0x8000, 0x7FFF, 0,
             MEM_MAPPING_EXTERNAL);
    // On a PCI machine the ROM stays hidden until the guest enables it through PCI register 0x30
    // and place_rom maps it. Otherwise it remains at 0xC0000.
    if (PCI && virge->bios_rom.rom)
        mem_mapping_disable(&virge->bios_rom.mapping);

    // The mappings are created empty and disabled; s3_virge_updatemapping later places them from
    // the registers. Both MMIO windows share the same handlers, which look only at the low 16
    // address bits and so work at either base.
    mem_mapping_add(&virge->mmio_mapping, 0, 0, s3_virge_mmio_read, s3_virge_mmio_read_w, s3_virge_mmio_read_l,
                    s3_virge_mmio_write, s3_virge_mmio_write_w, s3_virge_mmio_write_l, nullptr,
                    MEM_MAPPING_EXTERNAL, virge);
    mem_mapping_add(&virge->new_mmio_mapping, 0, 0, s3_virge_mmio_read, s3_virge_mmio_read_w,
                    s3_virge_mmio_read_l, s3_virge_mmio_write, s3_virge_mmio_write_w, s3_virge_mmio_write_l,
                    nullptr, MEM_MAPPING_EXTERNAL, virge);
    mem_mapping_add(&virge->linear_mapping, 0, 0, svga_read_linear, svga_readw_linear, svga_readl_linear,
                    svga_write_linear, svga_writew_linear, svga_writel_linear, nullptr, MEM_MAPPING_EXTERNAL,
                    svga);
    mem_mapping_disable(&virge->mmio_mapping);
    mem_mapping_disable(&virge->new_mmio_mapping);
    mem_mapping_disable(&virge->linear_mapping);

    io_install(virge, true);

    // Command bits 0 and 1 start set, so I/O and memory decoding are on from the beginning, in
    // step with the io_install call above.
    virge->pci_regs[4] = 3;
    virge->pci_regs[7] = 2;
    virge->pci_regs[0x32] = 0x0C;
    virge->pci_regs[0x3D] = 1;
    virge->pci_regs[0x3E] = 4;
    virge->pci_regs[0x3F] = 0xFF;
    virge->chip_id = 0xE1;
    // Together these form the device ID, 0x8A01 or 0x5631. The guest sees the same bytes in PCI
    // registers 2 and 3 and in CRTC registers 0x2D and 0x2E.
    virge->device_id_hi = is_375 ? 0x8A : 0x56;
    virge->device_id_lo = is_375 ? 0x01 : 0x31;
    virge->chip_rev = 0;
    uint8_t *cr = svga->crtc_regs;
    cr[0x36] = virge->vram_size_mb == 2 ? 0x92 : 0x12;
    cr[0x37] = 1;
    cr[0x53] = 8;
    cr[0x59] = 0x70;
    if (is_375) {
        cr[0x6C] = 1;
        virge->is_375 = 1;
    }

    virge->pci_slot = pci_add(s3_virge_pci_read, s3_virge_pci_write, virge);

    s3_virge_3d_init(virge);
    // A failed start is not fatal: without a thread handle, s3_virge_queue runs each command on
    // the calling thread.
    if (!accel_fifo_start(virge, fifo_thread_entry))
        pclog("S3 ViRGE: the drawing engine's worker thread could not be started\n");
    ddc_init();
    svga->chain4_packed = 1;
    // Has to come after the CRTC and PCI presets above, since the window addresses are computed
    // from them.
    s3_virge_updatemapping(virge);
    return virge;
}

} // namespace

void *s3_virge_init(const device_t *info) { return virge_init_common(info, false); }
void *s3_virge_375_init(const device_t *info) { return virge_init_common(info, true); }

void s3_virge_close(void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    // The dump needs the video memory and its size, so it is written before anything is torn down.
    // A null file simply skips it.
    if (FILE *f = debug_dump_fopen("vram.dmp")) {
        fwrite(virge->svga.vram, 1, (size_t)virge->vram_size_mb << 20, f);
        fclose(f);
    }
    s3_virge_3d_close(virge);
    accel_fifo_shutdown(virge);
    // The port handlers and mappings carry pointers into this structure, so they must all be gone
    // before it is freed.
    io_install(virge, false);
    mem_mapping_remove(&virge->mmio_mapping);
    mem_mapping_remove(&virge->new_mmio_mapping);
    mem_mapping_remove(&virge->linear_mapping);
    rom_deinit(&virge->bios_rom);
    svga_close(&virge->svga);
    free(virge);
}

int s3_virge_available() { return rom_present("s3virge.bin"); }
int s3_virge_375_available() { return rom_present("86c375_1.bin"); }

// The dot clock is held in CPU cycles, so a changed CPU speed makes the stored value stale.
void s3_virge_speed_changed(void *p) { svga_recalctimings(&static_cast<virge_t *>(p)->svga); }
void s3_virge_force_redraw(void *p) { static_cast<virge_t *>(p)->svga.redraw_count = changeframecount; }

void s3_virge_add_status_info(char *s, int max_len, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    const uint64_t now = timer_read();
    // The elapsed time divides the "real" figure below, so zero is raised to one.
    uint64_t elapsed = now - status_time;
    if (!elapsed)
        elapsed = 1;
    status_time = now;
    svga_add_status_info(s, max_len, &virge->svga);
    // Exchanging with zero reads and clears in one step, so busy time the worker adds meanwhile is
    // kept for the next report.
    virge_time.fetch_add(virge->fifo_busy_time.exchange(0));
    const uint64_t busy = virge_time.exchange(0);
    char line[512];
    // The first percentage is taken against one second of timer ticks, the second against the time
    // since the last report. With 250000 busy ticks, a frequency of 1000000 and 500000 ticks
    // elapsed, they read 25% and 50%.
    snprintf(line, sizeof line, "%f Mpixels/sec\n%f ktris/sec\n%f%% CPU\n%f%% CPU (real)\n%d writes %i reads\n\n",
             virge->pixel_count / 1000000.0, virge->tri_count / 1000.0,
             (double)busy * 100.0 / (double)(timer_freq ? timer_freq : 1), (double)busy * 100.0 / (double)elapsed,
             reg_writes.exchange(0), reg_reads.exchange(0));
    // svga_add_status_info has already written to the buffer, so this appends. snprintf gets only
    // the space that remains and cuts the line short if needed, keeping the terminator.
    const size_t used = strnlen(s, (size_t)max_len);
    if (max_len > 0 && used < (size_t)max_len - 1)
        snprintf(s + used, (size_t)max_len - used, "%s", line);
    virge->pixel_count = virge->tri_count = 0;
}

// ---------------------------------------------------------------------------------------------
// VGA and extended registers

void s3_virge_out(uint16_t addr, uint8_t val, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    svga_t *svga = &virge->svga;
    // Bit 0 of misc_out chooses whether the CRTC ports answer at 0x3Dx or 0x3Bx. While it is clear
    // the two ranges swap: 0x3B4 becomes 0x3D4 and is handled below, while 0x3D4 becomes 0x3B4 and
    // matches no case.
    if (((addr & 0xFFF0) == 0x3D0 || (addr & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        addr ^= 0x60;

    switch (addr) {
    case 0x3C5:
        // Extended sequencer registers wrap at 32, so index 0x32 lands on 0x12. Timing is
        // recomputed because 0x12 and 0x13 hold the clock divisors used in s3_virge_recalctimings.
        if (svga->seq_index >= 0x10) {
            svga->seq_regs[svga->seq_index & 0x1F] = val;
            svga_recalctimings(svga);
            return;
        }
        // The chain-4 bit is taken from the incoming value, because svga_out, which handles this
        // write too, has not run yet.
        if (svga->seq_index == 4) {
            svga->write_bank = svga->read_bank = (val & 8) ? (uint32_t)virge->bank << 16 : (uint32_t)virge->bank << 14;
        }
        break;
    case 0x3D4:
        svga->crtc_index = val;
        return;
    case 0x3D5: {
        const int idx = svga->crtc_index;
        uint8_t *cr = svga->crtc_regs;
        // Bit 7 of CRTC register 0x11 locks registers 0 to 7. Register 7 is the exception: its bit
        // 4, part of the line compare value, stays writable, so writing 0 over 0x1F leaves 0x0F.
        if (idx <= 6 && (cr[0x11] & 0x80))
            return;
        if (idx == 7 && (cr[0x11] & 0x80))
            val = (uint8_t)((cr[7] & ~0x10) | (val & 0x10));
        if (idx >= 0x80)
            return;
        // Registers from 0x20 up are locked until register 0x38 holds the key pattern; 0x48 is one
        // value that passes the mask. Register 0x38 itself is exempt, or the lock could never be
        // opened.
        if (idx >= 0x20 && idx != 0x38 && (cr[0x38] & 0xCC) != 0x48)
            return;
        const uint8_t old = cr[idx];
        // Stored before the switch because the handlers below, such as s3_virge_updatemapping,
        // read the new value back from the register array.
        cr[idx] = val;
        switch (idx) {
        // display_start_ext supplies start address bits from 16 up and can be written in pieces:
        // register 0x31 gives bits 0 and 1, 0x51 gives bits 2 and 3, and 0x69 replaces the whole.
        // Writing 0x20 here sets the low piece to 2, which adds 0x20000 to the start.
        case 0x31: virge->display_start_ext = (uint8_t)((virge->display_start_ext & ~3) | ((val >> 4) & 3)); break;
        case 0x32: s3_virge_update_irq(virge); break;
        case 0x35:
            // The bank is split in the same way: the low four bits come from here, bits 4 and 5
            // from register 0x51, and register 0x6A replaces it entirely.
            virge->bank = (uint8_t)((val & 0x0F) | (virge->bank & 0x70));
            recalc_banks(virge);
            break;
        case 0x3A:
            // s3_virge_recalctimings picks the high-resolution renderers only when this bit and
            // bit 6 of graphics register 5 are both set, so setting one sets the other.
            if (val & 0x10)
                svga->gc_regs[5] |= 0x40;
            break;
        case 0x45: svga->hwcursor.ena = val & 1; break;
        case 0x46: case 0x47: case 0x48: case 0x49: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            // A write to any of the eight registers rebuilds the whole cursor state. The pattern
            // address counts in 1 KB units, and each skipped row is 16 bytes: 0x0F and 0xFF in
            // 0x4C and 0x4D with a row offset of 2 give 0x3FFC20.
            svga->hwcursor.x = ((cr[0x46] & 7) << 8) | cr[0x47];
            svga->hwcursor.y = ((cr[0x48] & 7) << 8) | cr[0x49];
            svga->hwcursor.xoff = cr[0x4E] & 0x3F;
            svga->hwcursor.yoff = cr[0x4F] & 0x3F;
            svga->hwcursor.addr = ((((cr[0x4C] & 0x0F) << 8) | cr[0x4D]) << 10) + svga->hwcursor.yoff * 16;
            break;
        case 0x4A:
        case 0x4B: {
            uint32_t &c = idx == 0x4A ? virge->cursor_fg : virge->cursor_bg;
            // Colours arrive one byte at a time, lowest first. After three bytes the position is
            // 3, so a fourth write is dropped and wraps it to 0. Both colours share the position,
            // and reading register 0x45 resets it.
            const int pos = virge->cursor_colour_pos & 3;
            if (pos < 3)
                c = (c & ~(0xFFu << (pos * 8))) | ((uint32_t)val << (pos * 8));
            virge->cursor_colour_pos = (pos + 1) & 3;
            break;
        }
        case 0x51:
            // One register feeds two values: its bits 2 and 3 become bank bits 4 and 5, and its
            // bits 0 and 1 become display start bits 2 and 3.
            virge->bank = (uint8_t)((virge->bank & 0x4F) | ((val << 2) & 0x30));
            recalc_banks(virge);
            virge->display_start_ext = (uint8_t)((virge->display_start_ext & 0xF3) | ((val << 2) & 0x0C));
            break;
        case 0x53: case 0x58: case 0x59: case 0x5A: s3_virge_updatemapping(virge); break;
        case 0x67:
            switch (val >> 4) {
            case 3: svga->bpp = 15; break;
            case 5: svga->bpp = 16; break;
            case 7: svga->bpp = 24; break;
            case 13: svga->bpp = 32; break;
            default: svga->bpp = 8; break;
            }
            break;
        case 0x69: virge->display_start_ext = val & 0x1F; break;
        case 0x6A:
            virge->bank = val;
            recalc_banks(virge);
            break;
        default: break;
        }
        // The recalculation has to be done here: the array already holds the new value, so
        // svga_out cannot find the change by comparing. Rewriting the same value costs no redraw,
        // nor do 0x0E and 0x0F, the text cursor address.
        if (old != val && idx != 0x0E && idx != 0x0F && idx != 0x10) {
            svga->redraw_count = changeframecount;
            svga_recalctimings(svga);
        }
        break;
    }
    default: break;
    }
    svga_out(addr, val, svga);
}

uint8_t s3_virge_in(uint16_t addr, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    svga_t *svga = &virge->svga;
    if (((addr & 0xFFF0) == 0x3D0 || (addr & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        addr ^= 0x60;
    switch (addr) {
    case 0x3C1:
        if (svga->attr_index > 0x14)
            return 0xFF;
        break;
    case 0x3C5:
        // Indexes 8 and up read the extended storage, 5 to 7 read as 0xFF, and the standard ones
        // below go on to svga_in.
        if (svga->seq_index >= 8)
            return svga->seq_regs[svga->seq_index & 0x1F];
        if (svga->seq_index >= 5)
            return 0xFF;
        break;
    case 0x3D4: return svga->crtc_index;
    case 0x3D5: {
        const uint8_t *cr = svga->crtc_regs;
        const int idx = svga->crtc_index & 0x7F;
        switch (svga->crtc_index) {
        case 0x2D: return virge->device_id_hi;
        case 0x2E: return virge->device_id_lo;
        case 0x2F: return virge->chip_rev;
        case 0x30: return virge->chip_id;
        // The live bits are merged in because another register may have changed them since: after
        // writing 2 to 0x69, bits 4 and 5 here read back as 0x20. Registers 0x35 and 0x51 do the
        // same for their shares.
        case 0x31: return (uint8_t)((cr[0x31] & 0xCF) | ((virge->display_start_ext & 3) << 4));
        case 0x35: return (uint8_t)((cr[0x35] & 0xF0) | (virge->bank & 0x0F));
        case 0x36: return (uint8_t)((cr[0x36] & 0xFC) | 2);
        // This read has a side effect: it restarts the byte sequence of the cursor colour
        // registers.
        case 0x45: virge->cursor_colour_pos = 0; return cr[0x45];
        case 0x51:
            return (uint8_t)((cr[0x51] & 0xF0) | ((virge->bank >> 2) & 0x0C) | ((virge->display_start_ext >> 2) & 3));
        case 0x69: return virge->display_start_ext;
        case 0x6A: return virge->bank;
        default: return svga->crtc_index < 0x80 ? cr[idx] : 0xFF;
        }
    }
    default: break;
    }
    return svga_in(addr, svga);
}

void s3_virge_recalctimings(svga_t *svga)
{
    virge_t *virge = static_cast<virge_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;

    // The code from here on adds to the timing values in place, so it relies on them having been
    // computed afresh from the standard registers; running it twice on the same values would add
    // the overflow twice. Register 0x5D carries bit 8 of the horizontal counts.
    if (cr[0x5D] & 1)
        svga->char_total += 256;
    if (cr[0x5D] & 2) {
        svga->display_chars += 256;
        // 256 more characters are 2048 pixels at 8 dots each, or 4096 when sequencer register 1
        // doubles the dots.
        svga->display_width += 256 * ((svga->seq_regs[1] & 8) ? 16 : 8);
    }
    // Register 0x5E holds bit 10 of the vertical values, hence 1024 for each set bit.
    if (cr[0x5E] & 0x01)
        svga->total_lines += 1024;
    if (cr[0x5E] & 0x02)
        svga->display_end_line += 1024;
    if (cr[0x5E] & 0x04)
        svga->blank_start_line += 1024;
    if (cr[0x5E] & 0x10)
        svga->vsync_line += 1024;
    if (cr[0x5E] & 0x40)
        svga->split_line += 1024;
    svga->interlaced = cr[0x42] & 0x20;

    const uint32_t mem_mask = ((uint32_t)virge->vram_size_mb << 20) - 1;
    // With both bits set the streams code is asked for the timing. If it declines by returning
    // zero, the ordinary path below applies as if the bits were clear.
    if ((cr[0x67] & 0x0C) == 0x0C && s3_virge_streams_recalctimings(virge, svga)) {
        svga->display_mask = mem_mask;
    } else {
        svga->start_address |= virge->display_start_ext << 16;
        // Bits 4 and 5 of register 0x51 become bits 8 and 9 of the row offset, so 0x10 adds 256.
        // The single bit in register 0x43 counts only while both of those are clear.
        if (cr[0x51] & 0x30)
            svga->row_offset += (cr[0x51] & 0x30) << 4;
        else if (cr[0x43] & 4)
            svga->row_offset += 256;
        // A zero offset would repeat the same row of memory down the screen, so it is taken as
        // 256.
        if (!svga->row_offset)
            svga->row_offset = 256;
        if ((svga->gc_regs[5] & 0x40) && (cr[0x3A] & 0x10)) {
            switch (svga->bpp) {
            case 8: svga->render = svga_render_8bpp_highres; break;
            case 15: svga->render = svga_render_15bpp_highres; break;
            case 16: svga->render = svga_render_16bpp_highres; break;
            case 24: svga->render = svga_render_24bpp_highres; break;
            case 32: svga->render = svga_render_32bpp_highres; break;
            default: break;
            }
        }
        // At two bytes per pixel the horizontal counts come out doubled, so a width of 1280
        // becomes 640. At 24 bits the row offset is scaled instead: 320 becomes 240.
        if (svga->bpp == 15 || svga->bpp == 16) {
            svga->char_total /= 2;
            svga->display_chars /= 2;
            svga->display_width /= 2;
        } else if (svga->bpp == 24) {
            svga->row_offset = svga->row_offset * 3 / 4;
        }
        // Display addresses wrap at 256 KB when register 0x32 asks for it and bit 3 of register
        // 0x31 is clear; otherwise they cover all the memory.
        svga->display_mask = (!(cr[0x31] & 8) && (cr[0x32] & 0x40)) ? 0x3FFFF : mem_mask;
    }

    // Clock select 3 means the programmable clock. With 0x2A in register 0x13 and 0x42 in 0x12, m
    // is 42, n is 2 and r is 2, so the rate is 14318184 * 44 / 16, about 39.375 MHz.
    if ((svga->misc_out & 0x0C) == 0x0C) {
        const int m = svga->seq_regs[0x13] & 0x7F;
        const int n = svga->seq_regs[0x12] & 0x1F;
        const int r = (svga->seq_regs[0x12] >> 5) & (virge->is_375 ? 7 : 3);
        const double freq = 14318184.0 * (m + 2) / ((n + 2) * (double)(1 << r));
        // CPU cycles per dot as fixed point with 32 fraction bits, so a faster dot clock gives a
        // smaller number.
        svga->dot_clock = (double)cpuclock * 4294967296.0 / freq;
    }
}

void s3_virge_updatemapping(virge_t *virge)
{
    svga_t *svga = &virge->svga;
    const uint8_t *cr = svga->crtc_regs;
    // With PCI memory decoding off, the card must not answer at any of its windows, whatever the
    // CRTC registers say.
    if (!(virge->pci_regs[4] & 2)) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&virge->linear_mapping);
        mem_mapping_disable(&virge->mmio_mapping);
        mem_mapping_disable(&virge->new_mmio_mapping);
        return;
    }
    pclog("Update mapping - bank %02X ", svga->gc_regs[6] & 0x0C);
    static constexpr struct {
        uint32_t base, size, mask;
    } windows[4] = {{0xA0000, 0x20000, 0xFFFF}, {0xA0000, 0x10000, 0xFFFF}, {0xB0000, 0x8000, 0x7FFF}, {0xB8000, 0x8000, 0x7FFF}};
    const auto &w = windows[(svga->gc_regs[6] >> 2) & 3];
    mem_mapping_set_addr(&svga->window_mapping, w.base, w.size);
    svga->window_mask = w.mask;

    virge->linear_base = ((uint32_t)cr[0x59] << 24) | ((uint32_t)cr[0x5A] << 16);
    pclog("Linear framebuffer %02X ", cr[0x58] & 0x10);
    if (cr[0x58] & 0x10) {
        static constexpr uint32_t sizes[4] = {0x10000, 0x100000, 0x200000, 0x400000};
        virge->linear_size = sizes[cr[0x58] & 3];
        // The window is aligned down to its own size: a base of 0x70100000 with 4 MB becomes
        // 0x70000000.
        virge->linear_base &= ~(virge->linear_size - 1);
        pclog("Linear framebuffer at %08X size %08X\n", virge->linear_base, virge->linear_size);
        // Only the 64 KB size can leave the base at 0xA0000, since the larger sizes align it to 0.
        // The VGA window then serves that range alone, avoiding two mappings on the same
        // addresses.
        if (virge->linear_base == 0xA0000) {
            mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
            mem_mapping_disable(&virge->linear_mapping);
        } else {
            mem_mapping_set_addr(&virge->linear_mapping, virge->linear_base, virge->linear_size);
        }
        svga->plain_fb = 1;
    } else {
        mem_mapping_disable(&virge->linear_mapping);
        svga->plain_fb = 0;
    }

    pclog("Memory mapped IO %02X\n", cr[0x53] & 0x18);
    if (cr[0x53] & 0x10) {
        // The handlers decode the low 16 address bits, so register 0x8505 appears at 0xB8505 or
        // 0xA8505. The 0xB8000 window covers only offsets from 0x8000 up and leaves out the image
        // data area below.
        if (cr[0x53] & 0x20)
            mem_mapping_set_addr(&virge->mmio_mapping, 0xB8000, 0x8000);
        else
            mem_mapping_set_addr(&virge->mmio_mapping, 0xA0000, 0x10000);
    } else {
        mem_mapping_disable(&virge->mmio_mapping);
    }
    // This window lies 16 MB above the linear base and is independent of whether the framebuffer
    // is enabled. With 0x70 in register 0x59 and 0 in 0x5A it is at 0x71000000.
    if (cr[0x53] & 0x08)
        mem_mapping_set_addr(&virge->new_mmio_mapping, virge->linear_base + 0x1000000, 0x10000);
    else
        mem_mapping_disable(&virge->new_mmio_mapping);
}

void s3_virge_hwcursor_draw(svga_t *svga, int displine)
{
    virge_t *virge = static_cast<virge_t *>(svga->priv);
    svga_hwcursor_t &c = svga->hwcursor_latch;
    uint32_t fg, bg;
    // The cursor colours are stored raw and read according to depth: as a 15 or 16 bit pixel, as a
    // direct colour, or as a palette index in the low byte.
    switch (svga->bpp) {
    case 15:
        fg = video_15to32[virge->cursor_fg & 0xFFFF];
        bg = video_15to32[virge->cursor_bg & 0xFFFF];
        break;
    case 16:
        fg = video_16to32[virge->cursor_fg & 0xFFFF];
        bg = video_16to32[virge->cursor_bg & 0xFFFF];
        break;
    case 24:
    case 32:
        fg = virge->cursor_fg;
        bg = virge->cursor_bg;
        break;
    default:
        fg = svga->palette_lookup[virge->cursor_fg & 0xFF];
        bg = svga->palette_lookup[virge->cursor_bg & 0xFF];
        break;
    }
    if (displine < 0 || displine >= buffer32->h)
        return;
    uint32_t *line = buffer32->line[displine];
    const bool x11 = svga->crtc_regs[0x55] & 0x10;
    // Starting xoff pixels to the left and skipping all before c.x cuts off the left columns of
    // the pattern. With x at 100 and xoff at 8, eight bits are skipped and the ninth lands in
    // buffer column 132.
    int offset = c.x - c.xoff;
    for (int group = 0; group < 4; group++) {
        const uint8_t *v = svga->vram;
        const uint32_t a = (uint32_t)c.addr;
        const uint32_t w = svga->vram_wrap;
        // Each group of 16 pixels is two AND bytes followed by two XOR bytes, leftmost pixel in
        // the top bit. Four groups make 64 pixels and 16 bytes per row, and the advanced address
        // lets the next line carry on from there.
        const uint16_t and_bits = (uint16_t)((vram_load8(&v[a & w]) << 8) | vram_load8(&v[(a + 1) & w]));
        const uint16_t xor_bits = (uint16_t)((vram_load8(&v[(a + 2) & w]) << 8) | vram_load8(&v[(a + 3) & w]));
        c.addr += 4;
        for (int bit = 15; bit >= 0; bit--, offset++) {
            if (offset < c.x)
                continue;
            const int col = offset + 32;
            if (col < 0 || col >= buffer32->w)
                continue;
            const bool a_set = (and_bits >> bit) & 1, x_set = (xor_bits >> bit) & 1;
            // In this mode the AND bit is a plain mask: clear leaves the screen, set draws one of
            // the two colours. In the other mode a clear AND bit draws, both bits set inverts the
            // screen, and AND alone is transparent.
            if (x11) {
                if (a_set)
                    line[col] = x_set ? fg : bg;
            } else if (!a_set) {
                line[col] = x_set ? fg : bg;
            } else if (x_set) {
                line[col] ^= 0xFFFFFF;
            }
        }
    }
}

void s3_virge_vblank_start(svga_t *svga)
{
    virge_t *virge = static_cast<virge_t *>(svga->priv);
    // An atomic OR, because the worker thread sets its own bits in the same byte.
    virge->int_status.fetch_or(1);
    s3_virge_update_irq(virge);
}

void s3_virge_update_irq(virge_t *virge)
{
    if (virge->pci_slot < 0)
        return;
    // The line follows the current state: it is raised while some pending cause is enabled and bit
    // 4 of register 0x32 is set, and dropped otherwise. Call this after changing any of the three.
    if ((virge->svga.crtc_regs[0x32] & 0x10) && (virge->int_status.load() & virge->int_enable))
        pci_set_irq(virge->pci_slot, PCI_PIN_A);
    else
        pci_clear_irq(virge->pci_slot, PCI_PIN_A);
}

// ---------------------------------------------------------------------------------------------
// PCI

uint8_t s3_virge_pci_read(int func, int addr, void *p)
{
    (void)func;
    const virge_t *virge = static_cast<const virge_t *>(p);
    switch (addr & 0xFF) {
    case 0x00: return 0x33;
    case 0x01: return 0x53;
    case 0x02: return virge->device_id_lo;
    case 0x03: return virge->device_id_hi;
    case 0x04: return virge->pci_regs[4] & 0x27;
    case 0x07: return virge->pci_regs[7] & 0x36;
    case 0x0B: return 3;
    case 0x0D: return virge->pci_regs[0x0D] & 0xF8;
    // The base address shares storage with CRTC register 0x59. The low two bits read as zero, so a
    // guest that writes all ones to size the region sees 0xFC in the top byte, meaning 64 MB.
    case 0x13: return virge->svga.crtc_regs[0x59] & 0xFC;
    case 0x30: return virge->pci_regs[0x30] & 1;
    case 0x32: return virge->pci_regs[0x32];
    case 0x33: return virge->pci_regs[0x33];
    case 0x3C: return virge->pci_regs[0x3C];
    case 0x3D: return 1;
    case 0x3E: return 4;
    case 0x3F: return 0xFF;
    default: return 0;
    }
}

void s3_virge_pci_write(int func, int addr, uint8_t val, void *p)
{
    (void)func;
    virge_t *virge = static_cast<virge_t *>(p);
    switch (addr & 0xFF) {
    case 0x04:
        // Bit 0 controls the ports and bit 1 the memory windows, so both are brought in line
        // straight away.
        virge->pci_regs[4] = val & 0x27;
        io_install(virge, val & 1);
        s3_virge_updatemapping(virge);
        break;
    case 0x07: virge->pci_regs[7] = val & 0x3E; break;
    case 0x0D: virge->pci_regs[0x0D] = val & 0xF8; break;
    case 0x13:
        // This goes directly to the register array, so the lock in register 0x38 does not apply to
        // PCI writes.
        virge->svga.crtc_regs[0x59] = val & 0xFC;
        s3_virge_updatemapping(virge);
        break;
    case 0x30:
    case 0x32:
    case 0x33:
        virge->pci_regs[addr & 0xFF] = val;
        place_rom(virge);
        break;
    case 0x3C: virge->pci_regs[0x3C] = val; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Register space

namespace {

bool virge_idle(const virge_t *virge)
{
    // An empty ring is not enough: the worker may still be executing the last entry it took, and
    // the 3D side may still be drawing.
    return !s3_virge_3d_busy(virge) && !virge->fifo_busy.load(std::memory_order_acquire) && accel_fifo_empty(virge);
}

// A status read nudges a sleeping worker that still has entries.
void status_wake(virge_t *virge)
{
    // Only with entries: a worker woken on an empty ring would raise the FIFO-empty status
    // of a drain that never happened.
    if (!virge->fifo_busy.load(std::memory_order_acquire) && virge->fifo_wake_event && !accel_fifo_empty(virge))
        thread_set_event(virge->fifo_wake_event);
}

uint32_t readback_2d(virge_t *virge, uint32_t a)
{
    const s3d_regs_t &r = virge->s3d;
    switch (a) {
    case 0xA4D4: return r.src_base;
    case 0xA4D8: return r.dest_base;
    // Paired fields come back as one dword with the first in the upper half: left 16 and right 639
    // read as 0x0010027F.
    case 0xA4DC: return (uint32_t)(r.clip_l << 16 | r.clip_r);
    case 0xA4E0: return (uint32_t)(r.clip_t << 16 | r.clip_b);
    case 0xA4E4: return (uint32_t)(r.dest_str << 16 | r.src_str);
    case 0xA4E8: case 0xACE8: return r.mono_pat_0;
    case 0xA4EC: case 0xACEC: return r.mono_pat_1;
    case 0xA4F0: return r.pat_bg_clr;
    case 0xA4F4: return r.pat_fg_clr;
    case 0xA4F8: return r.src_bg_clr;
    case 0xA4FC: return r.src_fg_clr;
    case 0xA500: return r.cmd_set;
    case 0xA504: return (uint32_t)(r.r_width << 16 | r.r_height);
    case 0xA508: return (uint32_t)(r.rsrc_x << 16 | r.rsrc_y);
    case 0xA50C: return (uint32_t)(r.rdest_x << 16 | r.rdest_y);
    default: return 0;
    }
}

// Must stay in step with the cases of readback_2d: an address accepted here without a case there
// would read as 0.
bool has_readback(uint32_t a) { return (a >= 0xA4D4 && a <= 0xA50C && !(a & 3)) || a == 0xACE8 || a == 0xACEC; }

} // namespace

uint8_t s3_virge_mmio_read(uint32_t addr, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    reg_reads.fetch_add(1, std::memory_order_relaxed);
    const uint32_t a = addr & 0xFFFF;
    // Offsets 0x83B0 to 0x83DF mirror the I/O ports, so 0x83D4 acts as port 0x3D4.
    if (a >= 0x83B0 && a < 0x83E0)
        return s3_virge_in((uint16_t)(0x3B0 + (a - 0x83B0)), virge);
    switch (a) {
    case 0x8505: {
        // This is the second byte of the dword at 0x8504, so 0x30 and 0x10 match 0x3000 and 0x1000
        // there. The state is sampled before the worker is nudged.
        const uint8_t v = virge_idle(virge) ? 0x30 : 0x10;
        status_wake(virge);
        return v;
    }
    case 0xFF20:
    case 0xFF21: {
        uint8_t v = virge->serial_port & 0xF3;
        // Bits 0 and 1 are what the card drives, bits 2 and 3 what it senses. A line reads high
        // only if the card has released it and the monitor side is not holding it low, as on any
        // I2C bus.
        if ((virge->serial_port & 1) && ddc_read_clock())
            v |= 4;
        if ((virge->serial_port & 2) && ddc_read_data())
            v |= 8;
        return v;
    }
    default: return 0xFF;
    }
}

uint16_t s3_virge_mmio_read_w(uint32_t addr, void *p)
{
    reg_reads.fetch_add(1, std::memory_order_relaxed);
    return (uint16_t)(s3_virge_mmio_read(addr, p) | (s3_virge_mmio_read(addr + 1, p) << 8));
}

uint32_t s3_virge_mmio_read_l(uint32_t addr, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    reg_reads.fetch_add(1, std::memory_order_relaxed);
    const uint32_t a = addr & 0xFFFF;
    if (a >= 0x8180 && a < 0x8200)
        return s3_virge_streams_read(virge, a);
    if (a == 0x8504) {
        const uint32_t v = virge->int_status.load() | 0x1000u | (virge_idle(virge) ? 0x2000u : 0);
        status_wake(virge);
        return v;
    }
    if (has_readback(a)) {
        // Earlier writes to these registers may still be in the queue, so without the wait the
        // guest could read back values older than its own last write.
        accel_fifo_wait_drained(virge);
        return readback_2d(virge, a);
    }
    return (uint32_t)s3_virge_mmio_read_w(addr, p) | ((uint32_t)s3_virge_mmio_read_w(addr + 2, p) << 16);
}

void s3_virge_mmio_write(uint32_t addr, uint8_t val, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    reg_writes.fetch_add(1, std::memory_order_relaxed);
    const uint32_t a = addr & 0xFFFF;
    // Offsets below 0x8000 are image data for the drawing engine and must stay in order with its
    // commands, so they go through the same queue.
    if (a < 0x8000)
        s3_virge_queue(virge, addr, val, 1);
    else if (a >= 0x83B0 && a < 0x83E0)
        s3_virge_out((uint16_t)(0x3B0 + (a - 0x83B0)), val, virge);
    else if (a == 0xFF20) {
        virge->serial_port = val;
        ddc_i2c_change(val & 1, (val >> 1) & 1);
    }
}

void s3_virge_mmio_write_w(uint32_t addr, uint16_t val, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    reg_writes.fetch_add(1, std::memory_order_relaxed);
    const uint32_t a = addr & 0xFFFF;
    if (a < 0x8000)
        s3_virge_queue(virge, addr, val, 2);
    else if (a == 0x83D4) {
        // The low byte selects the CRTC register and the high byte is its data, so the order
        // matters: 0x4838 selects register 0x38 and then writes 0x48 to it.
        s3_virge_mmio_write(addr, (uint8_t)val, p);
        s3_virge_mmio_write(addr + 1, (uint8_t)(val >> 8), p);
    } else if (a == 0xFF20)
        s3_virge_mmio_write(addr, (uint8_t)val, p);
}

void s3_virge_mmio_write_l(uint32_t addr, uint32_t val, void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    reg_writes.fetch_add(1, std::memory_order_relaxed);
    const uint32_t a = addr & 0xFFFF;
    // Engine registers from 0xA000 to 0xBFFF are accepted only as dwords; the byte and word
    // handlers ignore that range.
    if (a < 0x8000 || (a >= 0xA000 && a < 0xC000))
        s3_virge_queue(virge, addr, val, 3);
    else if (a >= 0x8180 && a < 0x8200)
        s3_virge_streams_write(virge, a, val);
    else if (a == 0x8504) {
        // Ones in the low byte clear pending causes, and the second byte replaces the enable mask.
        // Writing 0x0101 acknowledges cause 0 and leaves only it enabled.
        virge->int_status.fetch_and((uint8_t)~val);
        virge->int_enable = (uint8_t)(val >> 8);
        s3_virge_update_irq(virge);
    } else if (a == 0xFF20)
        s3_virge_mmio_write(addr, (uint8_t)val, p);
}

void s3_virge_queue(virge_t *virge, uint32_t addr, uint32_t val, uint32_t type)
{
    if (!virge->fifo_thread_handle) { // no worker: the engine runs on this thread
        // The access type goes in the top 8 bits and the address in the low 24, the layout that
        // s3_virge_fifo_dispatch takes apart.
        const fifo_entry_t e{(type << 24) | (addr & 0xFFFFFF), {val}};
        s3_virge_fifo_dispatch(virge, e);
        // The worker raises the same bits when the ring drains. Here the work is already done, so
        // a guest waiting for that interrupt still gets it.
        virge->int_status.fetch_or(0x48);
        s3_virge_update_irq(virge);
        return;
    }
    accel_fifo_queue(virge, addr, val, type);
}

void s3_virge_fifo_dispatch(virge_t *virge, const fifo_entry_t &e)
{
    const uint32_t type = e.addr_type >> 24;
    const uint32_t a = e.addr_type & 0xFFFF;
    uint32_t val = e.value;
    // Read when the entry runs rather than when it was queued, so it reflects the command writes
    // ahead of it in the ring.
    const bool mono = virge->s3d.cmd_set & (1u << 6);
    if (a < 0x8000) {
        switch (type) {
        // Monochrome data is moved to the top of the dword with the byte at the lowest address
        // first. A byte 0xA5 becomes 0xA5000000, the word 0x1234 becomes 0x34120000, and the dword
        // 0x11223344 becomes 0x44332211.
        case 1: s3_virge_bitblt(virge, 8, mono ? (val & 0xFF) << 24 : val & 0xFF); break;
        case 2:
            if (mono)
                val = ((val & 0xFF) << 24) | ((val & 0xFF00) << 8);
            s3_virge_bitblt(virge, 16, val & (mono ? 0xFFFF0000u : 0xFFFFu));
            break;
        case 3:
            if (mono)
                val = __builtin_bswap32(val);
            s3_virge_bitblt(virge, 32, val);
            break;
        default: break;
        }
    } else if (type == 3) {
        const uint32_t r = a & 0xFFFC;
        // Registers in this range go to the 3D side; the rest of the engine space goes to the 2D
        // side.
        if (r >= 0xB4D4 && r <= 0xB57C)
            s3_virge_3d_write(virge, r, val);
        else
            s3_virge_2d_write(virge, r, val);
    }
}

void fifo_thread(virge_t *virge)
{
    // The first callback runs one entry, the second reports a drained ring. Both run on the worker
    // thread, which is why int_status is atomic.
    accel_fifo_worker(
        virge, [](virge_t *v, const fifo_entry_t &e) { s3_virge_fifo_dispatch(v, e); },
        [](virge_t *v) {
            v->int_status.fetch_or(0x48);
            s3_virge_update_irq(v);
        });
}

// ---------------------------------------------------------------------------------------------
// Save state

void s3_virge_state_idle(void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    // Without a worker nothing is ever queued, so there is nothing to wait for.
    if (!virge->fifo_thread_handle)
        return;
    // Each pass wakes the worker again and waits with a timeout, so a missed signal only delays
    // the loop.
    while (!accel_fifo_empty(virge) || virge->fifo_busy.load(std::memory_order_acquire) || s3_virge_3d_busy(virge)) {
        thread_set_event(virge->fifo_wake_event);
        thread_wait_event(virge->fifo_not_full_event, 1);
    }
}

void s3_virge_state_loaded(void *p)
{
    virge_t *virge = static_cast<virge_t *>(p);
    svga_state_loaded(&virge->svga);
    virge->pci_regs[4] &= 0x27;
    // ports_installed is on the keep list and still describes the running machine, so the handler
    // is neither doubled nor lost when the loaded command register differs.
    io_install(virge, virge->pci_regs[4] & 1);
    s3_virge_updatemapping(virge);
    place_rom(virge);
    s3_virge_updatemapping(virge);
    s3_virge_update_irq(virge);
}

namespace {
int s3_virge_state_check(void *p)
{
    const virge_t *virge = static_cast<const virge_t *>(p);
    const s3d_regs_t &r = virge->s3d;
    // Nonzero accepts the state. The memory size must be one that init can produce, and
    // data_left_count must lie between 0 and 31.
    return (virge->vram_size_mb == 2 || virge->vram_size_mb == 4) &&
           svga_state_check(&virge->svga, (uint32_t)virge->vram_size_mb << 20) && r.data_left_count >= 0 &&
           r.data_left_count < 32;
}
} // namespace

void s3_virge_state(void *p, ss_dev_t *d)
{
    // The structure is saved as raw bytes, so members that belong to the running process
    // (mappings, pointers, callbacks, the ring and its thread objects) are listed here to keep
    // their current values. A new member of that kind must be added, or loading would overwrite it
    // with a stale one.
    static const ss_keep_t keep[] = {
        SS_KEEP(virge_t, linear_mapping),       SS_KEEP(virge_t, mmio_mapping),
        SS_KEEP(virge_t, new_mmio_mapping),     SS_KEEP(virge_t, bios_rom),
        SS_KEEP(virge_t, svga.window_mapping),  SS_KEEP(virge_t, svga.line_timer),
        SS_KEEP(virge_t, svga.vram),            SS_KEEP(virge_t, svga.changed_pages),
        SS_KEEP(virge_t, svga.render),          SS_KEEP(virge_t, svga.recalctimings_ex),
        SS_KEEP(virge_t, svga.video_out),       SS_KEEP(virge_t, svga.video_in),
        SS_KEEP(virge_t, svga.hwcursor_draw),   SS_KEEP(virge_t, svga.overlay_draw),
        SS_KEEP(virge_t, svga.vblank_start),    SS_KEEP(virge_t, svga.line_compare),
        SS_KEEP(virge_t, svga.vsync_callback),  SS_KEEP(virge_t, svga.priv),
        SS_KEEP(virge_t, svga.remap_addr),      SS_KEEP(virge_t, ports_installed),
        SS_KEEP(virge_t, render_busy),          SS_KEEP(virge_t, fifo_ring),
        SS_KEEP(virge_t, fifo_read_pos),        SS_KEEP(virge_t, fifo_write_pos),
        SS_KEEP(virge_t, fifo_thread_handle),   SS_KEEP(virge_t, fifo_wake_event),
        SS_KEEP(virge_t, fifo_not_full_event),  SS_KEEP(virge_t, fifo_busy),
        SS_KEEP(virge_t, fifo_busy_time),       SS_KEEP(virge_t, fifo_stop),
        SS_KEEP_END,
    };
    virge_t *virge = static_cast<virge_t *>(p);
    d->state = virge;
    d->size = sizeof(virge_t);
    d->keep = keep;
    // The structure holds only a pointer to video memory, so the contents are handed over as a
    // separate block.
    d->extra[0] = virge->svga.vram;
    d->extra_len[0] = (size_t)virge->vram_size_mb << 20;
    // Draining before the save is what allows the ring and its positions to be left out of the
    // state.
    d->prepare = s3_virge_state_idle;
    d->check = s3_virge_state_check;
    d->loaded = s3_virge_state_loaded;
}

// ---------------------------------------------------------------------------------------------
// Devices

const device_config_t s3_virge_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 4, {{"2 MB", 2}, {"4 MB", 4}, {""}}},
    {"bilinear", "Bilinear filtering", CONFIG_BINARY, "", 1},
    {"dithering", "Dithering", CONFIG_BINARY, "", 1},
    {"", "", CONFIG_END},
};

// The two devices differ only in name, init function and the ROM image they check for; the other
// handlers and the configuration are shared.
const device_t s3_virge_device = {"Diamond Stealth 3D 2000 (S3 ViRGE)", DEVICE_PCI, s3_virge_init,
                                  s3_virge_close, s3_virge_available, s3_virge_speed_changed,
                                  s3_virge_force_redraw, s3_virge_add_status_info, s3_virge_config,
                                  nullptr, s3_virge_state};
const device_t s3_virge_375_device = {"S3 ViRGE/DX", DEVICE_PCI, s3_virge_375_init,
                                      s3_virge_close, s3_virge_375_available, s3_virge_speed_changed,
                                      s3_virge_force_redraw, s3_virge_add_status_info, s3_virge_config,
                                  nullptr, s3_virge_state};
