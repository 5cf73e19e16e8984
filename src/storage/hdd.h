#pragma once
// Hard-disk controllers: the registry of selectable controllers and the configured geometries.
#include <cstdint>

#include "core/device.h"

#define HDC_NUM 7

#define HDD_BUS_MFM 0
#define HDD_BUS_IDE 1
#define HDD_BUS_SCSI 2

struct hdd_controller_t {
    const char *name;          // display name, the kind in brackets first
    const char *internal_name; // the configuration value of "hdd_controller"
    const device_t *device;
    int is_mfm, is_ide, is_scsi;
};

// Geometry of one configured hard disk (drives C to I).
struct hard_disk_t {
    uint64_t spt, hpc, tracks; // sectors, heads, cylinders
};
extern hard_disk_t hdc[HDC_NUM];

#define HDD_CONTROLLER_NAME_MAX 16
extern char hdd_controller_name[HDD_CONTROLLER_NAME_MAX];

extern const device_t null_hdd_device;

// Registers the built-in controllers in their fixed order (once, with the other lists).
void hdd_controller_init_builtin();
// device_add of the registered controller with that internal name; nothing for "none".
void hdd_controller_init(const char *internal_name);

// By index into hdd_controllers; an empty slot answers "" or 0.
const char *hdd_controller_get_name(int index);
const char *hdd_controller_get_internal_name(int index);
int hdd_controller_get_flags(int index);
int hdd_controller_available(int index);

// By internal name; "none" and unknown names answer 0 or null.
int hdd_controller_is_mfm(const char *internal_name);
int hdd_controller_is_ide(const char *internal_name);
int hdd_controller_is_scsi(const char *internal_name);
int hdd_controller_has_config(const char *internal_name);
const device_t *hdd_controller_get_device(const char *internal_name);

// The same for hdd_controller_name.
int hdd_controller_current_is_mfm();
int hdd_controller_current_is_ide();
int hdd_controller_current_is_scsi();

// Appends a record to its registration list (core/device.h).
void tavo_add_hddcontroller(const hdd_controller_t *h);
