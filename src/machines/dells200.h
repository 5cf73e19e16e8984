#pragma once
// Dell System 200 board ports A4h (A20), A5h (low RAM size) and ABh.
#include <cstdint>

extern uint8_t dells200, dells200_a5, dells200_ab;

void dells200_chipset_init();
uint8_t dells200_in(uint16_t port, void *p);
void dells200_out(uint16_t port, uint8_t val, void *p);
