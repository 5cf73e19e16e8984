#pragma once
// AY-3-8910 programmable sound generator: three square-wave tone channels, a 17-bit noise
// generator and a 16-step envelope generator, the chip's logarithmic DAC, per-channel panning,
// band-limited conversion to the output rate and DC removal.
//
// The generators step at clock / 8 (one "tick"): a tone output toggles every `period` ticks
// (a full wave of 16 x period clocks), the noise register shifts every 2 x period ticks and the
// envelope moves one step every 2 x period ticks (a 16-step ramp in 256 x period clocks).
// Periods of 0 count as 1.
#include <cstdint>

#include "sound/snd_resample.h"

struct ay8910_t {
    int32_t type;        // 0: AY-3-8910 (the only one)
    double clock;        // input clock in Hz
    int32_t sample_rate; // output rate
    // Per channel: what the registers set, and the tone generator.
    int32_t tone_period[3];
    int32_t tone_off[3], noise_off[3], envelope_on[3];
    int32_t volume[3];
    double pan[3]; // 0 left .. 1 right
    int32_t pan_equal_power[3];
    double pan_left[3], pan_right[3];
    int32_t tone_counter[3], tone_out[3];
    // Noise generator.
    int32_t noise_period, noise_counter, noise_prescale;
    uint32_t noise_lfsr; // 17 bits; the output is bit 0
    // Envelope generator.
    int32_t envelope_period, envelope_shape;
    int32_t envelope_counter, envelope_prescale;
    int32_t envelope_step;    // 0..15 within the current ramp
    int32_t envelope_attack;  // the current ramp rises
    int32_t envelope_holding; // the envelope has stopped at its final level
    // Output.
    snd_resampler_t rs;
    double dc_left, dc_right; // running means removed by ay8910_remove_dc
    double left, right;       // the chip's current output at the output rate, about -1 .. +1
};

// The DAC: the output amplitude of each 4-bit level, 0 for level 0 and 1.0 for level 15,
// 3 dB apart.
extern const double ay8910_dac[16];

void ay8910_configure(ay8910_t *psg, int type, double clock, int sample_rate);
// pan 0 is left, 1 right; equal_power chooses the cos/sin law over the linear one.
void ay8910_set_pan(ay8910_t *psg, int c, double pan, int equal_power);
void ay8910_set_tone(ay8910_t *psg, int c, int period);
void ay8910_set_noise(ay8910_t *psg, int period);
void ay8910_set_mixer(ay8910_t *psg, int c, int tone_off, int noise_off, int envelope_on);
void ay8910_set_volume(ay8910_t *psg, int c, int volume);
void ay8910_set_envelope(ay8910_t *psg, int period);
// Also restarts the envelope from its first step.
void ay8910_set_envelope_shape(ay8910_t *psg, int shape);

// One generator tick (clock / 8).
void ay8910_tick(ay8910_t *psg);
// The current 4-bit envelope level.
int ay8910_envelope_level(const ay8910_t *psg);
// The output of channel c at this tick, 0 .. 1.
double ay8910_channel_output(const ay8910_t *psg, int c);
// One output sample into left / right.
void ay8910_process(ay8910_t *psg);
// Removes the DC component from left / right (call after every ay8910_process).
void ay8910_remove_dc(ay8910_t *psg);
