#pragma once
// The XT-class keyboard interfaces at the 8255 PPI ports 60h-63h: the XT and Tandy 1000
// interface, the PCjr's serial keyboard link, the Amstrad PC interface and the Olivetti M24
// keyboard controller (declared in their own headers).
#include <cstddef>
#include <cstdint>

#include "core/timer.h"

// A key queue of 16 places with 15 usable: a byte arriving at a full queue is dropped.
struct key_ring_t {
    uint8_t data[16];
    int start, end; // read and write indices, modulo 16; equal when empty

    bool empty() const { return ((start ^ end) & 15) == 0; }
    int count() const { return (end - start) & 15; }
    bool full() const { return count() == 15; }
    void clear() { start = end = 0; }
    // False (and nothing stored) when the queue is full.
    bool put(uint8_t v)
    {
        if (full())
            return false;
        data[end & 15] = v;
        end = (end + 1) & 15;
        return true;
    }
    uint8_t get()
    {
        uint8_t v = data[start & 15];
        start = (start + 1) & 15;
        return v;
    }
};

struct keyboard_xt_t {
    int irq_pending; // a byte is ready to be latched with IRQ 1 at the next poll
    uint8_t next_key;
    uint8_t port_a;  // scancode latch
    uint8_t port_b;
    int awaiting_ack; // IRQ 1 raised and not yet acknowledged through port 61h bit 7
    int tandy_eeprom; // port 62h bit 4 shows the Tandy EEPROM's data bit
    int turbo_bit;    // port 61h bit 2 switches the CPU speed
    timer_entry_t poll_timer;
};

extern keyboard_xt_t keyboard_xt;
extern key_ring_t keyboard_xt_queue;

void keyboard_xt_init();
void keyboard_tandy_init();
void keyboard_xt_reset();
uint8_t ledge_modelm_read(uint16_t port, void *p);

// Save-state views: the record (size in *size) and the key queue.
keyboard_xt_t *keyboard_xt_state(size_t *size, key_ring_t **queue);

uint8_t keyboard_xt_read(uint16_t port, void *p);
void keyboard_xt_write(uint16_t port, uint8_t val, void *p);

// Port 61h speaker bits of every XT-class interface: brings the speaker up to date when bits 0-1
// change against old_pb, then sets the speaker gate (bit 1) and timer channel 2's gate (bit 0).
void keyboard_xt_speaker(uint8_t val, uint8_t old_pb);
