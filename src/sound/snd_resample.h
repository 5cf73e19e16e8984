#pragma once
// Band-limited rate conversion for the sound chips that run at their own clock (SID, AY-3-8910):
// the chip pushes samples at its rate, the card pulls them at 48 kHz through a Kaiser-windowed
// sinc low-pass (passband to 20 kHz, stopband from 28 kHz), so tones above half the output rate
// do not fold back as audible aliases.
#include <cstdint>

#define RESAMPLE_PHASES 128  // kernel phases per input sample
#define RESAMPLE_MAX_TAPS 256 // longest kernel, in input samples
#define RESAMPLE_HIST 4096    // input samples held per channel

struct snd_resampler_t {
    int channels;          // 1 or 2
    int taps;              // kernel length in input samples (even)
    double step;           // input samples per output sample
    double pos;            // time of the next output sample, in input samples from hist[..][0]
    int n;                 // input samples held
    const float *kernel;   // RESAMPLE_PHASES rows of `taps` coefficients, owned by the table cache
    float hist[2][RESAMPLE_HIST];
};

// From in_rate to out_rate (in_rate must be at least out_rate); the history starts silent.
void resampler_init(snd_resampler_t *r, int channels, double in_rate, double out_rate);
// Input samples still needed before resampler_pull can produce the next output sample.
int resampler_need(const snd_resampler_t *r);
void resampler_push(snd_resampler_t *r, float left, float right = 0.0f);
// The next output sample (channel 1 into *right when there are two); resampler_need must be 0.
void resampler_pull(snd_resampler_t *r, float *left, float *right = nullptr);

// Saturates a mixed sample to the 16-bit range.
inline int16_t sound_sat16(double v)
{
    return v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : (int16_t)v;
}
