// The IBM PCjr board: no DMA, no parallel port, the floppy controller at F0h.
#include "machines/m_pcjr.h"

#include "core/device.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "machines/keyboard_pcjr.h"
#include "machines/pit_board.h"
#include "sound/snd_sn76489.h"
#include "storage/cassette.h"
#include "storage/fdc.h"

// Assembles the machine piece by piece rather than through common_init, then hooks timer channel 0
// to the PCjr's own handler once the timer board is set up. The device below carries just a name
// and the display option table.
void pcjr_init()
{
    mem_add_bios();
    fdc_add_pcjr();
    pic_init();
    pit_board_init();
    pit_set_out_func(&pit, 0, pit_irq0_timer_pcjr);
    // This port takes 2F8h and IRQ 3, which common_init gives to the second port.
    serial1_init(0x2f8, 3, 1);
    serial_set_out2_gate(0);
    keyboard_pcjr_init();
    device_add(&sn76489_device);
    device_add(&cassette_device);
    nmi_mask = 0x80;
}

namespace {
const device_config_t pcjr_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0, {{"RGB", 0}, {"Composite", 1}, {""}}},
    {"", "", CONFIG_END},
};
} // namespace

const device_t pcjr_device = {"IBM PCjr", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pcjr_config};
