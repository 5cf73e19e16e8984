// The machine table, the current machine's board build and the machine lookups.
#include "machines/model.h"

#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/mca.h"
#include "core/pci.h"
#include "machines/m_amstrad.h"
#include "machines/f82c710_upc.h"
#include "machines/headland.h"
#include "machines/keyboard_at.h"
#include "machines/keyboard_xt.h"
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
// Layout for a machine with a single CMOS file. The pointer is stored as given, so pass a string
// literal or another string that lives as long as the record.
constexpr nvr_layout_t cmos(const char *file) { return {file, 0, nullptr, nullptr, nullptr}; }
// Same as cmos except that the second field is 1; the two are not interchangeable, so keep the one
// a record already uses.
constexpr nvr_layout_t cmos_7f(const char *file) { return {file, 1, nullptr, nullptr, nullptr}; }
// Adds a second file for machines that save two images. Both names must be unique to the machine,
// or two machines would overwrite each other's data.
constexpr nvr_layout_t cmos_ps2(const char *file, const char *ps2_file) { return {file, 0, ps2_file, nullptr, nullptr}; }

// One record per machine. Every record has its board build; the ROM probe leaves out machines
// whose built-in display is still to come.
const model_t m_amixt = {
    .name = "[8088] AMI XT clone", .internal_name = "amixt", .romset = 16,
    .rom = rom_amixt,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init, .board = KBD_XT_TURBO,
};
// The .board value has no meaning of its own: the routine in .init decides how to read it. For
// xt_init it holds KBD_XT_ values, while other boards take plain numbers or packed fields, so it
// must be changed together with .init.
const model_t m_ataripc3 = {
    .name = "[8088] Atari PC3", .internal_name = "ataripc3", .romset = 65,
    .rom = rom_ataripc3,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init, .board = KBD_XT_ATARI,
};
// Equal minimum and maximum leave one memory size, 640 KB; the step of 64 has no effect until the
// range is widened.
const model_t m_cbm_pc10 = {
    .name = "[8088] Commodore PC-10", .internal_name = "cbm_pc10", .romset = 4,
    .rom = rom_cbm_pc10,
    .cpu = {{"", cpus_8088}},
    .min_ram = 640, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
// Shares compaq_xt_init with the Deskpro record, so a change to that build reaches both machines.
const model_t m_compaq_pip = {
    .name = "[8088] Compaq Portable Plus", .internal_name = "compaq_pip", .romset = 81,
    .rom = rom_compaq_pip,
    .cpu = {{"", cpus_8088}},
    .min_ram = 128, .max_ram = 640, .ram_granularity = 64,
    .init = compaq_xt_init,
};
const model_t m_dtk = {
    .name = "[8088] DTK XT clone", .internal_name = "dtk", .romset = 7,
    .rom = rom_dtk,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init, .board = KBD_XT_TURBO,
};
// Steps of 16 KB from 32 to 704 KB give 43 sizes, some of them above the usual 640 KB, so the
// board build must cope with more than 640 KB.
const model_t m_genxt = {
    .name = "[8088] Generic XT clone", .internal_name = "genxt", .romset = 3,
    .rom = rom_genxt,
    .cpu = {{"", cpus_8088}},
    .min_ram = 32, .max_ram = 704, .ram_granularity = 16,
    .init = xt_init, .board = KBD_XT_TURBO,
};
const model_t m_super16t = {
    .name = "[8088] Hyundai Super16T", .internal_name = "super16t", .romset = 5,
    .rom = rom_super16t,
    .cpu = {{"", cpus_8088}},
    .min_ram = 640, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
// Same build and memory as the Super16T. The internal name and ROM set number must still differ,
// because the lookups stop at the first match.
const model_t m_super16te = {
    .name = "[8088] Hyundai Super16TE", .internal_name = "super16te", .romset = 6,
    .rom = rom_super16te,
    .cpu = {{"", cpus_8088}},
    .min_ram = 640, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
// ROM set 0 is also what model_getromset returns when no machine is selected, so that answer
// cannot be told apart from this machine. The two .board flags are joined with OR.
const model_t m_ibmpc = {
    .name = "[8088] IBM PC", .internal_name = "ibmpc", .romset = 0,
    .rom = rom_ibmpc,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 32,
    .init = ibmpc_init, .board = KBD_XT_SWITCH_BANK | KBD_XT_IBM_PC,
};
// Has both a board build and a device: model_init runs pcjr_init first and adds pcjr_device
// afterwards. With no NVR files named, the layout passed on is null.
const model_t m_ibmpcjr = {
    .name = "[8088] IBM PCjr", .internal_name = "ibmpcjr", .romset = 2,
    .rom = rom_ibmpcjr,
    .cpu = {{"", cpus_pcjr}},
    .flags = MODEL_VIDEO,
    .min_ram = 128, .max_ram = 640, .ram_granularity = 64,
    .init = pcjr_init, .device = &pcjr_device,
    .display = &display_pcjr,
    .chip_without_state = true,
};
const model_t m_ibmxt = {
    .name = "[8088] IBM XT", .internal_name = "ibmxt", .romset = 1,
    .rom = rom_ibmxt,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
const model_t m_jukopc = {
    .name = "[8088] Juko XT clone", .internal_name = "jukopc", .romset = 22,
    .rom = rom_jukopc,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
// Shares the KBD_XT_SWITCH_BANK flag with the IBM PC record but uses the common xt_init, with a
// second flag for its own variant.
const model_t m_ledge_modelm = {
    .name = "[8088] Leading Edge Model M", .internal_name = "ledge_modelm", .romset = 94,
    .rom = rom_ledge_modelm,
    .cpu = {{"", cpus_8088}},
    .min_ram = 128, .max_ram = 704, .ram_granularity = 64,
    .init = xt_init, .board = KBD_XT_SWITCH_BANK | KBD_XT_LEDGE,
};
const model_t m_ncr_pc4i = {
    .name = "[8088] NCR PC4i", .internal_name = "ncr_pc4i", .romset = 74,
    .rom = rom_ncr_pc4i,
    .cpu = {{"", cpus_8088}},
    .min_ram = 256, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init,
};
const model_t m_pxxt = {
    .name = "[8088] Phoenix XT clone", .internal_name = "pxxt", .romset = 21,
    .rom = rom_pxxt,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 640, .ram_granularity = 64,
    .init = xt_init, .board = KBD_XT_TURBO,
};
// The 128 KB step leaves two choices, 512 and 640 KB.
const model_t m_europc = {
    .name = "[8088] Schneider EuroPC", .internal_name = "europc", .romset = 8,
    .rom = rom_europc,
    .cpu = {{"", cpus_europc}},
    .min_ram = 512, .max_ram = 640, .ram_granularity = 128,
    .init = europc_init,
    .chip_without_state = true,
};
// Pairs with the 1000 HX record below: both use tandy1k_init and display_tandy, and differ in
// .board and .device.
const model_t m_tandy = {
    .name = "[8088] Tandy 1000", .internal_name = "tandy", .romset = 10,
    .rom = rom_tandy,
    .cpu = {{"", cpus_8088}},
    .flags = MODEL_VIDEO,
    .min_ram = 128, .max_ram = 640, .ram_granularity = 128,
    .init = tandy1k_init, .device = &tandy1000_device,
    .display = &display_tandy,
    .chip_without_state = true,
};
// .board 1 sets this machine apart inside the shared tandy1k_init; the plain Tandy 1000 leaves it
// out.
const model_t m_tandy1000hx = {
    .name = "[8088] Tandy 1000 HX", .internal_name = "tandy1000hx", .romset = 23,
    .rom = rom_tandy1000hx,
    .cpu = {{"", cpus_8088}},
    .flags = MODEL_VIDEO,
    .min_ram = 256, .max_ram = 640, .ram_granularity = 128,
    .init = tandy1k_init, .board = 1, .device = &tandy1000hx_device,
    .display = &display_tandy,
    .chip_without_state = true,
};
const model_t m_to16_pc = {
    .name = "[8088] Thomson TO16 PC", .internal_name = "to16_pc", .romset = 75,
    .rom = rom_to16_pc,
    .cpu = {{"", cpus_8088}},
    .min_ram = 512, .max_ram = 640, .ram_granularity = 128,
    .init = xt_init,
};
// The step of 768 makes exactly two sizes, 512 KB and 1280 KB: no EMS memory, or 768 KB of it in
// 48 pages. No .nvr is given because xt_t1000_init installs its own layout with load and save
// functions.
const model_t m_t1000 = {
    .name = "[8088] Toshiba T1000", .internal_name = "t1000", .romset = 71,
    .rom = rom_t1000,
    .cpu = {{"", cpus_8088}},
    .flags = MODEL_VIDEO,
    .min_ram = 512, .max_ram = 1280, .ram_granularity = 768,
    .init = xt_t1000_init,
    .display = &display_t1000,
    .chip_without_state = true,
};
// laserxt_init tests for board 1 to choose this machine's formula for the end of conventional
// memory. With 1152 KB it gives A0000h, with 1024 KB 80000h. Above 640 KB the EMS page ports are
// installed too.
const model_t m_ltxt = {
    .name = "[8088] VTech Laser Turbo XT", .internal_name = "ltxt", .romset = 17,
    .rom = rom_ltxt,
    .cpu = {{"", cpus_8088}},
    .min_ram = 64, .max_ram = 1152, .ram_granularity = 64,
    .init = xt_laserxt_init, .board = 1,
    .chip_without_state = true,
};
// An 8088 machine that still carries MODEL_AT and a CMOS file. Its device is created after
// xt_xi8088_init, which is why the BIOS size and upper memory options are read from the
// configuration and not from the device.
const model_t m_xi8088 = {
    .name = "[8088] Xi8088", .internal_name = "xi8088", .romset = 82,
    .rom = rom_xi8088,
    .cpu = {{"", cpus_8088}},
    .flags = MODEL_AT,
    .min_ram = 64, .max_ram = 1024, .ram_granularity = 128,
    .init = xt_xi8088_init, .device = &xi8088_device,
    .nvr = cmos_7f("xi8088.nvr"),
    .chip_without_state = true,
};
// No .device is named, so model_init adds none after the board build; any device the board needs
// has to come from xt_zenith_init.
const model_t m_zdsupers = {
    .name = "[8088] Zenith Data SupersPort", .internal_name = "zdsupers", .romset = 86,
    .rom = rom_zdsupers,
    .cpu = {{"", cpus_8088}},
    .min_ram = 128, .max_ram = 640, .ram_granularity = 128,
    .init = xt_zenith_init,
    .chip_without_state = true,
};
// The Amstrad boards share ams_init; .board and .device pick the variant. This one has
// MODEL_VIDEO, where the PC1640 has MODEL_VIDEO_OPTIONAL.
const model_t m_pc1512 = {
    .name = "[8086] Amstrad PC1512", .internal_name = "pc1512", .romset = 11,
    .rom = rom_pc1512,
    .cpu = {{"", cpus_pc1512}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO,
    .min_ram = 512, .max_ram = 640, .ram_granularity = 128,
    .init = ams_init, .board = AMS_BOARD_PC1512, .device = &ams1512_device,
    .nvr = cmos("pc1512.nvr"),
    .display = &display_pc1512,
    .chip_without_state = true,
};
// A step of 0 goes with equal minimum and maximum. Give it a real step before widening the range,
// since 0 would never reach another size.
const model_t m_pc1640 = {
    .name = "[8086] Amstrad PC1640", .internal_name = "pc1640", .romset = 13,
    .rom = rom_pc1640,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL,
    .min_ram = 640, .max_ram = 640, .ram_granularity = 0,
    .init = ams_init, .board = AMS_BOARD_PC1640, .device = &ams1512_device,
    .nvr = cmos("pc1640.nvr"),
    .display = &display_pc1640,
    .chip_without_state = true,
};
// Told apart from the PC3086 by its device, ROM set, CMOS file and display; both leave .board out.
const model_t m_pc2086 = {
    .name = "[8086] Amstrad PC2086", .internal_name = "pc2086", .romset = 14,
    .rom = rom_pc2086,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL,
    .min_ram = 640, .max_ram = 640, .ram_granularity = 0,
    .init = ams_init, .device = &ams2086_device,
    .nvr = cmos("pc2086.nvr"),
    .display = &display_pc2086,
    .chip_without_state = true,
};
const model_t m_pc3086 = {
    .name = "[8086] Amstrad PC3086", .internal_name = "pc3086", .romset = 15,
    .rom = rom_pc3086,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL,
    .min_ram = 640, .max_ram = 640, .ram_granularity = 0,
    .init = ams_init, .device = &ams3086_device,
    .nvr = cmos("pc3086.nvr"),
    .display = &display_pc3086,
    .chip_without_state = true,
};
// Built by pc5086_init, not ams_init, and without MODEL_AMSTRAD. That build removes the serial and
// parallel ports made by xt_init, and the F82C710 device added afterwards supplies the machine's
// own. The CMOS layout is already set when the build adds nvr_device.
const model_t m_pc5086 = {
    .name = "[8086] Amstrad PC5086", .internal_name = "pc5086", .romset = 100,
    .rom = rom_pc5086,
    .cpu = {{"", cpus_8086}},
    .min_ram = 640, .max_ram = 640, .ram_granularity = 0,
    .init = pc5086_init, .device = &f82c710_upc_device,
    .nvr = cmos("pc5086.nvr"),
    .chip_without_state = true,
};
// Uses the PC200 board number on purpose of sharing that variant of ams_init; the display and CMOS
// file remain its own.
const model_t m_ppc512 = {
    .name = "[8086] Amstrad PPC512/640", .internal_name = "ppc512", .romset = 88,
    .rom = rom_ppc512,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL,
    .min_ram = 512, .max_ram = 640, .ram_granularity = 128,
    .init = ams_init, .board = AMS_BOARD_PC200, .device = &ams1512_device,
    .nvr = cmos("ppc512.nvr"),
    .display = &display_ppc512,
    .chip_without_state = true,
};
const model_t m_deskpro = {
    .name = "[8086] Compaq Deskpro", .internal_name = "deskpro", .romset = 97,
    .rom = rom_deskpro,
    .cpu = {{"", cpus_8086}},
    .min_ram = 128, .max_ram = 640, .ram_granularity = 128,
    .init = compaq_xt_init,
};
const model_t m_olivetti_m24 = {
    .name = "[8086] Olivetti M24", .internal_name = "olivetti_m24", .romset = 9,
    .rom = rom_olivetti_m24,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_VIDEO,
    .min_ram = 128, .max_ram = 640, .ram_granularity = 128,
    .init = olim24_init,
    .display = &display_m24,
    .chip_without_state = true,
};
const model_t m_pc200 = {
    .name = "[8086] Sinclair PC200", .internal_name = "pc200", .romset = 12,
    .rom = rom_pc200,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_AMSTRAD | MODEL_VIDEO_OPTIONAL,
    .min_ram = 512, .max_ram = 640, .ram_granularity = 128,
    .init = ams_init, .board = AMS_BOARD_PC200, .device = &ams1512_device,
    .nvr = cmos("pc200.nvr"),
    .display = &display_pc200,
    .chip_without_state = true,
};
// Has its own build, separate from tandy1k_init, and goes up to 768 KB where the other Tandy
// records stop at 640.
const model_t m_tandy1000sl2 = {
    .name = "[8086] Tandy 1000 SL/2", .internal_name = "tandy1000sl2", .romset = 24,
    .rom = rom_tandy1000sl2,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_VIDEO,
    .min_ram = 512, .max_ram = 768, .ram_granularity = 128,
    .init = tandy1ksl2_init,
    .display = &display_tandysl,
    .chip_without_state = true,
};
// Two sizes, 1024 and 2048 KB, which leave 32 or 96 EMS pages above the first 512 KB when the EMS
// start is 0. As with the T1000, the board build installs the NVR layout.
const model_t m_t1200 = {
    .name = "[8088] Toshiba T1200", .internal_name = "t1200", .romset = 72,
    .rom = rom_t1200,
    .cpu = {{"", cpus_8086}},
    .flags = MODEL_VIDEO,
    .min_ram = 1024, .max_ram = 2048, .ram_granularity = 1024,
    .init = xt_t1200_init,
    .display = &display_t1000,
    .chip_without_state = true,
};
// Leaves .board out, so laserxt_init takes its other branch. At 768 KB that puts the end of
// conventional memory at 40000h, where the Laser Turbo XT formula gives 80000h.
const model_t m_lxt3 = {
    .name = "[8086] VTech Laser XT3", .internal_name = "lxt3", .romset = 18,
    .rom = rom_lxt3,
    .cpu = {{"", cpus_8086}},
    .min_ram = 512, .max_ram = 1152, .ram_granularity = 128,
    .init = xt_laserxt_init,
    .chip_without_state = true,
};
// Shares at_neat_init with the DTK 386SX record, so that build has to serve both a 286 and 386SX
// processors.
const model_t m_ami286 = {
    .name = "[286] AMI 286 clone", .internal_name = "ami286", .romset = 27,
    .rom = rom_ami286,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 128,
    .init = at_neat_init,
    .nvr = cmos_7f("ami286.nvr"),
};
// One of several records built by at_scat_init. This one leaves .board out; others in the family
// pass 1 to select the second variant.
const model_t m_award286 = {
    .name = "[286] Award 286 clone", .internal_name = "award286", .romset = 29,
    .rom = rom_award286,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 128,
    .init = at_scat_init,
    .nvr = cmos_7f("award286.nvr"),
    .chip_without_state = true,
};
const model_t m_bull_micral_45 = {
    .name = "[286] Bull Micral 45", .internal_name = "bull_micral_45", .romset = 89,
    .rom = rom_bull_micral_45,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 1024, .max_ram = 6144, .ram_granularity = 128,
    .init = ibm_at_init,
    .nvr = cmos("bull_micral_45.nvr"),
};
const model_t m_cmdpc30 = {
    .name = "[286] Commodore PC 30 III", .internal_name = "cmdpc30", .romset = 26,
    .rom = rom_cmdpc30,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 640, .max_ram = 16384, .ram_granularity = 128,
    .init = at_cbm_init,
    .nvr = cmos_7f("cmdpc30.nvr"),
    .chip_without_state = true,
};
const model_t m_compaq_pii = {
    .name = "[286] Compaq Portable II", .internal_name = "compaq_pii", .romset = 76,
    .rom = rom_compaq_pii,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = ibm_at_init,
    .nvr = cmos("compaq_pii.nvr"),
};
// The file is dell200.nvr, not the internal name. Making the two match would leave users' saved
// CMOS settings behind under the old name.
const model_t m_dells200 = {
    .name = "[286] DELL System 200", .internal_name = "dells200", .romset = 36,
    .rom = rom_dells200,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 640, .max_ram = 16384, .ram_granularity = 128,
    .init = dells200_init,
    .nvr = cmos_7f("dell200.nvr"),
    .chip_without_state = true,
};
const model_t m_epson_pcax = {
    .name = "[286] Epson PC AX", .internal_name = "epson_pcax", .romset = 67,
    .rom = rom_epson_pcax,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = at_init,
    .nvr = cmos_7f("epson_pcax.nvr"),
};
const model_t m_epson_pcax2e = {
    .name = "[286] Epson PC AX2e", .internal_name = "epson_pcax2e", .romset = 68,
    .rom = rom_epson_pcax2e,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = at_init,
    .nvr = cmos_7f("epson_pcax2e.nvr"),
};
const model_t m_gdc212m = {
    .name = "[286] Goldstar GDC-212M", .internal_name = "gdc212m", .romset = 30,
    .rom = rom_gdc212m,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 4096, .ram_granularity = 512,
    .init = at_scat_init,
    .nvr = cmos_7f("gdc212m.nvr"),
    .chip_without_state = true,
};
const model_t m_grid1520 = {
    .name = "[286] GRiD GRiDcase 1520", .internal_name = "grid1520", .romset = 31,
    .rom = rom_grid1520,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 1024, .max_ram = 8192, .ram_granularity = 1024,
    .init = at_grid1520_init,
    .nvr = cmos_7f("grid1520.nvr"),
    .chip_without_state = true,
};
// .board 1 selects the other variant of at_scat_init, as in the SPC-4216P and SPC-4620P records.
const model_t m_gw286ct = {
    .name = "[286] GW-286CT GEAR", .internal_name = "gw286ct", .romset = 32,
    .rom = rom_gw286ct,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 128,
    .init = at_scat_init, .board = 1,
    .nvr = cmos_7f("gw286ct.nvr"),
    .chip_without_state = true,
};
// Its processor list is separate from cpus_286, so additions to the common 286 list do not appear
// here.
const model_t m_super286tr = {
    .name = "[286] Hyundai Super-286TR", .internal_name = "super286tr", .romset = 95,
    .rom = rom_super286tr,
    .cpu = {{"AMD", cpus_super286tr}},
    .flags = MODEL_AT,
    .min_ram = 1024, .max_ram = 4096, .ram_granularity = 128,
    .init = at_scat_init,
    .nvr = cmos_7f("super286tr.nvr"),
    .chip_without_state = true,
};
// KBC_NO_WAIT is passed through .board, as for the XT Model 286. Other users of ibm_at_init leave
// it out. The CMOS file is at.nvr, which does not follow the internal name.
const model_t m_ibmat = {
    .name = "[286] IBM AT", .internal_name = "ibmat", .romset = 25,
    .rom = rom_ibmat,
    .cpu = {{"", cpus_ibmat}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = ibm_at_init, .board = KBC_NO_WAIT,
    .nvr = cmos("at.nvr"),
};
// Shares display_ps1 with the PS/2 Model 30-286 but not its build. The CMOS file name uses the
// model number, so it cannot be derived from the internal name.
const model_t m_ibmps1es = {
    .name = "[286] IBM PS/1 model 2011", .internal_name = "ibmps1es", .romset = 55,
    .rom = rom_ibmps1es,
    .cpu = {{"", cpus_ps1_m2011}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 512,
    .init = ps1_m2011_init,
    .nvr = cmos("ibmps1_2011.nvr"),
    .display = &display_ps1,
    .chip_without_state = true,
};
// The memory numbers here run from 1 to 16 in steps of 1, while the record above has 512 to 16384.
// The unit therefore differs between records and is not written down in them; keep all three
// numbers of a record in the same unit.
const model_t m_ibmps2_m30_286 = {
    .name = "[286] IBM PS/2 Model 30-286", .internal_name = "ibmps2_m30_286", .romset = 61,
    .rom = rom_ibmps2_m30_286,
    .cpu = {{"", cpus_ps2_m30_286}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = ps2_m30_286_init,
    .nvr = cmos("ibmps2_m30_286.nvr"),
    .display = &display_ps1,
    .chip_without_state = true,
};
// Reuses the Model 30-286 processor list, so an edit there changes both machines. It carries the
// fixed and the optional video flag together; see model_has_fixed_gfx for how such a pair is
// treated.
const model_t m_ibmps2_m50 = {
    .name = "[286] IBM PS/2 Model 50", .internal_name = "ibmps2_m50", .romset = 62,
    .rom = rom_ibmps2_m50,
    .cpu = {{"", cpus_ps2_m30_286}},
    .flags = MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = ps2_model_50_init,
    .nvr = cmos("ibmps2_m50.nvr"),
    .display = &display_ps2,
    .chip_without_state = true,
};
const model_t m_ibmxt286 = {
    .name = "[286] IBM XT Model 286", .internal_name = "ibmxt286", .romset = 66,
    .rom = rom_ibmxt286,
    .cpu = {{"", cpus_ibmxt286}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = ibm_at_init, .board = KBC_NO_WAIT,
    .nvr = cmos("ibmxt286.nvr"),
};
const model_t m_spc4200p = {
    .name = "[286] Samsung SPC-4200P", .internal_name = "spc4200p", .romset = 33,
    .rom = rom_spc4200p,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 2048, .ram_granularity = 128,
    .init = at_scat_init,
    .nvr = cmos_7f("spc4200p.nvr"),
    .chip_without_state = true,
};
const model_t m_spc4216p = {
    .name = "[286] Samsung SPC-4216P", .internal_name = "spc4216p", .romset = 34,
    .rom = rom_spc4216p,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 5, .ram_granularity = 1,
    .init = at_scat_init, .board = 1,
    .nvr = cmos_7f("spc4216p.nvr"),
    .chip_without_state = true,
};
// The SPC-4216P configuration with an optional built-in display added; memory range, build and
// board number are the same.
const model_t m_spc4620p = {
    .name = "[286] Samsung SPC-4620P", .internal_name = "spc4620p", .romset = 35,
    .rom = rom_spc4620p,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 5, .ram_granularity = 1,
    .init = at_scat_init, .board = 1,
    .nvr = cmos_7f("spc4620p.nvr"),
    .display = &display_spc4620p,
    .chip_without_state = true,
};
// Steps of 256 from 1024 to 5120 give 17 sizes.
const model_t m_t3100e = {
    .name = "[286] Toshiba T3100e", .internal_name = "t3100e", .romset = 70,
    .rom = rom_t3100e,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 1024, .max_ram = 5120, .ram_granularity = 256,
    .init = at_t3100e_init,
    .nvr = cmos("t3100e.nvr"),
    .display = &display_t3100e,
    .chip_without_state = true,
};
// Leaves .board out, which at_headland_init receives as no options; the two 386SX records on the
// same build pack values into it.
const model_t m_tg286m = {
    .name = "[286] Trigem 286M", .internal_name = "tg286m", .romset = 28,
    .rom = rom_tg286m,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 8192, .ram_granularity = 128,
    .init = at_headland_init,
    .nvr = cmos_7f("tg286m.nvr"),
    .chip_without_state = true,
};
const model_t m_tulip_tc7 = {
    .name = "[286] Tulip AT Compact", .internal_name = "tulip_tc7", .romset = 85,
    .rom = rom_tulip_tc7,
    .cpu = {{"", cpus_286}},
    .flags = MODEL_AT,
    .min_ram = 640, .max_ram = 15872, .ram_granularity = 128,
    .init = ibm_at_init,
    .nvr = cmos("tulip_tc7.nvr"),
};
// Offers a single processor maker with its own list, unlike the other 386SX records, which share
// the same three lists.
const model_t m_acer386 = {
    .name = "[386SX] Acer 386SX25/N", .internal_name = "acer386", .romset = 39,
    .rom = rom_acer386,
    .cpu = {{"Intel", cpus_acer}},
    .flags = MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = at_acer386sx_init,
    .nvr = cmos_7f("acer386.nvr"),
    .display = &display_acer386,
    .chip_without_state = true,
};
// Packs two values into .board: 20h in the low byte and the HEADLAND_ flag from bit 8 up. The
// shift binds tighter than the OR, so no parentheses are needed.
const model_t m_ama932j = {
    .name = "[386SX] AMA-932J", .internal_name = "ama932j", .romset = 42,
    .rom = rom_ama932j,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 512, .max_ram = 8192, .ram_granularity = 128,
    .init = at_headland_init, .board = 0x20 | HEADLAND_PORT_92 << 8,
    .nvr = cmos_7f("ama932j.nvr"),
    .display = &display_ama932j,
    .chip_without_state = true,
};
// Same packing as the AMA-932J, with a zero low byte and a different flag above it.
const model_t m_ami386 = {
    .name = "[386SX] AMI 386SX clone", .internal_name = "ami386", .romset = 43,
    .rom = rom_ami386,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 128,
    .init = at_headland_init, .board = HEADLAND_INDEX_22 << 8,
    .nvr = cmos_7f("ami386.nvr"),
    .chip_without_state = true,
};
const model_t m_megapc = {
    .name = "[386SX] Amstrad MegaPC", .internal_name = "megapc", .romset = 41,
    .rom = rom_megapc,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = at_wd76c10_init,
    .nvr = cmos_7f("megapc.nvr"),
    .display = &display_megapc,
    .chip_without_state = true,
};
// Shares at_scamp_init with the SPC-6033P, although the two records give their memory in different
// units.
const model_t m_cbm_sl386sx25 = {
    .name = "[386SX] Commodore SL386SX-25", .internal_name = "cbm_sl386sx25", .romset = 91,
    .rom = rom_cbm_sl386sx25,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 1024, .max_ram = 16384, .ram_granularity = 512,
    .init = at_scamp_init,
    .nvr = cmos_7f("cbm_sl386sx25.nvr"),
    .display = &display_sl386sx,
    .chip_without_state = true,
};
const model_t m_dtk386 = {
    .name = "[386SX] DTK 386SX clone", .internal_name = "dtk386", .romset = 20,
    .rom = rom_dtk386,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 128,
    .init = at_neat_init,
    .nvr = cmos_7f("dtk386.nvr"),
};
// Uses the same at_init as the two Epson 286 records; the processor lists make the difference.
const model_t m_epson_pcax3 = {
    .name = "[386SX] Epson PC AX3", .internal_name = "epson_pcax3", .romset = 69,
    .rom = rom_epson_pcax3,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT,
    .min_ram = 256, .max_ram = 15872, .ram_granularity = 128,
    .init = at_init,
    .nvr = cmos_7f("epson_pcax3.nvr"),
};
// Uses cmos_7f, where the PS/1 model 2011 uses cmos, so the two PS/1 records must not be brought
// into line by copying one to the other.
const model_t m_ibmps1_2121 = {
    .name = "[386SX] IBM PS/1 model 2121", .internal_name = "ibmps1_2121", .romset = 57,
    .rom = rom_ibmps1_2121,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = ps1_m2121_init,
    .nvr = cmos_7f("ibmps1_2121.nvr"),
    .display = &display_ps1_2121,
    .chip_without_state = true,
};
const model_t m_ibmps2_m55sx = {
    .name = "[386SX] IBM PS/2 Model 55SX", .internal_name = "ibmps2_m55sx", .romset = 63,
    .rom = rom_ibmps2_m55sx,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 8, .ram_granularity = 1,
    .init = ps2_model_55sx_init,
    .nvr = cmos("ibmps2_m55sx.nvr"),
    .display = &display_ps2,
    .chip_without_state = true,
};
const model_t m_kmxc02 = {
    .name = "[386SX] KMX-C-02", .internal_name = "kmxc02", .romset = 40,
    .rom = rom_kmxc02,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT,
    .min_ram = 512, .max_ram = 16384, .ram_granularity = 512,
    .init = at_scatsx_init,
    .nvr = cmos_7f("kmxc02.nvr"),
    .chip_without_state = true,
};
const model_t m_pb_l300sx = {
    .name = "[386SX] Packard Bell Legend 300SX", .internal_name = "pb_l300sx", .romset = 73,
    .rom = rom_pb_l300sx,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = pb_l300sx_init,
    .nvr = cmos_7f("pb_l300sx.nvr"),
    .chip_without_state = true,
};
const model_t m_spc6033p = {
    .name = "[386SX] Samsung SPC-6033P", .internal_name = "spc6033p", .romset = 45,
    .rom = rom_spc6033p,
    .cpu = {{"Intel", cpus_i386SX}, {"AMD", cpus_Am386SX}, {"Cyrix", cpus_486SLC}},
    .flags = MODEL_AT | MODEL_VIDEO_OPTIONAL,
    .min_ram = 2, .max_ram = 12, .ram_granularity = 2,
    .init = at_scamp_init,
    .nvr = cmos_7f("spc6033p.nvr"),
    .display = &display_spc6033p,
    .chip_without_state = true,
};
// Shares at_opti495_init with the MR clone. The CMOS file name carries the chipset as well as the
// machine, and must stay as it is for existing settings to be found.
const model_t m_ami386dx = {
    .name = "[386DX] AMI 386DX clone", .internal_name = "ami386dx", .romset = 58,
    .rom = rom_ami386dx,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_opti495_init,
    .nvr = cmos_7f("ami386dx_opti495.nvr"),
};
const model_t m_deskpro386 = {
    .name = "[386DX] Compaq Deskpro 386", .internal_name = "deskpro386", .romset = 56,
    .rom = rom_deskpro386,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 15, .ram_granularity = 1,
    .init = deskpro386_init,
    .nvr = cmos("deskpro386.nvr"),
    .chip_without_state = true,
};
const model_t m_ecs_386_32 = {
    .name = "[386DX] ECS 386/32", .internal_name = "ecs_386_32", .romset = 93,
    .rom = rom_ecs_386_32,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 16, .ram_granularity = 1,
    .init = at_cs8230_init,
    .nvr = cmos_7f("ecs_386_32.nvr"),
    .chip_without_state = true,
};
// Saves two files, the usual CMOS image and a second one. ps2_model_70_init also builds type 4,
// which is marked by .board 1; this record leaves .board out.
const model_t m_ibmps2_m70_type3 = {
    .name = "[386DX] IBM PS/2 Model 70 (type 3)", .internal_name = "ibmps2_m70_type3", .romset = 83,
    .rom = rom_ibmps2_m70_type3,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 2, .max_ram = 16, .ram_granularity = 2,
    .init = ps2_model_70_init,
    .nvr = cmos_ps2("ibmps2_m70_type3.nvr", "ibmps2_m70_type3_sec.nvr"),
    .display = &display_ps2,
    .chip_without_state = true,
};
// Keeps its own pair of files, so switching between this and a Model 70 does not mix their
// settings.
const model_t m_ibmps2_m80 = {
    .name = "[386DX] IBM PS/2 Model 80", .internal_name = "ibmps2_m80", .romset = 64,
    .rom = rom_ibmps2_m80,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 12, .ram_granularity = 1,
    .init = ps2_model_80_init,
    .nvr = cmos_ps2("ibmps2_m80.nvr", "ibmps2_m80_sec.nvr"),
    .display = &display_ps2,
    .chip_without_state = true,
};
const model_t m_mr386dx = {
    .name = "[386DX] MR 386DX clone", .internal_name = "mr386dx", .romset = 59,
    .rom = rom_mr386dx,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_opti495_init,
    .nvr = cmos_7f("mr386dx_opti495.nvr"),
};
// Shares at_cs8230_init with the ECS board, and alone of the two passes KBC_SELF_TEST_IBF in
// .board.
const model_t m_spc6000a = {
    .name = "[386DX] Samsung SPC-6000A", .internal_name = "spc6000a", .romset = 44,
    .rom = rom_spc6000a,
    .cpu = {{"Intel", cpus_i386DX}, {"AMD", cpus_Am386DX}, {"Cyrix", cpus_486DLC}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 32, .ram_granularity = 1,
    .init = at_cs8230_init, .board = KBC_SELF_TEST_IBF,
    .nvr = cmos_7f("spc6000a.nvr"),
    .chip_without_state = true,
};
// Has the same build, processors and memory as the WinBIOS record. Separate CMOS files keep one
// BIOS from loading settings written by the other.
const model_t m_ami486 = {
    .name = "[486] AMI 486 clone", .internal_name = "ami486", .romset = 46,
    .rom = rom_ami486,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_ali1429_init,
    .nvr = cmos_7f("ami486.nvr"),
};
const model_t m_win486 = {
    .name = "[486] AMI WinBIOS 486", .internal_name = "win486", .romset = 47,
    .rom = rom_win486,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_ali1429_init,
    .nvr = cmos_7f("win486.nvr"),
};
const model_t m_sis496 = {
    .name = "[486] Award SiS 496/497", .internal_name = "sis496", .romset = 49,
    .rom = rom_sis496,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_sis496_init,
    .nvr = cmos_7f("sis496.nvr"),
    .chip_without_state = true,
};
// The file is elx_pc425.nvr, without the final x of the internal name.
const model_t m_elx_pc425x = {
    .name = "[486] Elonex PC-425X", .internal_name = "elx_pc425x", .romset = 77,
    .rom = rom_elx_pc425x,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 1, .max_ram = 256, .ram_granularity = 1,
    .init = at_sl82c460_init,
    .nvr = cmos_7f("elx_pc425.nvr"),
    .display = &display_elx,
    .chip_without_state = true,
};
const model_t m_ibmps1_2133 = {
    .name = "[486] IBM PS/1 Model 2133 (EMEA 451)", .internal_name = "ibmps1_2133", .romset = 92,
    .rom = rom_ibmps1_2133,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT | MODEL_VIDEO,
    .min_ram = 2, .max_ram = 64, .ram_granularity = 2,
    .init = ps1_m2133_init,
    .nvr = cmos_7f("ibmps1_2133.nvr"),
    .display = &display_ps1_2133,
    .chip_without_state = true,
};
// .board 1 tells ps2_model_70_init that this is the type 4 machine. The processors are the 486
// lists, and both save files differ from those of type 3.
const model_t m_ibmps2_m70_type4 = {
    .name = "[486] IBM PS/2 Model 70 (type 4)", .internal_name = "ibmps2_m70_type4", .romset = 84,
    .rom = rom_ibmps2_m70_type4,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT | MODEL_MCA | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 2, .max_ram = 16, .ram_granularity = 2,
    .init = ps2_model_70_init, .board = 1,
    .nvr = cmos_ps2("ibmps2_m70_type4.nvr", "ibmps2_m70_type4_sec.nvr"),
    .display = &display_ps2,
    .chip_without_state = true,
};
const model_t m_pb410a = {
    .name = "[486] Packard Bell PB410A", .internal_name = "pb410a", .romset = 87,
    .rom = rom_pb410a,
    .cpu = {{"Intel", cpus_i486}, {"AMD", cpus_Am486}, {"Cyrix", cpus_Cx486}},
    .flags = MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 64, .ram_granularity = 1,
    .init = at_pb410a_init,
    .nvr = cmos_7f("pb410a.nvr"),
    .display = &display_pb410a,
    .chip_without_state = true,
};
const model_t m_revenge = {
    .name = "[Socket 4] Intel Premiere/PCI", .internal_name = "revenge", .romset = 54,
    .rom = rom_revenge,
    .cpu = {{"Intel", cpus_Pentium5V}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 128, .ram_granularity = 1,
    .init = at_batman_init,
    .nvr = cmos_7f("revenge.nvr"),
    .chip_without_state = true,
};
// Carries both video flags and names a display, whereas the Premiere/PCI record with the same
// processors has neither.
const model_t m_pb520r = {
    .name = "[Socket 4] Packard Bell PB520R", .internal_name = "pb520r", .romset = 80,
    .rom = rom_pb520r,
    .cpu = {{"Intel", cpus_Pentium5V}},
    .flags = MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 128, .ram_granularity = 1,
    .init = at_pb520r_init,
    .nvr = cmos_7f("pb520r.nvr"),
    .display = &display_pb520r,
    .chip_without_state = true,
};
const model_t m_endeavor = {
    .name = "[Socket 5] Intel Advanced/EV", .internal_name = "endeavor", .romset = 53,
    .rom = rom_endeavor,
    .cpu = {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 128, .ram_granularity = 1,
    .init = at_endeavor_init,
    .nvr = cmos_7f("endeavor.nvr"),
};
const model_t m_zappa = {
    .name = "[Socket 5] Intel Advanced/ZP", .internal_name = "zappa", .romset = 79,
    .rom = rom_zappa,
    .cpu = {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}},
    .flags = MODEL_AT,
    .min_ram = 1, .max_ram = 128, .ram_granularity = 1,
    .init = at_zappa_init,
    .nvr = cmos_7f("zappa.nvr"),
};
// Memory starts at 8 here, while the other Socket 5 records start at 1; the step is still 1.
const model_t m_infowaym = {
    .name = "[Socket 5] Itautec Infoway Multimidia", .internal_name = "infowaym", .romset = 96,
    .rom = rom_infowaym,
    .cpu = {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 128, .ram_granularity = 1,
    .init = at_infowaym_init,
    .nvr = cmos_7f("infowaym.nvr"),
};
const model_t m_pb570 = {
    .name = "[Socket 5] Packard Bell PB570", .internal_name = "pb570", .romset = 78,
    .rom = rom_pb570,
    .cpu = {{"Intel", cpus_PentiumS5}, {"IDT", cpus_WinChip}},
    .flags = MODEL_AT | MODEL_VIDEO | MODEL_VIDEO_OPTIONAL,
    .min_ram = 1, .max_ram = 128, .ram_granularity = 1,
    .init = at_pb570_init,
    .nvr = cmos_7f("pb570.nvr"),
    .display = &display_pb570,
};
const model_t m_p55tvp4 = {
    .name = "[Socket 7] ASUS P/I-P55TVP4", .internal_name = "p55tvp4", .romset = 51,
    .rom = rom_p55tvp4,
    .cpu = {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 128, .ram_granularity = 1,
    .init = at_p55tvp4_init,
    .nvr = cmos_7f("p55tvp4.nvr"),
};
// Differs from the P55TVP4 in allowing up to 256, twice as much memory, besides its own build and
// files.
const model_t m_p55t2p4 = {
    .name = "[Socket 7] ASUS P/I-P55T2P4", .internal_name = "p55t2p4", .romset = 60,
    .rom = rom_p55t2p4,
    .cpu = {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 256, .ram_granularity = 1,
    .init = at_p55t2p4_init,
    .nvr = cmos_7f("p55t2p4.nvr"),
};
const model_t m_p55va = {
    .name = "[Socket 7] Epox P55-VA", .internal_name = "p55va", .romset = 50,
    .rom = rom_p55va,
    .cpu = {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 128, .ram_granularity = 1,
    .init = at_p55va_init,
    .nvr = cmos_7f("p55va.nvr"),
};
const model_t m_430vx = {
    .name = "[Socket 7] Shuttle HOT-557", .internal_name = "430vx", .romset = 52,
    .rom = rom_430vx,
    .cpu = {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_S7}, {"IDT", cpus_WinChip}, {"Cyrix", cpus_6x86}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 128, .ram_granularity = 1,
    .init = at_i430vx_init,
    .nvr = cmos_7f("430vx.nvr"),
};
// Takes the Super 7 lists for three makers, but the ordinary cpus_Pentium list for Intel. The
// memory step is 8.
const model_t m_fic_va503p = {
    .name = "[Super 7] FIC VA-503+", .internal_name = "fic_va503p", .romset = 90,
    .rom = rom_fic_va503p,
    .cpu = {{"Intel", cpus_Pentium}, {"AMD", cpus_K6_SS7}, {"IDT", cpus_WinChip_SS7}, {"Cyrix", cpus_6x86_SS7}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 512, .ram_granularity = 8,
    .init = at_mvp3_init,
    .nvr = cmos_7f("fic_va503p.nvr"),
    .chip_without_state = true,
};
const model_t m_vs440fx = {
    .name = "[Socket 8] Intel VS440FX", .internal_name = "vs440fx", .romset = 98,
    .rom = rom_vs440fx,
    .cpu = {{"Intel", cpus_PentiumPro}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 256, .ram_granularity = 8,
    .init = at_vs440fx_init,
    .nvr = cmos_7f("vs440fx.nvr"),
};
// Runs from 8 to 512 in steps of 8, so there are 64 sizes.
const model_t m_ga686bx = {
    .name = "[Slot 1] Gigabyte GA-686BX", .internal_name = "ga686bx", .romset = 99,
    .rom = rom_ga686bx,
    .cpu = {{"Intel", cpus_Slot1_100MHz}, {"VIA", cpus_VIA_100MHz}},
    .flags = MODEL_AT,
    .min_ram = 8, .max_ram = 512, .ram_granularity = 8,
    .init = at_ga686bx_init,
    .nvr = cmos_7f("ga686bx.nvr"),
};


// Turns a machine number into its record, with null for a negative number or one past the
// registered machines. The lookups below go through it, so they can be called with an unselected
// or stale number as long as they handle null.
const model_t *model_at(int m)
{
    return (m >= 0 && m < model_count()) ? models[m] : nullptr;
}

} // namespace

// The built-in machines in the order they are registered. MODEL_TABLE_SIZE must equal the number
// of entries: too small does not compile, and too large leaves null pointers that
// model_romset_has_board would dereference. A position is not a ROM set number: the IBM PC is
// entry 8 and has ROM set 0. A new record needs an entry here as well, or it cannot be selected.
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

// Hands each record to the registry in table order. The registry gets pointers to the constant
// records, which live for the whole run. The lookups search the registered machines, so they find
// none of these until this has run.
void model_init_builtin()
{
    for (const model_t *m : model_table)
        tavo_add_model(m);
}

// Builds the selected machine. State shared between boards is reset first, then the NVR layout and
// built-in display are set from the record, then the board is built, and last its device is added.
// The resets and settings have to come before the build, because the build may replace them; the
// Toshiba boards do this with the NVR layout.
void model_init()
{
    const model_t *m = model_at(model);
    pclog("Initting as %s\n", m ? m->name : "(no machine)");
    // Cleared before the board build runs, so a change of machine does not leave the bus and
    // family marks of the previous one set.
    MCA = TANDY = PCI = AT = AMSTRAD = 0;
    // No IDE bus master until the board adds one: a previous board's hooks must not survive it.
    ide_set_bus_master(nullptr, nullptr, nullptr, nullptr);
    // The list of named drives is emptied for the same reason, before the new board can supply its
    // own.
    ide_set_named_drives(nullptr, 0);
    // Points into the constant record, so the layout stays valid after this function returns.
    const nvr_layout_t *nvr = m ? &m->nvr : nullptr;
    // A layout counts as present when it has a CMOS file, a second file or a load function. A
    // record without any, such as the IBM XT, passes null, which also drops the layout of the
    // previous machine. Moving this below init would erase the layout that xt_t1000_init installs.
    nvr_set_layout(nvr && (nvr->file || nvr->ps2_file || nvr->load) ? nvr : nullptr);
    // Set even when there is no machine or no display, so that the previous machine's display is
    // not kept.
    video_set_builtin(m ? m->display : nullptr);
    // Without a machine the resets above still take effect; there is just nothing to build.
    if (!m)
        return;
    if (!m->init) {
        // The ROM probe never offers such a machine; a configuration cannot build half of it.
        fatal("model_init : the board of %s is not available\n", m->name);
        return;
    }
    // Runs with the NVR layout and display already chosen, but before the record's device exists.
    // Settings a board needs from that device must be read from the configuration, as the Xi8088
    // does.
    m->init();
    // Added last, on top of the finished board. The PC5086 relies on this: its build first removes
    // the standard ports that the device then provides.
    if (m->device)
        device_add(m->device);
}

// Finds a machine by the name used in configurations. The comparison is exact and case-sensitive,
// and the first match wins. A null or unknown name gives 0, which is also the number of the first
// machine, so a caller cannot tell a failed lookup from a real one.
int model_get_model_from_internal_name(const char *s)
{
    // The test of s is part of the loop condition, so strcmp never sees a null name.
    for (int c = 0; s && c < model_count(); c++)
        if (!strcmp(models[c]->internal_name, s))
            return c;
    return 0;
}

// The reverse of model_getromset_from_model: ROM set 0, the IBM PC, gives that machine's position
// and not 0. Again, 0 stands for both the first machine and no match.
int model_getmodel(int set)
{
    for (int c = 0; c < model_count(); c++)
        if (models[c]->romset == set)
            return c;
    return 0;
}

// ROM set of the selected machine. With none selected it gives 0, the same value as for the IBM
// PC.
int model_getromset()
{
    const model_t *m = model_at(model);
    return m ? m->romset : 0;
}

// Same as model_getromset, but for a given machine number, so a list can be examined without
// changing the selection.
int model_getromset_from_model(int m)
{
    const model_t *r = model_at(m);
    return r ? r->romset : 0;
}

// Returns the display name held in the record, which the caller must not free or change. With no
// valid machine it is an empty string and never null, so it can be printed directly.
const char *model_getname()
{
    const model_t *m = model_at(model);
    return m ? m->name : "";
}

const char *model_get_internal_name()
{
    return model_get_internal_name_ex(model);
}

// Internal name for a given machine number. These names are what
// model_get_model_from_internal_name searches for, so a name taken from here leads back to the
// same machine as long as names stay unique.
const char *model_get_internal_name_ex(int m)
{
    const model_t *r = model_at(m);
    return r ? r->internal_name : "";
}

// True when the machine has built-in video that cannot be replaced. A record with the optional
// flag as well counts as optional, not fixed.
int model_has_fixed_gfx(int m)
{
    const model_t *r = model_at(m);
    // Both bits are masked out and compared with the fixed one alone, so the optional bit must be
    // clear. Testing the fixed bit by itself would also accept records that carry both flags.
    return r && (r->flags & (MODEL_FLAG_VIDEO | MODEL_FLAG_VIDEO_OPTIONAL)) == MODEL_FLAG_VIDEO;
}

// True whenever the optional flag is set, with or without the fixed one. Together with the
// function above, a machine is therefore fixed, optional or neither, but never both.
int model_has_optional_gfx(int m)
{
    const model_t *r = model_at(m);
    return r && (r->flags & MODEL_FLAG_VIDEO_OPTIONAL) != 0;
}

// Tells whether a ROM set can be offered. The first record with the set and a board build decides,
// through the availability of its display. If the records using the set have no build, the answer
// is 0. A set that no record uses, such as 19, gives 1, so this function does not rule it out.
int model_romset_has_board(int set)
{
    bool used = false;
    // Walks the built-in table and not the registered machines, so it gives the same answer before
    // model_init_builtin has run.
    for (const model_t *m : model_table) {
        if (m->romset != set)
            continue;
        // A machine whose built-in display is still to come is not offered either.
        if (m->init)
            return video_builtin_available(m->display);
        // Reached for a matching record without a build. The search goes on, because a later
        // record with the same ROM set could still have one.
        used = true;
    }
    // Getting here means that no buildable record was found: 1 if the set does not occur in the
    // table at all, 0 if it occurs without a build.
    return !used;
}
