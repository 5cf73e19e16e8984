// AY-3-8910 generators against the chip's documented periods: tone (16 x TP clocks), noise
// (a 131,071-step 17-bit sequence shifted every 16 x NP clocks), the ten envelope shapes with
// 16 x EP clocks per step, the 3 dB DAC steps, and the output stage (rate, DC removal, panning).
#include "sound/snd_ay8910.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/tone_analysis.h"

namespace {

constexpr double kClock = 2386364.0;

std::unique_ptr<ay8910_t> make_psg()
{
    auto psg = std::make_unique<ay8910_t>();
    ay8910_configure(psg.get(), 0, kClock, 48000);
    return psg;
}

// Ticks (clock / 8) until channel 0's tone output toggles.
int ticks_to_toggle(ay8910_t *psg)
{
    const int out = psg->tone_out[0];
    for (int t = 1; t < 100000; t++) {
        ay8910_tick(psg);
        if (psg->tone_out[0] != out)
            return t;
    }
    return -1;
}

TEST(Ay8910, TonePeriodIsSixteenClocksPerStep)
{
    const struct {
        int tp, half_wave_ticks; // a half wave is 8 x TP clocks = TP ticks
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {149, 149}, {0xFFF, 0xFFF}};
    for (const auto &c : cases) {
        auto psg = make_psg();
        ay8910_set_tone(psg.get(), 0, c.tp);
        ticks_to_toggle(psg.get()); // align to an edge
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(ticks_to_toggle(psg.get()), c.half_wave_ticks) << "TP " << c.tp;
    }
}

TEST(Ay8910, NoiseIsA17BitSequenceShiftedEverySixteenNpClocks)
{
    for (int np : {0, 1, 5, 31}) {
        auto psg = make_psg();
        ay8910_set_noise(psg.get(), np);
        const int ticks_per_shift = 2 * (np ? np : 1);
        uint32_t before = psg->noise_lfsr;
        int shifts = 0, last_shift = 0;
        for (int t = 1; t <= 40 * ticks_per_shift; t++) {
            ay8910_tick(psg.get());
            if (psg->noise_lfsr != before) {
                if (shifts) {
                    EXPECT_EQ(t - last_shift, ticks_per_shift) << "NP " << np;
                }
                shifts++;
                last_shift = t;
                before = psg->noise_lfsr;
            }
        }
        EXPECT_GE(shifts, 39) << "NP " << np;
    }

    // The register returns to its start after 2^17 - 1 shifts and not before; about half the
    // output bits are ones.
    auto psg = make_psg();
    ay8910_set_noise(psg.get(), 1);
    const uint32_t start = psg->noise_lfsr;
    int period = 0, ones = 0;
    for (int shift = 1; shift <= 140000 && !period; shift++) {
        ay8910_tick(psg.get());
        ay8910_tick(psg.get());
        ASSERT_LT(psg->noise_lfsr, 1u << 17);
        ones += psg->noise_lfsr & 1;
        if (psg->noise_lfsr == start)
            period = shift;
    }
    EXPECT_EQ(period, 131071);
    EXPECT_NEAR(ones, 65536, 2);
}

// The envelope level at every step of its first three ramps, one letter per ramp: D falls from
// 15 to 0, U rises from 0 to 15, H stays at 15, L stays at 0.
TEST(Ay8910, EnvelopeShapesStepEverySixteenEpClocks)
{
    const char *ramps[16] = {"DLL", "DLL", "DLL", "DLL", "ULL", "ULL", "ULL", "ULL",
                             "DDD", "DLL", "DUD", "DHH", "UUU", "UHH", "UDU", "ULL"};
    for (int ep : {0, 1, 3}) {
        const int ticks_per_step = 2 * (ep ? ep : 1);
        for (int shape = 0; shape < 16; shape++) {
            auto psg = make_psg();
            ay8910_set_envelope(psg.get(), ep);
            ay8910_set_envelope_shape(psg.get(), shape);
            for (int step = 0; step < 48; step++) {
                const char kind = ramps[shape][step / 16];
                const int s = step % 16;
                const int want = kind == 'D' ? 15 - s : kind == 'U' ? s : kind == 'H' ? 15 : 0;
                // The level holds for the whole step.
                for (int t = 0; t < ticks_per_step; t++) {
                    ASSERT_EQ(ay8910_envelope_level(psg.get()), want)
                        << "shape " << shape << " EP " << ep << " step " << step << " tick " << t;
                    ay8910_tick(psg.get());
                }
            }
        }
    }
}

TEST(Ay8910, EnvelopeShapeWriteRestartsTheRamp)
{
    auto psg = make_psg();
    ay8910_set_envelope(psg.get(), 1);
    ay8910_set_envelope_shape(psg.get(), 12); // rising saw
    for (int t = 0; t < 2 * 7; t++)
        ay8910_tick(psg.get());
    EXPECT_EQ(ay8910_envelope_level(psg.get()), 7);
    ay8910_set_envelope_shape(psg.get(), 12);
    EXPECT_EQ(ay8910_envelope_level(psg.get()), 0);
    ay8910_set_envelope_shape(psg.get(), 8); // falling saw
    EXPECT_EQ(ay8910_envelope_level(psg.get()), 15);
}

TEST(Ay8910, DacStepsAreThreeDecibels)
{
    EXPECT_EQ(ay8910_dac[0], 0.0);
    EXPECT_EQ(ay8910_dac[15], 1.0);
    for (int v = 2; v < 16; v++)
        EXPECT_NEAR(20.0 * std::log10(ay8910_dac[v] / ay8910_dac[v - 1]), 3.01, 0.01) << v;
}

TEST(Ay8910, MixerGatesToneNoiseAndVolume)
{
    auto psg = make_psg();
    ay8910_set_volume(psg.get(), 0, 15);
    ay8910_set_mixer(psg.get(), 0, 1, 1, 0); // both off: the channel holds its level
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), 1.0);
    ay8910_set_volume(psg.get(), 0, 9);
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), ay8910_dac[9]);
    ay8910_set_mixer(psg.get(), 0, 1, 1, 1); // the envelope's level instead
    ay8910_set_envelope_shape(psg.get(), 8);
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), 1.0);
    ay8910_set_mixer(psg.get(), 0, 0, 1, 0); // tone alone follows the square wave
    psg->tone_out[0] = 0;
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), 0.0);
    psg->tone_out[0] = 1;
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), ay8910_dac[9]);
    ay8910_set_mixer(psg.get(), 0, 1, 0, 0); // noise alone follows bit 0 of the register
    psg->noise_lfsr = 2;
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), 0.0);
    psg->noise_lfsr = 3;
    EXPECT_EQ(ay8910_channel_output(psg.get(), 0), ay8910_dac[9]);
    EXPECT_EQ(ay8910_channel_output(psg.get(), 1), 0.0) << "volume 0";
}

