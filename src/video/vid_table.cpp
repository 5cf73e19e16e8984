// The video card table, the built-in displays of the machines, and the cost of a CPU access to
// video memory.
#include "video/vid_table.h"
#include "core/device.h"

#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "video/vid_ati18800.h"
#include "video/vid_ati28800.h"
#include "video/vid_cga.h"
#include "video/vid_cl54xx.h"
#include "video/vid_colorplus.h"
#include "video/vid_compaq_cga.h"
#include "video/vid_ega.h"
#include "video/vid_et4000.h"
#include "video/vid_et4000w32.h"
#include "video/vid_genius.h"
#include "video/vid_hercules.h"
#include "video/vid_ht216.h"
#include "video/vid_im1024.h"
#include "video/vid_incolor.h"
#include "video/vid_mach64.h"
#include "video/vid_mda.h"
#include "video/vid_mga.h"
#include "video/vid_oak_oti.h"
#include "video/vid_olivetti_m24.h"
#include "video/vid_paradise.h"
#include "video/vid_pc1512.h"
#include "video/vid_pc1640.h"
#include "video/vid_pc200.h"
#include "video/vid_pcjr.h"
#include "video/vid_ps1_svga.h"
#include "video/vid_quadcolor.h"
#include "video/vid_s3.h"
#include "video/vid_s3_virge.h"
#include "video/vid_sigma.h"
#include "video/vid_t1000.h"
#include "video/vid_t3100e.h"
#include "video/vid_tandy.h"
#include "video/vid_tandysl.h"
#include "video/vid_tgui9440.h"
#include "video/vid_tvga.h"
#include "video/vid_v6355.h"
#include "video/vid_vga.h"
#include "video/vid_voodoo_banshee.h"
#include "video/vid_wy700.h"

// Chooses and describes the display hardware of the emulated machine. The card records are entered
// into the shared list video_cards, and the lookups then translate between list index, legacy
// number (the form gfxcard holds) and name. At a hard reset video_init weighs gfxcard against the
// record in video_builtin to decide which devices to add, and the class queries answer from the
// same two values. video_updatetiming uses them too, unless video_speed forces a row of the fixed
// cost table. The list has to be filled and the built-in display set before these answers mean
// anything.
int gfxcard;

// Starts at -1, so the costs come from the card or the built-in display until a row is chosen;
// video_updatetiming reads it afresh on each call.
int video_speed = -1;

// One row serves reads as well as writes. Rows 0 to 2 count ISA cycles and rows 3 to 5 bus clocks,
// both getting cheaper overall as the number rises; row 6 charges nothing.
const int video_timing[7][4] = {
    {VIDEO_ISA, 8, 16, 32}, {VIDEO_ISA, 6, 8, 16}, {VIDEO_ISA, 3, 3, 6}, {VIDEO_BUS, 4, 8, 16},
    {VIDEO_BUS, 4, 5, 10},  {VIDEO_BUS, 3, 3, 4},  {VIDEO_ISA, 0, 0, 0},
};

// Costs of the built-in displays, writes before reads. A namespace-scope constant is local to its
// file by default in C++; the extern declarations in the header are what let other files link to
// these and to the records below.
const video_timings_t timing_pc1512 = {VIDEO_BUS, 0, 0, 0, 0, 0, 0};
const video_timings_t timing_t1000 = {VIDEO_ISA, 8, 16, 32, 8, 16, 32};
const video_timings_t timing_ps1_svga = {VIDEO_ISA, 6, 8, 16, 6, 8, 16};
// From here on reads cost more than writes: a dword takes 4 cycles to write and 8 to read.
const video_timings_t timing_spc4620p = {VIDEO_ISA, 2, 2, 4, 4, 4, 8};
const video_timings_t timing_avga2 = {VIDEO_ISA, 3, 3, 6, 5, 5, 10};
const video_timings_t timing_pb410a = {VIDEO_BUS, 5, 5, 9, 20, 20, 30};
const video_timings_t timing_pb520r = {VIDEO_BUS, 4, 4, 8, 10, 10, 20};

