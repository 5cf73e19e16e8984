#pragma once
// Acer 386SX board: locked chipset registers at 22h/23h, the video enable at 37Fh and the
// serial/parallel port select at 3F3h.
#include <cstdint>

extern int acer_index;
extern uint8_t acer_regs[256];
extern int acer_locked;
extern uint8_t acer_last_write;
extern uint8_t acer386sx_io;  // port 3F3h
extern uint8_t acer386sx_37f; // port 37Fh

void acer386sx_init();
uint8_t acer386sx_read(uint16_t port, void *p);
void acer386sx_write(uint16_t port, uint8_t val, void *p);
uint8_t acer386sx_io_read(uint16_t port, void *p);
void acer386sx_io_write(uint16_t port, uint8_t val, void *p);
