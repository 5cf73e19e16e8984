// The Commodore PC 30 III I/O register: serial and parallel port selection at port 230h.
#include "machines/m_at_commodore.h"

#include "core/io.h"
#include "core/lpt.h"
#include "core/serial.h"

void cbm_io_write(uint16_t, uint8_t val, void *)
{
    lpt1_remove();
    lpt2_remove();
    serial1_remove();
    serial2_remove();
    switch (val & 3) {
    case 1: lpt1_init(0x3bc); break;
    case 2: lpt1_init(0x378); break;
    case 3: lpt1_init(0x278); break;
    }
    switch ((val >> 2) & 3) {
    case 1: serial1_set(0x2f8, 3); break;
    case 2: serial1_set(0x3f8, 4); break;
    }
}

void cbm_io_init()
{
    io_sethandler(0x230, 1, nullptr, nullptr, nullptr, cbm_io_write, nullptr, nullptr, nullptr);
}
