#pragma once
// Board builds of the XT-class machines.

// DMA, floppy controller, LPT1/LPT2, PIC, PIT, COM1 and COM2.
void common_init();
void xt_init();
void compaq_xt_init();
void xt_laserxt_init();
void ibmpc_init();
void xt_zenith_init();
void xt_xi8088_init();
