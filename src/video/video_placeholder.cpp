// Placeholders of the display adapters that later work builds: unavailable devices whose
// init refuses, and the PC200 display flag.
#include "video/video_placeholder.h"

#include "core/log.h"
#include "video/voodoo.h"

namespace {
int not_built() { return 0; }
void *refuse()
{
    pclog("This display adapter is not built yet\n");
    return nullptr;
}
constexpr device_t placeholder(const char *name)
{
    return device_t{name, 0, refuse, nullptr, not_built, nullptr, nullptr, nullptr, nullptr};
}
} // namespace

const device_t voodoo_banshee_device = placeholder("3DFX Voodoo Banshee (reference)");
const device_t voodoo_3_2000_device = placeholder("3DFX Voodoo 3 2000");
const device_t voodoo_3_3000_device = placeholder("3DFX Voodoo 3 3000");
const device_t avga2_device = placeholder("Acumos AVGA2 / Cirrus Logic CL-GD5402");
const device_t mach64gx_device = placeholder("ATI Graphics Pro Turbo (Mach64 GX)");
const device_t mach64vt2_device = placeholder("ATI Video Xpression (Mach64 VT2)");
const device_t ati_ega_wonder_800_device = placeholder("ATI EGA Wonder 800+ (ATI-18800)");
const device_t ati28800k_device = placeholder("ATI Korean VGA (ATI-28800)");
const device_t ati28800_device = placeholder("ATI VGA Charger (ATI-28800)");
const device_t ati18800_device = placeholder("ATI VGA Edge-16 (ATI-18800)");
const device_t gd5428_device = placeholder("Cirrus Logic CL-GD5428");
const device_t gd5429_device = placeholder("Cirrus Logic CL-GD5429");
const device_t gd5430_device = placeholder("Cirrus Logic CL-GD5430");
const device_t gd5434_device = placeholder("Cirrus Logic CL-GD5434");
const device_t compaq_cga_device = placeholder("Compaq CGA");
const device_t creative_voodoo_banshee_device = placeholder("Creative Labs 3D Blaster Banshee PCI");
const device_t et4000w32p_device = placeholder("Diamond Stealth 32 (Tseng ET4000/w32p)");
const device_t s3_virge_device = placeholder("Diamond Stealth 3D 2000 (S3 ViRGE)");
const device_t incolor_device = placeholder("Hercules InColor");
const device_t ibm_gd5428_device = placeholder("IBM 1MB SVGA Adapter/A (CL GD5428)");
const device_t im1024_device = placeholder("Image Manager 1024");
const device_t et4000_kasan_device = placeholder("Kasan Hangulmadang-16 (Tseng ET4000AX)");
const device_t mystique_device = placeholder("Matrox Mystique");
const device_t millennium_device = placeholder("Matrox Millennium");
const device_t genius_device = placeholder("MDSI Genius");
const device_t s3_9fx_device = placeholder("Number Nine 9FX (S3 Trio64)");
const device_t oti037_device = placeholder("OAK OTI-037");
const device_t oti067_device = placeholder("OAK OTI-067");
const device_t paradise_pvga1a_oli_go481_device = placeholder("Olivetti GO481 (Paradise PVGA1A)");
const device_t s3_bahamas64_device = placeholder("Paradise Bahamas 64 (S3 Vision864)");
const device_t s3_phoenix_trio32_device = placeholder("Phoenix S3 Trio32");
const device_t s3_phoenix_trio64_device = placeholder("Phoenix S3 Trio64");
const device_t colorplus_device = placeholder("Plantronics ColorPlus");
const device_t quadcolor_device = placeholder("Quadram Quadcolor I / I+II");
const device_t s3_virge_375_device = placeholder("S3 ViRGE/DX");
const device_t sigma_device = placeholder("Sigma Color 400");
const device_t tvga8900d_device = placeholder("Trident TVGA8900D");
const device_t tvga9000b_device = placeholder("Trident TVGA9000B");
const device_t tgui9400cxi_device = placeholder("Trident TGUI9400CXi");
const device_t tgui9440_device = placeholder("Trident TGUI9440");
const device_t et4000k_device = placeholder("Trigem Korean VGA (Tseng ET4000AX)");
const device_t et4000_device = placeholder("Tseng ET4000AX");
const device_t wy700_device = placeholder("Wyse 700");
const device_t v6355d_device = placeholder("Yamaha V6355D");
const device_t pcjr_video_device = placeholder("IBM PCjr");
const device_t m24_device = placeholder("Olivetti M24");
const device_t tandy_device = placeholder("Tandy 1000");
const device_t pc1512_device = placeholder("Amstrad PC1512");
const device_t tandysl_device = placeholder("Tandy 1000SL2");
const device_t pc200_device = placeholder("Amstrad PC200");
const device_t ppc512_device = placeholder("Amstrad PPC512");
const device_t pc1640_device = placeholder("Amstrad PC1640");
const device_t paradise_pvga1a_pc2086_device = placeholder("Paradise PVGA1A (Amstrad PC2086)");
const device_t paradise_pvga1a_pc3086_device = placeholder("Paradise PVGA1A (Amstrad PC3086)");
const device_t ati28800k_spc4620p_device = placeholder("ATI Korean VGA (Samsung SPC-4620P)");
const device_t ati28800k_spc6033p_device = placeholder("ATI Korean VGA (Samsung SPC-6033P)");
const device_t paradise_wd90c11_megapc_device = placeholder("Paradise WD90C11 (Amstrad MegaPC)");
const device_t oti067_acer386_device = placeholder("OAK OTI-067 (Acer 386SX25/N)");
const device_t oti067_ama932j_device = placeholder("OAK OTI-067 (AMA-932J)");
const device_t ps1_m2121_svga_device = placeholder("PS/1 Model 2121 SVGA");
const device_t t3100e_device = placeholder("Toshiba T3100e");
const device_t t1000_device = placeholder("Toshiba T1000");
const device_t tgui9400cxi_elx_device = placeholder("Trident TGUI9400CXi (Elonex PC-425X)");
const device_t gd5430_pb570_device = placeholder("Cirrus Logic CL-GD5430 (Packard Bell PB570)");
const device_t gd5434_pb520r_device = placeholder("Cirrus Logic CL-GD5434 (Packard Bell PB520R)");
const device_t ht216_32_pb410a_device = placeholder("Headland HT216-32 (Packard Bell PB410A)");
const device_t avga2_cbm_sl386sx_device = placeholder("Acumos AVGA2 (Commodore SL386SX-25)");
const device_t gd5426_ps1_device = placeholder("Cirrus Logic CL-GD5426 (PS/1 Model 2133)");

const device_t voodoo_device = {"3dfx Voodoo Graphics"};

int pc200_is_mda;

void t3100e_display_set(uint8_t) {}
