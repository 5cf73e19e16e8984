#pragma once
// AdLib: two OPL2 chips (left, right) at ports 388h-389h; the Micro Channel form behind its
// option select registers (adapter ID 70D7h, register 102h bit 0 connects the ports).
#include <cstdint>

#include "sound/snd_opl.h"

struct ss_dev_t;
struct device_t;

struct adlib_t {
    opl_t opl;
    uint8_t pos_regs[8]; // MCA option select registers 100h-107h
};

void *adlib_init(const device_t *info);
void *adlib_mca_init(const device_t *info);
void adlib_close(void *p);
uint8_t adlib_mca_read(int port, void *p);
void adlib_mca_write(int port, uint8_t val, void *p);
void adlib_get_buffer(int32_t *buffer, int len, void *p);
// Save-state hook of the ISA AdLib: the whole record, keeping the OPL timers; OPL chip 0.
void adlib_state(void *p, ss_dev_t *d);
