// The empty CD-ROM back end.
#include "storage/cdrom_null.h"

#include <cstring>

namespace {

// Stands in for a drive with no disc by answering each request with zero, an empty status or no
// action. Opening it points the shared atapi pointer at its function table, after which calls
// through that pointer land here. Output buffers of the read functions are left untouched, so the
// zero result is the only sign that nothing was read.
int null_ready() { return 0; }
int null_medium_changed() { return 0; }
int null_readtoc(uint8_t *, uint8_t, int, int, int) { return 0; }
int null_readtoc_session(uint8_t *, int, int) { return 0; }
int null_readtoc_raw(uint8_t *, int) { return 0; }
uint8_t null_getcurrentsubchannel(uint8_t *, int) { return CD_AUDIO_OTHER; }
int null_readsector(uint8_t *, int, int) { return 0; }
void null_readsector_raw(uint8_t *, int) {}
void null_playaudio(uint32_t, uint32_t, int) {}
void null_seek(uint32_t) {}
void null_load() {}
void null_eject() {}
void null_pause() {}
void null_resume() {}
uint32_t null_size() { return 0; }
int null_status() { return CD_STATUS_EMPTY; }
int null_is_track_audio(uint32_t, int) { return 0; }
void null_stop() {}
void null_exit() {}

} // namespace

// Filled by position, so the order must follow the members of atapi_t.
atapi_t null_atapi = {
    null_ready,  null_medium_changed, null_readtoc, null_readtoc_session, null_readtoc_raw,
    null_getcurrentsubchannel, null_readsector, null_readsector_raw, null_playaudio, null_seek,
    null_load,   null_eject,  null_pause,  null_resume, null_size,  null_status,
    null_is_track_audio, null_stop, null_exit,
};

int cdrom_null_open(int)
{
    atapi = &null_atapi;
    return 0;
}

void cdrom_null_audio_callback(int16_t *out, int len)
{
    // len counts samples, not bytes: 4 samples clear 8 bytes. A negative len would become a huge
    // size_t, hence the test.
    if (out && len > 0)
        memset(out, 0, size_t(len) * sizeof(int16_t));
}

void cdrom_null_audio_stop() {}
void cdrom_null_reset() {}
void null_close() {}
