// Mindscape Music Board: base port options, address/data decoding of both chips, register
// masks and read-back, the I/O port registers, and what each register write programs.
#include "sound/snd_mmb.h"

#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "sound/tone_analysis.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// Opens the card through the device core and drives it as software would, with port writes that
// select a register and then pass its value. Results are read back from the ports, from the card's
// own state, or from blocks rendered by its handler. The periodic sound timer is off, so the block
// position in sound_pos_global moves just where a test sets it; a register write takes effect at
// that position.
class Mmb : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        device_init();
        config_free(0);
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
    }
    void TearDown() override
    {
        device_close_all();
        config_free(0);
        io_init();
        sound_pos_global = 0;
    }
    // A negative argument leaves the option unset, so the device's default applies. The options
    // must be stored before device_add, which reads them while it creates the card.
    mmb_t *start(int a96 = -1, int a52 = -1)
    {
        if (a96 >= 0)
            config_set_int(0, mmb_device.name, "addr96", a96);
        if (a52 >= 0)
            config_set_int(0, mmb_device.name, "addr52", a52);
        mmb = static_cast<mmb_t *>(device_add(&mmb_device));
        return mmb;
    }
    // Chip 0 sits at base and base + 1, chip 1 at base + 2 and base + 3. The address goes out
    // first because the data port acts on the register selected last.
    void reg(int chip, uint8_t r, uint8_t val)
    {
        outb((uint16_t)(base + 2 * chip), r);
        outb((uint16_t)(base + 2 * chip + 1), val);
    }
    uint8_t read(int chip, uint8_t r)
    {
        outb((uint16_t)(base + 2 * chip), r);
        return inb((uint16_t)(base + 2 * chip + 1));
    }
    uint16_t base = 0x300;
    mmb_t *mmb = nullptr;
};

// addr96 supplies address bits 9 to 6 and addr52 bits 5 to 2. For 4 and 2 that is 4 * 64 + 2 * 4 =
// 108h, and two 15s give 3FCh. Unset options give 300h.
TEST_F(Mmb, BaseFromTheAddressOptions)
{
    const struct {
        int a96, a52;
        uint16_t base;
    } cases[] = {{-1, -1, 0x300}, {15, 15, 0x3FC}, {4, 2, 0x108}, {0, 1, 0x004}};
    for (const auto &c : cases) {
        ASSERT_NE(start(c.a96, c.a52), nullptr);
        base = c.base;
        reg(0, 0, 0x42);
        EXPECT_EQ(mmb->chip[0].regs[0], 0x42) << std::hex << c.base;
        EXPECT_EQ(read(0, 0), 0x42);
        EXPECT_EQ(inb((uint16_t)(c.base + 4)), 0xFF) << "four ports only";
        if (c.base) {
            EXPECT_EQ(inb((uint16_t)(c.base - 1)), 0xFF);
        }
        // The next case may leave options unset, so the stored ones must go too, or its card would
        // open at this case's base.
        device_close_all();
        config_free(0);
        io_init();
    }
}

TEST_F(Mmb, RegisterMasksAndReadBack)
{
    ASSERT_NE(start(), nullptr);
    // Unused high bits are dropped on storing, as in 1Ah & 0Fh = 0Ah for register 5. Register 8
    // keeps the whole byte although the volume and envelope flag need five bits.
    const struct {
        uint8_t r, val, stored;
    } cases[] = {{0, 0xFF, 0xFF}, {1, 0xFF, 0x0F}, {2, 0x12, 0x12}, {3, 0xF3, 0x03}, {5, 0x1A, 0x0A},
                 {6, 0xFF, 0x1F}, {8, 0xFF, 0xFF}, {11, 0x34, 0x34}, {12, 0x56, 0x56}, {13, 0x0E, 0x0E}};
    for (int chip = 0; chip < 2; chip++)
        for (const auto &c : cases) {
            reg(chip, c.r, c.val);
            EXPECT_EQ(read(chip, c.r), c.stored) << "chip " << chip << " reg " << (int)c.r;
            // The address port reads the addressed register too.
            EXPECT_EQ(inb((uint16_t)(base + 2 * chip)), c.stored);
        }
    // Numbers from 16 up select no register: they read 0 rather than wrapping round to register 0,
    // which holds FFh here.
    EXPECT_EQ(read(0, 16), 0x00);
    reg(0, 16, 0x77); // ignored
    EXPECT_EQ(read(0, 255), 0x00);

    // The chips are separate.
    reg(0, 2, 0x01);
    reg(1, 2, 0x02);
    EXPECT_EQ(read(0, 2), 0x01);
    EXPECT_EQ(read(1, 2), 0x02);
}

