#pragma once
// ACC 3221 super I/O chip: index/data pair at F2h-F3h.
#include <cstdint>

struct acc3221_t {
    int index;
    uint8_t regs[256];
};
extern acc3221_t acc3221;

void acc3221_init();
uint8_t acc3221_read(uint16_t port, void *p);
void acc3221_write(uint16_t port, uint8_t val, void *p);
