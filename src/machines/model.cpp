// The machine table, the current machine's board build and the machine lookups.
#include "machines/model.h"

#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/pci.h"
#include "machines/m_amstrad.h"
#include "machines/f82c710_upc.h"
#include "machines/m_at.h"
#include "machines/m_at_isa.h"
#include "machines/m_at_pci.h"
#include "machines/m_at_t3100e.h"
#include "machines/m_europc.h"
#include "machines/m_olivetti_m24.h"
#include "machines/m_pcjr.h"
#include "machines/m_tandy.h"
#include "machines/m_xt.h"
#include "machines/m_xt_pc5086.h"
#include "storage/ide.h"
#include "video/vid_table.h"


namespace {

// NVR layouts of the records.
constexpr nvr_layout_t no_files{};
constexpr nvr_layout_t cmos(const char *file) { return {file, 0, nullptr, nullptr, nullptr}; }
constexpr nvr_layout_t cmos_7f(const char *file) { return {file, 1, nullptr, nullptr, nullptr}; }
constexpr nvr_layout_t cmos_ps2(const char *file, const char *ps2_file) { return {file, 0, ps2_file, nullptr, nullptr}; }

// Every record has its board build; the ROM probe leaves out machines whose built-in display is
// still to come. Fields: name, ROM set, internal name, CPU makers, flags, RAM min, max and step,
// board build, own device, non-volatile files, built-in display, save-state board kind.
const model_t m_amixt = {"[8088] AMI XT clone", 16, "amixt", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_ataripc3 = {"[8088] Atari PC3", 65, "ataripc3", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_cbm_pc10 = {"[8088] Commodore PC-10", 4, "cbm_pc10", {{"", cpus_8088}}, 0, 640, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_compaq_pip = {"[8088] Compaq Portable Plus", 81, "compaq_pip", {{"", cpus_8088}}, 0, 128, 640, 64, compaq_xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_dtk = {"[8088] DTK XT clone", 7, "dtk", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_genxt = {"[8088] Generic XT clone", 3, "genxt", {{"", cpus_8088}}, 0, 32, 704, 16, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_super16t = {"[8088] Hyundai Super16T", 5, "super16t", {{"", cpus_8088}}, 0, 640, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_super16te = {"[8088] Hyundai Super16TE", 6, "super16te", {{"", cpus_8088}}, 0, 640, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_ibmpc = {"[8088] IBM PC", 0, "ibmpc", {{"", cpus_8088}}, 0, 64, 640, 32, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_ibmpcjr = {"[8088] IBM PCjr", 2, "ibmpcjr", {{"", cpus_pcjr}}, MODEL_VIDEO, 128, 640, 64, pcjr_init, &pcjr_device, no_files, &display_pcjr, SS_BOARD_NONE};
const model_t m_ibmxt = {"[8088] IBM XT", 1, "ibmxt", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_jukopc = {"[8088] Juko XT clone", 22, "jukopc", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_ledge_modelm = {"[8088] Leading Edge Model M", 94, "ledge_modelm", {{"", cpus_8088}}, 0, 128, 704, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_ncr_pc4i = {"[8088] NCR PC4i", 74, "ncr_pc4i", {{"", cpus_8088}}, 0, 256, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_pxxt = {"[8088] Phoenix XT clone", 21, "pxxt", {{"", cpus_8088}}, 0, 64, 640, 64, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_europc = {"[8088] Schneider EuroPC", 8, "europc", {{"", cpus_europc}}, 0, 512, 640, 128, europc_init, nullptr, no_files, nullptr, SS_BOARD_NONE};
const model_t m_tandy = {"[8088] Tandy 1000", 10, "tandy", {{"", cpus_8088}}, MODEL_VIDEO, 128, 640, 128, tandy1k_init, &tandy1000_device, no_files, &display_tandy, SS_BOARD_NONE};
const model_t m_tandy1000hx = {"[8088] Tandy 1000 HX", 23, "tandy1000hx", {{"", cpus_8088}}, MODEL_VIDEO, 256, 640, 128, tandy1k_init, &tandy1000hx_device, no_files, &display_tandy, SS_BOARD_NONE};
const model_t m_to16_pc = {"[8088] Thomson TO16 PC", 75, "to16_pc", {{"", cpus_8088}}, 0, 512, 640, 128, xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_t1000 = {"[8088] Toshiba T1000", 71, "t1000", {{"", cpus_8088}}, MODEL_VIDEO, 512, 1280, 768, xt_t1000_init, nullptr, no_files, &display_t1000, SS_BOARD_NONE};
const model_t m_ltxt = {"[8088] VTech Laser Turbo XT", 17, "ltxt", {{"", cpus_8088}}, 0, 64, 1152, 64, xt_laserxt_init, nullptr, no_files, nullptr, SS_BOARD_NONE};
const model_t m_xi8088 = {"[8088] Xi8088", 82, "xi8088", {{"", cpus_8088}}, MODEL_AT, 64, 1024, 128, xt_xi8088_init, &xi8088_device, cmos_7f("xi8088.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_zdsupers = {"[8088] Zenith Data SupersPort", 86, "zdsupers", {{"", cpus_8088}}, 0, 128, 640, 128, xt_zenith_init, nullptr, no_files, nullptr, SS_BOARD_NONE};
const model_t m_pc1512 = {"[8086] Amstrad PC1512", 11, "pc1512", {{"", cpus_pc1512}}, MODEL_AMSTRAD | MODEL_VIDEO, 512, 640, 128, ams_init, &ams1512_device, cmos("pc1512.nvr"), &display_pc1512, SS_BOARD_NONE};
const model_t m_pc1640 = {"[8086] Amstrad PC1640", 13, "pc1640", {{"", cpus_8086}}, MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL, 640, 640, 0, ams_init, &ams1512_device, cmos("pc1640.nvr"), &display_pc1640, SS_BOARD_NONE};
const model_t m_pc2086 = {"[8086] Amstrad PC2086", 14, "pc2086", {{"", cpus_8086}}, MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL, 640, 640, 0, ams_init, &ams2086_device, cmos("pc2086.nvr"), &display_pc2086, SS_BOARD_NONE};
const model_t m_pc3086 = {"[8086] Amstrad PC3086", 15, "pc3086", {{"", cpus_8086}}, MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL, 640, 640, 0, ams_init, &ams3086_device, cmos("pc3086.nvr"), &display_pc3086, SS_BOARD_NONE};
const model_t m_pc5086 = {"[8086] Amstrad PC5086", 100, "pc5086", {{"", cpus_8086}}, 0, 640, 640, 0, pc5086_init, &f82c710_upc_device, cmos("pc5086.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_ppc512 = {"[8086] Amstrad PPC512/640", 88, "ppc512", {{"", cpus_8086}}, MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL, 512, 640, 128, ams_init, &ams1512_device, cmos("ppc512.nvr"), &display_ppc512, SS_BOARD_NONE};
const model_t m_deskpro = {"[8086] Compaq Deskpro", 97, "deskpro", {{"", cpus_8086}}, 0, 128, 640, 128, compaq_xt_init, nullptr, no_files, nullptr, SS_BOARD_XT};
const model_t m_olivetti_m24 = {"[8086] Olivetti M24", 9, "olivetti_m24", {{"", cpus_8086}}, MODEL_VIDEO, 128, 640, 128, olim24_init, nullptr, no_files, &display_m24, SS_BOARD_NONE};
const model_t m_pc200 = {"[8086] Sinclair PC200", 12, "pc200", {{"", cpus_8086}}, MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL, 512, 640, 128, ams_init, &ams1512_device, cmos("pc200.nvr"), &display_pc200, SS_BOARD_NONE};
const model_t m_tandy1000sl2 = {"[8086] Tandy 1000 SL/2", 24, "tandy1000sl2", {{"", cpus_8086}}, MODEL_VIDEO, 512, 768, 128, tandy1ksl2_init, nullptr, no_files, &display_tandysl, SS_BOARD_NONE};
const model_t m_t1200 = {"[8088] Toshiba T1200", 72, "t1200", {{"", cpus_8086}}, MODEL_VIDEO, 1024, 2048, 1024, xt_t1200_init, nullptr, no_files, &display_t1000, SS_BOARD_NONE};
const model_t m_lxt3 = {"[8086] VTech Laser XT3", 18, "lxt3", {{"", cpus_8086}}, 0, 512, 1152, 128, xt_laserxt_init, nullptr, no_files, nullptr, SS_BOARD_NONE};
const model_t m_ami286 = {"[286] AMI 286 clone", 27, "ami286", {{"", cpus_286}}, MODEL_AT, 512, 16384, 128, at_neat_init, nullptr, cmos_7f("ami286.nvr"), nullptr, SS_BOARD_NEAT};
const model_t m_award286 = {"[286] Award 286 clone", 29, "award286", {{"", cpus_286}}, MODEL_AT, 512, 16384, 128, at_scat_init, nullptr, cmos_7f("award286.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_bull_micral_45 = {"[286] Bull Micral 45", 89, "bull_micral_45", {{"", cpus_286}}, MODEL_AT, 1024, 6144, 128, ibm_at_init, nullptr, cmos("bull_micral_45.nvr"), nullptr, SS_BOARD_AT};
const model_t m_cmdpc30 = {"[286] Commodore PC 30 III", 26, "cmdpc30", {{"", cpus_286}}, MODEL_AT, 640, 16384, 128, at_cbm_init, nullptr, cmos_7f("cmdpc30.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_compaq_pii = {"[286] Compaq Portable II", 76, "compaq_pii", {{"", cpus_286}}, MODEL_AT, 256, 15872, 128, ibm_at_init, nullptr, cmos("compaq_pii.nvr"), nullptr, SS_BOARD_AT};
const model_t m_dells200 = {"[286] DELL System 200", 36, "dells200", {{"", cpus_286}}, MODEL_AT, 640, 16384, 128, dells200_init, nullptr, cmos_7f("dell200.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_epson_pcax = {"[286] Epson PC AX", 67, "epson_pcax", {{"", cpus_286}}, MODEL_AT, 256, 15872, 128, at_init, nullptr, cmos_7f("epson_pcax.nvr"), nullptr, SS_BOARD_AT};
const model_t m_epson_pcax2e = {"[286] Epson PC AX2e", 68, "epson_pcax2e", {{"", cpus_286}}, MODEL_AT, 256, 15872, 128, at_init, nullptr, cmos_7f("epson_pcax2e.nvr"), nullptr, SS_BOARD_AT};
const model_t m_gdc212m = {"[286] Goldstar GDC-212M", 30, "gdc212m", {{"", cpus_286}}, MODEL_AT, 512, 4096, 512, at_scat_init, nullptr, cmos_7f("gdc212m.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_grid1520 = {"[286] GRiD GRiDcase 1520", 31, "grid1520", {{"", cpus_286}}, MODEL_AT, 1024, 8192, 1024, at_grid1520_init, nullptr, cmos_7f("grid1520.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_gw286ct = {"[286] GW-286CT GEAR", 32, "gw286ct", {{"", cpus_286}}, MODEL_AT, 512, 16384, 128, at_scat_init, nullptr, cmos_7f("gw286ct.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_super286tr = {"[286] Hyundai Super-286TR", 95, "super286tr", {{"AMD", cpus_super286tr}}, MODEL_AT, 1024, 4096, 128, at_scat_init, nullptr, cmos_7f("super286tr.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_ibmat = {"[286] IBM AT", 25, "ibmat", {{"", cpus_ibmat}}, MODEL_AT, 256, 15872, 128, ibm_at_init, nullptr, cmos("at.nvr"), nullptr, SS_BOARD_AT};
const model_t m_ibmps1es = {"[286] IBM PS/1 model 2011", 55, "ibmps1es", {{"", cpus_ps1_m2011}}, MODEL_AT | MODEL_VIDEO, 512, 16384, 512, ps1_m2011_init, nullptr, cmos("ibmps1_2011.nvr"), &display_ps1, SS_BOARD_NONE};
const model_t m_ibmps2_m30_286 = {"[286] IBM PS/2 Model 30-286", 61, "ibmps2_m30_286", {{"", cpus_ps2_m30_286}}, MODEL_AT | MODEL_VIDEO, 1, 16, 1, ps2_m30_286_init, nullptr, cmos("ibmps2_m30_286.nvr"), &display_ps1, SS_BOARD_NONE};
const model_t m_ibmps2_m50 = {"[286] IBM PS/2 Model 50", 62, "ibmps2_m50", {{"", cpus_ps2_m30_286}}, MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 16, 1, ps2_model_50_init, nullptr, cmos("ibmps2_m50.nvr"), &display_ps2, SS_BOARD_NONE};
const model_t m_ibmxt286 = {"[286] IBM XT Model 286", 66, "ibmxt286", {{"", cpus_ibmxt286}}, MODEL_AT, 256, 15872, 128, ibm_at_init, nullptr, cmos("ibmxt286.nvr"), nullptr, SS_BOARD_AT};
const model_t m_spc4200p = {"[286] Samsung SPC-4200P", 33, "spc4200p", {{"", cpus_286}}, MODEL_AT, 512, 2048, 128, at_scat_init, nullptr, cmos_7f("spc4200p.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_spc4216p = {"[286] Samsung SPC-4216P", 34, "spc4216p", {{"", cpus_286}}, MODEL_AT, 1, 5, 1, at_scat_init, nullptr, cmos_7f("spc4216p.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_spc4620p = {"[286] Samsung SPC-4620P", 35, "spc4620p", {{"", cpus_286}}, MODEL_AT | MODEL_VIDEO_OPTIONAL, 1, 5, 1, at_scat_init, nullptr, cmos_7f("spc4620p.nvr"), &display_spc4620p, SS_BOARD_NONE};
const model_t m_t3100e = {"[286] Toshiba T3100e", 70, "t3100e", {{"", cpus_286}}, MODEL_AT | MODEL_VIDEO, 1024, 5120, 256, at_t3100e_init, nullptr, cmos("t3100e.nvr"), &display_t3100e, SS_BOARD_NONE};
const model_t m_tg286m = {"[286] Trigem 286M", 28, "tg286m", {{"", cpus_286}}, MODEL_AT, 512, 8192, 128, at_headland_init, nullptr, cmos_7f("tg286m.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_tulip_tc7 = {"[286] Tulip AT Compact", 85, "tulip_tc7", {{"", cpus_286}}, MODEL_AT, 640, 15872, 128, ibm_at_init, nullptr, cmos("tulip_tc7.nvr"), nullptr, SS_BOARD_AT};
const model_t m_acer386 = {"[386SX] Acer 386SX25/N", 39, "acer386", {{"Intel", cpus_acer}}, MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 16, 1, at_acer386sx_init, nullptr, cmos_7f("acer386.nvr"), &display_acer386, SS_BOARD_NONE};
const model_t m_ama932j = {"[386SX] AMA-932J", 42, "ama932j", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_VIDEO, 512, 8192, 128, at_headland_init, nullptr, cmos_7f("ama932j.nvr"), &display_ama932j, SS_BOARD_NONE};
const model_t m_ami386 = {"[386SX] AMI 386SX clone", 43, "ami386", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT, 512, 16384, 128, at_headland_init, nullptr, cmos_7f("ami386.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_megapc = {"[386SX] Amstrad MegaPC", 41, "megapc", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_VIDEO_OPTIONAL, 1, 16, 1, at_wd76c10_init, nullptr, cmos_7f("megapc.nvr"), &display_megapc, SS_BOARD_NONE};
const model_t m_cbm_sl386sx25 = {"[386SX] Commodore SL386SX-25", 91, "cbm_sl386sx25", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_VIDEO, 1024, 16384, 512, at_scamp_init, nullptr, cmos_7f("cbm_sl386sx25.nvr"), &display_sl386sx, SS_BOARD_NONE};
const model_t m_dtk386 = {"[386SX] DTK 386SX clone", 20, "dtk386", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT, 512, 16384, 128, at_neat_init, nullptr, cmos_7f("dtk386.nvr"), nullptr, SS_BOARD_NEAT};
const model_t m_epson_pcax3 = {"[386SX] Epson PC AX3", 69, "epson_pcax3", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT, 256, 15872, 128, at_init, nullptr, cmos_7f("epson_pcax3.nvr"), nullptr, SS_BOARD_AT};
const model_t m_ibmps1_2121 = {"[386SX] IBM PS/1 model 2121", 57, "ibmps1_2121", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_VIDEO, 1, 16, 1, ps1_m2121_init, nullptr, cmos_7f("ibmps1_2121.nvr"), &display_ps1_2121, SS_BOARD_NONE};
const model_t m_ibmps2_m55sx = {"[386SX] IBM PS/2 Model 55SX", 63, "ibmps2_m55sx", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 8, 1, ps2_model_55sx_init, nullptr, cmos("ibmps2_m55sx.nvr"), &display_ps2, SS_BOARD_NONE};
const model_t m_kmxc02 = {"[386SX] KMX-C-02", 40, "kmxc02", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT, 512, 16384, 512, at_scatsx_init, nullptr, cmos_7f("kmxc02.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_pb_l300sx = {"[386SX] Packard Bell Legend 300SX", 73, "pb_l300sx", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT, 1, 16, 1, pb_l300sx_init, nullptr, cmos_7f("pb_l300sx.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_spc6033p = {"[386SX] Samsung SPC-6033P", 45, "spc6033p", {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}}, MODEL_AT | MODEL_VIDEO_OPTIONAL, 2, 12, 2, at_scamp_init, nullptr, cmos_7f("spc6033p.nvr"), &display_spc6033p, SS_BOARD_NONE};
const model_t m_ami386dx = {"[386DX] AMI 386DX clone", 58, "ami386dx", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT, 1, 256, 1, at_opti495_init, nullptr, cmos_7f("ami386dx_opti495.nvr"), nullptr, SS_BOARD_OPTI495};
const model_t m_deskpro386 = {"[386DX] Compaq Deskpro 386", 56, "deskpro386", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT, 1, 15, 1, deskpro386_init, nullptr, cmos("deskpro386.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_ecs_386_32 = {"[386DX] ECS 386/32", 93, "ecs_386_32", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT, 1, 16, 1, at_cs8230_init, nullptr, cmos_7f("ecs_386_32.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_ibmps2_m70_type3 = {"[386DX] IBM PS/2 Model 70 (type 3)", 83, "ibmps2_m70_type3", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 2, 16, 2, ps2_model_70_init, nullptr, cmos_ps2("ibmps2_m70_type3.nvr", "ibmps2_m70_type3_sec.nvr"), &display_ps2, SS_BOARD_NONE};
const model_t m_ibmps2_m80 = {"[386DX] IBM PS/2 Model 80", 64, "ibmps2_m80", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 12, 1, ps2_model_80_init, nullptr, cmos_ps2("ibmps2_m80.nvr", "ibmps2_m80_sec.nvr"), &display_ps2, SS_BOARD_NONE};
const model_t m_mr386dx = {"[386DX] MR 386DX clone", 59, "mr386dx", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT, 1, 256, 1, at_opti495_init, nullptr, cmos_7f("mr386dx_opti495.nvr"), nullptr, SS_BOARD_OPTI495};
const model_t m_spc6000a = {"[386DX] Samsung SPC-6000A", 44, "spc6000a", {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}}, MODEL_AT, 1, 32, 1, at_cs8230_init, nullptr, cmos_7f("spc6000a.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_ami486 = {"[486] AMI 486 clone", 46, "ami486", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT, 1, 256, 1, at_ali1429_init, nullptr, cmos_7f("ami486.nvr"), nullptr, SS_BOARD_ALI1429};
const model_t m_win486 = {"[486] AMI WinBIOS 486", 47, "win486", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT, 1, 256, 1, at_ali1429_init, nullptr, cmos_7f("win486.nvr"), nullptr, SS_BOARD_ALI1429};
const model_t m_sis496 = {"[486] Award SiS 496/497", 49, "sis496", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT, 1, 256, 1, at_sis496_init, nullptr, cmos_7f("sis496.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_elx_pc425x = {"[486] Elonex PC-425X", 77, "elx_pc425x", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT | MODEL_VIDEO, 1, 256, 1, at_sl82c460_init, nullptr, cmos_7f("elx_pc425.nvr"), &display_elx, SS_BOARD_NONE};
const model_t m_ibmps1_2133 = {"[486] IBM PS/1 Model 2133 (EMEA 451)", 92, "ibmps1_2133", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT | MODEL_VIDEO, 2, 64, 2, ps1_m2133_init, nullptr, cmos_7f("ibmps1_2133.nvr"), &display_ps1_2133, SS_BOARD_NONE};
const model_t m_ibmps2_m70_type4 = {"[486] IBM PS/2 Model 70 (type 4)", 84, "ibmps2_m70_type4", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 2, 16, 2, ps2_model_70_init, nullptr, cmos_ps2("ibmps2_m70_type4.nvr", "ibmps2_m70_type4_sec.nvr"), &display_ps2, SS_BOARD_NONE};
const model_t m_pb410a = {"[486] Packard Bell PB410A", 87, "pb410a", {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}}, MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 64, 1, at_pb410a_init, nullptr, cmos_7f("pb410a.nvr"), &display_pb410a, SS_BOARD_NONE};
const model_t m_revenge = {"[Socket 4] Intel Premiere/PCI", 54, "revenge", {{"Intel", cpus_Pentium5V}}, MODEL_AT, 1, 128, 1, at_batman_init, nullptr, cmos_7f("revenge.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_pb520r = {"[Socket 4] Packard Bell PB520R", 80, "pb520r", {{"Intel", cpus_Pentium5V}}, MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 128, 1, at_pb520r_init, nullptr, cmos_7f("pb520r.nvr"), &display_pb520r, SS_BOARD_NONE};
const model_t m_endeavor = {"[Socket 5] Intel Advanced/EV", 53, "endeavor", {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}}, MODEL_AT, 1, 128, 1, at_endeavor_init, nullptr, cmos_7f("endeavor.nvr"), nullptr, SS_BOARD_430FX_PC87306};
const model_t m_zappa = {"[Socket 5] Intel Advanced/ZP", 79, "zappa", {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}}, MODEL_AT, 1, 128, 1, at_zappa_init, nullptr, cmos_7f("zappa.nvr"), nullptr, SS_BOARD_430FX_PC87306};
const model_t m_infowaym = {"[Socket 5] Itautec Infoway Multimidia", 96, "infowaym", {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}}, MODEL_AT, 8, 128, 1, at_zappa_init, nullptr, cmos_7f("infowaym.nvr"), nullptr, SS_BOARD_430FX_PC87306};
const model_t m_pb570 = {"[Socket 5] Packard Bell PB570", 78, "pb570", {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}}, MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL, 1, 128, 1, at_pb570_init, nullptr, cmos_7f("pb570.nvr"), &display_pb570, SS_BOARD_430FX_PC87306};
const model_t m_p55tvp4 = {"[Socket 7] ASUS P/I-P55TVP4", 51, "p55tvp4", {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}}, MODEL_AT, 8, 128, 1, at_p55tvp4_init, nullptr, cmos_7f("p55tvp4.nvr"), nullptr, SS_BOARD_430HX_W83877F};
const model_t m_p55t2p4 = {"[Socket 7] ASUS P/I-P55T2P4", 60, "p55t2p4", {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}}, MODEL_AT, 8, 256, 1, at_p55t2p4_init, nullptr, cmos_7f("p55t2p4.nvr"), nullptr, SS_BOARD_430HX_W83877F};
const model_t m_p55va = {"[Socket 7] Epox P55-VA", 50, "p55va", {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}}, MODEL_AT, 8, 128, 1, at_p55va_init, nullptr, cmos_7f("p55va.nvr"), nullptr, SS_BOARD_430VX_FDC37C93X};
const model_t m_430vx = {"[Socket 7] Shuttle HOT-557", 52, "430vx", {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}}, MODEL_AT, 8, 128, 1, at_i430vx_init, nullptr, cmos_7f("430vx.nvr"), nullptr, SS_BOARD_430VX_UM8669F};
const model_t m_fic_va503p = {"[Super 7] FIC VA-503+", 90, "fic_va503p", {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_SS7}, {"IDT", cpus_WinChip_SS7}, {"Cyrix", cpus_6x86_SS7}}, MODEL_AT, 8, 512, 8, at_mvp3_init, nullptr, cmos_7f("fic_va503p.nvr"), nullptr, SS_BOARD_NONE};
const model_t m_vs440fx = {"[Socket 8] Intel VS440FX", 98, "vs440fx", {{"Intel", cpus_PentiumPro}}, MODEL_AT, 8, 256, 8, at_vs440fx_init, nullptr, cmos_7f("vs440fx.nvr"), nullptr, SS_BOARD_440FX_PC87307};
const model_t m_ga686bx = {"[Slot 1] Gigabyte GA-686BX", 99, "ga686bx", {{"Intel", cpus_Slot1_100MHz}, {"VIA", cpus_VIA_100MHz}}, MODEL_AT, 8, 512, 8, at_ga686bx_init, nullptr, cmos_7f("ga686bx.nvr"), nullptr, SS_BOARD_440BX_W83977TF};


const model_t *model_at(int m)
{
    return (m >= 0 && m < model_count()) ? models[m] : nullptr;
}

} // namespace

const model_t *const model_table[MODEL_TABLE_SIZE] = {
    &m_amixt,
    &m_ataripc3,
    &m_cbm_pc10,
    &m_compaq_pip,
    &m_dtk,
    &m_genxt,
    &m_super16t,
    &m_super16te,
    &m_ibmpc,
    &m_ibmpcjr,
    &m_ibmxt,
    &m_jukopc,
    &m_ledge_modelm,
    &m_ncr_pc4i,
    &m_pxxt,
    &m_europc,
    &m_tandy,
    &m_tandy1000hx,
    &m_to16_pc,
    &m_t1000,
    &m_ltxt,
    &m_xi8088,
    &m_zdsupers,
    &m_pc1512,
    &m_pc1640,
    &m_pc2086,
    &m_pc3086,
    &m_pc5086,
    &m_ppc512,
    &m_deskpro,
    &m_olivetti_m24,
    &m_pc200,
    &m_tandy1000sl2,
    &m_t1200,
    &m_lxt3,
    &m_ami286,
    &m_award286,
    &m_bull_micral_45,
    &m_cmdpc30,
    &m_compaq_pii,
    &m_dells200,
    &m_epson_pcax,
    &m_epson_pcax2e,
    &m_gdc212m,
    &m_grid1520,
    &m_gw286ct,
    &m_super286tr,
    &m_ibmat,
    &m_ibmps1es,
    &m_ibmps2_m30_286,
    &m_ibmps2_m50,
    &m_ibmxt286,
    &m_spc4200p,
    &m_spc4216p,
    &m_spc4620p,
    &m_t3100e,
    &m_tg286m,
    &m_tulip_tc7,
    &m_acer386,
    &m_ama932j,
    &m_ami386,
    &m_megapc,
    &m_cbm_sl386sx25,
    &m_dtk386,
    &m_epson_pcax3,
    &m_ibmps1_2121,
    &m_ibmps2_m55sx,
    &m_kmxc02,
    &m_pb_l300sx,
    &m_spc6033p,
    &m_ami386dx,
    &m_deskpro386,
    &m_ecs_386_32,
    &m_ibmps2_m70_type3,
    &m_ibmps2_m80,
    &m_mr386dx,
    &m_spc6000a,
    &m_ami486,
    &m_win486,
    &m_sis496,
    &m_elx_pc425x,
    &m_ibmps1_2133,
    &m_ibmps2_m70_type4,
    &m_pb410a,
    &m_revenge,
    &m_pb520r,
    &m_endeavor,
    &m_zappa,
    &m_infowaym,
    &m_pb570,
    &m_p55tvp4,
    &m_p55t2p4,
    &m_p55va,
    &m_430vx,
    &m_fic_va503p,
    &m_vs440fx,
    &m_ga686bx,
};

void model_init_builtin()
{
    for (const model_t *m : model_table)
        tavo_add_model(m);
}

const model_t *model_current()
{
    return model_at(model);
}

void model_init()
{
    const model_t *m = model_at(model);
    pclog("Initting as %s\n", m ? m->name : "(no machine)");
    MCA = TANDY = PCI = AT = AMSTRAD = 0;
    // No IDE bus master until the board adds one: a previous board's hooks must not survive it.
    ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
    ide_set_named_drives(nullptr, 0);
    const nvr_layout_t *nvr = m ? &m->nvr : nullptr;
    nvr_set_layout(nvr && (nvr->file || nvr->ps2_file || nvr->load) ? nvr : nullptr);
    video_set_builtin(m ? m->display : nullptr);
    if (!m)
        return;
    if (!m->init) {
        // The ROM probe never offers such a machine; a configuration cannot build half of it.
        fatal("model_init : the board of %s is not available\n", m->name);
        return;
    }
    m->init();
    if (m->device)
        device_add(m->device);
}

int model_get_model_from_internal_name(const char *s)
{
    for (int c = 0; s && c < model_count(); c++)
        if (!strcmp(models[c]->internal_name, s))
            return c;
    return 0;
}

int model_getmodel(int set)
{
    for (int c = 0; c < model_count(); c++)
        if (models[c]->romset == set)
            return c;
    return 0;
}

int model_getromset()
{
    const model_t *m = model_at(model);
    return m ? m->romset : 0;
}

int model_getromset_from_model(int m)
{
    const model_t *r = model_at(m);
    return r ? r->romset : 0;
}

const char *model_getname()
{
    const model_t *m = model_at(model);
    return m ? m->name : "";
}

const char *model_get_internal_name()
{
    return model_get_internal_name_ex(model);
}

const char *model_get_internal_name_ex(int m)
{
    const model_t *r = model_at(m);
    return r ? r->internal_name : "";
}

int model_has_fixed_gfx(int m)
{
    const model_t *r = model_at(m);
    return r && (r->flags & (MODEL_FLAG_VIDEO | MODEL_FLAG_VIDEO_OPTIONAL)) == MODEL_FLAG_VIDEO;
}

int model_has_optional_gfx(int m)
{
    const model_t *r = model_at(m);
    return r && (r->flags & MODEL_FLAG_VIDEO_OPTIONAL) != 0;
}

int model_romset_has_board(int set)
{
    bool used = false;
    for (const model_t *m : model_table) {
        if (m->romset != set)
            continue;
        // A machine whose built-in display is still to come is not offered either.
        if (m->init)
            return video_builtin_available(m->display);
        used = true;
    }
    return !used;
}
