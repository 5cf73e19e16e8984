/*
 * Turns the busy time gathered by the worker into two percentages for the status text and starts a
 * new measuring interval on each call, even when the buffer is full.
 */
#include "video/vid_accel_fifo.h"

#include <cstdio>
#include <cstring>

#include "core/timer.h"

uint64_t accel_fifo_now()
{
    // The emulation thread advances this counter; the worker only samples it for statistics.
    return std::atomic_ref<uint64_t>(lr_time_us).load(std::memory_order_relaxed);
}

void accel_fifo_add_status(char *s, int max_len, std::atomic<uint64_t> &busy_time, uint64_t &last_status_time)
{
    const uint64_t now = accel_fifo_now();
    uint64_t elapsed = now - last_status_time;
    if (!elapsed)
        elapsed = 1;
    last_status_time = now;
    const uint64_t busy = busy_time.exchange(0, std::memory_order_relaxed);
    const size_t used = strlen(s);
    if (max_len <= 0 || used >= (size_t)max_len)
        return;
    // With 500 busy microseconds in 1000 elapsed, the second figure is 50%; snprintf cuts text
    // that doesn't fit.
    snprintf(s + used, (size_t)max_len - used, "%f%% CPU\n%f%% CPU (real)\n\n",
             (double)busy * 100.0 / (double)(timer_freq ? timer_freq : 1), (double)busy * 100.0 / (double)elapsed);
}
