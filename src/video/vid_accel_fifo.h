#pragma once
// The accelerators' write FIFO: the emulation thread turns each write to a drawing engine
// register into one entry of a 65,536-entry ring inside the card record, and the card's worker
// thread executes the entries in order. One producer and one consumer, no lock: the write
// counter is published after the entry (release), the read counter after the entry is cleared.
//
// A card record that uses the ring carries these fields (the helpers below are templates over
// it): fifo_ring, fifo_read_pos, fifo_write_pos, fifo_thread_handle, fifo_wake_event,
// fifo_not_full_event, fifo_busy, fifo_busy_time, last_status_time, fifo_stop.
// The ring holds at most ACCEL_FIFO_SIZE entries.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/thread.h"

#ifndef TAVO_FIFO_ENTRY_T
#define TAVO_FIFO_ENTRY_T
// One queued write: bits 24-31 of addr_type the entry type (0 = empty or consumed), bits 0-23
// the card address; value the data (val is the same word under its older name).
struct fifo_entry_t {
    uint32_t addr_type;
    union {
        uint32_t value;
        uint32_t val;
    };
};
#endif
static_assert(sizeof(fifo_entry_t) == 8 && std::is_standard_layout_v<fifo_entry_t>);

constexpr uint32_t ACCEL_FIFO_SIZE = 65536;
constexpr uint32_t ACCEL_FIFO_MASK = ACCEL_FIFO_SIZE - 1;
// Above this many pending entries the worker releases a producer waiting for room, and the
// producer wakes the worker again.
constexpr uint32_t ACCEL_FIFO_HIGH = 0xE000;
// At most this many pending entries after a write: the start of a burst, the worker is woken.
constexpr uint32_t ACCEL_FIFO_LOW = 7;

// Emulated microseconds as the worker may sample them (the emulation thread advances them).
uint64_t accel_fifo_now();

// Appends "%f%% CPU\n%f%% CPU (real)\n\n" from the busy time since the previous report (taken
// and cleared) and the elapsed time (0 counts as 1), then stores now as the previous time.
void accel_fifo_add_status(char *s, int max_len, std::atomic<uint64_t> &busy_time, uint64_t &last_status_time);

template <typename R> inline uint32_t accel_fifo_pending(const R *card)
{
    return card->fifo_write_pos.load(std::memory_order_acquire) - card->fifo_read_pos.load(std::memory_order_acquire);
}
template <typename R> inline bool accel_fifo_full(const R *card) { return accel_fifo_pending(card) > ACCEL_FIFO_MASK; }
template <typename R> inline bool accel_fifo_empty(const R *card) { return accel_fifo_pending(card) == 0; }

// Producer side (emulation thread): blocks while the ring is full, stores the entry, then
// publishes it and wakes the worker at the start of a burst or when the ring is nearly full.
template <typename R> void accel_fifo_queue(R *card, uint32_t addr, uint32_t value, uint32_t type)
{
    if (accel_fifo_pending(card) > ACCEL_FIFO_MASK) {
        thread_reset_event(card->fifo_not_full_event);
        while (accel_fifo_pending(card) > ACCEL_FIFO_MASK)
            thread_wait_event(card->fifo_not_full_event, -1);
    }
    const uint32_t w = card->fifo_write_pos.load(std::memory_order_relaxed);
    fifo_entry_t &e = card->fifo_ring[w & ACCEL_FIFO_MASK];
    e.val = value; // (val: also present in the older guarded copies of this record)
    e.addr_type = (type << 24) | (addr & 0xFFFFFF);
    card->fifo_write_pos.store(w + 1, std::memory_order_release);
    const uint32_t n = accel_fifo_pending(card);
    if (n > ACCEL_FIFO_HIGH || n <= ACCEL_FIFO_LOW)
        thread_set_event(card->fifo_wake_event);
}

// Readers of engine state (emulation thread): returns once every queued entry has run.
template <typename R> void accel_fifo_wait_drained(R *card)
{
    while (!accel_fifo_empty(card)) {
        thread_set_event(card->fifo_wake_event);
        thread_wait_event(card->fifo_not_full_event, 1);
    }
}

