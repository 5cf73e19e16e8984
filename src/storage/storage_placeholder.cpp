// Placeholder of the storage subsystem: drive paths and geometries as the configuration sets
// them, but no controller, image driver or CD back end. The storage issue replaces this file.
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

char discfns[2][DISC_PATH_MAX];
int bpb_disable;

hard_disk_t hdc[HDC_NUM];
char hdd_controller_name[HDD_CONTROLLER_NAME_MAX];
char ide_fn[HDC_NUM][IDE_FN_MAX];
int cdrom_channel = 2;
int zip_channel = -1;

atapi_t *atapi;
int cdrom_drive;
char image_path[CDROM_PATH_MAX];
char cdrom_device_path[CDROM_PATH_MAX] = "/dev/cdrom";
int cd_speed = 24;
int cd_model;

namespace {
int fdd_types[2] = {7, 7};

bool known_extension(const char *fn)
{
    static const char *const exts[] = {"IMG", "IMA", "360", "XDF", "FDI"};
    const char *ext = get_extension(fn);
    for (const char *e : exts)
        if (!strcasecmp(ext, e))
            return true;
    return false;
}
} // namespace

void fdd_set_type(int drive, int type)
{
    if (drive >= 0 && drive < 2)
        fdd_types[drive] = type;
}

int fdd_get_type(int drive)
{
    return (drive >= 0 && drive < 2) ? fdd_types[drive] : 0;
}

void fdc_init() {}
void fdc_reset() {}
void disc_init() {}
void disc_reset() {}
void fdi_init() {}
void img_init() {}

// The path is kept for a known image kind, so the configuration keeps it; without image
// drivers the drive reads as empty.
void disc_load(int drive, const char *fn)
{
    if (drive < 0 || drive > 1 || !fn || !fn[0])
        return;
    FILE *f = fopen(fn, "rb");
    if (!f)
        return;
    fclose(f);
    if (!known_extension(fn)) {
        pclog("Couldn't load %s %s\n", fn, get_extension(fn));
        discfns[drive][0] = 0;
        return;
    }
    if (discfns[drive] != fn)
        snprintf(discfns[drive], DISC_PATH_MAX, "%s", fn);
}

void disc_close(int drive)
{
    if (drive >= 0 && drive < 2)
        discfns[drive][0] = 0;
}

void hdd_controller_init_builtin() {}
void hdd_controller_init(const char *) {}

void resetide() {}

const char *cd_get_config_model(int) { return nullptr; }
int cd_model_from_config(const char *) { return 0; }
const char *cd_model_to_config(int) { return nullptr; }

int cdrom_null_open(char)
{
    atapi = nullptr;
    return 0;
}

// No image back end yet.
int image_open(const char *) { return 1; }
void image_close() {}
void image_reset() {}

int host_ioctl_open(char) { return 0; }
void host_ioctl_set_drive(char) {}
void host_ioctl_close() {}
void host_ioctl_reset() {}
void host_ioctl_audio_callback(int16_t *, int) {}
void host_ioctl_audio_stop() {}
int lr_list_host_cdroms(lr_host_cdrom_t *, int) { return 0; }

void zip_eject() {}
