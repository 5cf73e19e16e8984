// EMU8000 wavetable synthesiser: 32 voices over a 24-bit word address space of sound ROM and
// on-board RAM, with cubic interpolation, a resonant low-pass filter, two envelopes, two LFOs,
// pan and effect sends. Renders lazily at 44.1 kHz into the chip's own buffer.
#include "sound/snd_emu8k.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/io.h"
#include "core/log.h"
#include "core/rom.h"
#include "sound/sound.h"

// Port writes select a register and voice through the pointer at 0xE02, and later data accesses
// act on that selection. emu8k_outw first calls emu8k_update to render up to the current moment,
// so a change is heard from the right sample onward. render_voice mixes one voice over the whole
// pending span, stepping its envelopes and LFOs after each output sample to set the targets for
// the next; the effects then run over the summed sends. emu8k_init must come first, because it
// fills the page map and the lookup tables. Those tables and the two DMA flags are globals, not
// part of emu8k_t.
int32_t random_helper;
// Each holds 0 or 0x8000, ORed into bit 15 when the high half of a stream address is read, and
// cleared by that read.
int32_t dmareadbit, dmawritebit;

// Pitch to sample step in 32.32 fixed point, 4,096 entries per octave. Entry 0xE000 is exactly
// 1.0, and shifted right by 18 it becomes the 16-bit pitch target 0x4000.
uint64_t freqtable[65536];
// Register attenuation to linear volume, about 0.375 dB per step, so 16 steps roughly halve the
// volume.
int32_t attentable[256];
// Attenuation on the 21-bit scale shifted right by 5, to linear volume; 65,536 steps span about 96
// dB.
int32_t env_vol_db_to_vol_target[65537];
// The inverse direction, used for the attack: linear level to attenuation, about 4,096 per
// halving. It has 65,537 entries because a finished attack level of 0x200000, shifted right by 5,
// gives index 65536.
int32_t env_vol_amplitude_to_db[65537];
// Bends the linear attack ramp of the modulation envelope into log2(1 + x), with 65,536 standing
// for full height.
int32_t env_mod_hertz_to_octave[65537];
int32_t env_attack_to_samples[128];
// Step per output sample on the 21-bit scale. Code 127 moves 2,162 per sample and crosses the full
// 0x200000 in about 970 samples; code 0 does not move at all.
const int32_t env_decay_to_dbs_or_oct[128] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    16,   17,   18,   19,   20,   20,   21,   22,   23,   24,   25,   27,   28,   29,   30,   32,
    33,   34,   36,   38,   39,   41,   43,   45,   49,   51,   53,   55,   58,   60,   63,   66,
    69,   72,   75,   78,   82,   85,   89,   93,   97,   102,  106,  111,  116,  121,  126,  132,
    138,  144,  150,  157,  164,  171,  179,  186,  195,  203,  212,  222,  232,  243,  253,  264,
    276,  288,  301,  315,  328,  342,  358,  374,  390,  406,  425,  444,  466,  485,  506,  528,
    553,  580,  602,  634,  660,  689,  721,  755,  780,  820,  849,  897,  932,  970,  1012, 1057,
    1106, 1160, 1219, 1285, 1321, 1399, 1441, 1534, 1585, 1640, 1698, 1829, 1902, 1981, 2068, 2162};
// A triangle between -32768 and 32768 that starts at 0 and rises, so an LFO whose phase has just
// been reset adds no offset.
int32_t lfotable[65536];
// Phase step per sample for a 48-bit phase whose top 16 bits index lfotable.
uint64_t lfofreqtospeed[256];
// Indexed by resonance, then cutoff: input gain, pole feedback and resonance feedback, each scaled
// by 2^24.
int32_t filt_coeffs[16][256][3];
// Weights for four neighbouring samples at 1,024 fractional positions between the second and the
// third.
float cubic_table[1024][4];

