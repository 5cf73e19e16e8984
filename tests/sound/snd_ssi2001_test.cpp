// Innovation SSI-2001: the SID behind the 32 ports (its read-only registers as the chip's), the
// chip clock, and its tone in the mono mix.
#include "sound/snd_ssi2001.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/io.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "sound/tone_analysis.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

class Ssi2001 : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        ssi = static_cast<ssi2001_t *>(ssi2001_init(nullptr));
        ASSERT_NE(ssi, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all();
        ssi2001_close(ssi);
        io_init();
        sound_pos_global = 0;
    }
    ssi2001_t *ssi = nullptr;
};

// Renders the block up to frame `frames` and reads a chip register there.
uint8_t read_at(int frames, int reg)
{
    sound_pos_global = frames;
    return inb((uint16_t)(0x280 + reg));
}

// Renders n whole 2400-frame blocks through the handler, as the sound core does.
std::vector<int32_t> blocks(ssi2001_t *ssi, int n)
{
    std::vector<int32_t> out;
    for (int b = 0; b < n; b++) {
        std::vector<int32_t> mix(2 * 2400, 0);
        sound_pos_global = 2400;
        ssi2001_get_buffer(mix.data(), 2400, ssi);
        sound_pos_global = 0;
        out.insert(out.end(), mix.begin(), mix.end());
    }
    return out;
}

TEST_F(Ssi2001, ReadOnlyRegistersAreTheChips)
{
    EXPECT_EQ(ssi->psid, psid);
    EXPECT_EQ(inb(0x299), 0xFF) << "POTX: no paddle";
    EXPECT_EQ(inb(0x29A), 0xFF) << "POTY: no paddle";
    EXPECT_EQ(inb(0x29B), 0x00) << "OSC3: voice 3 at rest";
    EXPECT_EQ(inb(0x29C), 0x00) << "ENV3: voice 3 at rest";
    // A read-only register ignores writes; the write-only ones read back what is on the bus.
    outb(0x29B, 0x5A);
    EXPECT_EQ(inb(0x29B), 0x00);
    outb(0x280, 0xA5);
    EXPECT_EQ(inb(0x280), 0xA5);
    EXPECT_EQ(inb(0x27F), 0xFF) << "below the card";
    EXPECT_EQ(inb(0x2A0), 0xFF) << "above the card";
}

TEST_F(Ssi2001, Osc3FollowsTheVoice3SawtoothAtTheChipClock)
{
    // Frequency 1000h: the 24-bit accumulator's top byte moves one step per 16 cycles, i.e.
    // 100 frames x 894,886.25 / 48,000 / 16 = 116.5 steps per 100 frames.
    outb(0x280 + 0x0E, 0x00);
    outb(0x280 + 0x0F, 0x10);
    outb(0x280 + 0x12, 0x20); // sawtooth, no gate
    const int start = read_at(100, 0x1B);
    int prev = start, distinct = 0;
    for (int f = 200; f <= 1000; f += 100) {
        const int v = read_at(f, 0x1B);
        const int step = (v - prev + 256) & 0xFF;
        EXPECT_GE(step, 115) << "frame " << f;
        EXPECT_LE(step, 118) << "frame " << f;
        distinct += v != prev;
        prev = v;
    }
    EXPECT_EQ(distinct, 9);
    // Envelope 3: gate on with the fastest attack; it reaches the top within 2 ms.
    EXPECT_EQ(read_at(1100, 0x1C), 0x00);
    outb(0x280 + 0x13, 0x00);
    outb(0x280 + 0x14, 0xF0);
    outb(0x280 + 0x12, 0x21);
    const int rising = read_at(1130, 0x1C);
    EXPECT_GT(rising, 0x00);
    EXPECT_LT(rising, 0xFF);
    EXPECT_EQ(read_at(1300, 0x1C), 0xFF);
}

TEST_F(Ssi2001, VoiceToneReachesBothSidesAtItsFrequency)
{
    const struct {
        uint16_t freq_reg;
        uint8_t control; // waveform with the gate
    } cases[] = {{18748, 0x41}, {8249, 0x11}, {60000, 0x21}};
    for (const auto &c : cases) {
        sid_reset(ssi->psid);
        outb(0x280 + 0x00, (uint8_t)(c.freq_reg & 0xFF));
        outb(0x280 + 0x01, (uint8_t)(c.freq_reg >> 8));
        outb(0x280 + 0x03, 0x08); // pulse width 50 %
        outb(0x280 + 0x05, 0x00);
        outb(0x280 + 0x06, 0xF0); // full sustain
        outb(0x280 + 0x18, 0x0F);
        outb(0x280 + 0x04, c.control);
        std::vector<int32_t> mix = blocks(ssi, 20);
        std::vector<int16_t> tail;
        for (size_t i = mix.size() / 2; i < mix.size(); i += 2) {
            ASSERT_EQ(mix[i], mix[i + 1]) << "mono";
            tail.push_back((int16_t)mix[i]);
        }
        const double want = c.freq_reg * SID_CLOCK / 16777216.0;
        const tone::Measure m = tone::measure(tail, 1, 48000);
        EXPECT_NEAR(m.freq, want, want * 0.002) << "frequency register " << c.freq_reg;
        EXPECT_GT(m.rms, 1000) << "frequency register " << c.freq_reg;
    }
}

