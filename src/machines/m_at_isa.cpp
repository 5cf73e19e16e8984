// Board builds of the AT-class machines with an ISA chipset and of the PS/1 and PS/2 machines.
#include "machines/m_at_isa.h"

#include <iterator>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "machines/acc2036.h"
#include "machines/acc2168.h"
#include "machines/acc3221.h"
#include "machines/acer386sx.h"
#include "machines/ali1429.h"
#include "machines/compaq.h"
#include "machines/cs8230.h"
#include "machines/dells200.h"
#include "machines/gameport.h"
#include "machines/grid1520.h"
#include "machines/headland.h"
#include "machines/keyboard_at.h"
#include "machines/m_at.h"
#include "machines/m_ps1.h"
#include "machines/m_ps2_isa.h"
#include "machines/m_ps2_mca.h"
#include "machines/m_xt.h"
#include "machines/model.h"
#include "machines/neat.h"
#include "machines/opti495.h"
#include "machines/pit_board.h"
#include "machines/scamp.h"
#include "machines/scat.h"
#include "machines/sl82c460.h"
#include "machines/vl82c480.h"
#include "machines/wd76c10.h"
#include "sound/snd_ps1.h"
#include "storage/fdc.h"
#include "storage/ide.h"

void at_neat_init()
{
    at_init();
    neat_init();
}

void at_scat_init()
{
    at_init();
    // Only board value 1 passes true; every other value, zero included, selects the false variant.
    scat_init(model_board() == 1);
}

void at_scatsx_init()
{
    at_init();
    scatsx_init();
}

void at_scamp_init()
{
    at_init();
    scamp_init();
}

void at_acer386sx_init()
{
    at_init();
    acer386sx_init();
}

void at_wd76c10_init()
{
    at_init();
    wd76c10_init();
}

void at_headland_init()
{
    at_init();
    const int board = model_board();
    // The board value packs two arguments: the low byte is the first and the bits above it the
    // second, so 0203h would give 03h and 2. The unsigned cast keeps the shift free of sign
    // extension.
    headland_init(uint8_t(board), unsigned(board) >> 8);
}

// Drives the GRiDcase 1520's BIOS knows by name.
constexpr ide_named_drive_t grid1520_drives[] = {
    {"Conner Peripherals 20MB - CP3024", 615, 4, 17},
    {"Conner Peripherals 40MB - CP3044", 980, 5, 17},
    {"Conner Peripherals 104MB - CP3104", 776, 8, 33},
};

void at_grid1520_init()
{
    at_init();
    keyboard_at_set_quirks(KBC_ACCEPTS_09);
    grid_init();
    // The count is taken from the table, so a drive added there is picked up without a change
    // here.
    ide_set_named_drives(grid1520_drives, std::size(grid1520_drives));
}

void at_opti495_init()
{
    at_init();
    opti495_init();
}

void at_cs8230_init()
{
    at_init();
    // A zero board value skips the call, so the keyboard controller keeps its default behaviour.
    if (model_board())
        keyboard_at_set_quirks(uint32_t(model_board()));
    cs8230_init();
}

void at_ali1429_init()
{
    at_init();
    ali1429_init();
}

void pb_l300sx_init()
{
    at_init();
    acc2036_init();
}

void at_pb410a_init()
{
    at_init();
    acc2168_init();
    acc3221_init();
}

void at_sl82c460_init()
{
    at_init();
    sl82c460_init();
}

void deskpro386_init()
{
    at_init();
    compaq_init();
}

void dells200_init()
{
    at_init();
    dells200_chipset_init();
}

namespace {

// Starts from at_common_init instead of at_init because these models get gameport_201_device in
// place of the ordinary game port. It therefore also leaves nmi_mask as it was.
void ps1_common_init()
{
    at_common_init();
    fdc_set_dskchg_activelow();
    device_add(&ps1_audio_device);
    device_add(&gameport_201_device);
}

// The platform part shared by the Micro Channel models.
void ps2_mca_common_init()
{
    // Repeats the steps of at_common_init instead of calling it, because the refresh timer hook on
    // pit output 1 is left out and the PS/2 DMA, keyboard and timer parts are slotted in between.
    AT = 1;
    common_init();
    mem_add_bios();
    dma16_init();
    ps2_dma_init();
    dma_cache_clean_hook = ps2_cache_clean;
    keyboard_at_init();
    keyboard_at_init_ps2();
    device_add(&nvr_device);
    pic2_init();
    pit_ps2_init();
    // Attached to output 0 of the second timer, pit2, once pit_ps2_init has run.
    pit_set_out_func(&pit2, 0, pit_nmi_ps2);
    // Differs from at_init, which sets the mask to 0.
    nmi_mask = 0x80;
}

} // namespace

// Its ROM also answers at C8000h-CFFFFh (the extension image), first after the RAM.
void ps1_m2011_init()
{
    // Has to precede ps1_common_init, which adds the BIOS through at_common_init.
    mem_add_romext();
    ps1_common_init();
    ps1mb_init();
    mem_remap_top_384k();
}

void ps1_m2121_init()
{
    ps1_common_init();
    ps1mb_m2121_init();
    fdc_set_ps1();
}

void ps1_m2133_init()
{
    // Uses the full at_init, so this model has the ordinary game port and none of the additions of
    // ps1_common_init.
    at_init();
    vl82c480_init();
    ps1mb_m2133_init();
}

void ps2_m30_286_init()
{
    // Avoids at_init, so no game port is added.
    at_common_init();
    ps2board_init();
    fdc_set_dskchg_activelow();
}

void ps2_model_50_init()
{
    ps2_mca_common_init();
    ps2_mca_board_model_50_init();
}

void ps2_model_55sx_init()
{
    ps2_mca_common_init();
    ps2_mca_board_model_55sx_init();
}

void ps2_model_70_init()
{
    ps2_mca_common_init();
    // Board value 1 selects type 1; all others fall back to 0.
    ps2_mca_board_model_70_type34_init(model_board() == 1 ? 1 : 0);
}

void ps2_model_80_init()
{
    ps2_mca_common_init();
    ps2_mca_board_model_80_type2_init();
}
