/*
 * Turns bytes written to the parallel port into sound by holding each value until the next one
 * arrives. A data write first fills the buffer up to the current sound position with the old
 * value, then stores the new one; the mixer handler completes the buffer, filters it and adds it
 * to the mix. The mono and stereo devices share this code and differ in is_stereo. dac_live
 * records which instances exist, because the mixer may still call the handler of a closed one.
 */
#include "sound/lpt_dac.h"

#include "sound/sound.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int DAC_SAMPLES = 4800;

struct lpt_dac_t {
    uint8_t dac_val_l;
    uint8_t dac_val_r;
    int is_stereo;
    int channel;
    int16_t buffer[2][DAC_SAMPLES];
    int pos;
};

// DC-blocking high-pass history per channel, shared by every DAC.
struct dac_filter_t {
    float x_prev[2];
    float y_prev[2];
};
dac_filter_t dac_filter;

// Instances alive; a mixer handler of a closed DAC is left in the list until the sound reset.
std::vector<lpt_dac_t *> dac_live;

inline int16_t to_sample(uint8_t v)
{
    // The midpoint 0x80 becomes 0; 0 becomes -8192 and 255 becomes 8128.
    return (int16_t)((v - 128) * 64);
}

void dac_update(lpt_dac_t *d, int target)
{
    target = std::min(target, DAC_SAMPLES);
    int16_t l = to_sample(d->dac_val_l), r = to_sample(d->dac_val_r);
    for (; d->pos < target; d->pos++) {
        d->buffer[0][d->pos] = l;
        d->buffer[1][d->pos] = r;
    }
}

void *dac_create(int stereo)
{
    auto *d = new lpt_dac_t{};
    d->is_stereo = stereo;
    d->dac_val_l = d->dac_val_r = 0x80;
    dac_live.push_back(d);
    sound_add_handler(dac_get_buffer, d);
    return d;
}

} // namespace

void *dac_init(const device_t *info)
{
    return dac_create(0);
}

void *dac_stereo_init(const device_t *info)
{
    return dac_create(1);
}

void dac_close(void *p)
{
    auto *d = static_cast<lpt_dac_t *>(p);
    // Must come off the list before the delete: dac_get_buffer looks for the pointer there before
    // it touches the instance.
    std::erase(dac_live, d);
    delete d;
}

void dac_write_data(uint8_t val, void *p)
{
    auto *d = static_cast<lpt_dac_t *>(p);
    // The old value lasted up to now; the new one starts here.
    dac_update(d, sound_pos_global);
    if (!d->is_stereo)
        d->dac_val_l = d->dac_val_r = val;
    else if (d->channel)
        d->dac_val_r = val;
    else
        d->dac_val_l = val;
}

void dac_write_ctrl(uint8_t val, void *p)
{
    auto *d = static_cast<lpt_dac_t *>(p);
    // Bit 0 picks the channel for the following data writes: 1 is right, 0 is left.
    if (d->is_stereo)
        d->channel = val & 1;
}

uint8_t dac_read_status(void *)
{
    return 0;
}

void dac_get_buffer(int32_t *buffer, int len, void *p)
{
    auto *d = static_cast<lpt_dac_t *>(p);
    if (std::find(dac_live.begin(), dac_live.end(), d) == dac_live.end())
        return;
    len = std::clamp(len, 0, DAC_SAMPLES);
    // Fills at least len samples, so the loop below does not mix leftovers of the previous buffer.
    dac_update(d, std::max(sound_pos_global, len));
    for (int i = 0; i < len; i++) {
        for (int ch = 0; ch < 2; ch++) {
            float x = d->buffer[ch][i];
            // A constant level cancels out in the x terms and y shrinks by 0.9987 per sample, so a
            // DAC resting at any value fades to silence.
            float y = 0.999011218547821f * x - 0.999011218547821f * dac_filter.x_prev[ch] +
                      0.9986918568611145f * dac_filter.y_prev[ch];
            dac_filter.x_prev[ch] = x;
            dac_filter.y_prev[ch] = y;
            buffer[i * 2 + ch] = (int32_t)((float)buffer[i * 2 + ch] + y);
        }
    }
    d->pos = 0;
}

const lpt_device_t lpt_dac_device = {
    {"LPT DAC / Covox Speech Thing", 0, dac_init, dac_close, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    dac_write_data,
    dac_write_ctrl,
    dac_read_status,
};

const lpt_device_t lpt_dac_stereo_device = {
    {"Stereo LPT DAC", 0, dac_stereo_init, dac_close, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    dac_write_data,
    dac_write_ctrl,
    dac_read_status,
};
