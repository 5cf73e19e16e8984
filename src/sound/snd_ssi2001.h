#pragma once
// Innovation SSI-2001.
#include "core/device.h"

extern const device_t ssi2001_device;
