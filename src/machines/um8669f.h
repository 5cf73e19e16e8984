#pragma once
// UMC UM8669F super I/O chip: registers at 108h-109h and plug-and-play style logical devices
// at 279h/A79h/3E3h.
#include <cstdint>

#include "machines/superio.h"

struct ss_dev_t;

using um8669f_ld_t = superio_ld_t;

struct um8669f_t {
    int locked;
    int index;
    uint8_t regs[256];
    int pnp_index;
    int ldn;
    um8669f_ld_t ld[8];
    // Logical devices the guest has configured (bit per number); the others are as the board
    // installed them.
    uint8_t applied;
};
extern um8669f_t um8669f_global;

void um8669f_init();
uint8_t um8669f_read(uint16_t port, void *p);
void um8669f_write(uint16_t port, uint8_t val, void *p);
uint8_t um8669f_pnp_read(uint16_t port, void *p);
void um8669f_pnp_write(uint16_t port, uint8_t val, void *p);
void um8669f_state(ss_dev_t *d);
void um8669f_state_loaded(void *p);
