#pragma once
// The Commodore PC 30 III I/O register at port 230h.
#include <cstdint>

void cbm_io_init();
void cbm_io_write(uint16_t port, uint8_t val, void *p);
