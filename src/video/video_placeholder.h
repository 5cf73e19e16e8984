#pragma once
// Devices of the display adapters and built-in displays that later work builds. Each is
// declared here until its own header declares it; until then it reports itself unavailable
// and its init refuses, so no card list offers it and no machine builds it.
#include "core/device.h"

int video_placeholder_unavailable();
void *video_placeholder_refuse();

// An unavailable device named like the card it stands for.
constexpr device_t placeholder(const char *name)
{
    return device_t{name, 0, video_placeholder_refuse, nullptr, video_placeholder_unavailable,
                    nullptr, nullptr, nullptr, nullptr};
}

// Cards of the video card table.
extern const device_t voodoo_banshee_device;
extern const device_t voodoo_3_2000_device;
extern const device_t voodoo_3_3000_device;
extern const device_t avga2_device;
extern const device_t mach64gx_device;
extern const device_t mach64vt2_device;
extern const device_t ati_ega_wonder_800_device;
extern const device_t ati28800k_device;
extern const device_t ati28800_device;
extern const device_t ati18800_device;
extern const device_t gd5428_device;
extern const device_t gd5429_device;
extern const device_t gd5430_device;
extern const device_t gd5434_device;
extern const device_t compaq_cga_device;
extern const device_t creative_voodoo_banshee_device;
extern const device_t et4000w32p_device;
extern const device_t s3_virge_device;
extern const device_t incolor_device;
extern const device_t ibm_gd5428_device;
extern const device_t im1024_device;
extern const device_t et4000_kasan_device;
extern const device_t mystique_device;
extern const device_t millennium_device;
extern const device_t genius_device;
extern const device_t s3_9fx_device;
extern const device_t oti037_device;
extern const device_t oti067_device;
extern const device_t paradise_pvga1a_oli_go481_device;
extern const device_t s3_bahamas64_device;
extern const device_t s3_phoenix_trio32_device;
extern const device_t s3_phoenix_trio64_device;
extern const device_t colorplus_device;
extern const device_t quadcolor_device;
extern const device_t s3_virge_375_device;
extern const device_t sigma_device;
extern const device_t tvga8900d_device;
extern const device_t tvga9000b_device;
extern const device_t tgui9400cxi_device;
extern const device_t tgui9440_device;
extern const device_t et4000k_device;
extern const device_t et4000_device;
extern const device_t wy700_device;
extern const device_t v6355d_device;

// Built-in displays of the machines.
extern const device_t pcjr_video_device;
extern const device_t m24_device;
extern const device_t tandy_device;
extern const device_t pc1512_device;
extern const device_t tandysl_device;
extern const device_t pc200_device;
extern const device_t ppc512_device;
extern const device_t pc1640_device;
extern const device_t paradise_pvga1a_pc2086_device;
extern const device_t paradise_pvga1a_pc3086_device;
extern const device_t ati28800k_spc4620p_device;
extern const device_t ati28800k_spc6033p_device;
extern const device_t paradise_wd90c11_megapc_device;
extern const device_t oti067_acer386_device;
extern const device_t oti067_ama932j_device;
extern const device_t ps1_m2121_svga_device;
extern const device_t t3100e_device;
extern const device_t t1000_device;
extern const device_t tgui9400cxi_elx_device;
extern const device_t gd5430_pb570_device;
extern const device_t gd5434_pb520r_device;
extern const device_t ht216_32_pb410a_device;
extern const device_t avga2_cbm_sl386sx_device;
extern const device_t gd5426_ps1_device;

// Amstrad PC200 and PPC512: the built-in display runs in MDA mode.
extern int pc200_is_mda;

// The T3100e's display switch (its built-in display comes later): 1 = the internal panel.
void t3100e_display_set(uint8_t internal);
