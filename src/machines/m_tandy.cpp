// The Tandy 1000, 1000 HX and 1000 SL/2 boards.
#include "machines/m_tandy.h"

#include "core/config.h"
#include "core/device.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/tandy_eeprom.h"
#include "core/tandy_rom.h"
#include "machines/gameport.h"
#include "machines/keyboard_xt.h"
#include "machines/m_xt.h"
#include "machines/model.h"
#include "sound/snd_ps1.h"
#include "sound/snd_sn76489.h"

// Builds the Tandy boards on top of common_init, adding keyboard, sound, EEPROM and game port.
// This function serves two models: board 1 is the HX, which gets a different keyboard type and
// sound chip and an EEPROM, while the other has no EEPROM. The second function builds the SL/2,
// which also adds a ROM device.
void tandy1k_init()
{
    TANDY = 1;
    common_init();
    mem_add_bios();
    const bool hx = model_board() == 1;
    keyboard_tandy_init(hx ? KBD_XT_TANDY_EEPROM : KBD_XT_FREE_CLOCK);
    device_add(hx ? &ncr8496_device : &sn76489_device);
    nmi_init();
    if (hx) {
        // The file name is set before the device is added, so it is already in place when the
        // device starts.
        tandy_eeprom_set_file("tandy1000hx.bin");
        device_add(&tandy_eeprom_device);
    }
    device_add(&gameport_device);
}

// TANDY stays 0: the SL/2 sends its keys from the XT table.
void tandy1ksl2_init()
{
    common_init();
    mem_add_bios();
    keyboard_tandy_init(KBD_XT_TANDY_EEPROM);
    device_add(&pssj_device);
    nmi_init();
    device_add(&tandy_rom_device);
    tandy_eeprom_set_file("tandy1000sl2.bin");
    device_add(&tandy_eeprom_device);
    device_add(&gameport_device);
}

namespace {
// Shared by both devices below.
const device_config_t tandy_config[] = {
    {"display_type", "Display type", CONFIG_SELECTION, "", 0, {{"RGB", 0}, {"Composite", 1}, {""}}},
    {"", "", CONFIG_END},
};
} // namespace

const device_t tandy1000_device = {"Tandy 1000", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, tandy_config};
const device_t tandy1000hx_device = {"Tandy 1000HX", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     tandy_config};
