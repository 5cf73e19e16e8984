#pragma once
// AIP 82091AA super I/O chip: index/data pair (22h-23h on its board).
#include <cstdint>

struct aip_t {
    int index;
    uint8_t regs[256];
};
extern aip_t aip;

void aip_82091aa_init(uint16_t port);
uint8_t aip_read(uint16_t port, void *p);
void aip_write(uint16_t port, uint8_t val, void *p);
