// C&T NEAT chipset: the register file and the EMS page registers, which the BIOS only stores.
#include "machines/neat.h"

#include <initializer_list>

#include "core/device.h"
#include "core/io.h"
#include "core/savestate_types.h"
#include "machines/model.h"

// Stores what is written to the index/data pair and the page ports without mapping any memory. A
// page number is put together from two sources: the page port gives the low seven bits and
// register 6Eh the top two. neat_init hooks the ports and adds the device through which the
// globals are saved.
int neat_index;
uint8_t neat_regs[256];
uint16_t neat_emspage[4];

void neat_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x22:
        neat_index = val;
        return;
    case 0x23:
        neat_regs[neat_index & 0xFF] = val;
        // Register 6Eh holds bits 7-8 of the four page registers.
        if ((neat_index & 0xFF) == 0x6E) {
            for (int k = 0; k < 4; k++) {
                // Page 0 takes the highest pair of bits and page 3 the lowest: 1Bh gives the pages
                // 0, 1, 2 and 3 in turn.
                const int bits = (val >> ((3 - k) * 2)) & 3;
                neat_emspage[k] = uint16_t((neat_emspage[k] & 0x7F) | (bits << 7));
            }
        }
        return;
    default: {
        // 208h-209h, 4208h-4209h, 8208h-8209h, C208h-C209h: pair k by port bits 14-15.
        const int k = (port >> 14) & 3;
        // Bits 7-8 are kept, so the two sources can be written in either order. With 100h stored,
        // writing 85h gives 105h.
        neat_emspage[k] = uint16_t((neat_emspage[k] & 0x180) | (val & 0x7F));
        return;
    }
    }
}

uint8_t neat_read(uint16_t port, void *)
{
    switch (port) {
    case 0x22: return uint8_t(neat_index);
    case 0x23: return neat_regs[neat_index & 0xFF];
    // The page ports are write-only here and read as FFh.
    default: return 0xFF;
    }
}

void neat_init()
{
    io_sethandler(0x22, 2, neat_read, nullptr, nullptr, neat_write, nullptr, nullptr, nullptr);
    for (uint16_t base : {0x0208, 0x4208, 0x8208, 0xC208})
        io_sethandler(base, 2, neat_read, nullptr, nullptr, neat_write, nullptr, nullptr, nullptr);
    device_add(&neat_device);
}

void neat_state(ss_dev_t *d)
{
    d->state = neat_regs;
    d->size = sizeof(neat_regs);
    d->version = 1;
    // The index and the pages travel as extras beside the register file; their saved lengths
    // follow the declarations, so a changed type changes the saved layout.
    d->extra[0] = &neat_index;
    d->extra_len[0] = sizeof(neat_index);
    d->extra[1] = neat_emspage;
    d->extra_len[1] = sizeof(neat_emspage);
}

namespace {
// The state is static, so the register file itself serves as the instance and there is nothing to
// free.
void *neat_device_init(const device_t *) { return neat_regs; }
void neat_device_state(void *, ss_dev_t *d) { neat_state(d); }
} // namespace

const device_t neat_device = {.name = "C&T NEAT", .init = neat_device_init, .state = neat_device_state};