TEST_F(Mmb, IoPortRegistersReadOnlyWhenSetToOutput)
{
    ASSERT_NE(start(), nullptr);
    // Both values are written while the ports are inputs. They are kept and become readable once
    // the direction bit in register 7 is set: bit 6 for register 14, bit 7 for register 15.
    reg(1, 14, 0x5A);
    reg(1, 15, 0xA5);
    EXPECT_EQ(read(1, 14), 0x00);
    EXPECT_EQ(read(1, 15), 0x00);
    reg(1, 7, 0x40);
    EXPECT_EQ(read(1, 14), 0x5A);
    EXPECT_EQ(read(1, 15), 0x00);
    reg(1, 7, 0x80);
    EXPECT_EQ(read(1, 14), 0x00);
    EXPECT_EQ(read(1, 15), 0xA5);
}

TEST_F(Mmb, RegisterWritesProgramTheGenerator)
{
    ASSERT_NE(start(), nullptr);
    const ay8910_t &psg = mmb->chip[1].psg;
    EXPECT_EQ(psg.clock, 2386364.0);
    EXPECT_EQ(psg.sample_rate, 48000);
    // A pan of 0.5 is the centre, and with equal power each side gets 0.707 of the level.
    EXPECT_EQ(psg.pan[2], 0.5);
    EXPECT_EQ(psg.pan_equal_power[0], 1);

    reg(1, 0, 0x34);
    reg(1, 1, 0xFF);
    EXPECT_EQ(psg.tone_period[0], 0xF34) << "0xF00 plus register 0";
    reg(1, 4, 0x01);
    EXPECT_EQ(psg.tone_period[2], 0x001);
    reg(1, 6, 0xEE);
    // Five bits count: EEh & 1Fh = 0Eh.
    EXPECT_EQ(psg.noise_period, 0x0E);
    reg(1, 9, 0x1C); // channel 1 volume 12 with the envelope
    EXPECT_EQ(psg.volume[1], 12);
    EXPECT_EQ(psg.envelope_on[1], 1);
    // 15h is 010101b. Bits 0 to 2 turn tones off and bits 3 to 5 turn noise off, one bit per
    // channel. The envelope flags come from the volume registers, so channel 1 keeps its flag from
    // the write above.
    reg(1, 7, 0x15); // tone off on 0 and 2, noise off on 1 (bit 4)
    const int tone_off[3] = {1, 0, 1}, noise_off[3] = {0, 1, 0}, env[3] = {0, 1, 0};
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(psg.tone_off[c], tone_off[c]) << c;
        EXPECT_EQ(psg.noise_off[c], noise_off[c]) << c;
        EXPECT_EQ(psg.envelope_on[c], env[c]) << c;
    }
    reg(1, 11, 0x78);
    EXPECT_EQ(psg.envelope_period, 0x0078);
    reg(1, 12, 0x9A); // the high byte alone takes effect at once
    EXPECT_EQ(psg.envelope_period, 0x9A78);
    reg(1, 13, 0xFD);
    EXPECT_EQ(psg.envelope_shape, 0x0D);
    EXPECT_EQ(mmb->chip[0].psg.tone_period[0], 0) << "chip 0 untouched";
}

TEST_F(Mmb, HandlerRendersTheBlockAndStartsTheNext)
{
    ASSERT_NE(start(), nullptr);
    // The tone is clock / (16 * period): 2386364 / (16 * 149) = 1001 Hz.
    reg(0, 0, 149); // channel A of chip 0: about 1 kHz, tone only
    reg(0, 7, 0x3E);
    sound_pos_global = 40;
    // The write first renders the frames up to 40 with the old volume of 0, then stores the new
    // one. Without that order the tone would start at frame 0.
    reg(0, 8, 0x0F); // sounds from frame 40 on
    EXPECT_EQ(mmb->pos, 40);
    // The non-zero filling shows that the handler adds to the mix and does not overwrite it.
    std::vector<int32_t> mix(2 * 100, 3);
    sound_pos_global = 100;
    mmb_get_buffer(mix.data(), 100, mmb);
    EXPECT_EQ(mmb->pos, 0);
    for (int i = 0; i < 2 * 40; i++)
        EXPECT_EQ(mix[i], 3) << "silent before the volume write, frame " << i / 2;
    int changed = 0;
    for (int i = 2 * 40; i < 2 * 100; i++)
        changed += mix[i] != 3;
    // Frames 40 to 99 hold 120 samples, counting both sides; the limit leaves room for samples
    // that happen to be zero.
    EXPECT_GT(changed, 80);
}

