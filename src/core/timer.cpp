#include "core/timer.h"

#include <atomic>

#include "core/log.h"

uint64_t tsc;
uint64_t tsc_read_offset;
timer_entry_t *timer_head;
uint32_t timer_target;
timer_entry_t *all_timers[TIMER_MAX];
int num_timers;
uint64_t TIMER_USEC = (uint64_t)(14318184.0 / 1000000.0 * 4294967296.0);

uint64_t lr_time_us;
uint64_t timer_freq;

namespace {

// a is later than b.
inline bool later(uint32_t a, uint32_t b)
{
    return (int32_t)(a - b) > 0;
}

inline bool valid(const timer_entry_t *t)
{
    return t && t->magic == TIMER_MAGIC;
}

void publish_head()
{
    if (timer_head)
        timer_target = timer_head->ts_integer;
}

// Takes an enabled timer off the active list. False when its links are inconsistent.
bool unlink_timer(timer_entry_t *timer)
{
    if (!timer->prev && !timer->next && timer != timer_head) {
        fatal("timer_disable - !timer->next\n");
        return false;
    }
    timer->enabled = 0;
    if (timer->prev)
        timer->prev->next = timer->next;
    else
        timer_head = timer->next;
    if (timer->next)
        timer->next->prev = timer->prev;
    timer->prev = timer->next = nullptr;
    return true;
}

void clear_record(timer_entry_t *t)
{
    t->enabled = 0;
    t->magic = 0;
    t->prev = t->next = nullptr;
}

} // namespace

// Read by the accelerator workers too; the frame loop stores it atomically.
uint64_t timer_read()
{
    return std::atomic_ref<uint64_t>(lr_time_us).load(std::memory_order_relaxed);
}

int timer_add(timer_entry_t *timer, void (*callback)(void *p), void *p, int start_now)
{
    if (!timer)
        return 0;
    if (valid(timer) && timer->enabled && !unlink_timer(timer))
        return 0;

    bool listed = false;
    for (int i = 0; i < num_timers; i++)
        if (all_timers[i] == timer) {
            listed = true;
            break;
        }
    if (!listed && num_timers >= TIMER_MAX) {
        // Refused rather than run unregistered: save states and timer_reset would miss it.
        pclog("timer_add: more than %d timers, refusing a timer\n", TIMER_MAX);
        clear_record(timer);
        return 0;
    }

    timer->prev = timer->next = nullptr;
    timer->magic = TIMER_MAGIC;
    timer->ts_integer = 0;
    timer->ts_frac = 0;
    timer->enabled = 0;
    timer->callback = callback;
    timer->p = p;
    if (!listed)
        all_timers[num_timers++] = timer;

    if (start_now) {
        timer->ts_integer = (uint32_t)tsc;
        timer_enable(timer);
    }
    return 1;
}

void timer_enable(timer_entry_t *timer)
{
    if (!valid(timer))
        return;
    if (timer->enabled && !unlink_timer(timer))
        return;
    if (timer->prev || timer->next) {
        fatal("timer_enable - timer->next\n");
        return;
    }
    timer->enabled = 1;

    // The common case of a periodic timer re-armed from its own callback: it expires before the
    // current head (or the list is empty) and goes first, as the walk below would put it.
    timer_entry_t *const head = timer_head;
    if (!head || (valid(head) && !later(timer->ts_integer, head->ts_integer))) [[likely]] {
        timer->prev = nullptr;
        timer->next = head;
        if (head)
            head->prev = timer;
        timer_head = timer;
        timer_target = timer->ts_integer;
        return;
    }

    timer_entry_t *prev = nullptr;
    for (timer_entry_t *t = timer_head; t; prev = t, t = t->next) {
        if (!valid(t)) {
            // A record freed while armed: cut the list before it.
            pclog("timer_enable: corrupted node in list, truncating\n");
            if (prev)
                prev->next = nullptr;
            else
                timer_head = nullptr;
            break;
        }
        if (!later(timer->ts_integer, t->ts_integer)) {
            // Before the first timer that expires at the same time or later.
            timer->next = t;
            timer->prev = t->prev;
            if (t->prev)
                t->prev->next = timer;
            else
                timer_head = timer;
            t->prev = timer;
            if (timer_head == timer)
                publish_head();
            return;
        }
    }
    timer->prev = prev;
    if (prev)
        prev->next = timer;
    else {
        timer_head = timer;
        publish_head();
    }
}

void timer_disable(timer_entry_t *timer)
{
    if (!valid(timer) || !timer->enabled)
        return;
    unlink_timer(timer);
}

// Unlinks the due head t (the list's head) and disarms it.
static void take_head(timer_entry_t *t)
{
    timer_head = t->next;
    if (timer_head) {
        if (valid(timer_head))
            timer_head->prev = nullptr;
        else {
            pclog("timer_remove_head: next node is corrupted, clearing list\n");
            timer_head = nullptr;
        }
    }
    t->enabled = 0;
    t->prev = t->next = nullptr;
}

uint64_t timer_ran_tsc;
int timer_chunked;
void (*timer_unchunked_hook)();

void timer_process()
{
    timer_ran_tsc = tsc;
    while (timer_head) {
        timer_entry_t *t = timer_head;
        if (!valid(t)) {
            pclog("timer_process: head is corrupted, clearing list\n");
            timer_head = nullptr;
            return;
        }
        if (later(t->ts_integer, (uint32_t)tsc)) {
            timer_target = t->ts_integer;
            return;
        }
        take_head(t);
        if (t->callback)
            t->callback(t->p);
    }
}

bool timer_take_due_head(timer_entry_t *timer)
{
    if (timer != timer_head || !valid(timer) || !timer->enabled || later(timer->ts_integer, (uint32_t)tsc))
        return false;
    take_head(timer);
    return true;
}

void timer_invalidate_all()
{
    for (int i = 0; i < num_timers; i++)
        if (valid(all_timers[i]))
            clear_record(all_timers[i]);
    timer_head = nullptr;
    num_timers = 0;
}

void timer_reset()
{
    pclog("timer_reset\n");
    timer_invalidate_all();
    timer_target = 0;
    tsc = 0;
    tsc_read_offset = 0;
}

int timer_state_count()
{
    return num_timers;
}

timer_entry_t *timer_state_get(int index)
{
    if (index < 0 || index >= num_timers)
        return nullptr;
    return all_timers[index];
}
