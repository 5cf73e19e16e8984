// Intel board ports: Premiere/PCI configuration ports and timer, Advanced/EV and /ZP speed strap.
#include "machines/intel_board.h"

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pit.h"
#include "cpu/cpu.h"
#include "machines/model_cpu.h"

// Answers the I/O ports that are particular to these boards. intel_batman_init claims 73h, 75h and
// 92h for configuration and 78h-79h for a microsecond count-down, clearing the port 92h value and
// the latch before it registers the timer. The other two inits claim only 79h and return a strap
// looked up from the selected CPU.
uint8_t batman_port_92;
uint16_t batman_timer_latch;
timer_entry_t batman_timer;

namespace {

// Expiry needs no action, because a read works out the remaining count from the timer itself.
void batman_timer_over(void *) {}

// The strap value for the selected CPU's clock and PCI clock.
uint8_t speed_strap()
{
    const cpu_t *row = cpu_get_row(model, cpu_manufacturer, cpu);
    if (!row)
        return 0xf0;
    struct strap_t {
        int clock, pci;
        uint8_t val;
    };
    // Both clocks must match: 100 MHz gives E0h with a 25 MHz PCI clock but F1h with 33.3 MHz. A
    // missing CPU row or an unlisted pair gives F0h.
    static constexpr strap_t straps[] = {
        {75000000, 25000000, 0xe1},  {90000000, 30000000, 0xe9},  {100000000, 25000000, 0xe0},
        {100000000, 33333333, 0xf1}, {120000000, 30000000, 0xe8},
    };
    for (const strap_t &s : straps)
        if (row->clock_hz == s.clock && row->pci_clock_hz == s.pci)
            return s.val;
    return 0xf0;
}

} // namespace

uint8_t batman_brdconfig(uint16_t port, void *)
{
    switch (port) {
    case 0x73: return 0xff;
    case 0x75: return 0xdf;
    case 0x92: return batman_port_92;
    }
    return 0x00;
}

void batman_brdconfig_write(uint16_t port, uint8_t val, void *)
{
    if (port != 0x92)
        return;
    if ((val & 0x02) != (mem_a20_alt & 0x02)) {
        mem_a20_alt = val & 0x02;
        mem_a20_recalc();
    }
    // Only a rise of bit 0 resets the CPU, so writing 01h twice resets once. The old value is
    // needed for this test, which is why batman_port_92 is stored last.
    if ((val & 0x01) && !(batman_port_92 & 0x01)) {
        softresetx86();
        cpu_set_edx();
    }
    batman_port_92 = val;
}

void batman_timer_write(uint16_t port, uint8_t val, void *)
{
    // Either byte restarts the count-down with the whole latch. From a zero latch, 34h to port 78h
    // starts 52 us, then 12h to port 79h restarts at 1234h, or 4660 us.
    if (port == 0x78)
        batman_timer_latch = (batman_timer_latch & 0xff00) | val;
    else
        batman_timer_latch = (batman_timer_latch & 0x00ff) | uint16_t(val << 8);
    timer_set_delay_enable(&batman_timer, uint64_t(batman_timer_latch) * TIMER_USEC);
}

uint8_t batman_timer_read(uint16_t port, void *)
{
    cpu_state.cycles -= int32_t(PITCONST >> 32);
    uint16_t left = 0;
    if (batman_timer.enabled) {
        // The tsc is moved into the upper half to match the timer's 32.32 time stamp. The signed
        // difference turns negative once the deadline has passed, and the count then reads 0.
        int64_t ahead = int64_t(timer_get_ts(&batman_timer) - (uint64_t(uint32_t(tsc)) << 32));
        if (ahead > 0 && TIMER_USEC)
            left = uint16_t(uint64_t(ahead) / TIMER_USEC);
    }
    return port == 0x78 ? uint8_t(left) : uint8_t(left >> 8);
}

void intel_batman_init()
{
    io_sethandler(0x73, 1, batman_brdconfig, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    io_sethandler(0x75, 1, batman_brdconfig, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    io_sethandler(0x92, 1, batman_brdconfig, nullptr, nullptr, batman_brdconfig_write, nullptr,
                  nullptr, nullptr);
    io_sethandler(0x78, 2, batman_timer_read, nullptr, nullptr, batman_timer_write, nullptr, nullptr,
                  nullptr);
    batman_port_92 = 0;
    batman_timer_latch = 0;
    timer_add(&batman_timer, batman_timer_over, nullptr, 0);
}

uint8_t endeavor_brdconfig(uint16_t port, void *)
{
    return port == 0x79 ? speed_strap() : 0x00;
}

uint8_t zappa_brdconfig(uint16_t port, void *)
{
    return port == 0x79 ? speed_strap() : 0x00;
}

void intel_endeavor_init()
{
    io_sethandler(0x79, 1, endeavor_brdconfig, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void intel_zappa_init()
{
    io_sethandler(0x79, 1, zappa_brdconfig, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
