#pragma once
// The 48 kHz sound core: the sound card table, the output block and the sound handlers.
#include <cstdint>

#include "core/device.h"

struct sound_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "sndcard"
    const device_t *device;    // null for "None"
};

void sound_init_builtin();
const char *sound_card_getname(int card);
const char *sound_card_get_internal_name(int card);
const device_t *sound_card_getdevice(int card);
int sound_card_has_config(int card);
// 1 when the card has no device or its device reports available.
int sound_card_available(int card);
// 0 ("None") when no card has that name.
int sound_card_get_from_internal_name(const char *s);

// Once per content load: the mix buffer and the CD-audio thread.
void sound_init();
// At every machine build: the 48 kHz poll timer, an empty handler list, CD audio stopped.
void sound_reset();
// device_add of the configured card (sound_card_current); nothing for "None".
void sound_card_init();
// sound_buf_len_al from sound_buf_len.
void sound_update_buf_length();
// The 48 kHz poll period from TIMER_USEC (run last by device_speed_changed).
void sound_speed_changed();

#define SOUND_HANDLERS_MAX 8
// get_buffer adds len interleaved stereo 48 kHz samples into buffer; called in registration
// order at the end of every output block.
void sound_add_handler(void (*get_buffer)(int32_t *buffer, int len, void *p), void *p);

extern int sound_pos_global;  // current frame inside the block being built
extern int sound_buf_len_al;  // stereo frames per output block (at most 4,800)
extern int sound_buf_len;     // output block length in ms ("sound_buf_len", default 200)
extern int sound_gain;        // kept in the global configuration only

#define SOUND_BUF_LEN_DEFAULT 200
#define SOUND_BUF_LEN_AL_MAX 4800
