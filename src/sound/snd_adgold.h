#pragma once
// AdLib Gold: an OPL3, the two-channel digital-audio controller (MMA: sample FIFOs fed by DMA
// channel 1, three timers, IRQ 7), the control registers backed by the EEPROM "adgold.bin",
// the output stage (volume, bass, treble, stereo modes) and the YM7128 surround processor.
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"
#include "sound/snd_opl.h"

struct ym7128_t {
    int32_t latch_line;  // last level of input bit 2 (0 or 4)
    int32_t clock_line;  // last level of input bit 1 (0 or 2)
    uint8_t shift;       // serial shift register
    int32_t reg_select;
    uint8_t regs[32];
    int32_t gain_left[8];
    int32_t gain_right[8];
    int32_t input_gain;
    int32_t feedback_gain;
    int32_t out_gain_left;
    int32_t out_gain_right;
    int32_t filter_c0, filter_c1;
    int32_t tap_delay[9]; // [0] the feedback tap, [1..8] the output taps, in samples
    int16_t prev_feedback;
    int16_t prev_left, prev_right;
    int16_t delay_buffer[2400]; // 100 ms at 24 kHz
    int32_t delay_pos;
};

struct adgold_t {
    int32_t irq_pending;
    uint8_t eeprom[25];
    uint8_t ctrl_status;
    int32_t ctrl_mode;
    int32_t ctrl_index;
    uint8_t ctrl_regs[25];
    int32_t mma_index;
    uint8_t mma_regs[2][14];
    int32_t channel_enable[2];
    uint8_t fifo[2][256];
    int32_t fifo_read[2];
    int32_t fifo_write[2];
    uint8_t mma_status;
    int16_t mma_sample[2];
    int32_t fifo_threshold[2];
    timer_entry_t tick_timer;
    int32_t timer0_latch, timer0_count;
    int32_t base_latch, base_count;
    int32_t timer1_latch, timer1_count;
    int32_t timer2_latch, timer2_count;
    int32_t timer2_read;
    int32_t countdown[2];
    int32_t divider[2];
    opl_t opl;
    ym7128_t ym7128;
    int32_t fm_gain_l, fm_gain_r;
    int32_t pcm_gain_l, pcm_gain_r;
    int32_t master_l, master_r;
    int32_t treble;
    int32_t bass;
    int16_t pcm_buffer[2][4800];
    int32_t pos;
    int32_t surround;
};

void *adgold_init(const device_t *info);
void adgold_close(void *p);
uint8_t adgold_read(uint16_t port, void *p);
void adgold_write(uint16_t port, uint8_t val, void *p);
void adgold_update(adgold_t *adgold);
void adgold_update_irq_status(adgold_t *adgold);
void adgold_getsamp_dma(adgold_t *adgold, int channel);
void adgold_mma_poll(adgold_t *adgold, int channel);
void adgold_timer_poll(void *p);
void adgold_get_buffer(int32_t *buffer, int len, void *p);

void ym7128_init(ym7128_t *ym7128);
void ym7128_write(ym7128_t *ym7128, int val);
void ym7128_apply(ym7128_t *ym7128, int16_t *buffer, int len);

extern const device_config_t adgold_config[];
