#pragma once
// IDE and ATAPI drives and their images.
#include <cstddef>

#include "storage/hdd.h"

#define IDE_FN_MAX 512
extern char ide_fn[HDC_NUM][IDE_FN_MAX];

extern int cdrom_channel; // IDE channel 0-3 or SCSI id; -1 none
extern int zip_channel;

// Resets the four IDE drives, reopens their images and attaches the ATAPI drives.
void resetide();

struct ss_keep_t;
void *ide_state(size_t *size, int *count, ss_keep_t **keep, void **cur);
