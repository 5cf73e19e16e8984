// The Voodoo FIFO thread: it runs the queued writes and decodes the CMDFIFO packets.
#include "video/vid_voodoo_fifo.h"

#include <cstring>

#include "core/log.h"
#include "core/pit.h"
#include "core/timer.h"
#include "video/vid_voodoo.h"
#include "video/vid_voodoo_banshee_blitter.h"
#include "video/vid_voodoo_fb.h"
#include "video/vid_voodoo_reg.h"
#include "video/vid_voodoo_regs.h"
#include "video/vid_voodoo_texture.h"

namespace {

// Emulated time as the worker may sample it.
inline uint64_t fifo_now() { return accel_fifo_now(); }

// Declared ahead because cmdfifo_get drains the ring while it waits for the rest of a packet.
void voodoo_fifo_drain(voodoo_t *voodoo);

// Next CMDFIFO word. Outside a subroutine waits for the emulation thread to have written it;
// false when the card is closing.
bool cmdfifo_get(voodoo_t *voodoo, uint32_t &word)
{
    // Words of a subroutine are not counted in the depth, so there is nothing to wait for inside
    // one.
    if (!voodoo_cmdfifo_in_sub(voodoo)) {
        while (voodoo->cmdfifo_depth_rd.load(std::memory_order_acquire) ==
               voodoo->cmdfifo_depth_wr.load(std::memory_order_acquire)) {
            // Switching the CMDFIFO off also ends the wait, since no further words may come. The
            // flag is cleared on this way out too, or the thread would still look as if it slept
            // inside a packet.
            if (voodoo->fifo_stop.load(std::memory_order_acquire) ||
                !voodoo->cmdfifo_enabled.load(std::memory_order_acquire)) {
                voodoo->fifo_waiting.store(0, std::memory_order_release);
                return false;
            }
            // A guest that stops inside a packet must not stall the CPU's queued writes.
            if (voodoo_fifo_pending(voodoo)) {
                voodoo->fifo_waiting.store(0, std::memory_order_release);
                voodoo_fifo_drain(voodoo);
                continue;
            }
            // Set before the sleep: voodoo_wait_for_cmdfifo_packet stops waiting once it sees this
            // flag, because the packet cannot go on until the guest writes more.
            voodoo->fifo_waiting.store(1, std::memory_order_release);
            voodoo_fifo_sleep(voodoo); // the stop flag is tested at the top
        }
        voodoo->fifo_waiting.store(0, std::memory_order_release);
    }
    const uint32_t rp = voodoo_cmdfifo_rp(voodoo);
    // The read pointer itself is kept unmasked; only the access is wrapped into the frame buffer
    // and aligned to a word.
    const uint32_t a = rp & voodoo->fb_mask & ~3u;
    word = vram_load32(&voodoo->fb_mem[a]);
    // Counted after the load, with release order, so whoever sees the new depth knows that the
    // word has been read.
    if (!voodoo_cmdfifo_in_sub(voodoo))
        voodoo->cmdfifo_depth_rd.fetch_add(1, std::memory_order_release);
    voodoo_set_cmdfifo_rp(voodoo, rp + 4);
    return true;
}

inline float as_float(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

inline bool is_2d_core(const voodoo_t *voodoo) { return voodoo->type >= VOODOO_BANSHEE; }

void count_command(voodoo_t *voodoo, uint32_t reg)
{
    if (reg == SST_triangleCMD || reg == SST_ftriangleCMD || reg == SST_nopCMD || reg == SST_fastfillCMD ||
        (reg == SST_swapbufferCMD && is_2d_core(voodoo)))
        voodoo->cmd_written_fifo.fetch_add(1, std::memory_order_release);
}

// One register word of packets 1 and 4.
void packet_reg_write(voodoo_t *voodoo, uint32_t addr, uint32_t reg, uint32_t word)
{
    // Address bit 13 selects the 2D core from Banshee on. Such writes return before count_command,
    // whose register numbers belong to the 3D core.
    if ((addr & 0x2000) && is_2d_core(voodoo)) {
        voodoo_2d_reg_writel(voodoo, addr, word);
        return;
    }
    count_command(voodoo, reg);
    voodoo_reg_writel(addr, word, voodoo);
}

// Executes one packet; false when the card is closing mid-packet.
bool cmdfifo_packet(voodoo_t *voodoo, uint32_t header)
{
    uint32_t word;
    // The low three bits give the packet type. Each case must fetch exactly the words its packet
    // holds, even those it ignores, or the next data word would be taken for a header.
    switch (header & 7) {
    case 0:
        switch ((header >> 3) & 7) {
        case 0: break;
        case 1:
            // The read pointer is already past the header, so this is where the return resumes.
            // There is one slot: a call inside a subroutine overwrites it.
            voodoo->cmdfifo_ret_addr = voodoo_cmdfifo_rp(voodoo);
            voodoo_set_cmdfifo_rp(voodoo, (header >> 4) & 0xfffffc);
            voodoo_set_cmdfifo_in_sub(voodoo, 1);
            break;
        case 2:
            voodoo_set_cmdfifo_rp(voodoo, voodoo->cmdfifo_ret_addr);
            voodoo_set_cmdfifo_in_sub(voodoo, 0);
            break;
        // Header bits 6 to 27 hold the target's address bits 2 to 23. Header 0x10018 shifts to
        // 0x1001 and is masked to 0x1000.
        case 3: voodoo_set_cmdfifo_rp(voodoo, (header >> 4) & 0xfffffc); break;
        default:
            pclog_limited("Voodoo: bad CMDFIFO packet 0 %08x at %08x, skipped\n", header, voodoo_cmdfifo_rp(voodoo));
            break;
        }
        return true;

    case 1: {
        // Bit 15 makes the address advance; without it every word goes to the same register.
        // Header 0x00038201 writes three words, to 0x100, 0x104 and 0x108.
        const uint32_t count = header >> 16;
        uint32_t addr = (header >> 1) & 0x3ffc;
        for (uint32_t i = 0; i < count; i++) {
            if (!cmdfifo_get(voodoo, word))
                return false;
            packet_reg_write(voodoo, addr, addr & 0x3ff, word);
            if (header & 0x8000)
                addr += 4;
        }
        return true;
    }

    case 2: {
        const bool ok_type = is_2d_core(voodoo);
        if (!ok_type)
            pclog_limited("Voodoo: CMDFIFO packet 2 %08x at %08x on a 3D-only card, words skipped\n", header,
                          voodoo_cmdfifo_rp(voodoo));
        // Header bits 3 to 31 stand for the registers at 8 to 0x78, and only set bits have a word
        // in the stream. The word is fetched on a 3D-only card too, to stay in step.
        for (int i = 0; i < 29; i++)
            if (header & (1u << (i + 3))) {
                if (!cmdfifo_get(voodoo, word))
                    return false;
                if (ok_type)
                    voodoo_2d_reg_writel(voodoo, 8 + 4 * i, word);
            }
        return true;
    }

    case 3: {
        // Header bits 10 to 17 become setup bits 0 to 7, and bits 22 to 25 become bits 16 to 19.
        // The register is written before the vertices that depend on it.
        const uint32_t setup = ((header >> 10) & 0xff) | (((header >> 22) & 0xf) << 16);
        voodoo_reg_writel(SST_sSetupMode, setup, voodoo);
        const int count = (header >> 6) & 0xf;
        const int mode = (header >> 3) & 7;
        // Mode 2 starts at 1, so its first vertex draws on from the vertices already set up
        // instead of beginning a new run.
        int counter = mode == 2 ? 1 : 0;
        // The vertex persists between packets, so a field this header leaves out keeps its last
        // value.
        vert_t &v = voodoo->setup_cur_vert;
        auto fetch_f = [&](float &dst) {
            uint32_t w;
            if (!cmdfifo_get(voodoo, w))
                return false;
            dst = as_float(w);
            return true;
        };
        for (int n = 0; n < count; n++) {
            if (!fetch_f(v.sVx) || !fetch_f(v.sVy))
                return false;
            if (header & (1u << 10)) {
                // With bit 28 the four channels share one word: 0x80ff4000 is alpha 128, red 255,
                // green 64, blue 0. Otherwise each is a float of its own, and alpha follows under
                // bit 11.
                if (header & (1u << 28)) {
                    if (!cmdfifo_get(voodoo, word))
                        return false;
                    v.sRed = (float)((word >> 16) & 0xff);
                    v.sGreen = (float)((word >> 8) & 0xff);
                    v.sBlue = (float)(word & 0xff);
                    v.sAlpha = (float)(word >> 24);
                } else if (!fetch_f(v.sRed) || !fetch_f(v.sGreen) || !fetch_f(v.sBlue)) {
                    return false;
                }
            }
            if ((header & (1u << 11)) && !(header & (1u << 28)) && !fetch_f(v.sAlpha))
                return false;
            if ((header & (1u << 12)) && !fetch_f(v.sVz))
                return false;
            if ((header & (1u << 13)) && !fetch_f(v.sWb))
                return false;
            if ((header & (1u << 14)) && !fetch_f(v.sW0))
                return false;
            if ((header & (1u << 15)) && (!fetch_f(v.sS0) || !fetch_f(v.sT0)))
                return false;
            if ((header & (1u << 16)) && !fetch_f(v.sW1))
                return false;
            if ((header & (1u << 17)) && (!fetch_f(v.sS1) || !fetch_f(v.sT1)))
                return false;
            voodoo_reg_writel(counter == 0 ? SST_sBeginTriCMD : SST_sDrawTriCMD, 0, voodoo);
            // Mode 0 returns to 0 after three vertices, so six of them go begin, draw, draw,
            // begin, draw, draw. In other modes the counter climbs past 3 and never reaches 0
            // again, so each later vertex draws.
            if (++counter == 3)
                counter = mode ? 3 : 0;
        }
        return true;
    }

    case 4: {
        uint32_t addr = (header >> 1) & 0x3ffc;
        const uint32_t mask = (header >> 15) & 0x3fff;
        const int padding = header >> 29;
        for (int i = 0; i < 14; i++) {
            if (mask & (1u << i)) {
                if (!cmdfifo_get(voodoo, word))
                    return false;
                packet_reg_write(voodoo, addr, addr & 0x3fc, word);
            }
            // The address moves on for clear mask bits too: mask 5 at 0x100 writes 0x100 and 0x108
            // and takes two words.
            addr += 4;
        }
        // Up to seven filler words follow the data; they are fetched and dropped.
        for (int i = 0; i < padding; i++)
            if (!cmdfifo_get(voodoo, word))
                return false;
        return true;
    }

    case 5: {
        // A count of zero is run as one word.
        uint32_t count = (header >> 3) & 0x7ffff;
        if (!count)
            count = 1;
        const int space = header >> 30;
        uint32_t addr;
        if (!cmdfifo_get(voodoo, addr))
            return false;
        addr &= 0xffffff;
        if (space == 0) {
            const uint32_t block = (addr & voodoo->texture_mask) >> 10;
            // The block number is checked against the table's size before texture_present is read,
            // and the cached textures are flushed before their memory changes.
            for (int tmu = 0; tmu < 2; tmu++)
                if (block < TEX_PRESENT_BLOCKS && voodoo->texture_present[tmu][block])
                    flush_texture_cache(voodoo, addr & voodoo->texture_mask, tmu);
        } else if (space == 1) {
            pclog_limited("Voodoo: CMDFIFO packet 5 space 1 %08x at %08x, words skipped\n", header,
                          voodoo_cmdfifo_rp(voodoo));
        }
        for (uint32_t i = 0; i < count; i++) {
            if (!cmdfifo_get(voodoo, word))
                return false;
            switch (space) {
            case 0:
                // Words that would pass the end of the frame buffer are dropped, but still
                // consumed.
                if (addr + 3 <= voodoo->fb_mask)
                    vram_store32(&voodoo->fb_mem[addr], word);
                break;
            case 2: voodoo_fb_writel(addr, word, voodoo); break;
            case 3: voodoo_tex_writel(addr, word, voodoo); break;
            }
            addr += 4;
        }
        return true;
    }

    default:
        // No length to skip by: the rest of the stream is executed as it comes.
        pclog_limited("Voodoo: bad CMDFIFO packet %08x at %08x, skipped\n", header, voodoo_cmdfifo_rp(voodoo));
        return true;
    }
}

void execute_entry(voodoo_t *voodoo, const fifo_entry_t &e)
{
    const uint32_t addr = e.addr_type & FIFO_ADDR;
    switch (e.addr_type & FIFO_TYPE) {
    case FIFO_WRITEL_REG: voodoo_reg_writel(addr, e.value, voodoo); break;
    case FIFO_WRITEW_FB: voodoo_fb_writew(addr, e.value & 0xffff, voodoo); break;
    case FIFO_WRITEL_FB: voodoo_fb_writel(addr, e.value, voodoo); break;
    case FIFO_WRITEL_TEX:
        if (!(addr & 0x400000))
            voodoo_tex_writel(addr, e.value, voodoo);
        break;
    case FIFO_WRITEL_2DREG: voodoo_2d_reg_writel(voodoo, addr, e.value); break;
    }
}

// Executes every ring entry, runs of one type at a time.
void voodoo_fifo_drain(voodoo_t *voodoo)
{
    uint32_t rp = voodoo->fifo_read_pos.load(std::memory_order_relaxed);
    while (rp != voodoo->fifo_write_pos.load(std::memory_order_acquire)) {
        const uint64_t start = fifo_now();
        fifo_entry_t *e = &voodoo->fifo_ring[rp & VOODOO_FIFO_MASK];
        const uint32_t type = e->addr_type & FIFO_TYPE;
        // The bad entry is stepped over; left in place it would be met again on each pass and the
        // loop would never end.
        if (type < FIFO_WRITEL_REG || type > FIFO_WRITEL_2DREG) {
            pclog_limited("Voodoo: bad FIFO entry %08x %08x, skipped\n", e->addr_type, e->value);
            e->addr_type = 0;
            voodoo->fifo_read_pos.store(++rp, std::memory_order_release);
            continue;
        }
        // Frame-buffer writes touch the memory the render threads draw in, so the triangles queued
        // earlier must be finished first. Once per run is enough, because the run holds only
        // writes of this one type.
        if (type == FIFO_WRITEW_FB || type == FIFO_WRITEL_FB)
            voodoo_wait_for_render_thread_idle(voodoo);
        do {
            execute_entry(voodoo, *e);
            e->addr_type = 0;
            // Published after the entry has run: voodoo_flush takes an empty ring to mean that its
            // writes are done, and the slot may be refilled from here on.
            voodoo->fifo_read_pos.store(++rp, std::memory_order_release);
            if (rp == voodoo->fifo_write_pos.load(std::memory_order_acquire))
                break;
            e = &voodoo->fifo_ring[rp & VOODOO_FIFO_MASK];
        } while ((e->addr_type & FIFO_TYPE) == type);
        if (voodoo_fifo_pending(voodoo) > VOODOO_FIFO_HIGH)
            thread_set_event(voodoo->fifo_not_full_event);
        voodoo->fifo_busy_time += fifo_now() - start;
    }
}

} // namespace

void voodoo_fifo_thread(void *param)
{
    voodoo_t *voodoo = (voodoo_t *)param;
    for (;;) {
        voodoo->fifo_busy.store(0, std::memory_order_release);
        // Wakes a CPU that waits for the ring to empty, before this thread goes to sleep.
        thread_set_event(voodoo->fifo_not_full_event);
        if (!voodoo_fifo_sleep(voodoo))
            return;
        voodoo->fifo_busy.store(1, std::memory_order_release);

        // The ring is drained before every CMDFIFO packet, so a guest that leaves a packet
        // unfinished or loops in the CMDFIFO never starves the CPU's queued writes.
        for (;;) {
            voodoo_fifo_drain(voodoo);
            if (voodoo->fifo_stop.load(std::memory_order_acquire))
                return;
            // Equal depths mean no words are left, except inside a subroutine, whose words the
            // depths do not count.
            if (!voodoo->cmdfifo_enabled.load(std::memory_order_acquire) ||
                (voodoo->cmdfifo_depth_rd.load(std::memory_order_acquire) ==
                     voodoo->cmdfifo_depth_wr.load(std::memory_order_acquire) &&
                 !voodoo_cmdfifo_in_sub(voodoo)))
                break;
            const uint64_t start = fifo_now();
            uint32_t header;
            // Counted before the header's fetch: whoever sees the CMDFIFO emptied sees it odd.
            voodoo->cmdfifo_packets.fetch_add(1, std::memory_order_relaxed);
            // The packet runs only if its header arrived. Both outcomes reach the second
            // increment, so the count is even again whenever no packet is under way.
            const bool ok = cmdfifo_get(voodoo, header) && cmdfifo_packet(voodoo, header);
            voodoo->cmdfifo_packets.fetch_add(1, std::memory_order_release);
            voodoo->fifo_busy_time += fifo_now() - start;
            // Back to the sleep, which returns false if the card is closing; if the CMDFIFO was
            // merely switched off, the thread waits there for its next wake-up.
            if (!ok)
                break;
        }
    }
}
