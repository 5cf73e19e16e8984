// The sound core: the 48 kHz poll that ends blocks and runs the mixer, and the CD-audio thread
// that fills the mixer's CD ring every 100 ms of emulated time.
#include "sound/sound.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "core/pit.h"
#include "core/plat.h"
#include "core/thread.h"
#include "core/timer.h"
#include "storage/cdrom_image.h"
#include "storage/cdrom_ioctl.h"
#include "storage/cdrom_models.h"

// Mixes the emulated sound sources and CD audio into 48 kHz stereo blocks. sound_poll runs once
// per output frame; when a block is full it lets the registered handlers add their samples, adds
// CD audio from a ring and hands the result to the installed sink. Every 4,800 ticks it also wakes
// a separate thread, which fetches 4,410 CD frames, applies the volumes and pushes them into that
// ring under its mutex. sound_init must run before CD audio can play, and sound_reset before the
// sources register, since it empties the handler list.
int sound_card_current;
int GAMEBLASTER, GUS, SSI2001;
int sound_pos_global;
int sound_buf_len_al = 2400;
int sound_buf_len = SOUND_BUF_LEN_DEFAULT;
int sound_gain;

namespace {
std::atomic<void (*)(int32_t *)> block_sink;

// The CD ring: a frame's slot is its counter modulo SOUND_CD_RING_FRAMES.
std::mutex cd_ring_mutex;
int16_t cd_ring[SOUND_CD_RING_FRAMES][2];
// Both counters only count up between clears, so cd_ring_w - cd_ring_r is the number of unread
// frames and equal values mean an empty ring. The modulo is taken only when a slot is addressed.
uint32_t cd_ring_w, cd_ring_r;
double cd_ring_frac; // how far into the current CD frame the output is
constexpr double kCdStep = 44100.0 / 48000.0; // 0.91875 CD frames per output frame
} // namespace

sound_handler_t sound_handlers[SOUND_HANDLERS_MAX];
int sound_handlers_num;

int32_t *outbuffer;
uint64_t sound_poll_latch;
timer_entry_t sound_poll_timer;
int cd_pos;
std::atomic<int> cd_vol_l{65535}, cd_vol_r{65535};

namespace {

thread_event_t *sound_cd_event;
thread_handle_t *sound_cd_thread_h;
std::atomic<int> sound_cd_stop{0};
int16_t cd_buffer[SOUND_CD_FRAMES * 2];

int16_t saturate16(int64_t v)
{
    return (int16_t)std::clamp<int64_t>(v, -32768, 32767);
}

} // namespace

void sound_init()
{
    if (!outbuffer)
        outbuffer = static_cast<int32_t *>(calloc(SOUNDBUFLEN * 2, sizeof(int32_t)));
    if (!sound_cd_thread_h) {
        // The event must exist before the thread, which waits on it at once. The stop flag is
        // lowered again because sound_close leaves it at 1. After a failed start the handle stays
        // null, so the next call tries again with the same event.
        if (!sound_cd_event)
            sound_cd_event = thread_create_event();
        sound_cd_stop.store(0, std::memory_order_release);
        sound_cd_thread_h = thread_create(sound_cd_thread, nullptr);
        if (!sound_cd_thread_h)
            error("sound_init: the CD-audio thread could not be started\n");
    }
}

void sound_close()
{
    if (sound_cd_thread_h) {
        // The flag goes up before the event is set, so the woken thread sees it and returns. The
        // event is destroyed only after the join, because the thread waits on it.
        sound_cd_stop.store(1, std::memory_order_release);
        thread_set_event(sound_cd_event);
        thread_wait(sound_cd_thread_h);
        sound_cd_thread_h = nullptr;
    }
    if (sound_cd_event) {
        thread_destroy_event(sound_cd_event);
        sound_cd_event = nullptr;
    }
    free(outbuffer);
    outbuffer = nullptr;
}

void sound_reset()
{
    // The period from the clock in force; the machine's clock set-up recomputes it.
    sound_speed_changed();
    timer_add(&sound_poll_timer, sound_poll, nullptr, 1);
    sound_handlers_num = 0;
    cd_vol_l.store(65535, std::memory_order_relaxed);
    cd_vol_r.store(65535, std::memory_order_relaxed);
    ioctl_audio_stop();
    image_audio_stop();
    sound_cd_clear();
}

