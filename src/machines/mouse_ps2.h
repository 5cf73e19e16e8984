#pragma once
// The PS/2 mouse and the IntelliMouse on the keyboard controller's mouse channel.
#include <cstddef>
#include <cstdint>

struct mouse_ps2_t {
    uint8_t mode_bits; // bit 4 scaling 2:1, bit 5 data reporting enabled, bit 6 remote mode
    uint8_t res_setting;
    uint8_t rate_setting;
    uint8_t last_command;
    int expect_param;
    int dx_acc, dy_acc, dz_acc; // movement not yet reported
    int last_buttons;
    int wheel_capable;
    int wheel;          // the IntelliMouse's wheel mode is on
    uint8_t history[6]; // the last six bytes written to the mouse, oldest first
};

void *mouse_ps2_init();
void *mouse_intellimouse_init();
void mouse_ps2_close(void *p);
uint8_t mouse_ps2_poll(int x, int y, int z, int b, void *p);
void mouse_ps2_write(uint8_t val, void *p);

// Save-state views: the init that recreates the instance (IntelliMouse when the flag is set)
// and the instance's size.
void *(*mouse_ps2_state_init(int intellimouse))();
size_t mouse_ps2_state();
