#pragma once
// The built-in default CMOS and EEPROM images, written into "nvr/default" where missing.
#include <cstdint>

struct lr_nvr_default_t {
    const char *name;
    const uint8_t *data;
    uint32_t size;
};
constexpr int LR_NVR_DEFAULT_COUNT = 44;
extern const lr_nvr_default_t lr_nvr_defaults[LR_NVR_DEFAULT_COUNT];

// Writes every image that does not exist yet into nvr_default_folder (ending in '/').
void lr_write_nvr_defaults(const char *nvr_default_folder);
