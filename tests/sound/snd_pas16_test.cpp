// Pro Audio Spectrum 16: port groups relative to the relocatable base, the sample timer's
// counters, DMA playback with the sample-counter interrupt, register read-back and the
// Sound Blaster compatible DSP mapped through the card's own registers.
#include "sound/snd_pas16.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// The written byte is the base divided by four: E2h * 4 = 388h, and 80h gives 200h.
constexpr uint16_t B = 0x388; // base after writing E2h to 9A01h

// Opens the card but leaves it unmapped; a test calls map() before it uses the registers. The
// helpers add offsets to the fixed base 388h, so after a move a test has to use absolute ports.
// The sound timer is off and tests set the block position themselves.
class Pas16 : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        dma_init();
        dma16_init();
        dma_reset();
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        pas = static_cast<pas16_card_t *>(device_add(&pas16_device));
        ASSERT_NE(pas, nullptr);
    }
    void TearDown() override
    {
        device_close_all();
        sound_pos_global = 0;
        config_free(0);
    }

    void map() { outb(0x9A01, 0xE2); }
    void out(uint16_t off, uint8_t v) { outb(uint16_t(B + off), v); }
    uint8_t in(uint16_t off) { return inb(uint16_t(B + off)); }

    // Copies the bytes to memory and programs one 8-bit channel to play them once. The block must
    // not cross a 64 KB boundary, because the page register does not advance with the address.
    static void dma8_setup(int ch, uint32_t addr, const std::vector<uint8_t> &data)
    {
        static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
        std::memcpy(ram + addr, data.data(), data.size());
        // The controller moves one byte more than its count, so six bytes are programmed as 5.
        const int n = int(data.size()) - 1;
        // The channel is masked while its registers are half written and released last, when
        // address, count and page are complete.
        outb(0x0A, uint8_t(4 | ch));
        // Resets the byte pointer, so that the following pairs are taken as low byte, then high
        // byte.
        outb(0x0C, 0);
        outb(0x0B, uint8_t(0x48 | ch)); // single, read from memory
        outb(uint16_t(ch * 2), uint8_t(addr));
        outb(uint16_t(ch * 2), uint8_t(addr >> 8));
        outb(uint16_t(ch * 2 + 1), uint8_t(n));
        outb(uint16_t(ch * 2 + 1), uint8_t(n >> 8));
        outb(page_port[ch], uint8_t(addr >> 16));
        outb(0x0A, uint8_t(ch));
    }

    // Counter 0 at `period` clocks in mode 2, counter 1 counting `count` bytes in mode 0.
    void start_timer(uint16_t period, uint16_t count)
    {
        // 34h and 70h announce a low and a high byte for counters 0 and 1. The card's own timer is
        // meant, at B+1000h, not the system's.
        out(0x1003, 0x34);
        out(0x1000, uint8_t(period));
        out(0x1000, uint8_t(period >> 8));
        out(0x1003, 0x70);
        out(0x1001, uint8_t(count));
        out(0x1001, uint8_t(count >> 8));
    }

    uint16_t latch_read(int c)
    {
        // With the access bits at 0 the control word freezes the count, so both bytes read below
        // belong to the same moment.
        out(0x1003, uint8_t(c << 6)); // latch command
        const uint8_t lo = in(uint16_t(0x1000 + c));
        const uint8_t hi = in(uint16_t(0x1000 + c));
        return uint16_t(lo | (hi << 8));
    }

    pas16_card_t *pas = nullptr;
};

TEST_F(Pas16, AnswersNothingUntilTheBaseIsWritten)
{
    // An unmapped card leaves the bus floating, which reads FFh. FF88h is B+FC00h and EF8Bh is
    // B+EC03h.
    EXPECT_EQ(inb(0xFF88), 0xFF);
    EXPECT_EQ(inb(0xEF8B), 0xFF);
    map();
    EXPECT_EQ(pas->base, B);
    // Identification bytes.
    EXPECT_EQ(inb(0xFF88), 0x04);
    EXPECT_EQ(inb(0xFF8B), 0x31);
    EXPECT_EQ(inb(0xEF8B), 0x0C);
    // Interrupt status and the timer are decoded relative to the base.
    out(0x0801, 0xFF);
    EXPECT_EQ(inb(0x0B89), 0x00);
    // B+1003h returns the control word written last.
    outb(0x138B, 0x36);
    EXPECT_EQ(inb(0x138B), 0x36);
    // The OPL3 answers at 388h: status reads 0 with no timer running.
    EXPECT_EQ(inb(0x388) & 0xE0, 0x00);
}

