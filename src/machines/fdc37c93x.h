#pragma once
// SMC FDC37C932FR super I/O chip: global registers and ten logical devices behind
// 3F0h-3F1h after 55h, 55h.
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t fdc37c93x_device;

struct ss_dev_t;

struct fdc37c93x_t {
    int index;
    uint8_t global_regs[48];
    uint8_t ld_regs[10][256];
    uint8_t lock[2];
};
extern fdc37c93x_t fdc37c93x_global;

void fdc37c932fr_init();
uint8_t fdc37c93x_read(uint16_t port, void *p);
void fdc37c93x_write(uint16_t port, uint8_t val, void *p);
void fdc37c93x_state(ss_dev_t *d);
void fdc37c93x_state_loaded(void *p);
