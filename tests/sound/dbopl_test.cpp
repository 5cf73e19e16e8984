// DBOPL: tables, set-up constants, register decoding, tones, envelopes, 4-op and stereo
// routing, rhythm mode and waveform selection.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sound/snd_dbopl.h"

namespace {

using DBOPL::Chip;
using DBOPL::Operator;

constexpr double NATIVE = 14318180.0 / 288.0;

std::unique_ptr<Chip> make_chip(int stereo)
{
    DBOPL::InitTables();
    auto chip = std::make_unique<Chip>();
    chip->Setup(48000, stereo);
    return chip;
}

// Channel 0 with a silent modulator (attack rate 0) and a full-volume carrier that attacks at
// once and holds (no decay, no release).
void carrier_tone(Chip &c, unsigned fnum, unsigned block, unsigned mult, uint8_t c0 = 0x01)
{
    c.WriteReg(0x20, 0x01);
    c.WriteReg(0x40, 0x3f);
    c.WriteReg(0x60, 0x00);
    c.WriteReg(0x23, (uint8_t)(0x20 | mult)); // sustained tone
    c.WriteReg(0x43, 0x00);
    c.WriteReg(0x63, 0xf0);
    c.WriteReg(0x83, 0x00);
    c.WriteReg(0xc0, c0);
    c.WriteReg(0xa0, (uint8_t)fnum);
    c.WriteReg(0xb0, (uint8_t)(0x20 | (block << 2) | (fnum >> 8)));
}

std::vector<int32_t> mono(Chip &c, int n)
{
    std::vector<int32_t> out(n);
    c.GenerateBlock2((uint32_t)n, out.data());
    return out;
}

std::vector<int32_t> stereo(Chip &c, int n)
{
    std::vector<int32_t> out(n * 2);
    c.GenerateBlock3((uint32_t)n, out.data());
    return out;
}

// Rising zero crossings of every step-th value from offset.
int rising(const std::vector<int32_t> &v, int step = 1, int offset = 0)
{
    int n = 0;
    for (size_t i = offset + step; i < v.size(); i += step)
        if (v[i - step] < 0 && v[i] >= 0)
            n++;
    return n;
}

bool any_nonzero(const std::vector<int32_t> &v, int step = 1, int offset = 0)
{
    for (size_t i = offset; i < v.size(); i += step)
        if (v[i])
            return true;
    return false;
}

} // namespace

TEST(DboplTables, KnownValues)
{
    DBOPL::InitTables();
    EXPECT_EQ(DBOPL::MulTable[0], 65359);
    EXPECT_EQ(DBOPL::MulTable[32], 32679);
    EXPECT_EQ(DBOPL::MulTable[383], 16);
    EXPECT_EQ(DBOPL::WaveTable[512], 12);
    EXPECT_EQ(DBOPL::WaveTable[768], 4083);
    EXPECT_EQ(DBOPL::WaveTable[0], -12);
    EXPECT_EQ(DBOPL::WaveTable[1792], 4074);
    EXPECT_EQ(DBOPL::WaveTable[1791], -4074);
    EXPECT_EQ(DBOPL::WaveTable[1024], -12); // silent filler
    static const uint8_t block7[16] = {0, 96, 128, 148, 160, 176, 180, 184, 192, 200, 204, 208, 212, 216, 220, 224};
    static const uint8_t block3[16] = {0, 0, 0, 20, 32, 48, 52, 56, 64, 72, 76, 80, 84, 88, 92, 96};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(DBOPL::KslTable[7 * 16 + i], block7[i]) << i;
        EXPECT_EQ(DBOPL::KslTable[3 * 16 + i], block3[i]) << i;
        EXPECT_EQ(DBOPL::KslTable[i], 0) << i;
    }
    EXPECT_EQ(DBOPL::TremoloTable[25], 25);
    EXPECT_EQ(DBOPL::TremoloTable[26], 25);
    EXPECT_EQ(DBOPL::TremoloTable[51], 0);

    // A second call changes nothing.
    int16_t before = DBOPL::WaveTable[2600];
    DBOPL::WaveTable[2600] = 1;
    DBOPL::InitTables();
    EXPECT_EQ(DBOPL::WaveTable[2600], 1);
    DBOPL::WaveTable[2600] = before;
}

