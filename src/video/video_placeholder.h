#pragma once
// Devices of the display adapters and built-in displays that later work builds. Each is
// declared here until its own header declares it; until then it reports itself unavailable
// and its init refuses, so no card list offers it and no machine builds it.
#include "core/device.h"

int video_placeholder_unavailable();
void *video_placeholder_refuse();

// An unavailable device named like the card it stands for.
constexpr device_t placeholder(const char *name)
{
    return device_t{name, 0, video_placeholder_refuse, nullptr, video_placeholder_unavailable,
                    nullptr, nullptr, nullptr, nullptr};
}

// Cards of the video card table.
extern const device_t voodoo_banshee_device;
extern const device_t voodoo_3_2000_device;
extern const device_t voodoo_3_3000_device;
extern const device_t creative_voodoo_banshee_device;
