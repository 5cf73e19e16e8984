/*
 * Declares the PCI board builds, each of which runs at_init and pci_init before it adds its
 * chipset.
 */
#pragma once
// Board builds of the PCI machines.

void at_batman_init();
void at_pb520r_init();
void at_endeavor_init();
void at_pb570_init();
void at_zappa_init();
void at_infowaym_init();
void at_p55va_init();
void at_p55tvp4_init();
void at_i430vx_init();
void at_p55t2p4_init();
void at_mvp3_init();
void at_vs440fx_init();
void at_ga686bx_init();
void at_sis496_init();
