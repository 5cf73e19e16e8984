#pragma once
// ALi 1429 chipset: index/data pair at 22h/23h with the shadow RAM control of C0000h-FFFFFh.
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t ali1429_device;

extern int ali1429_index;
extern uint8_t ali1429_regs[256];

void ali1429_init();
// Registers to FFh; the chip's device runs it at every machine reset.
void ali1429_reset();
void ali1429_state_loaded();
void ali1429_recalc();
uint8_t ali1429_read(uint16_t port, void *p);
void ali1429_write(uint16_t port, uint8_t val, void *p);
