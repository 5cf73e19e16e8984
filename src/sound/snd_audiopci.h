#pragma once
// AudioPCI (ES1371): two playback DACs that fetch frames from guest RAM by bus mastering, a
// sample rate converter (16-phase FIR interpolation up to the 48 kHz mix), an AC97-style codec
// register file, per-DAC sample counters on the PCI interrupt, and the legacy-port capture that
// requests an NMI. The ADC, UART and joystick port only store their registers.
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"

struct es1371_dac_t {
    uint32_t curr_addr;   // next guest physical address to fetch
    uint32_t frame_addr;  // buffer start
    uint16_t frame_count; // dwords fetched in the current pass
    uint16_t frame_size;  // last dword index of the buffer (dwords - 1)
    uint16_t samp_ct;     // sample count reload
    int32_t curr_samp_ct; // samples left before the next interrupt
    timer_entry_t timer;  // DAC2's is the card's 48 kHz poll
    uint64_t latch;
    uint32_t vf;          // rate increment, 5.15 fixed point in 16ths of a source sample
    uint32_t acc;         // 20-bit position: bits 15-19 index the filtered ring
    int16_t buffer_l[64], buffer_r[64]; // fetched source samples (ring)
    int32_t buffer_pos, buffer_end;
    int32_t filtered_l[32], filtered_r[32]; // interpolated ring, two halves of 16
    int32_t f_pos;        // half being played
    int16_t out_l, out_r;
    int32_t vol_l, vol_r; // 4096 = unity
};

struct es1371_t {
    uint8_t pci_command, pci_command_hi;
    uint32_t bar;
    uint8_t int_line;
    uint8_t pmcsr[2];

    uint32_t int_ctrl;    // port 00h: bit 6 DAC1 enable, bit 5 DAC2 enable
    uint32_t int_status;  // port 04h: bit 1 DAC2, bit 2 DAC1 pending, bit 31 asserted
    uint32_t legacy_ctrl; // port 18h
    uint32_t mem_page;    // port 0Ch: page of ports 30h-3Fh
    uint32_t si_ctrl;     // port 20h: DAC formats and interrupt enables
    uint32_t sr_cir;      // port 10h
    uint16_t sr_ram[128];
    uint8_t uart_ctrl;    // port 09h write, stored only
    uint8_t uart_status;  // port 09h read, always 0
    uint16_t codec_regs[64];
    uint32_t codec_ctrl;  // port 14h

    es1371_dac_t dac[2];  // DAC1 ("MIDI"), DAC2 ("Wave")

    uint16_t adc_frame_count, adc_frame_size;
    int32_t master_l, master_r; // 0-32767

    int32_t card; // PCI slot
    int32_t pos;
    int16_t buffer[4800 * 2];
};

// The 91-tap interpolation filter and its per-DAC, per-side histories.
extern float low_fir_es1371_coef[91];
struct es1371_fir_t {
    float x[2][2][128];
    int32_t x_pos[2];
};
extern es1371_fir_t low_fir_es1371;
extern const int32_t codec_attn[32];

void *es1371_init(const device_t *info);
void es1371_close(void *p);
void es1371_speed_changed(void *p);
void es1371_get_buffer(int32_t *buffer, int frames, void *p);
void es1371_update(es1371_t *es);
void es1371_poll(void *p);
void es1371_add_status_info(char *text, int max_len, void *p);
void es1371_next_sample_filtered(es1371_t *es, int dac, int start);
void es1371_fetch(es1371_t *es, int dac);

uint8_t es1371_inb(uint16_t port, void *p);
uint16_t es1371_inw(uint16_t port, void *p);
uint32_t es1371_inl(uint16_t port, void *p);
void es1371_outb(uint16_t port, uint8_t val, void *p);
void es1371_outw(uint16_t port, uint16_t val, void *p);
void es1371_outl(uint16_t port, uint32_t val, void *p);

uint8_t es1371_pci_read(int func, int addr, void *p);
void es1371_pci_write(int func, int addr, uint8_t val, void *p);

extern const device_t es1371_device;
