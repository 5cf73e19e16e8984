#pragma once
// Creative Music System / Game Blaster.
#include "core/device.h"

extern const device_t cms_device;
