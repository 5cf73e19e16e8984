// SN76489 / NCR 8496: register decoding, tone periods and levels in the 48 kHz output, the noise
// shift register's sequences, the chip flavours' differences and the mute gate.
#include "sound/snd_sn76489.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/io.h"
#include "sound/snd_speaker.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

constexpr int CLOCK = 3579545;

class Sn76489 : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        sound_pos_global = 0;
    }
    void TearDown() override { sound_pos_global = 0; }

    sn76489_t *make(int type, int clock = CLOCK)
    {
        io_init(); // the previous chip's port handler goes with it
        sound_reset();
        chip = std::make_unique<sn76489_t>();
        std::memset(chip.get(), 0, sizeof(sn76489_t));
        sn76489_init(chip.get(), 0xC0, 8, type, clock);
        return chip.get();
    }
    static void write(uint8_t v) { outb(0xC0, v); }
    // Silences all four channels.
    static void silence()
    {
        for (uint8_t v : {0x9F, 0xBF, 0xDF, 0xFF})
            write(v);
    }

    // Renders n samples from the start of a block and returns them.
    std::vector<int16_t> render(int n)
    {
        chip->pos = 0;
        sound_pos_global = n;
        sn76489_update(chip.get());
        sound_pos_global = 0;
        return std::vector<int16_t>(chip->buffer, chip->buffer + n);
    }

    // Successive noise shift-register values, stepping the chip sample by sample.
    std::vector<int32_t> shift_steps(int steps)
    {
        std::vector<int32_t> seen;
        while ((int)seen.size() < steps) {
            int32_t before = chip->shift;
            chip->pos = 0;
            sound_pos_global = 1;
            sn76489_update(chip.get());
            if (chip->shift != before)
                seen.push_back(chip->shift);
        }
        sound_pos_global = 0;
        return seen;
    }

    std::unique_ptr<sn76489_t> chip;
};

// Samples per half period, from the first to the last sign change (the first half period
// starts at the counter's random phase).
double half_period(const std::vector<int16_t> &s)
{
    int first = -1, last = -1, n = 0;
    for (size_t i = 1; i < s.size(); i++)
        if ((s[i] > 0) != (s[i - 1] > 0)) {
            if (first < 0)
                first = (int)i;
            last = (int)i;
            n++;
        }
    return n > 1 ? (double)(last - first) / (n - 1) : 0.0;
}

TEST_F(Sn76489, PowerOnState)
{
    sn76489_t *sn = make(0);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(sn->freq[c], 1023 * 64);
        EXPECT_EQ(sn->count[c] % 64, 0);
        EXPECT_LE(sn->count[c], 0xFFFF);
    }
    EXPECT_EQ(sn->vol[0], 0);
    EXPECT_EQ(sn->vol[1], 8);
    EXPECT_EQ(sn->shift, 0x4000);
    EXPECT_EQ(sn->noise, 3);
    EXPECT_DOUBLE_EQ(sn->psgconst, 1.1652164713541666);
    // Three channels at divider 1023 and volume 8 play until silenced.
    std::vector<int16_t> s = render(4800);
    int nonzero = 0;
    for (int16_t v : s)
        nonzero += v != 0;
    EXPECT_GT(nonzero, 4000);
    EXPECT_EQ(inb(0xC0), 0xFF) << "the chip cannot be read";
}

TEST_F(Sn76489, LatchAndDataBytesBuildTheDivider)
{
    sn76489_t *sn = make(0);
    write(0x80 | 0x5);
    write(0x2A); // tone channel 0: (0x2A << 4) | 5
    EXPECT_EQ(sn->freq[3], ((0x2A << 4) | 0x5) * 64);
    write(0x80 | 0x9); // a latch alone keeps the high bits
    EXPECT_EQ(sn->freq[3], ((0x2A << 4) | 0x9) * 64);
    write(0x90 | 0x3); // volume latch: data bytes still go to tone channel 0
    EXPECT_EQ(sn->vol[3], 12);
    write(0x7F); // 7 bits stored, 10 used
    EXPECT_EQ(sn->freqhi[3], 0x7F);
    EXPECT_EQ(sn->freq[3], ((0x3F << 4) | 0x9) * 64);

    write(0xA0 | 0x1);
    write(0x01);
    EXPECT_EQ(sn->freq[2], 0x11 * 64);
    write(0xC0 | 0x0);
    write(0x00); // divider 0 plays as 1024
    EXPECT_EQ(sn->freq[1], 1024 * 64);
}