TEST_F(Pas16, MovingTheBaseMovesEveryGroup)
{
    map();
    out(0x0803, 0x0C);
    outb(0x9A01, 0x80); // B = 200h
    EXPECT_EQ(pas->base, 0x200);
    for (uint16_t g : pas16_port_groups) {
        SCOPED_TRACE(g);
        // The old group no longer reaches the card; the new one does.
        EXPECT_EQ(pas16_in(uint16_t(B + g), pas), 0xFF) << "decoded relative to the new base";
        // A port can hold two handlers, and either place may be the card's, so both are checked.
        EXPECT_EQ(port_inb[uint16_t(B + g)][0] == pas16_in ||
                      port_inb[uint16_t(B + g)][1] == pas16_in,
                  false);
        EXPECT_TRUE(port_inb[uint16_t(0x200 + g)][0] == pas16_in ||
                    port_inb[uint16_t(0x200 + g)][1] == pas16_in);
    }
    // The 0Ch written before the move is still there; bit 5 reads as set on top of it.
    EXPECT_EQ(inb(0x200 + 0x803), 0x2C);
    EXPECT_EQ(inb(0x200 + 0xFC03), 0x31);
}

TEST_F(Pas16, RegisterReadBack)
{
    map();
    struct Case {
        uint16_t off;
        uint8_t write, read;
    };
    // Some bytes come back changed: 0803h drops the two top bits, 7C01h drops bit 0, and 2401h
    // reads 0 whatever was written.
    const Case cases[] = {
        {0x0800, 0x5A, 0x5A}, {0x0802, 0x25, 0x25}, {0x0803, 0xFF, 0x3F},
        {0x0C02, 0x60, 0x60}, {0x7C01, 0x17, 0x16}, {0x8000, 0x11, 0x11},
        {0x8001, 0x14, 0x14}, {0xF000, 0x42, 0x42}, {0xF001, 0x03, 0x03},
        {0xF400, 0x00, 0x00}, {0xF401, 0x05, 0x05}, {0xF802, 0x00, 0x00},
        {0x2401, 0x99, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.off);
        out(c.off, c.write);
        EXPECT_EQ(in(c.off), c.read);
    }
    // B+8003h and B+F003h read the bytes written at +2.
    out(0x8002, 0x77);
    EXPECT_EQ(in(0x8003), 0x77);
    out(0xF002, 0x04);
    EXPECT_EQ(in(0xF003), 0x04);
    // The register holds a code, not the line number: 4 selects IRQ 5, while other tests use 6 for
    // IRQ 7 and 7 for IRQ 10.
    EXPECT_EQ(pas->irq, 5);
    EXPECT_EQ(in(0xF002), 0xFF);
    out(0xF001, 0x01);
    EXPECT_EQ(pas->dma, 1);
    // An offset without a register.
    EXPECT_EQ(in(0x0400), 0xFF);
}

TEST_F(Pas16, InterruptStatusWriteClearsOnlyTheGivenBits)
{
    map();
    pas->int_status = 0x0C;
    // Writing a 1 clears that bit: 0Ch without 04h leaves 08h.
    out(0x0801, 0x04);
    EXPECT_EQ(in(0x0801), 0x08);
}

TEST_F(Pas16, SampleRateTimerPeriodsAndModes)
{
    map();
    struct Case {
        uint8_t ctrl;
        uint16_t count;
        uint32_t period;
        bool repeats;
    };
    // A count of 0 stands for 10000h. Control words 36h and 34h select the repeating modes 3 and
    // 2, and 30h selects mode 0, which fires once.
    const Case cases[] = {
        {0x36, 0x0000, 0x10000, true},
        {0x34, 0x1234, 0x1234, true},
        {0x30, 0x0100, 0x0100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ctrl);
        pas->int_status = 0;
        out(0x1003, c.ctrl);
        out(0x1000, uint8_t(c.count));
        out(0x1000, uint8_t(c.count >> 8));
        EXPECT_EQ(pas->pit_reload[0], c.period);
        // Stops two clocks short of the period and then goes two past it, so the tick is pinned
        // down without needing the exact clock.
        fixture_run_pit_clocks(c.period - 2);
        EXPECT_EQ(pas->int_status & 0x04, 0) << "not before the period";
        fixture_run_pit_clocks(4);
        EXPECT_EQ(pas->int_status & 0x04, 0x04);
        pas->int_status = 0;
        // One more full period passes the second tick of a repeating mode; in mode 0 the timer has
        // switched itself off.
        fixture_run_pit_clocks(c.period);
        EXPECT_EQ((pas->int_status & 0x04) != 0, c.repeats);
        EXPECT_EQ(pas->pit_timer.enabled != 0, c.repeats);
        // A repeating timer would otherwise keep setting the status bit during the next case.
        timer_disable(&pas->pit_timer);
    }
}

