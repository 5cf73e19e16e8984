#pragma once
// OPTi 495 chipset: index at 22h, data at 24h (registers 20h-2Ch).
// opti495_state is declared in machines/model.h.
#include <cstdint>

extern int optireg;
extern uint8_t optiregs[16];

void opti495_init();
uint8_t opti495_read(uint16_t port, void *p);
void opti495_write(uint16_t port, uint8_t val, void *p);
