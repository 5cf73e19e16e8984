// PS/1 audio card (FIFO, sample timer, status and IRQ 7, the held DAC level, the SN76489 at
// 205h) and Tandy PSSJ (control, rate, waveform generator, DMA playback with its
// terminal-count interrupt, amplitude, wide SN76489 dividers).
#include "sound/snd_ps1.h"

#include <vector>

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

bool irq7()
{
    return pic.irr & 0x80;
}

// Mono samples that a card's handler adds for a block of len frames.
template <typename Card>
std::vector<int32_t> block(void (*get_buffer)(int32_t *, int, void *), Card *card, int len)
{
    std::vector<int32_t> mix(2 * len, 0);
    sound_pos_global = len;
    get_buffer(mix.data(), len, card);
    sound_pos_global = 0;
    std::vector<int32_t> left;
    for (int i = 0; i < len; i++) {
        EXPECT_EQ(mix[2 * i], mix[2 * i + 1]);
        left.push_back(mix[2 * i]);
    }
    return left;
}

class Ps1Audio : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        timer_disable(&sound_poll_timer); // the tests place the block position themselves
        sound_pos_global = 0;
        ps1 = static_cast<ps1_audio_t *>(ps1_audio_device.init(&ps1_audio_device));
        ASSERT_NE(ps1, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all(); // as device_close_all does before the cards go
        ps1_audio_device.close(ps1);
        io_init();
    }
    int waiting() const { return ps1->fifo_write - ps1->fifo_read; }
    ps1_audio_t *ps1 = nullptr;
};

TEST_F(Ps1Audio, FifoKeeps2048AndReportsFullAndEmpty)
{
    EXPECT_EQ(inb(0x202) & 0x0C, 0x04) << "empty";
    for (int i = 0; i < 2049; i++)
        outb(0x200, (uint8_t)i);
    EXPECT_EQ(waiting(), 2048);
    EXPECT_EQ(inb(0x202) & 0x0C, 0x08) << "full";
    EXPECT_EQ(ps1->fifo[2047], 0xFF);
    EXPECT_EQ(ps1->fifo[0], 0x00) << "the 2,049th byte was dropped, not wrapped in";
}

TEST_F(Ps1Audio, TimerFirstTickThenEveryLatchMicroseconds)
{
    for (int i = 0; i < 10; i++)
        outb(0x200, 0x80 + i);
    outb(0x203, 200); // first tick after 55 us, then every 200 us
    EXPECT_EQ(inb(0x203), 200);
    fixture_run_usec(54);
    EXPECT_EQ(waiting(), 10);
    fixture_run_usec(2);
    EXPECT_EQ(waiting(), 9);
    EXPECT_EQ(ps1->dac_val, 0x80);
    fixture_run_usec(198);
    EXPECT_EQ(waiting(), 9);
    fixture_run_usec(2);
    EXPECT_EQ(waiting(), 8);
    EXPECT_EQ(ps1->dac_val, 0x81);

    outb(0x203, 0); // stops the samples: the last level is held
    fixture_run_usec(2000);
    EXPECT_EQ(waiting(), 8);
    std::vector<int32_t> s = block(ps1_audio_get_buffer, ps1, 480);
    EXPECT_EQ(s.front(), (0x81 - 128) * 32);
    EXPECT_EQ(s.back(), (0x81 - 128) * 32);
}

TEST_F(Ps1Audio, TimerInterruptAndItsAcknowledge)
{
    outb(0x202, 0x11); // interrupts on, timer interrupt
    outb(0x203, 250);
    EXPECT_FALSE(irq7());
    fixture_run_usec(6);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(inb(0x202) & 0x11, 0x11);
    EXPECT_EQ(inb(0x200), 0); // acknowledges the tick
    EXPECT_FALSE(irq7());
    EXPECT_EQ(inb(0x202) & 0x10, 0);

    outb(0x202, 0x10); // master enable off: ticks set the status but raise nothing
    fixture_run_usec(250);
    EXPECT_EQ(inb(0x202) & 0x10, 0x10);
    EXPECT_FALSE(irq7());
}

