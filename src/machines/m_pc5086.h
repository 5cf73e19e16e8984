#pragma once
// The Amstrad PC5086 chipset registers (22h/23h) and EMS page registers.
#include <cstdint>

extern uint8_t superxt_index;
extern uint8_t superxt_regs[256];
extern uint8_t superxt_emspage[4];

void superxt_init();
uint8_t superxt_read(uint16_t port, void *p);
void superxt_write(uint16_t port, uint8_t val, void *p);
