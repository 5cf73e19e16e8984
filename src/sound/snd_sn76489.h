#pragma once
// SN76489 and NCR 8496 sound chips (PCjr, Tandy 1000, the PSSJ and the PS/1 audio card):
// three square-wave tone channels and a noise channel behind one write-only port.
#include <cstdint>
#include <type_traits>

#include "core/device.h"
#include "sound/sound.h"

// Index 0 is the noise channel; 1, 2, 3 are the chip's tone channels 2, 1, 0.
struct sn76489_t {
    int32_t stat[4];   // polarity of the tone channels, +127 or -127
    int32_t freq[4];   // period in counter units (divider x 64); [0] the noise shift period
    int32_t count[4];  // down-counters
    int32_t freqlo[4]; // low 4 bits of each divider
    int32_t freqhi[4]; // high bits of each divider (7 bits kept)
    int32_t vol[4];    // index into sn76489_volslog (15 - attenuation)
    int32_t shift;     // noise shift register (bits 14..0)
    uint8_t noise;     // noise control: bits 0-1 rate, bit 2 white
    int32_t firstdat;  // channel that data bytes update
    int32_t lasttone;  // last latch byte
    int32_t type;      // 0 SN76489, else NCR 8496 behaviour (1 NCR 8496, 2 PSSJ)
    int32_t extra_divide; // 11-bit dividers (PSSJ)
    int16_t buffer[SOUNDBUFLEN];
    int32_t pos;
    double psgconst;   // clock / 64 / 48000
};
static_assert(std::is_standard_layout_v<sn76489_t>);

extern const float sn76489_volslog[16];

// Sets up a zeroed record: handler, ports base..base+size-1 (write only), start values.
void sn76489_init(sn76489_t *sn, uint16_t base, uint16_t size, int type, int clock);
void sn76489_write(uint16_t port, uint8_t val, void *priv);
void sn74689_set_extra_divide(sn76489_t *sn, int extra_divide);
// Renders up to sound_pos_global.
void sn76489_update(sn76489_t *sn);
void sn76489_get_buffer(int32_t *buffer, int len, void *priv);

void *sn76489_device_init(const device_t *info);
void *ncr8496_device_init(const device_t *info);
void sn76489_device_close(void *priv);

extern const device_t sn76489_device;
extern const device_t ncr8496_device;
