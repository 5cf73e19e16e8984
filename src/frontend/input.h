#pragma once
// Host input for the emulated keyboard, mouse, game-port joysticks and MPU-401.
#include <cstdint>

#include <libretro.h>

// Host key state, 1 while pressed, by host key number (set 1 make code, +80h for E0h keys);
// the emulated keyboards read it (defined with them, machines/keyboard.cpp).
constexpr int TAVO_KEY_COUNT = 272;
extern uint8_t tavo_key[TAVO_KEY_COUNT];

struct lr_key_t {
    uint32_t code; // frontend key code (RETROK_*)
    uint16_t key;  // host key number
};
constexpr int LR_KEYMAP_ROWS = 104;
extern const lr_key_t lr_keymap[LR_KEYMAP_ROWS];

// Mouse motion since the last hand-over (Z: -1 per wheel-up, +1 per wheel-down).
extern int lr_mouse_x, lr_mouse_y, lr_mouse_z;
extern int mouse_buttons; // bit 0 left, 1 right, 2 middle (defined with the mice, machines/mouse.cpp)
extern int pollmouse_delay;

struct plat_joystick_desc_t {
    char name[32];
    int32_t id;
};
struct plat_joystick_t {
    char name[64];
    int32_t a[8];  // axis values
    int32_t b[32]; // button values, 0 or 128
    int32_t p[4];  // POV values, hundredths of a degree clockwise from up, 65535 centred
    plat_joystick_desc_t axis[8];
    plat_joystick_desc_t button[32];
    plat_joystick_desc_t pov[4];
    int32_t nr_axes, nr_buttons, nr_povs;
};
constexpr int LR_MAX_PADS = 4;
extern plat_joystick_t plat_joystick_state[LR_MAX_PADS];
extern int joysticks_present;

// Mapping values of axes and POVs: a host axis number, or a component of a host POV.
constexpr int32_t LR_POV_X = INT32_MIN; // bit 31: X of host POV (value & 3)
constexpr int32_t LR_POV_Y = 0x40000000; // bit 30: Y of host POV (value & 3)

void keyboard_init();
void keyboard_close();
void keyboard_poll_host();
void mouse_init();
void mouse_close();
void mouse_poll_host();
int mouse_get_mickeys(int *x, int *y, int *z);
// Every second call hands the accumulated motion and buttons to the emulated mouse.
void pollmouse();
int joystick_init();
void joystick_close();
void joystick_poll();
// The joystick step on already read host pads (joystick_poll without the frontend reads).
void joystick_map_host();
// A host POV value as X and Y components (bit 31 / bit 30 mappings), truncated toward zero.
int lr_pov_x(int32_t pov);
int lr_pov_y(int32_t pov);
// Degrees clockwise from up from two components, -1 near the centre.
int lr_pov_degrees(int x, int y);

// MIDI through the frontend.
extern struct retro_midi_interface lr_midi;
extern int lr_midi_ok;
void midi_init();
void midi_close();
void midi_write(uint8_t val);
void lr_midi_flush();
int midi_get_num_devs();
void midi_get_dev_name(int num, char *s);

// Installs the host side of the machine: the input polls after each slice, the audio sinks and
// the MIDI output.
void lr_install_hooks();

// Once per frame after the input poll: MIDI in, keyboard, mouse.
void lr_input_frame();
// Offers the frontend the keyboard callback; when it takes it, key events are queued and
// applied in order (a key changes once per frame) instead of polling the key states.
void lr_register_keyboard_callback(retro_environment_t cb);
// SET_INPUT_DESCRIPTORS for the four RetroPads.
void lr_set_input_descriptors();
