#pragma once
// Hard-disk controllers and the configured hard-disk geometries.
#include <cstdint>

#include "core/device.h"

#define HDC_NUM 7

#define HDD_BUS_MFM 0
#define HDD_BUS_IDE 1
#define HDD_BUS_SCSI 2

struct hdd_controller_t {
    const char *name;          // display name
    const char *internal_name; // the configuration value of "hdd_controller"
    const device_t *device;
    int is_mfm, is_ide, is_scsi;
};

// Geometry of one configured hard disk.
struct hard_disk_t {
    uint64_t spt, hpc, tracks; // sectors, heads, cylinders
};
extern hard_disk_t hdc[HDC_NUM];

#define HDD_CONTROLLER_NAME_MAX 16
extern char hdd_controller_name[HDD_CONTROLLER_NAME_MAX];

void hdd_controller_init_builtin();
// device_add of the registered controller with that internal name; nothing for "none".
void hdd_controller_init(const char *internal_name);
