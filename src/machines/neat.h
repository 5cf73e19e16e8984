#pragma once
// C&T NEAT chipset: index/data pair at 22h/23h and four EMS page registers (stored only).
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t neat_device;

extern int neat_index;
extern uint8_t neat_regs[256];
extern uint16_t neat_emspage[4]; // 9 bits each

struct ss_dev_t;
void neat_init();
void neat_state(ss_dev_t *d);
uint8_t neat_read(uint16_t port, void *p);
void neat_write(uint16_t port, uint8_t val, void *p);
