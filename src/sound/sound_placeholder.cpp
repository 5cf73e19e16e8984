// Placeholder of the sound cards still to be built: their device records (unavailable, so the
// card list does not offer them and no machine adds them) and the MPU-401 entry points.
// Each card's own unit replaces its line here.
#include <cstdint>

#include "core/device.h"
#include "sound/snd_sb_dsp.h"
#include "sound/sound.h"

namespace {
int sound_placeholder_unavailable()
{
    return 0;
}

constexpr device_t placeholder(const char *name)
{
    return device_t{name, 0, nullptr, nullptr, sound_placeholder_unavailable,
                    nullptr, nullptr, nullptr, nullptr};
}
} // namespace

// Cards of the sound card list.

