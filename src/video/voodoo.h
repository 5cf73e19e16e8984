#pragma once
// 3dfx Voodoo Graphics, added beside the display card.
#include "core/device.h"

extern const device_t voodoo_device;

struct ss_dev_t;
void voodoo_state(void *p, ss_dev_t *d);
