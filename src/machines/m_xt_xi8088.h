#pragma once
// The Xi8088 machine device: turbo behaviour, BIOS size and upper memory options.
#include "core/device.h"

extern const device_t xi8088_device;
void *xi8088_init(const device_t *info);
// The keyboard controller's turbo requests (honoured only with "turbo_setting" 1).
int xi8088_turbo_get();
void xi8088_turbo_set(int value);
// The "bios_128kb" option: 1 for the 128 KB BIOS from E0000h.
int xi8088_bios_128kb();
// The board build's part: the blocks chosen by the "umb_*" options become board RAM.
void xi8088_map_umbs();
