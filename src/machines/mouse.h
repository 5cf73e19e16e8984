#pragma once
// Emulated mouse types (serial, PS/2, bus and machine mice).
#include <cstddef>
#include <cstdint>

struct mouse_t {
    char name[80]; // display name, also the configuration value
    void *(*init)();
    void (*close)(void *p);
    uint8_t (*poll)(int x, int y, int z, int b, void *p);
    int type; // 0 serial, 1 PS/2, 2 Amstrad, 3 Olivetti M24; bit 31: third button
};

void mouse_init_builtin();
// Makes the configured mouse type (mouse_type) current and starts it.
void mouse_emu_init();
void mouse_emu_close();
// Relative motion, wheel steps and buttons (bit 0 left, 1 right, 2 middle).
void mouse_poll(int x, int y, int z, int b);
int mouse_get_from_name(const char *s);
const char *mouse_get_name(int mouse);
int mouse_get_type(int mouse);

struct ss_keep_t;
void *mouse_state(void **init_fn);
void *mouse_serial_state_init();
void *mouse_ps2_state_init(int intellimouse);
size_t mouse_serial_state(ss_keep_t **keep);
size_t mouse_ps2_state();
