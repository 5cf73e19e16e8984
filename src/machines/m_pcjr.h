#pragma once
// The IBM PCjr board.
#include "core/device.h"

// The machine's own device: only the display option that the built-in display reads.
extern const device_t pcjr_device;

void pcjr_init();
