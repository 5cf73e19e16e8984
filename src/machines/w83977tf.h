#pragma once
// Winbond W83977TF super I/O chip: logical devices behind 3F0h-3F1h after 87h, 87h.
#include <cstdint>

#include "machines/superio.h"

struct device_t;
// The chip's device: it saves the chip's registers; the chip's init adds it.
extern const device_t w83977tf_device;

struct ss_dev_t;

using w83977tf_ld_t = superio_ld_t;

struct w83977tf_t {
    int ldn;
    int index;
    uint8_t key, last_key, prev_key;
    int config_mode;
    w83977tf_ld_t ld[11];
};
extern w83977tf_t winbond_global;

void w83977tf_init(uint16_t port, uint8_t key);
uint8_t winbond_read_3fx(uint16_t port, void *p);
void winbond_write_3fx(uint16_t port, uint8_t val, void *p);
void w83977tf_state(ss_dev_t *d);
void w83977tf_state_loaded(void *p);