// The legacy number has nothing to do with the position in the list, and it must stay unique
// because card_by_legacy returns the first match: 43 stands at the head of the table. The last
// seven values are the bus type, the write costs and the read costs, so a dword counts 1 bus clock
// to write here and 21 to read.
const video_card_t v_banshee = {"3DFX Voodoo Banshee (reference)", "banshee", &voodoo_banshee_device, 43, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_v3_2000 = {"3DFX Voodoo 3 2000", "v3_2000", &voodoo_3_2000_device, 45, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_v3_3000 = {"3DFX Voodoo 3 3000", "v3_3000", &voodoo_3_3000_device, 46, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_avga2 = {"Acumos AVGA2 / Cirrus Logic CL-GD5402", "avga2", &avga2_device, 39, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_mach64gx = {"ATI Graphics Pro Turbo (Mach64 GX)", "mach64gx", &mach64gx_device, 18, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_mach64vt2 = {"ATI Video Xpression (Mach64 VT2)", "mach64vt2", &mach64vt2_device, 27, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_egawonder800 = {"ATI EGA Wonder 800+ (ATI-18800)", "egawonder800", &ati_ega_wonder_800_device, 37, 2, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_ati28800k = {"ATI Korean VGA (ATI-28800)", "ati28800k", &ati28800k_device, 15, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_ati28800 = {"ATI VGA Charger (ATI-28800)", "ati28800", &ati28800_device, 16, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_ati18800 = {"ATI VGA Edge-16 (ATI-18800)", "ati18800", &ati18800_device, 14, 2, {0, 8, 16, 32, 8, 16, 32}};
// Legacy number 0 makes this the usual fallback: card_by_legacy turns -1 into 0, and
// video_get_video_from_internal_name gives 0 for a name it does not know.
const video_card_t v_cga = {"CGA", "cga", &cga_device, 0, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_cl_gd5428 = {"Cirrus Logic CL-GD5428", "cl_gd5428", &gd5428_device, 40, 2, {1, 4, 4, 8, 10, 10, 20}};
const video_card_t v_cl_gd5429 = {"Cirrus Logic CL-GD5429", "cl_gd5429", &gd5429_device, 19, 2, {1, 4, 4, 8, 10, 10, 20}};
const video_card_t v_cl_gd5430 = {"Cirrus Logic CL-GD5430", "cl_gd5430", &gd5430_device, 30, 2, {1, 4, 4, 8, 10, 10, 20}};
const video_card_t v_cl_gd5434 = {"Cirrus Logic CL-GD5434", "cl_gd5434", &gd5434_device, 31, 2, {1, 4, 4, 8, 10, 10, 20}};
const video_card_t v_compaq_cga_device = {"Compaq CGA", "compaq_cga", &compaq_cga_device, 33, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_cl_banshee = {"Creative Labs 3D Blaster Banshee PCI", "cl_banshee", &creative_voodoo_banshee_device, 44, 2, {1, 2, 2, 1, 20, 20, 21}};
const video_card_t v_stealth32 = {"Diamond Stealth 32 (Tseng ET4000/w32p)", "stealth32", &et4000w32p_device, 8, 2, {1, 4, 4, 4, 10, 10, 10}};
const video_card_t v_stealth3d_2000 = {"Diamond Stealth 3D 2000 (S3 ViRGE)", "stealth3d_2000", &s3_virge_device, 11, 2, {1, 2, 2, 3, 28, 28, 45}};
const video_card_t v_ega = {"EGA", "ega", &ega_device, 3, 2, {0, 8, 16, 32, 8, 16, 32}};
// Kind 1 puts the card in the MDA class, so video_is_mda holds for it unless a built-in display
// overrules the card.
const video_card_t v_hercules = {"Hercules", "hercules", &hercules_device, 2, 1, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_incolor = {"Hercules InColor", "incolor", &incolor_device, 23, 1, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_ibm1mbsvga = {"IBM 1MB SVGA Adapter/A (CL GD5428)", "ibm1mbsvga", &ibm_gd5428_device, 41, 2, {1, 4, 4, 8, 10, 10, 20}};
// Kind 0 counts as CGA in the class queries. The kind has no influence on which device is added or
// on the costs.
const video_card_t v_im1024 = {"Image Manager 1024", "im1024", &im1024_device, 36, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_kasan16 = {"Kasan Hangulmadang-16 (Tseng ET4000AX)", "kasan16", &et4000_kasan_device, 6, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_mystique = {"Matrox Mystique", "mystique", &mystique_device, 38, 2, {1, 4, 4, 4, 10, 10, 10}};
const video_card_t v_millennium = {"Matrox Millennium", "millennium", &millennium_device, 47, 2, {1, 2, 2, 1, 10, 10, 10}};
const video_card_t v_mda = {"MDA", "mda", &mda_device, 1, 1, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_genius = {"MDSI Genius", "genius", &genius_device, 26, 1, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_n9_9fx = {"Number Nine 9FX (S3 Trio64)", "n9_9fx", &s3_9fx_device, 10, 2, {1, 3, 2, 4, 25, 25, 40}};
const video_card_t v_oti037 = {"OAK OTI-037", "oti037", &oti037_device, 32, 2, {0, 6, 8, 16, 6, 8, 16}};
const video_card_t v_oti067 = {"OAK OTI-067", "oti067", &oti067_device, 17, 2, {0, 6, 8, 16, 6, 8, 16}};
const video_card_t v_olivetti_go481 = {"Olivetti GO481 (Paradise PVGA1A)", "olivetti_go481", &paradise_pvga1a_oli_go481_device, 28, 2, {0, 6, 8, 16, 6, 8, 16}};
const video_card_t v_bahamas64 = {"Paradise Bahamas 64 (S3 Vision864)", "bahamas64", &s3_bahamas64_device, 9, 2, {1, 4, 4, 5, 20, 20, 35}};
const video_card_t v_px_trio32 = {"Phoenix S3 Trio32", "px_trio32", &s3_phoenix_trio32_device, 21, 2, {1, 3, 2, 4, 25, 25, 40}};
const video_card_t v_px_trio64 = {"Phoenix S3 Trio64", "px_trio64", &s3_phoenix_trio64_device, 22, 2, {1, 3, 2, 4, 25, 25, 40}};
const video_card_t v_plantronics = {"Plantronics ColorPlus", "plantronics", &colorplus_device, 24, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_quadcolor = {"Quadram Quadcolor I / I+II", "quadcolor", &quadcolor_device, 48, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_virge375 = {"S3 ViRGE/DX", "virge375", &s3_virge_375_device, 20, 2, {1, 2, 2, 3, 28, 28, 45}};
const video_card_t v_sigma400 = {"Sigma Color 400", "sigma400", &sigma_device, 34, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_tvga8900d = {"Trident TVGA8900D", "tvga8900d", &tvga8900d_device, 4, 2, {0, 3, 3, 6, 8, 8, 12}};
const video_card_t v_tvga9000b = {"Trident TVGA9000B", "tvga9000b", &tvga9000b_device, 42, 2, {0, 7, 7, 12, 7, 7, 12}};
const video_card_t v_tgui9400cxi = {"Trident TGUI9400CXi", "tgui9400cxi", &tgui9400cxi_device, 29, 2, {1, 4, 8, 16, 4, 8, 16}};
const video_card_t v_tgui9440 = {"Trident TGUI9440", "tgui9440", &tgui9440_device, 12, 2, {1, 4, 8, 16, 4, 8, 16}};
const video_card_t v_tgkorvga = {"Trigem Korean VGA (Tseng ET4000AX)", "tgkorvga", &et4000k_device, 7, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_et4000ax = {"Tseng ET4000AX", "et4000ax", &et4000_device, 5, 2, {0, 3, 3, 6, 5, 5, 10}};
const video_card_t v_vga = {"VGA", "vga", &vga_device, 13, 2, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_wy700 = {"Wyse 700", "wy700", &wy700_device, 25, 0, {0, 8, 16, 32, 8, 16, 32}};
const video_card_t v_v6355 = {"Yamaha V6355D", "v6355d", &v6355d_device, 49, 0, {0, 8, 16, 32, 8, 16, 32}};

// Registration follows this order, so the position becomes the list index when nothing was
// registered earlier: v_banshee gets 0 and v_cga gets 10. A record left out here is not registered
// by video_init_builtin. Inserting one in the middle shifts the later indexes but leaves legacy
// numbers and internal names as they are.
const video_card_t *const video_table[] = {
    &v_banshee,
    &v_v3_2000,
    &v_v3_3000,
    &v_avga2,
    &v_mach64gx,
    &v_mach64vt2,
    &v_egawonder800,
    &v_ati28800k,
    &v_ati28800,
    &v_ati18800,
    &v_cga,
    &v_cl_gd5428,
    &v_cl_gd5429,
    &v_cl_gd5430,
    &v_cl_gd5434,
    &v_compaq_cga_device,
    &v_cl_banshee,
    &v_stealth32,
    &v_stealth3d_2000,
    &v_ega,
    &v_hercules,
    &v_incolor,
    &v_ibm1mbsvga,
    &v_im1024,
    &v_kasan16,
    &v_mystique,
    &v_millennium,
    &v_mda,
    &v_genius,
    &v_n9_9fx,
    &v_oti037,
    &v_oti067,
    &v_olivetti_go481,
    &v_bahamas64,
    &v_px_trio32,
    &v_px_trio64,
    &v_plantronics,
    &v_quadcolor,
    &v_virge375,
    &v_sigma400,
    &v_tvga8900d,
    &v_tvga9000b,
    &v_tgui9400cxi,
    &v_tgui9440,
    &v_tgkorvga,
    &v_et4000ax,
    &v_vga,
    &v_wy700,
    &v_v6355,
};

// The built-in displays; the machine records point at them.
namespace {
using enum display_use_t;
} // namespace

// The three answers stand in the order MDA, CGA, EGA/VGA. With Always, fixed answers and a false
// last field, as here, gfxcard changes neither the device nor the class nor the costs.
const builtin_display_t display_pcjr = {&pcjr_video_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_pc1512, false};
const builtin_display_t display_m24 = {&m24_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_t1000, false};
const builtin_display_t display_tandy = {&tandy_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_pc1512, false};
const builtin_display_t display_pc1512 = {&pc1512_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_pc1512, false};
const builtin_display_t display_tandysl = {&tandysl_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_pc1512, false};
// The MDA and CGA answers follow pc200_is_mda as it stands at the moment of the query, so they
// must not be cached across a change of that flag.
const builtin_display_t display_pc200 = {&pc200_device, OnlyBuiltin, DISPLAY_PC200_MDA, DISPLAY_PC200_NOT_MDA, DISPLAY_NO, &timing_t1000, true};
const builtin_display_t display_ppc512 = {&ppc512_device, OnlyBuiltin, DISPLAY_PC200_MDA, DISPLAY_PC200_NOT_MDA, DISPLAY_NO, &timing_t1000, true};
// The MDA and CGA answers are 0 for the built-in display and pass to the card's kind once gfxcard
// names a card. The costs switch at the same point, since the last field is true.
const builtin_display_t display_pc1640 = {&pc1640_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_t1000, true};
const builtin_display_t display_pc2086 = {&paradise_pvga1a_pc2086_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_ps1_svga, true};
const builtin_display_t display_pc3086 = {&paradise_pvga1a_pc3086_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_ps1_svga, true};
const builtin_display_t display_spc4620p = {&ati28800k_spc4620p_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_spc4620p, true};
const builtin_display_t display_spc6033p = {&ati28800k_spc6033p_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_spc4620p, true};
const builtin_display_t display_megapc = {&paradise_wd90c11_megapc_device, OnlyBuiltin, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_avga2, true};
// This device is added even when a card is configured. The card then joins it, and the card's
// costs replace timing_ps1_svga because the last field is true.
const builtin_display_t display_acer386 = {&oti067_acer386_device, AlwaysOverride, DISPLAY_BUILTIN_NO, DISPLAY_BUILTIN_NO, DISPLAY_YES, &timing_ps1_svga, true};
const builtin_display_t display_ama932j = {&oti067_ama932j_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_ps1_svga, true};
const builtin_display_t display_ps1 = {&ps1vga_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_t1000, false};
// Same device and costs as display_ps1, but a configured card is added beside it and brings its
// own costs.
const builtin_display_t display_ps2 = {&ps1vga_device, AlwaysPlus, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_t1000, true};
const builtin_display_t display_ps1_2121 = {&ps1_m2121_svga_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_ps1_svga, false};
const builtin_display_t display_t3100e = {&t3100e_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_t1000, false};
const builtin_display_t display_t1000 = {&t1000_device, Always, DISPLAY_NO, DISPLAY_YES, DISPLAY_NO, &timing_t1000, false};
const builtin_display_t display_elx = {&tgui9400cxi_elx_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pb410a, false};
// Unlike display_acer386, the machine's costs stay in force with a card configured, since the last
// field is false.
const builtin_display_t display_pb570 = {&gd5430_pb570_device, AlwaysOverride, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pb520r, false};
const builtin_display_t display_pb520r = {&gd5434_pb520r_device, AlwaysOverride, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pb520r, false};
const builtin_display_t display_pb410a = {&ht216_32_pb410a_device, AlwaysOverride, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pb410a, true};
const builtin_display_t display_sl386sx = {&avga2_cbm_sl386sx_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_avga2, false};
const builtin_display_t display_ps1_2133 = {&gd5426_ps1_device, Always, DISPLAY_NO, DISPLAY_NO, DISPLAY_YES, &timing_pb520r, false};

// Null until video_set_builtin stores a record; video_init, video_updatetiming and the class
// queries test for that.
const builtin_display_t *video_builtin;

// Stores only the pointer, so the record has to outlive its use. Nothing is recomputed here:
// devices and costs follow at the next video_init and video_updatetiming.
void video_set_builtin(const builtin_display_t *display)
{
    video_builtin = display;
}

namespace {

// Takes a list index, not a legacy number. An index out of range, -1 included, gives null just as
// a free slot does, so callers need a single test.
const video_card_t *card_at(int card)
{
    if (card < 0 || card >= REGISTRY_MAX)
        return nullptr;
    return video_cards[card];
}

} // namespace

// A device without an availability callback counts as available. The null test on b has to come
// first because the other two read its device.
int video_builtin_available(const builtin_display_t *b)
{
    return !b || !b->device->available || b->device->available();
}

namespace {

// The record of a legacy number: the first that carries it, else entry 0. "builtin" (-1) on a
// machine without a built-in display is taken as the CGA, like an unknown name.
const video_card_t *card_by_legacy(int legacy)
{
    if (legacy == -1)
        legacy = 0;
    // The walk ends at the first free slot or at a record without a device, so records behind such
    // an entry cannot be found by number.
    for (int c = 0; c < REGISTRY_MAX && video_cards[c] && video_cards[c]->device; c++)
        if (video_cards[c]->legacy_id == legacy)
            return video_cards[c];
    // Null when the list is empty, which is why the callers test the result.
    return video_cards[0];
}

// Takes the class from the two low bits of kind and reports CGA when the list is empty. The
// built-in display plays no part here; answer brings it in.
int card_kind()
{
    const video_card_t *v = card_by_legacy(gfxcard);
    return v ? (v->kind & VIDEO_FLAG_TYPE_MASK) : VIDEO_FLAG_TYPE_CGA;
}

// Turns one answer of a built-in display's record into 0 or 1. card_answer is what the configured
// card alone would give, and it counts only for the conditional values while gfxcard is not -1. On
// display_pc200 with gfxcard 2, the Hercules, video_is_mda passes 1 and gets 1; with gfxcard -1
// the result comes from pc200_is_mda instead.
int answer(display_answer_t a, int card_answer)
{
    switch (a) {
    case DISPLAY_NO: return 0;
    case DISPLAY_YES: return 1;
    case DISPLAY_BUILTIN_NO: return gfxcard == -1 ? 0 : card_answer;
    case DISPLAY_PC200_MDA: return gfxcard == -1 ? (pc200_is_mda ? 1 : 0) : card_answer;
    case DISPLAY_PC200_NOT_MDA: return gfxcard == -1 ? (pc200_is_mda ? 0 : 1) : card_answer;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// An unknown gfxcard still adds a display, because card_by_legacy falls back to entry 0.
void add_configured_card()
{
    const video_card_t *v = card_by_legacy(gfxcard);
    if (v && v->device)
        device_add(v->device);
}

} // namespace

// Has to run before a configured name is looked up; with an empty list a valid internal name is
// not found and comes back as 0, the CGA.
void video_init_builtin()
{
    for (const video_card_t *v : video_table)
        tavo_add_video(v);
}

// The text for -1 has to match the one in video_card_getid, which maps it back to -1.
const char *video_card_getname(int card)
{
    if (card == -1)
        return "Built-in video";
    const video_card_t *v = card_at(card);
    return v ? v->name : "";
}

// Here card is a list index, or -1 for the built-in display. Always and AlwaysOverride answer with
// the built-in device whatever the index; the other two uses do so only for -1.
const device_t *video_card_getdevice(int card, const builtin_display_t *b)
{
    if (b) {
        switch (b->use) {
        case display_use_t::Always:
        case display_use_t::AlwaysOverride:
            return b->device;
        case display_use_t::OnlyBuiltin:
        case display_use_t::AlwaysPlus:
            if (card == -1)
                return b->device;
            break;
        }
    }
    // With -1 this point is reached only when b is null, since each use above returns the built-in
    // device for it. The number then stands for the CGA, as it does in video_init.
    if (card == -1) {
        const video_card_t *v = card_by_legacy(-1);
        return v ? v->device : nullptr;
    }
    const video_card_t *v = card_at(card);
    return v ? v->device : nullptr;
}

// Follows video_card_getdevice, so on a machine with an Always display the answer concerns the
// built-in device, whatever card is passed.
int video_card_has_config(int card, const builtin_display_t *display)
{
    const device_t *d = video_card_getdevice(card, display);
    return d && d->config;
}

// Compares the display name, not the internal one, and gives a list index. Null and unknown names
// yield 0, which a caller cannot tell from a match on the first entry.
int video_card_getid(const char *s)
{
    for (int c = 0; s && c < REGISTRY_MAX && video_cards[c] && video_cards[c]->device; c++)
        if (!strcmp(video_cards[c]->name, s))
            return c;
    return (s && !strcmp(s, "Built-in video")) ? -1 : 0;
}

int video_card_available(int card)
{
    // The built-in display is not checked here; video_builtin_available does that.
    if (card == -1)
        return 1;
    const video_card_t *v = card_at(card);
    if (!v)
        return 0;
    return v->device ? device_available(v->device) : 1;
}

// Takes a list index, whereas video_get_video_from_internal_name gives a legacy number. Going from
// a name and back therefore needs video_old_to_new in between.
const char *video_get_internal_name(int card)
{
    if (card == -1)
        return "builtin";
    const video_card_t *v = card_at(card);
    return v ? v->internal_name : "";
}

// Legacy number to list index: with video_table registered alone, 0 (CGA) gives 10 and 3 (EGA)
// gives 19. An unknown number gives index 0, the same entry card_by_legacy falls back to.
int video_old_to_new(int card)
{
    if (card == -1)
        return -1;
    for (int c = 0; c < REGISTRY_MAX && video_cards[c] && video_cards[c]->device; c++)
        if (video_cards[c]->legacy_id == card)
            return c;
    return 0;
}

// List index to legacy number: in table order 10 gives 0 and 0 gives 43. An index outside the list
// gives 0, which as a legacy number means the CGA and not the first entry.
int video_new_to_old(int card)
{
    if (card == -1)
        return -1;
    const video_card_t *v = card_at(card);
    return v ? v->legacy_id : 0;
}

// Yields a legacy number, ready for gfxcard, and not a list index: "ega" gives 3. Null and unknown
// names give 0, the CGA.
int video_get_video_from_internal_name(const char *s)
{
    if (!s)
        return 0;
    if (!strcmp(s, "builtin"))
        return -1;
    // Unlike the walks by number and by display name, this one does not stop at a record without a
    // device.
    for (int c = 0; c < REGISTRY_MAX && video_cards[c]; c++)
        if (!strcmp(video_cards[c]->internal_name, s))
            return video_cards[c]->legacy_id;
    return 0;
}

// Works out the card's class first and hands it to answer, which may overrule it. Without a
// built-in display the card decides alone: gfxcard 1 gives 1, while -1 is taken as the CGA and
// gives 0.
int video_is_mda()
{
    int card = card_kind() == VIDEO_FLAG_TYPE_MDA;
    const builtin_display_t *b = video_builtin;
    return b ? answer(b->mda, card) : card;
}

// On a machine without a built-in display, gfxcard -1 gives 1 here, because the lookup takes it as
// legacy number 0.
int video_is_cga()
{
    int card = card_kind() == VIDEO_FLAG_TYPE_CGA;
    const builtin_display_t *b = video_builtin;
    return b ? answer(b->cga, card) : card;
}

// The fixed answer of display_ps1 makes this 1 for each value of gfxcard; without a built-in
// display only a card of kind 2 does.
int video_is_ega_vga()
{
    int card = card_kind() == VIDEO_FLAG_TYPE_SPECIAL;
    const builtin_display_t *b = video_builtin;
    return b ? answer(b->ega, card) : card;
}

// A built-in device, where one is used, is added before the configured card. Cases that return
// leave the card out, and cases that break go on to add_configured_card. With gfxcard 13,
// display_pc1640 leads to the VGA alone and display_ps2 to both devices.
void video_init()
{
    const builtin_display_t *b = video_builtin;
    pclog("Video_init %s %i\n", b ? b->device->name : "(no built-in display)", gfxcard);
    if (b) {
        switch (b->use) {
        case display_use_t::Always:
            device_add(b->device);
            return;
        case display_use_t::OnlyBuiltin:
            if (gfxcard == -1) {
                device_add(b->device);
                return;
            }
            break;
        case display_use_t::AlwaysOverride:
            device_add(b->device);
            if (gfxcard == -1)
                return;
            // Fetched before the configured card is added, so the override goes to the SVGA that
            // is primary at this moment and not to one the card brings. Without a primary SVGA the
            // step is skipped.
            if (svga_t *svga = svga_get_pri())
                svga_set_override(svga, 1);
            break;
        case display_use_t::AlwaysPlus:
            device_add(b->device);
            if (gfxcard == -1)
                return;
            break;
        }
    }
    add_configured_card();
}

// The card's costs are filled in first and the built-in display's may then replace them.
// display_megapc uses timing_avga2 with gfxcard -1, but with 13 the VGA's costs stand. If neither
// supplies costs, the zeros of t remain.
void video_updatetiming()
{
    video_timings_t t{};
    if (video_speed == -1) {
        if (const video_card_t *v = card_by_legacy(gfxcard))
            t = v->timing;
        const builtin_display_t *b = video_builtin;
        if (b && (!b->timing_only_builtin || gfxcard == -1))
            t = *b->timing;
    } else {
        // The value becomes an array index, so it is clamped: -5 selects row 0 and 9 selects row
        // 6.
        int row = video_speed < 0 ? 0 : (video_speed > 6 ? 6 : video_speed);
        const int *r = video_timing[row];
        // One figure per width serves both directions: row 4 gives writes of 4, 5 and 10 bus
        // clocks and reads of the same.
        t = {r[0], r[1], r[2], r[3], r[1], r[2], r[3]};
    }
    video_set_bus_costs(t);
}

// A record without a device hides those behind it from card_by_legacy, video_card_getid and
// video_old_to_new, whose walks end there.
void tavo_add_video(const video_card_t *v) { registry_add(video_cards, v, "tavo_add_video"); }
