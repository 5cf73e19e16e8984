#pragma once
// CD-ROM drives: the back-end operations, the drive models and the configured CD.
#include <cstdint>

struct atapi_t {
    int (*ready)();
    int (*medium_changed)();
    int (*readtoc)(uint8_t *b, uint8_t starttrack, int msf, int maxlen, int single);
    int (*readtoc_session)(uint8_t *b, int msf, int maxlen);
    int (*readtoc_raw)(uint8_t *b, int maxlen);
    uint8_t (*getcurrentsubchannel)(uint8_t *b, int msf);
    int (*readsector)(uint8_t *b, int sector, int count);
    void (*readsector_raw)(uint8_t *b, int sector);
    void (*playaudio)(uint32_t pos, uint32_t len, int ismsf);
    void (*seek)(uint32_t pos);
    void (*load)();
    void (*eject)();
    void (*pause)();
    void (*resume)();
    uint32_t (*size)();
    int (*status)();
    int (*is_track_audio)(uint32_t pos, int ismsf);
    void (*stop)();
    void (*exit)();
};

// The current CD back end, or null.
extern atapi_t *atapi;

#define CDROM_IMAGE 200
#define CDROM_PATH_MAX 1024
extern int cdrom_drive;  // 0 none, 200 image, else a host drive
extern char image_path[CDROM_PATH_MAX];
extern char cdrom_device_path[CDROM_PATH_MAX];
extern int cd_speed;
extern int cd_model;

// The configuration name of CD-ROM model row (row 0 is the system's own drive).
const char *cd_get_config_model(int row);
int cd_model_from_config(const char *name);
const char *cd_model_to_config(int model);

// The empty back end (no medium); returns 0.
int cdrom_null_open(char drive);

// The image back end: 0 when the image opened and became the current back end, 1 on failure.
int image_open(const char *path);
void image_close();
void image_reset();

// The host-drive back end.
int host_ioctl_open(char drive);
void host_ioctl_set_drive(char drive);
void host_ioctl_close();
void host_ioctl_reset();
void host_ioctl_audio_callback(int16_t *buffer, int len);
void host_ioctl_audio_stop();

// Host optical drives with a medium: up to max entries; the count, negative on failure.
struct lr_host_cdrom_t {
    char drive[64]; // drive number as text
    char path[64];  // device path
};
int lr_list_host_cdroms(lr_host_cdrom_t *out, int max);
