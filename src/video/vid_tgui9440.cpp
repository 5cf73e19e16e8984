// Trident TGUI9400CXi and TGUI9440: extended registers, banks and apertures, clocks, the
// 9400CXi's extended write modes, the 9440's cursor and PCI space, the queue of GER writes
// with its worker, and the graphics engine.
#include "video/vid_tgui9440.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "video/vid_svga_render.h"
#include "video/video.h"

namespace {

// Register writes and CPU data for the graphics engine go through one ring. The emulation side
// stores an entry and advances fifo_write, the worker executes it and advances fifo_read, and the
// difference of the two counters is the fill level. At this level fifo_queue blocks until the
// worker has made room.
constexpr uint32_t FIFO_FULL = 65536;
// Above this level the writer wakes the worker on each new entry, and the worker signals
// not_full_event after each entry it finishes, so a blocked writer gets going again early.
constexpr uint32_t FIFO_HIGH = 0xE000;

inline uint16_t translate(const svga_t *svga, uint16_t port)
{
    // Bit 0 of the miscellaneous output register selects colour or mono addresses. When it is
    // clear the two blocks swap: 3B4h becomes 3D4h and reaches the CRTC cases, while 3D4h becomes
    // 3B4h and misses them.
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;
    return port;
}

inline tgui_t *card_of(void *svga_p) { return static_cast<tgui_t *>(static_cast<svga_t *>(svga_p)->priv); }

inline uint32_t pending(const tgui_t *tgui)
{
    // Both counters run freely and are masked only when the ring is indexed. The unsigned
    // difference stays right when they wrap: write 2 and read FFFFFFFEh give 4.
    return tgui->fifo_write.load(std::memory_order_acquire) - tgui->fifo_read.load(std::memory_order_acquire);
}

inline uint64_t now_us() { return std::atomic_ref<uint64_t>(lr_time_us).load(std::memory_order_relaxed); }

void wait_fifo_idle(tgui_t *tgui)
{
    // fifo_read moves only after an entry has been executed, so a zero count means that the work
    // is done and not merely fetched. The worker is woken on every round, and the wait has a time
    // limit, so a missed signal costs only one more round.
    while (pending(tgui)) {
        thread_set_event(tgui->wake_event);
        thread_wait_event(tgui->not_full_event, 1);
    }
}

void process_entry(tgui_t *tgui, fifo_entry_t &e)
{
    const uint32_t v = e.val;
    // CPU data is lined up at the top of a 32-bit word with the byte from the lowest address
    // first, the order in which the engine takes it: the word 1234h becomes 34120000h and the
    // doubleword 11223344h becomes 44332211h. The address of the data is not used; only its order
    // counts.
    switch (e.addr_type >> 24) {
    case TGUI_FIFO_GER_REG: tgui_accel_write_reg(tgui, e.addr_type & 0xFF, (uint8_t)v); break;
    case TGUI_FIFO_CPU_BYTE: tgui_accel_command(tgui, 8, v << 24, false); break;
    case TGUI_FIFO_CPU_WORD: tgui_accel_command(tgui, 16, ((v & 0xFF) << 24) | ((v & 0xFF00) << 8), false); break;
    case TGUI_FIFO_CPU_DWORD: tgui_accel_command(tgui, 32, __builtin_bswap32(v), false); break;
    default: break;
    }
    e.addr_type = 0;
}

void fifo_queue(tgui_t *tgui, uint32_t addr, uint32_t val, uint32_t type)
{
    fifo_entry_t e{(type << 24) | (addr & 0xFFFFFF), val};
    if (!tgui->fifo_thread_handle) { // no worker: the GER runs on this thread
        process_entry(tgui, e);
        return;
    }
    if (pending(tgui) >= FIFO_FULL) {
        // The event is reset before the level is tested again. A signal that arrives in between
        // stays set and ends the wait.
        thread_reset_event(tgui->not_full_event);
        while (pending(tgui) >= FIFO_FULL)
            thread_wait_event(tgui->not_full_event, -1);
    }
    const uint32_t w = tgui->fifo_write.load(std::memory_order_relaxed);
    tgui->fifo[w & TGUI_FIFO_MASK] = e;
    // The release store publishes the entry written just above. The worker's acquire load of
    // fifo_write therefore never sees the new count without the contents.
    tgui->fifo_write.store(w + 1, std::memory_order_release);
    const uint32_t n = pending(tgui);
    // An entry put into an empty queue makes the count 1 and so wakes the worker. Between the two
    // limits no signal is sent, because the worker is already draining the queue.
    if (n > FIFO_HIGH || n <= 7)
        thread_set_event(tgui->wake_event);
}

void fifo_thread_entry(void *p) { fifo_thread(static_cast<tgui_t *>(p)); }

inline void charge(int cost, int &counter, int n)
{
    counter += n;
    // The cost of a video memory access is taken from the CPU's cycle budget and also added to
    // cycles_lost.
    cpu_state.cycles -= cost;
    cycles_lost += cost;
}

// Chain-4 placement of a byte address.
inline uint32_t chain4(uint32_t b) { return ((b & 0xFFFC) << 2) | ((b >> 14) & 0x0C) | (b & 0x1C0003); }

// Bit k of the code is the result for pattern bit k >> 2, source bit (k >> 1) & 1 and destination
// bit k & 1, and the loop ORs together the terms whose bit is set. CCh has bits 2, 3, 6 and 7, all
// with the source bit 1, and so copies the source; F0h copies the pattern.
template <class T> inline T rop3(uint8_t rop, T p, T s, T d)
{
    T out = 0;
    for (int k = 0; k < 8; k++)
        if (rop & (1 << k))
            out |= (T)(((k & 4) ? p : (T)~p) & ((k & 2) ? s : (T)~s) & ((k & 1) ? d : (T)~d));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Options and devices

const device_config_t tgui9440_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};

const device_t tgui9400cxi_device = {
    "Trident TGUI 9400CXi", 0, tgui9400cxi_init, tgui_close, tgui9400cxi_available, tgui_speed_changed,
    tgui_force_redraw, tgui_add_status_info, tgui9440_config,
};

const device_t tgui9400cxi_elx_device = {
    "Trident TGUI 9400CXi (Elonex PC-425X)", 0, tgui9400cxi_elx_init, tgui_close, tgui9400cxi_available,
    tgui_speed_changed, tgui_force_redraw, tgui_add_status_info, nullptr,
};

const device_t tgui9440_device = {
    "Trident TGUI 9440", 0, tgui9440_init, tgui_close, tgui9440_available, tgui_speed_changed,
    tgui_force_redraw, tgui_add_status_info, tgui9440_config,
};

void *tgui9400cxi_init(const device_t *info) { return tgui_init(info, "9400CXI.vbi", TGUI_9400CXI, 0); }

void *tgui9400cxi_elx_init(const device_t *info)
{
    const char *rom = "elx_pc425x/elx_pc425x.bin";
    // The first ROM name is only probed for existence; if it cannot be opened, the second name is
    // used.
    if (FILE *f = romfopen(rom, "rb"))
        fclose(f);
    else
        rom = "elx_pc425x/elx_pc425x_vbios.bin";
    // A size other than zero bypasses the memory option, which this device does not offer: it has
    // a fixed 512 KB.
    return tgui_init(info, rom, TGUI_9400CXI, 0x80000);
}

void *tgui9440_init(const device_t *info) { return tgui_init(info, "9440.vbi", TGUI_9440, 0); }

int tgui9400cxi_available() { return rom_present("9400CXI.vbi"); }

int tgui9440_available() { return rom_present("9440.vbi"); }

// ---------------------------------------------------------------------------------------------
// Set-up

void *tgui_init(const device_t *info, const char *rom_file, int type, uint32_t memory)
{
    auto *tgui = static_cast<tgui_t *>(calloc(1, sizeof(tgui_t)));
    if (!tgui)
        return nullptr;
    if (!memory) {
        int mb = device_get_config_int(info, "memory");
        // Values other than the two offered sizes become 2 MB.
        if (mb != 1 && mb != 2)
            mb = 2;
        memory = (uint32_t)mb << 20;
    }
    tgui->vram_size = memory;
    tgui->type = type;
    rom_init(&tgui->bios_rom, rom_file, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL);
    svga_init(&tgui->svga, tgui, (int)tgui->vram_size, tgui_recalctimings, tgui_in, tgui_out,
              tgui_hwcursor_draw, nullptr);

    // The aperture's writes go through the engine's handlers, which decide for each write whether
    // it is CPU data or a plain memory write. Its private pointer is the svga_t, as the svga
    // handlers expect, and card_of leads back to the card.
    mem_mapping_add(&tgui->linear_mapping, 0, 0, svga_read_linear, svga_readw_linear, svga_readl_linear,
                    tgui_accel_write_fb_b, tgui_accel_write_fb_w, tgui_accel_write_fb_l, nullptr,
                    MEM_MAPPING_EXTERNAL, &tgui->svga);
    mem_mapping_disable(&tgui->linear_mapping);
    // This mapping hands over the tgui_t itself, unlike the linear one; the two kinds of handler
    // cannot be exchanged.
    mem_mapping_add(&tgui->accel_mapping, 0xBC000, 0x4000, tgui_accel_read, tgui_accel_read_w, tgui_accel_read_l,
                    tgui_accel_write, tgui_accel_write_w, tgui_accel_write_l, nullptr, MEM_MAPPING_EXTERNAL, tgui);
    mem_mapping_disable(&tgui->accel_mapping);

    io_sethandler(0x3C0, 0x20, tgui_in, nullptr, nullptr, tgui_out, nullptr, nullptr, tgui);
    if (type == TGUI_9440) {
        io_sethandler(0x43C8, 2, tgui_in, nullptr, nullptr, tgui_out, nullptr, nullptr, tgui);
        pci_add(tgui_pci_read, tgui_pci_write, tgui);
    }

    tgui->wake_event = thread_create_event();
    tgui->not_full_event = thread_create_event();
    tgui->fifo_thread_handle = thread_create(fifo_thread_entry, tgui);
    // Running without the worker is allowed: fifo_queue then executes each entry on the calling
    // thread.
    if (!tgui->fifo_thread_handle)
        pclog("TGUI: the graphics engine thread could not be started\n");
    return tgui;
}

void tgui_close(void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    if (tgui->fifo_thread_handle) {
        // stop is stored before the event is set, so the woken worker finds it. The worker has to
        // be dealt with before its events and the video memory it draws into are released.
        tgui->stop.store(1, std::memory_order_release);
        thread_set_event(tgui->wake_event);
        thread_kill(tgui->fifo_thread_handle);
    }
    thread_destroy_event(tgui->wake_event);
    thread_destroy_event(tgui->not_full_event);
    // The range 3A0h to 3DFh covers the block claimed in tgui_init and the mono addresses below
    // it.
    io_removehandler(0x3A0, 0x40, tgui_in, nullptr, nullptr, tgui_out, nullptr, nullptr, tgui);
    io_removehandler(0x43C8, 2, tgui_in, nullptr, nullptr, tgui_out, nullptr, nullptr, tgui);
    mem_mapping_remove(&tgui->linear_mapping);
    mem_mapping_remove(&tgui->accel_mapping);
    if (tgui->bios_rom.rom)
        rom_deinit(&tgui->bios_rom);
    svga_close(&tgui->svga);
    free(tgui);
}

void tgui_speed_changed(void *p) { svga_recalctimings(&static_cast<tgui_t *>(p)->svga); }

void tgui_force_redraw(void *p) { static_cast<tgui_t *>(p)->svga.redraw_count = changeframecount; }

void tgui_add_status_info(char *s, int max_len, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    const uint64_t now = timer_read();
    const uint64_t elapsed = now - tgui->status_time;
    tgui->status_time = now;
    svga_add_status_info(s, max_len, &tgui->svga);
    // Reading and clearing in one atomic step loses none of the time the worker adds meanwhile.
    const uint64_t busy = tgui->busy_time.exchange(0);
    char temp[256];
    snprintf(temp, sizeof(temp), "%f%% CPU\n%f%% CPU (real)\n\n",
             timer_freq ? (double)busy * 100.0 / (double)timer_freq : 0.0,
             elapsed ? (double)busy * 100.0 / (double)elapsed : 0.0);
    const size_t have = strlen(s);
    // The text is cut to the room left in the caller's buffer, with one byte kept for the
    // terminator.
    if (max_len > 0 && have < (size_t)max_len - 1)
        strncat(s, temp, (size_t)max_len - 1 - have);
}

// ---------------------------------------------------------------------------------------------
// Ports

namespace {

void cursor_update(tgui_t *tgui)
{
    const uint8_t *cr = tgui->svga.crtc_regs;
    svga_hwcursor_t &c = tgui->svga.hwcursor;
    // Positions have 11 bits: the mask leaves three bits of the high register.
    c.x = ((cr[0x41] << 8) & 0x7FF) | cr[0x40];
    c.y = ((cr[0x43] << 8) & 0x7FF) | cr[0x42];
    c.xoff = cr[0x46] & 0x3F;
    c.yoff = cr[0x47] & 0x3F;
    // The shape starts on a 1 KB boundary and has 8 bytes per line, so a vertical offset skips
    // whole lines. The first part reaches at most 255 * 1024 + 63 * 8 = 261624, below 40000h, and
    // so cannot collide with the bits ORed in from bit 18 up.
    c.addr = (cr[0x44] * 1024 + c.yoff * 8) | ((cr[0x45] & 7) << 18);
}

void crtc_write(tgui_t *tgui, uint8_t val)
{
    svga_t *svga = &tgui->svga;
    const int idx = svga->crtc_index & 0x7F;
    // Bit 7 of CR11 locks CR0 to CR7. Writes to CR0 to CR6 are dropped, and of CR7 only bit 4, the
    // line compare bit, can still change; the other bits are merged back from the stored value.
    if ((svga->crtc_regs[0x11] & 0x80) && idx <= 7) {
        if (idx < 7)
            return;
        val = (uint8_t)((svga->crtc_regs[7] & ~0x10) | (val & 0x10));
    }
    const uint8_t old = svga->crtc_regs[idx];
    svga->crtc_regs[idx] = val;
    if (old != val && (idx < 0x0E || idx > 0x10)) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
    if (tgui->type == TGUI_9440 && idx >= 0x40 && idx <= 0x47) {
        cursor_update(tgui);
    } else if (tgui->type == TGUI_9440 && idx == 0x50) {
        svga->hwcursor.ena = val & 0x80;
        svga->hwcursor.xsize = svga->hwcursor.ysize = (val & 1) ? 64 : 32;
    } else if (idx == 0x21 && old != val) {
        // Without PCI, CR21 itself places the aperture: 75h gives 1000000h + 500000h = 1500000h,
        // with 2 MB because bit 4 is set. With PCI the base comes from tgui_pci_write, but the
        // mapping is still worked out again because bit 5 switches the aperture on and off.
        if (!PCI) {
            tgui->linear_base = ((uint32_t)(val & 0xC0) << 18) | ((uint32_t)(val & 0x0F) << 20);
            tgui->linear_size = (val & 0x10) ? 0x200000 : 0x100000;
            svga->decode_mask = (val & 0x10) ? 0x1FFFFF : 0xFFFFF;
        }
        tgui_recalcmapping(tgui);
    }
}

void set_bank_seq0e(tgui_t *tgui, uint8_t v)
{
    svga_t *svga = &tgui->svga;
    svga->seq_regs[0x0E] = v;
    svga->write_bank = (uint32_t)(v & 0x0F) << 16;
    // Reads follow the write bank unless GC 0Fh bit 0 asks for separate banks, in which case GC
    // 0Eh supplies the read bank.
    if (!(svga->gc_regs[0x0F] & 1))
        svga->read_bank = svga->write_bank;
}

} // namespace

void tgui_out(uint16_t addr, uint8_t val, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    svga_t *svga = &tgui->svga;
    const bool cxi = tgui->type == TGUI_9400CXI;
    addr = translate(svga, addr);

    switch (addr) {
    case 0x3C5:
        switch (svga->seq_index) {
        // Sequencer register 0Bh switches between two sets of registers 0Dh and 0Eh: writing it
        // selects the old set, reading it in tgui_in selects the new one.
        case 0x0B:
            tgui->old_mode = 1;
            break;
        case 0x0D:
            (tgui->old_mode ? tgui->old_seq_0d : tgui->new_seq_0d) = val;
            break;
        case 0x0E:
            if (tgui->old_mode)
                tgui->old_seq_0e = val;
            else
                set_bank_seq0e(tgui, val ^ 2);
            return;
        default:
            break;
        }
        break;
    case 0x3C6:
        if (cxi) {
            tkd8001_ramdac_out(addr, val, &tgui->ramdac, svga);
            return;
        }
        // Four reads of 3C6h in a row open the DAC's command register, and the next write goes
        // there instead of to the pixel mask. Accesses to 3C7h to 3C9h set the count back to zero.
        // The upper four bits of the command choose the pixel depth.
        if (tgui->dac_count == 4) {
            tgui->dac_count = 0;
            tgui->dac_command = val;
            switch (val >> 4) {
            case 0x0D: svga->bpp = 24; break;
            case 0x03: svga->bpp = 16; break;
            case 0x01: svga->bpp = 15; break;
            default: svga->bpp = 8; break;
            }
            return;
        }
        tgui->dac_count = 0;
        break;
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (cxi) {
            tkd8001_ramdac_out(addr, val, &tgui->ramdac, svga);
            return;
        }
        tgui->dac_count = 0;
        break;
    case 0x3CF: {
        const int gi = svga->gc_index;
        // Only the 9400CXi has indexes 10h to 1Fh; they control its extended write modes. Register
        // 10h selects the mode, so the memory handlers must be chosen again.
        if (cxi && gi >= 0x10 && gi <= 0x1F) {
            tgui->ext_gc[gi & 0x0F] = val;
            if (gi == 0x10)
                tgui_recalcmapping(tgui);
            return;
        }
        switch (gi & 0x0F) {
        case 0x06:
            if (svga->gc_regs[6] != val) {
                svga->gc_regs[6] = val;
                tgui_recalcmapping(tgui);
            }
            return;
        case 0x0E:
            svga->gc_regs[0x0E] = val ^ 2;
            if (svga->gc_regs[0x0F] & 1)
                svga->read_bank = (uint32_t)((val ^ 2) & 0x0F) << 16;
            return;
        case 0x0F:
            // Turning separate banks on or off takes effect at once, from the bank values already
            // stored in GC 0Eh and sequencer 0Eh.
            if (val & 1) {
                svga->read_bank = (uint32_t)(svga->gc_regs[0x0E] & 0x0F) << 16;
                svga->write_bank = (uint32_t)(svga->seq_regs[0x0E] & 0x0F) << 16;
            } else {
                svga->read_bank = svga->write_bank = (uint32_t)(svga->seq_regs[0x0E] & 0x0F) << 16;
            }
            break;
        default:
            break;
        }
        break;
    }
    case 0x3D4:
        svga->crtc_index = val & 0x7F;
        return;
    case 0x3D5:
        crtc_write(tgui, val);
        return;
    case 0x3D8:
        tgui->bank_3d8 = val;
        // GC 0Fh bit 2 enables these two bank ports. Their five bits address 2 MB in steps of 64
        // KB, where the older registers have four bits for 1 MB. The value is stored even when the
        // ports are disabled.
        if (svga->gc_regs[0x0F] & 4) {
            svga->write_bank = (uint32_t)(val & 0x1F) << 16;
            if (!(svga->gc_regs[0x0F] & 1))
                svga->read_bank = svga->write_bank;
        }
        return;
    case 0x3D9:
        tgui->bank_3d9 = val;
        if ((svga->gc_regs[0x0F] & 5) == 5)
            svga->read_bank = (uint32_t)(val & 0x1F) << 16;
        return;
    case 0x43C8:
        // The divider N is split over the two ports: bit 0 is bit 7 of 43C8h, and bits 1 to 4 are
        // the low bits of 43C9h. Writing 9Ah and then 13h gives M = 26, N = 1 + 6 = 7 and K = 1.
        tgui->clock_m = val & 0x7F;
        tgui->clock_n = (tgui->clock_n & ~1) | (val >> 7);
        return;
    case 0x43C9:
        tgui->clock_n = (tgui->clock_n & 1) | ((val & 0x0F) << 1);
        tgui->clock_k = (val >> 4) & 1;
        return;
    default:
        break;
    }
    svga_out(addr, val, svga);
}

uint8_t tgui_in(uint16_t addr, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    svga_t *svga = &tgui->svga;
    const bool cxi = tgui->type == TGUI_9400CXI;
    addr = translate(svga, addr);

    switch (addr) {
    case 0x3C5:
        if (svga->seq_index == 0x0B) {
            // Reading the identification has a side effect: it returns to the new register set.
            tgui->old_mode = 0;
            return cxi ? 0x93 : 0xE3;
        }
        if (svga->seq_index == 0x0D)
            return tgui->old_mode ? tgui->old_seq_0d : tgui->new_seq_0d;
        if (svga->seq_index == 0x0E && tgui->old_mode)
            return tgui->old_seq_0e;
        break;
    case 0x3C6:
        if (cxi)
            return tkd8001_ramdac_in(addr, &tgui->ramdac, svga);
        if (tgui->dac_count == 4)
            return tgui->dac_command;
        // Counts the reads of 3C6h up to four. From then on the command register is returned and
        // the count stays, until a write or another DAC access clears it.
        tgui->dac_count++;
        break;
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        if (cxi)
            return tkd8001_ramdac_in(addr, &tgui->ramdac, svga);
        tgui->dac_count = 0;
        break;
    case 0x3CF:
        if (cxi && svga->gc_index >= 0x10 && svga->gc_index <= 0x1F)
            return tgui->ext_gc[svga->gc_index & 0x0F];
        break;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x7F];
    case 0x3D8:
        return tgui->bank_3d8;
    case 0x3D9:
        return tgui->bank_3d9;
    default:
        break;
    }
    return svga_in(addr, svga);
}

