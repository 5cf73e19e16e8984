#pragma once
// Services of other components that the keyboard controllers and mice call. Their owners'
// headers do not declare them yet; input_placeholder.cpp gives weak defaults that the owners'
// definitions replace.
#include <cstdint>

// PC speaker and PSG gates (sound).
extern int speaker_enable; // port 61h bit 1
extern int speaker_mute;
extern int sn76489_mute;

// Display class of the configured adapter (display core).
int video_is_mda();
int video_is_ega_vga();

// Cassette port (storage).
void cassette_set_motor(int on);
int cassette_input();

// Toshiba and Xi8088 boards (declared by their boards).
#include "machines/m_at_t3100e.h"
#include "machines/m_xt_t1000.h"
#include "machines/m_xt_xi8088.h"
// The T3100e display switch (built-in display).
void t3100e_display_set(uint8_t internal);

// F82C710 mouse port (ROM set 100).
void upc_set_mouse(void (*mouse_write)(uint8_t val, void *p), void *p);

// The Amstrad mouse type's functions (Amstrad boards).
#include "machines/m_amstrad.h"
