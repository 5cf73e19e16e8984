#pragma once
// The Sound Blaster DSP shared by the Sound Blaster family, the Aztech cards and the Pro Audio
// Spectrum 16: reset handshake, the command/parameter byte protocol, 8-bit, 16-bit and ADPCM
// DMA playback and (silent) recording, direct output, interrupts, and a 48 kHz stereo buffer of
// what it plays.
//
// The DSP is a sample-and-hold source: out_timer ticks at the programmed rate and each tick
// changes (out_l, out_r); sb_dsp_update copies that pair into `buffer` for every frame from
// `pos` up to sound_pos_global. The owning card's sound handler calls sb_dsp_update, adds
// `buffer` into the mix and sets `pos` to 0.
//
// A card zeroes its record, then calls sb_dsp_init and the setters.
#include <cstdint>

#include "core/timer.h"

// DSP generations: 2 = 1.05, 3 = 2.00, 4 = 2.01, 5 = 3.00, 6 = 3.02, 7 = 4.05, 8 = 4.13.
// A type of at least 7 has the 16-bit features; 5 and 6 have the Pro stereo mode.
#define SB_DSP_TYPE_MAX 8
// subtype: 0 for the Creative cards, 1 AZT2316A, 2 AZT1605.
#define SB_SUBTYPE_CLONE_AZT2316A 1
#define SB_SUBTYPE_CLONE_AZT1605 2

#define SB_REC_BUFFER_LEN 65536

struct sb_dsp_t {
    int type, subtype;
    void *parent; // the owning card (passed to the Aztech mode switch)

    // 8-bit transfer. Formats: 00h unsigned mono, 10h signed mono, 20h unsigned stereo,
    // 30h signed stereo; 1, 2, 3 = 4-, 2.6-, 2-bit ADPCM.
    int dma8_count;  // samples (bytes for ADPCM) left minus one
    int dma8_format;
    int dma8_autoinit;
    int dma8_paused;
    int dma8_active;
    int dma8_block;  // auto-init block length minus one
    int dma8_is_output;
    int dma8;        // channel (default 1)

    // 16-bit transfer, same meanings.
    int dma16_count;
    int dma16_format;
    int dma16_autoinit;
    int dma16_paused;
    int dma16_active;
    int dma16_block;
    int dma16_is_output;
    int dma16;       // channel (default 5)

    int pause_count; // silent ticks left of command 80h; -1 when none

    uint8_t read_fifo[256];
    int read_wr, read_rd;

    int speaker; // reported by D8h
    int muted;   // output forced to silence (D3h on types 3-6)

    int param_index; // -1 waiting for a command, else parameter bytes received

    int irq; // default 7

    uint8_t e2_value;
    int e2_count;

    uint8_t params[8];

    int rate_hz;        // last sample rate set
    int16_t dac_sample; // last decoded 8-bit sample
    int adpcm_byte;
    int16_t out_l, out_r;
    uint8_t adpcm_ref;
    int8_t adpcm_step;
    int adpcm_phase;
    int stereo_phase; // Pro stereo: 0 next sample right, 1 left

    int reset_latch;
    uint8_t last_read;
    uint8_t command;
    uint8_t test_reg;

    int in_rate_code, out_rate_code; // time constant 0-255, or 256 + rate in Hz

    int irq8_pending, irq16_pending;

    uint8_t asp_regs[256];

    timer_entry_t out_timer, in_timer; // pollsb, sb_poll_i
    uint64_t out_period, in_period;    // 32.32 timer ticks

    uint16_t addr; // base port, 0 = not decoded

    int stereo;   // Pro stereo mode (mixer switch)
    int asp_skip; // command bytes still to swallow after 01h

    timer_entry_t wb_timer; // 1 us write-buffer busy time
    int wb_busy;
    int busy_phase;

    int rec_pos; // read position in rec_buffer, 0-65,535
    // Recording source: the write position runs 4,096 entries ahead of rec_pos; the card's
    // mixing writes into rec_buffer only while rec_feed is set (nothing sets it: recording
    // delivers silence).
    int rec_write_pos;
    int rec_feed;
    int16_t rec_buffer[SB_REC_BUFFER_LEN];

    int16_t buffer[4800 * 2]; // 48 kHz interleaved stereo output of the current block
    int pos;                  // frames rendered

    uint8_t eeprom[16]; // Aztech configuration EEPROM image
};

extern const uint16_t sb_dsp_versions[SB_DSP_TYPE_MAX + 1];
extern int sb_commands[256];
extern const char sb16_copyright[];
extern const int sbe2dat[4][9];
extern const int8_t scaleMap4[64], adjustMap4[64];
extern const int8_t scaleMap26[40], adjustMap26[40];
extern const int8_t scaleMap2[24], adjustMap2[24];
// The SB16/AWE32 output low-pass, cut-off at half the programmed rate (shared by all DSPs).
extern float low_fir_sb16_coef[51];

// Set-up and services for the cards.
void sb_dsp_init(sb_dsp_t *dsp, int type, int subtype, void *parent);
void sb_dsp_setaddr(sb_dsp_t *dsp, uint16_t addr);
void sb_dsp_setirq(sb_dsp_t *dsp, int irq);
void sb_dsp_setdma8(sb_dsp_t *dsp, int dma);
void sb_dsp_setdma16(sb_dsp_t *dsp, int dma);
void sb_dsp_set_stereo(sb_dsp_t *dsp, int stereo);
void sb_dsp_update(sb_dsp_t *dsp);
void sb_dsp_speed_changed(sb_dsp_t *dsp);
void sb_dsp_add_status_info(char *s, int max_len, sb_dsp_t *dsp);
void sb_dsp_close(sb_dsp_t *dsp);

// Internal operations.
void sb_dsp_reset(sb_dsp_t *dsp);
void sb_doreset(sb_dsp_t *dsp);
void sb_irq(sb_dsp_t *dsp, int is8);
void sb_irqc(sb_dsp_t *dsp, int is8);
void sb_add_data(sb_dsp_t *dsp, uint8_t v);
void sb_start_dma(sb_dsp_t *dsp, int is8, int autoinit, uint8_t format, int len);
void sb_start_dma_i(sb_dsp_t *dsp, int is8, int autoinit, uint8_t format, int len);
int sb_8_read_dma(sb_dsp_t *dsp);
int sb_16_read_dma(sb_dsp_t *dsp);
int sb_8_write_dma(sb_dsp_t *dsp, uint8_t val);
int sb_16_write_dma(sb_dsp_t *dsp, uint16_t val);
uint8_t sb_read(uint16_t port, void *priv);
void sb_write(uint16_t port, uint8_t val, void *priv);
void sb_exec_command(sb_dsp_t *dsp);
void pollsb(void *priv);
void sb_poll_i(void *priv);
void sb_wb_clear(void *priv);
// Rebuilds low_fir_sb16_coef for a sample rate of f Hz.
void sb_dsp_filter_rebuild(int f);
// 1 when the fields a save state loads are within the ranges the DSP indexes with.
int sb_dsp_state_fits(const sb_dsp_t *dsp);

// The Aztech cards' Windows Sound System / Sound Blaster mode switch (defined by their unit).
void azt2316a_enable_wss(uint8_t enable, void *p);
