#pragma once
// CD-ROM back ends: the operation table every back end fills, the current back end, the CD
// status codes and play states they share, and the configured CD source.
//
// The CD-ROM target never touches a medium itself: every question goes through `atapi`.
// Three back ends exist: the image back end (cdrom_image.h), the empty drive (cdrom_null.h)
// and the host drive (cdrom_ioctl.h). One of them is current whenever a CD-ROM target exists.
//
// Addresses: an LBA counts from the first sector of track 1; the absolute frame address is
// LBA + 150 (MSF 00:02:00 is LBA 0, 75 frames a second). An MSF packed in one 32-bit value
// has the minute in bits 16-23, the second in bits 8-15 and the frame in bits 0-7.
#include <cstdint>

// The back-end operations, in this slot order. Unless stated, buffers belong to the caller.
struct atapi_t {
    // 1 when a medium is present and readable.
    int (*ready)();
    // 1 once after the medium changed, then 0.
    int (*medium_changed)();
    // READ TOC format 0 into b, from the first track numbered >= starttrack (AAh = lead-out);
    // msf selects MSF addresses; descriptors that would pass maxlen are left out; single ends
    // after one descriptor. Returns the answer length (bytes 0-1 = length - 2, big-endian).
    int (*readtoc)(uint8_t *b, uint8_t starttrack, int msf, int maxlen, int single);
    // READ TOC format 1: writes bytes 2-11, returns 12 (0 without a medium).
    int (*readtoc_session)(uint8_t *b, int msf, int maxlen);
    // READ TOC format 2 (raw, 11-byte entries): returns the answer length.
    int (*readtoc_raw)(uint8_t *b, int maxlen);
    // Writes 11 bytes of current-position data; returns the audio status byte
    // (11h playing, 12h paused, 13h otherwise).
    uint8_t (*getcurrentsubchannel)(uint8_t *b, int msf);
    // count user-data sectors of 2,048 bytes from sector into b: 0 when all were read.
    int (*readsector)(uint8_t *b, int sector, int count);
    // One whole 2,352-byte frame into b.
    void (*readsector_raw)(uint8_t *b, int sector);
    // Starts CD audio: LBA form pos/len (length); MSF form pos/len packed MSFs (start/end).
    void (*playaudio)(uint32_t pos, uint32_t len, int ismsf);
    // Moves the play position to pos (an LBA) and stops playing.
    void (*seek)(uint32_t pos);
    void (*load)();
    void (*eject)();
    void (*pause)();
    void (*resume)();
    // The medium size as the back end reports it.
    uint32_t (*size)();
    // A CD_STATUS_ code.
    int (*status)();
    // 1 when the track holding pos (an LBA, or a packed MSF with ismsf) is an audio track.
    int (*is_track_audio)(uint32_t pos, int ismsf);
    void (*stop)();
    // Called once when the machine closes.
    void (*exit)();
};

// The current CD back end.
extern atapi_t *atapi;

// Codes of atapi_t::status.
#define CD_STATUS_EMPTY 0     // no medium
#define CD_STATUS_DATA_ONLY 1 // medium without audio tracks
#define CD_STATUS_PLAYING 2
#define CD_STATUS_PAUSED 3
#define CD_STATUS_STOPPED 4 // audio medium, not playing

// Play states of the back ends that play audio.
#define CD_STATE_IDLE 0
#define CD_STATE_PLAYING 1
#define CD_STATE_PAUSED 2

// Audio status bytes of getcurrentsubchannel.
#define CD_AUDIO_PLAYING 0x11
#define CD_AUDIO_PAUSED 0x12
#define CD_AUDIO_OTHER 0x13

// Track attribute (ADR/control) bytes.
#define CD_CONTROL_AUDIO 0x10
#define CD_CONTROL_DATA 0x14
#define CD_CONTROL_LEADOUT 0x00
#define CD_LEADOUT_TRACK 0xAA

#define CD_FRAMES_PER_SECOND 75
#define CD_FRAMES_PER_MINUTE 4500
#define CD_LBA_OFFSET 150     // absolute frame address of LBA 0
#define CD_RAW_SECTOR 2352    // bytes of a whole frame
#define CD_COOKED_SECTOR 2048 // user-data bytes of a Mode 1 / Mode 2 Form 1 sector

// Frames of a packed MSF (minute bits 16-23, second 8-15, frame 0-7).
constexpr uint32_t cd_msf_to_frames(uint32_t msf)
{
    return ((msf >> 16) & 0xFF) * CD_FRAMES_PER_MINUTE + ((msf >> 8) & 0xFF) * CD_FRAMES_PER_SECOND + (msf & 0xFF);
}
// Packed MSF of a frame count (the minute keeps its low 8 bits).
constexpr uint32_t cd_frames_to_msf(uint32_t frames)
{
    return ((frames / CD_FRAMES_PER_MINUTE) & 0xFF) << 16 | ((frames / CD_FRAMES_PER_SECOND) % 60) << 8 |
           (frames % CD_FRAMES_PER_SECOND);
}
// Writes 0, minute, second, frame of a frame count (the READ TOC / sub-channel MSF form).
inline void cd_put_msf(uint8_t *b, uint32_t frames)
{
    b[0] = 0;
    b[1] = uint8_t(frames / CD_FRAMES_PER_MINUTE);
    b[2] = uint8_t((frames / CD_FRAMES_PER_SECOND) % 60);
    b[3] = uint8_t(frames % CD_FRAMES_PER_SECOND);
}
// Writes a 32-bit big-endian value.
inline void cd_put_be32(uint8_t *b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// The configured CD source (the machine configuration's "cdrom_drive" and "cdrom_path").
#define CDROM_IMAGE 200 // cdrom_drive value: the image file in image_path
#define CDROM_PATH_MAX 1024
extern int cdrom_drive; // 200 image, 1-199 host drive N, 0 or -1 none
extern char image_path[CDROM_PATH_MAX];
extern char cdrom_device_path[CDROM_PATH_MAX];

// The back ends and the drive models, for the callers that include this header alone.
#include "storage/cdrom_image.h"
#include "storage/cdrom_ioctl.h"
#include "storage/cdrom_models.h"
#include "storage/cdrom_null.h"
