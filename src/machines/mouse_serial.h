#pragma once
// Serial mice on COM1: the Microsoft 2-button mouse (identifies itself with "M" when the driver
// toggles the modem lines) and the Mouse Systems 3-button mouse.
#include <cstddef>
#include <cstdint>

#include "core/serial.h"
#include "core/timer.h"

struct mouse_serial_t {
    int state; // -1 while the identification byte is due
    timer_entry_t id_timer;
    int last_buttons;
    serial_t *port;
};

struct mouse_msystems_t {
    int last_buttons;
    serial_t *port;
};

void *mouse_serial_init();
void mouse_serial_close(void *p);
uint8_t mouse_serial_poll(int x, int y, int z, int b, void *p);
void mouse_serial_rcr(serial_t *serial, void *p);

void *mouse_msystems_init();
void mouse_msystems_close(void *p);
uint8_t mouse_msystems_poll(int x, int y, int z, int b, void *p);

// Save-state views: the init that recreates the instance and the instance's size.
void *(*mouse_serial_state_init())();
size_t mouse_serial_state();
