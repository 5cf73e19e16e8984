#pragma once
// The Sound Blaster cards: v1.0, v1.5, MCV, v2.0, Pro v1, Pro v2, Pro MCV, 16 and AWE32, built
// from the DSP, the OPL front end, one of the three mixers, the MPU-401 UART (16, AWE32) and
// the EMU8000 (AWE32). One sound handler per card mixes DSP, FM and wavetable output through
// the mixer's gains into the 48 kHz block.
#include <cstdint>

#include "core/device.h"
#include "sound/snd_emu8k.h"
#include "sound/snd_mpu401.h"
#include "sound/snd_opl.h"
#include "sound/snd_sb_dsp.h"
#include "sound/snd_sb_mixer.h"

struct ss_dev_t;

struct sb_t {
    opl_t opl;
    sb_dsp_t dsp;
    union { // the model's mixer
        sb_ct1335_mixer_t mixer_sb2;
        sb_ct1345_mixer_t mixer_sbpro;
        sb_ct1745_mixer_t mixer_sb16;
    };
    mpu401_uart_t mpu;  // Sound Blaster 16 and AWE32
    emu8k_t emu8k;      // AWE32
    uint8_t pos_regs[8]; // Micro Channel POS registers
    int opl_emu;         // 0 DBOPL, 1 NukedOPL
};

extern const uint16_t sb_mcv_addr[8];
extern const int sb_pro_mcv_irqs[4];

void *sb_1_init(const device_t *info);
void *sb_15_init(const device_t *info);
void *sb_mcv_init(const device_t *info);
void *sb_2_init(const device_t *info);
void *sb_pro_v1_init(const device_t *info);
void *sb_pro_v2_init(const device_t *info);
void *sb_pro_mcv_init(const device_t *info);
void *sb_16_init(const device_t *info);
void *sb_awe32_init(const device_t *info);
void sb_close(void *p);
void sb_awe32_close(void *p);
int sb_awe32_available();
void sb_speed_changed(void *p);
void sb_add_status_info(char *s, int max_len, void *p);

// Mixing functions (sound handlers); the Aztech cards call sb_get_buffer_sbpro on their sb_t.
void sb_get_buffer_sb2(int32_t *buffer, int len, void *p);
void sb_get_buffer_sb2_mixer(int32_t *buffer, int len, void *p);
void sb_get_buffer_sbpro(int32_t *buffer, int len, void *p);
void sb_get_buffer_sb16(int32_t *buffer, int len, void *p);
void sb_get_buffer_emu8k(int32_t *buffer, int len, void *p);

// POS registers of the Micro Channel models.
uint8_t sb_mcv_read(int port, void *p);
void sb_mcv_write(int port, uint8_t val, void *p);
uint8_t sb_pro_mcv_read(int port, void *p);
void sb_pro_mcv_write(int port, uint8_t val, void *p);

// The output low-passes shared by the cards (channel c = 0 left, 1 right).
float sb_iir(int c, float x);
float low_fir_sb16(int c, float x);
// Steps the SB16 FIR's ring position (after the right channel of a frame).
void low_fir_sb16_advance();

// Save states ("SND" section): the first running card among v1.0, v1.5, v2.0, Pro v1, Pro v2,
// 16 and AWE32, or null.
sb_t *sb_state_find();
// Fills d: the record with its keep list (timers, pointers), the AWE32's RAM in use as an extra
// block, OPL chips 0 and 1, a check of the loaded fields and a loaded callback that passes the
// mixer's CD volume to the sound core again.
void sb_state(void *p, ss_dev_t *d);

extern const device_t sb_1_device;
extern const device_t sb_15_device;
extern const device_t sb_mcv_device;
extern const device_t sb_2_device;
extern const device_t sb_pro_v1_device;
extern const device_t sb_pro_v2_device;
extern const device_t sb_pro_mcv_device;
extern const device_t sb_16_device;
extern const device_t sb_awe32_device;
