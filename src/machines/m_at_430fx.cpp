// Board builds of the 430FX machines: Intel Advanced/EV and /ZP, Itautec Infoway, Packard Bell
// PB570.
#include <initializer_list>

#include "core/config.h"
#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/intel_4x0.h"
#include "machines/intel_board.h"
#include "machines/keyboard_at.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/model.h"
#include "machines/pc87306.h"
#include "machines/piix.h"

void at_endeavor_init()
{
    at_init();
    keyboard_at_set_quirks(KBC_PS2_INPUT);
    pci_init(1);
    for (int s : {0x0d, 0x0e, 0x0f, 0x10})
        pci_slot(s);
    i430fx_init();
    piix_init(7, 0x0d, 0x0e, 0x0f, 0x10, i430fx_reset);
    pc87306_init(0x2e);
    intel_endeavor_init();
    intel_flash_set_folder("endeavor/");
    device_add(&intel_flash_bxt_ami_device);
}

void at_pb570_init()
{
    at_init();
    pci_init(1);
    pci_slot(0x11);
    pci_slot(0x13);
    i430fx_init();
    // 0Bh and 08h are routed but are no slots: only a device that claims them uses the routing.
    piix_init(7, 0x11, 0x13, 0x0b, 0x08, i430fx_reset);
    pc87306_init(0x2e);
    intel_endeavor_init();
    intel_flash_set_folder("pb570/");
    device_add(&intel_flash_bxt_ami_device);
}

namespace {

// The Advanced/ZP board; its flash files lie in folder.
void zappa_board(const char *folder)
{
    at_init();
    keyboard_at_set_quirks(KBC_PS2_INPUT);
    pci_init(1);
    for (int s : {0x0d, 0x0e, 0x0f, 0x10})
        pci_slot(s);
    i430fx_init();
    piix_init(7, 0x0d, 0x0f, 0x0e, 0x10, i430fx_reset);
    pc87306_init(0x2e);
    intel_zappa_init();
    intel_flash_set_folder(folder);
    device_add(&intel_flash_bxt_ami_device);
}

} // namespace

void at_zappa_init()
{
    zappa_board("zappa/");
}

// The Infoway Multimidia: the Advanced/ZP board with its own flash files.
void at_infowaym_init()
{
    zappa_board("infowaym/");
}
