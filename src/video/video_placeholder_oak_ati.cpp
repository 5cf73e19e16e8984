// Placeholders of display adapters that later work builds; each file goes when its devices exist.
#include "video/video_placeholder.h"

const device_t ati_ega_wonder_800_device = placeholder("ATI EGA Wonder 800+ (ATI-18800)");
const device_t ati28800k_device = placeholder("ATI Korean VGA (ATI-28800)");
const device_t ati28800_device = placeholder("ATI VGA Charger (ATI-28800)");
const device_t ati18800_device = placeholder("ATI VGA Edge-16 (ATI-18800)");
const device_t oti037_device = placeholder("OAK OTI-037");
const device_t oti067_device = placeholder("OAK OTI-067");
const device_t paradise_pvga1a_oli_go481_device = placeholder("Olivetti GO481 (Paradise PVGA1A)");
const device_t paradise_pvga1a_pc2086_device = placeholder("Paradise PVGA1A (Amstrad PC2086)");
const device_t paradise_pvga1a_pc3086_device = placeholder("Paradise PVGA1A (Amstrad PC3086)");
const device_t ati28800k_spc4620p_device = placeholder("ATI Korean VGA (Samsung SPC-4620P)");
const device_t ati28800k_spc6033p_device = placeholder("ATI Korean VGA (Samsung SPC-6033P)");
const device_t paradise_wd90c11_megapc_device = placeholder("Paradise WD90C11 (Amstrad MegaPC)");
const device_t oti067_acer386_device = placeholder("OAK OTI-067 (Acer 386SX25/N)");
const device_t oti067_ama932j_device = placeholder("OAK OTI-067 (AMA-932J)");
const device_t ps1_m2121_svga_device = placeholder("PS/1 Model 2121 SVGA");
const device_t ht216_32_pb410a_device = placeholder("Headland HT216-32 (Packard Bell PB410A)");
