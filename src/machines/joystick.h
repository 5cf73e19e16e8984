#pragma once
// Game port joystick types and the four emulated joysticks.
#include <cstdint>

#define MAX_JOYSTICKS 4

struct joystick_t {
    char name[80]; // display name, also the configuration value
    void *(*init)();
    void (*close)(void *p);
    uint8_t (*read)(void *p);
    void (*write)(void *p);
    int (*read_axis)(void *p, int axis);
    void (*a0_over)(void *p);
    int axis_count, button_count, pov_count;
    int max_joysticks;
    char axis_names[8][32];
    char button_names[32][32];
    char pov_names[4][32];
};

// One emulated game-port joystick.
struct joystick_state_t {
    int32_t axis[8];
    int32_t button[32];
    int32_t pov[4];           // degrees clockwise from up, -1 centred
    int32_t plat_joystick_nr; // 0 none, n = RetroPad n - 1
    int32_t axis_mapping[8];
    int32_t button_mapping[32];
    int32_t pov_mapping[4][2];
};
extern joystick_state_t joystick_state[MAX_JOYSTICKS];
extern int joystick_type; // index into joystick_list

void joystick_init_builtin();
// Null for a type of 64 or more or an empty slot; -1 for a name that no type has.
const char *joystick_get_name(int type);
int joystick_get_from_name(const char *s);
// Values of the first type for an invalid index.
int joystick_get_max_joysticks(int type);
int joystick_get_axis_count(int type);
int joystick_get_button_count(int type);
int joystick_get_pov_count(int type);
