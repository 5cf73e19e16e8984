#pragma once
// Mindscape Music Board: two AY-3-8910 sound generators at a jumper-selected base of four ports
// (options "addr96", "addr52"; 300h by default), summed into one stereo stream.
#include <cstdint>

#include "core/device.h"
#include "sound/snd_ay8910.h"
#include "sound/sound.h"

struct mmb_chip_t {
    uint8_t addr;     // selected register
    uint8_t regs[16]; // register file as the guest reads it
    ay8910_t psg;
};

struct mmb_t {
    mmb_chip_t chip[2];
    int16_t buffer[SOUNDBUFLEN * 2];
    int32_t pos;
};

#define MMB_CLOCK 2386364 // 14,318,180 Hz / 6

void *mmb_device_init(const device_t *info);
void mmb_init(mmb_t *mmb, uint16_t base, int ports, int clock);
void mmb_device_close(void *p);
void mmb_write(uint16_t port, uint8_t val, void *p);
uint8_t mmb_read(uint16_t port, void *p);
void mmb_update(mmb_t *mmb);
void mmb_get_buffer(int32_t *buffer, int len, void *p);
