/*
 * Keeps the test machine in the emulator's own globals and advances its clock only on request.
 * fixture_build has to run first. The pit-clock and microsecond calls convert their argument to
 * ticks and end in fixture_run_ticks, which moves tsc from one timer deadline to the next.
 */
#include "support/fixture.h"

#include "core/config.h"
#include "core/io.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/model.h"

namespace tavo_test {

bool fixture_build(const MachineOptions &opt)
{
    fatal_clear();
    timer_reset();
    io_init();
    AT = opt.at;
    romset = opt.romset;
    mem_size = opt.ram_kb;
    if (mem_init() != 0 || mem_alloc() != 0)
        return false;
    rammask = 0xFFFFFFFF;
    pic_init();
    if (opt.at)
        pic2_init();
    pic_xt_cascade = opt.xt_cascade;
    pic_reset();
    // The BIOS sequence: edge-triggered cascade, vectors 08h and 70h, all lines open.
    outb(0x20, 0x11);
    outb(0x21, 0x08);
    outb(0x21, 0x04);
    outb(0x21, 0x01);
    outb(0x21, 0x00);
    if (opt.at) {
        outb(0xA0, 0x11);
        outb(0xA1, 0x70);
        outb(0xA1, 0x02);
        outb(0xA1, 0x01);
        outb(0xA1, 0x00);
    }
    for (int &c : pic_current)
        c = 0;
    pic.irr = pic2.irr = 0;
    pic_updatepending();
    setpitclock(opt.clock);
    return true;
}

void fixture_run_ticks(uint64_t ticks)
{
    uint64_t end = tsc + ticks;
    for (;;) {
        timer_process();
        if (!timer_head) {
            tsc = end;
            return;
        }
        // The 32-bit difference, read as signed, survives a wrap of tsc's low half: target
        // 00000010h with tsc at FFFFFFF0h gives 20h ticks ahead.
        uint32_t ahead = timer_target - (uint32_t)tsc;
        if ((int32_t)ahead <= 0) // due now: process again
            continue;
        // The comparison is strict, so a timer due exactly at end still fires.
        if (tsc + ahead > end) {
            tsc = end;
            timer_process();
            return;
        }
        tsc += ahead;
    }
}

void fixture_run_pit_clocks(uint64_t clocks)
{
    // Whole ticks: exact at the 14.318 MHz XT clock, where one input clock is 12 ticks.
    fixture_run_ticks((clocks * PITCONST) >> 32);
}

void fixture_run_usec(uint64_t usec)
{
    fixture_run_ticks((usec * TIMER_USEC) >> 32);
}

int fixture_ack_eoi()
{
    if (!pic_intpending)
        return -1;
    uint8_t v = picinterrupt();
    if (v == 0xFF)
        return -1;
    // Read after the acknowledge, which puts the level in service; an interrupt from the second
    // controller needs an EOI at both.
    bool slave = pic2.isr != 0;
    if (slave)
        outb(0xA0, 0x20);
    outb(0x20, 0x20);
    return v;
}

} // namespace tavo_test