TEST(DboplSetup, RateConstantsAt48k)
{
    auto c = make_chip(0);
    EXPECT_EQ(c->lfo_add, 4242u);
    EXPECT_EQ(c->noise_add, 4242u);
    EXPECT_EQ(c->freq_mul[0], 2121u);
    EXPECT_EQ(c->freq_mul[1], 4242u);
    EXPECT_EQ(c->freq_mul[15], 2121u * 30);
    EXPECT_EQ(c->linear_rates[0], 2121u);
    EXPECT_EQ(c->attack_rates[0], 2152u);
    // From index 32 on the 32-bit correction wraps and the first guess stays.
    EXPECT_EQ(c->attack_rates[40], (uint32_t)((4 << 19) * (NATIVE / 48000.0)));
    EXPECT_EQ(c->attack_rates[61], (uint32_t)((32 << 21) * (NATIVE / 48000.0)));
    for (int i = 62; i < 76; i++)
        EXPECT_EQ(c->attack_rates[i], 8u << 24) << i;
    // Set-up ends in OPL2 mode with every key released.
    EXPECT_EQ(c->opl3_active, 0);
    for (auto &ch : c->chan)
        for (auto &op : ch.op)
            EXPECT_EQ(op.key_on, 0);
}

TEST(DboplRegisters, AddressPorts)
{
    auto c = make_chip(1);
    EXPECT_EQ(c->WriteAddr(0, 0x05), 0x05u);
    EXPECT_EQ(c->WriteAddr(2, 0x05), 0x105u); // reachable to switch OPL3 mode on
    EXPECT_EQ(c->WriteAddr(2, 0x06), 0x06u);
    EXPECT_EQ(c->WriteAddr(1, 0x06), 0u);
    c->WriteReg(0x105, 0x01);
    EXPECT_EQ(c->opl3_active, 0xff);
    EXPECT_EQ(c->WriteAddr(2, 0x06), 0x106u);
}

TEST(DboplRegisters, OperatorAndChannelMaps)
{
    DBOPL::InitTables();
    // Register channel 3 is internal channel 1, register channel 1 is internal channel 2.
    EXPECT_EQ(DBOPL::ChanOffsetTable[0], 0);
    EXPECT_EQ(DBOPL::ChanOffsetTable[3], 1);
    EXPECT_EQ(DBOPL::ChanOffsetTable[1], 2);
    EXPECT_EQ(DBOPL::ChanOffsetTable[6], 6);
    EXPECT_EQ(DBOPL::ChanOffsetTable[16 + 4], 9 + 3);
    for (int c = 9; c < 16; c++)
        EXPECT_EQ(DBOPL::ChanOffsetTable[c], -1) << c;
    for (int o : {0x06, 0x07, 0x0e, 0x0f, 0x16, 0x17, 0x18, 0x1d, 0x1f})
        EXPECT_EQ(DBOPL::OpOffsetTable[o], -1) << o;
    EXPECT_EQ(DBOPL::OpOffsetTable[0x03], 0 * 2 + 1);  // channel 0 operator 1
    EXPECT_EQ(DBOPL::OpOffsetTable[0x08], 1 * 2 + 0);  // channel 3 operator 0
    EXPECT_EQ(DBOPL::OpOffsetTable[0x15], 8 * 2 + 1);  // channel 8 operator 1
    EXPECT_EQ(DBOPL::OpOffsetTable[32 + 0x15], 17 * 2 + 1);

    auto c = make_chip(1);
    c->WriteReg(0x48, 0x15);
    EXPECT_EQ(c->chan[1].op[0].reg40, 0x15);
    c->WriteReg(0x46, 0x15); // no operator: nothing changes anywhere
    for (int ch = 0; ch < 18; ch++)
        for (int o = 0; o < 2; o++)
            if (!(ch == 1 && o == 0))
                EXPECT_EQ(c->chan[ch].op[o].reg40, 0) << ch << o;
}

