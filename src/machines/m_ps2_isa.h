#pragma once
// IBM PS/2 Model 30-286 board ports. The machine build is in m_at_isa.h.
#include <cstdint>

extern uint8_t ps2_92, ps2_94, ps2_102, ps2_103, ps2_104, ps2_105, ps2_190;
extern uint8_t ps2_hd[4]; // status, status 2, register 324h, register 322h

void ps2board_init();
uint8_t ps2_read(uint16_t port, void *p);
void ps2_write(uint16_t port, uint8_t val, void *p);
