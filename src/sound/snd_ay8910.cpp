// AY-3-8910 generators, mixer and output stage.
#include "sound/snd_ay8910.h"

#include <cmath>

// 16 levels 3 dB apart (each a factor of 1/sqrt(2) below the next), level 0 off.
const double ay8910_dac[16] = {
    0.0,
    0.0078125,  // 2^(-7)
    0.0110485,  // 2^(-6.5)
    0.015625,   // 2^(-6)
    0.0220971,  // 2^(-5.5)
    0.03125,    // 2^(-5)
    0.0441942,  // 2^(-4.5)
    0.0625,     // 2^(-4)
    0.0883883,  // 2^(-3.5)
    0.125,      // 2^(-3)
    0.1767767,  // 2^(-2.5)
    0.25,       // 2^(-2)
    0.3535534,  // 2^(-1.5)
    0.5,        // 2^(-1)
    0.7071068,  // 2^(-0.5)
    1.0,
};

namespace {

// The running mean's weight of a new sample: a high-pass corner of about 4 Hz at 48 kHz.
constexpr double kDcWeight = 1.0 / 2048.0;

inline int at_least_1(int period)
{
    return period > 0 ? period : 1;
}

void envelope_restart(ay8910_t *psg)
{
    psg->envelope_step = 0;
    psg->envelope_attack = (psg->envelope_shape & 4) ? 1 : 0;
    psg->envelope_holding = 0;
    psg->envelope_counter = 0;
    psg->envelope_prescale = 0;
}

// The end of a 16-step ramp: bit 3 continue, bit 2 attack, bit 1 alternate, bit 0 hold. A held
// envelope keeps step 15 with the direction that gives its final level.
void envelope_ramp_done(ay8910_t *psg)
{
    const int shape = psg->envelope_shape;
    if (!(shape & 8)) { // one ramp, then silence
        psg->envelope_holding = 1;
        psg->envelope_attack = 0;
        psg->envelope_step = 15;
    } else if (shape & 1) { // hold: the ramp's last level, or the other end when alternating
        psg->envelope_holding = 1;
        if (shape & 2)
            psg->envelope_attack ^= 1;
        psg->envelope_step = 15;
    } else { // repeat, turning round when alternating
        psg->envelope_step = 0;
        if (shape & 2)
            psg->envelope_attack ^= 1;
    }
}

} // namespace

void ay8910_configure(ay8910_t *psg, int type, double clock, int sample_rate)
{
    psg->type = type;
    psg->clock = clock;
    psg->sample_rate = sample_rate > 0 ? sample_rate : 48000;
    psg->noise_lfsr = 1;
    for (int c = 0; c < 3; c++)
        ay8910_set_pan(psg, c, 0.5, 1);
    // The generators tick at clock / 8; the converter takes that down to the output rate.
    double tick_rate = clock / 8.0;
    if (tick_rate < psg->sample_rate)
        tick_rate = psg->sample_rate;
    resampler_init(&psg->rs, 2, tick_rate, psg->sample_rate);
    psg->dc_left = psg->dc_right = 0.0;
    psg->left = psg->right = 0.0;
    envelope_restart(psg);
}

void ay8910_set_pan(ay8910_t *psg, int c, double pan, int equal_power)
{
    if (pan < 0.0)
        pan = 0.0;
    if (pan > 1.0)
        pan = 1.0;
    psg->pan[c] = pan;
    psg->pan_equal_power[c] = equal_power;
    if (equal_power) {
        psg->pan_left[c] = std::cos(pan * M_PI / 2.0);
        psg->pan_right[c] = std::sin(pan * M_PI / 2.0);
    } else {
        psg->pan_left[c] = 1.0 - pan;
        psg->pan_right[c] = pan;
    }
}

void ay8910_set_tone(ay8910_t *psg, int c, int period)
{
    psg->tone_period[c] = period & 0x0FFF;
}

void ay8910_set_noise(ay8910_t *psg, int period)
{
    psg->noise_period = period & 0x1F;
}

void ay8910_set_mixer(ay8910_t *psg, int c, int tone_off, int noise_off, int envelope_on)
{
    psg->tone_off[c] = tone_off & 1;
    psg->noise_off[c] = noise_off & 1;
    psg->envelope_on[c] = envelope_on & 1;
}

void ay8910_set_volume(ay8910_t *psg, int c, int volume)
{
    psg->volume[c] = volume & 0x0F;
}

void ay8910_set_envelope(ay8910_t *psg, int period)
{
    psg->envelope_period = period & 0xFFFF;
}

void ay8910_set_envelope_shape(ay8910_t *psg, int shape)
{
    psg->envelope_shape = shape & 0x0F;
    envelope_restart(psg);
}

void ay8910_tick(ay8910_t *psg)
{
    for (int c = 0; c < 3; c++)
        if (++psg->tone_counter[c] >= at_least_1(psg->tone_period[c])) {
            psg->tone_counter[c] = 0;
            psg->tone_out[c] ^= 1;
        }
    // Noise and envelope count at clock / 16.
    if ((psg->noise_prescale ^= 1) == 0 && ++psg->noise_counter >= at_least_1(psg->noise_period)) {
        psg->noise_counter = 0;
        // 17-bit shift register, feedback from bits 0 and 3.
        const uint32_t bit = (psg->noise_lfsr ^ (psg->noise_lfsr >> 3)) & 1;
        psg->noise_lfsr = (psg->noise_lfsr >> 1) | (bit << 16);
    }
    if ((psg->envelope_prescale ^= 1) == 0 && !psg->envelope_holding &&
        ++psg->envelope_counter >= at_least_1(psg->envelope_period)) {
        psg->envelope_counter = 0;
        if (++psg->envelope_step > 15)
            envelope_ramp_done(psg);
    }
}

int ay8910_envelope_level(const ay8910_t *psg)
{
    return psg->envelope_attack ? psg->envelope_step : 15 - psg->envelope_step;
}

double ay8910_channel_output(const ay8910_t *psg, int c)
{
    const int on = (psg->tone_out[c] | psg->tone_off[c]) & ((int)(psg->noise_lfsr & 1) | psg->noise_off[c]);
    if (!on)
        return 0.0;
    return ay8910_dac[psg->envelope_on[c] ? ay8910_envelope_level(psg) : psg->volume[c]];
}

void ay8910_process(ay8910_t *psg)
{
    for (int need = resampler_need(&psg->rs); need > 0; need--) {
        ay8910_tick(psg);
        double l = 0.0, r = 0.0;
        for (int c = 0; c < 3; c++) {
            const double out = ay8910_channel_output(psg, c);
            l += out * psg->pan_left[c];
            r += out * psg->pan_right[c];
        }
        resampler_push(&psg->rs, (float)l, (float)r);
    }
    float l, r;
    resampler_pull(&psg->rs, &l, &r);
    psg->left = l;
    psg->right = r;
}

void ay8910_remove_dc(ay8910_t *psg)
{
    psg->dc_left += (psg->left - psg->dc_left) * kDcWeight;
    psg->dc_right += (psg->right - psg->dc_right) * kDcWeight;
    psg->left -= psg->dc_left;
    psg->right -= psg->dc_right;
}
