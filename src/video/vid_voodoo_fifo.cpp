// Voodoo command FIFO: the ring of queued writes, the wake timer, the FIFO thread's sleep, and the
// waits for idle render threads and completed swaps (the thread itself: vid_voodoo_fifo_thread.cpp).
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

// The FIFO thread's only sleep: until fifo_wake_event fires, which it then clears. False when
// the card is closing. The stop flag is read before the wait and after the reset, so a close's
// wake-up that an inner wait consumed (mid-packet, mid-swap) still ends the thread.
bool voodoo_fifo_sleep(voodoo_t *voodoo)
{
    if (voodoo->fifo_stop.load(std::memory_order_acquire))
        return false;
    voodoo->fifo_asleep.store(1, std::memory_order_release);
    thread_wait_event(voodoo->fifo_wake_event, -1);
    voodoo->fifo_asleep.store(0, std::memory_order_relaxed);
    thread_reset_event(voodoo->fifo_wake_event);
    return !voodoo->fifo_stop.load(std::memory_order_acquire);
}

void voodoo_wake_fifo_thread(voodoo_t *voodoo)
{
    if (!voodoo->wake_timer.enabled) {
        // Picked up 100 us of emulated time later rather than at every write.
        timer_set_delay_enable(&voodoo->wake_timer, TIMER_USEC * 100);
    }
}

void voodoo_wake_fifo_thread_now(voodoo_t *voodoo) { thread_set_event(voodoo->fifo_wake_event); }

void voodoo_wake_timer(void *p) { thread_set_event(((voodoo_t *)p)->fifo_wake_event); }

void voodoo_wake_fifo_threads(voodoo_set_t *set, voodoo_t *voodoo)
{
    voodoo_wake_fifo_thread(voodoo);
    if (set && set->nr_cards == 2 && set->cards[0] == voodoo && (voodoo->fbiInit1 & FBIINIT1_SLI_ENABLE) &&
        voodoo->type != VOODOO_2)
        voodoo_wake_fifo_thread(set->cards[1]);
}

void voodoo_queue_command(voodoo_t *voodoo, uint32_t addr_type, uint32_t val)
{
    const uint32_t w = voodoo->fifo_write_pos.load(std::memory_order_relaxed);
    while (voodoo_fifo_pending(voodoo) >= VOODOO_FIFO_FULL) {
        thread_reset_event(voodoo->fifo_not_full_event);
        if (voodoo_fifo_pending(voodoo) >= VOODOO_FIFO_FULL) {
            thread_wait_event(voodoo->fifo_not_full_event, 1);
            if (voodoo_fifo_pending(voodoo) >= VOODOO_FIFO_FULL)
                voodoo_wake_fifo_thread_now(voodoo);
        }
    }
    fifo_entry_t &e = voodoo->fifo_ring[w & VOODOO_FIFO_MASK];
    e.addr_type = addr_type;
    e.value = val;
    voodoo->fifo_write_pos.store(w + 1, std::memory_order_release);
    // Every write is executed within the timer's 100 us, as the chip drains its FIFO by itself:
    // a run of frame-buffer writes that no command, status read or full ring follows (a console
    // drawing through the linear frame buffer) would otherwise wait in the ring unseen.
    voodoo_wake_fifo_thread(voodoo);
}

void voodoo_wait_for_render_thread_idle(voodoo_t *voodoo)
{
    auto done = [voodoo](int i) {
        return voodoo->params_read_idx[i].load(std::memory_order_acquire) ==
                   voodoo->params_write_idx.load(std::memory_order_acquire) &&
               !voodoo->render_thread_busy[i].load(std::memory_order_acquire);
    };
    for (;;) {
        bool all = true;
        for (int i = 0; i < voodoo->render_threads; i++)
            all = all && done(i);
        if (all)
            return;
        for (int i = 0; i < voodoo->render_threads; i++)
            thread_set_event(voodoo->wake_render_thread[i]);
        for (int i = 0; i < voodoo->render_threads; i++)
            if (!done(i))
                thread_wait_event(voodoo->render_not_full_event[i], 1);
    }
}

void voodoo_flush(voodoo_t *voodoo)
{
    voodoo->flush.store(1, std::memory_order_release);
    while (voodoo_fifo_pending(voodoo)) {
        thread_set_event(voodoo->fifo_wake_event);
        thread_wait_event(voodoo->fifo_not_full_event, 1);
    }
    voodoo_wait_for_render_thread_idle(voodoo);
    voodoo->flush.store(0, std::memory_order_release);
}

bool voodoo_cmdfifo_packet_running(voodoo_t *voodoo)
{
    return (voodoo->cmdfifo_packets.load(std::memory_order_acquire) & 1) &&
           !voodoo->fifo_waiting.load(std::memory_order_acquire);
}

void voodoo_wait_for_cmdfifo_packet(voodoo_t *voodoo)
{
    const uint32_t n = voodoo->cmdfifo_packets.load(std::memory_order_acquire);
    if (!(n & 1))
        return;
    // Only the packet under way: a guest whose packets never end cannot hold the CPU here.
    while (voodoo->cmdfifo_packets.load(std::memory_order_acquire) == n &&
           !voodoo->fifo_waiting.load(std::memory_order_acquire))
        thread_wait_event(voodoo->fifo_not_full_event, 1);
}

void voodoo_wait_for_swap_complete(voodoo_t *voodoo)
{
    while (voodoo->swap_pending.load(std::memory_order_acquire)) {
        voodoo->fifo_waiting.store(1, std::memory_order_release);
        if (!voodoo_fifo_sleep(voodoo))
            break;
        thread_lock_mutex(voodoo->swap_mutex);
        if ((voodoo->swap_pending && voodoo->flush) || voodoo_fifo_pending(voodoo) >= VOODOO_FIFO_FULL) {
            // The CPU waits for the FIFO, or the ring is full: complete the swap now.
            memset(voodoo->dirty_line, 1, sizeof(voodoo->dirty_line));
            voodoo->display_offset = voodoo->params.front_buffer_offset;
            if (voodoo->swap_count > 0)
                voodoo->swap_count--;
            voodoo->swap_pending.store(0, std::memory_order_release);
            thread_unlock_mutex(voodoo->swap_mutex);
            break;
        }
        thread_unlock_mutex(voodoo->swap_mutex);
    }
    voodoo->fifo_waiting.store(0, std::memory_order_release);
}
