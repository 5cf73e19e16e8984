// The 8254: every counting mode with its gate, latching and read-back, the output
// callbacks and the tick constants.
#include "core/io.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/keyboard.h"
#include "machines/pit_board.h"
#include "support/fixture.h"

#include <cmath>
#include <string>
#include <vector>

using namespace tavo_test;

namespace {

struct Edge {
    int64_t clock; // input clocks since the count was loaded
    int out;
};

// Recorded edges by channel. These globals are shared by the callbacks and the tests and outlive a
// single test, hence the clearing in SetUp.
std::vector<Edge> edges[3];
uint64_t t0;

// The callback receives the new and old output but no channel number, so the channel is fixed as a
// template argument and each instance writes to its own list.
template <int C>
void record(int new_out, int)
{
    // Twelve CPU ticks make one PIT clock at the fixture's speed. The division rounds down, so an
    // edge is filed under the last whole clock reached.
    edges[C].push_back({(int64_t)(tsc - t0) / 12, new_out});
}

class Pit : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // PITCONST is a 32.32 fixed-point tick count. record divides by a literal 12, so at any
        // other CPU speed the recorded clocks would be wrong; the test stops here instead.
        ASSERT_EQ(PITCONST, uint64_t(12) << 32);
        pit_init();
        pit_set_out_func(&pit, 0, record<0>);
        pit_set_out_func(&pit, 1, record<1>);
        pit_set_out_func(&pit, 2, record<2>);
        for (auto &e : edges)
            e.clear();
    }

    // Control word, then the count in the access mode the word selects; t0 = now.
    void program(int channel, int mode, int count, int access = 3)
    {
        // Channel in bits 6-7, access in bits 4-5 and mode in bits 1-3: channel 0, access 3, mode
        // 3 gives 0x36. The word itself triggers an output callback, which the clear on the next
        // line discards.
        outb(0x43, (channel << 6) | (access << 4) | (mode << 1));
        edges[channel].clear();
        t0 = tsc;
        if (access & 1)
            outb(0x40 + channel, count & 0xFF);
        if (access & 2)
            outb(0x40 + channel, (count >> 8) & 0xFF);
    }

    static int read16(int channel)
    {
        // The low byte comes first, and each read advances the byte toggle. The separate statement
        // fixes the order, which a single expression would leave open.
        int lo = inb(0x40 + channel);
        return lo | (inb(0x40 + channel) << 8);
    }

    static std::string trace(const std::vector<Edge> &v)
    {
        std::string s;
        for (const auto &e : v)
            s += std::to_string(e.clock) + ":" + std::to_string(e.out) + " ";
        return s;
    }
};

TEST_F(Pit, ResetLeavesEverythingIdle)
{
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(pit.reload[c], 0xFFFF);
        EXPECT_FALSE(pit.timer[c].enabled);
    }
    EXPECT_EQ(pit.gate[0], 1);
    EXPECT_EQ(pit.gate[2], 0);
    // Longer than three full 65,536-clock periods, so a channel that was running by mistake would
    // have shown an edge.
    fixture_run_pit_clocks(200000);
    for (auto &e : edges)
        EXPECT_TRUE(e.empty());
}

TEST_F(Pit, Mode3WithCountZeroIsTheSystemTick)
{
    outb(0x43, 0x36);
    t0 = tsc;
    outb(0x40, 0);
    outb(0x40, 0);
    // No time passes between the load and this clear, so it drops just the edges caused by
    // programming, and the first one left is the half period at 32,768.
    edges[0].clear();
    fixture_run_pit_clocks(65536 * 2 + 10);
    ASSERT_EQ(edges[0].size(), 4u) << trace(edges[0]);
    EXPECT_EQ(edges[0][0].clock, 32768);
    EXPECT_EQ(edges[0][0].out, 0);
    EXPECT_EQ(edges[0][1].clock, 65536);
    EXPECT_EQ(edges[0][1].out, 1);
    EXPECT_EQ(edges[0][3].clock, 131072);
}

