// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t ati_ega_wonder_800_device = placeholder("ATI EGA Wonder 800+ (ATI-18800)");
const device_t ati28800k_device = placeholder("ATI Korean VGA (ATI-28800)");
const device_t ati28800_device = placeholder("ATI VGA Charger (ATI-28800)");
const device_t ati18800_device = placeholder("ATI VGA Edge-16 (ATI-18800)");
const device_t ati28800k_spc4620p_device = placeholder("ATI Korean VGA (Samsung SPC-4620P)");
const device_t ati28800k_spc6033p_device = placeholder("ATI Korean VGA (Samsung SPC-6033P)");
