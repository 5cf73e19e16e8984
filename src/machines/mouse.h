#pragma once
// Emulated mouse types (serial, PS/2, Amstrad and Olivetti M24 mice) and the current mouse.
#include <cstddef>
#include <cstdint>

#include "core/device.h"

struct mouse_t {
    char name[80]; // display name, also the configuration value
    void *(*init)();
    void (*close)(void *p);
    uint8_t (*poll)(int x, int y, int z, int b, void *p);
    int type; // 0 serial, 1 PS/2, 2 Amstrad, 3 Olivetti M24; bit 31: third button
};

#define MOUSE_TYPE_SERIAL 0
#define MOUSE_TYPE_PS2 1
#define MOUSE_TYPE_AMSTRAD 2
#define MOUSE_TYPE_OLIM24 3
#define MOUSE_TYPE_3BUTTON (int)0x80000000u

extern const mouse_t mouse_serial_microsoft, mouse_serial_msystems, mouse_ps2_2_button, mouse_intellimouse,
    mouse_amstrad, mouse_olim24;

extern const mouse_t *cur_mouse; // the running type, or null
extern int mouse_buttons;        // host buttons: bit 0 left, 1 right, 2 middle
extern void *mouse_p;            // its instance
extern int mouse_type;           // the configured type (index into mouse_list)

void mouse_init_builtin();
// Makes the configured mouse type (mouse_type) current and starts it.
void mouse_emu_init();
void mouse_emu_close();
// Relative motion (x right, y down), wheel steps and buttons (bit 0 left, 1 right, 2 middle).
void mouse_poll(int x, int y, int z, int b);
int mouse_get_from_name(const char *s);
// Null for an index of 64 or more or an empty slot.
const char *mouse_get_name(int mouse);
// Entry 0's type for an invalid index.
int mouse_get_type(int mouse);

// Save-state views: the running type's init (it names the type) and the instance.
void *mouse_state(void *(**init_fn)());

// Appends a record to its registration list (core/device.h).
void tavo_add_mouse(const mouse_t *m);