// ---------------------------------------------------------------------------------------------
// Windows, timings, cursor

void tgui_recalcmapping(tgui_t *tgui)
{
    svga_t *svga = &tgui->svga;
    const bool cxi = tgui->type == TGUI_9400CXI;
    if (cxi) {
        const uint8_t mode = tgui->ext_gc[0];
        // Bit 3 selects latch copies, which need special reads to fill the latch as well as
        // special writes. Bit 1 alone selects colour expansion, where reads stay ordinary. Without
        // either, the standard handlers are put back.
        if (mode & 8) {
            mem_mapping_set_handler(&tgui->linear_mapping, tgui_ext_linear_read, nullptr, nullptr,
                                    tgui_ext_linear_write, tgui_ext_linear_writew, tgui_ext_linear_writel);
            mem_mapping_set_handler(&svga->window_mapping, tgui_ext_read, nullptr, nullptr, tgui_ext_write,
                                    tgui_ext_writew, tgui_ext_writel);
        } else if (mode & 2) {
            mem_mapping_set_handler(&tgui->linear_mapping, svga_read_linear, svga_readw_linear, svga_readl_linear,
                                    tgui_ext_linear_write, tgui_ext_linear_writew, tgui_ext_linear_writel);
            mem_mapping_set_handler(&svga->window_mapping, svga_read, svga_readw, svga_readl, tgui_ext_write,
                                    tgui_ext_writew, tgui_ext_writel);
        } else {
            mem_mapping_set_handler(&tgui->linear_mapping, svga_read_linear, svga_readw_linear, svga_readl_linear,
                                    svga_write_linear, svga_writew_linear, svga_writel_linear);
            mem_mapping_set_handler(&svga->window_mapping, svga_read, svga_readw, svga_readl, svga_write,
                                    svga_writew, svga_writel);
        }
    }

    // CR21 bit 5 opens the linear aperture. The 9440 then gives up the banked window and keeps
    // only the register window; the 9400CXi goes on to set up its banked window as well.
    if (svga->crtc_regs[0x21] & 0x20) {
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_set_addr(&tgui->linear_mapping, tgui->linear_base, tgui->linear_size);
        if (!cxi) {
            mem_mapping_enable(&tgui->accel_mapping);
            return;
        }
    } else {
        mem_mapping_disable(&tgui->linear_mapping);
    }
    mem_mapping_disable(&tgui->accel_mapping);
    switch ((svga->gc_regs[6] >> 2) & 3) {
    case 0:
        mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x20000);
        svga->window_mask = 0xFFFF;
        break;
    case 1:
        mem_mapping_set_addr(&svga->window_mapping, 0xA0000, 0x10000);
        // The register window at BC000h is mapped only together with the 64 KB window at A0000h.
        // The 128 KB window and the one at B8000h would overlap it.
        mem_mapping_enable(&tgui->accel_mapping);
        svga->window_mask = 0xFFFF;
        break;
    case 2:
        mem_mapping_set_addr(&svga->window_mapping, 0xB0000, 0x8000);
        svga->window_mask = 0x7FFF;
        break;
    default:
        mem_mapping_set_addr(&svga->window_mapping, 0xB8000, 0x8000);
        svga->window_mask = 0x7FFF;
        break;
    }
}

