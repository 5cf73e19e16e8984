// The PC speaker: the one-bit level (port 61h gate and PIT channel 2 output) is written at each
// 1.193 MHz timer tick into a ring through a 6 kHz second-order low-pass, and read back at
// 48 kHz with linear interpolation into both channels of the mix.
#include "sound/snd_speaker.h"

#include <cmath>
#include <cstring>

#include "core/pit.h"
#include "sound/sound.h"

int speaker_enable;
int speaker_mute;
int sn76489_mute;

int16_t speaker_buffer[SPEAKER_BUFFER_LEN];
int speaker_pos;
uint32_t speaker_rp;
int speaker_buf_count;
int speaker_last_val;
int speaker_silent_frames;
double speaker_ACoef[3], speaker_BCoef[3];

namespace {

constexpr uint32_t RING_MASK = SPEAKER_BUFFER_LEN - 1;
constexpr double TICKS_PER_FRAME = 1193182.0 / 48000.0; // 24.857958333333332
constexpr double READ_STEP = TICKS_PER_FRAME * 4096.0;  // 101,818.19733333333
constexpr uint32_t RP_WRAP = 1u << 30;
// Silence is 0, so that a pause or a gap in the stream (which the frontend fills with 0) makes
// no click; the driven cone swings 5,120 below it.
constexpr int LEVEL_REST = 0;
constexpr int LEVEL_DRIVEN = -5120;

// Butterworth low-pass, 6 kHz corner at 1,193,182 Hz.
constexpr double A_COEF[3] = {0.00024409471860750676, 0.0004881894372150135, 0.00024409471860750676};
constexpr double B_COEF[3] = {1.0, -1.9553244886261316, 0.9563008675005616};

// Filter history: kept across machine builds.
double x1, x2, y1, y2;

// Reads the filter history into h, or sets it from h.
void filter_history(double *h, bool set)
{
    double *v[4] = {&x1, &x2, &y1, &y2};
    for (int i = 0; i < 4; i++) {
        if (set)
            *v[i] = h[i];
        else
            h[i] = *v[i];
    }
}

double iir_speaker(double in)
{
    double out = (speaker_ACoef[2] * x2 - speaker_BCoef[2] * y2) +
                 ((speaker_ACoef[1] * x1 - speaker_BCoef[1] * y1) + speaker_ACoef[0] * in);
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = out;
    return out;
}

} // namespace

void speaker_init()
{
    memcpy(speaker_ACoef, A_COEF, sizeof(A_COEF));
    memcpy(speaker_BCoef, B_COEF, sizeof(B_COEF));
    sound_add_handler(speaker_get_buffer, nullptr);
    speaker_mute = 0;
    speaker_rp = 0;
    speaker_pos = 0;
    speaker_buf_count = 0;
    speaker_silent_frames = 0;
    memset(speaker_buffer, 0, sizeof(speaker_buffer));
}

void speaker_update()
{
    int64_t elapsed = (int64_t)get_sound_poll_timer_remaining();
    if (elapsed < 0)
        elapsed = 0;
    uint64_t q = PITCONST ? (uint64_t)elapsed / PITCONST : 0;
    double p = (double)q + ((double)sound_pos_global * TICKS_PER_FRAME +
                            (double)sound_buf_len_al * ((double)speaker_buf_count * TICKS_PER_FRAME));
    // Wraps modulo 2^32 (a multiple of the ring) instead of overflowing after half an hour.
    uint32_t pos = (uint32_t)(int64_t)std::trunc(p);

    int32_t ahead = (int32_t)(pos - (uint32_t)speaker_pos);
    if (ahead < 0)
        return;
    int level = (speaker_enable && speakon) ? LEVEL_DRIVEN : LEVEL_REST;
    bool changed = level != speaker_last_val;
    if (changed) {
        speaker_silent_frames = 0;
        speaker_last_val = level;
    }
    if (ahead == 0)
        return;

    // More than a whole ring behind (the block length changed under a running speaker): only
    // the last ring's worth can still be read.
    uint32_t n = (uint32_t)ahead > SPEAKER_BUFFER_LEN ? pos - SPEAKER_BUFFER_LEN : (uint32_t)speaker_pos;
    if (changed || speaker_silent_frames < 3) {
        for (; n != pos; n++)
            speaker_buffer[n & RING_MASK] = (int16_t)iir_speaker((double)level);
    } else {
        int16_t last = speaker_buffer[(n - 1) & RING_MASK];
        for (; n != pos; n++)
            speaker_buffer[n & RING_MASK] = last;
    }
    speaker_pos = (int)pos;
}

void speaker_get_buffer(int32_t *buffer, int len, void *)
{
    speaker_update();
    if (speaker_mute) {
        double rp = (double)speaker_rp + (double)len * READ_STEP;
        uint64_t next = (uint64_t)rp;
        if (next >= RP_WRAP)
            next -= RP_WRAP;
        speaker_rp = (uint32_t)(next & (RP_WRAP - 1));
    } else {
        for (int c = 0; c < len; c++) {
            uint32_t i = speaker_rp >> 12;
            int32_t f = (int32_t)(speaker_rp & 4095);
            int32_t s = ((4096 - f) * speaker_buffer[i & RING_MASK] +
                         f * speaker_buffer[(i + 1) & RING_MASK]) >> 12;
            buffer[c * 2] += s;
            buffer[c * 2 + 1] += s;
            uint32_t next = (uint32_t)((double)speaker_rp + READ_STEP);
            if (next > RP_WRAP - 1)
                next -= RP_WRAP;
            speaker_rp = next;
        }
    }
    speaker_buf_count++;
    if (speaker_silent_frames < 3)
        speaker_silent_frames++;
}

void speaker_state(void (*fn)(void *user, void *addr, size_t size), void *user)
{
    fn(user, speaker_buffer, sizeof(speaker_buffer));
    fn(user, &speaker_pos, sizeof(speaker_pos));
    fn(user, &speaker_rp, sizeof(speaker_rp));
    fn(user, &speaker_buf_count, sizeof(speaker_buf_count));
    fn(user, &speaker_last_val, sizeof(speaker_last_val));
    fn(user, &speaker_silent_frames, sizeof(speaker_silent_frames));
    fn(user, &speaker_mute, sizeof(speaker_mute));
    double history[4];
    filter_history(history, false);
    fn(user, history, sizeof(history));
    filter_history(history, true);
}
