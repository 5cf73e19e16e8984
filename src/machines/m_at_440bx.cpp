// Board build of the 440BX machine: Gigabyte GA-686BX.
#include <initializer_list>

#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/intel_4x0.h"
#include "machines/keyboard_at.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/piix.h"
#include "machines/w83977tf.h"

void at_ga686bx_init()
{
    at_init();
    keyboard_at_set_quirks(KBC_PS2_MODE);
    pci_init(1);
    for (int s : {0x08, 0x09, 0x0a, 0x0b})
        pci_slot(s);
    i440bx_init();
    // This board uses the PIIX4 entry point rather than piix_init, with the four slots registered
    // above and the reset function of the 440BX.
    piix4_init(7, 0x08, 0x09, 0x0a, 0x0b, i440bx_reset);
    w83977tf_init(0x3f0, 0x87);
    // The folder has to be chosen before the flash device is added.
    intel_flash_set_folder("ga686bx/");
    device_add(&intel_flash_28f002bc_device);
}
