#pragma once
// The Olivetti M24 board and its ports 66h/67h.
#include <cstdint>

void olim24_init();
void olivetti_m24_init();
uint8_t olivetti_m24_read(uint16_t port, void *p);
