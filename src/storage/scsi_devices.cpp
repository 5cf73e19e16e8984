// The targets fitted on a host adapter's bus: the configured CD-ROM and ZIP drives at their
// ids, hard disks at the others.
#include "storage/scsi.h"

#include "storage/ide.h"

void scsi_bus_init(scsi_bus_t *bus)
{
    for (int i = 0; i < SCSI_BUS_SLOTS; i++) {
        bus->devices[i] = nullptr;
        bus->device_data[i] = nullptr;
    }
    for (int id = 0; id < 7; id++) {
        const scsi_device_t *type = id == cdrom_channel ? &scsi_cd : id == zip_channel ? &scsi_zip : &scsi_hd;
        void *dev = type->init ? type->init(bus, id) : nullptr;
        if (dev) {
            bus->devices[id] = type;
            bus->device_data[id] = dev;
        }
    }
    bus->is_atapi = 0;
}