namespace {

constexpr uint32_t ROM_WORDS = 0x80000;   // 1 MB
// One entry of the page map covers this many words: the low 16 address bits index inside a page
// and the upper 8 choose it.
constexpr uint32_t PAGE_WORDS = 0x10000;
constexpr uint32_t RAM_BASE = 0x200000;
// 28,672 KB is 0xE00000 words, which from RAM_BASE reaches exactly the end of the 24-bit address
// space.
constexpr int MAX_RAM_KB = 28672;

void build_tables()
{
    // Pitch 0 means a stopped voice, where the formula would still give a small step.
    freqtable[0] = 0;
    for (int k = 1; k < 65536; k++)
        freqtable[k] = uint64_t(std::exp2((k - 57344) / 4096.0) * 4294967296.0);
    for (int k = 0; k < 255; k++)
        attentable[k] = int32_t(65535.0 / std::pow(1.044116851698123, k));
    // The formula would leave about 1 here; the last step has to be true silence.
    attentable[255] = 0;
    for (int k = 0; k < 65535; k++)
        env_vol_db_to_vol_target[k] = int32_t(65535.0 / std::pow(1.0001692397, k));
    env_vol_db_to_vol_target[65535] = env_vol_db_to_vol_target[65536] = 0;
    // The logarithm of 0 is undefined, so zero level is pinned to the largest attenuation.
    env_vol_amplitude_to_db[0] = 0xFFFF;
    for (int k = 1; k <= 65536; k++)
        env_vol_amplitude_to_db[k] = k >= 65533 ? 0 : int32_t(std::log10(k / 65535.0) * -13606.428576852799);
    env_mod_hertz_to_octave[0] = 0;
    for (int k = 1; k <= 65535; k++)
        env_mod_hertz_to_octave[k] = int32_t(std::log2(1.0 + k / 65536.0) * 65536.0);
    env_mod_hertz_to_octave[65536] = 0x10000;
    // Code 0 means no attack. The register writers turn it into a rate of 0, and first_env_state
    // then leaves the envelope off.
    env_attack_to_samples[0] = 0;
    for (int t = 1; t < 128; t++) {
        // Two curves: 11878 / t milliseconds below code 32, exponential from there on. Code 1
        // lasts about 11.9 s, code 32 is 360 ms and code 127 is about 5.9 ms.
        const float ms = t < 32 ? float(11878.0 / t) : float(std::exp((t - 32) / -23.083120654223414) * 360.0);
        env_attack_to_samples[t] = int32_t(double(ms) * 44.1);
    }
    for (int k = 0; k < 65536; k++) {
        // The quarter-cycle offset makes entry 0 zero: b = 0x4000 gives 2 * 0x4000 - 0x8000 = 0,
        // and k = 0x4000 gives the peak of 32768.
        const int b = (k + 0x4000) & 0xFFFF;
        lfotable[k] = b > 0x7FFF ? 0x18000 - 2 * b : 2 * b - 0x8000;
    }
    // Frequencies run from 0.01 Hz in steps of 0.042 Hz, so code 255 is about 10.7 Hz.
    double f = 0.01;
    for (int k = 0; k < 256; k++) {
        lfofreqtospeed[k] = uint64_t(f * 65536.0 / 44100.0 * 4294967296.0);
        f += 0.042;
    }
    for (int k = 0; k < 65536; k++)
        chortable[k] = std::sin(k * M_PI / 32768.0);
    for (int q = 0; q < 16; q++) {
        // Resonance 0 gives r = 0 and so no feedback around the filter; resonance 15 gives 0.75.
        const float r = float((1.0 - std::exp2(-q * 24.0 / 90.0)) * 0.8);
        for (int i = 0; i < 256; i++) {
            // Cutoff rises geometrically from 125 Hz at index 0 to about 7.9 kHz at index 255.
            const double freq = 125.0 * std::pow(1.016378315, i);
            const float F = float(std::sin(2.0 * M_PI * freq / 44100.0));
            const float G = 1.0f - F;
            const float N = F * 0.8f * G + F;
            filt_coeffs[q][i][0] = int32_t(N * 16777216.0f);
            filt_coeffs[q][i][1] = int32_t((2.0f * N - 1.0f) * 16777216.0f);
            filt_coeffs[q][i][2] = int32_t(((G * 5.6f * G + F) * (G * 0.5f) + 1.0f) * r * 16777216.0f);
        }
    }
    for (int i = 0; i < 1024; i++) {
        // Catmull-Rom weights, which sum to 1. At x = 0 they are 0, 1, 0, 0, so the second sample
        // passes unchanged; at x = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
        const float x = float(i) / 1024.0f, x2 = x * x, x3 = x2 * x;
        cubic_table[i][0] = -0.5f * x3 + x2 - 0.5f * x;
        cubic_table[i][1] = 1.5f * x3 - 2.5f * x2 + 1.0f;
        cubic_table[i][2] = -1.5f * x3 + 2.0f * x2 + 0.5f * x;
        cubic_table[i][3] = 0.5f * x3 - 0.5f * x2;
    }
}

// Needs no bounds or null test because emu8k_init points each of the 256 pages at ROM, RAM or a
// page of zeros. Callers keep addr within 24 bits.
inline int16_t mem_read(const emu8k_t *e, uint32_t addr)
{
    return e->mem[(addr >> 16) & 0xFF][addr & 0xFFFF];
}

void ram_write(emu8k_t *e, uint32_t addr, uint16_t val)
{
    addr &= 0xFFFFFF;
    // ROM addresses, and the last 32 words of the address space (from 0xFFFFE0), are not writable.
    if (!e->ram || addr < RAM_BASE || addr - RAM_BASE > 0xDFFFDF)
        return;
    const uint32_t words = e->ram_end_addr - RAM_BASE;
    if (!words)
        return;
    // Writes past the fitted memory wrap around. With 512 KB (0x40000 words), address 0x240000
    // lands on word 0.
    e->ram[(addr - RAM_BASE) % words] = int16_t(val);
}

// A stream read gives the word fetched by the previous read, then prefetches the next.
uint16_t stream_read(emu8k_t *e, uint32_t *addr, uint16_t *prefetched)
{
    // The prefetch makes reads lag by one: after the address is changed, the first read still
    // gives the older word and the second gives the word at the new address.
    const uint16_t ret = *prefetched;
    *prefetched = uint16_t(mem_read(e, *addr));
    *addr = (*addr + 1) & 0xFFFFFF;
    return ret;
}

// Envelope and LFO delays count down in units of 32 samples. 0x7FFF waits 32 samples, 0 waits
// 1,048,576 (about 24 s), and a set bit 15 means no delay.
inline int32_t delay_of(uint16_t val)
{
    return (val & 0x8000) ? 0 : (0x8000 - (val & 0x7FFF)) * 32;
}

// Maps a signed byte to -16384..16384. The separate divisors let both -128 and 127 reach full
// depth.
inline int16_t depth_of(uint8_t b)
{
    const int v = int8_t(b);
    return int16_t(v < 0 ? v * 16384 / 128 : v * 16384 / 127);
}

inline uint16_t lo16(uint32_t v) { return uint16_t(v & 0xFFFF); }
inline uint16_t hi16(uint32_t v) { return uint16_t(v >> 16); }
inline void set_lo(uint32_t &r, uint16_t v) { r = (r & 0xFFFF0000u) | v; }
inline void set_hi(uint32_t &r, uint16_t v) { r = (r & 0xFFFFu) | (uint32_t(v) << 16); }

// Envelope states: 0 off, 1 delay, 2 attack, 3 hold, 5 steady, 7 stepping down to sustain, 8
// stepping up to it. With neither delay nor attack rate the envelope stays off.
inline int32_t first_env_state(int32_t delay, int32_t attack_rate)
{
    return delay ? 1 : attack_rate ? 2 : 0;
}

// Restarts from zero level but does not reload the delay and hold counters, which venv_step uses
// up as it runs; only register writes set those.
void venv_restart(emu8k_voice_t *v)
{
    v->venv_attack_level = 0;
    v->venv_state = first_env_state(v->venv_delay, v->venv_attack_rate);
}

void menv_restart(emu8k_voice_t *v)
{
    v->menv_attack_level = 0;
    v->menv_value = 0;
    v->menv_state = first_env_state(v->menv_delay, v->menv_attack_rate);
}

// Bit 7 clear turns the voice's envelope engine on, bit 15 starts the ramp to sustain, bits 8-14
// hold the sustain level and bits 0-6 the decay code.
void write_venv_susdec(emu8k_t *e, emu8k_voice_t *v, uint16_t val)
{
    v->venv_susdec_reg = val;
    const int32_t on = (val & 0x80) ? 0 : 1;
    // Only the change from off to on triggers the voice; rewriting the register during a note does
    // not restart it.
    if (on && !v->env_on) {
        // Sets the bit render_voice tests before mixing, so triggering a voice also opens the
        // output. The other bits of hwcf3 are cleared.
        e->hwcf3 = 4;
        v->lfo1_phase = v->lfo2_phase = 0;
        // Bit 15 of an attack/hold register holds that envelope back from this trigger.
        if (!(v->venv_atkhld_reg & 0x8000))
            venv_restart(v);
        if (!(v->menv_atkhld_reg & 0x8000))
            menv_restart(v);
    }
    v->env_on = on;
    // The register holds a level but venv_sustain is an attenuation, hence the inversion: 127
    // gives 0 and 0 gives 0x200000, which is silence.
    v->venv_sustain = (127 - ((val >> 8) & 0x7F)) * 0x200000 / 127;
    v->venv_decay_rate = env_decay_to_dbs_or_oct[val & 0x7F];
    if (val & 0x8000) {
        // Up to the end of hold, the current loudness may exist only as a linear attack level.
        // Converting it first lets the ramp start from where the envelope is now, without a jump.
        if (v->venv_state >= 1 && v->venv_state <= 3)
            v->venv_atten = std::min(env_vol_amplitude_to_db[v->venv_attack_level >> 5] << 5, 0x200000);
        // The ramp can go either way. From attenuation 0 towards sustain level 0 it is state 8,
        // adding attenuation until the voice is silent.
        v->venv_state = v->venv_atten < v->venv_sustain ? 8 : 7;
    }
}

// Unlike the volume envelope, this one works in height rather than attenuation, so sustain 127
// maps to 0x200000 without inversion. It does not touch env_on, which belongs to the volume
// register alone.
void write_menv_susdec(emu8k_voice_t *v, uint16_t val)
{
    v->menv_susdec_reg = val;
    v->menv_sustain = ((val >> 8) & 0x7F) * 0x200000 / 127;
    v->menv_decay_rate = env_decay_to_dbs_or_oct[val & 0x7F];
    if (val & 0x8000) {
        if (v->menv_state >= 1 && v->menv_state <= 3)
            v->menv_value = std::min(env_mod_hertz_to_octave[v->menv_attack_level >> 5] << 5, 0x1FFFFF);
        v->menv_state = v->menv_value < v->menv_sustain ? 8 : 7;
    }
}

void write_venv_atkhld(emu8k_voice_t *v, uint16_t val)
{
    v->venv_atkhld_reg = val;
    v->venv_attack_samples = env_attack_to_samples[val & 0x7F];
    // The rate is what crosses 0x200000 in the wanted time: code 32 is 15,876 samples, giving 132
    // per sample. The test avoids dividing by the zero of code 0.
    v->venv_attack_rate = v->venv_attack_samples ? 0x200000 / v->venv_attack_samples : 0;
    // Hold is inverted and in units of 4,096 samples: 127 means none, 0 means 520,192 samples
    // (about 11.8 s).
    v->venv_hold = (127 - ((val >> 8) & 0x7F)) * 4096;
    // With bit 15 clear, writing to a running voice retriggers it at once. The hold time is set
    // above, so the restart uses the new one.
    if (!(val & 0x8000) && v->env_on) {
        v->lfo1_phase = v->lfo2_phase = 0;
        venv_restart(v);
    }
}

// Same layout and trigger rule as the volume envelope's register, but a restart from here leaves
// the LFO phases alone.
void write_menv_atkhld(emu8k_voice_t *v, uint16_t val)
{
    v->menv_atkhld_reg = val;
    v->menv_attack_samples = env_attack_to_samples[val & 0x7F];
    v->menv_attack_rate = v->menv_attack_samples ? 0x200000 / v->menv_attack_samples : 0;
    v->menv_hold = (127 - ((val >> 8) & 0x7F)) * 4096;
    if (!(val & 0x8000) && v->env_on)
        menv_restart(v);
}

void write_cutatt(emu8k_voice_t *v, uint16_t val)
{
    const int lo = val & 0xFF, hi = val >> 8;
    // Ignores a full-volume write to a silent voice whose envelope engine is off and whose pitch
    // is 0. Otherwise vol_target would become 65535 with no envelope to bring it down again. The
    // stored register value is left unchanged too.
    if (lo == 0 && v->cur_vol == 0 && v->vol_target == 0 && v->venv_susdec_reg == 0x0080 &&
        v->init_pitch == 0)
        return;
    v->init_cutatt = val;
    v->init_atten = lo * 0x200000 / 255;
    v->vol_target = uint16_t(attentable[lo]);
    v->init_cutoff = hi * 0x200000 / 255;
    // Full scale needs its own case: 0x200000 >> 5 is 0x10000, which would wrap to 0 in 16 bits
    // and close the filter instead of opening it.
    v->cutoff_target = hi == 0xFF ? 0xFFFF : uint16_t(v->init_cutoff >> 5);
}

// The printed register number is in the pointer register's layout: register 1 with voice 27 shows
// as 3B.
void log_unknown_read(uint16_t port, int reg, int voice)
{
    pclog_limited("EMU8K READ : Unknown register read: %04X-%02X(%d/%d) \n", port, (reg << 5) | voice, reg,
                  voice);
}

void log_unknown_write(uint16_t port, int reg, int voice, uint16_t val)
{
    pclog_limited("EMU8K WRITE: Unknown register write: %04X-%02X(%d/%d): %04X \n", port, (reg << 5) | voice,
                  reg, voice, val);
}

// Removes the 2^24 coefficient scale and limits the result. Samples enter the filter as 24-bit
// values, so the limit of 2^24 leaves a factor of two above full scale.
inline int64_t filt_r(int64_t p)
{
    return std::clamp<int64_t>(p >> 24, -(int64_t(1) << 24), int64_t(1) << 24);
}

// The volume envelope's step; returns the attenuation on the 21-bit scale.
int32_t venv_step(emu8k_voice_t *v)
{
    int32_t att;
    switch (v->venv_state) {
    case 1:
        if (v->venv_delay-- <= 1) {
            v->venv_state = 2;
            v->venv_delay = 0;
        }
        // Full attenuation during the delay, returned without adding init_atten.
        return 0x1FFFFF;
    case 2:
        v->venv_attack_level += v->venv_attack_rate;
        if (v->venv_attack_level >= 0x200000) {
            v->venv_attack_level = 0x200000;
            v->venv_atten = 0;
            // Without a hold time the decay begins at once. State 8 is the decay here because the
            // value is an attenuation and grows as the sound fades.
            v->venv_state = v->venv_hold ? 3 : 8;
        }
        att = env_vol_amplitude_to_db[v->venv_attack_level >> 5] << 5;
        break;
    case 3:
        if (v->venv_hold-- <= 1)
            v->venv_state = 8;
        att = v->venv_atten;
        break;
    case 5:
        att = v->venv_atten;
        break;
    // Attenuation falls in this state, so the voice gets louder; it is reached when a register
    // write asks for a sustain louder than the present level.
    case 7:
        v->venv_atten -= v->venv_decay_rate;
        if (v->venv_atten <= v->venv_sustain) {
            v->venv_atten = v->venv_sustain;
            v->venv_state = 5;
        }
        att = v->venv_atten;
        break;
    case 8:
        v->venv_atten += v->venv_decay_rate;
        if (v->venv_atten >= v->venv_sustain) {
            v->venv_atten = v->venv_sustain;
            v->venv_state = 5;
        }
        att = v->venv_atten;
        break;
    default:
        return 0x1FFFFF;
    }
    // The sum can exceed the 21-bit scale; render_voice clamps it after adding tremolo.
    return att + v->init_atten;
}

// Works on height, so the directions are the reverse of venv_step: state 7 is the usual decay
// after attack or hold, state 8 a rise.
void menv_step(emu8k_voice_t *v)
{
    switch (v->menv_state) {
    case 1:
        if (v->menv_delay-- <= 1) {
            v->menv_state = 2;
            v->menv_delay = 0;
        }
        break;
    case 2:
        v->menv_attack_level += v->menv_attack_rate;
        if (v->menv_attack_level >= 0x200000) {
            v->menv_attack_level = v->menv_value = 0x200000;
            v->menv_state = v->menv_hold ? 3 : 7;
        } else {
            v->menv_value = env_mod_hertz_to_octave[v->menv_attack_level >> 5] << 5;
        }
        break;
    case 3:
        if (v->menv_hold-- <= 1)
            v->menv_state = 7;
        break;
    case 7:
        v->menv_value -= v->menv_decay_rate;
        if (v->menv_value <= v->menv_sustain) {
            v->menv_value = v->menv_sustain;
            v->menv_state = 5;
        }
        break;
    case 8:
        v->menv_value += v->menv_decay_rate;
        if (v->menv_value >= v->menv_sustain) {
            v->menv_value = v->menv_sustain;
            v->menv_state = 5;
        }
        break;
    default:
        break;
    }
}

// While the delay runs the phase stands still; since a trigger resets it to 0, the LFO contributes
// nothing until the delay ends.
inline int32_t lfo_step(int32_t &delay, uint64_t &phase, uint64_t speed)
{
    if (delay)
        delay--;
    else
        phase = (phase + speed) & 0xFFFFFFFFFFFFull;
    return lfotable[(phase >> 32) & 0xFFFF];
}

// Adds into buffers that emu8k_update has cleared for this span, then stores the play position
// back for the registers.
void render_voice(emu8k_t *e, emu8k_voice_t *v, int from, int to)
{
    const bool audible_chip = (e->hwcf3 & 4) != 0;
    const int chorus_send = int(v->csl >> 24);
    for (int j = from; j < to; j++) {
        // A silent voice skips sample fetching and filtering, but its envelopes, position and
        // volume slew below still advance, so it can become audible again.
        if (v->cur_vol) {
            const uint32_t a = uint32_t(v->position >> 32);
            // The top 10 bits of the fraction choose the weights: a fraction of 0x80000000 gives
            // row 512, halfway.
            const float *w = cubic_table[(uint32_t(v->position) >> 16) >> 6];
            const float s0 = mem_read(e, a & 0xFFFFFF), s1 = mem_read(e, (a + 1) & 0xFFFFFF);
            const float s2 = mem_read(e, (a + 2) & 0xFFFFFF), s3 = mem_read(e, (a + 3) & 0xFFFFFF);
            int64_t s = int64_t(((s0 * w[0] + s1 * w[1]) + s2 * w[2]) + s3 * w[3]);

            // The filter is bypassed only when it is fully open and has no resonance.
            if (v->filter_q || v->cur_cutoff != 0xFFFF) {
                const int32_t *c = filt_coeffs[v->filter_q & 15][v->cur_cutoff >> 8];
                // Raises the sample to 24 bits and subtracts resonance feedback taken from the
                // fourth stage's previous output.
                const int64_t in = s * 256 - ((c[2] * v->filt_y4) >> 24);
                // Four one-pole stages in series. Each needs its predecessor's new and previous
                // output, so the filt_y fields are stored only after y4 is known; updating filt_y1
                // earlier would count the new value twice in y2.
                const int64_t y1 = filt_r(c[0] * (in + v->filt_prev_in) - c[1] * v->filt_y1);
                const int64_t y2 = filt_r(c[0] * (v->filt_y1 + y1) - c[1] * v->filt_y2);
                const int64_t y3 = filt_r(c[0] * (v->filt_y2 + y2) - c[1] * v->filt_y3);
                const int64_t y4 = filt_r(c[0] * (v->filt_y3 + y3) - c[1] * v->filt_y4);
                v->filt_y1 = y1;
                v->filt_y2 = y2;
                v->filt_y3 = y3;
                v->filt_y4 = y4;
                v->filt_prev_in = std::clamp<int64_t>(in, -(int64_t(1) << 24), int64_t(1) << 24);
                s = std::clamp<int64_t>(y4 >> 8, -32768, 32767);
            }

            // Bit 26 of CCCA keeps a voice out of the mix while its filter and envelopes go on
            // running.
            if (audible_chip && !(v->ccca & (1u << 26))) {
                // Volume is a fraction of 65,536 and pan a fraction of 256. A sample of 16384 at
                // volume 0x8000 gives 8192; pan 128 and 127 then give 4096 left and 4064 right.
                const int64_t m = (s * v->cur_vol) >> 16;
                e->buffer[j * 2] += int32_t((m * v->pan_left) >> 8);
                e->buffer[j * 2 + 1] += int32_t((m * v->pan_right) >> 8);
                if (v->reverb_send)
                    e->reverb_in[j] += int32_t((m * v->reverb_send) >> 8);
                if (chorus_send)
                    e->chorus_in[j] += int32_t((m * chorus_send) >> 8);
            }
        }

        // With the envelope engine off, the targets keep what the registers last wrote, which
        // gives software direct control of the voice.
        if (v->env_on) {
            int64_t att = venv_step(v);
            menv_step(v);
            const int32_t lfo1 = lfo_step(v->lfo1_delay, v->lfo1_phase, v->lfo1_speed);
            const int32_t lfo2 = lfo_step(v->lfo2_delay, v->lfo2_phase, v->lfo2_speed);
            int64_t pitch = v->init_pitch, cutoff = v->init_cutoff;
            // Full depth times full height is 16384 * 4096 >> 14 = 4096, one octave. The LFO terms
            // below also peak at one octave either way.
            if (v->menv_to_pitch)
                pitch += (int64_t(v->menv_to_pitch) * (v->menv_value >> 9)) >> 14;
            if (v->lfo1_to_pitch)
                pitch += (int64_t(v->lfo1_to_pitch) * lfo1) >> 17;
            if (v->lfo2_to_pitch)
                pitch += (int64_t(v->lfo2_to_pitch) * lfo2) >> 17;
            // At full depth the envelope sweeps the whole cutoff range (0x200000); LFO1 below
            // reaches half of it either way.
            if (v->menv_to_filter)
                cutoff += (int64_t(v->menv_to_filter) * (v->menv_value >> 9)) >> 5;
            if (v->lfo1_to_filter)
                cutoff += (int64_t(v->lfo1_to_filter) * lfo1) >> 9;
            // Full tremolo depth moves the attenuation by 262,144 either way, an eighth of the
            // scale or about 12 dB.
            if (v->lfo1_to_volume)
                att += (int64_t(v->lfo1_to_volume) * lfo1) >> 11;
            // The clamps keep the table indexes in range; 0x1FFFFF >> 5 is 65535, the entry for
            // silence.
            pitch = std::clamp<int64_t>(pitch, 0, 0xFFFF);
            att = std::clamp<int64_t>(att, 0, 0x1FFFFF);
            cutoff = std::clamp<int64_t>(cutoff, 0, 0x1FFFFF);
            v->vol_target = uint16_t(env_vol_db_to_vol_target[att >> 5]);
            v->cutoff_target = uint16_t(cutoff >> 5);
            v->pitch_target = uint16_t(freqtable[pitch] >> 18);
        }

        // Pitch 0x4000 shifted left by 18 is 2^32, one whole sample word per output sample.
        v->position += uint64_t(v->cur_pitch) << 18;
        if (v->position >= v->loop_end) {
            // Carries the overshoot and the fraction into the loop, so the pitch stays even. With
            // a loop from 1000 to 2000, position 2001.25 becomes 1001.25.
            const uint64_t ip = ((v->position >> 32) - (v->loop_end >> 32) + v->loop_start) & 0xFFFFFF;
            v->position = (ip << 32) | (v->position & 0xFFFFFFFFu);
        }
        v->cur_pitch = v->pitch_target;

        // Volume moves at most 1,024 per sample, so a full swing takes 64 samples instead of
        // clicking. Pitch and cutoff take their targets at once.
        if (v->vol_slew < v->vol_target)
            v->vol_slew = std::min<int32_t>(v->vol_slew + 1024, v->vol_target);
        else if (v->vol_slew > v->vol_target)
            v->vol_slew = std::max<int32_t>(v->vol_slew - 1024, v->vol_target);
        v->cur_vol = uint16_t(v->vol_slew);
        v->cur_cutoff = v->cutoff_target;
    }
    // CCCA reads back the live address in its low 24 bits; the top byte, with the resonance and
    // the mute bit, must survive.
    v->ccca = (v->ccca & 0xFF000000u) | uint32_t((v->position >> 32) & 0xFFFFFF);
    v->frac_reg = uint16_t(v->position >> 16);
}

} // namespace