void tgui_recalctimings(svga_t *svga)
{
    auto *tgui = static_cast<tgui_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;
    const bool cxi = tgui->type == TGUI_9400CXI;

    // The extension bits of the row offset and the start address are added first, and the doubling
    // below comes after them. In the other order the added bits would not be scaled.
    if (cr[0x29] & 0x10)
        svga->row_offset += 256;
    if (!cxi && svga->bpp == 24)
        svga->display_width = (cr[1] + 1) * 8;
    if ((cr[0x1E] & 0xA0) == 0xA0)
        svga->start_address |= 0x10000;
    if (cr[0x27] & 1)
        svga->start_address |= 0x20000;
    if (cr[0x27] & 2)
        svga->start_address |= 0x40000;
    if (tgui->old_seq_0d & 0x10)
        svga->row_offset <<= 1;
    if ((tgui->old_seq_0d & 0x10) || (cr[0x2A] & 0x40))
        svga->start_address <<= 1;
    svga->pixel_double = !(cr[0x2A] & 0x40);
    svga->interlaced = cr[0x1E] & 4;
    if (cxi && svga->interlaced)
        svga->row_offset >>= 1;

    if (!cxi) {
        if (svga->misc_out & 8) {
            // M, N and K divide the 14.31818 MHz reference: M = 26, N = 7 and K = 1 give 34 *
            // 14318180 / (9 << 1), about 27.05 MHz. dot_clock is CPU cycles per pixel, scaled by
            // 2^32.
            const double freq =
                (tgui->clock_m + 8) * 14318180.0 / (double)((tgui->clock_n + 2) << tgui->clock_k);
            svga->dot_clock = (double)cpuclock * 4294967296.0 / freq;
        }
        // A longer period means a slower pixel clock: these bits divide the frequency by 2 or by
        // 3.
        if (svga->gc_regs[0x0F] & 0x08)
            svga->dot_clock *= 2;
        else if (svga->gc_regs[0x0F] & 0x40)
            svga->dot_clock *= 3;
    } else {
        static constexpr double mhz[16] = {0,  0,      44.9, 36,  57.272, 65, 50.35, 40,
                                           88, 98,     118.8, 108, 72,     77, 80,    75};
        // Four select bits from two registers form the table index: misc_out 08h gives 2, and
        // new_seq_0d bit 0 adds 4, so entry 6 is used, 50.35 MHz. Entries 0 and 1 are never read,
        // and the clock already set is kept for them.
        const int s = ((svga->misc_out >> 2) & 3) + ((tgui->new_seq_0d & 1) ? 4 : 0) + ((tgui->new_seq_0d & 0x40) ? 8 : 0);
        if (s >= 2)
            svga->dot_clock = (double)cpuclock * 4294967296.0 / (mhz[s] * 1000000.0);
        if (svga->gc_regs[0x0F] & 0x08) {
            svga->char_total *= 2;
            svga->display_width *= 2;
            svga->display_chars *= 2;
        }
    }

    if ((cr[0x2A] & 0x40) || (tgui->old_seq_0d & 0x10)) {
        switch (svga->bpp) {
        case 8:
            svga->render = svga_render_8bpp_highres;
            break;
        case 15:
            svga->render = svga_render_15bpp_highres;
            // On the 9400CXi the width counts transfer clocks of the DAC and is turned back into
            // pixels: halved for 15 and 16 bits, and two thirds for 24 bits, so 960 becomes 640.
            if (cxi)
                svga->display_width /= 2;
            break;
        case 16:
            svga->render = svga_render_16bpp_highres;
            if (cxi)
                svga->display_width /= 2;
            break;
        case 24:
            svga->render = svga_render_24bpp_highres;
            if (cxi)
                svga->display_width = svga->display_width * 2 / 3;
            break;
        default:
            break;
        }
    }
}

