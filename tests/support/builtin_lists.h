#pragma once
// The registration lists a configuration is loaded against: cleared, then the built-in machines,
// parallel-port devices, sound cards, disk controllers, joysticks and network cards (no video
// cards or mice, which the callers do not need).
#include "core/device.h"
#include "machines/joystick.h"
#include "machines/model.h"
#include "networking/network.h"
#include "sound/lpt_devices.h"
#include "sound/sound.h"
#include "storage/hdd.h"

namespace tavo_test {

inline void register_builtin_lists()
{
    registration_lists_clear();
    model_init_builtin();
    lpt_init_builtin();
    sound_init_builtin();
    hdd_controller_init_builtin();
    joystick_init_builtin();
    network_card_init_builtin();
}

} // namespace tavo_test