// Expects base to decode as 0x6xx with bit 1 clear, for example 0x620, because the handlers tell
// registers apart by port & 0xF02. Missing on-board RAM is tolerated; a missing ROM file is not.
void emu8k_init(emu8k_t *emu8k, uint16_t base, int onboard_ram_kb)
{
    FILE *f = romfopen("awe32.raw", "rb");
    if (!f) {
        fatal("AWE32.RAW not found\n");
        return;
    }
    emu8k->rom = static_cast<int16_t *>(calloc(ROM_WORDS, sizeof(int16_t)));
    emu8k->empty = static_cast<int16_t *>(calloc(PAGE_WORDS, sizeof(int16_t)));
    if (!emu8k->rom || !emu8k->empty) {
        fclose(f);
        free(emu8k->rom);
        free(emu8k->empty);
        emu8k->rom = emu8k->empty = nullptr;
        fatal("EMU8K: out of memory for the sound ROM\n");
        return;
    }
    uint8_t *raw = reinterpret_cast<uint8_t *>(emu8k->rom);
    const size_t got = fread(raw, 1, ROM_WORDS * 2, f);
    fclose(f);
    if (got < ROM_WORDS * 2)
        pclog("EMU8K: awe32.raw holds only %zu of %u bytes; the rest of the ROM reads as zero\n", got,
              unsigned(ROM_WORDS * 2));
    // The file's words are little-endian; convert in place.
    for (uint32_t i = 0; i < ROM_WORDS; i++)
        emu8k->rom[i] = int16_t(raw[i * 2] | (raw[i * 2 + 1] << 8));
    // These two words at positions 3 and 4 mark an image that begins one word late. It is moved
    // down by one, with memmove because source and destination overlap, and the freed last word
    // becomes zero.
    if (uint16_t(emu8k->rom[3]) == 0x314D && uint16_t(emu8k->rom[4]) == 0x474D) {
        memmove(emu8k->rom, emu8k->rom + 1, (ROM_WORDS - 1) * sizeof(int16_t));
        emu8k->rom[ROM_WORDS - 1] = 0;
    }

    // The upper limit also keeps the RAM pages within the map: 28672 / 128 is 224 pages, and 32 +
    // 224 is 256.
    const int ram_kb = std::clamp(onboard_ram_kb, 0, MAX_RAM_KB);
    emu8k->ram = nullptr;
    emu8k->ram_end_addr = RAM_BASE;
    if (ram_kb) {
        emu8k->ram = static_cast<int16_t *>(calloc(size_t(ram_kb) * 512, sizeof(int16_t)));
        if (emu8k->ram)
            emu8k->ram_end_addr = RAM_BASE + uint32_t(ram_kb) * 512;
        else
            pclog("EMU8K: no memory for %i KB of on-board RAM; running without\n", ram_kb);
    }
    // The zero page goes in first, so that addresses without ROM or RAM read as 0; the loops below
    // then replace the pages that have real memory.
    for (int p = 0; p < 256; p++)
        emu8k->mem[p] = emu8k->empty;
    for (int p = 0; p < 8; p++)
        emu8k->mem[p] = emu8k->rom + p * PAGE_WORDS;
    // 128 KB is one page of 65,536 words, and RAM_BASE is page 32, so 512 KB occupies pages 32 to
    // 35.
    if (emu8k->ram)
        for (int p = 0; p < ram_kb / 128; p++)
            emu8k->mem[32 + p] = emu8k->ram + p * PAGE_WORDS;

    // Three groups of four ports, 0x400 apart, share the same handlers.
    io_sethandler(base, 4, emu8k_inb, emu8k_inw, nullptr, emu8k_outb, emu8k_outw, nullptr, emu8k);
    io_sethandler(uint16_t(base + 0x400), 4, emu8k_inb, emu8k_inw, nullptr, emu8k_outb, emu8k_outw, nullptr,
                  emu8k);
    io_sethandler(uint16_t(base + 0x800), 4, emu8k_inb, emu8k_inw, nullptr, emu8k_outb, emu8k_outw, nullptr,
                  emu8k);

    build_tables();

    emu8k_reverb_defaults(&emu8k->reverb);
    emu8k->hwcf1 = 0x0059;
    emu8k->hwcf2 = 0x0020;
    // Bit 2 is clear, so nothing is mixed until software sets it or a voice is triggered.
    emu8k->hwcf3 = 0;
}

