#pragma once
// ACC 2168 chipset: index/data pair at F2h/F3h, port 78h and port 92h.
#include <cstdint>

struct acc2168_t {
    int index;
    uint8_t regs[256];
    uint8_t port_92;
};
extern acc2168_t acc2168;

void acc2168_init();
uint8_t acc2168_read(uint16_t port, void *p);
void acc2168_write(uint16_t port, uint8_t val, void *p);
uint8_t port78_read(uint16_t port, void *p);
uint8_t port92_read(uint16_t port, void *p);
void port92_write(uint16_t port, uint8_t val, void *p);
