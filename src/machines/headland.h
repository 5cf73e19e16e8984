#pragma once
// Headland memory controller: CR0-CR6 at 1EDh/1EFh, 64 EMS page registers at 1ECh/1EEh, the
// chipset registers at 22h/23h or port 92h on the boards that wire them, and the translation of
// CPU addresses into the RAM array.
#include <cstdint>

#include "core/mem.h"

extern uint8_t headland_regs_cr[16];
extern uint8_t headland_cri;
extern uint8_t headland_ems_mar;
extern uint16_t headland_ems_mr[64];
extern int headland_index;
extern uint8_t headland_regs[256];
extern uint8_t headland_port_92;

extern mem_mapping_t headland_low_mapping;
extern mem_mapping_t headland_4000_9FFF_mapping[24];
extern mem_mapping_t headland_mid_mapping;
extern mem_mapping_t headland_high_mapping;
extern mem_mapping_t headland_ems_mapping[64];

// How the board wires the chip: which ports it decodes besides 1ECh-1EFh.
enum : unsigned {
    HEADLAND_PORT_92 = 1 << 0,  // port 92h
    HEADLAND_INDEX_22 = 1 << 1, // the index and data ports 22h/23h
};
// cr4_id: the read-only high nibble of CR4 (the chip's identification) as the board's chip has it.
void headland_init(uint8_t cr4_id, unsigned ports);

uint8_t headland_read(uint16_t port, void *p);
void headland_write(uint16_t port, uint8_t val, void *p);
uint16_t headland_readw(uint16_t port, void *p);
void headland_writew(uint16_t port, uint16_t val, void *p);

// The RAM offset of CPU address addr, through the page register page when not null.
uint32_t get_headland_addr(uint32_t addr, uint16_t *page);

uint8_t mem_read_headlandb(uint32_t addr, void *p);
uint16_t mem_read_headlandw(uint32_t addr, void *p);
uint32_t mem_read_headlandl(uint32_t addr, void *p);
void mem_write_headlandb(uint32_t addr, uint8_t val, void *p);
void mem_write_headlandw(uint32_t addr, uint16_t val, void *p);
void mem_write_headlandl(uint32_t addr, uint32_t val, void *p);

void headland_memmap_state_update();
void headland_set_global_EMS_state(int mode);