// The page map points into the freed buffers, so it is cleared as well; the null ROM pointer also
// stops emu8k_update from rendering voices.
void emu8k_close(emu8k_t *emu8k)
{
    free(emu8k->rom);
    free(emu8k->ram);
    free(emu8k->empty);
    emu8k->rom = emu8k->ram = emu8k->empty = nullptr;
    for (auto &p : emu8k->mem)
        p = nullptr;
}

void emu8k_update(emu8k_t *emu8k)
{
    // The global position counts at 48 kHz: 480 there is 441 samples here. The 64-bit product
    // avoids overflow.
    int end = int(int64_t(sound_pos_global) * 44100 / 48000);
    end = std::min(end, SOUNDBUFLEN);
    const int from = std::max(emu8k->pos, 0);
    // Several register writes within one sample period render nothing new.
    if (from >= end)
        return;
    const int count = end - from;
    // Only the new span is cleared; samples rendered earlier in the buffer stay as they are.
    memset(&emu8k->buffer[from * 2], 0, sizeof(int32_t) * 2 * count);
    memset(&emu8k->chorus_in[from], 0, sizeof(int32_t) * count);
    memset(&emu8k->reverb_in[from], 0, sizeof(int32_t) * count);
    if (emu8k->rom)
        for (auto &v : emu8k->voice)
            render_voice(emu8k, &v, from, end);
    // Both effects need the finished sends of the 32 voices, and they add to the dry mix, so
    // clipping to 16 bits waits until after them.
    emu8k_work_reverb(&emu8k->reverb_in[from], &emu8k->buffer[from * 2], &emu8k->reverb, count);
    emu8k_work_chorus(&emu8k->chorus_in[from], &emu8k->buffer[from * 2], &emu8k->chorus, count);
    for (int i = from * 2; i < end * 2; i++)
        emu8k->buffer[i] = std::clamp(emu8k->buffer[i], -32768, 32767);
    // A 16-bit sample counter at 44.1 kHz, wrapping about every 1.5 s; software reads it through
    // register 1, voice 27.
    emu8k->wc = uint16_t(emu8k->wc + count);
    emu8k->pos = end;
}

