#pragma once
// The PZX tape player: tagged blocks of pulses read one at a time from the open tape file and
// turned into an output level as tape ticks (1/3,500,000 s) pass.
#include <cstdint>
#include <cstdio>

#define PZX_STOPPED 0
#define PZX_NEXT_BLOCK 1
#define PZX_PULS 2
#define PZX_DATA 3
#define PZX_PAUS 4

// Largest block the player holds in memory; larger blocks make a tape malformed.
#define PZX_BLOCK_MAX (16u << 20)

struct pzx_t {
    FILE *file;     // the open tape, or null
    uint8_t *block; // the current block (8-byte header and contents), owned by the player
    int32_t level;  // output level 0 or 1
    int32_t state;  // PZX_*
    int32_t puls_pos, puls_end; // next PULS entry in block (from 8), and block size + 8
    int32_t puls_count;         // repetitions left of the current pulse
    int32_t puls_duration;
    int32_t puls_remaining;
    int32_t paus_remaining;
    int32_t data_ptr;  // next data byte in block
    int32_t data_bits; // data bits left
    uint16_t tail;     // ticks left of the tail pulse
    uint8_t data_mask; // next bit in the data byte (80h down to 01h)
    uint8_t p0, p1;    // pulses per 0 bit and per 1 bit
    int32_t pulses_left;
    int32_t seq_ptr; // next pulse duration of the bit's sequence in block
    int32_t pulse_remaining;
    int32_t block_size; // bytes in block (header included)
    int32_t rewinds;    // times the tape wrapped to its start
    int32_t idle_mark;  // rewinds when ticks were last consumed
};

void pzx_init(pzx_t *pzx);
// Checks the whole tape; null when it can be played (the player then owns the file), else a
// message saying why not (the caller keeps and closes the file).
const char *pzx_open(pzx_t *pzx, FILE *file);
void pzx_close(pzx_t *pzx);
// Loads the next playable block: 1 when one was found, 0 when the tape stopped.
int pzx_next_block(pzx_t *pzx);
// Advances the tape by ticks and returns the output level.
int pzx_advance(pzx_t *pzx, int ticks);
// One block read whole from the file's position (malloc'd, header included, *size set): null
// when the header or the contents cannot be read completely or cannot be held.
uint8_t *pzx_load_block(FILE *file, int32_t *size = nullptr);
