#pragma once
// The PC speaker: port 61h's gate and PIT channel 2's output, recorded at the timer's input
// clock through a 6 kHz low-pass and read back at 48 kHz into both channels.
#include <cstddef>
#include <cstdint>

#define SPEAKER_BUFFER_LEN (1 << 18) // ring entries, one per 1.193 MHz timer tick

// At every machine build: stores the filter, registers the speaker's handler, clears the ring,
// its positions and speaker_mute.
void speaker_init();
// Brings the ring up to the current time with the current level; called before speakon or
// speaker_enable change.
void speaker_update();
// The sound handler (priv unused).
void speaker_get_buffer(int32_t *buffer, int len, void *priv);
// The ring, its positions and the filter history for a save state, item by item through fn
// (which copies each out or in): a loaded machine plays on from the same sample.
void speaker_state(void (*fn)(void *user, void *addr, size_t size), void *user);

// Gates of port 61h and of the PCjr/Tandy sound chip's output.
extern int speaker_enable; // port 61h bit 1
extern int speaker_mute;   // while set the speaker adds nothing (its read position still moves)
extern int sn76489_mute;   // while set the SN76489 adds nothing

extern int16_t speaker_buffer[SPEAKER_BUFFER_LEN];
extern int speaker_pos;       // first timer tick not yet written (wrapping)
extern uint32_t speaker_rp;   // read position in 1/4,096 ticks, below 2^30
extern int speaker_buf_count; // blocks delivered since speaker_init
extern int speaker_last_val;  // 0 (driven) or 5,120 (resting)
extern int speaker_silent_frames;
extern double speaker_ACoef[3], speaker_BCoef[3];
