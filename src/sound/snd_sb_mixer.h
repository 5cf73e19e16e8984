#pragma once
// The Sound Blaster mixer chips: CT1335 (Sound Blaster 2.0), CT1345 (Sound Blaster Pro, Aztech)
// and CT1745 (Sound Blaster 16, AWE32). An index port (even) and a data port (odd); a register
// write recomputes the linear gains the card's mixing applies (32,767 = unity, products are
// shifted right by 15) and passes the CD volume to the sound core. The CT1345 switches the
// DSP's stereo mode; the CT1745 selects the DSP's interrupt and DMA channels (80h, 81h) and
// carries the tone controls.
//
// The handlers take the card record (sb_t) as their argument.
#include <cstdint>

extern const int32_t sb_att_4dbstep_3bits[8];
extern const int32_t sb_att_7dbstep_2bits[4];
extern const int32_t sb_att_2dbstep_5bits[32];
// Cut gains (0-7) and boost amounts (8-15) of a bass or treble setting; 8 is flat.
extern const float sb_bass_treble_4bits[16];

struct sb_ct1335_mixer_t {
    int master, voice, fm, cd;
    uint8_t index;
    uint8_t regs[256];
};

struct sb_ct1345_mixer_t {
    int master_l, master_r, voice_l, voice_r, fm_l, fm_r, cd_l, cd_r;
    int output_filter; // 1: output low-pass on (register 0Eh bit 5 clear)
    uint8_t index;
    uint8_t regs[256];
};

struct sb_ct1745_mixer_t {
    int master_l, master_r, voice_l, voice_r, fm_l, fm_r, cd_l, cd_r;
    int bass_l, bass_r, treble_l, treble_r; // 0-15, 8 flat
    int output_gain_l, output_gain_r;       // left shifts 0-3
    uint8_t index;
    uint8_t regs[256];
};

void sb_ct1335_mixer_write(uint16_t port, uint8_t val, void *p);
uint8_t sb_ct1335_mixer_read(uint16_t port, void *p);
void sb_ct1335_mixer_reset(void *p);
void sb_ct1345_mixer_write(uint16_t port, uint8_t val, void *p);
uint8_t sb_ct1345_mixer_read(uint16_t port, void *p);
void sb_ct1345_mixer_reset(void *p);
void sb_ct1745_mixer_write(uint16_t port, uint8_t val, void *p);
uint8_t sb_ct1745_mixer_read(uint16_t port, void *p);
void sb_ct1745_mixer_reset(void *p);
// The gains (and the sound core's CD volume) from the stored registers, as after a write.
void sb_ct1335_mixer_recalc(void *p);
void sb_ct1345_mixer_recalc(void *p);
void sb_ct1745_mixer_recalc(void *p);

// The CT1745 tone-control sections (shared state per channel c = 0 left, 1 right; one card
// exists at a time): second-order filters y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2.
float low_iir(int c, float x);
float high_iir(int c, float x);
float low_cut_iir(int c, float x);
float high_cut_iir(int c, float x);
// Bass and treble (0-15) on one sample of channel c, after the master gain.
int sb_ct1745_tone(int c, int s, int bass, int treble);
// Clears the tone filters' state (a new card starts from rest).
void sb_ct1745_tone_reset();
