#pragma once
// PS/1 audio card (SN76489 at 4 MHz, 2 KB sample FIFO, sample timer, IRQ 7) and Tandy PSSJ
// (SN76489 with wide dividers, DMA or waveform DAC, IRQ 7 at terminal count).
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/timer.h"
#include "sound/snd_sn76489.h"
#include "sound/sound.h"

#define PS1_FIFO_LEN 2048

struct ps1_audio_t {
    sn76489_t sn76489;
    uint8_t status; // 02h FIFO at threshold, 10h timer tick
    uint8_t ctrl;   // 01h interrupt enable, 02h threshold interrupt, 10h timer interrupt
    uint64_t timer_latch;
    timer_entry_t timer;
    uint8_t fifo[PS1_FIFO_LEN];
    int32_t fifo_read, fifo_write; // free running; entries modulo PS1_FIFO_LEN
    int32_t fifo_threshold;
    uint8_t dac_val;
    int16_t buffer[SOUNDBUFLEN];
    int32_t pos;
};
static_assert(std::is_standard_layout_v<ps1_audio_t>);

struct pssj_t {
    sn76489_t sn76489;
    uint8_t ctrl; // bits 0-1 mode, 2 run, 3 TC interrupt enable, 4 interrupt output, 6 wide dividers
    uint8_t wave_ctrl;
    uint8_t dac_val;
    uint16_t freq; // 12-bit sample-period divider
    int32_t amplitude; // 0-15
    int32_t irq;       // terminal-count interrupt pending
    timer_entry_t timer;
    int32_t enable;    // timer running
    int32_t wave_pos;  // 0-31
    int32_t duty;      // 0-7
    int16_t buffer[SOUNDBUFLEN];
    int32_t pos;
};
static_assert(std::is_standard_layout_v<pssj_t>);

void *ps1_audio_init(const device_t *info);
void ps1_audio_close(void *priv);
uint8_t ps1_audio_read(uint16_t port, void *priv);
void ps1_audio_write(uint16_t port, uint8_t val, void *priv);
void ps1_audio_callback(void *priv);
void ps1_audio_get_buffer(int32_t *buffer, int len, void *priv);

void *pssj_init(const device_t *info);
void pssj_close(void *priv);
uint8_t pssj_read(uint16_t port, void *priv);
void pssj_write(uint16_t port, uint8_t val, void *priv);
void pssj_callback(void *priv);
void pssj_get_buffer(int32_t *buffer, int len, void *priv);

extern const device_t ps1_audio_device;
extern const device_t pssj_device;
