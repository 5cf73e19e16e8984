#pragma once
// What the running board is, as the chips see it: set by the board build (the machine layer)
// before its chips start; the chips read these instead of asking which machine runs.

// Board-kind flags: the machine build clears them and the board build sets them (PCI and MCA
// live with their buses in core/pci.h and core/mca.h).
extern int AT;      // AT-class board: second PIC and DMA controller, AT keyboard controller
extern int AMSTRAD; // Amstrad PC family
extern int TANDY;   // Tandy 1000 family
