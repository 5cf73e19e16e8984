#pragma once
// What the super I/O chips share: the parallel port they move. LPT1 may sit at any base a
// chip's registers give, so the last base installed here is removed along with the usual ones.
#include <cstdint>

// Removes both parallel ports from 278h, 378h and 3BCh and LPT1 from the base of the last
// superio_lpt1_init.
void superio_lpt_remove();
// LPT1 at base (0 installs nothing).
void superio_lpt1_init(uint16_t base);
