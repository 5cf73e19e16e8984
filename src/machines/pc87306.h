#pragma once
// National PC87306 super I/O chip (index/data at 2Eh-2Fh) with its general-purpose I/O port.
#include <cstdint>

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t pc87306_device;

struct ss_dev_t;

struct pc87306_t {
    int first_read;
    int index;
    uint8_t regs[32];
    uint8_t gpio[2];
};
extern pc87306_t pc87306_global;

void pc87306_init(uint16_t port);
uint8_t pc87306_read(uint16_t port, void *p);
void pc87306_write(uint16_t port, uint8_t val, void *p);
uint8_t pc87306_gpio_read(uint16_t port, void *p);
void pc87306_gpio_write(uint16_t port, uint8_t val, void *p);
void pc87306_state(ss_dev_t *d);
void pc87306_state_preload(void *p);
void pc87306_state_loaded(void *p);
