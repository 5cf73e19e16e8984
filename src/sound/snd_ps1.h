#pragma once
// PS/1 audio card and Tandy PSSJ.
#include "core/device.h"

extern const device_t ps1_audio_device;
extern const device_t pssj_device;