// The block is a quarter of the configured time: 200 ms gives 1000 / 200 = 5, 48000 / 5 = 9,600
// and then 2,400 frames, or 50 ms. Integer division makes long settings coarse: 501 to 1000 all
// give 12,000, cut to 4,800. A length of 0 or above 1000 would lead to a division by zero, hence
// the default.
void sound_update_buf_length()
{
    int len = sound_buf_len;
    if (len < 1 || len > 1000)
        len = SOUND_BUF_LEN_DEFAULT;
    sound_buf_len_al = std::min(SOUND_BUF_LEN_AL_MAX, 48000 / (1000 / len) / 4);
}

void sound_speed_changed()
{
    sound_poll_latch = (uint64_t)((double)TIMER_USEC * (1000000.0 / 48000.0));
}

void sound_add_handler(sound_get_buffer_t get_buffer, void *priv)
{
    if (sound_handlers_num >= SOUND_HANDLERS_MAX) {
        pclog("sound_add_handler : too many sound handlers, ignoring one\n");
        return;
    }
    sound_handlers[sound_handlers_num++] = {get_buffer, priv};
}

void sound_set_cd_volume(unsigned int vol_l, unsigned int vol_r)
{
    cd_vol_l.store((int)std::min(vol_l, 65535u), std::memory_order_relaxed);
    cd_vol_r.store((int)std::min(vol_r, 65535u), std::memory_order_relaxed);
}

uint64_t get_sound_poll_timer_remaining()
{
    if (!sound_poll_timer.enabled)
        return sound_poll_latch;
    // tsc is cut to 32 bits and moved into the integer half of the 32.32 format; the signed
    // difference stays right when that count wraps. A deadline already past counts as nothing
    // left, which makes the result the whole period.
    uint64_t now = (uint64_t)(uint32_t)tsc << 32;
    int64_t remaining = (int64_t)(timer_get_ts(&sound_poll_timer) - now);
    if (remaining < 0)
        remaining = 0;
    return sound_poll_latch - (uint64_t)remaining;
}

void sound_poll(void *)
{
    // Without a clock (no period yet) the poll stays off rather than firing forever at once.
    if (!sound_poll_latch)
        sound_speed_changed();
    if (sound_poll_latch)
        timer_advance_enable(&sound_poll_timer, sound_poll_latch);

    // 4,800 ticks at 48 kHz last as long as 4,410 CD frames at 44.1 kHz, so the thread supplies
    // what the mixer uses up. This count is independent of the block length.
    if (++cd_pos >= SOUNDBUFLEN) {
        cd_pos = 0;
        if (sound_cd_event)
            thread_set_event(sound_cd_event);
    }

    // ">=" rather than "==": a rebuild that shortened the block below the running position
    // ends that block at the next tick instead of running past the buffers' end.
    if (++sound_pos_global < sound_buf_len_al)
        return;

    int frames = sound_buf_len_al;
    if (outbuffer) {
        memset(outbuffer, 0, (size_t)frames * 2 * sizeof(int32_t));
        for (int c = 0; c < sound_handlers_num; c++)
            sound_handlers[c].get_buffer(outbuffer, frames, sound_handlers[c].priv);
        sound_cd_add(outbuffer, frames);
        if (auto sink = block_sink.load(std::memory_order_acquire))
            sink(outbuffer);
    } else {
        // No mix buffer yet (before the first content load): the sources still start their
        // next block, into a scratch block that goes nowhere.
        static int32_t scratch[SOUNDBUFLEN * 2];
        memset(scratch, 0, (size_t)frames * 2 * sizeof(int32_t));
        for (int c = 0; c < sound_handlers_num; c++)
            sound_handlers[c].get_buffer(scratch, frames, sound_handlers[c].priv);
    }
    // Cleared only after the handlers have run, as they render up to this position. Updating the
    // length here lets a changed setting take effect with the next block.
    sound_pos_global = 0;
    sound_update_buf_length();
}

