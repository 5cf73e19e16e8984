#pragma once
// The PC speaker.

// Sets up the speaker's filter and registers its sound handler.
void speaker_init();
// Brings the speaker's output up to the current time before PIT channel 2's output changes.
void speaker_update();