TEST_F(Pas16, SampleRateInterruptOnlyWhenEnabled)
{
    map();
    out(0xF002, 0x07); // IRQ 10
    out(0x1003, 0x34);
    out(0x1000, 0x00);
    out(0x1000, 0x01);
    fixture_run_pit_clocks(0x101);
    EXPECT_EQ(pas->int_status & 0x04, 0x04);
    EXPECT_EQ(pic2.irr & 0x04, 0);
    out(0x0803, 0x04);
    fixture_run_pit_clocks(0x100);
    EXPECT_EQ(pic2.irr & 0x04, 0x04);
}

TEST_F(Pas16, CounterLatchAndByteSequencing)
{
    map();
    out(0x1003, 0x34);
    out(0x1000, 0x00);
    out(0x1000, 0x10); // 1000h clocks
    fixture_run_pit_clocks(0x400);
    const uint16_t left = latch_read(0);
    // 1000h - 400h = C00h, with two clocks of tolerance.
    EXPECT_NEAR(left, 0xC00, 2);
    // Counter 2 in low-byte-only mode reads its count low byte, repeatedly refreshed.
    out(0x1003, 0x90);
    out(0x1002, 0x42);
    EXPECT_EQ(pas->pit_count[2], 0x42u);
    // In this mode one byte is a complete read, so the second read gives the low byte again and
    // not a high byte.
    EXPECT_EQ(in(0x1002), 0x42);
    EXPECT_EQ(in(0x1002), 0x42);
    // Read-back command latches counter 2 without touching the last control word.
    pas->pit_count[2] = 0x1234;
    // C8h is a read-back command for counter 2. It freezes the count but is not stored as a
    // control word, so 90h still reads back.
    out(0x1003, 0xC8);
    EXPECT_EQ(in(0x1003), 0x90);
    EXPECT_EQ(pas->pit_read_latch[2], 0x1234);
    // Counter 1's count reads 0 at exactly 10000h.
    out(0x1003, 0x70);
    out(0x1001, 0);
    out(0x1001, 0);
    EXPECT_EQ(pas->pit_count[1], 0x10000u);
    // The internal count is wider than 16 bits; the two bytes read are the low 16 bits of 10000h,
    // both 0.
    EXPECT_EQ(in(0x1001), 0x00);
    EXPECT_EQ(in(0x1001), 0x00);
}

TEST_F(Pas16, DmaPlaybackRaisesTheSampleCounterInterrupt)
{
    map();
    out(0xF002, 0x06); // IRQ 7
    out(0xF001, 0x01); // DMA 1
    out(0x0803, 0x08); // sample-counter interrupt only
    out(0x0802, 0x20); // PCM reaches the output
    out(0x8001, 0x00); // 8-bit
    // Two bytes more than the counter allows, so a fetch after the stop would show up as a changed
    // level.
    dma8_setup(1, 0x10000, {0x80, 0xC0, 0x40, 0xFF, 0x00, 0x90});
    out(0x0C02, 0x60); // transfer enable, mono
    // Each tick of counter 0 fetches one byte and takes one off counter 1, so the fourth tick ends
    // the count.
    start_timer(100, 4);

    std::vector<int16_t> got;
    for (int i = 0; i < 3; i++) {
        fixture_run_pit_clocks(100);
        got.push_back(pas->pcm_left);
        EXPECT_EQ(pas->pcm_right, pas->pcm_left);
        EXPECT_EQ(pic.irr & 0x80, 0) << "no interrupt before the count";
    }
    // An unsigned byte becomes (byte - 80h) * 256: 80h gives 0, C0h gives 4000h and 40h gives
    // -4000h.
    EXPECT_EQ(got, (std::vector<int16_t>{0, 0x4000, -0x4000}));
    fixture_run_pit_clocks(100);
    EXPECT_EQ(pas->pcm_left, 0x7F00);
    EXPECT_EQ(pas->int_status & 0x08, 0x08);
    EXPECT_EQ(pic.irr & 0x80, 0x80);
    // Reaching 0 raises the interrupt and stops the counter, which is then left one below zero.
    EXPECT_EQ(pas->pit_count[1], 0xFFFFFFFFu);
    EXPECT_EQ(pas->pit_running[1], 0);
    // Counter 1 stopped: further ticks fetch nothing.
    fixture_run_pit_clocks(100);
    EXPECT_EQ(pas->pcm_left, 0x7F00);
}

