#pragma once
// Voodoo command FIFO, CMDFIFO and FIFO thread.
#include <cstdint>

#include "video/vid_voodoo_common.h"

// Appends one ring entry (addr_type = FIFO_* type | 24-bit offset); blocks while the ring is
// full. Emulation thread.
void voodoo_queue_command(voodoo_t *voodoo, uint32_t addr_type, uint32_t val);
// Arms the 100 us wake timer unless it is armed.
void voodoo_wake_fifo_thread(voodoo_t *voodoo);
void voodoo_wake_fifo_thread_now(voodoo_t *voodoo);
void voodoo_wake_timer(void *p);
// As voodoo_wake_fifo_thread, and for card 0 of an SLI pair (not Voodoo 2) card 1 too.
void voodoo_wake_fifo_threads(voodoo_set_t *set, voodoo_t *voodoo);
// Waits until the ring is empty and the render threads are idle. Emulation thread.
void voodoo_flush(voodoo_t *voodoo);
// The CMDFIFO read pointer and subroutine flag, which the FIFO thread moves while the guest may
// write them through the register space: relaxed atomics.
inline uint32_t voodoo_cmdfifo_rp(voodoo_t *v)
{
    return std::atomic_ref<uint32_t>(v->cmdfifo_rp).load(std::memory_order_relaxed);
}
inline void voodoo_set_cmdfifo_rp(voodoo_t *v, uint32_t rp)
{
    std::atomic_ref<uint32_t>(v->cmdfifo_rp).store(rp, std::memory_order_relaxed);
}
inline int voodoo_cmdfifo_in_sub(voodoo_t *v)
{
    return std::atomic_ref<int>(v->cmdfifo_in_sub).load(std::memory_order_relaxed);
}
inline void voodoo_set_cmdfifo_in_sub(voodoo_t *v, int in_sub)
{
    std::atomic_ref<int>(v->cmdfifo_in_sub).store(in_sub, std::memory_order_relaxed);
}
// Whether the FIFO thread executes a CMDFIFO packet and is not asleep inside it for words.
bool voodoo_cmdfifo_packet_running(voodoo_t *voodoo);
// Until the CMDFIFO packet being executed, if any, is over (or the thread sleeps inside it).
void voodoo_wait_for_cmdfifo_packet(voodoo_t *voodoo);
// Waits until every active render thread has drawn every queued triangle and is idle.
void voodoo_wait_for_render_thread_idle(voodoo_t *voodoo);
void voodoo_wait_for_swap_complete(voodoo_t *voodoo);
// Thread body (argument: the card); returns once fifo_stop is set and fifo_wake_event fires,
// wherever it sleeps (between packets, inside a half-written one, waiting for a swap).
void voodoo_fifo_thread(void *param);
// The FIFO thread's only sleep: until its wake event fires. False when the card is closing.
bool voodoo_fifo_sleep(voodoo_t *voodoo);
// Pending ring entries.
inline uint32_t voodoo_fifo_pending(const voodoo_t *voodoo)
{
    return voodoo->fifo_write_pos.load(std::memory_order_acquire) -
           voodoo->fifo_read_pos.load(std::memory_order_acquire);
}
