#pragma once
// The Amstrad PC keyboard interface at 60h-65h with the system status latches.
#include <cstdint>

#include "core/timer.h"
#include "machines/keyboard_xt.h"

struct keyboard_amstrad_t {
    int irq_pending;
    uint8_t next_key;
    uint8_t port_a;
    uint8_t port_b;
    timer_entry_t poll_timer;
};

extern keyboard_amstrad_t keyboard_amstrad;
extern key_ring_t keyboard_amstrad_queue;
extern uint8_t amstrad_systemstat_1, amstrad_systemstat_2;

void keyboard_amstrad_init();
void keyboard_amstrad_reset();
uint8_t keyboard_amstrad_read(uint16_t port, void *p);
void keyboard_amstrad_write(uint16_t port, uint8_t val, void *p);
