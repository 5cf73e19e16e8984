#pragma once
// The 48 kHz sound core: the sound card list, the mixer and its handlers, the poll timer and
// the CD-audio thread, whose blocks the mixer adds into every output block.
//
// How a source plays: it keeps its own block buffer (at most SOUNDBUFLEN frames, 16-bit) and a
// render position `pos` in frames. Before any guest-visible change of its sound (a port write,
// a timer of its own) it renders from `pos` up to `sound_pos_global`. It registers one handler
// with sound_add_handler from its init; at the end of every block the handler renders the rest
// (up to `sound_pos_global`, which then equals the block length), ADDS `len` frames into the
// 32-bit mix block and sets `pos` back to 0.
#include <atomic>
#include <cstdint>

#include "core/device.h"
#include "core/timer.h"

struct sound_card_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "sndcard"
    const device_t *device;    // null for "None"
};

// The sound card list (snd_table.cpp).
void sound_init_builtin();
const char *sound_card_getname(int card);
const char *sound_card_get_internal_name(int card);
const device_t *sound_card_getdevice(int card);
int sound_card_has_config(int card);
// 1 when the card has no device or its device reports available.
int sound_card_available(int card);
// 0 ("None") when no card has that name.
int sound_card_get_from_internal_name(const char *s);
extern int sound_card_current;          // the configured card (index into sound_cards)
extern int GAMEBLASTER, GUS, SSI2001;   // the extra cards, 1 when fitted

// Once per content load (repeated calls do nothing more): the mix buffer and the CD-audio thread.
void sound_init();
// Stops and joins the CD-audio thread and frees the mix buffer (unload); sound_init restarts.
void sound_close();
// At every machine build: the 48 kHz poll timer (first tick at once), an empty handler list,
// the CD volume at unity, CD audio of both back ends stopped and none left to mix.
void sound_reset();
// device_add of the configured card (sound_card_current); nothing for "None".
void sound_card_init();
// sound_buf_len_al from sound_buf_len.
void sound_update_buf_length();
// The 48 kHz poll period from TIMER_USEC (run last by device_speed_changed).
void sound_speed_changed();
// Where the finished blocks go, installed by the frontend: an output block of sound_buf_len_al
// interleaved stereo 32-bit frames, every source and the CD audio mixed in. Null (the
// default) drops them.
void sound_set_sink(void (*block)(int32_t *buffer));

// One registered source. get_buffer adds len interleaved stereo frames (left, right) into
// buffer (never overwrites) and starts the source's next block.
typedef void (*sound_get_buffer_t)(int32_t *buffer, int len, void *priv);
struct sound_handler_t {
    sound_get_buffer_t get_buffer;
    void *priv;
};

#define SOUND_HANDLERS_MAX 8
extern sound_handler_t sound_handlers[SOUND_HANDLERS_MAX];
extern int sound_handlers_num;
// Appends a handler; called in registration order at the end of every block. A handler beyond
// SOUND_HANDLERS_MAX is dropped with a log line.
void sound_add_handler(sound_get_buffer_t get_buffer, void *priv);

// The CD-audio volume of the sound card's mixer, 0 to 65,535 (unity) per side.
void sound_set_cd_volume(unsigned int vol_l, unsigned int vol_r);

// Time since the last 48 kHz tick in 32.32 timer ticks (the whole period while the poll timer
// is off).
uint64_t get_sound_poll_timer_remaining();

// One CD block's volumes in place: port volumes v0, v1 (0-255) and routing masks c0, c1 (bit 0
// left, bit 1 right) of the drive, then the card's vol_l, vol_r (0-65,535), saturated to 16 bits.
void sound_cd_mix(int16_t *buffer, int frames, int v0, int v1, int c0, int c1, int vol_l, int vol_r);

// CD audio waiting for the mixer (44.1 kHz stereo 16-bit, volumes applied). Counters are free
// running; at most SOUND_CD_RING_FRAMES frames are unread, a full ring drops the oldest. Safe to
// call from the CD-audio thread and the emulation thread at once.
// Appends one block of SOUND_CD_FRAMES frames (the CD-audio thread's, or a test's).
void sound_cd_push(const int16_t *buffer);
// Adds the waiting CD audio into frames of a mix block: each output frame takes the current CD
// frame, which is held or skipped at 44,100 / 48,000 CD frames per output frame. An empty ring
// adds nothing and keeps the position.
void sound_cd_add(int32_t *buffer, int frames);
// Drops the waiting CD audio and the conversion position.
void sound_cd_clear();
// Unread frames, and the read counter (which frame plays next).
uint32_t sound_cd_pending();
uint32_t sound_cd_read_count();

// The 48 kHz tick (timer callback) and the CD-audio thread body.
void sound_poll(void *priv);
void sound_cd_thread(void *param);

#define SOUNDBUFLEN 4800           // the longest block in frames: the size of every source buffer
#define SOUND_BUF_LEN_DEFAULT 200
#define SOUND_BUF_LEN_AL_MAX SOUNDBUFLEN
#define SOUND_CD_FRAMES 4410       // CD-audio frames per 100 ms wake-up (44.1 kHz)
#define SOUND_CD_RING_FRAMES 96000 // CD-audio frames that can wait for the mixer (2.2 s)

extern int sound_pos_global;  // frames of the current block so far (= block length at its end)
extern int sound_buf_len_al;  // stereo frames per output block (at most 4,800)
extern int sound_buf_len;     // output block length in ms ("sound_buf_len", default 200)
extern int sound_gain;        // kept in the global configuration only

extern int32_t *outbuffer;           // the mix block: SOUNDBUFLEN interleaved stereo frames
extern uint64_t sound_poll_latch;    // the 48 kHz period in 32.32 timer ticks
extern timer_entry_t sound_poll_timer;
extern int cd_pos;                   // ticks since the CD-audio thread was last woken (0-4,799)
extern std::atomic<int> cd_vol_l, cd_vol_r; // read by the CD-audio thread

// The cards of the sound card list (each defined by its card's own unit).
extern const device_t adlib_device;
extern const device_t adlib_mca_device;
extern const device_t sb_1_device;
extern const device_t sb_15_device;
extern const device_t sb_mcv_device;
extern const device_t sb_2_device;
extern const device_t sb_pro_v1_device;
extern const device_t sb_pro_v2_device;
extern const device_t sb_pro_mcv_device;
extern const device_t sb_16_device;
extern const device_t sb_awe32_device;
extern const device_t adgold_device;
extern const device_t wss_device;
extern const device_t azt2316a_device;
extern const device_t azt1605_device;
extern const device_t pas16_device;
extern const device_t es1371_device;
extern const device_t mmb_device;

// Appends a record to its registration list (core/device.h).
void tavo_add_sound(const sound_card_t *s);
