#pragma once
// The scancode layer: host key state to make and break bytes for the active keyboard
// controller, with typematic repeat, and the PPI port B shadow that the controllers keep.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/pit.h" // ppispeakon

// The port 61h state: PPI ports A and B (port B in byte 5). The keyboard controllers return ppispeakon
// (PIT channel 2 output) in port 61h bit 5; PIT channel 1 on AT boards toggles port B bit 4.
struct PPI {
    int s2;
    uint8_t pa;
    uint8_t pb;
};
static_assert(sizeof(PPI) == 8 && offsetof(PPI, pb) == 5, "PPI is saved raw");
extern PPI ppi;

constexpr int KEYBOARD_KEYS = 272;

// Host key state as the frontend reports it (nonzero = pressed), indexed by host key number:
// the set-1 make code, or 80h + the second byte for E0-prefixed keys. Written either directly
// (a polled state, turned into events at the next slice) or through keyboard_host_event.
extern uint8_t tavo_key[KEYBOARD_KEYS];

// Make and break bytes of one key, each ended by a zero byte (an empty sequence sends nothing).
struct scancode_t {
    uint8_t make[8];
    uint8_t brk[8];
};

// The five tables, indexed by host key number.
using scancode_table_t = std::array<scancode_t, KEYBOARD_KEYS>;
extern const scancode_table_t scancode_set1, scancode_set2, scancode_set3, scancode_xt, scancode_tandy;

extern uint8_t oldkey[KEYBOARD_KEYS]; // host state last turned into events
// The AT keyboard's current set; null until an AT controller is initialised.
extern const scancode_t *at_scancodes;
// The active controller's byte input (one byte per call); set by the controller's init.
extern void (*keyboard_send)(uint8_t val);
// 1 while the keyboard scans (AT keyboard commands F4h/F5h switch it).
extern int keyboard_scan;

// Host key events wait in a queue and reach the controller in order, one event at a time as
// fast as the controller and the guest take them, so that a press and its release within one
// frame are both seen. The last key pressed repeats while it stays down (typematic).
//
// A press (down 1) or release of a host key; a press of a key already down is ignored.
void keyboard_host_event(int key, int down);
// The active controller paces the keyboard: it calls keyboard_feed from its poll whenever it
// holds nothing from the keyboard, every poll_us microseconds.
void keyboard_set_paced();
void keyboard_feed(int poll_us);
// Repeat rate (bits 0-4) and delay (bits 5-6) as the AT keyboard's command F3h sets them.
void keyboard_set_typematic(uint8_t val);
// Once per 10 ms slice: queues changes written into tavo_key, runs the typematic repeat and,
// for a controller that does not pace the keyboard, sends one queued event.
void keyboard_process();
// 0, 1 or 2 select AT sets 1, 2 or 3; anything else logs and changes nothing.
void keyboard_set_scancode_set(int set);
// Sends one key's make (released 0) or break bytes from the machine's table, outside the key state.
void keyboard_send_scancode(int key, int released);
// Forgets the key state, queued events and repeat (tests; a hard reset keeps them).
void keyboard_clear_state();
// The scancode layer's state for a save state, item by item through fn (which copies it out or
// in); keyboard_state_fits says whether loaded items index the tables safely.
void keyboard_state(void (*fn)(void *user, void *addr, size_t size), void *user);
bool keyboard_state_fits();

// The controllers (kept here for callers that only include the scancode layer).
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
