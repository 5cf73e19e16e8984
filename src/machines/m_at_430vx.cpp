// Board builds of the 430VX machines: Epox P55-VA, ASUS P/I-P55TVP4, Shuttle HOT-557.
#include <initializer_list>

#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/fdc37c93x.h"
#include "machines/intel_4x0.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/piix.h"
#include "machines/um8669f.h"
#include "machines/w83877f.h"

void at_p55va_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x08, 0x09, 0x0a, 0x0b})
        pci_slot(s);
    i430vx_init();
    // The reset function handed to the bridge has to be the one of the chipset initialised just
    // above.
    piix_init(7, 0x08, 0x09, 0x0a, 0x0b, i430vx_reset);
    fdc37c932fr_init();
    intel_flash_set_folder("p55va/");
    device_add(&intel_flash_bxt_device);
}

void at_p55tvp4_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x0c, 0x0b, 0x0a, 0x09})
        pci_slot(s);
    i430vx_init();
    // Slots run downward here, 0Ch to 09h, matching the loop; argument position counts, so keep
    // the order.
    piix_init(7, 0x0c, 0x0b, 0x0a, 0x09, i430vx_reset);
    w83877f_init(0x3f0, 0x87);
    intel_flash_set_folder("p55tvp4/");
    device_add(&intel_flash_bxt_device);
}

void at_i430vx_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x11, 0x12, 0x13, 0x14})
        pci_slot(s);
    i430vx_init();
    // These are the loop's four slots with each pair swapped: 12h before 11h and 14h before 13h.
    // The order is this board's own and does not follow the registration order.
    piix_init(7, 0x12, 0x11, 0x14, 0x13, i430vx_reset);
    um8669f_init();
    intel_flash_set_folder("430vx/");
    device_add(&intel_flash_bxt_device);
}
