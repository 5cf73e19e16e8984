#pragma once
// The host-drive CD-ROM back end: passes a CD-ROM drive of the host through, reading its
// table of contents, sectors and CD-DA frames through the host CD layer below, and keeping
// its own play state for CD audio. Without a drive (or without a disc) it answers as an
// empty drive.
//
// Threads: host_ioctl_audio_callback runs on the CD-audio thread, everything else on the
// emulation thread; one lock keeps them apart.
#include <cstdint>

#include "storage/cdrom.h"

extern atapi_t ioctl_atapi;

extern int cd_drive;        // host drive number, -1 for none
extern uint8_t *toc;        // raw TOC (2,048 bytes): 4-byte header, 11-byte descriptors
extern int tocvalid;        // toc and the values below are current
extern int toc_tracks;      // descriptors in toc
extern uint8_t first_track; // always 1
extern int last_track;
extern uint32_t track_addr[256]; // absolute frame address of each descriptor's P-MSF
extern uint8_t disc_info[34];    // kept to notice a medium change
extern int ioctl_cd_state, ioctl_cd_pos, ioctl_cd_end;

#define HOST_CD_TOC_SIZE 2048
#define HOST_CD_DISC_INFO_SIZE 34

// Makes ioctl_atapi current with drive n. Returns 0.
int host_ioctl_open(char n);
// Makes ioctl_atapi current with drive n taken as a signed byte (255 = -1, none); returns it.
int host_ioctl_set_drive(char n);
void host_ioctl_close();
// Forgets the TOC and reads it again when the drive opens.
void host_ioctl_reset();
void host_ioctl_audio_callback(int16_t *out, int len);
void host_ioctl_audio_stop();

// One host CD-ROM drive of the frontend's drive option: 128 bytes.
struct lr_host_cdrom_t {
    char drive[64]; // drive number as decimal text
    char path[64];  // device path
};
static_assert(sizeof(lr_host_cdrom_t) == 128, "the drive list has 128-byte entries");
// Up to max host drives into out; the count (0 with max <= 0).
int lr_list_host_cdroms(lr_host_cdrom_t *out, int max);

// The host CD layer. Every back-end operation opens the drive, works and closes it again.
// The default layer uses the Linux CD-ROM interface on "/dev/sr<N-1>" (drive N, 1-127).
enum host_cd_read_t {
    HOST_CD_READ_MODE1 = 0, // count 2,048-byte user-data sectors from lba
    HOST_CD_READ_RAW = 1,   // one 2,352-byte frame (the user area, any type) at lba
    HOST_CD_READ_AUDIO = 2, // one 2,352-byte CD-DA frame at lba
};
struct host_cd_ops_t {
    // A handle above 0 for drive n, 0 or below when it does not open.
    int (*open)(int n);
    void (*close)(int handle);
    // The raw TOC (format 2) into buf: header with the data length big-endian in bytes 0-1,
    // first and last session in bytes 2-3, then 11-byte descriptors. 1 on success.
    int (*read_toc)(int handle, uint8_t *buf, int len);
    // Disc information, HOST_CD_DISC_INFO_SIZE bytes that change when the disc changes.
    int (*read_disc_info)(int handle, uint8_t *buf);
    // 1 on success.
    int (*read)(int handle, host_cd_read_t kind, int lba, int count, uint8_t *buf);
    // The host's CD drives, as lr_list_host_cdroms.
    int (*list)(lr_host_cdrom_t *out, int max);
};
extern const host_cd_ops_t host_cd_linux;
// The layer in use (host_cd_linux by default); null restores the default.
void host_cd_set_ops(const host_cd_ops_t *ops);

// Host CD-ROM forwarders: drive 0 selects the empty back end.
int ioctl_open(char drive);
void ioctl_reset();
void ioctl_close();
void ioctl_set_drive(char drive);
void ioctl_audio_callback(int16_t *buffer, int len);
void ioctl_audio_stop();