// Renders whole 2400-frame blocks through the handler, as the sound core does.
std::vector<int16_t> blocks(mmb_t *mmb, int n)
{
    std::vector<int16_t> out;
    for (int b = 0; b < n; b++) {
        std::vector<int32_t> mix(2 * 2400, 0);
        sound_pos_global = 2400;
        mmb_get_buffer(mix.data(), 2400, mmb);
        sound_pos_global = 0;
        // The 32-bit mix is narrowed to 16 bits here without a clamp. An overrun would wrap, so
        // the saturation test depends on the handler having limited its own output.
        out.insert(out.end(), mix.begin(), mix.end());
    }
    return out;
}

TEST_F(Mmb, BothChipsPlayTheirTonesInTheCentre)
{
    ASSERT_NE(start(), nullptr);
    // The periods cover both bytes: 149 and 99 fit the low register, while 3A0h also needs 3 in
    // the high one and gives about 161 Hz.
    const struct {
        int chip, channel, tp;
    } cases[] = {{0, 0, 149}, {1, 2, 99}, {1, 1, 0x3A0}};
    for (const auto &c : cases) {
        // A fresh card per case keeps the previous case's tone out of the measurement.
        device_close_all();
        io_init();
        ASSERT_NE(start(), nullptr);
        reg(c.chip, (uint8_t)(2 * c.channel), (uint8_t)(c.tp & 0xFF));
        reg(c.chip, (uint8_t)(2 * c.channel + 1), (uint8_t)(c.tp >> 8));
        // A set bit mutes, so clearing the channel's tone bit in 3Fh leaves that tone alone
        // audible.
        reg(c.chip, 7, (uint8_t)(0x3F & ~(1 << c.channel)));
        reg(c.chip, (uint8_t)(8 + c.channel), 0x0F);
        std::vector<int16_t> out = blocks(mmb, 20); // one second
        // Drops the first half second. The cut falls on an even index, so left samples stay at
        // even places, and the right side is measured by starting one sample later.
        std::vector<int16_t> tail(out.begin() + 48000, out.end());
        const tone::Measure l = tone::measure(tail, 2, 48000);
        const tone::Measure r = tone::measure(tail.data() + 1, tail.size() - 1, 2, 48000);
        const double want = MMB_CLOCK / (16.0 * c.tp);
        EXPECT_NEAR(l.freq, want, want * 0.001) << "chip " << c.chip << " TP " << c.tp;
        EXPECT_NEAR(r.freq, want, want * 0.001);
        // Equal power: 0.707 of a square swinging 0.5 each way, times 16,000.
        EXPECT_NEAR(l.rms, 5657, 300);
        EXPECT_NEAR(l.rms, r.rms, 1.0);
    }
}

TEST_F(Mmb, SixLoudChannelsSaturateInsteadOfWrapping)
{
    ASSERT_NE(start(), nullptr);
    // No frame is rendered between these writes, as the block position stays 0, so the six tones
    // start together and their peaks add up: 6 * 5657 = 33,942, above 32,767.
    for (int chip = 0; chip < 2; chip++) {
        for (int c = 0; c < 3; c++) {
            reg(chip, (uint8_t)(2 * c), 0); // all six in phase, 100 Hz
            reg(chip, (uint8_t)(2 * c + 1), 0x05);
            reg(chip, (uint8_t)(8 + c), 0x0F);
        }
        reg(chip, 7, 0x38);
    }
    std::vector<int16_t> out = blocks(mmb, 20);
    int top = 0, bottom = 0;
    // The second half holds 48,000 samples of both sides, so each limit below asks for more than a
    // quarter of them.
    for (size_t i = 48000; i < out.size(); i++) {
        top += out[i] == 32767;
        bottom += out[i] == -32768;
    }
    // Each chip swings +-1.06: the sum goes past both ends for most of each half wave.
    EXPECT_GT(top, 12000);
    EXPECT_GT(bottom, 12000);
}

} // namespace
