// What the super I/O chips share: moving LPT1 to the base their registers give.
#include "machines/superio.h"

#include "core/io.h"
#include "core/lpt.h"

#include <initializer_list>

namespace {
uint16_t superio_lpt1_base;
}

void superio_lpt_remove()
{
    lpt1_remove();
    lpt2_remove();
    if (superio_lpt1_base)
        io_removehandler(superio_lpt1_base, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr,
                         nullptr, nullptr);
    superio_lpt1_base = 0;
}

void superio_lpt1_init(uint16_t base)
{
    // Never two instances: off the old base and off this one before it goes in.
    for (uint16_t b : {superio_lpt1_base, base})
        if (b)
            io_removehandler(b, 3, lpt1_read, nullptr, nullptr, lpt1_write, nullptr, nullptr,
                             nullptr);
    lpt1_init(base);
    superio_lpt1_base = base;
}
