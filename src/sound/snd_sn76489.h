#pragma once
// SN76489 and NCR 8496 sound chips, as the PCjr and Tandy boards fit them.
#include "core/device.h"

extern const device_t sn76489_device;
extern const device_t ncr8496_device;