void tgui_hwcursor_draw(svga_t *svga, int displine)
{
    svga_hwcursor_t &c = svga->hwcursor_latch;
    auto mapped = [svga](uint32_t x) {
        // Converts a linear byte address to the interleaved order of video memory: address bits 2
        // to 15 move up by two, and bits 16 and 17 fill the gap.
        return (((x >> 14) & 0x0C) | (x & ~0x3FFFCu) | ((x & 0xFFFC) << 2)) & svga->vram_wrap;
    };
    // The odd field shows the odd cursor lines: its line starts one cursor line later.
    const uint32_t base = (uint32_t)c.addr + ((svga->interlaced && svga->hwcursor_odd) ? 8 : 0);
    uint32_t and_mask = 0, xor_mask = 0;
    // Each cursor line is four bytes of AND mask followed by four bytes of XOR mask, the first
    // byte for the leftmost pixels.
    for (int i = 0; i < 4; i++) {
        and_mask = (and_mask << 8) | vram_load8(&svga->vram[mapped(base + (uint32_t)i)]);
        xor_mask = (xor_mask << 8) | vram_load8(&svga->vram[mapped(base + 4 + (uint32_t)i)]);
    }
    if (displine >= 0 && displine < buffer32->h) {
        uint32_t *line = buffer32->line[displine];
        for (int i = 0; i < 32; i++) {
            const int col = c.x - c.xoff + i + 32;
            const bool a = and_mask & (0x80000000u >> i), x = xor_mask & (0x80000000u >> i);
            // Pixels left of the cursor's own x are skipped, which hides the first xoff columns:
            // with xoff 5 drawing starts at i = 5. The other tests keep the write inside the
            // buffer.
            if (col < c.x + 32 || col < 0 || col >= buffer32->w)
                continue;
            // AND 0 paints black or white by the XOR bit, AND 1 with XOR 1 inverts what is there,
            // and AND 1 with XOR 0 leaves it alone.
            if (!a)
                line[col] = x ? 0xFFFFFF : 0x000000;
            else if (x)
                line[col] ^= 0xFFFFFF;
        }
    }
    // Each field skips the other field's line.
    c.addr += svga->interlaced ? 16 : 8;
}

