#pragma once
// Host threads, manual-reset events with timed waits, and plain mutexes. No thread is ever
// cancelled: a worker is stopped through a flag of its own plus its event, then joined with
// thread_wait (thread_kill is the same join under its older name).

#include <ctime>

typedef struct thread_handle_t thread_handle_t;
typedef struct thread_event_t thread_event_t;
typedef struct thread_mutex_t thread_mutex_t;

// Starts function(param); null when the thread could not be created.
thread_handle_t *thread_create(void (*function)(void *param), void *param);
// Waits for the thread to end and frees the handle (null is ignored). The caller must first
// make the thread return (its stop flag and event).
void thread_wait(thread_handle_t *handle);
void thread_kill(thread_handle_t *handle);

thread_event_t *thread_create_event();
void thread_set_event(thread_event_t *event);
void thread_reset_event(thread_event_t *event);
// Waits for the event's flag, never clearing it. ms = -1: until the flag is set. Otherwise one
// wait of at most ms milliseconds that also ends at a wake-up, so callers re-check their state.
// Returns 0 when the flag is set on return, 1 when it is still clear (timed out or woken).
int thread_wait_event(thread_event_t *event, int ms);
void thread_destroy_event(thread_event_t *event);
// The deadline of a timed wait: now + ms, nanoseconds kept below one second.
struct timespec thread_event_deadline(struct timespec now, int ms);

void thread_sleep(int ms);

thread_mutex_t *thread_create_mutex();
void thread_lock_mutex(thread_mutex_t *mutex);
void thread_unlock_mutex(thread_mutex_t *mutex);
void thread_destroy_mutex(thread_mutex_t *mutex);
