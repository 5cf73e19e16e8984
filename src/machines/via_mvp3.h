#pragma once
// VIA MVP3 north bridge (PCI card 0): host bridge with shadow RAM and SMRAM, and AGP bridge.
#include <cstdint>

struct mvp3_t {
    uint8_t host[256]; // function 0
    uint8_t agp[256];  // function 1
};
extern mvp3_t mvp3;

void mvp3_init();
uint8_t mvp3_read(int func, int addr, void *priv);
void mvp3_write(int func, int addr, uint8_t val, void *priv);
void mvp3_smram_enable();
void mvp3_smram_disable();