TEST_F(Pas16, StereoSixteenBitAlternatesLeftFirst)
{
    map();
    out(0xF001, 0x01);
    out(0x8001, 0x04 | 0x10); // 16-bit, sign bit inverted
    // High byte first.
    dma8_setup(1, 0x20000, {0x90, 0x00, 0x70, 0x00});
    out(0x0C02, 0x40); // stereo
    // One tick fetches one channel's sample, so a stereo pair takes two ticks.
    start_timer(50, 100);
    fixture_run_pit_clocks(50);
    // 9000h with the sign bit flipped is 1000h; 7000h becomes F000h, or -1000h.
    EXPECT_EQ(pas->pcm_left, int16_t(0x9000 ^ 0x8000));
    fixture_run_pit_clocks(50);
    EXPECT_EQ(pas->pcm_right, int16_t(0x7000 ^ 0x8000));
    // Two 16-bit samples are four bytes: 100 - 4 = 96.
    EXPECT_EQ(pas->pit_count[1], 96u);
}

TEST_F(Pas16, OddCountInSixteenBitModeStepsPastZeroWithoutInterrupt)
{
    map();
    out(0xF002, 0x06);
    out(0x0803, 0x08);
    out(0x8001, 0x04);
    start_timer(50, 1);
    fixture_run_pit_clocks(50);
    // A 16-bit tick takes two from the count, so 1 goes to -1. The interrupt needs exactly 0,
    // which is skipped.
    EXPECT_EQ(pas->pit_count[1], 0xFFFFFFFFu);
    EXPECT_EQ(pas->int_status & 0x08, 0);
    EXPECT_EQ(pic.irr & 0x80, 0);
}

TEST_F(Pas16, PcmReachesTheMixOnlyThroughTheOutputSwitch)
{
    map();
    pas->pcm_left = 1000;
    pas->pcm_right = -2000;
    sound_pos_global = 10;
    // The write renders frames 0 to 9 with the switch still off, so the held level enters the mix
    // from frame 10.
    out(0x0802, 0x20);
    sound_pos_global = 20;
    std::vector<int32_t> mix(40, 0);
    pas16_get_buffer(mix.data(), 20, pas);
    EXPECT_EQ(mix[0], 0) << "frames before the switch are silent";
    // The PCM level is added at half its value: 1000 becomes 500 and -2000 becomes -1000.
    EXPECT_EQ(mix[19 * 2], 500);
    EXPECT_EQ(mix[19 * 2 + 1], -1000);
    EXPECT_EQ(pas->pcm_pos, 0);
}

TEST_F(Pas16, SoundBlasterPartMapsAndAnswersTheReset)
{
    map();
    // F401h chooses the address, with 02h standing for 220h, but the ports appear when bit 1 of
    // F400h is set.
    out(0xF401, 0x02);
    EXPECT_EQ(pas->dsp.addr, 0) << "not mapped until enabled";
    out(0xF400, 0x02);
    EXPECT_EQ(pas->dsp.addr, 0x220);
    // A 1 followed by a 0 at the reset port restarts the DSP, which then answers AAh at the data
    // port.
    outb(0x226, 1);
    outb(0x226, 0);
    EXPECT_EQ(inb(0x22A), 0xAA);
    outb(0x22C, 0xE1);
    EXPECT_EQ(inb(0x22A), 2) << "an SB 2.0 generation DSP";
    EXPECT_EQ(inb(0x22A), 1);
    // Bits 3 to 5 hold an interrupt code, where 4 means IRQ 7, and bits 6 and 7 hold the DMA
    // channel.
    out(0xF802, uint8_t((4 << 3) | (3 << 6))); // SB IRQ 7, DMA 3
    EXPECT_EQ(pas->dsp.irq, 7);
    EXPECT_EQ(pas->dsp.dma8, 3);
    out(0xF400, 0x00);
    EXPECT_EQ(pas->dsp.addr, 0);
    EXPECT_EQ(inb(0x22A), 0xFF);

    // Closing the card takes every port of it off the bus.
    out(0xF400, 0x02);
    // The Sound Blaster part is enabled again just before closing, so the close has those ports to
    // remove as well.
    device_close_all();
    pas = nullptr;
    EXPECT_EQ(inb(0x22A), 0xFF);
    EXPECT_EQ(inb(0xFF88), 0xFF);
    // The base register must be gone too; otherwise this write would map a closed card at 200h.
    outb(0x9A01, 0x80);
    EXPECT_EQ(inb(0x200 + 0xFC00), 0xFF);
}

} // namespace
