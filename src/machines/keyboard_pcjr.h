#pragma once
// The PCjr's serial keyboard link: frames of half-bit cells on the NMI line, port A0h and the
// PPI ports 60h-63h.
#include <cstdint>

#include "core/timer.h"
#include "machines/keyboard_xt.h"

struct keyboard_pcjr_t {
    int frame_started; // a frame has started and port A0h has not been read since
    int line;          // level of the keyboard's serial line
    int cells[42];     // half-bit cells of the frame being sent
    int cell_index;    // next cell, 0 when idle
    uint8_t port_a;
    uint8_t port_b;
    timer_entry_t poll_timer;
};

extern keyboard_pcjr_t keyboard_pcjr;
extern key_ring_t keyboard_pcjr_queue;

void keyboard_pcjr_init();
void keyboard_pcjr_reset();
uint8_t keyboard_pcjr_read(uint16_t port, void *p);
void keyboard_pcjr_write(uint16_t port, uint8_t val, void *p);