// ---------------------------------------------------------------------------------------------
// The 9400CXi's extended write modes

namespace {

// The start in video memory of the group of pixels at a, for a group start b.
inline uint32_t group_addr(uint32_t a, uint32_t b)
{
    // Gives the same interleaved order as chain4, for the aligned start of a group: a = b = 10008h
    // becomes 4 + 20h = 24h.
    return (a & ~0x3FFFFu) | ((a >> 14) & 0x0C) | ((b & 0xFFFF) << 2);
}

// Pixels lie in fours, and each four starts 16 bytes after the last: pixel 5 is at offset 17.
inline uint32_t pixel_offset(int i) { return (uint32_t)((i >> 2) * 16 + (i & 3)); }

// Expands the data bits (first bit the leftmost pixel) of a group of n pixels.
void ext_write(tgui_t *tgui, uint32_t a, uint32_t data, uint32_t mask, int n)
{
    svga_t *svga = &tgui->svga;
    a &= svga->decode_mask;
    // Writes beyond the installed memory are dropped, before the address is wrapped.
    if (a >= svga->vram_limit)
        return;
    a &= svga->vram_wrap;
    // A byte of data covers 8 pixels and a word 16. Latch copies move 16 pixels whatever the size
    // of the write, so they align to 16 too.
    const uint32_t b = (n == 16 || (tgui->ext_gc[0] & 8)) ? (a & ~15u) : (a & ~7u);
    const uint32_t g = group_addr(a, b);
    const uint32_t wrap = svga->vram_wrap;
    svga_mark_page(svga->changed_pages, g);
    uint8_t *vram = svga->vram;
    const uint8_t fg[2] = {tgui->ext_gc[4], tgui->ext_gc[5]};
    const uint8_t bg[2] = {tgui->ext_gc[1], tgui->ext_gc[2]};
    const int mode = tgui->ext_gc[0] & 0x0F;
    // In these modes the written data and the mask are ignored: the 16 pixels latched by the last
    // read are stored.
    if (mode >= 8) {
        for (int i = 0; i < 16; i++)
            vram_store8(&vram[(g + pixel_offset(i)) & wrap], tgui->ext_latch[i]);
        return;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t bit = 1u << (n - 1 - i);
        if (!(mask & bit))
            continue;
        const bool set = data & bit;
        uint8_t *px = &vram[(g + pixel_offset(i)) & wrap];
        // Modes 2 and 3 paint clear bits in the background colour, while 6 and 7 leave those
        // pixels untouched. The odd-numbered modes alternate two colour registers between even and
        // odd pixels.
        switch (mode) {
        case 2: vram_store8(px, set ? fg[0] : bg[0]); break;
        case 3: vram_store8(px, set ? fg[i & 1] : bg[i & 1]); break;
        case 6: if (set) vram_store8(px, fg[0]); break;
        case 7: if (set) vram_store8(px, fg[i & 1]); break;
        default: return;
        }
    }
}

} // namespace

void tgui_ext_linear_write(uint32_t addr, uint8_t val, void *p)
{
    tgui_t *tgui = card_of(p);
    charge(video_timing_write_b, egawrites, 1);
    ext_write(tgui, addr, val, tgui->ext_gc[7], 8);
}

void tgui_ext_linear_writew(uint32_t addr, uint16_t val, void *p)
{
    tgui_t *tgui = card_of(p);
    charge(video_timing_write_w, egawrites, 2);
    // The low byte comes from the lower address and so belongs to the left eight pixels; swapping
    // puts it on top: 1234h becomes 3412h. The mask registers are joined in the same order.
    const uint32_t data = ((uint32_t)(val & 0xFF) << 8) | (val >> 8);
    const uint32_t mask = ((uint32_t)tgui->ext_gc[7] << 8) | tgui->ext_gc[8];
    ext_write(tgui, addr, data, mask, 16);
}