uint16_t emu8k_inw(uint16_t port, void *priv)
{
    emu8k_t *e = static_cast<emu8k_t *>(priv);
    const int reg = e->cur_reg, vn = e->cur_voice;
    emu8k_voice_t *v = &e->voice[vn];
    // The mask keeps the port group and bit 1, which selects the high half or the second register
    // of a pair.
    const uint16_t kind = port & 0xF02;
    switch (kind) {
    case 0x600:
    case 0x602: {
        const bool hi = kind == 0x602;
        switch (reg) {
        case 0: return hi ? v->cur_pitch : v->frac_reg;
        case 1: return hi ? v->pitch_target : uint16_t(v->aux | (v->reverb_send << 8));
        case 2: return hi ? v->cur_vol : v->cur_cutoff;
        case 3: return hi ? v->vol_target : v->cutoff_target;
        case 4: return hi ? hi16(v->reg4) : lo16(v->reg4);
        case 5: return hi ? hi16(v->reg5) : lo16(v->reg5);
        case 6: return hi ? hi16(v->psst) : lo16(v->psst);
        default: return hi ? hi16(v->csl) : lo16(v->csl);
        }
    }
    case 0xA00:
    case 0xA02: {
        const bool p2 = kind == 0xA02;
        switch (reg) {
        case 0: return p2 ? hi16(v->ccca) : lo16(v->ccca);
        case 1:
            // Under register 1 the voice number selects chip-wide registers instead of a voice.
            switch (vn) {
            case 9: return p2 ? hi16(e->hwcf4) : lo16(e->hwcf4);
            case 10: return p2 ? hi16(e->hwcf5) : lo16(e->hwcf5);
            case 13: return p2 ? hi16(e->hwcf6) : lo16(e->hwcf6);
            case 14: return p2 ? hi16(e->hwcf7) : lo16(e->hwcf7);
            case 20:
            case 21:
            case 22:
            case 23: {
                const uint32_t a = vn == 20 ? e->smalr : vn == 21 ? e->smarr : vn == 22 ? e->smalw : e->smarw;
                if (!p2)
                    return lo16(a);
                int32_t &flag = vn < 22 ? dmareadbit : dmawritebit;
                // Bit 15 shows the flag once: after a read address is set, the high half reads as
                // 0x8021, then as 0x0021. Left and right share the flag.
                const uint16_t r = uint16_t(((a >> 16) & 0xFF) | flag);
                flag = 0;
                return r;
            }
            case 26:
                // Reading has a side effect: it advances the stream address by one word.
                return p2 ? stream_read(e, &e->smarr, &e->smrd_buffer) : stream_read(e, &e->smalr, &e->smld_buffer);
            case 27:
                if (p2)
                    return e->wc;
                break;
            case 29:
                if (!p2)
                    return uint16_t((e->hwcf1 & 0xFE) | (e->hwcf3 & 1));
                break;
            case 30:
                // Gathers bits from three registers, so the result differs from what was written.
                // With the values set by emu8k_init it is 1 from hwcf1 plus 2 from hwcf2, that is
                // 3; setting hwcf3 to 4 makes it 0x43.
                if (!p2)
                    return uint16_t((e->hwcf1 & 1) | ((e->hwcf2 >> 4) & 0x0E) | ((e->hwcf3 & 0x02) << 3) |
                                    ((e->hwcf3 & 0x08) << 2) | ((e->hwcf3 & 0x04) << 4) | ((e->hwcf3 & 0x10) << 3));
                break;
            case 31:
                if (!p2)
                    return uint16_t(e->hwcf2 & 0x1F);
                break;
            default: break;
            }
            break;
        case 2: return p2 ? e->init2[vn] : e->init1[vn];
        case 3: return p2 ? e->init4[vn] : e->init3[vn];
        case 4: return p2 ? v->venv_atkhld_reg : v->venv_delay_reg;
        case 5: return p2 ? v->lfo1_delay_reg : v->venv_susdec_reg;
        case 6: return p2 ? v->menv_atkhld_reg : v->menv_delay_reg;
        default: return p2 ? v->lfo2_delay_reg : v->menv_susdec_reg;
        }
        break;
    }
    case 0xE00:
        switch (reg) {
        case 0: return v->init_pitch;
        case 1: return v->init_cutatt;
        case 2: return v->env_heights;
        case 3: return v->lfo1_depths;
        case 4: return v->lfo1_tremfreq;
        case 5: return v->lfo2_freqdepth;
        case 6: return 0xFFFF;
        // Depends only on bit 1 of the value last written here.
        default: return (e->id & 2) ? 0xFF1E : 0x001C;
        }
    case 0xE02:
        // The counter in bits 8-12 changes on each read, while the low byte returns the current
        // selection: counter 1, register 1, voice 27 gives 0x813B.
        random_helper = (random_helper + 1) % 32;
        return uint16_t(0x8000 | (random_helper << 8) | (e->cur_reg << 5) | e->cur_voice);
    default: break;
    }
    log_unknown_read(port, reg, vn);
    return 0xFFFF;
}

