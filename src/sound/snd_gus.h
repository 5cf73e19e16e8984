#pragma once
// Gravis UltraSound.
#include "core/device.h"

extern const device_t gus_device;

struct ss_dev_t;
void gus_state(void *p, ss_dev_t *d);