TEST(DboplRegisters, FourOpEnableBitsAndSustainLevel)
{
    DBOPL::InitTables();
    auto c = std::make_unique<Chip>();
    c->WriteReg(0x104, 0x00);
    EXPECT_EQ(c->reg104, 0x00);
    c->WriteReg(0x104, 0x01);
    EXPECT_EQ(c->reg104, 0x81);

    auto d = make_chip(0);
    d->WriteReg(0x83, 0xf0);
    EXPECT_EQ(d->chan[0].op[1].sustain_level, 496);
    d->WriteReg(0x83, 0x70);
    EXPECT_EQ(d->chan[0].op[1].sustain_level, 112);
}

TEST(DboplRegisters, RhythmModeSwitchesChannelSix)
{
    auto c = make_chip(0);
    c->WriteReg(0xbd, 0x20);
    for (int ch : {6, 7, 8})
        for (auto &op : c->chan[ch].op)
            EXPECT_EQ(op.key_on, 0);
    EXPECT_TRUE(c->chan[6].synth_handler == &DBOPL::Channel::BlockTemplate<DBOPL::sm2Percussion>);
    c->WriteReg(0xbd, 0x3f);
    for (int ch : {6, 7, 8})
        for (auto &op : c->chan[ch].op)
            EXPECT_EQ(op.key_on, 2);
    c->WriteReg(0xbd, 0x00);
    for (int ch : {6, 7, 8})
        for (auto &op : c->chan[ch].op)
            EXPECT_EQ(op.key_on, 0);
    EXPECT_TRUE(c->chan[6].synth_handler == &DBOPL::Channel::BlockTemplate<DBOPL::sm2FM>);
}

// A carrier sine at the chip's nominal frequency F x 49,716 x mult / 2^(20 - block).
struct ToneCase {
    unsigned fnum, block, mult;
};

class DboplTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(DboplTone, PeriodMatchesNominalFrequency)
{
    const ToneCase t = GetParam();
    auto c = make_chip(0);
    carrier_tone(*c, t.fnum, t.block, t.mult);
    const int frames = 48000;
    auto out = mono(*c, frames);
    double mult = t.mult ? t.mult : 0.5;
    double expected = t.fnum * NATIVE * mult / std::pow(2.0, 20 - t.block);
    int crossings = rising(out);
    EXPECT_NEAR(crossings, expected, 1.0 + expected * 0.001) << expected;
}

INSTANTIATE_TEST_SUITE_P(Tones, DboplTone,
                         ::testing::Values(ToneCase{0x241, 4, 1}, // about 440 Hz
                                           ToneCase{0x16b, 3, 1}, ToneCase{0x200, 5, 2},
                                           ToneCase{0x155, 2, 0}, ToneCase{0x3ff, 6, 1},
                                           ToneCase{0x100, 1, 15}));

TEST(DboplEnvelope, AttackTakesTheChipsTime)
{
    // Attack rate 4, key-scale offset 0: 69 << 8 native samples on the chip.
    auto c = make_chip(0);
    carrier_tone(*c, 0x100, 0, 1);
    c->WriteReg(0xb0, 0x00);
    c->WriteReg(0x63, 0x40);
    c->WriteReg(0xb0, 0x21);
    const Operator &op = c->chan[0].op[1];
    int32_t out[1];
    int n = 0;
    while (op.volume > 0 && n < 100000) {
        c->GenerateBlock2(1, out);
        n++;
    }
    double target = (69 << 8) / (NATIVE / 48000.0);
    EXPECT_NEAR(n, target, target * 0.01);
    // The attack ends with the next step below zero; decay follows.
    while (op.state == Operator::ATTACK && n < 100000) {
        c->GenerateBlock2(1, out);
        n++;
    }
    EXPECT_EQ(op.state, Operator::DECAY);
    EXPECT_EQ(op.volume, 0);
}

