#pragma once
// Innovation SSI-2001: one SID chip (a 6581 with its filter) at 280h-29Fh, clocked at the
// 14,318,180 Hz crystal / 16, mono into both sides of the mix.
//
// The chip is the reSID engine of the system's libresid-builder, driven through its builder
// interface with the 6581's type-3 cutoff curve; the wrapper below gives it a time base and
// converts its output to 48 kHz.
#include <cstdint>

#include "core/device.h"
#include "sound/sound.h"

extern const device_t ssi2001_device;

// The emulated chip with its time base and rate converter (snd_ssi2001.cpp).
struct sid_chip_t;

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

#define SID_CLOCK (14318180.0 / 16.0) // 894,886.25 Hz

// Chip cycles for n 48 kHz samples (whole cycles).
constexpr int sid_cycles_for(int n)
{
    return int(n * SID_CLOCK / 48000);
}
// The filter's cutoff frequency in Hz for an 11-bit FC value (the 6581's type-3 curve).
double sid_filter_cutoff(int fc);
// Chip cycles run since sid_reset.
uint64_t sid_cycles_run(const sid_wrapper_t *w);

sid_wrapper_t *sid_init();
void sid_reset(sid_wrapper_t *w);
uint8_t sid_read(uint16_t port, sid_wrapper_t *w);
void sid_write(uint16_t port, uint8_t val, sid_wrapper_t *w);
void sid_fillbuf(int16_t *out, int n, sid_wrapper_t *w);
void sid_close(sid_wrapper_t *w);

void *ssi2001_init(const device_t *info);
void ssi2001_close(void *p);
uint8_t ssi2001_read(uint16_t port, void *p);
void ssi2001_write(uint16_t port, uint8_t val, void *p);
void ssi2001_get_buffer(int32_t *buffer, int len, void *p);
