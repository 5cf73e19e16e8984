#pragma once
// The Olivetti M24 keyboard controller at 60h, 61h and 64h, and the M24 mouse that sends its
// clicks and movement as key codes.
#include <cstdint>

#include "core/timer.h"
#include "machines/keyboard_xt.h"

struct keyboard_olim24_t {
    int irq_pending;
    uint8_t command;
    uint8_t status;
    uint8_t output_buffer;
    int param_pos, param_count;
    uint8_t params[16];
    int mouse_packets; // 0: the mouse sends cursor keys, 1: movement packets
    timer_entry_t poll_timer;
};

extern keyboard_olim24_t keyboard_olim24;
extern key_ring_t keyboard_olim24_queue;
// Left button, middle button, right button, left, right, up, down.
extern uint8_t mouse_scancodes[7];

void keyboard_olim24_init();
void keyboard_olim24_reset();
uint8_t keyboard_olim24_read(uint16_t port, void *p);
void keyboard_olim24_write(uint16_t port, uint8_t val, void *p);

struct mouse_olim24_t {
    int dx, dy;  // movement not yet sent
    int buttons; // last buttons seen
};
void *mouse_olim24_init();
void mouse_olim24_close(void *p);
uint8_t mouse_olim24_poll(int x, int y, int z, int b, void *p);