// Before a save state: the ring is empty and the worker has finished its after-drain work.
template <typename R> void accel_fifo_wait_idle(R *card)
{
    while (!accel_fifo_empty(card) || card->fifo_busy.load(std::memory_order_acquire)) {
        thread_set_event(card->fifo_wake_event);
        thread_wait_event(card->fifo_not_full_event, 1);
    }
}

// The worker loop: sleeps until woken, drains the ring through dispatch(card, entry), then runs
// after_drain(card). Returns when fifo_stop is set.
template <typename R, typename Dispatch, typename AfterDrain>
void accel_fifo_worker(R *card, Dispatch dispatch, AfterDrain after_drain)
{
    for (;;) {
        thread_set_event(card->fifo_not_full_event);
        thread_wait_event(card->fifo_wake_event, -1);
        thread_reset_event(card->fifo_wake_event);
        if (card->fifo_stop.load(std::memory_order_acquire))
            return;
        // A wake with nothing queued (waiters nudge the worker while they poll) is no drain: it
        // neither shows the engine busy nor raises what a finished drain raises.
        if (accel_fifo_empty(card))
            continue;
        card->fifo_busy.store(1, std::memory_order_release);
        for (;;) {
            const uint32_t r = card->fifo_read_pos.load(std::memory_order_relaxed);
            if (r == card->fifo_write_pos.load(std::memory_order_acquire))
                break;
            const uint64_t t0 = accel_fifo_now();
            fifo_entry_t &e = card->fifo_ring[r & ACCEL_FIFO_MASK];
            dispatch(card, e);
            e.addr_type = 0;
            card->fifo_read_pos.store(r + 1, std::memory_order_release);
            if (accel_fifo_pending(card) > ACCEL_FIFO_HIGH)
                thread_set_event(card->fifo_not_full_event);
            card->fifo_busy_time.fetch_add(accel_fifo_now() - t0, std::memory_order_relaxed);
        }
        after_drain(card);
        card->fifo_busy.store(0, std::memory_order_release);
    }
}

// Creates both events and starts the worker (entry(card)); false when the thread failed.
template <typename R> bool accel_fifo_start(R *card, void (*entry)(void *))
{
    card->fifo_stop.store(0, std::memory_order_relaxed);
    card->fifo_wake_event = thread_create_event();
    card->fifo_not_full_event = thread_create_event();
    card->fifo_thread_handle = thread_create(entry, card);
    return card->fifo_thread_handle != nullptr;
}

// Before a save state walks the record: the ring drains, then the worker is stopped and
// joined (the events stay), so that nothing reads or writes the record during the walk.
template <typename R> void accel_fifo_park(R *card)
{
    accel_fifo_wait_idle(card);
    if (card->fifo_thread_handle) {
        card->fifo_stop.store(1, std::memory_order_release);
        thread_set_event(card->fifo_wake_event);
        thread_wait(card->fifo_thread_handle);
        card->fifo_thread_handle = nullptr;
    }
}

// Starts a parked worker again; true when one runs.
template <typename R> bool accel_fifo_resume(R *card, void (*entry)(void *))
{
    if (card->fifo_thread_handle)
        return true;
    card->fifo_stop.store(0, std::memory_order_relaxed);
    card->fifo_thread_handle = thread_create(entry, card);
    return card->fifo_thread_handle != nullptr;
}

// Stops the worker (flag, wake, join) and destroys both events.
template <typename R> void accel_fifo_shutdown(R *card)
{
    if (card->fifo_thread_handle) {
        card->fifo_stop.store(1, std::memory_order_release);
        thread_set_event(card->fifo_wake_event);
        thread_wait(card->fifo_thread_handle);
        card->fifo_thread_handle = nullptr;
    }
    if (card->fifo_wake_event)
        thread_destroy_event(card->fifo_wake_event);
    if (card->fifo_not_full_event)
        thread_destroy_event(card->fifo_not_full_event);
    card->fifo_wake_event = card->fifo_not_full_event = nullptr;
}
