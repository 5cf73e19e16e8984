// Board build of the 440FX machine: Intel VS440FX.
#include <initializer_list>

#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/intel_4x0.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/pc87307.h"
#include "machines/piix.h"

void at_vs440fx_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x0b, 0x0f, 0x11, 0x13})
        pci_slot(s);
    i440fx_init();
    // The slot numbers are not contiguous, so both this call and the loop spell them out; they
    // have to stay the same set.
    piix_init(7, 0x0b, 0x0f, 0x11, 0x13, i440fx_reset);
    pc87307_init(0x2e);
    // Names the flash folder before the device is added.
    intel_flash_set_folder("vs440fx/");
    device_add(&intel_flash_28fb200bxt_device);
}
