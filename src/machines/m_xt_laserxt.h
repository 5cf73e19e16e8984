#pragma once
// The VTech Laser Turbo XT and Laser XT3 turbo port and EMS board.
#include <cstdint>

#include "core/mem.h"

extern uint8_t laserxt_turbo;          // port 1F0h
extern uint8_t laserxt_emspage[4];     // page registers (208h + k x 4000h)
extern uint8_t laserxt_emscontrol[4];  // control registers (209h + k x 4000h)
extern mem_mapping_t laserxt_ems_mapping[4];

void laserxt_init();
uint8_t laserxt_read(uint16_t port, void *p);
void laserxt_write(uint16_t port, uint8_t val, void *p);
uint8_t mem_read_laserxtems(uint32_t addr, void *p);
void mem_write_laserxtems(uint32_t addr, uint8_t val, void *p);
