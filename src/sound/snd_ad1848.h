#pragma once
// The AD1848 family of 16-bit stereo codecs (AD1848, CS4248, CS4231), playback by DMA only.
// A timer at the programmed rate takes one sample (or stereo pair) per period from the DMA
// channel, scales it by the DAC attenuation and holds it; a 16-bit sample counter raises an
// interrupt after each block. The held pair is rendered at 48 kHz into `buffer`, which the
// owning card mixes: its sound handler calls ad1848_update, reads the frames and sets pos = 0.
//
// The owning card zeroes the record (it embeds it), then calls ad1848_init and the setters,
// and installs ad1848_read/ad1848_write on the codec's four ports with the record as priv.
#include <cstdint>

#include "core/timer.h"

#define AD1848_TYPE_DEFAULT 0 // AD1848
#define AD1848_TYPE_CS4248 1
#define AD1848_TYPE_CS4231 2

struct ad1848_t {
    int32_t index;     // selected register: 4 bits, 5 on a CS4231 in mode 2
    uint8_t regs[32];  // indirect registers
    uint8_t status;    // bit 0: interrupt pending
    int32_t trd;       // 0 or 0x20, read back in the index register
    int32_t mce;       // 0 or 0x40, read back in the index register
    int32_t count;     // sample counter, counting down
    int16_t out_l, out_r; // the held output pair
    int32_t enable;    // playback running
    int32_t irq;
    int32_t dma;
    int32_t freq;      // sample rate in Hz; 0 until register 8 is written
    timer_entry_t timer;
    uint64_t timer_latch; // sample period in 32.32 timer ticks; 0 while freq is 0
    int16_t buffer[4800 * 2]; // 48 kHz interleaved stereo of the current block
    int32_t pos;       // frames of buffer rendered
    int32_t type;      // AD1848_TYPE_*
};

// Gain tables (65536 = unity), rebuilt by every ad1848_init.
extern int32_t ad1848_vols_6bits[64];
extern int32_t ad1848_vols_5bits_aux_gain[32];

void ad1848_init(ad1848_t *ad, int type);
void ad1848_setirq(ad1848_t *ad, int irq);
void ad1848_setdma(ad1848_t *ad, int dma);

// Port handlers of the four codec ports (decoded by port & 3), priv = the ad1848_t.
uint8_t ad1848_read(uint16_t port, void *p);
void ad1848_write(uint16_t port, uint8_t val, void *p);

// Renders buffer from pos up to sound_pos_global with the held pair.
void ad1848_update(ad1848_t *ad);
// Recomputes timer_latch after a change of the emulated CPU clock.
void ad1848_speed_changed(ad1848_t *ad);
// The sample timer's callback.
void ad1848_poll(void *p);
