// The frontend's shared state: the callbacks it was given, the set-up flags, the ROM folder and
// the frame and audio buffers, with the log, message and audio hand-off that use them alone.
#include "frontend/libretro.h"

#include <cstdarg>
#include <cstdio>

#include "core/thread.h"
#include "frontend/content.h"
#include "sound/sound.h"

retro_environment_t environ_cb;
retro_log_printf_t log_cb;
retro_video_refresh_t video_cb;
retro_audio_sample_batch_t audio_batch_cb;
retro_input_poll_t input_poll_cb;
retro_input_state_t input_state_cb;

int lr_initialised;
int lr_started;
int lr_machine_ok;
char libretro_tavo_path[512];
int romspresent[256];
int gfx_present[256];

uint32_t lr_frame[LR_FRAME_MAX_W * LR_FRAME_MAX_H];
int lr_frame_w = 640, lr_frame_h = 480;
int lr_frame_new;
thread_mutex_t *lr_frame_mutex;

int16_t lr_ring[LR_RING_FRAMES][2];
uint32_t lr_ring_w, lr_ring_r;
thread_mutex_t *lr_sound_mutex;

double lr_ms_acc;
int lr_runs;

// The content's machine configuration and hard disk.
int lr_from_options;
char lr_cfg_path[LR_PATH_MAX];
static char lr_argv0[] = "tavo";
static char lr_argv1[] = "--config";
// The third entry points at lr_cfg_path itself, so a path stored there later is seen through
// lr_argv without rebuilding the array. The other two entries are writable arrays because the
// element type is char * and a string literal would not convert to it.
char *lr_argv[3] = {lr_argv0, lr_argv1, lr_cfg_path};
char lr_hdd[LR_PATH_MAX];
int lr_hdd_spt, lr_hdd_hpc, lr_hdd_cyl;

// ---------------------------------------------------------------------------------------------
// Log and messages

void lr_log(int level, const char *format, ...)
{
    // A formatted message longer than 1023 characters is cut there, which also drops its closing
    // newline.
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (log_cb)
        log_cb(RETRO_LOG_INFO, "[Tavo] %s", buf);
    else
        fprintf(stderr, "[Tavo] %s", buf);
}

void lr_message(const char *text, unsigned frames)
{
    if (environ_cb) {
        struct retro_message msg = {text, frames};
        environ_cb(RETRO_ENVIRONMENT_SET_MESSAGE, &msg);
    }
    lr_log(1, "%s\n", text);
}

const char *lr_get_variable(const char *key)
{
    if (!environ_cb)
        return nullptr;
    struct retro_variable var = {key, nullptr};
    // A frontend that accepts the call but has no value leaves var.value null, so callers have to
    // test for null in either case.
    if (!environ_cb(RETRO_ENVIRONMENT_GET_VARIABLE, &var))
        return nullptr;
    return var.value;
}

// ---------------------------------------------------------------------------------------------
// Audio hand-off

static inline int16_t clamp16(int32_t v)
{
    return v >= 32767 ? 32767 : v <= -32768 ? -32768 : (int16_t)v;
}

void givealbuffer(int32_t *buffer)
{
    // The lock covers the whole block, so a drain sees either none of its frames or all that still
    // fit.
    thread_lock_mutex(lr_sound_mutex);
    int frames = sound_buf_len_al;
    for (int i = 0; i < frames; i++) {
        int16_t *out = lr_ring[lr_ring_w % LR_RING_FRAMES];
        out[0] = clamp16(buffer[i * 2]);
        out[1] = clamp16(buffer[i * 2 + 1]);
        lr_ring_w++;
        // A full ring drops its oldest frame instead of refusing the new one. With 96001 frames
        // unread, the read counter moves up by one and 96000 remain.
        if (lr_ring_w - lr_ring_r > LR_RING_FRAMES)
            lr_ring_r = lr_ring_w - LR_RING_FRAMES;
    }
    thread_unlock_mutex(lr_sound_mutex);
}

uint32_t lr_audio_drain(int16_t (*out)[2])
{
    thread_lock_mutex(lr_sound_mutex);
    uint32_t n = lr_ring_w - lr_ring_r;
    if (n > LR_RING_FRAMES)
        n = LR_RING_FRAMES;
    // The copy stays under the lock because the writer may reuse these slots once it gets in. The
    // out array needs room for LR_RING_FRAMES frames, the most that can be waiting.
    for (uint32_t i = 0; i < n; i++) {
        const int16_t *in = lr_ring[(lr_ring_r + i) % LR_RING_FRAMES];
        out[i][0] = in[0];
        out[i][1] = in[1];
    }
    lr_ring_r += n;
    thread_unlock_mutex(lr_sound_mutex);
    return n;
}

void lr_audio_clear()
{
    thread_lock_mutex(lr_sound_mutex);
    // Equal counters mean an empty ring. The old samples stay in lr_ring but can no longer be
    // reached.
    lr_ring_w = lr_ring_r = 0;
    thread_unlock_mutex(lr_sound_mutex);
}
