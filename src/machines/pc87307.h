#pragma once
// National PC87307 super I/O chip: logical devices behind the index/data pair at 2Eh-2Fh.
#include <cstdint>

#include "machines/superio.h"

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t pc87307_device;

struct ss_dev_t;

using pc87307_ld_t = superio_ld_t;

struct pc87307_t {
    int index;
    int ldn;
    uint8_t sid_21, sid_22;
    pc87307_ld_t ld[9];
};
extern pc87307_t pc87307_global;

void pc87307_init(uint16_t port);
uint8_t pc87307_read(uint16_t port, void *p);
void pc87307_write(uint16_t port, uint8_t val, void *p);
void pc87307_state(ss_dev_t *d);
void pc87307_state_loaded(void *p);
