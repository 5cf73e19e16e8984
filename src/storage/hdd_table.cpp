// The list of selectable hard-disk controllers and the look-ups over it.
#include "storage/hdd.h"
#include "core/device.h"

#include <cstring>

#include "storage/esdi_at.h"
#include "storage/esdi_mca.h"
#include "storage/mfm_at.h"
#include "storage/mfm_xebec.h"
#include "storage/ide.h"
#include "storage/scsi_aha154x.h"
#include "storage/scsi_ibm.h"
#include "storage/scsi_ncr5380.h"
#include "storage/xtide.h"

// Controllers whose device is not built yet have none: they cannot be chosen or added.
static const hdd_controller_t h_none = {"None", "none", &null_hdd_device, 0, 0, 0};
// The last three numbers are is_mfm, is_ide and is_scsi. The look-ups return them as they stand
// and never read the bracketed kind in the display name.
static const hdd_controller_t h_mfm_at = {"[MFM] AT Fixed Disk Adapter", "mfm_at", &mfm_at_device, 1, 0, 0};
static const hdd_controller_t h_dtc5150x = {"[MFM] DTC 5150X", "dtc5150x", &dtc_5150x_device, 1, 0, 0};
static const hdd_controller_t h_mfm_xebec = {"[MFM] Fixed Disk Adapter (Xebec)", "mfm_xebec",
                                             &mfm_xebec_device, 1, 0, 0};
// This ESDI controller carries the MFM flag, so hdd_controller_is_mfm answers 1 for it.
static const hdd_controller_t h_esdi_mca = {"[ESDI] IBM ESDI Fixed Disk Controller", "esdi_mca", &hdd_esdi_device,
                                            1, 0, 0};
static const hdd_controller_t h_wd1007vse1 = {"[ESDI] Western Digital WD1007V-SE1", "wd1007vse1",
                                              &wd1007vse1_device, 0, 0, 0};
static const hdd_controller_t h_ide = {"[IDE] Standard IDE", "ide", &ide_device, 0, 1, 0};
static const hdd_controller_t h_xtide = {"[IDE] XTIDE", "xtide", &xtide_device, 0, 1, 0};
static const hdd_controller_t h_xtide_at = {"[IDE] XTIDE (AT)", "xtide_at", &xtide_at_device, 0, 1, 0};
static const hdd_controller_t h_xtide_ps1 = {"[IDE] XTIDE (PS/1)", "xtide_ps1", &xtide_ps1_device, 0, 1, 0};
static const hdd_controller_t h_aha1542c = {"[SCSI] Adaptec AHA-1542C", "aha1542c", &scsi_aha1542c_device, 0, 0, 1};
static const hdd_controller_t h_bt545s = {"[SCSI] BusLogic BT-545S", "bt545s", &scsi_bt545s_device, 0, 0, 1};
static const hdd_controller_t h_ibmscsi_mca = {"[SCSI] IBM SCSI Adapter with Cache", "ibmscsi_mca", &scsi_ibm_device, 0, 0, 1};
static const hdd_controller_t h_lcs6821n = {"[SCSI] Longshine LCS-6821N", "lcs6821n", &scsi_lcs6821n_device, 0, 0, 1};
static const hdd_controller_t h_rt1000b = {"[SCSI] Rancho RT1000B", "rt1000b", &scsi_rt1000b_device, 0, 0, 1};
static const hdd_controller_t h_t130b = {"[SCSI] Trantor T130B", "t130b", &scsi_t130b_device, 0, 0, 1};

void hdd_controller_init_builtin()
{
    // The order here sets the order of registration and so the relative indexes that the by-index
    // look-ups use. Those look-ups hand out pointers to the records, which is why the records are
    // static.
    static const hdd_controller_t *const builtin[] = {
        &h_none,     &h_mfm_at,  &h_dtc5150x,  &h_mfm_xebec,   &h_esdi_mca, &h_wd1007vse1,
        &h_ide,      &h_xtide,   &h_xtide_at,  &h_xtide_ps1,   &h_aha1542c, &h_bt545s,
        &h_ibmscsi_mca, &h_lcs6821n, &h_rt1000b, &h_t130b,
    };
    for (const hdd_controller_t *h : builtin)
        tavo_add_hddcontroller(h);
    // The function itself is handed over, not its present answer, so a later change of
    // hdd_controller_name is seen at the next call.
    ide_controller_chosen = hdd_controller_current_is_ide;
}

// Bounds check for the by-index look-ups. An index outside the list and an empty slot both give
// null, so callers test only once.
static const hdd_controller_t *entry(int index)
{
    if (index < 0 || index >= REGISTRY_MAX)
        return nullptr;
    return hdd_controllers[index];
}

// The first entry with that internal name; "none" never matches.
static const hdd_controller_t *find(const char *internal_name)
{
    if (!internal_name || !strcmp(internal_name, "none"))
        return nullptr;
    // The scan ends at the first empty slot, so entries must be stored without gaps. If two share
    // an internal name, the earlier one answers by name and the later one can be reached only by
    // index.
    for (int i = 0; i < REGISTRY_MAX && hdd_controllers[i]; i++)
        if (!strcmp(hdd_controllers[i]->internal_name, internal_name))
            return hdd_controllers[i];
    return nullptr;
}

const char *hdd_controller_get_name(int index)
{
    const hdd_controller_t *h = entry(index);
    return h ? h->name : "";
}

const char *hdd_controller_get_internal_name(int index)
{
    const hdd_controller_t *h = entry(index);
    return h ? h->internal_name : "";
}

// Look-ups by index do reach the "none" entry and its null device, unlike the look-ups by name,
// where find rejects it.
int hdd_controller_get_flags(int index)
{
    const hdd_controller_t *h = entry(index);
    return h && h->device ? int(h->device->flags) : 0;
}

int hdd_controller_available(int index)
{
    const hdd_controller_t *h = entry(index);
    return h && h->device ? device_available(h->device) : 0;
}

int hdd_controller_is_mfm(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    return h ? h->is_mfm : 0;
}

int hdd_controller_is_ide(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    return h ? h->is_ide : 0;
}

int hdd_controller_is_scsi(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    return h ? h->is_scsi : 0;
}

// Gives 1 only if the entry is found, has a device and that device has a config pointer; the
// pointer is reduced to 0 or 1.
int hdd_controller_has_config(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    return h && h->device && h->device->config ? 1 : 0;
}

// Null stands for "none", for an unknown name and for an entry without a device, so a caller
// cannot tell these apart.
const device_t *hdd_controller_get_device(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    return h ? h->device : nullptr;
}

// These three search the list again on every call and store nothing, so they follow
// hdd_controller_name as it changes.
int hdd_controller_current_is_mfm() { return hdd_controller_is_mfm(hdd_controller_name); }
int hdd_controller_current_is_ide() { return hdd_controller_is_ide(hdd_controller_name); }
int hdd_controller_current_is_scsi() { return hdd_controller_is_scsi(hdd_controller_name); }

// An unknown name is passed over silently, just like "none": no device is added and the caller
// gets no result to check.
void hdd_controller_init(const char *internal_name)
{
    const hdd_controller_t *h = find(internal_name);
    if (h && h->device)
        device_add(h->device);
}

// The list refers to the caller's record, so the record and its strings must stay valid for as
// long as look-ups can reach them.
void tavo_add_hddcontroller(const hdd_controller_t *h)
{
    registry_add(hdd_controllers, h, "tavo_add_hddcontroller");
}
