#pragma once
// Keyboard controllers (XT, AT and PS/2) and the PPI ports they keep.
#include <cstddef>
#include <cstdint>

// The port 61h state: PPI ports A and B (port B in byte 5). The keyboard controllers return ppispeakon
// (PIT channel 2 output) in port 61h bit 5; PIT channel 1 on AT boards toggles port B bit 4.
struct PPI {
    int s2;
    uint8_t pa;
    uint8_t pb;
};
static_assert(sizeof(PPI) == 8 && offsetof(PPI, pb) == 5, "PPI is saved raw");
extern PPI ppi;
extern int ppispeakon;

// Make and break bytes of one key (zero-terminated sequences).
struct scancode_t {
    int scancodes_make[9];
    int scancodes_break[9];
};

// Once per slice: sends make/break bytes for the host keys (tavo_key) that changed.
void keyboard_process();
void keyboard_at_reset();
void keyboard_send_scancode(int key, int released);

struct ss_dev_t;
struct ss_keep_t;
void keyboard_xt_state(ss_dev_t *d);
void *keyboard_at_state(size_t *size, ss_keep_t **keep);
void keyboard_at_state_queues(uint8_t **queue, int **start, int **end, uint8_t **key_queue,
                              int **key_start, int **key_end);
