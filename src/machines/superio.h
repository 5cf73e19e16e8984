#pragma once
// What the super I/O chips share: the parallel port they move (LPT1 may sit at any base a
// chip's registers give, so the last base installed here is removed along with the usual
// ones), the logical devices of the chips that number them, and the Winbond entry sequence.
#include <cstdint>

#include "storage/fdc.h"

// Before a load: the chip installs the serial ports again from its loaded registers, so they
// come off first (an ss_dev_t preload; the argument is unused).
void superio_state_preload(void *);

// Removes both parallel ports from 278h, 378h and 3BCh and LPT1 from the base of the last
// superio_lpt1_init.
void superio_lpt_remove();
// LPT1 at base (0 installs nothing).
void superio_lpt1_init(uint16_t base);

// A logical device of the chips that select one through register 07h (PC87307, W83977TF,
// UM8669F): activate (30h), base (60h high, 61h low), IRQ (70h) and DMA channel (74h).
struct superio_ld_t {
    int activate;
    uint16_t base;
    int irq;
    int dma_channel;
};

// The function a logical device number stands for on a chip.
enum class superio_fn : uint8_t { none, fdc, lpt1, serial1, serial2 };

// Writes register idx of ld; false where idx is none of the logical-device registers.
bool superio_ld_write(superio_ld_t &ld, int idx, uint8_t val);
// Register idx of ld; -1 where idx is none of the logical-device registers.
int superio_ld_read(const superio_ld_t &ld, int idx);
// Removes function fn and puts it back where ld says when ld is activated.
void superio_ld_apply(superio_fn fn, const superio_ld_t &ld);

// A write to the index port of a Winbond chip at 3F0h: the key twice enters configuration mode
// and takes 3F1h from the floppy controller, AAh leaves it; in it, a byte selects a register.
// Chip has int config_mode and index, uint8_t key, last_key and prev_key.
template <class Chip> void superio_winbond_index_write(Chip &dev, uint8_t val)
{
    if (val == 0xaa) {
        dev.config_mode = 0;
        fdc_3f1_enable(1);
        return;
    }
    if (dev.config_mode) {
        dev.index = val;
        return;
    }
    dev.prev_key = dev.last_key;
    dev.last_key = val;
    if (val == dev.key && dev.prev_key == dev.key) {
        dev.config_mode = 1;
        fdc_3f1_enable(0);
    } else {
        dev.config_mode = 0;
    }
}
