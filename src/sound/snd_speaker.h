#pragma once
// The PC speaker.

// Sets up the speaker's filter and registers its sound handler.
void speaker_init();
// Brings the speaker's output up to the current time before PIT channel 2's output changes.
void speaker_update();

// Gates of port 61h and of the PCjr/Tandy sound chip's output.
extern int speaker_enable; // port 61h bit 1
extern int speaker_mute;
extern int sn76489_mute;
