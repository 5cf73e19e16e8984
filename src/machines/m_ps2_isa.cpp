// IBM PS/2 Model 30-286 board ports: fast A20, the serial/parallel option select and the
// hard-disk controller's status ports.
#include "machines/m_ps2_isa.h"

#include <initializer_list>

#include "core/io.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/serial.h"

// Latches the board's system ports and carries out the side effects of some writes: 92h moves the
// A20 gate, 102h rebuilds serial port 1 and the parallel port, and 322h and 324h change the disk
// status. ps2board_init registers the two handlers and puts the ports in their starting state.
uint8_t ps2_92, ps2_94, ps2_102, ps2_103, ps2_104, ps2_105, ps2_190;
uint8_t ps2_hd[4];

void ps2_write(uint16_t port, uint8_t val, void *)
{
    switch (port) {
    case 0x92:
        ps2_92 = val;
        mem_a20_alt = val & 2;
        mem_a20_recalc();
        break;
    case 0x94: ps2_94 = val; break;
    case 0x102: {
        lpt1_remove();
        if (val & 4)
            serial1_set(0x3F8, 4);
        else
            serial1_remove();
        static const uint16_t lpt[4] = {0x3BC, 0x378, 0x278, 0};
        // Bits 5-6 index the table: 50h picks entry 2, which is 278h.
        if (val & 0x10)
            lpt1_init(lpt[(val >> 5) & 3]);
        ps2_102 = val;
        break;
    }
    case 0x103: ps2_103 = val; break;
    case 0x104: ps2_104 = val; break;
    case 0x105: ps2_105 = val; break;
    case 0x190: ps2_190 = val; break;
    case 0x322:
        ps2_hd[3] = val;
        if (val & 0x80)
            ps2_hd[0] |= 0x02;
        break;
    case 0x324:
        // A value above 0Fh has a high-nibble bit set and replaces the status with 14h; lower
        // values store 0 and leave it.
        ps2_hd[2] = val & 0xF0;
        if (val > 0x0F)
            ps2_hd[0] = 0x14;
        break;
    default:
        break;
    }
}

uint8_t ps2_read(uint16_t port, void *)
{
    switch (port) {
    case 0x91: return 0x00;
    case 0x92: return ps2_92;
    case 0x94: return ps2_94;
    case 0x102: return ps2_102 | 0x08;
    case 0x103: return ps2_103;
    case 0x104: return ps2_104;
    case 0x105: return ps2_105;
    case 0x190: return ps2_190;
    case 0x322: return ps2_hd[0];
    case 0x324: {
        // The old value is returned, so bit 1 is seen once and then reads as 0.
        const uint8_t v = ps2_hd[1];
        ps2_hd[1] &= ~0x02;
        return v;
    }
    default: return 0xFF;
    }
}

void ps2board_init()
{
    for (uint16_t port : {0x91, 0x92, 0x94, 0x190, 0x320, 0x322, 0x324})
        io_sethandler(port, 1, ps2_read, nullptr, nullptr, ps2_write, nullptr, nullptr, nullptr);
    io_sethandler(0x102, 4, ps2_read, nullptr, nullptr, ps2_write, nullptr, nullptr, nullptr);
    ps2_92 = 0;
    ps2_190 = 0;
    lpt1_remove();
    lpt2_remove();
    lpt1_init(0x3BC);
    serial1_remove();
    serial2_remove();
    for (uint8_t &b : ps2_hd)
        b = 0;
}