TEST_F(Pit, SystemTickRaisesIrq0About18TimesASecond)
{
    pit_set_out_func(&pit, 0, pit_irq0_timer);
    outb(0x43, 0x36);
    outb(0x40, 0);
    outb(0x40, 0);
    int irqs = 0;
    for (int ms = 0; ms < 1000; ms++) {
        // One millisecond is far below the tick period of about 55 ms, so a step can hold at most
        // one interrupt and none is missed by looking once per step. 1,193,182 clocks contain 18
        // full periods, plus the edge from the control word.
        fixture_run_usec(1000);
        if (pic_intpending) {
            EXPECT_EQ(fixture_ack_eoi(), 0x08);
            irqs++;
        }
    }
    EXPECT_EQ(irqs, 19) << "the control word's rising output, then every 65,536 clocks";
    EXPECT_NEAR(pit_timer0_freq(), 18.2065, 0.001);
}

struct WaveCase {
    const char *name;
    int mode;
    int count;
    int64_t run;
    std::vector<Edge> expect; // edges after the load (the control word's edge excluded)
};

TEST_F(Pit, CountingModesWithTheGateHigh)
{
    // Two edges on the same clock are a strobe, since the low pulse is recorded with no width. In
    // mode 2 with count 10 the first strobe comes at 9, and the following ones are 10 apart: 19,
    // 29, 39.
    const WaveCase cases[] = {
        {"mode 0: high at terminal count, then held", 0, 100, 500, {{0, 0}, {100, 1}}},
        {"mode 0, count 0 is 65,536", 0, 0, 70000, {{0, 0}, {65536, 1}}},
        {"mode 2: first period n - 1, then n", 2, 10, 40,
         {{0, 1}, {9, 0}, {9, 1}, {19, 0}, {19, 1}, {29, 0}, {29, 1}, {39, 0}, {39, 1}}},
        {"mode 3, odd count: high 3, low 2", 3, 5, 12,
         {{0, 1}, {3, 0}, {5, 1}, {8, 0}, {10, 1}}},
        {"mode 3, even count", 3, 8, 17, {{0, 1}, {4, 0}, {8, 1}, {12, 0}, {16, 1}}},
        {"mode 4: one strobe", 4, 50, 300, {{0, 0}, {50, 0}, {50, 1}}},
        {"mode 6 is mode 2", 6, 4, 9, {{0, 1}, {3, 0}, {3, 1}, {7, 0}, {7, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        program(0, c.mode, c.count);
        fixture_run_pit_clocks(c.run);
        ASSERT_EQ(edges[0].size(), c.expect.size()) << trace(edges[0]);
        for (size_t i = 0; i < c.expect.size(); i++) {
            EXPECT_EQ(edges[0][i].clock, c.expect[i].clock) << i;
            EXPECT_EQ(edges[0][i].out, c.expect[i].out) << i;
        }
        outb(0x43, 0x30); // stop: back to waiting for a count
        // More than a full 65,536-clock wrap, so nothing scheduled by this case can spill into the
        // next one's edges.
        fixture_run_pit_clocks(70000);
    }
}

TEST_F(Pit, ControlWordSetsTheOutputLevel)
{
    // Mode 0 alone starts low; the other modes idle high.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
    for (auto [mode, level] : cases) {
        edges[1].clear();
        outb(0x43, 0x70 | (mode << 1));
        ASSERT_EQ(edges[1].size(), 1u) << "callback runs even when the level is unchanged";
        EXPECT_EQ(edges[1][0].out, level) << mode;
    }
}

TEST_F(Pit, GateTriggeredModesStartOnTheRisingEdge)
{
    struct Case {
        const char *name;
        int mode;
        std::vector<Edge> expect; // clocks from the rising edge
    };
    const Case cases[] = {
        {"mode 1: low for the count, then high", 1, {{0, 0}, {30, 1}}},
        {"mode 5: strobe after the count", 5, {{0, 0}, {30, 0}, {30, 1}}},
        {"mode 2: restarts the period", 2, {{0, 1}, {29, 0}, {29, 1}}},
        {"mode 3: restarts the square wave", 3, {{0, 1}, {15, 0}, {30, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The gate must be low before programming, otherwise raising it later would be no edge and
        // modes 1 and 5 would not be triggered.
        pit_set_gate(&pit, 2, 0);
        program(2, c.mode, 30);
        fixture_run_pit_clocks(100);
        // The check is limited to modes 1 and 5, which wait for a trigger; edges that modes 2 and
        // 3 produce while loading are cleared below.
        if (c.mode == 1 || c.mode == 5) {
            EXPECT_TRUE(edges[2].empty()) << "no counting before the trigger: " << trace(edges[2]);
        }
        edges[2].clear();
        t0 = tsc;
        pit_set_gate(&pit, 2, 1);
        // Modes 2 and 3 repeat, so 40 clocks stop short of their next edges at 59 and 45. The
        // one-shot modes run for 200 to show that nothing follows the first count.
        fixture_run_pit_clocks(c.mode == 2 || c.mode == 3 ? 40 : 200);
        ASSERT_EQ(edges[2].size(), c.expect.size()) << trace(edges[2]);
        for (size_t i = 0; i < c.expect.size(); i++) {
            EXPECT_EQ(edges[2][i].clock, c.expect[i].clock) << i;
            EXPECT_EQ(edges[2][i].out, c.expect[i].out) << i;
        }
        outb(0x43, 0xB0);
        fixture_run_pit_clocks(70000);
    }
}

TEST_F(Pit, Mode0WithTheGateLowIsFrozenAndRestartsFromTheReload)
{
    pit_set_gate(&pit, 2, 1);
    program(2, 0, 1000);
    fixture_run_pit_clocks(400);
    pit_set_gate(&pit, 2, 0);
    EXPECT_EQ(read16(2), 600);
    fixture_run_pit_clocks(5000);
    EXPECT_EQ(read16(2), 600) << "frozen";
    EXPECT_EQ(edges[2].size(), 1u);
    t0 = tsc;
    // Raising the gate reloads the full 1,000 and does not resume from 600. The runs of 999 and 2
    // clocks straddle the expected end.
    pit_set_gate(&pit, 2, 1);
    fixture_run_pit_clocks(999);
    EXPECT_EQ(edges[2].size(), 1u);
    fixture_run_pit_clocks(2);
    ASSERT_EQ(edges[2].size(), 2u) << trace(edges[2]);
    EXPECT_EQ(edges[2][1].clock, 1000);
}

TEST_F(Pit, Mode2And3PauseWhileTheGateIsLow)
{
    pit_set_gate(&pit, 2, 1);
    program(2, 3, 100);
    fixture_run_pit_clocks(20);
    pit_set_gate(&pit, 2, 0);
    size_t n = edges[2].size();
    // Running freely, count 100 would toggle about 20 times in this span, so an unchanged edge
    // count proves the pause.
    fixture_run_pit_clocks(1000);
    EXPECT_EQ(edges[2].size(), n);
}

// In modes 0 and 4 a count written while counting is loaded on the next clock: the old count
// never ends, the new one runs from the write (a one-shot clock event moved earlier or later).
TEST_F(Pit, Mode0And4NewCountWrittenWhileCountingRestartsTheCount)
{
    struct Case {
        const char *name;
        int mode, count, write_at, new_count;
        std::vector<Edge> expect; // from the write on
    };
    const Case cases[] = {
        {"mode 4 later", 4, 100, 50, 200, {{50, 0}, {250, 0}, {250, 1}}},
        {"mode 4 sooner", 4, 1000, 50, 20, {{50, 0}, {70, 0}, {70, 1}}},
        {"mode 0 later", 0, 100, 50, 200, {{50, 0}, {250, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        program(0, c.mode, c.count);
        fixture_run_pit_clocks(c.write_at);
        // t0 is left alone, so the expected clocks still count from the first load: a write at 50
        // with a new count of 200 ends at 250.
        edges[0].clear();
        outb(0x40, c.new_count & 0xFF);
        outb(0x40, c.new_count >> 8);
        // Long enough for both the old and the new count to have ended, so a stray expiry of the
        // old one would show up as an extra edge.
        fixture_run_pit_clocks(c.count + c.new_count + 100);
        const std::vector<Edge> &got = edges[0];
        ASSERT_EQ(got.size(), c.expect.size()) << trace(edges[0]);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].clock, c.expect[i].clock) << trace(edges[0]);
            EXPECT_EQ(got[i].out, c.expect[i].out) << trace(edges[0]);
        }
    }
}

// After its one strobe a mode 4 count wraps and runs on silently; reading it with a counter
// latch does not arm another strobe, and a count written then starts at once.
TEST_F(Pit, Mode4LatchAfterTheStrobeArmsNoSecondOne)
{
    program(0, 4, 100);
    fixture_run_pit_clocks(150);
    // The three edges are the low level at the load and the strobe's low and high at clock 100.
    ASSERT_EQ(edges[0].size(), 3u) << trace(edges[0]);
    outb(0x43, 0x00);
    read16(0);
    // At 50 clocks past the strobe the counter reaches zero again within 65,536 clocks, so this
    // run is certain to cross the wrap.
    fixture_run_pit_clocks(65536 + 100);
    EXPECT_EQ(edges[0].size(), 3u) << "a strobe at the wrap: " << trace(edges[0]);
    edges[0].clear();
    t0 = tsc;
    outb(0x40, 50);
    outb(0x40, 0);
    fixture_run_pit_clocks(60);
    ASSERT_GE(edges[0].size(), 2u) << trace(edges[0]);
    // The new count is written without a control word. The closing edge at 50 shows that it starts
    // from the write and not from the wrapped count.
    EXPECT_EQ(edges[0][edges[0].size() - 1].clock, 50) << trace(edges[0]);
}

TEST_F(Pit, Mode2NewCountIsUsedFromTheNextPeriod)
{
    program(0, 2, 10);
    fixture_run_pit_clocks(5);
    outb(0x40, 20);
    outb(0x40, 0);
    fixture_run_pit_clocks(40);
    ASSERT_GE(edges[0].size(), 5u) << trace(edges[0]);
    // The write at clock 5 does not disturb the running period, which still strobes at 9. The next
    // strobe comes 20 clocks later at 29, the fourth edge in the list.
    EXPECT_EQ(edges[0][1].clock, 9);
    EXPECT_EQ(edges[0][3].clock, 29);
}

TEST_F(Pit, ReadingTheLiveCount)
{
    struct Case {
        const char *name;
        int mode, count, after, expect;
    };
    // Mode 3 counts down by two in each half: with 1,000 loaded and 100 clocks gone, 400 of the
    // 500-clock half are left and the read gives 800.
    const Case cases[] = {
        {"mode 0 counts down", 0, 1000, 300, 700},
        {"mode 2 counts down from n", 2, 1000, 100, 900},
        {"mode 3 reads twice the half-period left", 3, 1000, 100, 800},
        {"mode 0 count 0", 0, 0, 1, 65535},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        program(0, c.mode, c.count);
        fixture_run_pit_clocks(c.after);
        EXPECT_EQ(read16(0), c.expect);
    }
}

TEST_F(Pit, CounterLatchHoldsTheValueOfTheMoment)
{
    program(0, 0, 5000);
    fixture_run_pit_clocks(1000);
    outb(0x43, 0x00);
    EXPECT_EQ(inb(0x43), 0x30) << "a latch is stored with bits 4-5 set";
    fixture_run_pit_clocks(1234);
    EXPECT_EQ(read16(0), 4000);
    // The latch is used up after both bytes, so this read sees the 1,000 + 1,234 clocks that have
    // passed by now.
    EXPECT_EQ(read16(0), 5000 - 2234) << "after the latched pair, reads sample afresh";
}

TEST_F(Pit, LatchSwitchesALowByteChannelToTwoByteReads)
{
    // No clocks are run in this test, so the count stays at 0x34 and a changed value can come only
    // from the byte selection.
    program(1, 2, 0x34, 1);
    EXPECT_EQ(inb(0x41), 0x34);
    EXPECT_EQ(inb(0x41), 0x34) << "low byte only";
    outb(0x43, 0x40);
    EXPECT_EQ(inb(0x41), 0x34);
    EXPECT_EQ(inb(0x41), 0x00);
    EXPECT_EQ(inb(0x41), 0x34) << "two-byte reads go on until the next control word";
    EXPECT_EQ(inb(0x41), 0x00);
    outb(0x43, 0x54);
    outb(0x41, 0x22);
    EXPECT_EQ(inb(0x41), 0x22);
    EXPECT_EQ(inb(0x41), 0x22);
}

TEST_F(Pit, HighByteOnlyAccess)
{
    // Access 2 writes the high byte alone, and the low byte of the reload is zero. After 0x100
    // clocks the count is 0x1100, of which the high byte is read.
    program(0, 0, 0x1200, 2);
    EXPECT_EQ(pit.reload[0], 0x1200);
    fixture_run_pit_clocks(0x100);
    EXPECT_EQ(inb(0x40), 0x11);
}

TEST_F(Pit, ReadBackCommands)
{
    program(0, 3, 1000);
    fixture_run_pit_clocks(100);
    EXPECT_EQ(read16(0), 800);

    // The two latch bits are active low: in 0xD2 bit 5 is clear for the count and bit 4 set for no
    // status, while 0xE2 is the reverse. Bit 1 picks channel 0.
    outb(0x43, 0xD2); // latch count of channel 0, no status
    EXPECT_EQ(inb(0x43), 0x36) << "read-back leaves the control register";
    fixture_run_pit_clocks(50);
    EXPECT_EQ(read16(0), 700) << "not held: the next read samples afresh";

    outb(0x43, 0xE2); // status of channel 0
    uint8_t st = inb(0x40);
    EXPECT_EQ(st, 0x36 | 0x80) << "output high in bit 7, control bits 0-5, bit 6 clear";
    fixture_run_pit_clocks(400); // output went low at the half period (500)
    outb(0x43, 0xE2);
    EXPECT_EQ(inb(0x40), 0x36);
    // At clock 550 the second half has 450 clocks left, which reads as 900.
    EXPECT_EQ(read16(0), 900) << "after the status, the count reads normally";
}

TEST_F(Pit, ReadBackStatusOfSeveralChannels)
{
    program(1, 2, 100);
    program(2, 0, 100);
    // Bits 2 and 3 select channels 1 and 2, and each channel hands out its own status byte on its
    // own port.
    outb(0x43, 0xEC); // status of channels 1 and 2
    EXPECT_EQ(inb(0x41), 0x34 | 0x80) << "mode and access bits, output high";
    EXPECT_EQ(inb(0x42), 0x30) << "mode 0 output low";
}

TEST_F(Pit, ExternallySteppedChannel)
{
    program(1, 2, 3);
    pit_set_using_timer(&pit, 1, 0);
    fixture_run_pit_clocks(1000);
    EXPECT_EQ(edges[1].size(), 1u) << "no own timer: " << trace(edges[1]);
    edges[1].clear();
    // The third expiry would fall on step 8, so seven steps give two expiries with a low and a
    // high edge each.
    for (int i = 0; i < 7; i++)
        pit_clock(&pit, 1);
    // Two clocks were left when it was frozen: expiries at the 2nd and then every 3rd step.
    ASSERT_EQ(edges[1].size(), 4u) << trace(edges[1]);
    EXPECT_EQ(edges[1][0].out, 0);
    EXPECT_EQ(edges[1][1].out, 1);

    pit_set_using_timer(&pit, 1, 1);
    edges[1].clear();
    t0 = tsc;
    fixture_run_pit_clocks(10);
    EXPECT_FALSE(edges[1].empty()) << "counting on its timer again";
}

TEST_F(Pit, PcjrChannel1CountsChannel0RisingEdges)
{
    pit_set_out_func(&pit, 0, pit_irq0_timer_pcjr);
    program(1, 2, 4);
    // Channel 1 has to be detached from its timer before channel 0 is programmed, because the
    // rising output from that control word already counts as a step.
    pit_set_using_timer(&pit, 1, 0);
    edges[1].clear();
    program(0, 2, 100);
    fixture_run_pit_clocks(1250);
    // 13 rising edges of channel 0 (its control word's and one per period); channel 1 had
    // 3 steps left, then its period of 4: expiries at steps 3, 7 and 11, two edges each.
    EXPECT_EQ(edges[1].size(), 6u) << trace(edges[1]);
}

TEST_F(Pit, OutputCallbacks)
{
    ppi.pb = 0;
    // The arguments are the new and then the old output. The refresh bit flips on a 0 to 1 change,
    // so it takes two rising edges to bring bit 4 back to zero.
    pit_refresh_timer_at(1, 0);
    EXPECT_EQ(ppi.pb, 0x10);
    pit_refresh_timer_at(1, 1);
    EXPECT_EQ(ppi.pb, 0x10) << "only rising edges toggle";
    pit_refresh_timer_at(0, 1);
    pit_refresh_timer_at(1, 0);
    EXPECT_EQ(ppi.pb, 0x00);

    pit_speaker_timer(1, 0);
    EXPECT_EQ(speakon, 1);
    EXPECT_EQ(ppispeakon, 1);
    pit_speaker_timer(0, 1);
    EXPECT_EQ(speakon, 0);

    pit_irq0_timer(1, 0);
    EXPECT_EQ(pic.irr & 1, 1);
    // A falling output withdraws the request, so IRQ 0 follows the level of the channel and is
    // lost if not acknowledged while high.
    pit_irq0_timer(0, 1);
    EXPECT_EQ(pic.irr & 1, 0);

    ppi_reset();
    EXPECT_EQ(ppi.pa, 0x00);
    EXPECT_EQ(ppi.pb, 0x40);
}

// The chip alone drives nothing; the board's wiring takes channel 0 to IRQ 0 and channel 2
// to the speaker and the PPI.
TEST(PitWiring, TheBoardConnectsTheOutputs)
{
    ASSERT_TRUE(fixture_build());
    for (bool board : {false, true}) {
        SCOPED_TRACE(board ? "board" : "chip");
        if (board)
            pit_board_init();
        else
            pit_init();
        // Setting up the chip and earlier passes may leave requests or speaker state behind;
        // starting from zero ties the checks to the edges below.
        pic.irr = 0;
        speakon = ppispeakon = 0;
        outb(0x43, 0x34); // channel 0, mode 2
        outb(0x40, 100);
        outb(0x40, 0);
        outb(0x43, 0xB6); // channel 2, mode 3
        outb(0x42, 10);
        outb(0x42, 0);
        pit_set_gate(&pit, 2, 1);
        // Channel 0 strobes at clock 99, and the rising end of the strobe leaves IRQ 0 requested
        // if it is wired.
        fixture_run_pit_clocks(150);
        EXPECT_EQ(pic.irr & 1, board ? 1 : 0);
        int changes = 0, last = ppispeakon;
        for (int i = 0; i < 40; i++) {
            fixture_run_pit_clocks(1);
            changes += ppispeakon != last;
            last = ppispeakon;
        }
        // Count 10 in mode 3 toggles after 5 clocks, so 40 clocks hold 8 changes on the board and
        // none on the bare chip.
        EXPECT_EQ(changes, board ? 8 : 0);
        EXPECT_EQ(speakon, ppispeakon);
        // Releases ports 0x40 to 0x43 so that the next pass does not run with this pass's handler
        // still attached.
        io_removehandler(0x40, 4, pit_read, nullptr, nullptr, pit_write, nullptr, nullptr, &pit);
    }
}

TEST_F(Pit, SpeakerChannelFollowsItsGate)
{
    pit_set_out_func(&pit, 2, pit_speaker_timer);
    outb(0x43, 0xB6);
    outb(0x42, 100);
    outb(0x42, 0);
    pit_set_gate(&pit, 2, 1);
    int changes = 0, last = speakon;
    for (int i = 0; i < 1000; i++) {
        // Single-clock steps are finer than the 50-clock half period, so no toggle is missed:
        // 1,000 / 50 gives the 20 changes.
        fixture_run_pit_clocks(1);
        if (speakon != last)
            changes++;
        last = speakon;
    }
    EXPECT_EQ(changes, 20);
}

TEST(PitClock, TickConstantsFollowTheCpuClock)
{
    ASSERT_TRUE(fixture_build());
    const float clocks[] = {14318184.0f, 8000000.0f, 33333333.0f, 233000000.0f};
    for (float clock : clocks) {
        SCOPED_TRACE(clock);
        setpitclock(clock);
        // Widens the float as stored. 33333333 does not fit a float and becomes 33333332, so the
        // expected constants have to start from that same rounded value.
        double d = clock;
        EXPECT_EQ(cpuclock, clock);
        EXPECT_EQ(PITCONST, (uint64_t)(d / 1193182.0 * 4294967296.0));
        EXPECT_EQ(CGACONST, (uint64_t)(d / 1789773.0 * 4294967296.0));
        EXPECT_EQ(MDACONST, (uint64_t)(d / 2032125.0 * 4294967296.0));
        EXPECT_EQ(VGACONST1, (uint64_t)(d / 25175000.0 * 4294967296.0));
        EXPECT_EQ(VGACONST2, (uint64_t)(d / 28322000.0 * 4294967296.0));
        EXPECT_EQ(TIMER_USEC, (uint64_t)(d / 1000000.0 * 4294967296.0));
        EXPECT_EQ(RTCCONST, (uint64_t)(3.0517578125e-05 * d * 4294967296.0));
        EXPECT_FLOAT_EQ(isa_timing, clock / 8000000.0f);
    }
    setpitclock(14318184.0f);
    EXPECT_EQ(PITCONST, uint64_t(12) << 32) << "the XT clock is exactly 12 ticks per PIT clock";
    uint64_t before = PITCONST;
    // A zero clock would make the tick constants zero, so the call must leave the previous ones in
    // place.
    setpitclock(0.0f);
    EXPECT_EQ(PITCONST, before) << "a zero clock is refused";
}

TEST_F(Pit, Ps2SecondTimerCountsChannel0FallingEdges)
{
    pit_ps2_init();
    // Edges of the second chip's channel 0 go into edges[1], because program clears and uses
    // edges[0] for the first chip.
    pit_set_out_func(&pit2, 0, record<1>);
    edges[1].clear();
    outb(0x47, 0x10); // channel 0, low byte, mode 0
    outb(0x44, 3);
    // Started after the second chip has its count of 3. Channel 0 falls at clocks 9, 19, 29 and
    // 39, so the third falling edge lies well within the 40 clocks run.
    program(0, 2, 10);
    fixture_run_pit_clocks(10 * 4);
    ASSERT_FALSE(edges[1].empty()) << "terminal count after three falling edges";
    EXPECT_EQ(edges[1].back().out, 1);
}

} // namespace
