// Board build of the SiS 496/497 machine.
#include "core/device.h"
#include "core/pci.h"
#include "machines/m_at.h"
#include "machines/m_at_pci.h"
#include "machines/sis496.h"

void at_sis496_init()
{
    at_init();
    pci_init(1);
    pci_slot(0x0b);
    pci_slot(0x0d);
    pci_slot(0x0f);
    device_add(&sis496_device);
}
