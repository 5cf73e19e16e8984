// Board build of the Amstrad PC5086: its serial and parallel ports come from the F82C710 UPC,
// which the machine adds as its own device.
#include "machines/m_xt_pc5086.h"

#include "core/device.h"
#include "core/lpt.h"
#include "core/nvr.h"
#include "core/serial.h"
#include "machines/f82c710_upc.h"
#include "machines/m_pc5086.h"
#include "machines/m_xt.h"
#include "storage/fdc.h"

void pc5086_init()
{
    xt_init();
    lpt1_remove();
    lpt2_remove();
    serial1_remove();
    serial2_remove();
    device_add(&nvr_device);
    fdc_set_dskchg_activelow();
    fdc_set_rate_register();
    upc_set_mouse_irq(2);
    superxt_init();
}