TEST_F(Ssi2001, WritesTakeEffectWhereTheyHappen)
{
    outb(0x280 + 0x01, 0x49);
    outb(0x280 + 0x06, 0xF0);
    outb(0x280 + 0x18, 0x0F);
    std::vector<int32_t> first = blocks(ssi, 2); // settle the volume step
    sound_pos_global = 1200;
    outb(0x280 + 0x04, 0x21); // sawtooth gate on at frame 1200
    std::vector<int32_t> mix(2 * 2400, 0);
    sound_pos_global = 2400;
    ssi2001_get_buffer(mix.data(), 2400, ssi);
    int before = 0, after = 0;
    for (int i = 0; i < 1200; i++)
        before = std::max(before, std::abs(mix[2 * i] - mix[0]));
    for (int i = 1300; i < 2400; i++)
        after = std::max(after, std::abs(mix[2 * i] - mix[2 * 1300]));
    EXPECT_LT(before, 50) << "nothing sounds before the gate";
    EXPECT_GT(after, 1000);
    EXPECT_EQ(ssi->pos, 0);
}

TEST_F(Ssi2001, ChipCyclesPerBlock)
{
    EXPECT_EQ(sid_cycles_for(2400), 44744);
    EXPECT_EQ(sid_cycles_for(4800), 89488);
    EXPECT_EQ(sid_cycles_for(1), 18);
    // The chip runs at its clock, block after block, with no truncation drift.
    blocks(ssi, 100);
    EXPECT_NEAR((double)sid_cycles_run(ssi->psid), 100 * 2400 * SID_CLOCK / 48000, 300.0);
}

// Amplitude of the component at freq Hz in the mono mix (the left side of each frame).
double amplitude_at(const std::vector<int32_t> &mix, double freq)
{
    const size_t n = mix.size() / 2;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; i++) {
        const double ph = 2 * M_PI * freq * (double)i / 48000.0;
        re += mix[2 * i] * std::cos(ph);
        im += mix[2 * i] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / (double)n;
}

TEST(SidFilterCurve, TheType3CurveOfThe6581)
{
    // Flat near 250 Hz through the lower half of FC, then the FET's exponential rise to 11 kHz.
    const struct {
        int fc;
        double hz;
    } points[] = {{0, 254.7}, {1024, 301.4}, {1536, 1057}, {1792, 3444}, {2047, 11232}};
    for (const auto &p : points)
        EXPECT_NEAR(sid_filter_cutoff(p.fc), p.hz, p.hz * 0.01) << "FC " << p.fc;
    for (int fc = 1; fc < 2048; fc++)
        ASSERT_GT(sid_filter_cutoff(fc), sid_filter_cutoff(fc - 1)) << "FC " << fc;
}

TEST_F(Ssi2001, LowPassFollowsTheCutoffCurve)
{
    // A 2 kHz triangle through the low-pass, against the same tone past the filter: the
    // fundamental's gain is the two-pole response at the curve's cutoff (no resonance, Q 0.707).
    constexpr double tone_hz = 2000;
    const uint16_t freq_reg = (uint16_t)std::lround(tone_hz * 16777216.0 / SID_CLOCK);
    auto play = [&](int fc, bool filtered) {
        sid_reset(ssi->psid);
        outb(0x280 + 0x00, (uint8_t)(freq_reg & 0xFF));
        outb(0x280 + 0x01, (uint8_t)(freq_reg >> 8));
        outb(0x280 + 0x06, 0xF0);
        outb(0x280 + 0x15, (uint8_t)(fc & 7));
        outb(0x280 + 0x16, (uint8_t)(fc >> 3));
        outb(0x280 + 0x17, filtered ? 0x01 : 0x00); // voice 1 into the filter, resonance 0
        outb(0x280 + 0x18, 0x1F);                   // low-pass, full volume
        outb(0x280 + 0x04, 0x11);                   // triangle, gate on
        blocks(ssi, 4);                             // let the envelope and the filter settle
        return amplitude_at(blocks(ssi, 10), tone_hz);
    };
    const double open = play(0, false);
    ASSERT_GT(open, 500);
    for (int fc : {2047, 1792, 1536, 1024}) {
        const double r = tone_hz / sid_filter_cutoff(fc);
        const double want = 1.0 / std::sqrt((1 - r * r) * (1 - r * r) + r * r / 0.5);
        const double gain = play(fc, true) / open;
        EXPECT_NEAR(std::log(gain), std::log(want), 0.35)
            << "FC " << fc << ": gain " << gain << ", the curve's " << want;
    }
}

} // namespace
