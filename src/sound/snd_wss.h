#pragma once
// The Windows Sound System card: an AD1848 codec behind a configuration port (IRQ and DMA
// select) at 530h, the codec at 534h and an OPL3 at 388h.
#include <cstdint>

#include "core/device.h"
#include "sound/snd_ad1848.h"
#include "sound/snd_opl.h"

struct wss_t {
    uint8_t config; // last value written to the configuration register
    ad1848_t ad1848;
    opl_t opl;
};

extern const int wss_dma[4];
extern const int wss_irq[8];

void *wss_init(const device_t *info);
void wss_close(void *p);
void wss_speed_changed(void *p);
uint8_t wss_read(uint16_t port, void *p);
void wss_write(uint16_t port, uint8_t val, void *p);
void wss_get_buffer(int32_t *buffer, int len, void *p);

extern const device_config_t wss_config[];
extern const device_t wss_device;
