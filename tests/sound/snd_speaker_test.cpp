// The PC speaker: levels of the gate and PIT channel 2, the square wave a PIT count gives at
// 48 kHz, the timing of a level change inside a block, muting and the ring's long-run wrap.
#include "sound/snd_speaker.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/io.h"
#include "core/pit.h"
#include "core/timer.h"
#include "machines/pit_board.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

constexpr double K = 1193182.0 / 48000.0; // timer input clocks per 48 kHz frame
constexpr int BLOCK = 2400;

std::vector<int32_t> tapped; // left channel of every block, as mixed so far

void tap(int32_t *buffer, int len, void *)
{
    for (int i = 0; i < len; i++) {
        EXPECT_EQ(buffer[i * 2], buffer[i * 2 + 1]) << "the speaker is the same on both sides";
        tapped.push_back(buffer[i * 2]);
    }
}

class Speaker : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_buf_len = SOUND_BUF_LEN_DEFAULT;
        sound_update_buf_length();
        sound_pos_global = 0;
        sound_reset();
        pit_board_init();
        speaker_enable = 0;
        speakon = 0;
        speaker_init();
        sound_add_handler(tap, nullptr);
        blocks(4); // the level and filter of an earlier test settle
        tapped.clear();
    }

    static void polls(int n)
    {
        for (int i = 0; i < n; i++)
            fixture_run_ticks((uint32_t)(sound_poll_timer.ts_integer - (uint32_t)tsc));
    }
    // Runs to the end of the current block and then n - 1 more.
    static void blocks(int n)
    {
        for (int i = 0; i < n; i++)
            polls(sound_buf_len_al - sound_pos_global);
    }

    // Opens or closes the gate the way the port 61h handlers do.
    static void gate(int on)
    {
        speaker_update();
        speaker_enable = on;
        pit_set_gate(&pit, 2, on);
    }
    static void program_channel2(int mode, int count)
    {
        outb(0x43, 0x80 | 0x30 | (mode << 1));
        outb(0x42, count & 0xFF);
        outb(0x42, (count >> 8) & 0xFF);
    }

    // Frames between crossings of the midpoint, averaged over the samples given.
    static double half_period(const std::vector<int32_t> &s)
    {
        int first = -1, last = -1, crossings = 0;
        for (size_t i = 1; i < s.size(); i++)
            if ((s[i - 1] < -2560) != (s[i] < -2560)) {
                if (first < 0)
                    first = (int)i;
                last = (int)i;
                crossings++;
            }
        return crossings > 1 ? (double)(last - first) / (crossings - 1) : 0.0;
    }
};

TEST_F(Speaker, GateAndChannelOutputLevels)
{
    const struct {
        int gate, out, level;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, -5120}};
    for (const auto &c : cases) {
        speaker_update();
        speaker_enable = c.gate;
        pit_speaker_timer(c.out, !c.out);
        tapped.clear();
        blocks(4);
        auto [lo, hi] = std::minmax_element(tapped.end() - BLOCK, tapped.end());
        EXPECT_NEAR(*lo, c.level, 1) << "gate " << c.gate << " out " << c.out;
        EXPECT_NEAR(*hi, c.level, 1) << "gate " << c.gate << " out " << c.out;
    }
}

TEST_F(Speaker, SquareWavePeriodFollowsThePitCount)
{
    for (int count : {1193, 2386, 596, 4772}) {
        program_channel2(3, count);
        gate(1);
        blocks(1);
        tapped.clear();
        blocks(2);
        double expected = count / K / 2; // frames per half period
        EXPECT_NEAR(half_period(tapped), expected, expected * 0.02) << "count " << count;
        auto [lo, hi] = std::minmax_element(tapped.begin(), tapped.end());
        EXPECT_LT(*lo, -4820) << "count " << count;
        EXPECT_GT(*hi, -320) << "count " << count;
        gate(0);
        blocks(1);
    }
}

TEST_F(Speaker, LevelChangeLandsAtItsOwnTickInsideTheBlock)
{
    // Gate open with channel 2 in mode 0: the output is low (rest level 0) until the count runs
    // out, then high (driven: level -5120).
    const int at = 1000, count = 12000;
    polls(at);
    program_channel2(0, count);
    gate(1);
    blocks(1);
    ASSERT_EQ(tapped.size(), (size_t)BLOCK);
    int crossing = -1;
    for (int i = 0; i < BLOCK && crossing < 0; i++)
        if (tapped[i] < -2560)
            crossing = i;
    double expected = at + count / K;
    EXPECT_GE(crossing, (int)expected);
    EXPECT_LE(crossing, (int)expected + 4); // the low-pass takes a few frames to half-way
    EXPECT_NEAR(tapped[at - 1], 0, 2);
    EXPECT_NEAR(tapped.back(), -5120, 2);
}

TEST_F(Speaker, LevelShorterThanATimerTickLeavesNoTrace)
{
    gate(1);
    polls(500);
    pit_speaker_timer(1, 0);
    pit_speaker_timer(0, 1);
    blocks(1);
    auto [lo, hi] = std::minmax_element(tapped.begin(), tapped.end());
    EXPECT_NEAR(*lo, 0, 1);
    EXPECT_NEAR(*hi, 0, 1);
}

TEST_F(Speaker, MutedSpeakerAddsNothingButItsReadPositionMoves)
{
    program_channel2(3, 1193);
    gate(1);
    blocks(1);
    speaker_mute = 1;
    uint32_t rp = speaker_rp;
    tapped.clear();
    blocks(1);
    for (int32_t v : tapped)
        ASSERT_EQ(v, 0);
    uint32_t step = (uint32_t)(BLOCK * (K * 4096.0));
    EXPECT_NEAR((double)((speaker_rp - rp) & ((1u << 30) - 1)), (double)step, 1.0);
    speaker_mute = 0;
    tapped.clear();
    blocks(1);
    EXPECT_LT(*std::min_element(tapped.begin(), tapped.end()), -4820);
}

TEST_F(Speaker, RebuildKeepsTheLevelAndFilterHistory)
{
    // Settled at the rest level: after speaker_init the filter carries on from it, so the
    // new block starts at the rest level without a step.
    speaker_init();
    tapped.clear();
    blocks(1);
    for (int i = 2; i < 50; i++)
        ASSERT_NEAR(tapped[i], 0, 1) << "frame " << i;
}

TEST_F(Speaker, RingPositionWrapsAfterHoursOfTime)
{
    // Far beyond 2^31 timer ticks since the speaker started.
    speaker_buf_count = 1000000;
    double p = (double)BLOCK * (speaker_buf_count * K);
    speaker_pos = (int)(uint32_t)(int64_t)p;
    speaker_rp = (uint32_t)(((int64_t)p & (SPEAKER_BUFFER_LEN - 1)) << 12);
    program_channel2(3, 2386);
    gate(1);
    blocks(2);
    tapped.clear();
    blocks(2);
    double expected = 2386 / K / 2;
    EXPECT_NEAR(half_period(tapped), expected, expected * 0.02);
}

} // namespace
