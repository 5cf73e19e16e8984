// Board builds of the XT-class machines.
#include "machines/m_xt.h"

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/sst_flash.h"
#include "machines/gameport.h"
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
#include "machines/m_xt_laserxt.h"
#include "machines/m_xt_xi8088.h"
#include "machines/m_xt_zenith.h"
#include "machines/model.h"
#include "machines/pit_board.h"
#include "storage/cassette.h"
#include "storage/fdc.h"

void common_init()
{
    dma_init();
    fdc_add();
    lpt_init();
    pic_init();
    pit_board_init();
    serial1_init(0x3f8, 4, 1);
    serial2_init(0x2f8, 3, 1);
}

void xt_init()
{
    common_init();
    mem_add_bios();
    pit_set_out_func(&pit, 1, pit_refresh_timer_xt);
    keyboard_xt_init(uint32_t(model_board()));
    nmi_init();
    device_add(&gameport_device);
}

// The IBM PC: the XT board and the cassette port.
void ibmpc_init()
{
    xt_init();
    device_add(&cassette_device);
}

// The only parallel port sits at 3BCh.
void compaq_xt_init()
{
    xt_init();
    lpt1_remove();
    lpt2_remove();
    lpt1_init(0x3bc);
}

void xt_laserxt_init()
{
    xt_init();
    laserxt_init();
}

// COM1 only, no LPT2 and no game port.
void xt_zenith_init()
{
    dma_init();
    fdc_add();
    lpt_init();
    lpt2_remove();
    pic_init();
    pit_board_init();
    serial1_init(0x3f8, 4, 1);
    mem_add_bios();
    device_add(&zenith_scratchpad_device);
    pit_set_out_func(&pit, 1, pit_refresh_timer_xt);
    keyboard_xt_init();
    nmi_init();
}

// The NMI mask register and the second PIC share port A0h (both handler sets take writes).
// The second PIC is cascaded on IRQ 2 as on an AT; the BIOS size option decides whether the
// BIOS (and the flash chip) spans E0000h-FFFFFh or only F0000h-FFFFFh.
void xt_xi8088_init()
{
    const bool bios_128kb = xi8088_bios_128kb();
    common_init();
    pic_xt_cascade = 1;
    xi8088_map_umbs();
    mem_bios_at_e0000 = bios_128kb;
    mem_add_bios();
    keyboard_at_init();
    keyboard_at_init_ps2();
    keyboard_at_set_quirks(KBC_XI8088);
    fdc_set_rate_register();
    nmi_init();
    device_add(&nvr_device);
    pic2_init();
    device_add(&gameport_device);
    sst_39sf010_set_board("xi8088/", !bios_128kb, bios_128kb);
    device_add(&sst_39sf010_device);
}
