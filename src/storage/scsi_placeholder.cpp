// Placeholder of the SCSI CD-ROM and ZIP targets: until they are built, their ids of a host
// adapter's bus stay empty. Each target's own file replaces its line here.
#include "storage/scsi.h"

static void *scsi_placeholder_init(scsi_bus_t *, int) { return nullptr; }
static void *scsi_placeholder_atapi_init(scsi_bus_t *, int, atapi_bridge_t *) { return nullptr; }

const scsi_device_t scsi_cd = {scsi_placeholder_init, scsi_placeholder_atapi_init, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const scsi_device_t scsi_zip = {scsi_placeholder_init, scsi_placeholder_atapi_init, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
