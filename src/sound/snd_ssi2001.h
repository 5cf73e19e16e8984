#pragma once
// Innovation SSI-2001: one SID chip at 280h-29Fh, mono into both sides of the mix.
//
// No SID emulator kit is part of this build: the wrapper below holds the chip's 32 registers
// (writes stored, reads returned) and renders silence, so guests detect and drive the card.
#include <cstdint>

#include "core/device.h"
#include "sound/sound.h"

extern const device_t ssi2001_device;

// The stand-in chip: the register file as written.
struct sid_chip_t {
    uint8_t regs[32];
};

struct sid_wrapper_t {
    sid_chip_t *sid;
    int16_t last_sample;
};

struct ssi2001_t {
    sid_wrapper_t *psid;
    int16_t buffer[SOUNDBUFLEN * 2]; // mono samples of the block (at most SOUNDBUFLEN used)
    int32_t pos;
};

// The one chip of the machine; every wrapper call acts on it.
extern sid_wrapper_t *psid;

// Chip cycles for n 48 kHz samples: the 14,318,180 Hz crystal / 16.
constexpr int sid_cycles_for(int n)
{
    return int(n * 14318180.0 * 0.0625 / 48000);
}

sid_wrapper_t *sid_init();
void sid_reset(sid_wrapper_t *w);
uint8_t sid_read(uint16_t port, sid_wrapper_t *w);
void sid_write(uint16_t port, uint8_t val, sid_wrapper_t *w);
void sid_fillbuf(int16_t *out, int n, sid_wrapper_t *w);
void sid_close(sid_wrapper_t *w);

void *ssi2001_init();
void ssi2001_close(void *p);
uint8_t ssi2001_read(uint16_t port, void *p);
void ssi2001_write(uint16_t port, uint8_t val, void *p);
void ssi2001_get_buffer(int32_t *buffer, int len, void *p);
