#pragma once
// The EMU8000's effect processors: a reverb (an input damper, six damped comb filters and two
// delay-line tails with two allpass diffusers each) and a chorus (two modulated, interpolated
// delay taps). Both read a send bus of the current block and add into the chip's stereo buffer.
#include <cstdint>

constexpr int EMU8K_REVERB_LINE = 7744;   // samples of storage in each reverb delay line
constexpr int EMU8K_CHORUS_LINE = 16384;  // samples of storage in each chorus tap

struct emu8k_delay_t {
    int32_t index;
    int32_t buf[EMU8K_REVERB_LINE];
    float gain;
    float feedback;
    float damp1;
    float damp2;
    int32_t length;      // samples in use, at most EMU8K_REVERB_LINE
    int32_t filterstore;
};

struct emu8k_reverb_t {
    int16_t output_level;
    int16_t tail_level;
    uint8_t split;       // 1: combs 2 and 4 feed the left side, the others the right
    uint8_t input_level;
    emu8k_delay_t comb[6];
    emu8k_delay_t diffuser[4];  // 0 and 1 on the left tail, 2 and 3 on the right
    emu8k_delay_t tail_left;
    emu8k_delay_t tail_right;
    emu8k_delay_t damper;       // uses only damp1, damp2 and filterstore
};

struct emu8k_chorus_t {
    int32_t index;       // write position, 0 .. EMU8K_CHORUS_LINE - 1
    int32_t feedback;
    int32_t delay;       // samples
    double depth;
    double extra_delay;  // extra delay of the right tap
    uint64_t speed;      // 16.32 LFO step per sample
    uint64_t phase;
    int32_t buf_left[EMU8K_CHORUS_LINE];
    int32_t buf_right[EMU8K_CHORUS_LINE];
};

struct emu8k_t;

// Process count samples of a send bus and add them to count interleaved stereo frames.
void emu8k_work_reverb(int32_t *reverb_in, int32_t *buffer, emu8k_reverb_t *reverb, int count);
void emu8k_work_chorus(int32_t *chorus_in, int32_t *buffer, emu8k_chorus_t *chorus, int count);

// Single steps of the reverb: a damped comb (returns the line's output, feeds it in), an
// allpass diffuser, a tail (stores in, returns its output through both diffusers) and the
// input damper.
int32_t emu8k_reverb_comb_work(emu8k_delay_t *comb, float in);
int32_t emu8k_reverb_diffuser_work(emu8k_delay_t *diffuser, int32_t in);
int32_t emu8k_reverb_tail_work(emu8k_delay_t *tail, emu8k_delay_t *diffusers, int32_t in);
int32_t emu8k_reverb_damper_work(emu8k_delay_t *damper, int32_t in);

// Default line lengths and diffuser feedbacks of a new chip.
void emu8k_reverb_defaults(emu8k_reverb_t *reverb);
// Decodes the effect-program word just stored in init<row>[voice] (row 1-4) into reverb and
// chorus parameters; nothing while init1[0] holds 3FFh.
void emu8k_effect_decode(emu8k_t *emu8k, int row, int voice);
// The high words of hwcf4 (chorus right-tap delay) and hwcf5 (chorus rate in millihertz).
void emu8k_effect_hwcf4(emu8k_t *emu8k);
void emu8k_effect_hwcf5(emu8k_t *emu8k);

// Sine over one 65,536-entry period, the chorus LFO.
extern double chortable[65536];
