#pragma once
// C&T SCAT (286) and SCATsx (386SX) chipsets: index/data pair at 22h/23h, port 92h, EMS page
// registers at 208h-20Ah or 218h-21Ah, and the DRAM address translation that the BIOS probes.
#include <cstdint>

#include "core/mem.h"

// One EMS page register: page number bits 0-7, then bits 8-9 and the enable bit 7.
struct scat_t {
    uint8_t regs_2x8;
    uint8_t regs_2x9;
};

constexpr uint32_t SCAT_UNMAPPED = 0xFFFFFFFFu;

extern uint8_t scat_regs[256];
extern int scat_index;
extern uint8_t scat_port_92;
extern uint8_t scat_ems_reg_2xA;
extern scat_t scat_stat[32];
extern uint32_t scat_xms_bound;
extern int external_is_RAS;

extern mem_mapping_t scat_low_mapping[32];
extern mem_mapping_t scat_4000_EFFF_mapping[44];
extern mem_mapping_t scat_ems_mapping[32];
extern mem_mapping_t scat_high_mapping[16];
extern mem_mapping_t scat_low_ROMCS_mapping[8];
extern mem_mapping_t scat_remap_mapping[6];

// later_rev: the board's SCAT is the later revision (register 40h reads 04h instead of 01h).
void scat_init(bool later_rev);
void scatsx_init();

uint8_t scat_read(uint16_t port, void *p);
void scat_write(uint16_t port, uint8_t val, void *p);

// The RAM offset of CPU address addr (through page register page when not null);
// SCAT_UNMAPPED when no DRAM answers.
uint32_t get_scat_addr(uint32_t addr, scat_t *page);

uint8_t mem_read_scatb(uint32_t addr, void *p);
uint16_t mem_read_scatw(uint32_t addr, void *p);
uint32_t mem_read_scatl(uint32_t addr, void *p);
void mem_write_scatb(uint32_t addr, uint8_t val, void *p);
void mem_write_scatw(uint32_t addr, uint16_t val, void *p);
void mem_write_scatl(uint32_t addr, uint32_t val, void *p);

void scat_set_xms_bound(uint8_t code);
void scat_memmap_state_update();
void scat_set_global_EMS_state(int enabled);
void scat_shadow_state_update();
void scat_romcs_state_update(uint8_t val);
