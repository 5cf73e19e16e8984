#pragma once
// The Tandy 1000, 1000 HX and 1000 SL/2 boards.
#include "core/device.h"

// The machines' own devices: only the display option that the built-in display reads.
extern const device_t tandy1000_device;
extern const device_t tandy1000hx_device;

void tandy1k_init();
void tandy1ksl2_init();
