/*
 * Plays bytes from the parallel port through a 16-byte FIFO at a fixed rate. Data writes fill the
 * FIFO, and the timer callback takes one byte per period and holds it as the output level. Before
 * the level changes, the buffer is filled up to the current sound position; the mixer handler
 * completes it, low-pass filters it and adds it to both channels. The status read reports a full
 * FIFO, which lets the guest pace its writes.
 */
#include "sound/lpt_dss.h"

#include "core/pit.h"
#include "core/timer.h"
#include "sound/sound.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int DSS_SAMPLES = 4800;

struct dss_t {
    uint8_t fifo[16];
    int read_idx;  // bytes taken; only grows
    int write_idx; // bytes stored; only grows
    uint8_t dac_val;
    timer_entry_t *timer; // 7 kHz playback
    int16_t buffer[DSS_SAMPLES];
    int pos;
};

// Low-pass history shared by every Sound Source.
struct dss_filter_t {
    float x1, x2, y1, y2;
};
dss_filter_t dss_filter;

std::vector<dss_t *> dss_live;

// The event timer lives outside the instance: the timer registry keeps a pointer to it until
// the next machine build, which must never point into a freed instance. LPT1 holds one
// device at a time, so one timer serves.
timer_entry_t dss_timer;

inline unsigned fifo_level(const dss_t *d)
{
    // Unsigned subtraction stays right when the counters wrap; 18 stored and 5 taken gives 13.
    return (unsigned)d->write_idx - (unsigned)d->read_idx;
}

inline uint64_t dss_period()
{
    // 1,000,000 / 7,000 = 142.857 microseconds per byte.
    return (uint64_t)((double)TIMER_USEC * 142.85714285714286);
}

void dss_update(dss_t *d, int target)
{
    target = std::min(target, DSS_SAMPLES);
    int16_t v = (int16_t)((d->dac_val - 128) * 64);
    for (; d->pos < target; d->pos++)
        d->buffer[d->pos] = v;
}

void dss_callback(void *p)
{
    auto *d = static_cast<dss_t *>(p);
    // The old level lasted until now, so it is written out before the next byte replaces it.
    dss_update(d, sound_pos_global);
    if (fifo_level(d)) {
        // The low four bits select the slot, so counter 18 reads slot 2. When the FIFO is empty
        // the last level is held.
        d->dac_val = d->fifo[d->read_idx & 15];
        d->read_idx = (int)((unsigned)d->read_idx + 1);
    }
    timer_advance_enable(d->timer, dss_period());
}

} // namespace

void *dss_init(const device_t *info)
{
    auto *d = new dss_t{};
    d->dac_val = 0x80;
    d->timer = &dss_timer;
    timer_add(d->timer, dss_callback, d, 0);
    timer_set_delay_enable(d->timer, dss_period());
    dss_live.push_back(d);
    sound_add_handler(dss_get_buffer, d);
    return d;
}

void dss_close(void *p)
{
    auto *d = static_cast<dss_t *>(p);
    // The timer holds a pointer to this instance, so it has to stop before the delete.
    timer_disable(d->timer);
    std::erase(dss_live, d);
    delete d;
}

void dss_write_data(uint8_t val, void *p)
{
    auto *d = static_cast<dss_t *>(p);
    // A byte written to a full FIFO is dropped; the sixteen waiting ones stay intact.
    if (fifo_level(d) < 16) {
        d->fifo[d->write_idx & 15] = val;
        d->write_idx = (int)((unsigned)d->write_idx + 1);
    }
}

void dss_write_ctrl(uint8_t, void *) {}

uint8_t dss_read_status(void *p)
{
    return fifo_level(static_cast<dss_t *>(p)) >= 16 ? 0x40 : 0;
}

void dss_get_buffer(int32_t *buffer, int len, void *p)
{
    auto *d = static_cast<dss_t *>(p);
    if (std::find(dss_live.begin(), dss_live.end(), d) == dss_live.end())
        return;
    len = std::clamp(len, 0, DSS_SAMPLES);
    dss_update(d, std::max(sound_pos_global, len));
    for (int i = 0; i < len; i++) {
        float x = d->buffer[i];
        // Second-order low-pass. The coefficients give a gain of about 1 for a constant level.
        float y = 0.0335683710873127f * x + 0.0671367421746254f * dss_filter.x1 +
                  0.0335683710873127f * dss_filter.x2 + 1.4189826250076294f * dss_filter.y1 -
                  0.5532698631286621f * dss_filter.y2;
        // The older history takes its value before the newer one is overwritten.
        dss_filter.x2 = dss_filter.x1;
        dss_filter.x1 = x;
        dss_filter.y2 = dss_filter.y1;
        dss_filter.y1 = y;
        int16_t s = (int16_t)(int32_t)y;
        buffer[i * 2] += s;
        buffer[i * 2 + 1] += s;
    }
    d->pos = 0;
}

const lpt_device_t dss_device = {
    {"Disney Sound Source", 0, dss_init, dss_close, nullptr, nullptr, nullptr, nullptr, nullptr},
    dss_write_data,
    dss_write_ctrl,
    dss_read_status,
};
