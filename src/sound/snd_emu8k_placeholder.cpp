// Placeholder of the EMU8000 until the chip is built: the AWE32 card gets a silent chip with no
// ports (its buffer stays zero). The EMU8000's own unit replaces this file.
#include "sound/snd_emu8k.h"

void emu8k_init(emu8k_t *, uint16_t, int) {}
void emu8k_close(emu8k_t *) {}
void emu8k_update(emu8k_t *) {}
