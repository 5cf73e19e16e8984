// The current CD back end and the configured CD source.
#include "storage/cdrom.h"

// A back end is always current: the empty drive until the machine picks another.
atapi_t *atapi = &null_atapi;
int cdrom_drive;
char image_path[CDROM_PATH_MAX];
char cdrom_device_path[CDROM_PATH_MAX] = "/dev/cdrom";
