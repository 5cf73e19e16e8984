// The standard 2-, 4-, 6- and 8-button joysticks.
#include "machines/joystick.h"

namespace {

// Maps the shared joystick state onto four button lines and four axes. The 2-button type splits
// them between two sticks; the others use joystick 0 alone, and the 6- and 8-button types send
// their extra buttons through axes 2 and 3. No state is kept between calls, so the types need no
// init or close.
const joystick_state_t &js(int n)
{
    return joystick_state[n];
}

bool present(int n)
{
    return js(n).plat_joystick_nr != 0;
}

// Buttons first..first+3 of joystick n into bits 4-7 (0 = pressed).
uint8_t buttons4(int n)
{
    // Lines are active low, so all start released and a press clears its bit: button index 2 alone
    // gives B0h.
    uint8_t v = 0xf0;
    if (!present(n))
        return v;
    for (int b = 0; b < 4; b++)
        if (js(n).button[b])
            v &= ~(0x10 << b);
    return v;
}

uint8_t read_2button(void *)
{
    uint8_t v = 0xf0;
    // Stick 0 owns bits 4-5 and stick 1 bits 6-7. The second button of stick 1 clears 20h << 2 =
    // 80h, giving 70h.
    for (int n = 0; n < 2; n++) {
        if (!present(n))
            continue;
        if (js(n).button[0])
            v &= ~(0x10 << (2 * n));
        if (js(n).button[1])
            v &= ~(0x20 << (2 * n));
    }
    return v;
}

uint8_t read_4button(void *)
{
    return buttons4(0);
}

int axis_2button(void *, int axis)
{
    // Axis 3 becomes stick 1, axis 1. The range test must precede present(n), which indexes
    // joystick_state with n.
    int n = axis >> 1;
    if (axis < 0 || axis > 3 || !present(n))
        return JOYSTICK_AXIS_ABSENT;
    return js(n).axis[axis & 1];
}

int axis_4button(void *, int axis)
{
    if (axis < 0 || axis > 3 || !present(0))
        return JOYSTICK_AXIS_ABSENT;
    // Axes 2 and 3 read as centred, not absent, while the pad is connected.
    return axis < 2 ? js(0).axis[axis] : 0;
}

int axis_6button(void *, int axis)
{
    if (axis < 0 || axis > 3 || !present(0))
        return JOYSTICK_AXIS_ABSENT;
    if (axis < 2)
        return js(0).axis[axis];
    // Axis 2 carries button index 4 and axis 3 index 5, each pulled to the low end while pressed
    // and to the high end when released.
    return js(0).button[axis + 2] ? -32767 : 32768;
}

int axis_8button(void *, int axis)
{
    if (axis < 0 || axis > 3 || !present(0))
        return JOYSTICK_AXIS_ABSENT;
    if (axis < 2)
        return js(0).axis[axis];
    // Each axis carries two buttons as three levels: axis 2 has indexes 4 and 6, axis 3 has 5 and
    // 7. With both pressed the lower index wins; with neither the axis is centred.
    if (js(0).button[axis + 2])
        return -32767;
    if (js(0).button[axis + 4])
        return 32768;
    return 0;
}

void nothing(void *) {}

} // namespace

const joystick_t joystick_standard = {
    "Standard 2-button joystick(s)", nullptr, nullptr, read_2button, nothing, axis_2button, nothing, 2, 2, 0, 2,
    {"X axis", "Y axis"}, {"Button 1", "Button 2"}, {},
};
const joystick_t joystick_standard_4button = {
    "Standard 4-button joystick", nullptr, nullptr, read_4button, nothing, axis_4button, nothing, 2, 4, 0, 1,
    {"X axis", "Y axis"}, {"Button 1", "Button 2", "Button 3", "Button 4"}, {},
};
const joystick_t joystick_standard_6button = {
    "Standard 6-button joystick", nullptr, nullptr, read_4button, nothing, axis_6button, nothing, 2, 6, 0, 1,
    {"X axis", "Y axis"}, {"Button 1", "Button 2", "Button 3", "Button 4", "Button 5", "Button 6"}, {},
};
const joystick_t joystick_standard_8button = {
    "Standard 8-button joystick", nullptr, nullptr, read_4button, nothing, axis_8button, nothing, 2, 8, 0, 1,
    {"X axis", "Y axis"},
    {"Button 1", "Button 2", "Button 3", "Button 4", "Button 5", "Button 6", "Button 7", "Button 8"}, {},
};
