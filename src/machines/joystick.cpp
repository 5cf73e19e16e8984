// The joystick type list and its lookups.
#include "machines/joystick.h"

#include <cstring>

#include "core/device.h"
#include "core/log.h"

// Keeps the joystick state and answers questions about a type by its index in joystick_list. Name
// lookup returns null for an invalid index, while the property getters fall back to the first
// entry. The list must therefore be filled by joystick_init_builtin before the fallback has
// anything to return.
joystick_state_t joystick_state[MAX_JOYSTICKS];
int joystick_type;

namespace {

const joystick_t *joystick_at(int type)
{
    // The range test has to come before the indexing; a slot inside the range can still be null.
    return (type >= 0 && type < REGISTRY_SMALL_MAX) ? joystick_list[type] : nullptr;
}

const joystick_t *joystick_or_first(int type)
{
    const joystick_t *j = joystick_at(type);
    return j ? j : joystick_list[0];
}

} // namespace

void joystick_init_builtin()
{
    // Order matters: a type's index is its place in the list, and the first entry is the fallback
    // for invalid indexes.
    tavo_add_joystick(&joystick_standard);
    tavo_add_joystick(&joystick_standard_4button);
    tavo_add_joystick(&joystick_standard_6button);
    tavo_add_joystick(&joystick_standard_8button);
    tavo_add_joystick(&joystick_ch_flightstick_pro);
    tavo_add_joystick(&joystick_sw_pad);
    tavo_add_joystick(&joystick_tm_fcs);
}

const char *joystick_get_name(int type)
{
    const joystick_t *j = joystick_at(type);
    return j ? j->name : nullptr;
}

int joystick_get_from_name(const char *s)
{
    // A null name ends the loop at once and gives -1. The match is exact, including case, and the
    // first of two equal names wins.
    for (int c = 0; s && c < joystick_count(); c++)
        if (!strcmp(joystick_list[c]->name, s))
            return c;
    return -1;
}

int joystick_get_max_joysticks(int type)
{
    const joystick_t *j = joystick_or_first(type);
    return j ? j->max_joysticks : 0;
}

int joystick_get_axis_count(int type)
{
    const joystick_t *j = joystick_or_first(type);
    return j ? j->axis_count : 0;
}

int joystick_get_button_count(int type)
{
    const joystick_t *j = joystick_or_first(type);
    return j ? j->button_count : 0;
}

int joystick_get_pov_count(int type)
{
    const joystick_t *j = joystick_or_first(type);
    return j ? j->pov_count : 0;
}

const char *joystick_get_axis_name(int type, int axis)
{
    const joystick_t *j = joystick_or_first(type);
    // The limit is the array size, not axis_count, so an index between the two gives the empty
    // name left by the type's initializer.
    return (j && axis >= 0 && axis < 8) ? j->axis_names[axis] : "";
}

const char *joystick_get_button_name(int type, int button)
{
    const joystick_t *j = joystick_or_first(type);
    return (j && button >= 0 && button < 32) ? j->button_names[button] : "";
}

const char *joystick_get_pov_name(int type, int pov)
{
    const joystick_t *j = joystick_or_first(type);
    return (j && pov >= 0 && pov < 4) ? j->pov_names[pov] : "";
}

const joystick_t *joystick_get_type(int type)
{
    // Uses joystick_at rather than joystick_or_first so that the fallback can be logged.
    const joystick_t *j = joystick_at(type);
    if (!j) {
        pclog("Joystick type %i does not exist, using the first type\n", type);
        j = joystick_list[0];
    }
    return j;
}

int joystick_pov_sector(int pov)
{
    if (pov < 0)
        return -1;
    // Each direction covers 90 degrees around its centre: 315 to 44 is up and 45 to 134 is right.
    // 360 wraps to 0. Negative values have already left, since the remainder would keep their
    // sign.
    pov %= 360;
    if (pov >= 315 || pov < 45)
        return 0;
    if (pov < 135)
        return 1;
    if (pov < 225)
        return 2;
    return 3;
}

void tavo_add_joystick(const joystick_t *j) { registry_add(joystick_list, j, "tavo_add_joystick"); }
