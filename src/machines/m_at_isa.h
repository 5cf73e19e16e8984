#pragma once
// Board builds of the AT-class machines with an ISA chipset, and of the PS/1 and PS/2 machines.

void at_neat_init();
void at_scat_init();
void at_scatsx_init();
void at_scamp_init();
void at_acer386sx_init();
void at_wd76c10_init();
void at_headland_init();
void at_grid1520_init();
void at_opti495_init();
void at_cs8230_init();
void at_ali1429_init();
void pb_l300sx_init();
void at_pb410a_init();
void at_sl82c460_init();
void deskpro386_init();
void dells200_init();

void ps1_m2011_init();
void ps1_m2121_init();
void ps1_m2133_init();
void ps2_m30_286_init();
void ps2_model_50_init();
void ps2_model_55sx_init();
void ps2_model_70_init();
void ps2_model_80_init();
