#pragma once
// Pro Audio Spectrum 16: an OPL3, a DMA-driven PCM channel paced by the card's own 8254-style
// timer, and a Sound Blaster 2.0 compatible DSP mapped where the guest asks. Every register
// sits at a fixed distance from a relocatable base B, set by a write to port 9A01h (B = val x 4).
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"
#include "sound/snd_opl.h"
#include "sound/snd_sb_dsp.h"

struct pas16_card_t {
    uint16_t base; // B, 0 until set through 9A01h
    int32_t irq;   // PCM interrupt line (B+F002h)
    int32_t dma;   // PCM DMA channel (B+F001h)

    uint8_t output_ctrl;   // B+802h; bit 5 lets the PCM pair reach the output
    uint8_t reg_800;       // B+800h
    uint8_t sb_enable_reg; // B+F400h; bit 1 maps the DSP
    uint8_t sb_addr_reg;   // B+F401h; bits 0-3 select the DSP base 200h + 16 x n
    uint8_t reg_7c01;      // B+7C01h
    uint8_t conf_f000[4];  // B+F000h-F003h
    uint8_t int_status;    // B+801h: bit 2 sample-rate timer, bit 3 sample counter
    uint8_t int_enable;    // B+803h
    uint8_t pcm_ctrl;      // B+C02h: bit 6 transfer enable, bit 5 mono
    uint8_t reg_c00, reg_c01;
    int16_t pcm_left, pcm_right; // the PCM pair currently output
    uint8_t sb_conf_reg;   // B+F802h: the DSP's interrupt and DMA selection
    int32_t lr_toggle;     // stereo: 0 next sample left, 1 right
    uint8_t conf_8000[4];  // B+8000h-8003h; [1] bit 2 16-bit, bit 4 invert the sign bit

    // The sample timer: counter 0 paces samples (on pit_timer), counter 1 counts bytes.
    uint32_t pit_reload[3]; // programmed counts (0 stands for 65536)
    uint32_t pit_count[3];
    timer_entry_t pit_timer;
    uint8_t pit_mode[3];
    uint8_t pit_last_ctrl;  // read back at B+1003h
    // 0 high byte of a pair next, 1 low byte only, 2 high byte only, 3 low byte of a pair next
    int32_t pit_read_state[3], pit_write_state[3];
    uint16_t pit_read_latch[3];
    int32_t pit_relatch[3];
    int32_t pit_running[3]; // [1] gates the PCM transfer

    opl_t opl;
    sb_dsp_t dsp;

    int16_t pcm_buffer[2][4800]; // left and right PCM samples of the current block
    int32_t pcm_pos;
};

extern const int pas16_irqs[16];
extern const int pas16_dmas[8];
extern const int pas16_sb_irqs[8];
extern const int pas16_sb_dmas[4];

// Offsets from B of the 18 groups of four ports the card decodes.
extern const uint16_t pas16_port_groups[18];

void *pas16_init(const device_t *info);
void pas16_close(void *p);
void pas16_out_base(uint16_t port, uint8_t val, void *p);
uint8_t pas16_in(uint16_t port, void *p);
void pas16_out(uint16_t port, uint8_t val, void *p);
void pas16_pcm_poll(void *p);
void pas16_get_buffer(int32_t *buffer, int frames, void *p);

extern const device_t pas16_device;
