#pragma once
// Gravis UltraSound: 1 MB of sample memory, 32 GF1 voices with volume ramps and pan, two
// AdLib-style timers, a loopback MIDI UART, DRAM DMA and the IRQ/DMA latches, at the fixed ports
// 240h-24Fh, 340h-34Fh, 746h and 388h-389h.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "core/timer.h"
#include "sound/sound.h"

extern const device_t gus_device;

#define GUS_VOICES 32
#define GUS_RAM_SIZE (1 << 20)
#define GUS_VOLUME_MAX 0x3FFFFF // 12-bit volume in bits 10-21, with its fraction below

// The card record; saved whole (timers and the memory pointer kept), with the memory as an
// extra block.
struct gus_card_t {
    int32_t reset_reg;   // register 4Ch: the synthesiser runs while bits 0-1 are both set
    int32_t gf1_index;   // port 343h
    int32_t dram_addr;   // DRAM I/O address, 20 bits
    int32_t dma_start;   // DMA address in on-board memory, 20 bits
    int32_t voice_index; // port 342h, 0-31

    // Addresses as register images: bits 9-28 the 20-bit address, bits 0-8 a 1/512 fraction.
    uint32_t wave_start[GUS_VOICES];
    uint32_t wave_end[GUS_VOICES];
    uint32_t wave_pos[GUS_VOICES];
    int32_t ramp_start[GUS_VOICES]; // register << 14
    int32_t ramp_end[GUS_VOICES];
    int32_t volume[GUS_VOICES];     // register << 6: bits 10-21 the 12-bit volume
    uint16_t rate[GUS_VOICES];      // position step per sample is rate >> 1
    uint16_t ramp_rate[GUS_VOICES]; // volume step per sample
    uint8_t voice_ctrl[GUS_VOICES];
    uint8_t ramp_ctrl[GUS_VOICES];
    int32_t pan_left[GUS_VOICES];
    int32_t pan_right[GUS_VOICES];

    int32_t timer1_running, timer2_running;
    uint8_t timer_ctrl; // register 45h
    uint16_t timer1_count, timer2_count;
    uint16_t timer1_reload, timer2_reload;
    uint8_t irq_flags;  // port 246h: 0 UART tx, 1 UART rx, 2 timer 1, 3 timer 2, 5 wave, 6 ramp, 7 DMA
    uint8_t irq_source; // register 8Fh
    uint8_t adlib_index;
    int32_t wave_irq[GUS_VOICES];
    int32_t ramp_irq[GUS_VOICES];
    int32_t active_voices; // 14-32
    uint8_t dma_control;   // register 41h as last started, bit 6 cleared
    int32_t mix_left, mix_right;

    int16_t buffer[2][SOUNDBUFLEN];
    int32_t pos;

    timer_entry_t sample_timer;
    uint64_t sample_period;
    uint8_t *ram;
    int32_t dma_tc_pending;
    timer_entry_t timer1_event, timer2_event;

    int32_t gf1_irq, gf1_dma, uart_irq; // -1: none
    int32_t latch_select; // next 24Bh write: 0 nothing, 1 DMA latch, 2 IRQ latch
    uint8_t emu_status_byte;
    uint8_t emu_2xc;
    uint8_t emu_2xe;
    uint8_t emu_ctrl;
    int32_t emu_nmi;
    uint8_t board_select;
    uint8_t emu_flags; // 0 389h data, 1/5 timer 2, 2/6 timer 1, 3 write at 246h, 4 write at 24Ch
    uint8_t emu_data;
    uint8_t emu_timer_ctrl;
    uint8_t uart_ctrl, uart_status, uart_data;
    int32_t uart_loopback;
    uint8_t gp_reg[2];
    uint16_t gp_addr[2];
};
static_assert(std::is_standard_layout_v<gus_card_t>, "gus_card_t is saved raw");

extern const int gusfreqs[19];
extern const int gus_irqs_midi[8];
extern const int gus_dmas[8];
extern double vol16bit[4096];

void *gus_init(const device_t *info);
void gus_close(void *p);
uint8_t readgus(uint16_t port, void *p);
void writegus(uint16_t port, uint8_t val, void *p);
void gus_poll_wave(void *p);
void gus_poll_timer_1(void *p);
void gus_poll_timer_2(void *p);
void gus_update_int_status(gus_card_t *gus);
void gus_midi_update_int_status(gus_card_t *gus);
void gus_get_buffer(int32_t *buffer, int len, void *p);
void gus_speed_changed(void *p);
void gus_add_status_info(char *s, int max_len, void *p);

struct ss_dev_t;
// Save-state hook: the record (keeping its timers and memory pointer) and the 1 MB memory.
void gus_state(void *p, ss_dev_t *d);