void tgui_ext_linear_writel(uint32_t addr, uint32_t val, void *p) { tgui_ext_linear_writew(addr, (uint16_t)val, p); }

uint8_t tgui_ext_linear_read(uint32_t addr, void *p)
{
    tgui_t *tgui = card_of(p);
    svga_t *svga = &tgui->svga;
    charge(video_timing_read_b, egareads, 1);
    uint32_t a = addr & svga->decode_mask;
    if (a >= svga->vram_limit)
        return 0xFF;
    a &= svga->vram_wrap;
    const uint32_t g = group_addr(a, a & ~15u);
    // Each read fills the latch with the whole 16-pixel group around the address, ready for a
    // following latch write.
    for (int i = 0; i < 16; i++)
        tgui->ext_latch[i] = vram_load8(&svga->vram[(g + pixel_offset(i)) & svga->vram_wrap]);
    return vram_load8(&svga->vram[(g + 64) & svga->vram_wrap]);
}

uint8_t tgui_ext_read(uint32_t addr, void *p)
{
    const svga_t *svga = static_cast<svga_t *>(p);
    return tgui_ext_linear_read((addr & svga->window_mask) + svga->read_bank, p);
}

void tgui_ext_write(uint32_t addr, uint8_t val, void *p)
{
    const svga_t *svga = static_cast<svga_t *>(p);
    tgui_ext_linear_write((addr & svga->window_mask) + svga->read_bank, val, p);
}

void tgui_ext_writew(uint32_t addr, uint16_t val, void *p)
{
    const svga_t *svga = static_cast<svga_t *>(p);
    tgui_ext_linear_writew((addr & svga->window_mask) + svga->read_bank, val, p);
}

void tgui_ext_writel(uint32_t addr, uint32_t val, void *p)
{
    const svga_t *svga = static_cast<svga_t *>(p);
    tgui_ext_linear_writel((addr & svga->window_mask) + svga->read_bank, val, p);
}

// ---------------------------------------------------------------------------------------------
// PCI (9440)

uint8_t tgui_pci_read(int, int addr, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    // Offsets 00h to 03h are vendor 1023h and device 9440h, low bytes first. 12h and 13h return
    // the upper half of the aperture's base address, and 30h to 33h describe an enabled ROM at
    // C0000h.
    switch (addr & 0xFF) {
    case 0x00: return 0x23;
    case 0x01: return 0x10;
    case 0x02: return 0x40;
    case 0x03: return 0x94;
    case 0x04: return 0x03;
    case 0x07: return 0x02;
    case 0x0A: return 0x01;
    case 0x0B: return 0x03;
    case 0x12: return (uint8_t)(tgui->linear_base >> 16);
    case 0x13: return (uint8_t)(tgui->linear_base >> 24);
    case 0x30: return 0x01;
    case 0x32: return 0x0C;
    default: return 0;
    }
}

void tgui_pci_write(int, int addr, uint8_t val, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    svga_t *svga = &tgui->svga;
    switch (addr & 0xFF) {
    case 0x12:
        // Only address bits 21 to 23 are taken, as the aperture is 2 MB in size and must be
        // aligned to it. CR21 is updated to match, so the guest reads the position there too.
        tgui->linear_base = (tgui->linear_base & ~0x00E00000u) | ((uint32_t)(val & 0xE0) << 16);
        svga->crtc_regs[0x21] = (uint8_t)((svga->crtc_regs[0x21] & 0xF0) | (val >> 4));
        break;
    case 0x13:
        tgui->linear_base = (tgui->linear_base & 0x00FFFFFFu) | ((uint32_t)val << 24);
        svga->crtc_regs[0x21] = (uint8_t)((svga->crtc_regs[0x21] & 0x3F) | ((val & 3) << 6));
        break;
    default:
        return;
    }
    // Under PCI the size is fixed at 2 MB, whatever CR21 bit 4 says.
    tgui->linear_size = 0x200000;
    svga->decode_mask = 0x1FFFFF;
    tgui_recalcmapping(tgui);
}

// ---------------------------------------------------------------------------------------------
// GER registers and the queue

void tgui_accel_write(uint32_t addr, uint8_t val, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    // Of the 16 KB window only the last 256 bytes, from BFF00h, are registers.
    if ((addr & ~0xFFu) != 0xBFF00)
        return;
    fifo_queue(tgui, addr, val, TGUI_FIFO_GER_REG);
    // A command may take CPU data through the linear aperture: its writes must see the
    // engine waiting, so the start is not left behind in the queue.
    if ((addr & 0xFF) == 0x24)
        wait_fifo_idle(tgui);
}

void tgui_accel_write_w(uint32_t addr, uint16_t val, void *p)
{
    tgui_accel_write(addr, (uint8_t)val, p);
    tgui_accel_write(addr + 1, (uint8_t)(val >> 8), p);
}

void tgui_accel_write_l(uint32_t addr, uint32_t val, void *p)
{
    for (int i = 0; i < 4; i++)
        tgui_accel_write(addr + (uint32_t)i, (uint8_t)(val >> (8 * i)), p);
}

uint8_t tgui_accel_read(uint32_t addr, void *p)
{
    auto *tgui = static_cast<tgui_t *>(p);
    if ((addr & ~0xFFu) != 0xBFF00)
        return 0xFF;
    const uint32_t off = addr & 0xFF;
    // The status register is answered without waiting, so a guest can poll the busy bit while the
    // worker draws. Other registers wait until the queue is empty, because earlier writes to them
    // may still be in it.
    if (off == 0x20)
        return pending(tgui) ? 0x20 : 0x00;
    wait_fifo_idle(tgui);
    if (off >= 0x80)
        return tgui->ger_pattern[off & 0x7F];
    switch (off) {
    case 0x22: return (uint8_t)tgui->ger_format;
    case 0x24: return (uint8_t)tgui->ger_command;
    case 0x27: return tgui->ger_rop;
    case 0x28: return (uint8_t)tgui->ger_flags;
    case 0x29: return (uint8_t)(tgui->ger_flags >> 8);
    case 0x2B: return (uint8_t)tgui->ger_offset;
    case 0x2C: return (uint8_t)tgui->ger_fg;
    case 0x2D: return (uint8_t)(tgui->ger_fg >> 8);
    case 0x30: return (uint8_t)tgui->ger_bg;
    case 0x31: return (uint8_t)(tgui->ger_bg >> 8);
    case 0x38: return (uint8_t)tgui->ger_dst_x;
    case 0x39: return (uint8_t)(tgui->ger_dst_x >> 8);
    case 0x3A: return (uint8_t)tgui->ger_dst_y;
    case 0x3B: return (uint8_t)(tgui->ger_dst_y >> 8);
    case 0x3C: return (uint8_t)tgui->ger_src_x;
    case 0x3D: return (uint8_t)(tgui->ger_src_x >> 8);
    case 0x3E: return (uint8_t)tgui->ger_src_y;
    case 0x3F: return (uint8_t)(tgui->ger_src_y >> 8);
    case 0x40: return (uint8_t)tgui->ger_size_x;
    case 0x41: return (uint8_t)(tgui->ger_size_x >> 8);
    case 0x42: return (uint8_t)tgui->ger_size_y;
    case 0x43: return (uint8_t)(tgui->ger_size_y >> 8);
    default: return 0xFF;
    }
}

