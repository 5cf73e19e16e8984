/*
 * Exercises the thread layer's events, mutexes and thread handles. The deadline arithmetic is
 * checked with fixed times, and event waits run on a single thread, so neither depends on
 * scheduling. The worker tests then start real threads that share a structure on the test's stack,
 * which is why each thread is joined before the mutex or event it uses is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/thread.h"

namespace {

TEST(ThreadEvent, DeadlineCarriesIntoSeconds)
{
    struct Case {
        timespec now;
        int ms;
        timespec deadline;
    } cases[] = {
        {{10, 999000000}, 1, {11, 0}},
        {{10, 0}, 1500, {11, 500000000}},
        {{10, 600000000}, 1500, {12, 100000000}},
        {{10, 999999999}, 0, {10, 999999999}},
        {{0, 0}, 3000, {3, 0}},
    };
    for (const Case &c : cases) {
        // For 10.6 s plus 1500 ms the nanoseconds add up to 1100000000, so one second is carried
        // and 12 s plus 100000000 ns remains.
        timespec d = thread_event_deadline(c.now, c.ms);
        EXPECT_EQ(d.tv_sec, c.deadline.tv_sec) << c.ms;
        EXPECT_EQ(d.tv_nsec, c.deadline.tv_nsec) << c.ms;
    }
}

TEST(ThreadEvent, ManualResetFlagSurvivesWaits)
{
    thread_event_t *e = thread_create_event();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(thread_wait_event(e, 0), 1); // clear: returns at once, reports clear
    EXPECT_EQ(thread_wait_event(e, 1), 1); // a timed wait that runs out
    thread_set_event(e);
    EXPECT_EQ(thread_wait_event(e, -1), 0);
    EXPECT_EQ(thread_wait_event(e, -1), 0); // waiting never clears it
    EXPECT_EQ(thread_wait_event(e, 1000), 0);
    thread_reset_event(e);
    EXPECT_EQ(thread_wait_event(e, 0), 1);
    thread_destroy_event(e);
}

// State shared between a test and its worker thread. The test creates and destroys the event and
// the mutex, and must keep all of it alive until the thread is joined.
struct Worker {
    thread_event_t *wake = nullptr;
    thread_mutex_t *mutex = nullptr;
    std::atomic<int> stop{0};
    int rounds = 0; // guarded by mutex

    static void run(void *p)
    {
        Worker *w = static_cast<Worker *>(p);
        for (;;) {
            thread_wait_event(w->wake, -1);
            // Reset before stop is read: a signal arriving after this point stays set for the next
            // wait. Resetting after the check could erase the stop signal and leave the worker
            // asleep for good.
            thread_reset_event(w->wake);
            if (w->stop.load(std::memory_order_acquire))
                return;
            thread_lock_mutex(w->mutex);
            w->rounds++;
            thread_unlock_mutex(w->mutex);
        }
    }
};

TEST(ThreadWorker, StopsThroughFlagAndEventAndIsJoined)
{
    Worker w;
    w.wake = thread_create_event();
    w.mutex = thread_create_mutex();
    thread_handle_t *h = thread_create(Worker::run, &w);
    ASSERT_NE(h, nullptr);
    thread_set_event(w.wake);
    // Stored before the event is set, so a worker woken by that second signal is sure to see it.
    w.stop.store(1, std::memory_order_release);
    thread_set_event(w.wake);
    thread_wait(h); // returns only once the worker has left its loop
    thread_lock_mutex(w.mutex);
    // One round if the worker handles the first signal before stop is stored, none if it sees stop
    // on its first wake.
    EXPECT_LE(w.rounds, 1);
    thread_unlock_mutex(w.mutex);
    thread_destroy_mutex(w.mutex);
    thread_destroy_event(w.wake);
}

TEST(ThreadWorker, MutexSerialisesTwoThreads)
{
    struct Shared {
        thread_mutex_t *m;
        long n = 0;
    } s{thread_create_mutex()};
    auto body = [](void *p) {
        Shared *s = static_cast<Shared *>(p);
        for (int i = 0; i < 100000; i++) {
            thread_lock_mutex(s->m);
            s->n++;
            thread_unlock_mutex(s->m);
        }
    };
    thread_handle_t *a = thread_create(body, &s);
    thread_handle_t *b = thread_create(body, &s);
    thread_wait(a);
    thread_wait(b);
    // Unlocked increments could overlap and lose counts, leaving less than 2 * 100000.
    EXPECT_EQ(s.n, 200000);
    thread_destroy_mutex(s.m);
}

} // namespace
