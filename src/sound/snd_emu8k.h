#pragma once
// The EMU8000 wavetable chip of the Sound Blaster AWE32: 32 voices reading 16-bit samples from
// the sound ROM "awe32.raw" and optional on-board RAM, with reverb and chorus. It renders at
// 44,100 Hz into its own 32-bit stereo buffer; the AWE32 card calls emu8k_update before mixing,
// reads `buffer` at 44.1 kHz positions and sets `pos` back to 0 after each block.
#include <cstdint>

#include "sound/snd_emu8k_reverb.h"

struct emu8k_voice_t {
    uint16_t frac_reg, cur_pitch;
    uint8_t aux, reverb_send;
    uint16_t pitch_target;
    uint16_t cur_cutoff, cur_vol;
    int32_t vol_slew;
    uint16_t cutoff_target, vol_target;
    uint32_t reg4, reg5;
    uint32_t psst, csl, ccca;
    uint16_t venv_delay_reg, venv_susdec_reg, menv_delay_reg, menv_susdec_reg;
    uint16_t venv_atkhld_reg, lfo1_delay_reg, lfo2_delay_reg, menv_atkhld_reg;
    uint16_t init_pitch, init_cutatt, env_heights, lfo1_depths, lfo1_tremfreq, lfo2_freqdepth;
    int32_t env_on;
    uint64_t position;
    uint32_t loop_start;
    uint64_t loop_end;
    int32_t init_atten, init_cutoff;
    int32_t venv_state, venv_delay, venv_hold, venv_attack_samples, venv_attack_level,
        venv_atten, venv_sustain, venv_attack_rate, venv_decay_rate;
    int32_t menv_state, menv_delay, menv_hold, menv_attack_samples, menv_attack_level,
        menv_value, menv_sustain, menv_attack_rate, menv_decay_rate;
    uint64_t lfo1_speed, lfo2_speed, lfo1_phase, lfo2_phase;
    int32_t lfo1_delay, lfo2_delay;
    int32_t pan_left, pan_right;
    int16_t menv_to_filter, menv_to_pitch, lfo1_to_filter, lfo1_to_pitch, lfo1_to_volume,
        lfo2_to_pitch;
    int32_t filter_q;
    int64_t filt_prev_in, filt_y1, filt_y2, filt_y3, filt_y4;
};

struct emu8k_t {
    emu8k_voice_t voice[32];
    uint16_t hwcf1, hwcf2, hwcf3;
    uint32_t hwcf4, hwcf5, hwcf6, hwcf7;
    uint16_t init1[32], init2[32], init3[32], init4[32];
    uint32_t smalr, smarr, smalw, smarw;
    uint16_t smld_buffer, smrd_buffer;
    uint16_t wc;
    uint16_t id;
    int16_t *ram;   // on-board RAM, null when none
    int16_t *rom;   // the 512K-word sound ROM
    int16_t *empty; // one zero-filled 64K-word page
    int16_t *mem[256];
    uint32_t ram_end_addr; // first word address past the RAM (200000h + RAM words)
    int32_t cur_reg;
    int32_t cur_voice;
    emu8k_chorus_t chorus;
    int32_t chorus_in[4800];
    emu8k_reverb_t reverb;
    int32_t reverb_in[4800];
    int32_t pos;               // 44.1 kHz samples rendered in the current block
    int32_t buffer[4800 * 2];  // interleaved L, R
};

// Builds the chip inside the zeroed card record: ROM, RAM (KB), ports at base, base + 400h and
// base + 800h (4 each).
void emu8k_init(emu8k_t *emu8k, uint16_t base, int onboard_ram_kb);
void emu8k_close(emu8k_t *emu8k);
// Renders up to sound_pos_global x 44,100 / 48,000.
void emu8k_update(emu8k_t *emu8k);

// Port handlers. Decoding uses port & F02h: 600h/602h the low/high word of 32-bit registers,
// A00h and A02h the 16-bit register groups, E00h a third group and E02h the index port.
uint16_t emu8k_inw(uint16_t port, void *priv);
void emu8k_outw(uint16_t port, uint16_t val, void *priv);
uint8_t emu8k_inb(uint16_t port, void *priv);
void emu8k_outb(uint16_t port, uint8_t val, void *priv);

// Shared by all chips (a machine holds at most one).
extern int32_t random_helper;           // counter shown by index port reads
extern int32_t dmareadbit, dmawritebit; // 0 or 8000h, shown once by an address high-word read

// Tables built by emu8k_init.
extern uint64_t freqtable[65536];
extern int32_t attentable[256];
extern int32_t env_vol_db_to_vol_target[65537];
extern int32_t env_vol_amplitude_to_db[65537];
extern int32_t env_mod_hertz_to_octave[65537];
extern int32_t env_attack_to_samples[128];
extern const int32_t env_decay_to_dbs_or_oct[128];
extern int32_t lfotable[65536];
extern uint64_t lfofreqtospeed[256];
extern int32_t filt_coeffs[16][256][3];
extern float cubic_table[1024][4];
