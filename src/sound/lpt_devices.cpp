/*
 * Offers the parallel-port choices by registering one constant entry per device, each joining a
 * display name and a short name to the device's callbacks; "None" has a null device.
 */
#include "sound/lpt_devices.h"

#include "core/device.h"
#include "core/lpt.h"
#include "sound/lpt_dac.h"
#include "sound/lpt_dss.h"

namespace {

const lpt_device_entry_t lpt_none_entry = {"None", "none", nullptr};
const lpt_device_entry_t lpt_dss_entry = {"Disney Sound Source", "dss", &dss_device};
const lpt_device_entry_t lpt_dac_entry = {"LPT DAC / Covox Speech Thing", "lpt_dac",
                                          &lpt_dac_device};
const lpt_device_entry_t lpt_dac_stereo_entry = {"Stereo LPT DAC", "lpt_dac_stereo",
                                                 &lpt_dac_stereo_device};

} // namespace

void lpt_init_builtin()
{
    // The list is given addresses, so the entries are namespace-scope constants.
    tavo_add_lpt(&lpt_none_entry);
    tavo_add_lpt(&lpt_dss_entry);
    tavo_add_lpt(&lpt_dac_entry);
    tavo_add_lpt(&lpt_dac_stereo_entry);
}
