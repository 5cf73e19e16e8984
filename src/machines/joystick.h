#pragma once
// Game port joystick types, their registration list and the four emulated joysticks.
#include <cstdint>

#include "core/device.h"

#define MAX_JOYSTICKS 4
#define JOYSTICK_AXIS_ABSENT (-99999)

struct joystick_t {
    char name[80]; // display name, also the configuration value
    void *(*init)();
    void (*close)(void *p);
    uint8_t (*read)(void *p);             // button lines in bits 4-7, 0 = pressed
    void (*write)(void *p);               // after every write to the port
    int (*read_axis)(void *p, int axis);  // -32768..32767, or JOYSTICK_AXIS_ABSENT
    void (*a0_over)(void *p);             // axis 0's one-shot ended
    int axis_count, button_count, pov_count;
    int max_joysticks;
    char axis_names[8][32];
    char button_names[32][32];
    char pov_names[4][32];
};

// One emulated game-port joystick, written from the host pads every slice.
struct joystick_state_t {
    int32_t axis[8];
    int32_t button[32];       // nonzero = pressed
    int32_t pov[4];           // degrees clockwise from up, -1 centred
    int32_t plat_joystick_nr; // host pad: 0 none, n = RetroPad n - 1
    int32_t axis_mapping[8];
    int32_t button_mapping[32];
    int32_t pov_mapping[4][2];
};
extern joystick_state_t joystick_state[MAX_JOYSTICKS];
extern int joystick_type; // index into joystick_list

extern const joystick_t joystick_standard, joystick_standard_4button, joystick_standard_6button,
    joystick_standard_8button, joystick_ch_flightstick_pro, joystick_sw_pad, joystick_tm_fcs;

void joystick_init_builtin();
// Null for a type of 64 or more or an empty slot.
const char *joystick_get_name(int type);
// -1 for a name that no type has.
int joystick_get_from_name(const char *s);
// Values of the first type for an invalid index.
int joystick_get_max_joysticks(int type);
int joystick_get_axis_count(int type);
int joystick_get_button_count(int type);
int joystick_get_pov_count(int type);
const char *joystick_get_axis_name(int type, int axis);
const char *joystick_get_button_name(int type, int button);
const char *joystick_get_pov_name(int type, int pov);
// The type in use for an index: entry 0 (with a log line) when the index names no type.
const joystick_t *joystick_get_type(int type);

// Hat direction of a POV value: 0 up, 1 right, 2 down, 3 left, -1 centred.
int joystick_pov_sector(int pov);

// Appends a record to its registration list (core/device.h).
void tavo_add_joystick(const joystick_t *j);
