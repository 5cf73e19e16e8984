// Weak defaults of the services in input_services.h, until their owners define them: the speaker
// and PSG gates are plain flags, no adapter is monochrome, the cassette reads low, and the
// Toshiba, Xi8088 and F82C710 boards are absent. A strong definition elsewhere replaces each.
#include "machines/input_services.h"

#define WEAK __attribute__((weak))

WEAK int speaker_enable;
WEAK int speaker_mute;
WEAK int sn76489_mute;

WEAK int video_is_mda() { return 0; }

WEAK void cassette_set_motor(int) {}
WEAK int cassette_input() { return 0; }

WEAK void t1000_syskey(uint8_t, uint8_t, uint8_t) {}
WEAK void t3100e_notify_set(uint8_t) {}
WEAK void t3100e_turbo_set(uint8_t) {}
WEAK uint8_t t3100e_config_get() { return 0; }
WEAK uint8_t t3100e_mono_get() { return 0; }
WEAK void t3100e_mono_set(uint8_t) {}
WEAK void t3100e_display_set(uint8_t) {}

WEAK int xi8088_turbo_get() { return 1; }
WEAK void xi8088_turbo_set(int) {}

WEAK void upc_set_mouse(void (*)(uint8_t, void *), void *) {}

// Until the Amstrad board provides its mouse, that type has no instance and reports nothing.
WEAK void *mouse_amstrad_init() { return nullptr; }
WEAK void mouse_amstrad_close(void *) {}
WEAK uint8_t mouse_amstrad_poll(int, int, int, int, void *) { return 0; }
