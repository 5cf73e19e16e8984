#pragma once
// The libretro layer: frontend callbacks, the data folder, the ROM probe results, and the
// frame and audio hand-off buffers that the blit thread and the sound core fill.
#include <cstdint>

#include <libretro.h>

struct thread_mutex_t;

// Frontend callbacks; null until the frontend sets them.
extern retro_environment_t environ_cb;
extern retro_log_printf_t log_cb;
extern retro_video_refresh_t video_cb;
extern retro_audio_sample_batch_t audio_batch_cb;
extern retro_input_poll_t input_poll_cb;
extern retro_input_state_t input_state_cb;

extern int lr_initialised; // registration lists filled (never cleared)
extern int lr_started;     // between a successful load and the unload
// 1 while a built machine may run; 0 after a reset or unload that left no machine.
extern int lr_machine_ok;

// "%s/tavo/" under the frontend's system directory; empty until known. Set once.
extern char libretro_tavo_path[512];

// ROM probe: whether each ROM set's images load, whether each legacy video card is available.
extern int romspresent[256];
extern int gfx_present[256];

// Frame hand-off (guarded by lr_frame_mutex): XRGB8888, rows packed with a pitch of lr_frame_w.
constexpr int LR_FRAME_MAX_W = 2048;
constexpr int LR_FRAME_MAX_H = 1536;
extern uint32_t lr_frame[LR_FRAME_MAX_W * LR_FRAME_MAX_H];
extern int lr_frame_w, lr_frame_h;
extern int lr_frame_new;
extern thread_mutex_t *lr_frame_mutex;

// Audio hand-off (guarded by lr_sound_mutex). Counters are free running; a frame's slot is its
// counter modulo LR_RING_FRAMES; at most LR_RING_FRAMES frames are ever unread.
constexpr uint32_t LR_RING_FRAMES = 96000;
extern int16_t lr_ring[LR_RING_FRAMES][2];
extern uint32_t lr_ring_w, lr_ring_r;
extern thread_mutex_t *lr_sound_mutex;

// Time keeping of the per-frame loop (lr_time_us itself lives with the timers).
extern double lr_ms_acc; // emulated milliseconds owed to the machine
extern int lr_runs;      // slices since the last once-a-second step (0-99)

// Sound core: one mixed output block of sound_buf_len_al interleaved stereo 32-bit frames,
// clamped to 16 bits into the output ring.
void givealbuffer(int32_t *buffer);
// Frame-copy callback of the blit thread: the visible rectangle of buffer32.
void lr_blit_memtoscreen(int x, int y, int y1, int y2, int w, int h);
// Moves the unread output frames (at most LR_RING_FRAMES, oldest first) into out; returns
// their count. Creates nothing: the mutex must exist (retro_init).
uint32_t lr_audio_drain(int16_t (*out)[2]);
// Empties the output ring (content load).
void lr_audio_clear();

// Fills romspresent (loadbios of every ROM set) and gfx_present.
void lr_probe_roms();

// "[Tavo] %s" through the frontend's log, else to standard error. The level is ignored.
void lr_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// On-screen message (SET_MESSAGE) for the given frames, also logged.
void lr_message(const char *text, unsigned frames);
// Fills the registration lists of machines, cards and devices with the built-in entries.
void lr_register_builtins();
// Reads a core option; null when unset or the call failed.
const char *lr_get_variable(const char *key);

// The frame's emulation: runs the slices owed (one or two), the once-a-second step and the
// CMOS save. Nothing runs while no machine is built or after fatal() stopped the machine.
void lr_run_slices();
