#pragma once
// Event timers on the emulated CPU clock. Expiries are 32.32 counts of tsc ticks; ordering and
// firing compare the 32-bit integer parts with wrap-around.
#include <cstdint>

#define TIMER_MAGIC 0x544D5243u
#define TIMER_MAX 256

typedef struct timer_entry_t {
    uint32_t magic;      // TIMER_MAGIC while valid
    uint32_t ts_integer; // expiry, whole ticks (compared with the low 32 bits of tsc)
    uint32_t ts_frac;    // expiry, fraction of a tick in units of 2^-32
    int enabled;         // 1 while on the active list
    void (*callback)(void *p);
    void *p;
    struct timer_entry_t *prev, *next;
} timer_entry_t;

extern uint64_t tsc;
extern uint64_t tsc_read_offset;
extern timer_entry_t *timer_head;
extern uint32_t timer_target;
extern timer_entry_t *all_timers[TIMER_MAX];
extern int num_timers;

// The time base: tsc ticks per emulated microsecond, 32.32 fixed point. It follows the CPU
// clock (set with it by the PIT's clock set-up); until then it is the 14.318 MHz XT clock's.
extern uint64_t TIMER_USEC;

// Emulated microseconds; the frontend layer adds 10,000 per slice. timer_read() returns it.
extern uint64_t lr_time_us;
extern uint64_t timer_freq;
uint64_t timer_read();

// Registers and initialises a timer (disabled; with start_now it expires at the current tsc
// and is enabled). The registration table holds TIMER_MAX timers: a timer beyond it is
// refused with a log line and stays invalid (enable/disable ignore it); returns 0 then, else 1.
// Adding an already registered timer again re-initialises it without a second entry.
int timer_add(timer_entry_t *timer, void (*callback)(void *p), void *p, int start_now);
void timer_enable(timer_entry_t *timer);
void timer_disable(timer_entry_t *timer);
void timer_process();
// For a callback that re-armed its own timer: when that timer is now the list's head and due,
// takes it off the list as timer_process() would before calling it again, and returns true.
// A callback may loop on this instead of returning, with the same order of expiries.
bool timer_take_due_head(timer_entry_t *timer);
// For a callback that moved its own timer's expiry on without enabling it: true when
// timer_enable would make it the list's head and it is due, so that timer_take_due_head would
// take it straight back; the callback may then run it again and leave the list alone. False
// in every other case (the caller enables it, and may still try timer_take_due_head).
// timer_due_again_by answers the same against a given list head (nullptr: none) and time.
inline bool timer_due_again_by(const timer_entry_t *timer, const timer_entry_t *head, uint32_t now)
{
    if (timer->magic != TIMER_MAGIC || timer->enabled || timer->prev || timer->next)
        return false;
    if (head && (head->magic != TIMER_MAGIC || (int32_t)(timer->ts_integer - head->ts_integer) > 0))
        return false;
    return (int32_t)(timer->ts_integer - now) <= 0;
}
inline bool timer_due_again(const timer_entry_t *timer) { return timer_due_again_by(timer, timer_head, (uint32_t)tsc); }
// Forgets all timers and rewinds the time base (start of every machine build).
void timer_reset();
// Forgets all timers without touching the time base; device_close_all runs it before any
// device is closed, so no list or registry entry outlives the memory it points into.
void timer_invalidate_all();
int timer_state_count();
timer_entry_t *timer_state_get(int index);

// The 32.32 expiry as one number.
inline uint64_t timer_get_ts(const timer_entry_t *timer)
{
    return ((uint64_t)timer->ts_integer << 32) | timer->ts_frac;
}
inline void timer_set_ts(timer_entry_t *timer, uint64_t ts)
{
    timer->ts_integer = (uint32_t)(ts >> 32);
    timer->ts_frac = (uint32_t)ts;
}
// Arming (before timer_enable): expiry = tsc x 2^32 + delay ...
inline void timer_set_delay(timer_entry_t *timer, uint64_t delay)
{
    timer_set_ts(timer, ((uint64_t)(uint32_t)tsc << 32) + delay);
}
// ... or expiry += delay (periodic timers, from inside their callback, so periods don't drift).
inline void timer_advance(timer_entry_t *timer, uint64_t delay)
{
    timer_set_ts(timer, timer_get_ts(timer) + delay);
}
// timer_enable() with the case of a disabled timer that expires first inlined: it becomes the
// head, where the list walk would put it.
inline void timer_enable_inline(timer_entry_t *timer)
{
    timer_entry_t *const head = timer_head;
    if (timer->magic == TIMER_MAGIC && !timer->enabled && !timer->prev && !timer->next && head &&
        head->magic == TIMER_MAGIC && (int32_t)(timer->ts_integer - head->ts_integer) <= 0) [[likely]] {
        timer->enabled = 1;
        timer->next = head;
        head->prev = timer;
        timer_head = timer;
        timer_target = timer->ts_integer;
        return;
    }
    timer_enable(timer);
}
// Both arm and enable.
inline void timer_set_delay_enable(timer_entry_t *timer, uint64_t delay)
{
    timer_set_delay(timer, delay);
    timer_enable_inline(timer);
}
inline void timer_advance_enable(timer_entry_t *timer, uint64_t delay)
{
    timer_advance(timer, delay);
    timer_enable_inline(timer);
}

// The tsc up to which the timers have run: timer_process stores it, and so does the
// recompiler's loop, which runs them only between chunks of blocks, at each chunk's end; it
// sets timer_chunked while it runs. A device that runs its own expiries lazily brings itself
// up to timer_ran_to() when it is looked at: the interpreters run due timers at the next
// instruction, so there it is the tsc.
extern uint64_t timer_ran_tsc;
extern int timer_chunked;
inline uint64_t timer_ran_to() { return timer_chunked ? timer_ran_tsc : tsc; }
// Called by that loop when it stops (the end of its slice), after clearing timer_chunked: a
// device run lazily goes back to its own expiries there, so that between slices and under the
// other CPU loops it stands as if it had never been lazy.
extern void (*timer_unchunked_hook)();

// The CPU loops' check: call timer_process() when this is true.
inline bool timer_is_due()
{
    return (int32_t)(timer_target - (uint32_t)tsc) <= 0;
}