void sound_cd_mix(int16_t *buffer, int frames, int v0, int v1, int c0, int c1, int vol_l, int vol_r)
{
    for (int i = 0; i < frames; i++) {
        // Both samples are scaled before either slot is written, because the mix is in place. With
        // v0 128, c0 1 and c1 0, a left sample of 10,000 becomes 5,019, and a vol_l of 32,768
        // makes it 2,509. The sums are 64-bit since two full samples times 65,535 do not fit in 32
        // bits.
        int32_t a = buffer[i * 2] * v0 / 255;
        int32_t b = buffer[i * 2 + 1] * v1 / 255;
        int64_t left = ((c0 & 1) ? a : 0) + ((c1 & 1) ? b : 0);
        int64_t right = ((c0 & 2) ? a : 0) + ((c1 & 2) ? b : 0);
        buffer[i * 2] = saturate16(left * vol_l / 65535);
        buffer[i * 2 + 1] = saturate16(right * vol_r / 65535);
    }
}

void sound_cd_thread(void *)
{
    for (;;) {
        thread_wait_event(sound_cd_event, -1);
        // Reset before the work, so a wake-up that arrives while this block is being made starts
        // another round instead of being lost.
        thread_reset_event(sound_cd_event);
        if (sound_cd_stop.load(std::memory_order_acquire))
            return;

        // A back end that writes nothing then leaves silence rather than the previous block.
        memset(cd_buffer, 0, sizeof(cd_buffer));
        ioctl_audio_callback(cd_buffer, SOUND_CD_FRAMES * 2);
        image_audio_callback(cd_buffer, SOUND_CD_FRAMES * 2);

        const int v0 = atapi_get_cd_volume(0), v1 = atapi_get_cd_volume(1);
        const int c0 = atapi_get_cd_channel(0), c1 = atapi_get_cd_channel(1);
        sound_cd_mix(cd_buffer, SOUND_CD_FRAMES, v0, v1, c0, c1, cd_vol_l.load(std::memory_order_relaxed),
                     cd_vol_r.load(std::memory_order_relaxed));
        sound_cd_push(cd_buffer);
    }
}

void sound_cd_push(const int16_t *buffer)
{
    std::lock_guard<std::mutex> lock(cd_ring_mutex);
    for (uint32_t i = 0; i < SOUND_CD_FRAMES; i++) {
        int16_t *slot = cd_ring[(cd_ring_w + i) % SOUND_CD_RING_FRAMES];
        slot[0] = buffer[i * 2];
        slot[1] = buffer[i * 2 + 1];
        // When the new frame would leave more than 96,000 unread, the read counter moves to the
        // oldest frame still held. Pushing a block into a full ring thus advances it by 4,410.
        if (cd_ring_w + i + 1 - cd_ring_r > SOUND_CD_RING_FRAMES)
            cd_ring_r = cd_ring_w + i + 1 - SOUND_CD_RING_FRAMES;
    }
    cd_ring_w += SOUND_CD_FRAMES;
}

void sound_cd_add(int32_t *buffer, int frames)
{
    std::lock_guard<std::mutex> lock(cd_ring_mutex);
    for (int i = 0; i < frames && cd_ring_r != cd_ring_w; i++) {
        const int16_t *cd = cd_ring[cd_ring_r % SOUND_CD_RING_FRAMES];
        buffer[i * 2] += cd[0];
        buffer[i * 2 + 1] += cd[1];
        // From a cleared ring, output frame 0 plays CD frame 0 and leaves 0.91875; output frame 1
        // plays CD frame 0 again, moves the counter to 1 and leaves 0.8375; output frame 2 plays
        // CD frame 1. A block of 2,400 uses about 2,205 CD frames.
        cd_ring_frac += kCdStep;
        while (cd_ring_frac >= 1.0 && cd_ring_r != cd_ring_w) {
            cd_ring_frac -= 1.0;
            cd_ring_r++;
        }
    }
}

void sound_cd_clear()
{
    std::lock_guard<std::mutex> lock(cd_ring_mutex);
    cd_ring_w = cd_ring_r = 0;
    cd_ring_frac = 0.0;
}

uint32_t sound_cd_pending()
{
    std::lock_guard<std::mutex> lock(cd_ring_mutex);
    return cd_ring_w - cd_ring_r;
}

uint32_t sound_cd_read_count()
{
    std::lock_guard<std::mutex> lock(cd_ring_mutex);
    return cd_ring_r;
}

void sound_set_sink(void (*block)(int32_t *buffer))
{
    // The release pairs with the acquire in sound_poll, so whatever the installer prepared
    // beforehand is visible to the sink at its first call.
    block_sink.store(block, std::memory_order_release);
}

void tavo_add_sound(const sound_card_t *s) { registry_add(sound_cards, s, "tavo_add_sound"); }
