/*
 * Wraps POSIX threads, condition variables and mutexes in heap records that callers hold by
 * pointer. A worker runs through thread_trampoline, and its record lives until thread_wait has
 * joined it. An event is a flag with its own mutex and a condition variable that wakes the
 * waiters; setting, clearing and testing the flag hold that mutex. Timed waits first turn their
 * length into an absolute deadline.
 */
#include "core/thread.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

struct thread_handle_t {
    pthread_t thread;
    void (*function)(void *param);
    void *param;
};

struct thread_event_t {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int state;
};

struct thread_mutex_t {
    pthread_mutex_t mutex;
};

namespace {

void *thread_trampoline(void *arg)
{
    thread_handle_t *h = static_cast<thread_handle_t *>(arg);
    h->function(h->param);
    return nullptr;
}

} // namespace

thread_handle_t *thread_create(void (*function)(void *param), void *param)
{
    thread_handle_t *h = static_cast<thread_handle_t *>(calloc(1, sizeof(thread_handle_t)));
    if (!h)
        return nullptr;
    // Filled in before pthread_create, as the new thread may read both fields at once.
    h->function = function;
    h->param = param;
    if (pthread_create(&h->thread, nullptr, thread_trampoline, h) != 0) {
        free(h);
        return nullptr;
    }
    return h;
}

void thread_wait(thread_handle_t *handle)
{
    if (!handle)
        return;
    // The join comes before the free because the trampoline reads the handle from the worker.
    pthread_join(handle->thread, nullptr);
    free(handle);
}

void thread_kill(thread_handle_t *handle)
{
    thread_wait(handle);
}

struct timespec thread_event_deadline(struct timespec now, int ms)
{
    struct timespec d = now;
    if (ms < 0)
        ms = 0;
    d.tv_sec += ms / 1000;
    d.tv_nsec += (long)(ms % 1000) * 1000000L;
    // POSIX rejects a nanosecond part of a full second or more. From 10 s + 700,000,000 ns, 1500
    // ms gives 11 s + 1,200,000,000 ns, carried to 12 s + 200,000,000 ns.
    if (d.tv_nsec >= 1000000000L) {
        d.tv_sec += d.tv_nsec / 1000000000L;
        d.tv_nsec %= 1000000000L;
    }
    return d;
}

thread_event_t *thread_create_event()
{
    thread_event_t *e = static_cast<thread_event_t *>(calloc(1, sizeof(thread_event_t)));
    if (!e)
        return nullptr;
    // Timed waits run on the monotonic clock, so changes of the host's time of day don't
    // stretch or cut them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&e->mutex, nullptr);
    e->state = 0;
    return e;
}

void thread_set_event(thread_event_t *event)
{
    pthread_mutex_lock(&event->mutex);
    event->state = 1;
    // Wakes all current waiters. Holding the mutex keeps a waiter from missing the change between
    // its test and its sleep.
    pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
}

void thread_reset_event(thread_event_t *event)
{
    pthread_mutex_lock(&event->mutex);
    event->state = 0;
    pthread_mutex_unlock(&event->mutex);
}

int thread_wait_event(thread_event_t *event, int ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec deadline = thread_event_deadline(now, ms);

    pthread_mutex_lock(&event->mutex);
    if (ms == -1) {
        // Tested in a loop, since a condition wait may return without a signal.
        while (!event->state)
            pthread_cond_wait(&event->cond, &event->mutex);
    } else if (!event->state && ms > 0) {
        pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
    }
    int clear = event->state ? 0 : 1;
    pthread_mutex_unlock(&event->mutex);
    return clear;
}

void thread_destroy_event(thread_event_t *event)
{
    if (!event)
        return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    free(event);
}

void thread_sleep(int ms)
{
    if (ms <= 0)
        return;
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the remaining time in t, so the loop sleeps
    // just the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

thread_mutex_t *thread_create_mutex()
{
    thread_mutex_t *m = static_cast<thread_mutex_t *>(calloc(1, sizeof(thread_mutex_t)));
    if (!m)
        return nullptr;
    // Default attributes: the owner must not lock it again before unlocking.
    pthread_mutex_init(&m->mutex, nullptr);
    return m;
}

void thread_lock_mutex(thread_mutex_t *mutex)
{
    pthread_mutex_lock(&mutex->mutex);
}

void thread_unlock_mutex(thread_mutex_t *mutex)
{
    pthread_mutex_unlock(&mutex->mutex);
}

void thread_destroy_mutex(thread_mutex_t *mutex)
{
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    free(mutex);
}
