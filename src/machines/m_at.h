#pragma once
// Board builds of the AT-class machines without a chipset of their own.

// The platform every AT-class board starts from: the common devices, the BIOS, the refresh
// timer, the second DMA controller and interrupt controller, the keyboard controller and CMOS.
void at_common_init();
void at_init();
void ibm_at_init();
void at_cbm_init();
