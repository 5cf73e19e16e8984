#pragma once
// SMC FDC37C665 super I/O chip, configured through 3F0h-3F1h after 55h, 55h.
#include <cstdint>

extern uint8_t fdc37c665_regs[16];
extern int fdc37c665_curreg;
extern uint8_t fdc37c665_lock[2];

void fdc37c665_init();
uint8_t fdc37c665_read(uint16_t port, void *p);
void fdc37c665_write(uint16_t port, uint8_t val, void *p);
