// Game Blaster: detection latch and address ports, the voice frequencies, square-wave tones with
// their amplitudes, noise, chip enable.
#include "sound/snd_cms.h"

#include <vector>

#include "core/io.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// Programs the two chips through their I/O ports with reg() and checks the result in the fields of
// cms or in the frames that block() returns. Both paths share sound_pos_global: a register write
// first renders up to that position, and cms_get_buffer() then completes the block. SetUp() leaves
// the position at 0, so a group of writes takes effect before the first frame unless a test moves
// it.
class Cms : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        cms = static_cast<cms_t *>(cms_init(nullptr));
        ASSERT_NE(cms, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all();
        cms_close(cms);
        io_init();
        sound_pos_global = 0;
    }
    void reg(int chip, uint8_t r, uint8_t val)
    {
        // The address goes first, since the data port writes to the register selected last on that
        // chip.
        outb(chip ? 0x223 : 0x221, r);
        outb(chip ? 0x222 : 0x220, val);
    }
    // The interleaved frames that the handler adds for a block of len frames.
    std::vector<int32_t> block(int len)
    {
        // The buffer has to start at zero because the handler adds to it; each frame takes two
        // entries, left then right.
        std::vector<int32_t> mix(2 * len, 0);
        sound_pos_global = len;
        cms_get_buffer(mix.data(), len, cms);
        // Back to 0, so that register writes after this call count from the start of the next
        // block.
        sound_pos_global = 0;
        return mix;
    }
    cms_t *cms = nullptr;
};

TEST_F(Cms, DetectionLatchAndAddressPorts)
{
    // Either write port, 226h or 227h, sets the one latch, and it reads back at both 22Ah and
    // 22Bh.
    outb(0x226, 0x5A);
    EXPECT_EQ(inb(0x22A), 0x5A);
    EXPECT_EQ(inb(0x22B), 0x5A);
    outb(0x227, 0xA5);
    EXPECT_EQ(inb(0x22A), 0xA5);
    EXPECT_EQ(inb(0x224), 0x7F);
    // An address reads back with its low five bits only: 2Ch becomes 0Ch.
    outb(0x221, 0xFF);
    outb(0x223, 0x2C);
    EXPECT_EQ(inb(0x221), 0x1F);
    EXPECT_EQ(inb(0x223), 0x0C);
    for (uint16_t p = 0x228; p <= 0x22F; p++)
        outb(p, 0x11);
    EXPECT_EQ(inb(0x22A), 0xA5) << "writes to 228h-22Fh are ignored";
    const uint16_t ff[] = {0x220, 0x222, 0x225, 0x226, 0x227, 0x228, 0x229, 0x22C, 0x22F};
    for (uint16_t p : ff)
        EXPECT_EQ(inb(p), 0xFF) << std::hex << p;
}

TEST_F(Cms, VoiceFrequenciesFromOctaveAndFrequencyRegisters)
{
    const struct {
        int voice, octave, freq;
        // Expected value is (13982 << octave) / (511 - freq), rounded down: octave 4 with freq 100
        // gives 223712 / 411 = 544.
        uint32_t hz;
    } cases[] = {{0, 0, 255, 54}, {1, 7, 0, 3502}, {2, 3, 0, 13982 * 8 / 511}, {3, 4, 100, (13982 << 4) / 411},
                 {4, 1, 200, (13982 << 1) / 311}, {5, 6, 255, (13982 << 6) / 256}};
    for (const auto &c : cases)
        reg(1, (uint8_t)(0x08 + c.voice), (uint8_t)c.freq);
    // Octave registers hold two voices each: even voice in bits 0-2, odd in bits 4-6.
    for (int k = 0; k < 3; k++)
        reg(1, (uint8_t)(0x10 + k), (uint8_t)(cases[2 * k].octave | (cases[2 * k + 1].octave << 4)));
    for (const auto &c : cases) {
        EXPECT_EQ(cms->freq[1][c.voice], c.hz) << "voice " << c.voice;
        EXPECT_EQ(cms->freq[0][c.voice], 0u) << "chip 0 untouched";
    }
    // A frequency write keeps the octave.
    reg(1, 0x09, 255);
    EXPECT_EQ(cms->freq[1][1], (13982u << 7) / 256);
}

