// The CH Flightstick Pro and the Thrustmaster Flight Control System: four buttons and a hat.
#include "machines/joystick.h"

namespace {

const joystick_state_t &js0()
{
    return joystick_state[0];
}

uint8_t buttons(const joystick_state_t &j)
{
    uint8_t v = 0xf0;
    for (int b = 0; b < 4; b++)
        if (j.button[b])
            v &= ~(0x10 << b);
    return v;
}

// The Flightstick Pro reports its hat as button combinations that no hand can press.
uint8_t ch_read(void *)
{
    const joystick_state_t &j = js0();
    if (!j.plat_joystick_nr)
        return 0xf0;
    uint8_t v = buttons(j);
    switch (joystick_pov_sector(j.pov[0])) {
    case 0: return 0x00;
    case 1: return v & 0x40;
    case 2: return v & 0x80;
    case 3: return v & 0xc0;
    default: return v;
    }
}

int ch_axis(void *, int axis)
{
    const joystick_state_t &j = js0();
    if (!j.plat_joystick_nr)
        return JOYSTICK_AXIS_ABSENT;
    switch (axis) {
    case 0: return j.axis[0];
    case 1: return j.axis[1];
    case 2: return 0;
    case 3: return j.axis[2];
    default: return JOYSTICK_AXIS_ABSENT;
    }
}

uint8_t tm_read(void *)
{
    const joystick_state_t &j = js0();
    return j.plat_joystick_nr ? buttons(j) : 0xf0;
}

// The FCS reports its hat as the position of axis 3.
int tm_axis(void *, int axis)
{
    const joystick_state_t &j = js0();
    if (!j.plat_joystick_nr)
        return JOYSTICK_AXIS_ABSENT;
    switch (axis) {
    case 0: return j.axis[0];
    case 1: return j.axis[1];
    case 2: return 0;
    case 3: {
        static const int hat[4] = {-32768, -16384, 0, 16384};
        int s = joystick_pov_sector(j.pov[0]);
        return s < 0 ? 32767 : hat[s];
    }
    default: return JOYSTICK_AXIS_ABSENT;
    }
}

void nothing(void *) {}

} // namespace

const joystick_t joystick_ch_flightstick_pro = {
    "CH Flightstick Pro", nullptr, nullptr, ch_read, nothing, ch_axis, nothing, 3, 4, 1, 1,
    {"X axis", "Y axis", "Throttle"}, {"Button 1", "Button 2", "Button 3", "Button 4"}, {"POV"},
};
const joystick_t joystick_tm_fcs = {
    "Thrustmaster Flight Control System", nullptr, nullptr, tm_read, nothing, tm_axis, nothing, 2, 4, 1, 1,
    {"X axis", "Y axis"}, {"Button 1", "Button 2", "Button 3", "Button 4"}, {"POV"},
};
