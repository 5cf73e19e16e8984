// Board build of the 430HX machine: ASUS P/I-P55T2P4.
#include <initializer_list>

#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/intel_4x0.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/piix.h"
#include "machines/w83877f.h"

void at_p55t2p4_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x0c, 0x0b, 0x0a, 0x09})
        pci_slot(s);
    i430hx_init();
    // The bridge takes the same four slots as the loop above registers, so a change to one list
    // belongs in both.
    piix_init(7, 0x0c, 0x0b, 0x0a, 0x09, i430hx_reset);
    w83877f_init(0x3f0, 0x87);
    // Set before device_add, whose argument does not name the folder.
    intel_flash_set_folder("p55t2p4/");
    device_add(&intel_flash_bxt_device);
}
