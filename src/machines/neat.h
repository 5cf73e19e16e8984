#pragma once
// C&T NEAT chipset: index/data pair at 22h/23h and four EMS page registers (stored only).
// neat_state is declared in machines/model.h.
#include <cstdint>

extern int neat_index;
extern uint8_t neat_regs[256];
extern uint16_t neat_emspage[4]; // 9 bits each

void neat_init();
uint8_t neat_read(uint16_t port, void *p);
void neat_write(uint16_t port, uint8_t val, void *p);
