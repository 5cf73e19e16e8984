// Board build of the VIA MVP3 machine: FIC VA-503+.
#include <initializer_list>

#include "core/device.h"
#include "core/pci.h"
#include "core/sst_flash.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/via_mvp3.h"
#include "machines/vt82c586b.h"
#include "machines/w83877f.h"

void at_mvp3_init()
{
    at_init();
    pci_init(1);
    for (int s : {0x08, 0x09, 0x0a})
        pci_slot(s);
    mvp3_init();
    // Only three slots are registered, so the fourth slot argument is 0.
    vt82c586b_init(7, 0x08, 0x09, 0x0a, 0);
    w83877tf_init(0x250, 0x89);
    // The board folder is set before device_add, since the shared flash descriptor does not name
    // it.
    sst_39sf010_set_board("fic_va503p/", false, false);
    device_add(&sst_39sf010_device);
}
