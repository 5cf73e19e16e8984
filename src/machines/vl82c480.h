#pragma once
// VLSI VL82C480 chipset: index/data at ECh/EDh, A20 at EEh, reset at EFh and port 92h.
#include <cstdint>

struct vl82c480_t {
    int index;
    uint8_t regs[256];
    uint8_t port_92;
};
extern vl82c480_t vl82c480;

void vl82c480_init();
uint8_t vl82c480_read(uint16_t port, void *p);
void vl82c480_write(uint16_t port, uint8_t val, void *p);