uint16_t tgui_accel_read_w(uint32_t addr, void *p)
{
    return (uint16_t)(tgui_accel_read(addr, p) | (tgui_accel_read(addr + 1, p) << 8));
}

uint32_t tgui_accel_read_l(uint32_t addr, void *p)
{
    return (uint32_t)tgui_accel_read_w(addr, p) | ((uint32_t)tgui_accel_read_w(addr + 2, p) << 16);
}

void tgui_accel_write_fb_b(uint32_t addr, uint8_t val, void *p)
{
    tgui_t *tgui = card_of(p);
    // While a command waits for source data, writes to the aperture feed the engine and do not
    // land at their address. The flag is set by the worker; tgui_accel_write waits for a command
    // start to be executed, so the CPU's next write already sees it.
    if (tgui->cpu_data_wait.load(std::memory_order_acquire))
        fifo_queue(tgui, addr, val, TGUI_FIFO_CPU_BYTE);
    else
        svga_write_linear(addr, val, p);
}

void tgui_accel_write_fb_w(uint32_t addr, uint16_t val, void *p)
{
    tgui_t *tgui = card_of(p);
    if (tgui->cpu_data_wait.load(std::memory_order_acquire))
        fifo_queue(tgui, addr, val, TGUI_FIFO_CPU_WORD);
    else
        svga_writew_linear(addr, val, p);
}

void tgui_accel_write_fb_l(uint32_t addr, uint32_t val, void *p)
{
    tgui_t *tgui = card_of(p);
    if (tgui->cpu_data_wait.load(std::memory_order_acquire))
        fifo_queue(tgui, addr, val, TGUI_FIFO_CPU_DWORD);
    else
        svga_writel_linear(addr, val, p);
}

