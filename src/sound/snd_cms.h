#pragma once
// Creative Music System / Game Blaster: two SAA1099-style chips (six square-wave voices, two
// noise generators, left/right amplitudes each) at 220h-22Fh; envelopes are not emulated.
#include <cstdint>

#include "core/device.h"
#include "sound/sound.h"

extern const device_t cms_device;

struct cms_t {
    int32_t addrs[2];           // register address latch per chip (5 bits)
    uint8_t regs[2][32];        // register files as written
    int16_t latched_freqs[2][6]; // octave in bits 8-10, frequency byte in bits 0-7
    uint32_t freq[2][6];        // tone frequency in Hz
    float count[2][6];          // phase accumulators
    int32_t vol[2][6][2];       // left, right amplitude 0-15
    int32_t stat[2][6];         // square-wave level
    uint16_t noise[2][2];       // noise shift registers
    uint16_t noisefreq[2][2];
    int32_t noisecount[2][2];
    int32_t noisetype[2][2];    // rate selection 0-3
    uint8_t latched_data;       // detection latch (226h/227h written, 22Ah/22Bh read)
    int16_t buffer[SOUNDBUFLEN * 2];
    int32_t pos;
};

void *cms_init(const device_t *info);
void cms_close(void *p);
void cms_write(uint16_t port, uint8_t val, void *p);
uint8_t cms_read(uint16_t port, void *p);
void cms_update(cms_t *cms);
void cms_get_buffer(int32_t *buffer, int len, void *p);
