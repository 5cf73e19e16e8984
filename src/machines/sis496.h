#pragma once
// SiS 496/497 host bridge (PCI card 5): shadow RAM of C0000h-FFFFFh and PCI interrupt steering.
#include <cstdint>

#include "core/device.h"

extern const device_t sis496_device;

void *sis496_init(const device_t *info);
void sis496_close(void *p);
uint8_t sis496_read(int func, int addr, void *priv);
void sis496_write(int func, int addr, uint8_t val, void *priv);
