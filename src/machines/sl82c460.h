#pragma once
// Symphony SL82C460 chipset: index at A8h, data at A9h, shadow control of C0000h-FFFFFh.
#include <cstdint>

struct sl82c460_t {
    int index;
    uint8_t regs[256];
};
extern sl82c460_t sl82c460;

void sl82c460_init();
uint8_t sl82c460_read(uint16_t port, void *p);
void sl82c460_write(uint16_t port, uint8_t val, void *p);
