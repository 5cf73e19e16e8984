#pragma once
// Intel board ports: the Premiere/PCI (Batman) board configuration ports and count-down
// timer, and the CPU speed strap register of the Advanced/EV and Advanced/ZP boards.
#include <cstdint>

#include "core/timer.h"

extern uint8_t batman_port_92;
extern uint16_t batman_timer_latch;
extern timer_entry_t batman_timer;

void intel_batman_init();
void intel_endeavor_init();
void intel_zappa_init();

uint8_t batman_brdconfig(uint16_t port, void *p);
void batman_brdconfig_write(uint16_t port, uint8_t val, void *p);
uint8_t batman_timer_read(uint16_t port, void *p);
void batman_timer_write(uint16_t port, uint8_t val, void *p);
uint8_t endeavor_brdconfig(uint16_t port, void *p);
uint8_t zappa_brdconfig(uint16_t port, void *p);