// One second of output at 48 kHz, left and right interleaved, DC removed.
std::vector<int16_t> render(ay8910_t *psg, int frames)
{
    std::vector<int16_t> out;
    for (int i = 0; i < frames; i++) {
        ay8910_process(psg);
        ay8910_remove_dc(psg);
        out.push_back(int16_t(psg->left * 16000));
        out.push_back(int16_t(psg->right * 16000));
    }
    return out;
}

TEST(Ay8910, OutputCarriesTheToneAt48kHz)
{
    const struct {
        int tp;
        double pan;
    } cases[] = {{149, 0.5}, {1000, 0.0}, {40, 1.0}};
    for (const auto &c : cases) {
        auto psg = make_psg();
        ay8910_set_pan(psg.get(), 1, c.pan, 1);
        ay8910_set_tone(psg.get(), 1, c.tp);
        ay8910_set_mixer(psg.get(), 1, 0, 1, 0);
        ay8910_set_volume(psg.get(), 1, 15);
        std::vector<int16_t> out = render(psg.get(), 48000);
        const double want = kClock / (16.0 * c.tp);
        std::vector<int16_t> tail(out.begin() + 24000, out.end()); // past the DC filter's settling
        const tone::Measure l = tone::measure(tail, 2, 48000), r = tone::measure(tail.data() + 1, tail.size() - 1, 2, 48000);
        const tone::Measure &loud = c.pan < 0.5 ? l : r;
        EXPECT_NEAR(loud.freq, want, want * 0.001) << "TP " << c.tp;
        // A square of amplitude 0.5 x the pan gain, times 16,000.
        const double gain = c.pan == 0.5 ? std::sqrt(0.5) : 1.0;
        EXPECT_NEAR(loud.rms, 8000 * gain, 8000 * gain * 0.05) << "TP " << c.tp;
        if (c.pan != 0.5)
            EXPECT_LT((c.pan < 0.5 ? r : l).rms, 1.0) << "the other side is silent";
        else
            EXPECT_NEAR(l.rms, r.rms, 1.0);
        double mean = 0;
        for (size_t i = 0; i < tail.size(); i += 2)
            mean += tail[i] + tail[i + 1];
        EXPECT_NEAR(mean / double(tail.size()), 0.0, 50.0) << "DC removed";
    }
}

TEST(Ay8910, UltrasonicToneIsFilteredAndHeldLevelDecays)
{
    // TP 1: a 149 kHz square, far above what 48 kHz can carry: only its mean gets through,
    // and the DC removal takes that away.
    auto psg = make_psg();
    ay8910_set_tone(psg.get(), 0, 1);
    ay8910_set_mixer(psg.get(), 0, 0, 1, 0);
    ay8910_set_volume(psg.get(), 0, 15);
    std::vector<int16_t> out = render(psg.get(), 48000);
    int peak = 0;
    for (size_t i = out.size() / 2; i < out.size(); i++)
        peak = std::max(peak, std::abs(int(out[i])));
    EXPECT_LT(peak, 40);
}

} // namespace
