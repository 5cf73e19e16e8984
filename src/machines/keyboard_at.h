#pragma once
// The 8042-type keyboard controller of AT-class machines at ports 60h and 64h, with the keyboard
// behind it, the PS/2 mouse channel and port 61h.
#include <cstddef>
#include <cstdint>

#include "core/timer.h"

struct keyboard_at_t {
    int self_tested;      // set by the first self-test (AAh)
    int data_pending;     // a controller command awaits its data byte at port 60h
    uint8_t ctrl_command; // last command written to port 64h
    uint8_t status;
    uint8_t ram[32];      // byte 0 is the command byte
    uint8_t output_buffer;
    int next_byte;        // -1 none; bit 8 mouse byte, bit 9 controller byte
    int held_byte;        // byte set aside for a controller response, -1 none
    int key_set;          // 0, 1, 2 for sets 1, 2, 3
    int translating;      // command byte bit 6
    int release_prefix;   // F0h seen while translating
    uint8_t input_port;
    uint8_t output_port;
    uint8_t kbd_command;
    int kbd_param_pending;
    int raised_irq;       // 2 (IRQ 1) or 1000h (IRQ 12) while the guest has not read port 60h
    void (*mouse_write_fn)(uint8_t val, void *p);
    void *mouse_instance;
    timer_entry_t refresh_timer;
    int refresh_level;
    int ps2_refresh;
    timer_entry_t poll_timer;
    int bat_countdown;    // polls left until the keyboard's self-test result
};

extern keyboard_at_t keyboard_at;

constexpr int KEY_QUEUE_SIZE = 16;
extern uint8_t key_ctrl_queue[KEY_QUEUE_SIZE];
extern int key_ctrl_queue_start, key_ctrl_queue_end;
extern uint8_t key_queue[KEY_QUEUE_SIZE];
extern int key_queue_start, key_queue_end;
extern uint8_t mouse_queue[KEY_QUEUE_SIZE];
extern int mouse_queue_start, mouse_queue_end;

extern int mouse_scan; // 1 while the mouse port is enabled

// The 8042 table that turns set-2 bytes into set-1 bytes (00h becomes FFh).
extern const uint8_t at_translation[256];

// What a board's controller firmware or wiring adds to the plain controller.
enum : uint32_t {
    KBC_T3100E = 1 << 0,        // Toshiba T3100e: Fn-key notices, commands B0h-BCh, display bit of C0h
    KBC_XI8088 = 1 << 1,        // Xi8088: inverted display bit, port 61h bit 2 is the turbo, 63h mirrors 61h
    KBC_NO_WAIT = 1 << 2,       // reads cost no extra ISA cycles
    KBC_PS2_INPUT = 1 << 3,     // command BAh answers 00h and the input port (C0h) shows bit 6
    KBC_SELF_TEST_IBF = 1 << 4, // the self-test (AAh) leaves status bit 1 set
    KBC_PS2_MODE = 1 << 5,      // command CAh reports mode 1
    KBC_ACCEPTS_09 = 1 << 6,    // command 09h is taken without a complaint
};

// Starts the controller with no KBC_* facts.
void keyboard_at_init();
// The board's KBC_* facts: the board build calls it after keyboard_at_init, before the machine
// runs (it sets the power-on input port again, which depends on them).
void keyboard_at_set_quirks(uint32_t quirks);
// True while the controller takes the scancode layer's bytes (its init made it the sink).
bool keyboard_at_is_sink();
void keyboard_at_init_ps2();
void keyboard_at_reset();
void keyboard_at_set_mouse(void (*mouse_write)(uint8_t val, void *p), void *p);
void keyboard_at_adddata_mouse(uint8_t val);
void keyboard_at_adddata(uint8_t val);

// Save-state views: the controller record (size in *size) and its three queues' storage.
keyboard_at_t *keyboard_at_state(size_t *size);
void keyboard_at_state_queues(uint8_t **queue, int **start, int **end, uint8_t **key_queue,
                              int **key_start, int **key_end);

uint8_t keyboard_at_read(uint16_t port, void *p);
void keyboard_at_write(uint16_t port, uint8_t val, void *p);