TEST(DboplEnvelope, AttackRateExtremes)
{
    auto c = make_chip(0);
    carrier_tone(*c, 0x200, 4, 1);
    // Attack rate 15 with key scaling on (block 4 gives key code >= 2): full volume in one sample.
    c->WriteReg(0xb0, 0x00);
    c->WriteReg(0x23, 0x31);
    c->WriteReg(0xb0, 0x32);
    EXPECT_GE(c->chan[0].op[1].ksr, 2);
    int32_t out[1];
    c->GenerateBlock2(1, out);
    EXPECT_EQ(c->chan[0].op[1].volume, 0);

    // Attack rate 0 never leaves 511 ...
    auto d = make_chip(0);
    carrier_tone(*d, 0x200, 4, 1);
    d->WriteReg(0xb0, 0x00);
    d->WriteReg(0x63, 0x0f);
    d->WriteReg(0xb0, 0x32);
    auto v = mono(*d, 20000);
    EXPECT_EQ(d->chan[0].op[1].volume, 511);
    EXPECT_FALSE(any_nonzero(v));
    // ... but a key-on does not reset the envelope: after a held note it starts loud.
    c->WriteReg(0xb0, 0x00);
    c->WriteReg(0x63, 0x0f);
    c->WriteReg(0xb0, 0x32);
    EXPECT_TRUE(any_nonzero(mono(*c, 100)));
}

TEST(DboplEnvelope, DecayToSustainThenHoldOrRelease)
{
    // Decay rate 4 moves one level step per 2^24 / (4 << 13 x scale) samples.
    auto c = make_chip(0);
    carrier_tone(*c, 0x100, 0, 1);
    c->WriteReg(0xb0, 0x00);
    c->WriteReg(0x63, 0xf4);
    c->WriteReg(0x83, 0x40); // sustain level 64, no release
    c->WriteReg(0xb0, 0x21);
    const Operator &op = c->chan[0].op[1];
    double per_step = (1 << 24) / (32768.0 * NATIVE / 48000.0);
    mono(*c, 10000);
    EXPECT_NEAR(op.volume, 10000 / per_step, 1.0);
    EXPECT_EQ(op.state, Operator::DECAY);
    mono(*c, (int)(60 * per_step));
    EXPECT_EQ(op.state, Operator::SUSTAIN);
    EXPECT_EQ(op.volume, 64);

    // Sustained tone (20h bit 5) holds; without it sustain falls at the release rate.
    c->WriteReg(0x83, 0x48);
    mono(*c, 5000);
    EXPECT_EQ(op.volume, 64);
    c->WriteReg(0x23, 0x01);
    mono(*c, 5000);
    EXPECT_GT(op.volume, 64);
}

TEST(DboplEnvelope, KeyOffReleasesToSilence)
{
    // Release rate 8 at key code 0: one step per 2^24 / (4 << 17 x scale) samples, 511 to off.
    auto c = make_chip(0);
    carrier_tone(*c, 0x100, 0, 1);
    c->WriteReg(0x83, 0x08);
    mono(*c, 100);
    const Operator &op = c->chan[0].op[1];
    ASSERT_EQ(op.volume, 0);
    c->WriteReg(0xb0, 0x01); // key off, same frequency
    EXPECT_EQ(op.state, Operator::RELEASE);
    double per_step = (1 << 24) / (524288.0 * NATIVE / 48000.0);
    int expect_off = (int)(511 * per_step);
    auto early = mono(*c, expect_off - 200);
    EXPECT_EQ(op.state, Operator::RELEASE);
    EXPECT_TRUE(any_nonzero(early));
    mono(*c, 400);
    EXPECT_EQ(op.state, Operator::OFF);
    EXPECT_EQ(op.volume, 511);
    EXPECT_FALSE(any_nonzero(mono(*c, 1000)));
}

TEST(DboplChannel, SilentCarrierClearsFeedbackHistory)
{
    auto c = make_chip(0);
    c->chan[0].old[0] = 100;
    c->chan[0].old[1] = -50;
    auto v = mono(*c, 64);
    EXPECT_FALSE(any_nonzero(v));
    EXPECT_EQ(c->chan[0].old[0], 0);
    EXPECT_EQ(c->chan[0].old[1], 0);
}

