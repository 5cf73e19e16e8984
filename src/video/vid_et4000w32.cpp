// Tseng Labs ET4000/W32p: extended registers, windows and apertures, cursor, PCI space, the
// queue of accelerator writes and its worker, and the accelerator itself.
#include "video/vid_et4000w32.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/pci.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/cpu.h"
#include "video/video.h"

namespace {

// Handles a W32p card on the emulation thread and runs its accelerator on a worker. Writes to
// accelerator registers and data windows enter a ring through fifo_queue; fifo_thread takes them
// out in order and hands them to et4000w32p_acl_write or et4000w32p_acl_cpu_data. Register values
// collect in queued, and the last byte of the destination address copies them to internal and
// starts et4000w32p_blit. Accelerator register reads and data readback wait for the ring to drain,
// because both threads use the same accelerator state. Banks, cursor, timings and mappings change
// at once, without the ring.
constexpr const char *BIOS_FILE = "et4000w32.bin";
constexpr uint32_t ACL_ADDR_MASK = 0x1FFFFF;
constexpr uint32_t FIFO_FULL = 65535; // pending entries that block the producer
constexpr uint32_t FIFO_HIGH = 0xE000;

// Swaps 3Bxh and 3Dxh while the card is set to monochrome addressing, so that the switch
// statements need only the 3Dxh numbers.
inline uint16_t translate(const svga_t *svga, uint16_t port)
{
    if (((port & 0xFFF0) == 0x3D0 || (port & 0xFFF0) == 0x3B0) && !(svga->misc_out & 1))
        port ^= 0x60;
    return port;
}

// Both counters run freely and are masked only when the ring is indexed. The unsigned difference
// therefore stays right when a counter overflows: write 2 minus read FFFFFFFEh is 4.
inline uint32_t pending(const et4000w32p_t *et4000)
{
    return et4000->fifo_write.load(std::memory_order_acquire) - et4000->fifo_read.load(std::memory_order_acquire);
}

inline uint64_t now_us()
{
    // The emulation thread advances this counter; the worker only samples it for statistics.
    return std::atomic_ref<uint64_t>(lr_time_us).load(std::memory_order_relaxed);
}

// Register and window reads see every earlier write: the queue is drained first.
void wait_fifo_idle(et4000w32p_t *et4000)
{
    // fifo_read advances only after an entry has been carried out, so zero pending means finished,
    // not just fetched. The wait has a time limit, so the loop tests the count again even if no
    // signal comes. Without a worker nothing is ever pending and this returns at once.
    while (pending(et4000)) {
        thread_set_event(et4000->wake_event);
        thread_wait_event(et4000->not_full_event, 1);
    }
}

void process_entry(et4000w32p_t *et4000, fifo_entry_t &e)
{
    // The top byte of addr_type is the kind of entry and the low 15 bits are the offset in the
    // aperture. One word thus carries both.
    const uint32_t type = e.addr_type >> 24;
    if (type == ET4000W32P_FIFO_ACL_REG)
        et4000w32p_acl_write(et4000, e.addr_type & 0x7FFF, (uint8_t)e.val);
    else if (type == ET4000W32P_FIFO_CPU_DATA)
        et4000w32p_acl_cpu_data(et4000, (uint8_t)e.val);
    e.addr_type = 0;
}

void fifo_queue(et4000w32p_t *et4000, uint32_t addr, uint8_t val, uint32_t type)
{
    if (!et4000->fifo_thread_handle) { // no worker: the accelerator runs on this thread
        fifo_entry_t e{(type << 24) | (addr & 0x7FFF), val};
        process_entry(et4000, e);
        return;
    }
    if (pending(et4000) >= FIFO_FULL) {
        // The event is reset before the count is tested again. In the other order, a signal given
        // between the test and the reset would be lost and this thread could sleep on.
        thread_reset_event(et4000->not_full_event);
        while (pending(et4000) >= FIFO_FULL)
            thread_wait_event(et4000->not_full_event, -1);
    }
    // Only this thread writes fifo_write, so a relaxed load is enough. The release store below
    // publishes the entry: a worker that sees the new count also sees the entry's contents.
    const uint32_t w = et4000->fifo_write.load(std::memory_order_relaxed);
    fifo_entry_t &e = et4000->fifo[w & ET4000W32P_FIFO_MASK];
    e.val = val;
    e.addr_type = (type << 24) | (addr & 0x7FFF);
    et4000->fifo_write.store(w + 1, std::memory_order_release);
    const uint32_t n = pending(et4000);
    // The worker sleeps only after it has found the ring empty, so signalling for the first few
    // entries is enough to start it. Signalling again above the high mark covers a ring that fills
    // up; between the two, the cost of a signal per byte is saved.
    if (n > FIFO_HIGH || n <= 7)
        thread_set_event(et4000->wake_event);
}

void fifo_thread_entry(void *p) { fifo_thread(static_cast<et4000w32p_t *>(p)); }

// Takes the bus time of a byte read from the CPU's cycle budget and records it as lost.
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

// ---------------------------------------------------------------------------------------------
// Accelerator helpers

inline uint8_t vram_at(const et4000w32p_t *et4000, uint32_t addr)
{
    // Two masks apply: the accelerator's 2 MB address range and the size of the installed memory.
    // Any computed address therefore wraps instead of leaving the buffer.
    return vram_load8(&et4000->svga.vram[addr & ACL_ADDR_MASK & et4000->svga.vram_wrap]);
}

// Code 2 is the one width that depends on the pixel size: 3 bytes for three-byte pixels, otherwise
// 4.
inline int max_x(const et4000w32p_t *et4000, int code)
{
    return code == 2 ? et4000->max_x_2 : et4000w32_max_x[code];
}

// One byte along x: +1, or -1 while x decreases, with the pattern and source x wraps.
void step_x(et4000w32p_t *et4000, int n)
{
    // Bit 0 of xy_dir reverses x. A negative n steps back against that direction, which the line
    // code uses to return to the first byte of a pixel.
    const int d = (et4000->internal.xy_dir & 1) ? -n : n;
    et4000->dest_cur += (uint32_t)d;
    et4000->mix_cur += (uint32_t)d;
    et4000->pattern_x += d;
    et4000->source_x += d;
    // A width of 0 (codes 0 and 1) makes the corrections below add or subtract nothing, so x runs
    // on without wrapping. With width 8, x goes from 7 to 0, or from 0 to 7 in reverse.
    const int pw = max_x(et4000, et4000->internal.pattern_wrap & 7);
    const int sw = max_x(et4000, et4000->internal.source_wrap & 7);
    if (d > 0) {
        if (et4000->pattern_x >= pw)
            et4000->pattern_x -= pw;
        if (et4000->source_x >= sw)
            et4000->source_x -= sw;
    } else {
        if (et4000->pattern_x < 0)
            et4000->pattern_x += pw;
        if (et4000->source_x < 0)
            et4000->source_x += sw;
    }
}

// The pattern or source address one row down or up, wrapping inside its block.
void row_down(uint32_t &cur, int &y, uint32_t back, uint16_t off, uint8_t wrap)
{
    // The offset register holds the row distance minus one: 7 means rows 8 bytes apart.
    cur += (uint32_t)off + 1;
    y++;
    // With a wrap value of 20h the block has 4 rows, so stepping from row 3 returns to the start
    // in back. Bit 6 selects the table entries of -1, which a row number counting up from 0 does
    // not reach, so the address keeps running.
    if (y == et4000w32_wrap_y[(wrap >> 4) & 7]) {
        y = 0;
        cur = back;
    }
}

void row_up(uint32_t &cur, int &y, uint32_t back, uint16_t off, uint8_t wrap)
{
    cur -= (uint32_t)off + 1;
    const int old = y--;
    // Tests the row before the step: leaving row 0 upwards enters the last row of the block. Bit 6
    // turns the vertical wrap off.
    if (old <= 0 && !(wrap & 0x40)) {
        const int rows = et4000w32_wrap_y[(wrap >> 4) & 7];
        y = rows - 1;
        // The last row is found from the block width: 4 rows of 8 bytes put it at back + 24.
        cur = back + (uint32_t)(rows - 1) * (et4000w32_wrap_x[wrap & 7] + 1);
    }
}

// Moves pattern and source together. Destination and mix have no wrap and are advanced by the
// caller.
void rows_down(et4000w32p_t *et4000)
{
    const et4000w32p_acl_regs_t &r = et4000->internal;
    row_down(et4000->pattern_cur, et4000->pattern_y, et4000->pattern_back, r.pattern_off, r.pattern_wrap);
    row_down(et4000->source_cur, et4000->source_y, et4000->source_back, r.source_off, r.source_wrap);
}

void rows_up(et4000w32p_t *et4000)
{
    const et4000w32p_acl_regs_t &r = et4000->internal;
    row_up(et4000->pattern_cur, et4000->pattern_y, et4000->pattern_back, r.pattern_off, r.pattern_wrap);
    row_up(et4000->source_cur, et4000->source_y, et4000->source_back, r.source_off, r.source_wrap);
}

// Pattern or source start: the x offset inside the wrapped row and the start of the block.
void wrap_setup(uint32_t &cur, uint32_t &back, int &x, int &y, uint8_t wrap)
{
    const int code = wrap & 7;
    const uint32_t mask = et4000w32_wrap_x[code];
    const int rows = et4000w32_wrap_y[(wrap >> 4) & 7];
    // Splits the address into a column and a row start. Codes 0 and 1 have no horizontal wrap, so
    // x stays 0 and the address is kept whole.
    if (code >= 2) {
        x = (int)(cur & mask);
        cur &= ~mask;
    }
    back = cur;
    if (!(wrap & 0x40)) {
        // A block as wide as the address space (code 7) has a single row.
        const uint32_t width = mask + 1;
        // With address 1235h and wrap 23h (8 bytes by 4 rows), x is 5 and the row start 1230h. The
        // row number is 246h & 3 = 2 and the block starts at 1220h, two rows of 8 bytes lower.
        y = width ? (int)((cur / width) & (uint32_t)(rows - 1)) : 0;
        back = cur & (~mask * (uint32_t)rows);
    }
}

// Ternary raster operation: result bit i = rop bit (4 P_i + 2 S_i + D_i).
inline uint8_t rop3(uint8_t rop, uint8_t p, uint8_t s, uint8_t d)
{
    uint8_t out = 0;
    // Each set bit of rop adds one of the eight input combinations, worked out for all eight pixel
    // bits at once. CCh has bits 2, 3, 6 and 7, where S is 1, and so copies the source; F0h copies
    // the pattern.
    for (int k = 0; k < 8; k++)
        if (rop & (1 << k))
            out |= (uint8_t)(((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d));
    return out;
}

// Starts an operation from the queued registers. Working on a copy lets software load the
// registers for the next operation without disturbing the one in progress.
void acl_start(et4000w32p_t *et4000)
{
    et4000->internal = et4000->queued;
    et4000w32p_acl_regs_t &r = et4000->internal;
    // Unless bit 5 of xy_dir keeps the programmed value, the line error starts at half the major
    // delta, which centres the steps along the minor axis.
    if (!(et4000->queued.xy_dir & 0x20))
        r.error_term = (uint16_t)(r.delta_major >> 1);
    et4000->pattern_cur = r.pattern_addr;
    et4000->source_cur = r.source_addr;
    et4000->dest_cur = et4000->dest_back = r.dest_addr;
    et4000->mix_cur = et4000->mix_back = r.mix_addr;
    r.pos_x = r.pos_y = 0;
    et4000->pattern_x = et4000->source_x = et4000->pattern_y = et4000->source_y = 0;
    et4000->pixel_byte = 0;
    // Bit 2 marks a running operation; the blitter and the CPU data path do nothing without it.
    // Bit 3 is added when results go to video memory and the low three routing bits are zero or
    // include bit 2.
    uint8_t status = (uint8_t)(et4000->acl_status | 4);
    if (!(r.routing & 0x40) && (!(r.routing & 7) || (r.routing & 4)))
        status |= 8;
    et4000->acl_status = status;

    // Uses the addresses copied just above and replaces them with row starts, moving the column
    // into x. The columns are then kept so that each new row can begin at the same place.
    wrap_setup(et4000->pattern_cur, et4000->pattern_back, et4000->pattern_x, et4000->pattern_y, r.pattern_wrap);
    wrap_setup(et4000->source_cur, et4000->source_back, et4000->source_x, et4000->source_y, r.source_wrap);
    et4000->pattern_x_start = et4000->pattern_x;
    et4000->source_x_start = et4000->source_x;

    const int bpp_bytes = (r.pixel_depth >> 4) & 3;
    et4000->max_x_2 = bpp_bytes == 2 ? 3 : 4;
    // The loop ends a row when pos_x exceeds count_x, so the register must point at the last byte.
    // With two-byte pixels, 18 becomes 19 and the row covers bytes 0-19, ten pixels.
    r.count_x = (uint16_t)(r.count_x + bpp_bytes);
    et4000->cpu_dat = 0;
    et4000->cpu_dat_pos = 0;

    // An operation that needs nothing from the CPU runs now; the count is just an upper limit,
    // since the blitter stops when the last row is done. If the CPU reads the result, only four
    // bytes are prepared here and et4000w32p_acl_readback asks for more. Operations fed by the CPU
    // wait for data.
    if (!(r.routing & 0x43))
        et4000w32p_blit(et4000, 0xFFFFFF, 0xFFFFFFFF, 0, 0);
    else if ((r.routing & 0x40) && !(r.routing & 3))
        et4000w32p_blit(et4000, 4, 0xFFFFFFFF, 0, 0);
}

// Clears the running and transfer bits together, so later CPU data is ignored until the next
// start.
void acl_finish(et4000w32p_t *et4000) { et4000->acl_status = (uint8_t)(et4000->acl_status & ~0x0C); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Tables, options, device

const uint32_t et4000w32_wrap_x[8] = {0, 0, 3, 7, 15, 31, 63, 0xFFFFFFFF};
// Horizontal wrap widths in bytes, 0 meaning no wrap. The value for code 7 is a multiple of 2 MB,
// so adding it to a negative x does not change the address after masking.
const int et4000w32_max_x[8] = {0, 0, 4, 8, 16, 32, 64, 0x70000000};
// Rows per block for bits 4-6 of a wrap register; -1 means no vertical wrap.
const int et4000w32_wrap_y[8] = {1, 2, 4, 8, -1, -1, -1, -1};

const device_config_t et4000w32p_config[] = {
    {"memory", "Memory size", CONFIG_SELECTION, "", 2, {{"1 MB", 1}, {"2 MB", 2}, {""}}},
    {"", "", CONFIG_END},
};

const device_t et4000w32p_device = {
    "Tseng Labs ET4000/w32p",      0, et4000w32p_init, et4000w32p_close, et4000w32p_available,
    et4000w32p_speed_changed, et4000w32p_force_redraw, et4000w32p_add_status_info, et4000w32p_config,
};

// ---------------------------------------------------------------------------------------------
// Set-up

void *et4000w32p_init(const device_t *info)
{
    // The record starts zeroed, so the ring counters, the stop flag and the accelerator state need
    // no set-up of their own.
    auto *et4000 = static_cast<et4000w32p_t *>(calloc(1, sizeof(et4000w32p_t)));
    if (!et4000)
        return nullptr;
    // Anything but 1 or 2 falls back to 2 MB, so the shift below yields a valid memory size.
    int mb = device_get_config_int(info, "memory");
    if (mb != 1 && mb != 2)
        mb = 2;
    et4000->two_mb = mb == 2;
    et4000->pci_card = 1;

    svga_init(&et4000->svga, et4000, mb << 20, et4000w32p_recalctimings, et4000w32p_in, et4000w32p_out,
              et4000w32p_hwcursor_draw, nullptr);
    // The linear aperture is 2 MB wide on a 4 MB boundary: its offset is the low 21 bits.
    et4000->svga.decode_mask = 0x1FFFFF;

    if (rom_init(&et4000->bios_rom, BIOS_FILE, 0xC0000, 0x8000, 0x7FFF, 0, MEM_MAPPING_EXTERNAL) == 0) {
        // The PCI data structure's device high byte tells a PCI image from a VL-bus one.
        const uint8_t *rom = et4000->bios_rom.rom;
        // Bytes 18h-19h of a PCI expansion ROM point to its PCI data structure, where offset 7 is
        // the high byte of the device ID. The range check must come first, since the pointer comes
        // from the image and could lead past its 32 KB.
        const uint32_t pcir = (uint32_t)rom[0x18] | ((uint32_t)rom[0x19] << 8);
        if (pcir + 7 >= 0x8000) {
            pclog("ET4000/W32p: BIOS PCI data pointer %04X lies outside the image\n", pcir);
            et4000->pci_card = 0;
        } else if (rom[pcir + 7] != 0x32) {
            et4000->pci_card = 0;
        }
        // On a PCI machine the ROM stays hidden until software sets the enable bit in
        // configuration register 30h. Other machines keep it at C0000h.
        if (PCI && et4000->pci_card)
            mem_mapping_disable(&et4000->bios_rom.mapping);
    } else {
        et4000->pci_card = 0;
    }

    // Both apertures are created without an address and disabled; et4000w32p_recalcmapping gives
    // them one when the registers ask for it.
    mem_mapping_add(&et4000->linear_mapping, 0, 0, svga_read_linear, svga_readw_linear, svga_readl_linear,
                    svga_write_linear, svga_writew_linear, svga_writel_linear, nullptr, MEM_MAPPING_EXTERNAL,
                    &et4000->svga);
    mem_mapping_disable(&et4000->linear_mapping);
    mem_mapping_add(&et4000->mmu_mapping, 0, 0, et4000w32p_mmu_read, nullptr, nullptr, et4000w32p_mmu_write, nullptr,
                    nullptr, nullptr, MEM_MAPPING_EXTERNAL, et4000);
    mem_mapping_disable(&et4000->mmu_mapping);

    // I/O and memory decoding start enabled. A card that is not on PCI gets no configuration
    // writes, so it depends on this value to have its windows mapped.
    et4000->pci_regs[0x04] = 0x07;
    et4000->pci_regs[0x30] = 0x00;
    et4000->pci_regs[0x32] = 0x0C;
    et4000w32p_io_set(et4000);
    if (PCI && et4000->pci_card)
        pci_add(et4000w32p_pci_read, et4000w32p_pci_write, et4000);

    // Both events must exist before the worker starts, as its first action is to signal one and
    // wait on the other. If the thread cannot be created, fifo_queue runs each write directly.
    et4000->wake_event = thread_create_event();
    et4000->not_full_event = thread_create_event();
    et4000->fifo_thread_handle = thread_create(fifo_thread_entry, et4000);
    if (!et4000->fifo_thread_handle)
        pclog("ET4000/W32p: the accelerator thread could not be started\n");
    et4000->svga.chain4_packed = 1;
    return et4000;
}

void et4000w32p_close(void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    // The stop flag is set before the wake-up, because the worker tests it right after waking. The
    // worker must end before its events, the video memory and the record are released.
    if (et4000->fifo_thread_handle) {
        et4000->stop.store(1, std::memory_order_release);
        thread_set_event(et4000->wake_event);
        thread_kill(et4000->fifo_thread_handle);
    }
    thread_destroy_event(et4000->wake_event);
    thread_destroy_event(et4000->not_full_event);
    et4000w32p_io_remove(et4000);
    // Monochrome addressing also put the card's handlers on 3B0h-3BFh.
    io_removehandler(0x3A0, 0x20, et4000w32p_in, nullptr, nullptr, et4000w32p_out, nullptr, nullptr, et4000);
    // The mappings hold pointers to this record, so they are taken out before it is freed.
    mem_mapping_remove(&et4000->linear_mapping);
    mem_mapping_remove(&et4000->mmu_mapping);
    if (et4000->bios_rom.rom)
        rom_deinit(&et4000->bios_rom);
    svga_close(&et4000->svga);
    free(et4000);
}

int et4000w32p_available() { return rom_present(BIOS_FILE); }

void et4000w32p_speed_changed(void *p) { svga_recalctimings(&static_cast<et4000w32p_t *>(p)->svga); }

void et4000w32p_force_redraw(void *p) { static_cast<et4000w32p_t *>(p)->svga.redraw_count = changeframecount; }

void et4000w32p_add_status_info(char *s, int max_len, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    const uint64_t now = timer_read();
    const uint64_t elapsed = now - et4000->status_time;
    et4000->status_time = now;
    svga_add_status_info(s, max_len, &et4000->svga);
    // The exchange reads and clears in one step, so time that the worker adds meanwhile counts
    // towards the next report instead of being lost.
    const uint64_t busy = et4000->busy_time.exchange(0);
    char temp[256];
    snprintf(temp, sizeof(temp), "%f%% CPU\n%f%% CPU (real)\n\n",
             timer_freq ? (double)busy * 100.0 / (double)timer_freq : 0.0,
             elapsed ? (double)busy * 100.0 / (double)elapsed : 0.0);
    // Appends only what still fits, leaving one byte for the terminating zero.
    const size_t have = strlen(s);
    if (max_len > 0 && have < (size_t)max_len - 1)
        strncat(s, temp, (size_t)max_len - 1 - have);
}

// ---------------------------------------------------------------------------------------------
// Ports

void et4000w32p_io_remove(et4000w32p_t *et4000)
{
    io_removehandler(0x3C0, 0x20, et4000w32p_in, nullptr, nullptr, et4000w32p_out, nullptr, nullptr, et4000);
    // The extended registers answer at eight address pairs, 210Ah to 217Ah in steps of 10h. All
    // are claimed, since software may use any of them.
    for (int n = 0; n < 8; n++)
        io_removehandler((uint16_t)(0x210A + 0x10 * n), 2, et4000w32p_in, nullptr, nullptr, et4000w32p_out, nullptr,
                         nullptr, et4000);
}

void et4000w32p_io_set(et4000w32p_t *et4000)
{
    // Removing first makes the call repeatable: each PCI command write with I/O enabled comes here
    // and must not install the handlers twice.
    et4000w32p_io_remove(et4000);
    io_sethandler(0x3C0, 0x20, et4000w32p_in, nullptr, nullptr, et4000w32p_out, nullptr, nullptr, et4000);
    for (int n = 0; n < 8; n++)
        io_sethandler((uint16_t)(0x210A + 0x10 * n), 2, et4000w32p_in, nullptr, nullptr, et4000w32p_out, nullptr,
                      nullptr, et4000);
}

namespace {

// Rebuilds the whole cursor state from the extended registers. It runs after every extended
// register write, so the order in which software sets them does not matter.
void cursor_update(et4000w32p_t *et4000)
{
    const uint8_t *e = et4000->ext_regs;
    svga_hwcursor_t &c = et4000->svga.hwcursor;
    c.x = ((e[0xE1] & 7) << 8) | e[0xE0];
    c.y = ((e[0xE5] & 7) << 8) | e[0xE4];
    // E8h-EAh hold the address in units of four bytes. A cursor row is 64 pixels of two bits, or
    // 16 bytes, so a vertical offset of 5 skips 80 bytes.
    c.addr = (((e[0xEA] & 7) << 18) | ((e[0xE9] << 10) + (e[0xE8] << 2))) + ((e[0xE6] & 0x3F) << 4);
    c.ena = e[0xF7] & 0x80;
    c.xoff = e[0xE2] & 0x3F;
    c.yoff = e[0xE6] & 0x3F;
}

void crtc_write(et4000w32p_t *et4000, uint8_t val)
{
    svga_t *svga = &et4000->svga;
    const int idx = svga->crtc_index & 0x3F;
    // Bit 7 of CR11 protects registers 0-7, except for bit 4 of register 7, which belongs to the
    // line compare value. With 1Fh stored, writing 00h leaves 0Fh.
    if ((svga->crtc_regs[0x11] & 0x80) && idx <= 7) {
        if (idx < 7)
            return;
        val = (uint8_t)((svga->crtc_regs[7] & ~0x10) | (val & 0x10));
    }
    const uint8_t old = svga->crtc_regs[idx];
    svga->crtc_regs[idx] = val;
    // Cursor address registers 0Eh and 0Fh, and 10h, are stored without a redraw or a new timing
    // calculation.
    if (old != val && idx != 0x0E && idx != 0x0F && idx != 0x10) {
        svga->redraw_count = changeframecount;
        svga_recalctimings(svga);
    }
    // CR30 places the linear aperture in steps of 4 MB: 10h gives 4000000h. Registers 32h and 36h
    // take part in choosing the windows, so they also need new mappings.
    if (idx == 0x30) {
        et4000->linear_base = (uint32_t)val << 22;
        et4000w32p_recalcmapping(et4000);
    } else if (idx == 0x32 || idx == 0x36) {
        et4000w32p_recalcmapping(et4000);
    }
}

} // namespace

void et4000w32p_out(uint16_t addr, uint8_t val, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    svga_t *svga = &et4000->svga;
    addr = translate(svga, addr);

    // The mask ignores bits 4-6 and bit 0, so one test accepts all eight pairs: 213Bh & FF8Eh is
    // 210Ah. Even ports hold the index and odd ports the data.
    if (addr >= 0x210A && (addr & 0xFF8E) == 0x210A) {
        if (addr & 1) {
            et4000->ext_regs[et4000->ext_index & 0xFF] = val;
            cursor_update(et4000);
        } else {
            et4000->ext_index = val;
        }
        return;
    }

    switch (addr) {
    case 0x3C2:
        // The clock select bits also act as the programming lines of the clock chip. The write
        // still goes on to svga_out, which keeps the register itself.
        icd2061_write(&et4000->icd2061, (val >> 2) & 3);
        break;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        stg_ramdac_out(addr, val, &et4000->ramdac, svga);
        return;
    case 0x3CB:
        // Holds bit 20 of both banks, while 3CDh holds bits 16-19, and each case preserves the
        // other's part. With 10h here and 35h in 3CDh, writes go to 50000h and reads come from
        // 130000h.
        svga->write_bank = (svga->write_bank & ~0x100000u) | ((uint32_t)(val & 1) << 20);
        svga->read_bank = (svga->read_bank & ~0x100000u) | ((uint32_t)(val & 0x10) << 16);
        et4000->bank_high = val;
        return;
    case 0x3CD:
        svga->write_bank = (svga->write_bank & 0x100000u) | ((uint32_t)(val & 0x0F) << 16);
        svga->read_bank = (svga->read_bank & 0x100000u) | ((uint32_t)(val & 0xF0) << 12);
        et4000->bank_select = val;
        return;
    case 0x3CF:
        if ((svga->gc_index & 0x0F) == 6) {
            // Stored here and not passed on, so that the window is placed by
            // et4000w32p_recalcmapping alone, which also takes CR36 into account.
            svga->gc_regs[6] = val;
            et4000w32p_recalcmapping(et4000);
            return;
        }
        break;
    case 0x3D4:
        svga->crtc_index = val & 0x3F;
        return;
    case 0x3D5:
        crtc_write(et4000, val);
        break;
    default:
        break;
    }
    svga_out(addr, val, svga);
}

uint8_t et4000w32p_in(uint16_t addr, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    svga_t *svga = &et4000->svga;
    addr = translate(svga, addr);

    if (addr >= 0x210A && (addr & 0xFF8E) == 0x210A) {
        if (!(addr & 1))
            return (uint8_t)et4000->ext_index;
        const int idx = et4000->ext_index & 0xFF;
        if (idx == 0xEC)
            return (uint8_t)((et4000->ext_regs[0xEC] & 0x0F) | 0x60);
        // The top three bits report the bus: E0h for a card on PCI, 60h otherwise. The stored bits
        // are merged in.
        if (idx == 0xEF)
            return (uint8_t)(et4000->ext_regs[0xEF] | ((PCI && et4000->pci_card) ? 0xE0 : 0x60));
        return et4000->ext_regs[idx];
    }

    switch (addr) {
    case 0x3C5:
        if ((svga->seq_index & 0x0F) == 7)
            return (uint8_t)(svga->seq_regs[7] | 4);
        break;
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
        return stg_ramdac_in(addr, &et4000->ramdac, svga);
    case 0x3CB:
        return et4000->bank_high;
    case 0x3CD:
        return et4000->bank_select;
    case 0x3D4:
        return svga->crtc_index;
    case 0x3D5:
        return svga->crtc_regs[svga->crtc_index & 0x3F];
    case 0x3DA: {
        const uint8_t old = svga->input_status;
        // Reading the status port resets the attribute controller to expect an index, as on any
        // VGA. Bits 4 and 5 toggle on every read, so software that polls for a change sees one.
        svga->attr_flipflop = 0;
        svga->input_status ^= 0x30;
        uint8_t v = (uint8_t)(svga->input_status & 0x39);
        if (svga->line_active)
            v |= 2;
        if (!(old & 8))
            v |= 0x80;
        return v;
    }
    default:
        break;
    }
    return svga_in(addr, svga);
}

// ---------------------------------------------------------------------------------------------
// Windows, timings, cursor

void et4000w32p_recalcmapping(et4000w32p_t *et4000)
{
    svga_t *svga = &et4000->svga;
    // Bit 1 of the PCI command register enables memory decoding; without it the card answers at no
    // window. The BIOS mapping is controlled separately.
    if (!(et4000->pci_regs[0x04] & 2)) {
        pclog_limited("Update mapping - PCI disabled\n");
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&et4000->linear_mapping);
        mem_mapping_disable(&et4000->mmu_mapping);
        return;
    }
    pclog_limited("recalcmapping %p\n", static_cast<void *>(et4000));

    const uint8_t cr36 = svga->crtc_regs[0x36];
    // Linear mode excludes both banked windows. Each branch turns off what the other may have left
    // on, so the result depends only on the present registers.
    if (cr36 & 0x10) {
        mem_mapping_set_addr(&et4000->linear_mapping, et4000->linear_base, 0x200000);
        mem_mapping_disable(&svga->window_mapping);
        mem_mapping_disable(&et4000->mmu_mapping);
    } else {
        // With CR36 bit 5 set and memory map 1, m is 5: the window is the 64 KB at A0000h and the
        // MMU aperture lies at B8000h. Values below 4 have no MMU aperture.
        const int m = ((cr36 & 8) ? 8 : 0) + ((cr36 & 0x20) ? 4 : 0) + ((svga->gc_regs[6] >> 2) & 3);
        struct Place {
            uint32_t base, size, mask, mmu_base;
        };
        // Index: GC 6 bits 2-3, for the plain modes and for the modes with the MMU aperture.
        static constexpr Place plain[4] = {
            {0xA0000, 0x20000, 0x1FFFF, 0}, {0xA0000, 0x10000, 0xFFFF, 0}, {0xB0000, 0x8000, 0x7FFF, 0},
            {0xB8000, 0x8000, 0x7FFF, 0}};
        static constexpr Place mmu[4] = {
            {0xA0000, 0x20000, 0x1FFFF, 0}, {0xA0000, 0x10000, 0xFFFF, 0xB8000}, {0xB0000, 0x8000, 0x7FFF, 0xA8000},
            {0xB8000, 0x8000, 0x7FFF, 0xA8000}};
        const Place &pl = (m < 4) ? plain[m] : mmu[m & 3];
        mem_mapping_set_addr(&svga->window_mapping, pl.base, pl.size);
        svga->window_mask = pl.mask;
        // A base of zero means no aperture. That also holds for memory map 0 in the second table,
        // where the window itself fills the whole 128 KB.
        if (pl.mmu_base)
            mem_mapping_set_addr(&et4000->mmu_mapping, pl.mmu_base, 0x8000);
        else
            mem_mapping_disable(&et4000->mmu_mapping);
        mem_mapping_disable(&et4000->linear_mapping);
    }
    // Must come last, because the branches above may just have placed the window that a 1 MB card
    // hides while CR32 bit 7 is set.
    if (!et4000->two_mb && (svga->crtc_regs[0x32] & 0x80))
        mem_mapping_disable(&svga->window_mapping);
}

void et4000w32p_recalctimings(svga_t *svga)
{
    auto *et4000 = static_cast<et4000w32p_t *>(svga->priv);
    const uint8_t *cr = svga->crtc_regs;
    // Adds bits 16-18 to the core's start address. The CR35 bits that follow each add 400h, the
    // eleventh bit of a vertical value.
    svga->start_address |= (cr[0x33] & 7) << 16;
    if (cr[0x35] & 0x01)
        svga->blank_start_line += 0x400;
    if (cr[0x35] & 0x02)
        svga->total_lines += 0x400;
    if (cr[0x35] & 0x04)
        svga->display_end_line += 0x400;
    if (cr[0x35] & 0x08)
        svga->vsync_line += 0x400;
    if (cr[0x35] & 0x10)
        svga->split_line += 0x400;
    if (cr[0x3F] & 0x80)
        svga->row_offset += 256;
    if (cr[0x3F] & 0x01)
        svga->char_total += 256;
    if (svga->attr_regs[0x16] & 0x20)
        svga->display_width <<= 1;
    // With bit 3 of the miscellaneous output set, the dot clock comes from the programmable chip.
    // The result is CPU clocks per dot, scaled by 2 to the power 32.
    if (svga->misc_out & 8)
        svga->dot_clock = (double)cpuclock * 4294967296.0 / icd2061_getfreq(&et4000->icd2061, 2);
    // Turns a width counted in bytes into pixels: 1920 at 24 bits becomes 640.
    if (svga->bpp == 15 || svga->bpp == 16)
        svga->display_width /= 2;
    else if (svga->bpp == 24)
        svga->display_width /= 3;
}

void et4000w32p_hwcursor_draw(svga_t *svga, int displine)
{
    svga_hwcursor_t &c = svga->hwcursor_latch;
    if (c.xoff <= 63 && displine >= 0 && displine < buffer32->h) {
        uint32_t *line = buffer32->line[displine];
        // Each byte holds four pixels of two bits, lowest pair first. A horizontal offset shortens
        // the line: at 16, p runs from 0 to 44 and 48 pixels are drawn.
        for (int p = 0; p <= 63 - c.xoff; p += 4) {
            const uint32_t a = ((uint32_t)c.addr + (uint32_t)(c.xoff + p) / 4) & svga->vram_wrap;
            const uint8_t dat = vram_load8(&svga->vram[a]);
            for (int k = 0; k < 4; k++) {
                const int col = c.x + p + k + 32;
                // Clipping is done per pixel, so a cursor partly outside the line still shows its
                // visible part.
                if (col < 0 || col >= buffer32->w)
                    continue;
                // Codes 0 and 1 draw black and white, 3 inverts what is already on the line, and 2
                // leaves it as it is.
                switch ((dat >> (2 * k)) & 3) {
                case 0: line[col] = 0x000000; break;
                case 1: line[col] = 0xFFFFFF; break;
                case 3: line[col] ^= 0xFFFFFF; break;
                default: break;
                }
            }
        }
    }
    // Moves to the next 16-byte row even if nothing was drawn, which keeps later lines in step
    // when the cursor begins outside the buffer.
    c.addr += 16;
}

// ---------------------------------------------------------------------------------------------
// PCI

uint8_t et4000w32p_pci_read(int, int addr, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    switch (addr & 0xFF) {
    // Configuration space is little-endian, so these four bytes give vendor ID 100Ch and device ID
    // 3206h.
    case 0x00: return 0x0C;
    case 0x01: return 0x10;
    case 0x02: return 0x06;
    case 0x03: return 0x32;
    case 0x04: return et4000->pci_regs[0x04];
    case 0x07: return 0x02;
    case 0x0A: return 0x01;
    case 0x0B: return 0x03;
    case 0x13: return (uint8_t)(et4000->linear_base >> 24);
    case 0x30: return et4000->pci_regs[0x30] & 1;
    case 0x32: return et4000->pci_regs[0x32];
    case 0x33: return et4000->pci_regs[0x33];
    default: return 0;
    }
}

void et4000w32p_pci_write(int, int addr, uint8_t val, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    switch (addr & 0xFF) {
    case 0x04:
        // Only the bits in this mask can be set. Bit 0 installs or removes the ports here, and bit
        // 1 takes effect in et4000w32p_recalcmapping, which therefore has to run after the store.
        et4000->pci_regs[0x04] = val & 0x27;
        if (val & 1)
            et4000w32p_io_set(et4000);
        else
            et4000w32p_io_remove(et4000);
        et4000w32p_recalcmapping(et4000);
        break;
    case 0x13:
        // Sets the same linear_base as CR30 but in steps of 16 MB; whichever register was written
        // last decides.
        et4000->linear_base = (uint32_t)val << 24;
        et4000w32p_recalcmapping(et4000);
        break;
    case 0x30:
    case 0x32:
    case 0x33:
        et4000->pci_regs[addr & 0xFF] = val;
        // The register value is kept even without a ROM image, so that it reads back, but there is
        // no mapping to move.
        if (!et4000->bios_rom.rom)
            break;
        if (et4000->pci_regs[0x30] & 1) {
            // The base has only its upper 16 bits: 0Ch in 32h and 00h in 33h give C0000h. The
            // mapping follows every write while bit 0 of 30h is set.
            const uint32_t base = ((uint32_t)et4000->pci_regs[0x33] << 24) | ((uint32_t)et4000->pci_regs[0x32] << 16);
            pclog_limited("ET4000 bios_rom enabled at %08x\n", base);
            mem_mapping_set_addr(&et4000->bios_rom.mapping, base, 0x8000);
        } else {
            pclog_limited("ET4000 bios_rom disabled\n");
            mem_mapping_disable(&et4000->bios_rom.mapping);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// MMU aperture and the queue

void et4000w32p_mmu_write(uint32_t addr, uint8_t val, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    const uint32_t off = addr & 0x7FFF;
    // The aperture has three 8 KB data windows below 6000h and the registers above them.
    // Accelerator registers are queued, while the window bases and the control byte take effect at
    // once.
    if (off >= 0x6000) {
        if (off >= 0x7F80) {
            fifo_queue(et4000, off, val, ET4000W32P_FIFO_ACL_REG);
        } else if (off >= 0x7F00 && off <= 0x7F0B) {
            // Offset 7F05h is byte 1 of the base of window 1, so n is 1 and sh is 8.
            const int n = (int)(off - 0x7F00) >> 2, sh = (int)(off & 3) * 8;
            et4000->mmu_base[n] = (et4000->mmu_base[n] & ~(0xFFu << sh)) | ((uint32_t)val << sh);
        } else if (off == 0x7F13) {
            et4000->mmu_ctrl = val;
        }
        return;
    }
    const int n = (int)(off >> 13);
    // Each window has a control bit that sends its bytes to the accelerator as data instead of
    // into video memory.
    if (et4000->mmu_ctrl & (1 << n)) {
        fifo_queue(et4000, off, val, ET4000W32P_FIFO_CPU_DATA);
        return;
    }
    charge_write();
    svga_t *svga = &et4000->svga;
    // The window base plus the offset within 8 KB. An address past the installed memory is dropped
    // here, and reads return FFh for it.
    const uint32_t a = et4000->mmu_base[n] + (off & 0x1FFF);
    if (a >= svga->vram_limit)
        return;
    vram_store8(&svga->vram[a], val);
    svga_mark_page(svga->changed_pages, a);
}

uint8_t et4000w32p_mmu_read(uint32_t addr, void *p)
{
    auto *et4000 = static_cast<et4000w32p_t *>(p);
    const uint32_t off = addr & 0x7FFF;
    if (off >= 0x6000) {
        if (off >= 0x7F80) {
            // Waiting lets every queued write reach the accelerator before its registers are read.
            wait_fifo_idle(et4000);
            return et4000w32p_acl_read(et4000, off);
        }
        if (off >= 0x7F00 && off <= 0x7F0B)
            return (uint8_t)(et4000->mmu_base[(off - 0x7F00) >> 2] >> ((off & 3) * 8));
        if (off == 0x7F13)
            return et4000->mmu_ctrl;
        if (off == 0x7F36) {
            // Status is answered without waiting, as its purpose is to show that work is pending
            // (bit 1) or that the queue is full (bit 0). Both bits come from the ring itself, not
            // from the stored status.
            const uint32_t n = pending(et4000);
            uint8_t v = (uint8_t)(et4000->acl_status & 0xFC);
            if (n)
                v |= 2;
            if (n >= FIFO_FULL)
                v |= 1;
            return v;
        }
        return 0xFF;
    }
    const int n = (int)(off >> 13);
    if (et4000->mmu_ctrl & (1 << n)) {
        wait_fifo_idle(et4000);
        return et4000w32p_acl_readback(et4000);
    }
    charge_read();
    const svga_t *svga = &et4000->svga;
    const uint32_t a = et4000->mmu_base[n] + (off & 0x1FFF);
    return a < svga->vram_limit ? vram_load8(&svga->vram[a]) : 0xFF;
}

void fifo_thread(et4000w32p_t *et4000)
{
    for (;;) {
        // Reached at the start and whenever the ring has been emptied, so this signal releases a
        // thread in wait_fifo_idle.
        thread_set_event(et4000->not_full_event);
        thread_wait_event(et4000->wake_event, -1);
        // The reset comes before draining. An entry added during the drain sets the event again,
        // which costs at most an extra pass; a reset after the drain could erase that signal and
        // leave the entry waiting.
        thread_reset_event(et4000->wake_event);
        if (et4000->stop.load(std::memory_order_acquire))
            return;
        et4000->busy = 1;
        for (;;) {
            const uint32_t r = et4000->fifo_read.load(std::memory_order_relaxed);
            if (r == et4000->fifo_write.load(std::memory_order_acquire))
                break;
            const uint64_t start = now_us();
            process_entry(et4000, et4000->fifo[r & ET4000W32P_FIFO_MASK]);
            // The count advances only after the entry is done, which wait_fifo_idle relies on. The
            // release also frees the slot for the producer.
            et4000->fifo_read.store(r + 1, std::memory_order_release);
            // The producer blocks only on a full ring, and the first entry taken from a full ring
            // still leaves more than this mark, so the wake-up cannot be missed.
            if (pending(et4000) > FIFO_HIGH)
                thread_set_event(et4000->not_full_event);
            et4000->busy_time += now_us() - start;
        }
        et4000->busy = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Accelerator

void et4000w32p_acl_write(et4000w32p_t *et4000, uint32_t offset, uint8_t val)
{
    // Byte writes are assembled little-endian into queued alone; a running operation uses its own
    // copy. Writing 12h to byte 2 of AABBCCDDh gives AA12CCDDh.
    et4000w32p_acl_regs_t &q = et4000->queued;
    auto put32 = [&](uint32_t &reg, int byte) { reg = (reg & ~(0xFFu << (8 * byte))) | ((uint32_t)val << (8 * byte)); };
    auto put16 = [&](uint16_t &reg, int byte) {
        reg = (uint16_t)((reg & ~(0xFF << (8 * byte))) | (val << (8 * byte)));
    };
    const int b = (int)(offset & 3);
    switch (offset & 0x7FFF) {
    case 0x7F80: case 0x7F81: case 0x7F82: case 0x7F83: put32(q.pattern_addr, b); break;
    case 0x7F84: case 0x7F85: case 0x7F86: case 0x7F87: put32(q.source_addr, b); break;
    case 0x7F88: case 0x7F89: put16(q.pattern_off, b & 1); break;
    case 0x7F8A: case 0x7F8B: put16(q.source_off, b & 1); break;
    case 0x7F8C: case 0x7F8D: put16(q.dest_off, b & 1); break;
    case 0x7F8E: q.pixel_depth = val; break;
    case 0x7F8F: q.xy_dir = val; break;
    case 0x7F90: q.pattern_wrap = val; break;
    case 0x7F92: q.source_wrap = val; break;
    case 0x7F98: case 0x7F99: put16(q.count_x, b & 1); break;
    case 0x7F9A: case 0x7F9B: put16(q.count_y, b & 1); break;
    case 0x7F9C: q.routing = val; break;
    case 0x7F9D: q.reload = val; break;
    case 0x7F9E: q.rop_bg = val; break;
    case 0x7F9F: q.rop_fg = val; break;
    case 0x7FA0: case 0x7FA1: case 0x7FA2: put32(q.dest_addr, b); break;
    case 0x7FA3:
        // The top byte of the destination address is the trigger, so it must be stored before the
        // start and software has to write it after all other registers.
        put32(q.dest_addr, 3);
        acl_start(et4000);
        break;
    case 0x7FA4: case 0x7FA5: case 0x7FA6: case 0x7FA7: put32(q.mix_addr, b); break;
    case 0x7FA8: case 0x7FA9: put16(q.mix_off, b & 1); break;
    case 0x7FAA: case 0x7FAB: put16(q.error_term, b & 1); break;
    case 0x7FAC: case 0x7FAD: put16(q.delta_minor, b & 1); break;
    case 0x7FAE: case 0x7FAF: put16(q.delta_major, b & 1); break;
    default: break;
    }
}

uint8_t et4000w32p_acl_read(et4000w32p_t *et4000, uint32_t offset)
{
    // Reads return the registers of the operation last started, not values queued for the next
    // one. Offsets without a case read as FFh.
    const et4000w32p_acl_regs_t &r = et4000->internal;
    const int sh = (int)(offset & 3) * 8, sh16 = (int)(offset & 1) * 8;
    switch (offset & 0x7FFF) {
    case 0x7F80: case 0x7F81: case 0x7F82: case 0x7F83: return (uint8_t)(r.pattern_addr >> sh);
    case 0x7F84: case 0x7F85: case 0x7F86: case 0x7F87: return (uint8_t)(r.source_addr >> sh);
    case 0x7F88: case 0x7F89: return (uint8_t)(r.pattern_off >> sh16);
    case 0x7F8A: case 0x7F8B: return (uint8_t)(r.source_off >> sh16);
    case 0x7F8C: case 0x7F8D: return (uint8_t)(r.dest_off >> sh16);
    case 0x7F8E: return r.pixel_depth;
    case 0x7F8F: return r.xy_dir;
    case 0x7F90: return r.pattern_wrap;
    case 0x7F92: return r.source_wrap;
    case 0x7F98: case 0x7F99: return (uint8_t)(r.count_x >> sh16);
    case 0x7F9A: case 0x7F9B: return (uint8_t)(r.count_y >> sh16);
    case 0x7F9C: return r.routing;
    case 0x7F9D: return r.reload;
    case 0x7F9E: return r.rop_bg;
    case 0x7F9F: return r.rop_fg;
    case 0x7FA0: case 0x7FA1: case 0x7FA2: case 0x7FA3: return (uint8_t)(r.dest_addr >> sh);
    default: return 0xFF;
    }
}

void et4000w32p_acl_cpu_data(et4000w32p_t *et4000, uint8_t val)
{
    if (!(et4000->acl_status & 4))
        return;
    switch (et4000->internal.routing & 3) {
    case 1: // source bytes
        // One source byte yields one result byte. The mix is all ones, so the foreground operation
        // applies unless the mix comes from memory.
        et4000w32p_blit(et4000, 1, 0xFFFFFFFF, val, 2);
        break;
    case 2: { // mix bits, from the current bit on
        // mix_cur counts bits. If it is 103h, the transfer starts at bit 3: the value is shifted
        // right by 3 and five bytes are processed, which brings the next write to a whole byte.
        const int bit = (int)(et4000->mix_cur & 7);
        et4000w32p_blit(et4000, 8 - bit, (uint32_t)val >> bit, 0, 1);
        break;
    }
    default:
        break;
    }
}

uint8_t et4000w32p_acl_readback(et4000w32p_t *et4000)
{
    // Results leave in the order they were made, low byte first. With nothing buffered the read
    // gives FFh.
    if (!et4000->cpu_dat_pos)
        return 0xFF;
    const uint8_t v = (uint8_t)et4000->cpu_dat;
    et4000->cpu_dat >>= 8;
    et4000->cpu_dat_pos--;
    // Emptying the buffer fetches the next four bytes straight away, ready for the following read.
    // Once the operation has finished, the blitter returns immediately and the buffer stays empty.
    if (!et4000->cpu_dat_pos && (et4000->queued.routing & 0x40) && !(et4000->internal.routing & 3))
        et4000w32p_blit(et4000, 4, 0xFFFFFFFF, 0, 0);
    return v;
}

// Up to count bytes of the running operation. mix: mix bits from the CPU (bit 0 first);
// sdat: source bytes from the CPU (low byte first, cpu_input 2); cpu_input 1: mix from the CPU.
void et4000w32p_blit(et4000w32p_t *et4000, int count, uint32_t mix, uint32_t sdat, int cpu_input)
{
    if (!(et4000->acl_status & 4))
        return;
    et4000w32p_acl_regs_t &r = et4000->internal;
    svga_t *svga = &et4000->svga;
    const uint32_t wrap = ACL_ADDR_MASK & svga->vram_wrap;
    const bool line_mode = r.xy_dir & 0x80;
    const int b = (r.pixel_depth >> 4) & 3;

    // The count limits one call, not the operation: position and addresses live in the record, so
    // a later call goes on where this one stopped.
    while (count-- > 0) {
        const uint8_t pat = vram_at(et4000, et4000->pattern_cur + (uint32_t)et4000->pattern_x);
        uint8_t src;
        if (cpu_input == 2) {
            src = (uint8_t)sdat;
            sdat >>= 8;
        } else {
            src = vram_at(et4000, et4000->source_cur + (uint32_t)et4000->source_x);
        }
        const uint8_t dst = vram_at(et4000, et4000->dest_cur);
        int mixbit;
        // Routing bit 3 without bit 1 takes the mix from video memory, one bit per byte processed.
        // Otherwise the argument is used up from bit 0, with ones shifted in, so an all-ones mix
        // lasts for any count.
        if ((r.routing & 0x0A) == 0x08) {
            mixbit = (vram_at(et4000, et4000->mix_cur >> 3) >> (et4000->mix_cur & 7)) & 1;
        } else {
            mixbit = (int)(mix & 1);
            mix = (mix >> 1) | 0x80000000u;
        }
        // The mix bit picks the operation for the whole byte: foreground for 1, background for 0.
        const uint8_t out = rop3(mixbit ? r.rop_fg : r.rop_bg, pat, src, dst);
        // Routing bit 6 diverts the result to the CPU. Video memory is then left untouched, and
        // the bytes collect in cpu_dat from the low end.
        if (!(r.routing & 0x40)) {
            const uint32_t a = et4000->dest_cur & wrap;
            vram_store8(&svga->vram[a], out);
            svga_mark_page(svga->changed_pages, a);
        } else {
            et4000->cpu_dat |= (uint64_t)out << (8 * (et4000->cpu_dat_pos & 7));
            et4000->cpu_dat_pos++;
        }

        if (line_mode) {
            et4000->mix_cur++;
            const int was = et4000->pixel_byte++;
            r.pos_x++;
            // A pixel is b + 1 bytes. Until its last byte is done the line just advances by one;
            // after that it goes back to the first byte and chooses the next pixel.
            if (was < b) {
                step_x(et4000, 1);
            } else {
                step_x(et4000, -b);
                et4000->pixel_byte = 0;
                // Bit 2 selects the major axis, with x for 4-7 and y for 0-3, and bit 1 selects
                // upwards.
                const int dir = r.xy_dir & 7;
                switch (dir) {
                case 0:
                case 1:
                    rows_down(et4000);
                    et4000->dest_cur += (uint32_t)r.dest_off + 1;
                    et4000->mix_cur += (uint32_t)r.mix_off + 1;
                    r.pos_y++;
                    // A step along y keeps the column, so the bytes just counted for this pixel
                    // are taken off pos_x again.
                    r.pos_x = (uint16_t)(r.pos_x - (b + 1));
                    break;
                case 2:
                case 3:
                    rows_up(et4000);
                    et4000->dest_cur -= (uint32_t)r.dest_off + 1;
                    et4000->mix_cur -= (uint32_t)r.mix_off + 1;
                    r.pos_y++;
                    r.pos_x = (uint16_t)(r.pos_x - (b + 1));
                    break;
                default: // x major: one pixel along x
                    step_x(et4000, b + 1);
                    break;
                }
                // Line stepping by error term. With major 10, minor 3 and a start of 5, the sums
                // are 8, then 11, which exceeds 10: the minor axis steps and 1 remains. The next
                // sums are 4, 7, 10 and 13, so it steps again on the sixth pixel.
                r.error_term = (uint16_t)(r.error_term + r.delta_minor);
                if (r.error_term > r.delta_major) {
                    r.error_term = (uint16_t)(r.error_term - r.delta_major);
                    switch (dir) {
                    case 0:
                    case 1:
                    case 2:
                    case 3: // y major: one pixel along x
                        step_x(et4000, b + 1);
                        r.pos_x++;
                        break;
                    case 4:
                    case 5:
                        rows_down(et4000);
                        et4000->dest_cur += (uint32_t)r.dest_off + 1;
                        et4000->mix_cur += (uint32_t)r.mix_off + 1;
                        r.pos_y++;
                        break;
                    default:
                        rows_up(et4000);
                        et4000->dest_cur -= (uint32_t)r.dest_off + 1;
                        et4000->mix_cur -= (uint32_t)r.mix_off + 1;
                        r.pos_y++;
                        break;
                    }
                }
            }
            // Either counter passing its limit ends the line, so both limits matter whichever axis
            // is the major one.
            if (r.pos_x > r.count_x || r.pos_y > r.count_y) {
                acl_finish(et4000);
                return;
            }
            continue;
        }

        // Rectangle mode
        step_x(et4000, 1);
        r.pos_x++;
        if (r.pos_x > r.count_x) {
            if (r.xy_dir & 2) {
                rows_up(et4000);
                // The next row is computed from the start of the current one, not from where x
                // stopped. The offset register holds the row distance minus one, so 639 moves by
                // 640 bytes.
                et4000->dest_cur = et4000->dest_back = et4000->dest_back - r.dest_off - 1;
                et4000->mix_cur = et4000->mix_back = et4000->mix_back - r.mix_off - 1;
            } else {
                rows_down(et4000);
                et4000->dest_cur = et4000->dest_back = et4000->dest_back + r.dest_off + 1;
                et4000->mix_cur = et4000->mix_back = et4000->mix_back + r.mix_off + 1;
            }
            // Pattern and source return to their starting column, so an unaligned start repeats
            // identically on each row.
            et4000->pattern_x = et4000->pattern_x_start;
            et4000->source_x = et4000->source_x_start;
            r.pos_y++;
            r.pos_x = 0;
            if (r.pos_y > r.count_y) {
                acl_finish(et4000);
                return;
            }
            // Data from the CPU does not carry over into the next row: bits left in the last mix
            // byte are dropped, and the next write starts the new row.
            if (cpu_input)
                return;
            if (r.routing & 0x40) {
                // Pads a row read by the CPU to a multiple of four bytes. With rows of six bytes,
                // the second fetch holds two, and the count is raised to 4, so two zero bytes
                // follow before the next row.
                et4000->cpu_dat_pos = (et4000->cpu_dat_pos + 3) & ~3;
                return;
            }
        }
    }
}
