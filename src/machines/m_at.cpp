// Board builds of the AT-class machines without a chipset of their own.
#include "machines/m_at.h"

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "machines/gameport.h"
#include "machines/keyboard_at.h"
#include "machines/m_at_commodore.h"
#include "machines/m_xt.h"
#include "machines/model.h"
#include "machines/pit_board.h"

// Leaves nmi_mask alone and adds no game port, so a caller that needs either sets it up
// afterwards, as at_init does.
void at_common_init()
{
    AT = 1;
    common_init();
    mem_add_bios();
    pit_set_out_func(&pit, 1, pit_refresh_timer_at);
    dma16_init();
    keyboard_at_init();
    device_add(&nvr_device);
    pic2_init();
}

void at_init()
{
    at_common_init();
    device_add(&gameport_device);
    nmi_mask = 0;
}

void ibm_at_init()
{
    at_init();
    // Zero means the model needs no quirks; any other board value is passed on whole as the quirk
    // bits.
    if (model_board())
        keyboard_at_set_quirks(uint32_t(model_board()));
    mem_remap_top_384k();
}

void at_cbm_init()
{
    at_init();
    cbm_io_init();
}