TEST(DboplWaveform, SelectionNeedsEnableAndOpl3ForHighForms)
{
    auto c = make_chip(1);
    carrier_tone(*c, 0x200, 4, 1);
    // Waveform 1 (half sine) without 01h bit 5: stays a sine.
    c->WriteReg(0xe3, 0x01);
    auto v = stereo(*c, 2000);
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](int32_t s) { return s < -1000; }));
    // With 01h bit 5 a newly written waveform takes effect: no negative half.
    c->WriteReg(0x01, 0x20);
    c->WriteReg(0xe3, 0x00);
    c->WriteReg(0xe3, 0x01);
    v = stereo(*c, 2000);
    EXPECT_FALSE(std::any_of(v.begin(), v.end(), [](int32_t s) { return s < -100; }));
    // Waveform 6 in OPL2 mode is masked to 2 (absolute sine); in OPL3 mode it is a square.
    c->WriteReg(0xe3, 0x06);
    EXPECT_EQ(c->chan[0].op[1].wave_mask, 511u);
    c->WriteReg(0x105, 0x01);
    EXPECT_EQ(c->chan[0].op[1].wave_mask, 511u); // not re-masked by the mode change
    c->WriteReg(0xe3, 0x00);
    c->WriteReg(0xe3, 0x06);
    EXPECT_EQ(c->chan[0].op[1].wave_mask, 512u);
}

TEST(DboplOpl3, StereoRoutingBits)
{
    struct Case {
        uint8_t c0;
        bool left, right;
    };
    for (Case k : {Case{0x01, false, false}, Case{0x11, true, false}, Case{0x21, false, true},
                   Case{0x31, true, true}}) {
        auto c = make_chip(1);
        c->WriteReg(0x105, 0x01);
        carrier_tone(*c, 0x200, 4, 1, k.c0);
        auto v = stereo(*c, 1000);
        EXPECT_EQ(any_nonzero(v, 2, 0), k.left) << std::hex << (int)k.c0;
        EXPECT_EQ(any_nonzero(v, 2, 1), k.right) << std::hex << (int)k.c0;
    }
    // An OPL3 chip left in OPL2 mode plays on both sides.
    auto c = make_chip(1);
    carrier_tone(*c, 0x200, 4, 1, 0x01);
    auto v = stereo(*c, 1000);
    for (size_t i = 0; i < v.size(); i += 2)
        ASSERT_EQ(v[i], v[i + 1]);
    EXPECT_TRUE(any_nonzero(v));
}

TEST(DboplOpl3, FourOperatorPair)
{
    auto c = make_chip(1);
    c->WriteReg(0x105, 0x01);
    // Only operator D (register channel 3, operator 1 at offset 0Bh) is audible.
    for (uint8_t off : {0x00, 0x03, 0x08}) {
        c->WriteReg(0x60 + off, 0x00);
        c->WriteReg(0x40 + off, 0x3f);
    }
    c->WriteReg(0x2b, 0x21);
    c->WriteReg(0x4b, 0x00);
    c->WriteReg(0x6b, 0xf0);
    c->WriteReg(0x8b, 0x00);
    c->WriteReg(0xc3, 0x00);
    c->WriteReg(0x104, 0x01);
    c->WriteReg(0xc0, 0x30); // mode A -> B -> C -> D, both sides
    EXPECT_TRUE(c->chan[0].synth_handler == &DBOPL::Channel::BlockTemplate<DBOPL::sm3FMFM>);
    // Frequency and key writes to the second channel of the pair are ignored ...
    c->WriteReg(0xa3, 0x55);
    c->WriteReg(0xb3, 0x31);
    EXPECT_EQ(c->chan[1].op[1].key_on, 0);
    // ... the first channel's tune and key both.
    c->WriteReg(0xa0, 0x41);
    c->WriteReg(0xb0, 0x32);
    EXPECT_EQ(c->chan[1].op[1].key_on, 1);
    EXPECT_EQ(c->chan[1].chan_data, c->chan[0].chan_data);
    auto v = stereo(*c, 48000);
    double expected = 0x241 * NATIVE / std::pow(2.0, 20 - 4);
    EXPECT_NEAR(rising(v, 2, 0), expected, 1.0 + expected * 0.001);
    EXPECT_NEAR(rising(v, 2, 1), expected, 1.0 + expected * 0.001);

    // With the pair disabled channel 0's key reaches only its own two operators.
    c->WriteReg(0xb0, 0x12);
    EXPECT_EQ(c->chan[1].op[1].key_on, 0);
    c->WriteReg(0x104, 0x00);
    c->WriteReg(0xb0, 0x32);
    EXPECT_EQ(c->chan[0].op[1].key_on, 1);
    EXPECT_EQ(c->chan[1].op[1].key_on, 0);
}

