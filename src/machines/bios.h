#pragma once
// The system BIOS buffer and the loader of every machine's ROM set.
#include <cstdint>

#include "core/mem.h" // rom, biosmask, romext: the images this loader fills
// The first ROM file of the last loadbios that was shorter than its load ("" for none).
extern char bios_short_file[256];

// The machines' ROM loaders (model_t::rom): each lays its files into rom and sets biosmask and
// its fonts; true when every required file opened.
bool rom_ibmpc(), rom_ibmxt(), rom_ibmpcjr(), rom_genxt(), rom_cbm_pc10(), rom_super16t(),
    rom_super16te(), rom_dtk(), rom_europc(), rom_olivetti_m24(), rom_tandy(), rom_pc1512(),
    rom_pc200(), rom_pc1640(), rom_pc2086(), rom_pc3086(), rom_amixt(), rom_ltxt(), rom_lxt3(),
    rom_dtk386(), rom_pxxt(), rom_jukopc(), rom_tandy1000hx(), rom_tandy1000sl2(), rom_ibmat(),
    rom_cmdpc30(), rom_ami286(), rom_tg286m(), rom_award286(), rom_gdc212m(), rom_grid1520(),
    rom_gw286ct(), rom_spc4200p(), rom_spc4216p(), rom_spc4620p(), rom_dells200(), rom_acer386(),
    rom_kmxc02(), rom_megapc(), rom_ama932j(), rom_ami386(), rom_spc6000a(), rom_spc6033p(),
    rom_ami486(), rom_win486(), rom_sis496(), rom_p55va(), rom_p55tvp4(), rom_430vx(),
    rom_endeavor(), rom_revenge(), rom_ibmps1es(), rom_deskpro386(), rom_ibmps1_2121(),
    rom_ami386dx(), rom_mr386dx(), rom_p55t2p4(), rom_ibmps2_m30_286(), rom_ibmps2_m50(),
    rom_ibmps2_m55sx(), rom_ibmps2_m80(), rom_ataripc3(), rom_ibmxt286(), rom_epson_pcax(),
    rom_epson_pcax2e(), rom_epson_pcax3(), rom_t3100e(), rom_t1000(), rom_t1200(), rom_pb_l300sx(),
    rom_ncr_pc4i(), rom_to16_pc(), rom_compaq_pii(), rom_elx_pc425x(), rom_pb570(), rom_zappa(),
    rom_pb520r(), rom_compaq_pip(), rom_xi8088(), rom_ibmps2_m70_type3(), rom_ibmps2_m70_type4(),
    rom_tulip_tc7(), rom_zdsupers(), rom_pb410a(), rom_ppc512(), rom_bull_micral_45(),
    rom_fic_va503p(), rom_cbm_sl386sx25(), rom_ibmps1_2133(), rom_ecs_386_32(), rom_ledge_modelm(),
    rom_super286tr(), rom_infowaym(), rom_deskpro(), rom_vs440fx(), rom_ga686bx(), rom_pc5086();

// Loads ROM set romset (the loader of the set's first machine) into rom; 1 when every required
// file opened, else 0. Sets whose machines have no board build yet answer 0 without loading.
int loadbios();
// Loads the files of a ROM set whatever the state of its board (loadbios without the
// board check); same result.
int loadbios_files(int set);
// The size of the image that the loader lays into rom for a ROM set (biosmask + 1 after a
// load), without opening any file; 0 for a set that has no files.
uint32_t bios_image_size(int set);
// The cassette BASIC of the IBM PC and its clones from dir: 1 when complete or absent,
// 0 when incomplete.
int mem_load_basic(const char *dir);
