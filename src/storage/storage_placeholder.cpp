// Placeholder of the storage subsystem's hard-disk, CD, ZIP and FDI parts: geometries and
// paths as the configuration sets them, but no controller, image driver or CD back end.
// The storage issues replace this file.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "storage/cassette.h"
#include "storage/cdrom.h"
#include "storage/disc.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/hdd.h"
#include "storage/ide.h"
#include "storage/zip.h"

atapi_t *atapi;
int cdrom_drive;
char image_path[CDROM_PATH_MAX];
char cdrom_device_path[CDROM_PATH_MAX] = "/dev/cdrom";
int cd_speed = 24;
const char *cd_model;

// No FDI image driver yet: an FDI image loads as a drive without operations.
void fdi_init() {}
void fdi_load(int, const char *fn) { pclog("FDI images are not supported yet: %s\n", fn); }
void fdi_close(int) {}

const char *cd_get_config_model(int) { return nullptr; }
const char *cd_model_from_config(const char *) { return nullptr; }
const char *cd_model_to_config(const char *) { return nullptr; }

int cdrom_null_open(int)
{
    atapi = nullptr;
    return 0;
}

// No image back end yet.
// No CD back end yet: every image is refused, with the media layer's message.
int image_open(const char *path)
{
    pclog("Couldn't load %s %s\n", path ? path : "", "(no CD-ROM back end)");
    return 1;
}
void image_close() {}
void image_reset() {}

int host_ioctl_open(char) { return 0; }
int host_ioctl_set_drive(char) { return -1; }
void host_ioctl_close() {}
void host_ioctl_reset() {}
void host_ioctl_audio_callback(int16_t *, int) {}
void host_ioctl_audio_stop() {}
int lr_list_host_cdroms(lr_host_cdrom_t *, int) { return 0; }

void zip_eject() {}
