#pragma once
// Compaq Deskpro 386: the RAM behind A0000h-FFFFFh shown again at FA0000h-FFFFFFh.
#include <cstdint>

#include "core/mem.h"

extern mem_mapping_t compaq_ram_mapping;

void compaq_init();
uint8_t compaq_read_ram(uint32_t addr, void *p);
uint16_t compaq_read_ramw(uint32_t addr, void *p);
uint32_t compaq_read_raml(uint32_t addr, void *p);
void compaq_write_ram(uint32_t addr, uint8_t val, void *p);
void compaq_write_ramw(uint32_t addr, uint16_t val, void *p);
void compaq_write_raml(uint32_t addr, uint32_t val, void *p);