TEST(DboplRhythm, OnlyEnabledDrumsSound)
{
    // Every rhythm operator audible at once; channels 7 and 8 also keyed as melody.
    auto setup = [](Chip &c) {
        for (uint8_t off : {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}) {
            c.WriteReg(0x20 + off, 0x21);
            c.WriteReg(0x40 + off, 0x00);
            c.WriteReg(0x60 + off, 0xf0);
            c.WriteReg(0x80 + off, 0x0f);
        }
        for (int ch = 6; ch < 9; ch++) {
            c.WriteReg(0xa0 + ch, 0x41);
            c.WriteReg(0xc0 + ch, 0x01);
        }
    };
    struct Drum {
        uint8_t bit;
        int chan, op; // the operators the bit keys (bass drum keys both of channel 6)
    };
    for (Drum d : {Drum{0x10, 6, -1}, Drum{0x08, 7, 1}, Drum{0x04, 8, 0}, Drum{0x02, 8, 1},
                   Drum{0x01, 7, 0}}) {
        auto c = make_chip(0);
        setup(*c);
        c->WriteReg(0xbd, 0x20);
        EXPECT_FALSE(any_nonzero(mono(*c, 2000))) << (int)d.bit;
        c->WriteReg(0xbd, (uint8_t)(0x20 | d.bit));
        for (int ch = 6; ch < 9; ch++)
            for (int o = 0; o < 2; o++) {
                bool keyed = ch == d.chan && (d.op < 0 || d.op == o);
                EXPECT_EQ(c->chan[ch].op[o].key_on != 0, keyed) << (int)d.bit << ch << o;
            }
        EXPECT_TRUE(any_nonzero(mono(*c, 2000))) << (int)d.bit;
    }

    // In rhythm mode channel 7's melodic key plays its operators as hi-hat and snare.
    auto c = make_chip(0);
    setup(*c);
    c->WriteReg(0xbd, 0x20);
    c->WriteReg(0xb7, 0x32);
    auto ref = make_chip(0);
    setup(*ref);
    ref->WriteReg(0xbd, 0x29);
    ref->WriteReg(0xa7, 0x41);
    ref->WriteReg(0xb7, 0x12);
    EXPECT_EQ(mono(*c, 4000), mono(*ref, 4000));
    // Leaving rhythm mode restores channel 6's own block mode.
    c->WriteReg(0xbd, 0x00);
    EXPECT_TRUE(c->chan[6].synth_handler == &DBOPL::Channel::BlockTemplate<DBOPL::sm2AM>);
}

TEST(DboplRhythm, StereoChipWritesBothSides)
{
    auto c = make_chip(1);
    c->WriteReg(0x32, 0x21);
    c->WriteReg(0x52, 0x00);
    c->WriteReg(0x72, 0xf0);
    c->WriteReg(0xa8, 0x41);
    c->WriteReg(0xbd, 0x24); // tom-tom
    EXPECT_TRUE(c->chan[6].synth_handler == &DBOPL::Channel::BlockTemplate<DBOPL::sm3Percussion>);
    auto v = stereo(*c, 2000);
    EXPECT_TRUE(any_nonzero(v));
    for (size_t i = 0; i < v.size(); i += 2)
        ASSERT_EQ(v[i], v[i + 1]);
}

TEST(DboplChip, DeterministicAcrossChips)
{
    auto a = make_chip(0), b = make_chip(0);
    for (Chip *c : {a.get(), b.get()}) {
        carrier_tone(*c, 0x1a5, 5, 3, 0x0e); // FM with feedback
        c->WriteReg(0x20, 0xe2);             // AM, vibrato on the modulator
        c->WriteReg(0x40, 0x10);
        c->WriteReg(0x60, 0xf3);
        c->WriteReg(0xbd, 0xc0);
    }
    EXPECT_EQ(mono(*a, 30000), mono(*b, 30000));
}