// A 218 Hz square wave of amplitude 15 left and 3 right, counted over 100 ms.
TEST_F(Cms, ToneIsASquareWaveOfItsFrequencyAndAmplitudes)
{
    reg(0, 0x1C, 0x01);
    reg(0, 0x14, 0x01);
    // The low nibble is the left amplitude (15), the high nibble the right (3).
    reg(0, 0x00, 0x3F);
    reg(0, 0x08, 0);
    reg(0, 0x10, 3);
    ASSERT_EQ(cms->freq[0][0], 218u);
    std::vector<int32_t> mix = block(4800);
    int rising = 0;
    for (int f = 0; f < 4800; f++) {
        const int l = mix[2 * f], r = mix[2 * f + 1];
        EXPECT_TRUE((l == 0 && r == 0) || (l == 15 * 90 && r == 3 * 90)) << f << ": " << l << "," << r;
        // Testing f first keeps the index of the previous frame from going below zero.
        if (f && l && !mix[2 * f - 2])
            rising++;
    }
    // 4,800 frames at 48 kHz hold 21.8 periods, so the starting phase decides between 21 and 22
    // edges.
    EXPECT_GE(rising, 21);
    EXPECT_LE(rising, 22);
}

TEST_F(Cms, ChipSilentUntilEnabledAndChipsAdd)
{
    for (int chip = 0; chip < 2; chip++) {
        reg(chip, 0x14, 0x3F);
        for (int v = 0; v < 6; v++) {
            // Full amplitude on both sides and one shared pitch keep the voices in step, so their
            // peaks add up to 12 x 15 x 90 = 16,200.
            reg(chip, (uint8_t)v, 0xFF);
            reg(chip, (uint8_t)(0x08 + v), 0xFF);
        }
        for (int k = 0; k < 3; k++)
            reg(chip, (uint8_t)(0x10 + k), 0x77);
    }
    for (int32_t s : block(480))
        EXPECT_EQ(s, 0);
    EXPECT_EQ(cms->count[0][0], 0.0f) << "a disabled chip's counters stand still";
    reg(0, 0x1C, 0x01);
    reg(1, 0x1C, 0x01);
    int32_t peak = 0;
    for (int32_t s : block(480))
        peak = s > peak ? s : peak;
    EXPECT_EQ(peak, 12 * 15 * 90) << "all twelve voices high together at the start";
}

TEST_F(Cms, NoiseUsesTheVoiceAmplitudesAndToneWins)
{
    reg(0, 0x1C, 0x01);
    reg(0, 0x15, 0x02); // noise on voice 1 (noise generator 0)
    reg(0, 0x01, 0x52); // left 2, right 5
    reg(0, 0x16, 0x00); // fastest rate
    std::vector<int32_t> mix = block(2000);
    int on = 0;
    for (int f = 0; f < 2000; f++) {
        const int l = mix[2 * f], r = mix[2 * f + 1];
        EXPECT_TRUE((l == 0 && r == 0) || (l == 2 * 90 && r == 5 * 90)) << f;
        on += l != 0;
    }
    // The bounds are loose, 10% to 90% of the frames, because only a mix of high and low is
    // expected, not an exact pattern.
    EXPECT_GT(on, 200);
    EXPECT_LT(on, 1800);

    // Tone enabled as well: only the square wave sounds (a tone of 0 Hz stays low).
    reg(0, 0x14, 0x02);
    reg(0, 0x09, 0);
    reg(0, 0x10, 0);
    // Set directly because the registers can't give 0 Hz: octave 0 with frequency 0 still makes
    // 13982 / 511 = 27.
    cms->freq[0][1] = 0;
    for (int32_t s : block(1000))
        EXPECT_EQ(s, 0);
}

TEST_F(Cms, NoiseRateSelections)
{
    reg(0, 0x16, 0x32); // noise 0 rate 2, noise 1 rate 3 (voice 3's frequency)
    reg(0, 0x0B, 0);
    // Voice 3's octave is in the high nibble of register 11h, so noise 1 should run at 27 Hz.
    reg(0, 0x11, 0x00);
    EXPECT_EQ(cms->noisetype[0][0], 2);
    EXPECT_EQ(cms->noisetype[0][1], 3);
    block(1);
    EXPECT_EQ(cms->noisefreq[0][0], 6991);
    EXPECT_EQ(cms->noisefreq[0][1], 13982 / 511);
}

TEST_F(Cms, RegisterWriteRendersTheBlockUpToItsPosition)
{
    reg(0, 0x1C, 0x01);
    reg(0, 0x14, 0x01);
    reg(0, 0x00, 0x0F);
    // Starts the square wave high, so that frame 0 carries the old amplitude.
    cms->stat[0][0] = 1;
    // The position must move before the write: frames 0 to 99 are then rendered with amplitude 15
    // and the rest with 0.
    sound_pos_global = 100;
    reg(0, 0x00, 0x00); // silent from frame 100 on
    EXPECT_EQ(cms->pos, 100);
    std::vector<int32_t> mix(2 * 200, 0);
    sound_pos_global = 200;
    cms_get_buffer(mix.data(), 200, cms);
    EXPECT_EQ(mix[0], 15 * 90);
    for (int f = 100; f < 200; f++)
        EXPECT_EQ(mix[2 * f], 0);
    // Completing the block rewinds the render position for the next one.
    EXPECT_EQ(cms->pos, 0);
}

} // namespace
