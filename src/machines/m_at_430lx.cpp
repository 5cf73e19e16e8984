// Board builds of the 430LX machines: Intel Premiere/PCI and Packard Bell PB520R.
#include "core/device.h"
#include "core/intel_flash.h"
#include "core/pci.h"
#include "machines/aip82091aa.h"
#include "machines/cmd640.h"
#include "machines/fdc37c665.h"
#include "machines/intel_4x0.h"
#include "machines/intel_board.h"
#include "machines/intel_sio.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"

namespace {

// What both boards are built on: the 430LX and the SIO bridge with three slots.
void batman_base()
{
    at_init();
    pci_init(2);
    pci_slot(0x0c);
    pci_slot(0x0e);
    pci_slot(0x06);
    i430lx_init();
    sio_init(2, 0x0c, 0x0e, 0x06, 0);
}

} // namespace

void at_batman_init()
{
    batman_base();
    fdc37c665_init();
    intel_batman_init();
    intel_flash_set_folder("revenge/");
    device_add(&intel_flash_bxt_ami_device);
}

void at_pb520r_init()
{
    batman_base();
    cmd640b_init(1);
    aip_82091aa_init(0x22);
    intel_batman_init();
    intel_flash_set_folder("pb520r/");
    device_add(&intel_flash_bxt_ami_device);
}
