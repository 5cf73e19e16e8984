#pragma once
// The analogue game port: four one-shot timers that follow the axis positions and four button
// lines, with the configured joystick type behind it.
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"

struct joystick_t;
struct gameport_t;

struct gameport_axis_t {
    timer_entry_t timer;
    int axis_nr;
    gameport_t *gameport;
};

struct gameport_t {
    uint8_t comparators; // bits 0-3: the one-shot outputs
    gameport_axis_t axis[4];
    const joystick_t *joystick;
    void *joystick_instance;
    uint16_t io_base; // the ports claimed
    int io_count;
};

extern gameport_t *gameport_global;
extern const device_t gameport_device;     // ports 200h-207h
extern const device_t gameport_201_device; // port 201h only

void *gameport_init(const device_t *info);
void *gameport_201_init(const device_t *info);
void gameport_close(void *p);
// Restarts the joystick behind an existing port as the type now in joystick_type.
void gameport_update_joystick_type();
// One-shot length for an axis position, in microseconds.
int gameport_time_us(int position);

uint8_t gameport_read(uint16_t port, void *p);
void gameport_write(uint16_t port, uint8_t val, void *p);
