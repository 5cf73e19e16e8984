#pragma once
// ACC 2036 chipset: index/data pair at F2h/F3h, shadow RAM of E0000h-FFFFFh and the top-RAM remap.
#include <cstdint>

struct acc2036_t {
    int index;
    uint8_t regs[256];
};
extern acc2036_t acc2036;

void acc2036_init();
uint8_t acc2036_read(uint16_t port, void *p);
void acc2036_write(uint16_t port, uint8_t val, void *p);
