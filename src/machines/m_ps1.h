#pragma once
// IBM PS/1 system boards: Models 2011, 2121 and 2133. The machine builds are in m_at_isa.h.
#include <cstdint>

#include "core/rom.h"

extern uint8_t ps1_92, ps1_94, ps1_102, ps1_103, ps1_104, ps1_105, ps1_190;
extern uint8_t ps1_hd[4]; // status, status 2, register 324h, register 322h
extern rom_t ps1_high_rom;
extern int ps1_e0_addr;
extern uint8_t ps1_e0_regs[256];

struct ps1_m2133_superio_t {
    int index;
    uint8_t regs[3];
};
extern ps1_m2133_superio_t ps1_m2133_superio;

void ps1mb_init();
void ps1mb_m2121_init();
void ps1mb_m2133_init();

uint8_t ps1_read(uint16_t port, void *p);
void ps1_write(uint16_t port, uint8_t val, void *p);
uint8_t ps1_m2121_read(uint16_t port, void *p);
void ps1_m2121_write(uint16_t port, uint8_t val, void *p);
uint8_t ps1_m2133_read(uint16_t port, void *p);
void ps1_m2133_write(uint16_t port, uint8_t val, void *p);
