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

// What a board's interface adds to the plain XT one (the board build hands them to the init).
enum : uint32_t {
    KBD_XT_SWITCH_BANK = 1 << 0,  // port 60h shows switch bank 1 while port 61h bit 7 is set
    KBD_XT_IBM_PC = 1 << 1,       // IBM PC: port 62h shows the memory switches (the nibble port 61h
                                  // bit 2 picks) and the cassette input; port 61h bit 3 is the motor
    KBD_XT_LEDGE = 1 << 2,        // Leading Edge Model M: memory size in port 62h, port A0h
    KBD_XT_ATARI = 1 << 3,        // Atari PC3: port 60h reads 7Fh while bit 7 is set, its port 62h
    KBD_XT_TURBO = 1 << 4,        // port 61h bit 2 switches the CPU speed
    KBD_XT_T1000_FN = 1 << 5,     // Toshiba T1000/T1200: the Fn key and its system keys
    KBD_XT_FREE_CLOCK = 1 << 6,   // keys flow whatever port 61h bit 6 (keyboard clock) says
    KBD_XT_TANDY_EEPROM = 1 << 7, // port 62h bit 4 shows the Tandy EEPROM's data bit
};

void keyboard_xt_init(uint32_t quirks = 0);
void keyboard_tandy_init(uint32_t quirks = 0);
void keyboard_xt_reset();
uint8_t ledge_modelm_read(uint16_t port, void *p);

// Save-state views: the record (size in *size) and the key queue.
keyboard_xt_t *keyboard_xt_state(size_t *size, key_ring_t **queue);

uint8_t keyboard_xt_read(uint16_t port, void *p);
void keyboard_xt_write(uint16_t port, uint8_t val, void *p);

// Port 61h speaker bits of every XT-class interface: brings the speaker up to date when bits 0-1
// change against old_pb, then sets the speaker gate (bit 1) and timer channel 2's gate (bit 0).
void keyboard_xt_speaker(uint8_t val, uint8_t old_pb);
