// The configured hard disks and the controller chosen for them; the list of controllers is in
// hdd_table.cpp.
#include "storage/hdd.h"
#include "core/device.h"

hard_disk_t hdc[HDC_NUM];
char hdd_controller_name[HDD_CONTROLLER_NAME_MAX];

static void *null_hdd_init(const device_t *info) { return nullptr; }
static void null_hdd_close(void *) {}

const device_t null_hdd_device = {
    "Null HDD controller", 0, null_hdd_init, null_hdd_close, nullptr, nullptr, nullptr, nullptr, nullptr,
};
