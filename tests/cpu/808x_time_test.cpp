// The 8088's time base on an XT-class board: the cycles the CPU spends, memory refresh
// included, become tsc ticks one for one, so the system tick keeps emulated time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "cpu/x86.h"
#include "cpu/x86_regs.h"
#include "machines/pit_board.h"
#include "support/fixture.h"
#include "support/real_mode_cpu.h"

using namespace tavo_test;

namespace {

constexpr uint32_t CODE = 0x10000; // CS = 1000h
constexpr double XT_CRYSTAL = 14318184.0;

int irq0_edges;
void count_irq0(int new_out, int old_out)
{
    if (new_out && !old_out)
        irq0_edges++;
}

struct ClockCase {
    const char *name;
    int hz; // 8088 clock
    std::vector<uint8_t> code; // runs from CS:0 forever
};

void PrintTo(const ClockCase &c, std::ostream *os) { *os << c.name; }

// Instruction mixes that keep the bus busy in different ways, so refresh cycles land on
// every position of the prefetch bus cycle.
const std::vector<uint8_t> kLoopSelf = {0xE2, 0xFE}; // LOOP $
const std::vector<uint8_t> kMemoryMix = {
    0x8B, 0x07,       // MOV AX,[BX]
    0x05, 0x01, 0x00, // ADD AX,1
    0x89, 0x07,       // MOV [BX],AX
    0xF8, 0xF8, 0xF8, // CLC x3 (drains the queue)
    0xD1, 0xE0,       // SHL AX,1
    0xEB, 0xF2,       // JMP 0
};

const ClockCase kClockCases[] = {
    {"LoopAt4_77MHz", 4772728, kLoopSelf},
    {"MemoryMixAt4_77MHz", 4772728, kMemoryMix},
    {"LoopAt10MHz", 10000000, kLoopSelf},
    {"MemoryMixAt16MHz", 16000000, kMemoryMix},
};

class XtTimeBase : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override
    {
        MachineOptions o;
        o.at = false;
        o.ram_kb = 640;
        ASSERT_TRUE(fixture_build(o));
        makeznptable();
        makemod1table();
        is8086 = 0;
        hasfpu = 0;
        xt_cpu_multi = (uint64_t)(6.149613201811046e16 / (double)GetParam().hz);

        // The BIOS's refresh set-up: DMA channel 0 auto-initialising reads of 65,536 bytes,
        // timer channel 1 in mode 2 with count 18; the system tick on channel 0.
        dma_init();
        dma_reset();
        dma_command = 0;
        dma_stat = 0;
        outb(0x0D, 0);
        outb(0x01, 0xFF);
        outb(0x01, 0xFF);
        outb(0x0B, 0x58);
        outb(0x0A, 0x00);
        pit_board_init();
        pit_set_out_func(&pit, 0, count_irq0);
        pit_set_out_func(&pit, 1, pit_refresh_timer_xt);
        outb(0x43, 0x54);
        outb(0x41, 18);
        outb(0x43, 0x36);
        outb(0x40, 0);
        outb(0x40, 0);
        irq0_edges = 0;

        uint32_t a = CODE;
        for (uint8_t b : GetParam().code)
            mem_writeb_phys(a++, b);
        // FLAGS 0002h: interrupts off, the loop runs undisturbed.
        tavo_test::real_mode_start(0x1000, 0x2000, 0x3000, 0x3000, 0x1000);
        BX = 0x0100;
        cpu_state.ssegs = 0;
        cycdiff = current_diff = 0;
        nextcyc = 0;
        fetchcycles = 0;
        tsc_frac = 0;
        noint = takeint = inhlt = 0;
        nmi = 0;
        x808x_reset_queue();
    }
};

// Slices of cpu_get_speed() / 100 cycles, as the main loop gives them: after one emulated
// second the clock has advanced by the cycles the CPU used, refresh cycles among them, and
// the tick and the refresh have counted at their own rates against it.
TEST_P(XtTimeBase, CyclesSpentAreEmulatedTime)
{
    const int slice = GetParam().hz / 100;
    const uint64_t tsc0 = tsc;
    int64_t given = 0;
    uint32_t refreshes = 0;
    for (int s = 0; s < 100; s++) {
        const uint16_t before = (uint16_t)dma[0].cc;
        execx86(slice);
        given += slice;
        refreshes += (uint16_t)(before - (uint16_t)dma[0].cc);
    }
    const int64_t used = given - cpu_state.cycles; // the last instruction may overrun
    const double ticks = double(tsc - tsc0) + double(tsc_frac) / 4294967296.0;
    EXPECT_NEAR(ticks, double(used) * XT_CRYSTAL / GetParam().hz, 1.0)
        << "cycles the CPU spent did not all become time";

    const double seconds = ticks / XT_CRYSTAL;
    EXPECT_NEAR(seconds, 1.0, 0.0001) << "a second of slices is not a second of emulated time";
    // 18.2065 ticks and 66,288 refresh cycles per second of emulated time.
    EXPECT_NEAR(irq0_edges, seconds * 1193182.0 / 65536.0, 1.0);
    EXPECT_NEAR(double(refreshes), seconds * 1193182.0 / 18.0, 2.0);
    EXPECT_GT(refreshes, 60000u) << "the refresh did not run";
}

// The refresh channel's terminal count, which BIOSes check to see that refresh runs, comes
// after 65,536 refresh cycles at every CPU clock: the first when the control word raised
// channel 1's output from its reset level, the next 17 input clocks after the count was
// written, then one every 18.
TEST_P(XtTimeBase, RefreshReachesTerminalCountAtItsOwnRate)
{
    const uint64_t tsc0 = tsc;
    const uint64_t expect = (17 + 65534ull * 18) * 12;
    while (!(dma_stat & 1) && tsc - tsc0 < 2 * expect)
        execx86(20);
    ASSERT_TRUE(dma_stat & 1) << "no terminal count";
    EXPECT_NEAR(double(tsc - tsc0), double(expect), 100.0) << "one refresh period is 216 ticks";
}

INSTANTIATE_TEST_SUITE_P(Clocks, XtTimeBase, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase> &i) { return std::string(i.param.name); });

} // namespace