TEST_F(Sn76489, DataByteBeforeAnyLatchSetsTheNoisePeriod)
{
    sn76489_t *sn = make(0);
    write(0x12);
    EXPECT_EQ(sn->freq[0], (0x12 << 4) * 64);
}

TEST_F(Sn76489, ToneSquareWaveFrequency)
{
    // clock / (32 x D): dividers chosen for whole numbers of samples per period.
    const struct {
        int clock, divider;
    } cases[] = {{CLOCK, 233}, {CLOCK, 466}, {CLOCK, 100}, {4000000, 250}};
    for (const auto &c : cases) {
        make(0, c.clock);
        silence();
        write(0x80 | (c.divider & 0xF));
        write(c.divider >> 4);
        write(0x90); // attenuation 0
        std::vector<int16_t> s = render(4800);
        double hz = (double)c.clock / (32.0 * c.divider);
        double expected = 48000.0 / hz / 2;
        EXPECT_NEAR(half_period(s), expected, expected * 0.005) << c.clock << "/" << c.divider;
        for (int16_t v : s)
            ASSERT_TRUE(v == 1905 || v == -1905) << v;
    }
}

TEST_F(Sn76489, VolumeLevels)
{
    // Divider 1 plays a constant positive level whose loudness follows the attenuation.
    const struct {
        int attenuation, level;
    } cases[] = {{0, 1905}, {1, 1513}, {2, 1201}, {6, 478}, {14, 75}, {15, 0}};
    for (const auto &c : cases) {
        make(0);
        silence();
        write(0xC1);
        write(0x00);
        write(0xD0 | c.attenuation);
        std::vector<int16_t> s = render(100);
        EXPECT_EQ(s[0], c.level) << "attenuation " << c.attenuation;
        EXPECT_EQ(s[99], c.level) << "attenuation " << c.attenuation;
    }
}

TEST_F(Sn76489, NoiseLevelIsTwiceAToneChannel)
{
    make(0);
    silence();
    write(0xE4); // white noise, rate 0
    write(0xF0);
    std::vector<int16_t> s = render(4800);
    int zero = 0, loud = 0;
    for (int16_t v : s) {
        ASSERT_TRUE(v == 0 || v == 3810) << v;
        (v ? loud : zero)++;
    }
    EXPECT_GT(zero, 1000);
    EXPECT_GT(loud, 1000);
}

TEST_F(Sn76489, NoiseSequencesRepeat)
{
    make(0);
    write(0xE0); // periodic, rate 0
    std::vector<int32_t> periodic = shift_steps(30);
    EXPECT_EQ(periodic[14], 0x4000);
    EXPECT_EQ(periodic[29], 0x4000);
    for (int i = 0; i < 14; i++)
        EXPECT_NE(periodic[i], 0x4000);

    write(0xE4); // white, rate 0
    std::vector<int32_t> white = shift_steps(32767);
    EXPECT_EQ(white[32766], 0x4000);
    int early = 0;
    for (int i = 0; i < 32766; i++)
        early += white[i] == 0x4000;
    EXPECT_EQ(early, 0);
}

TEST_F(Sn76489, NoiseRateSteps)
{
    // Shift steps per second: clock / (512 << rate).
    for (int rate = 0; rate < 3; rate++) {
        make(0);
        write(0xE4 | rate);
        int steps = 0;
        for (int i = 0; i < 4800; i++) {
            int32_t before = chip->shift;
            chip->pos = 0;
            sound_pos_global = 1;
            sn76489_update(chip.get());
            steps += chip->shift != before;
        }
        sound_pos_global = 0;
        double expected = CLOCK / (512.0 * (1 << rate)) * 0.1;
        EXPECT_NEAR(steps, expected, expected * 0.01 + 1) << "rate " << rate;
    }
}