void emu8k_outw(uint16_t port, uint16_t val, void *priv)
{
    emu8k_t *e = static_cast<emu8k_t *>(priv);
    // Rendering comes before the change, so samples already due still use the old register values.
    emu8k_update(e);
    const int reg = e->cur_reg, vn = e->cur_voice;
    emu8k_voice_t *v = &e->voice[vn];
    const uint16_t kind = port & 0xF02;
    switch (kind) {
    case 0x600:
    case 0x602: {
        const bool hi = kind == 0x602;
        switch (reg) {
        case 0:
            (hi ? v->cur_pitch : v->frac_reg) = val;
            return;
        case 1:
            if (hi) {
                v->pitch_target = val;
            } else {
                v->aux = uint8_t(val);
                v->reverb_send = uint8_t(val >> 8);
            }
            return;
        case 2:
            (hi ? v->cur_vol : v->cur_cutoff) = val;
            return;
        case 3:
            (hi ? v->vol_target : v->cutoff_target) = val;
            return;
        case 4: hi ? set_hi(v->reg4, val) : set_lo(v->reg4, val); return;
        case 5: hi ? set_hi(v->reg5, val) : set_lo(v->reg5, val); return;
        case 6:
            hi ? set_hi(v->psst, val) : set_lo(v->psst, val);
            // The loop start is refreshed after either half is written; pan lives in the top byte
            // and changes only with the high half.
            v->loop_start = v->psst & 0xFFFFFF;
            if (hi) {
                v->pan_left = int32_t(v->psst >> 24);
                v->pan_right = 255 - v->pan_left;
            }
            return;
        default:
            hi ? set_hi(v->csl, val) : set_lo(v->csl, val);
            // Kept in the same 32.32 form as position, so the loop test is a plain comparison.
            v->loop_end = uint64_t(v->csl & 0xFFFFFF) << 32;
            return;
        }
    }
    case 0xA00:
    case 0xA02: {
        const bool p2 = kind == 0xA02;
        switch (reg) {
        case 0:
            p2 ? set_hi(v->ccca, val) : set_lo(v->ccca, val);
            // Moves the whole-sample part and keeps the fraction. Because rendering has just
            // refreshed CCCA, writing one half combines with the live value of the other.
            v->position = (uint64_t(v->ccca & 0xFFFFFF) << 32) | (v->position & 0xFFFFFFFFu);
            if (p2)
                v->filter_q = int32_t(v->ccca >> 28);
            return;
        case 1:
            switch (vn) {
            case 9:
                // The effect is updated only on the high-half write, so the low half has to be
                // written first. The same holds for hwcf5 below.
                if (p2) {
                    set_hi(e->hwcf4, val);
                    emu8k_effect_hwcf4(e);
                } else {
                    set_lo(e->hwcf4, val);
                }
                return;
            case 10:
                if (p2) {
                    set_hi(e->hwcf5, val);
                    emu8k_effect_hwcf5(e);
                } else {
                    set_lo(e->hwcf5, val);
                }
                return;
            case 13: p2 ? set_hi(e->hwcf6, val) : set_lo(e->hwcf6, val); return;
            case 14: p2 ? set_hi(e->hwcf7, val) : set_lo(e->hwcf7, val); return;
            case 20:
            case 21:
            case 22:
            case 23: {
                uint32_t &a = vn == 20 ? e->smalr : vn == 21 ? e->smarr : vn == 22 ? e->smalw : e->smarw;
                if (p2) {
                    // Stream addresses are 24 bits wide, so only the low byte of the high half
                    // counts.
                    a = (a & 0xFFFF) | (uint32_t(val & 0xFF) << 16);
                    if (vn < 22)
                        dmareadbit = 0x8000;
                } else {
                    a = (a & 0xFF0000) | val;
                }
                return;
            }
            case 26:
                if (p2) {
                    dmawritebit = 0x8000;
                    // The address advances even when ram_write drops the word, so a stream that
                    // starts outside RAM still keeps its place.
                    ram_write(e, e->smarw, val);
                    e->smarw = (e->smarw + 1) & 0xFFFFFF;
                } else {
                    ram_write(e, e->smalw, val);
                    e->smalw = (e->smalw + 1) & 0xFFFFFF;
                }
                return;
            case 29:
                if (!p2) {
                    e->hwcf1 = val;
                    return;
                }
                break;
            case 30:
                if (!p2) {
                    e->hwcf2 = val;
                    return;
                }
                break;
            case 31:
                if (!p2) {
                    e->hwcf3 = val;
                    return;
                }
                break;
            default: break;
            }
            break;
        case 2:
            (p2 ? e->init2 : e->init1)[vn] = val;
            emu8k_effect_decode(e, p2 ? 2 : 1, vn);
            return;
        case 3:
            (p2 ? e->init4 : e->init3)[vn] = val;
            emu8k_effect_decode(e, p2 ? 4 : 3, vn);
            return;
        case 4:
            if (p2) {
                write_venv_atkhld(v, val);
            } else {
                // Loads the countdown directly without restarting the envelope, so a delay should
                // be written before the trigger.
                v->venv_delay_reg = val;
                v->venv_delay = delay_of(val);
            }
            return;
        case 5:
            if (p2) {
                v->lfo1_delay_reg = val;
                v->lfo1_delay = delay_of(val);
            } else {
                write_venv_susdec(e, v, val);
            }
            return;
        case 6:
            if (p2) {
                write_menv_atkhld(v, val);
            } else {
                v->menv_delay_reg = val;
                v->menv_delay = delay_of(val);
            }
            return;
        default:
            if (p2) {
                v->lfo2_delay_reg = val;
                v->lfo2_delay = delay_of(val);
            } else {
                write_menv_susdec(v, val);
            }
            return;
        }
        break;
    }
    case 0xE00:
        switch (reg) {
        case 0:
            v->init_pitch = val;
            // 0xE000 gives 0x4000, playback at the recorded rate. While the envelope engine runs,
            // the next rendered sample recalculates this with modulation added.
            v->pitch_target = uint16_t(freqtable[val] >> 18);
            return;
        case 1: write_cutatt(v, val); return;
        case 2:
            v->env_heights = val;
            v->menv_to_filter = depth_of(uint8_t(val));
            v->menv_to_pitch = depth_of(uint8_t(val >> 8));
            return;
        case 3:
            v->lfo1_depths = val;
            v->lfo1_to_filter = depth_of(uint8_t(val));
            v->lfo1_to_pitch = depth_of(uint8_t(val >> 8));
            return;
        case 4:
            // The low byte sets the LFO speed and the high byte its signed depth, here for tremolo
            // and below for LFO2 vibrato.
            v->lfo1_tremfreq = val;
            v->lfo1_speed = lfofreqtospeed[val & 0xFF];
            v->lfo1_to_volume = depth_of(uint8_t(val >> 8));
            return;
        case 5:
            v->lfo2_freqdepth = val;
            v->lfo2_speed = lfofreqtospeed[val & 0xFF];
            v->lfo2_to_pitch = depth_of(uint8_t(val >> 8));
            return;
        case 6: break;
        default: e->id = val; return;
        }
        break;
    case 0xE02:
        // The low five bits choose the voice and the next three the register: 0x3B selects voice
        // 27, register 1. The choice holds until the next pointer write.
        e->cur_voice = val & 0x1F;
        e->cur_reg = (val >> 5) & 7;
        return;
    default: break;
    }
    log_unknown_write(port, reg, vn, val);
}

// An odd port gives the high byte of the word below it. The full word read runs each time,
// including side effects such as advancing a stream.
uint8_t emu8k_inb(uint16_t port, void *priv)
{
    if (port & 1)
        return uint8_t(emu8k_inw(uint16_t(port & ~1), priv) >> 8);
    return uint8_t(emu8k_inw(port, priv));
}

// A byte write is passed on as a full word with the other half zero: 0x12 to an odd port writes
// 0x1200.
void emu8k_outb(uint16_t port, uint8_t val, void *priv)
{
    if (port & 1)
        emu8k_outw(uint16_t(port & ~1), uint16_t(val << 8), priv);
    else
        emu8k_outw(port, val, priv);
}
