#pragma once
// WD76C10 chipset: 16-bit registers at 92h, 2072h, 2872h, 5872h and 6072h.
#include <cstdint>

extern uint16_t wd76c10_0092, wd76c10_2072, wd76c10_2872, wd76c10_5872, wd76c10_6072;

void wd76c10_init();
uint16_t wd76c10_read(uint16_t port, void *p);
void wd76c10_write(uint16_t port, uint16_t val, void *p);
uint8_t wd76c10_readb(uint16_t port, void *p);
void wd76c10_writeb(uint16_t port, uint8_t val, void *p);
