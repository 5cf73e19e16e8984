#pragma once
// C&T CS8230 chipset: index/data pair at 22h/23h with the shadow control of 40000h-FFFFFh.
#include <cstdint>

struct cs8230_t {
    int idx;
    uint8_t regs[256];
};
extern cs8230_t cs8230;

void cs8230_init();
uint8_t cs8230_read(uint16_t port, void *p);
void cs8230_write(uint16_t port, uint8_t val, void *p);