void fifo_thread(tgui_t *tgui)
{
    for (;;) {
        // Reaching this point means the queue was drained, so threads waiting for room or for an
        // idle engine are released.
        thread_set_event(tgui->not_full_event);
        thread_wait_event(tgui->wake_event, -1);
        // The event is reset before the queue is scanned. An entry that arrives after the scan
        // sets it again and is not left behind.
        thread_reset_event(tgui->wake_event);
        if (tgui->stop.load(std::memory_order_acquire))
            return;
        tgui->busy = 1;
        for (;;) {
            const uint32_t r = tgui->fifo_read.load(std::memory_order_relaxed);
            if (r == tgui->fifo_write.load(std::memory_order_acquire))
                break;
            const uint64_t start = now_us();
            process_entry(tgui, tgui->fifo[r & TGUI_FIFO_MASK]);
            // The slot is given back only after the entry has been executed. Advancing earlier
            // would let the writer overwrite it and would make wait_fifo_idle return too soon.
            tgui->fifo_read.store(r + 1, std::memory_order_release);
            if (pending(tgui) > FIFO_HIGH)
                thread_set_event(tgui->not_full_event);
            tgui->busy_time += now_us() - start;
        }
        tgui->busy = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Graphics engine

void tgui_accel_write_reg(tgui_t *tgui, uint32_t offset, uint8_t val)
{
    auto lo = [val](uint16_t &r) { r = (uint16_t)((r & 0xFF00) | val); };
    auto hi = [val](uint16_t &r) { r = (uint16_t)((r & 0x00FF) | (val << 8)); };
    offset &= 0xFF;
    if (offset >= 0x80) {
        tgui->ger_pattern[offset & 0x7F] = val;
        return;
    }
    switch (offset) {
    case 0x22:
        tgui->ger_format = val;
        tgui->ger_16bpp = (val & 3) != 0;
        // The pitch is counted in pixels: the value 9 gives 512 << 2 = 2048, halved to 1024 for
        // 16-bit pixels, so a row stays 2048 bytes long.
        tgui->ger_pitch = (512 << ((val >> 2) & 3)) >> tgui->ger_16bpp;
        break;
    case 0x24:
        tgui->ger_command = val;
        tgui_accel_command(tgui, 0, 0, true);
        break;
    case 0x27:
        tgui->ger_rop = val;
        // Compares the results that differ only in the source bit. CCh gives 33h, so the source
        // matters; F0h gives 0, and tgui_accel_command need not wait for CPU data.
        tgui->ger_rop_uses_src = ((val >> 2) ^ val) & 0x33;
        break;
    case 0x28: lo(tgui->ger_flags); break;
    case 0x29: hi(tgui->ger_flags); break;
    case 0x2B: tgui->ger_offset = val & 7; break;
    case 0x2C: lo(tgui->ger_fg); break;
    case 0x2D: hi(tgui->ger_fg); break;
    case 0x30: lo(tgui->ger_bg); break;
    case 0x31: hi(tgui->ger_bg); break;
    case 0x38: lo(tgui->ger_dst_x); break;
    case 0x39: hi(tgui->ger_dst_x); break;
    case 0x3A: lo(tgui->ger_dst_y); break;
    case 0x3B: hi(tgui->ger_dst_y); break;
    case 0x3C: lo(tgui->ger_src_x); break;
    case 0x3D: hi(tgui->ger_src_x); break;
    case 0x3E: lo(tgui->ger_src_y); break;
    case 0x3F: hi(tgui->ger_src_y); break;
    case 0x40: lo(tgui->ger_size_x); break;
    case 0x41: hi(tgui->ger_size_x); break;
    case 0x42: lo(tgui->ger_size_y); break;
    case 0x43: hi(tgui->ger_size_y); break;
    default: break;
    }
}

namespace {

inline uint32_t pixel_addr(const tgui_t *tgui, int pixel)
{
    // Engine coordinates are linear pixel numbers. They become byte addresses first and are then
    // interleaved; the wrap keeps the result within video memory.
    const uint32_t b = tgui->ger_16bpp ? (uint32_t)pixel * 2 : (uint32_t)pixel;
    return chain4(b) & tgui->svga.vram_wrap;
}

inline uint16_t read_pixel(const tgui_t *tgui, int pixel)
{
    const uint32_t a = pixel_addr(tgui, pixel);
    const uint8_t *vram = tgui->svga.vram;
    if (!tgui->ger_16bpp)
        return vram_load8(&vram[a]);
    return (uint16_t)(vram_load8(&vram[a]) | (vram_load8(&vram[(a + 1) & tgui->svga.vram_wrap]) << 8));
}

void build_pattern(tgui_t *tgui)
{
    const uint16_t flags = tgui->ger_flags;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            uint16_t &e = tgui->ger_pattern_table[r * 8 + c];
            // A solid fill takes precedence over a mono pattern, and that over a colour one. Mono
            // uses 8 bytes with bit 0 as column 0; colour uses 64 bytes, or 128 with 16-bit
            // pixels.
            if (flags & 0x4000)
                e = tgui->ger_fg;
            else if (flags & 0x20)
                e = (tgui->ger_pattern[r] & (1 << c)) ? tgui->ger_fg : tgui->ger_bg;
            else if (tgui->ger_16bpp)
                e = (uint16_t)(tgui->ger_pattern[(r * 8 + c) * 2] | (tgui->ger_pattern[(r * 8 + c) * 2 + 1] << 8));
            else
                e = tgui->ger_pattern[r * 8 + c];
        }
}

// Draws one pixel of source s and moves on; 1 at a row end, 2 when the command is finished.
int ger_pixel(tgui_t *tgui, uint16_t s, uint16_t t)
{
    svga_t *svga = &tgui->svga;
    const uint16_t flags = tgui->ger_flags;
    // With flag 1000h set, pixels whose source equals the transparent colour are not drawn, but
    // the positions below still move on.
    if (!(flags & 0x1000) || s != t) {
        const uint16_t p = tgui->ger_pattern_table[(tgui->ger_pat_y & 7) * 8 + (tgui->ger_pat_x & 7)];
        const uint32_t a = pixel_addr(tgui, tgui->ger_dst_cur);
        const uint16_t d = read_pixel(tgui, tgui->ger_dst_cur);
        if (tgui->ger_16bpp) {
            const uint16_t out = rop3<uint16_t>(tgui->ger_rop, p, s, d);
            vram_store8(&svga->vram[a], (uint8_t)out);
            vram_store8(&svga->vram[(a + 1) & svga->vram_wrap], (uint8_t)(out >> 8));
        } else {
            vram_store8(&svga->vram[a], rop3<uint8_t>(tgui->ger_rop, (uint8_t)p, (uint8_t)s, (uint8_t)d));
        }
        svga_mark_page(svga->changed_pages, a);
    }
    const int dx = (flags & 0x200) ? -1 : 1;
    tgui->ger_src_cur += dx;
    tgui->ger_dst_cur += dx;
    tgui->ger_pat_x += dx;
    // The size registers hold the count minus one: a width of 7 draws 8 pixels, and 0 draws one.
    // The height test further down works the same way.
    if (tgui->ger_pos_x++ < tgui->ger_size_x)
        return 0;
    const int dy = (flags & 0x100) ? -1 : 1;
    tgui->ger_pos_x = 0;
    // The pattern index restarts from the destination x and not from 0, so patterns stay aligned
    // to screen coordinates and adjoining rectangles match up.
    tgui->ger_pat_x = tgui->ger_dst_x;
    tgui->ger_src_row += dy * tgui->ger_pitch;
    tgui->ger_dst_row += dy * tgui->ger_pitch;
    tgui->ger_src_cur = tgui->ger_src_row;
    tgui->ger_dst_cur = tgui->ger_dst_row;
    tgui->ger_pat_y += dy;
    if (tgui->ger_pos_y++ >= tgui->ger_size_y)
        return 2;
    return 1;
}

void ger_finish_cpu(tgui_t *tgui)
{
    // From here on, data still queued for this command is dropped by the test at the top of
    // tgui_accel_command.
    tgui->ger_cpu_running = 0;
    if (tgui->svga.crtc_regs[0x21] & 0x20)
        tgui->cpu_data_wait.store(0, std::memory_order_release);
}

} // namespace

void tgui_accel_command(tgui_t *tgui, int count, uint32_t cpu_dat, bool start)
{
    const uint16_t flags = tgui->ger_flags;
    uint16_t t = (flags & 0x2000) ? tgui->ger_fg : tgui->ger_bg;
    if (!tgui->ger_16bpp)
        t &= 0xFF;
    const bool mono = !(flags & 4) && (flags & 0x40);

    if (start) {
        tgui->ger_pos_x = tgui->ger_pos_y = 0;
        // A new command ends one that still waited for CPU data.
        if (tgui->ger_cpu_running)
            ger_finish_cpu(tgui);
    } else {
        if (!tgui->ger_cpu_running)
            return;
        // The first data of each row skips ger_offset bits: with an offset of 3, a byte yields
        // only its last 5 pixels.
        if ((flags & 0x40) && tgui->ger_pos_x == 0) {
            count -= tgui->ger_offset;
            cpu_dat <<= tgui->ger_offset;
        }
    }
    // The table is built again on each call, so changes to the pattern, the colours or the flags
    // between two pieces of CPU data take effect.
    build_pattern(tgui);
    // Command 1 is the only one that draws; others leave video memory as it is.
    if (tgui->ger_command != 1)
        return;

    if (start) {
        // Positions are pixel numbers, y * pitch + x. The row value remembers the start of the
        // line, from which ger_pixel steps to the next one.
        tgui->ger_src_cur = tgui->ger_src_row = tgui->ger_src_y * tgui->ger_pitch + tgui->ger_src_x;
        tgui->ger_dst_cur = tgui->ger_dst_row = tgui->ger_dst_y * tgui->ger_pitch + tgui->ger_dst_x;
        tgui->ger_pat_x = tgui->ger_dst_x;
        tgui->ger_pat_y = tgui->ger_dst_y;
        if (flags & 4) { // source in video memory: the whole rectangle now
            while (ger_pixel(tgui, read_pixel(tgui, tgui->ger_src_cur), t) != 2) {
            }
            return;
        }
        if (tgui->svga.crtc_regs[0x21] & 0x20)
            tgui->cpu_data_wait.store(1, std::memory_order_release);
        // Nothing is drawn yet: the rectangle advances as CPU data arrives, and the call that
        // draws its last pixel ends the command.
        if (tgui->ger_rop_uses_src) {
            tgui->ger_cpu_running = 1;
            return;
        }
        // The source does not matter: the whole rectangle with zero data.
        const uint16_t s = mono ? tgui->ger_bg : 0;
        while (ger_pixel(tgui, s, t) != 2) {
        }
        ger_finish_cpu(tgui);
        return;
    }

    const int step = mono ? 1 : (tgui->ger_16bpp ? 16 : 8);
    // Each turn uses up one pixel's worth of bits from the top of the word. What is left at the
    // end and is too short for a pixel is discarded.
    while (count >= step) {
        uint16_t s;
        if (mono) {
            s = (cpu_dat & 0x80000000u) ? tgui->ger_fg : tgui->ger_bg;
        } else if (tgui->ger_16bpp) {
            // Puts the pixel back into its own byte order: 34120000h yields 1234h.
            s = (uint16_t)((cpu_dat >> 24) | ((cpu_dat >> 8) & 0xFF00));
        } else {
            s = (uint16_t)(cpu_dat >> 24);
        }
        cpu_dat = step < 32 ? cpu_dat << step : 0;
        count -= step;
        const int r = ger_pixel(tgui, s, t);
        if (r == 2) {
            ger_finish_cpu(tgui);
            return;
        }
        // A mono row ends within a piece of data, and the next row starts with a new CPU write.
        // For a row of 5 pixels the last 3 bits of a byte are thrown away.
        if (r == 1 && mono && tgui->ger_rop_uses_src)
            return;
    }
}
