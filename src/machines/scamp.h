#pragma once
// VLSI SCAMP 386SX system controller: configuration at ECh/EDh, EMS page registers at
// E8h/EAh/EBh, A20 and reset at 92h/EEh/EFh, and the DRAM bank mirroring the BIOS probes.
#include <cstdint>

#include "core/mem.h"

struct scamp_t {
    int cfg_index;
    uint8_t cfg_regs[256];
    int ems_index;
    int ems_autoinc;
    uint16_t ems[36];
    mem_mapping_t ems_mappings[20];
    uint32_t mappings_addr[20];
    int ram_config;
    mem_mapping_t ram_mappings[2];
    uint32_t ram_virt_base[2];
    uint32_t ram_phys_base[2];
    uint32_t ram_mask[2];
    int row_virt_shift[2];
    int row_phys_shift[2];
    int ram_interleaved[2];
    uint8_t port_92;
};

extern scamp_t scamp;

scamp_t *scamp_init();
uint8_t scamp_read(uint16_t port, void *p);
void scamp_write(uint16_t port, uint8_t val, void *p);

uint8_t scamp_ems_read(uint32_t addr, void *p);
void scamp_ems_write(uint32_t addr, uint8_t val, void *p);
uint8_t ram_mirrored_read(uint32_t addr, void *p);
void ram_mirrored_write(uint32_t addr, uint8_t val, void *p);
uint8_t ram_mirrored_interleaved_read(uint32_t addr, void *p);
void ram_mirrored_interleaved_write(uint32_t addr, uint8_t val, void *p);
uint8_t ram_mirrored_256k_in_4mi_read(uint32_t addr, void *p);
void ram_mirrored_256k_in_4mi_write(uint32_t addr, uint8_t val, void *p);

void recalc_ems();
void shadow_recalc();
void shadow_control(uint32_t base, uint32_t size, int field, int ems_flag);