TEST_F(Ps1Audio, ThresholdStatusAndInterrupt)
{
    for (int i = 0; i < 66; i++)
        outb(0x200, 0x80);
    outb(0x204, 0x10); // 64 entries
    outb(0x202, 0x03);
    outb(0x203, 255); // ticks every 255 us, the first at once
    fixture_run_usec(1);
    EXPECT_EQ(waiting(), 65);
    EXPECT_EQ(inb(0x202) & 0x02, 0);
    EXPECT_FALSE(irq7());
    fixture_run_usec(255);
    EXPECT_EQ(waiting(), 64);
    EXPECT_EQ(inb(0x202) & 0x02, 0x02);
    EXPECT_TRUE(irq7());
    outb(0x202, 0x01); // threshold interrupt off clears the status bit and the request
    EXPECT_EQ(inb(0x202) & 0x02, 0);
    EXPECT_FALSE(irq7());
}

TEST_F(Ps1Audio, DacLevelIsHeldBetweenTicks)
{
    outb(0x200, 0xFF);
    outb(0x200, 0x00);
    outb(0x203, 255); // first tick now, the next 255 us (12.24 frames) later
    fixture_run_usec(1);
    // The handler renders the held level up to the block's end.
    std::vector<int32_t> s = block(ps1_audio_get_buffer, ps1, 10);
    for (int32_t v : s)
        ASSERT_EQ(v, (0xFF - 128) * 32);
    EXPECT_EQ(ps1->pos, 0);
}

TEST_F(Ps1Audio, StartsAtTheLowestLevel)
{
    std::vector<int32_t> s = block(ps1_audio_get_buffer, ps1, 4);
    EXPECT_EQ(s[0], -4096);
}

TEST_F(Ps1Audio, SoundChipSharesPort205)
{
    outb(0x205, 0x80 | 0x3);
    outb(0x205, 0x01);
    EXPECT_EQ(ps1->sn76489.freq[3], 0x13 * 64);
    EXPECT_DOUBLE_EQ(ps1->sn76489.psgconst, 4000000.0 / 64 / 48000);
    EXPECT_EQ(inb(0x205), 0);
    EXPECT_EQ(inb(0x201), 0xFF) << "the game port address is not the card's";
    // Both the chip and the card feed the mixer, in that order.
    ASSERT_EQ(sound_handlers_num, 2);
    EXPECT_EQ(sound_handlers[0].priv, &ps1->sn76489);
    EXPECT_EQ(sound_handlers[1].priv, ps1);
}

class Pssj : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        dma_init();
        dma_reset();
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        pssj = static_cast<pssj_t *>(pssj_device.init(&pssj_device));
        ASSERT_NE(pssj, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all();
        pssj_device.close(pssj);
        io_init();
    }
    // Microseconds per sample for a divider.
    static double period_us(int freq) { return (freq ? freq : 1024) / 3.579545; }
    pssj_t *pssj = nullptr;
};

TEST_F(Pssj, RegistersReadBack)
{
    outb(0xC6, 0x34);
    outb(0xC7, 0xA2);
    EXPECT_EQ(pssj->freq, 0x234);
    EXPECT_EQ(pssj->amplitude, 10);
    EXPECT_EQ(inb(0xC6), 0x34);
    EXPECT_EQ(inb(0xC7), 0xA2);
    const struct {
        uint8_t ctrl, c5;
    } modes[] = {{0x00, 0x00}, {0x01, 0x5A}, {0x02, 0x80}, {0x03, 0x5A}};
    for (const auto &m : modes) {
        outb(0xC4, m.ctrl);
        outb(0xC5, 0x5A);
        EXPECT_EQ(inb(0xC5), m.c5) << "mode " << (int)m.ctrl;
        EXPECT_EQ(inb(0xC4), m.ctrl);
    }
}

TEST_F(Pssj, SampleRateFollowsTheDivider)
{
    for (int freq : {0, 0x200, 0x100, 0xFFF}) {
        outb(0xC4, 0x00);
        pssj->wave_pos = 0;
        outb(0xC6, freq & 0xFF);
        outb(0xC7, 0xF0 | (freq >> 8));
        outb(0xC4, 0x05); // waveform generator, run
        fixture_run_usec((uint64_t)(period_us(freq) * 5.5));
        EXPECT_EQ(pssj->wave_pos, 5) << "freq " << freq;
        EXPECT_EQ(pssj->enable, 1);
    }
    outb(0xC4, 0x01); // run bit clear: the timer stops
    int pos = pssj->wave_pos;
    fixture_run_usec(10000);
    EXPECT_EQ(pssj->wave_pos, pos);
    EXPECT_EQ(pssj->enable, 0);
}

