// Acer 386SX board: chipset registers behind an unlock sequence, the on-board video switch and
// the serial/parallel port select.
#include "machines/acer386sx.h"

#include "core/io.h"
#include "core/log.h"
#include "core/lpt.h"
#include "core/mem.h"
#include "core/serial.h"
#include "cpu/cpu.h"
#include "video/vid_oak_oti.h"

// Emulates the board's chipset registers and its two select ports. The pair at 22h/23h starts
// locked and reads FFh until the unlock bytes reach the data port; after that, writes are stored
// and two of the registers set the state of the BIOS segments. Ports 37Fh and 3F3h share one pair
// of handlers and work whether or not the registers are locked.
int acer_index;
uint8_t acer_regs[256];
int acer_locked = 1;
uint8_t acer_last_write;
uint8_t acer386sx_io;
uint8_t acer386sx_37f;

namespace {
constexpr int rom_first[4] = {0x22, 0x12, 0x21, 0x11};
} // namespace

void acer386sx_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x22) {
        acer_index = val;
        return;
    }
    if (acer_locked) {
        // 14h and then 09h must be consecutive data writes; index writes between them do not
        // matter, as they return before this point.
        if (val == 0x09 && acer_last_write == 0x14)
            acer_locked = 0;
        acer_last_write = val;
        return;
    }
    if (acer_index == 0xFF && val == 0xFF) {
        acer_locked = 1;
        return;
    }
    pclog_limited("Write ACER reg %02x %02x %08x\n", acer_index, val, cpu_state.pc);
    acer_regs[acer_index & 0xFF] = val;
    // 30h in register 0Bh picks entry 3, state 11h.
    if (acer_index == 0x0B)
        mem_set_mem_state(0xF0000, 0x10000, rom_first[(val >> 4) & 3]);
    else if (acer_index == 0x0A)
        mem_set_mem_state(0xE0000, 0x10000, rom_first[(val >> 4) & 3]);
}

uint8_t acer386sx_read(uint16_t port, void *)
{
    if (acer_locked)
        return 0xFF;
    if (port == 0x22)
        return uint8_t(acer_index);
    if (cpu_iscyrix && (acer_index == 0x20 || acer_index >= 0xC0))
        return 0xFF;
    return acer_regs[acer_index & 0xFF];
}

void acer386sx_io_write(uint16_t port, uint8_t val, void *)
{
    if (port == 0x37F) {
        acer386sx_37f = val;
        if (acer_oti067)
            oti067_enable_disable(acer_oti067, (val & 4) ? 0 : 1);
        return;
    }
    acer386sx_io = val;
    // The ports are removed first so that one whose disable bit is now set stays gone. 05h gives
    // LPT1 at 3BCh, no first serial port, and the second at 2F8h with IRQ 3.
    serial1_remove();
    serial2_remove();
    lpt1_remove();
    lpt2_remove();
    static const uint16_t lpt_base[4] = {0x378, 0x3BC, 0x278, 0};
    lpt1_init(lpt_base[val & 3]);
    if (!(val & 4))
        serial1_set(0x3F8, 4);
    if (!(val & 8))
        serial2_set(0x2F8, 3);
}

uint8_t acer386sx_io_read(uint16_t port, void *)
{
    return port == 0x37F ? acer386sx_37f : acer386sx_io;
}

void acer386sx_init()
{
    io_sethandler(0x22, 2, acer386sx_read, nullptr, nullptr, acer386sx_write, nullptr, nullptr, nullptr);
    io_sethandler(0x37F, 1, acer386sx_io_read, nullptr, nullptr, acer386sx_io_write, nullptr, nullptr, nullptr);
    io_sethandler(0x3F3, 1, acer386sx_io_read, nullptr, nullptr, acer386sx_io_write, nullptr, nullptr, nullptr);
    acer386sx_io = 0;
    acer386sx_37f = 0;
}
