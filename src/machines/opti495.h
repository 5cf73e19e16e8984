#pragma once
// OPTi 495 chipset: index at 22h, data at 24h (registers 20h-2Ch).
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t opti495_device;

extern int optireg;
extern uint8_t optiregs[16];

struct ss_dev_t;
void opti495_init();
void opti495_state(ss_dev_t *d);
uint8_t opti495_read(uint16_t port, void *p);
void opti495_write(uint16_t port, uint8_t val, void *p);