TEST_F(Pssj, WaveformGenerator)
{
    const struct {
        uint8_t wave_ctrl;
        int at[4]; // dac_val after ticks 1, 2, 16 and 32
        int values[4];
    } cases[] = {
        {0x40, {1, 2, 16, 32}, {0x00, 0x08, 0x78, 0xF8}}, // sawtooth
        {0x80, {2, 16, 17, 32}, {0x10, 0xF0, 0xF0, 0x00}}, // triangle
        {0xC0, {1, 2, 16, 32}, {0x80, 0x80, 0x80, 0x80}}, // silence
        {0x03, {1, 7, 8, 32}, {0x00, 0x00, 0xFF, 0xFF}},  // pulse, duty 3
    };
    for (const auto &c : cases) {
        outb(0xC4, 0x01);
        pssj->wave_pos = 0;
        outb(0xC5, c.wave_ctrl);
        outb(0xC6, 0x00);
        outb(0xC7, 0xF1); // 256: 71.5 us per sample
        outb(0xC4, 0x05);
        int ticks = 0;
        for (int i = 0; i < 4; i++) {
            while (ticks < c.at[i]) {
                int before = pssj->wave_pos;
                while (pssj->wave_pos == before)
                    fixture_run_usec(1);
                ticks++;
            }
            EXPECT_EQ(pssj->dac_val, c.values[i]) << "wave " << (int)c.wave_ctrl << " tick " << c.at[i];
        }
        outb(0xC4, 0x00);
    }
}

TEST_F(Pssj, DmaPlaybackRaisesIrq7AtTerminalCount)
{
    for (int i = 0; i < 3; i++)
        mem_writeb_phys(0x30000 + i, 0x90 + i);
    outb(0x0C, 0);
    outb(0x02, 0x00);
    outb(0x02, 0x00);
    outb(0x83, 0x03);
    outb(0x03, 2); // three bytes
    outb(0x03, 0);
    outb(0x0B, 0x48 | 1); // single, read from memory
    outb(0x0A, 1);

    outb(0xC6, 0x00);
    outb(0xC7, 0xF1);
    outb(0xC4, 0x1F); // DMA playback, run, TC interrupt, interrupt output
    fixture_run_usec(72);
    EXPECT_EQ(pssj->dac_val, 0x90);
    EXPECT_FALSE(irq7());
    fixture_run_usec(144);
    EXPECT_EQ(pssj->dac_val, 0x92);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(inb(0xC4) & 0x08, 0x08);
    outb(0xC4, 0x17); // TC interrupt enable off clears the pending flag
    EXPECT_EQ(pssj->irq, 0);
    fixture_run_usec(500); // the channel is masked now: nothing more arrives
    EXPECT_EQ(pssj->dac_val, 0x92);
}

TEST_F(Pssj, AmplitudeScalesTheDac)
{
    const struct {
        int amplitude, dac, level;
    } cases[] = {{15, 0xFF, 127 * 32}, {15, 0x00, -128 * 32}, {0, 0xFF, 0}, {7, 0xC0, 64 * 7 * 32 / 15},
                 {7, 0x10, -(112 * 7 * 32) / 15}};
    for (const auto &c : cases) {
        outb(0xC4, 0x03);
        outb(0xC7, c.amplitude << 4);
        outb(0xC5, c.dac);
        std::vector<int32_t> s = block(pssj_get_buffer, pssj, 8);
        EXPECT_EQ(s[7], c.level) << "amplitude " << c.amplitude << " dac " << c.dac;
    }
}

TEST_F(Pssj, DacWriteTakesEffectAtTheCurrentSample)
{
    outb(0xC4, 0x03);
    outb(0xC7, 0xF0);
    outb(0xC5, 0x80);
    sound_pos_global = 50;
    outb(0xC5, 0xC0);
    std::vector<int32_t> s = block(pssj_get_buffer, pssj, 100);
    EXPECT_EQ(s[49], 0);
    EXPECT_EQ(s[50], 64 * 32);
}

TEST_F(Pssj, ControlBit6WidensTheSoundChipsDividers)
{
    outb(0xC4, 0x40);
    outb(0xC0, 0x80 | 0xF);
    outb(0xC0, 0x7F);
    EXPECT_EQ(pssj->sn76489.freq[3], 0x7FF * 64);
    outb(0xC4, 0x00);
    outb(0xC0, 0x7F);
    EXPECT_EQ(pssj->sn76489.freq[3], 0x3FF * 64);
    EXPECT_EQ(pssj->sn76489.type, 2);
    EXPECT_EQ(inb(0xC0), 0xFF);
}

} // namespace