TEST_F(Sn76489, NoiseControlRewriteDiffersBetweenChips)
{
    const struct {
        int type;
        bool restarts_on_same, data_after_latch_counts;
    } cases[] = {{0, true, true}, {1, false, false}, {2, false, false}};
    for (const auto &c : cases) {
        sn76489_t *sn = make(c.type);
        write(0xE4);
        shift_steps(5);
        ASSERT_NE(sn->shift, 0x4000);
        write(0xE4); // the same value again
        EXPECT_EQ(sn->shift == 0x4000, c.restarts_on_same) << "type " << c.type;
        write(0xE0); // white to periodic always restarts
        EXPECT_EQ(sn->shift, 0x4000) << "type " << c.type;
        shift_steps(3);
        write(0x05); // data byte after a noise latch
        EXPECT_EQ(sn->noise == 0x05, c.data_after_latch_counts) << "type " << c.type;
        EXPECT_EQ(sn->shift == 0x4000, c.data_after_latch_counts) << "type " << c.type;
    }
}

TEST_F(Sn76489, NoiseRate3FollowsToneChannel2)
{
    sn76489_t *sn = make(0);
    write(0xC0 | 0x4);
    write(0x10);
    write(0xE3); // periodic noise at tone channel 2's rate
    EXPECT_EQ(sn->freq[0], ((0x10 << 4) | 4) * 64);
    write(0xC0 | 0x8); // a latch alone: the noise keeps the old period
    EXPECT_EQ(sn->freq[0], ((0x10 << 4) | 4) * 64);
    write(0x20); // a data byte carries the new period over at once
    EXPECT_EQ(sn->freq[0], ((0x20 << 4) | 8) * 64);
}

TEST_F(Sn76489, ExtraDivideWidensDividers)
{
    sn76489_t *sn = make(2);
    sn74689_set_extra_divide(sn, 1);
    write(0x80 | 0xF);
    write(0x7F);
    EXPECT_EQ(sn->freq[3], 0x7FF * 64);
    write(0x80);
    write(0x00);
    EXPECT_EQ(sn->freq[3], 2048 * 64);
    sn74689_set_extra_divide(sn, 0);
    EXPECT_EQ(sn->freq[3], 2048 * 64) << "stored periods stay until the next write";
    write(0x80 | 0xF);
    write(0x7F);
    EXPECT_EQ(sn->freq[3], 0x3FF * 64);
}

TEST_F(Sn76489, WritesRenderUpToTheCurrentSample)
{
    sn76489_t *sn = make(0);
    silence();
    write(0xC1);
    write(0x00); // constant level on tone channel 2 ...
    sn->pos = 0;
    sound_pos_global = 100;
    write(0xD0); // ... switched on at sample 100
    EXPECT_EQ(sn->pos, 100);
    EXPECT_EQ(sn->buffer[99], 0);
    std::vector<int32_t> mix(2 * 200, 0);
    sound_pos_global = 200;
    sn76489_get_buffer(mix.data(), 200, sn);
    EXPECT_EQ(sn->pos, 0);
    EXPECT_EQ(mix[2 * 99], 0);
    EXPECT_EQ(mix[2 * 100], 1905);
    EXPECT_EQ(mix[2 * 100 + 1], 1905);
}

TEST_F(Sn76489, MutedChipRunsOnButAddsNothing)
{
    sn76489_t *sn = make(0);
    sn76489_mute = 1;
    int32_t count = sn->count[1];
    std::vector<int32_t> mix(2 * 480, 0);
    sound_pos_global = 480;
    sn76489_get_buffer(mix.data(), 480, sn);
    for (int32_t v : mix)
        ASSERT_EQ(v, 0);
    EXPECT_NE(sn->count[1], count);
    EXPECT_EQ(sn->pos, 0);
    sn76489_mute = 0;
}

TEST_F(Sn76489, DevicesSitAtC0)
{
    for (const device_t *d : {&sn76489_device, &ncr8496_device}) {
        auto *sn = static_cast<sn76489_t *>(d->init(d));
        ASSERT_NE(sn, nullptr);
        EXPECT_EQ(sn->type, d == &ncr8496_device ? 1 : 0);
        outb(0xC7, 0x8F);
        EXPECT_EQ(sn->freqlo[3], 0xF);
        EXPECT_EQ(sound_handlers[sound_handlers_num - 1].priv, sn);
        d->close(sn);
        io_init();
        sound_reset();
    }
}

} // namespace
