// Mindscape Music Board: base port options, address/data decoding of both chips, register
// masks and read-back, the I/O port registers, and what each register write programs.
#include "sound/snd_mmb.h"

#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/io.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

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
    mmb_t *start(int a96 = -1, int a52 = -1)
    {
        if (a96 >= 0)
            config_set_int(0, mmb_device.name, "addr96", a96);
        if (a52 >= 0)
            config_set_int(0, mmb_device.name, "addr52", a52);
        mmb = static_cast<mmb_t *>(device_add(&mmb_device));
        return mmb;
    }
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
        device_close_all();
        config_free(0);
        io_init();
    }
}

TEST_F(Mmb, RegisterMasksAndReadBack)
{
    ASSERT_NE(start(), nullptr);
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
    const mmb_psg_t &psg = mmb->chip[1].psg;
    EXPECT_EQ(psg.clock, 2386364.0);
    EXPECT_EQ(psg.sample_rate, 48000);
    EXPECT_EQ(psg.pan[2], 0.5);
    EXPECT_EQ(psg.pan_equal_power[0], 1);

    reg(1, 0, 0x34);
    reg(1, 1, 0xFF);
    EXPECT_EQ(psg.tone_period[0], 0xF34) << "0xF00 plus register 0";
    reg(1, 4, 0x01);
    EXPECT_EQ(psg.tone_period[2], 0x001);
    reg(1, 6, 0xEE);
    EXPECT_EQ(psg.noise_period, 0x0E);
    reg(1, 9, 0x1C); // channel 1 volume 12 with the envelope
    EXPECT_EQ(psg.volume[1], 12);
    EXPECT_EQ(psg.envelope_on[1], 1);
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
    sound_pos_global = 40;
    reg(0, 8, 0x0F);
    EXPECT_EQ(mmb->pos, 40);
    std::vector<int32_t> mix(2 * 100, 3);
    sound_pos_global = 100;
    mmb_get_buffer(mix.data(), 100, mmb);
    EXPECT_EQ(mmb->pos, 0);
    for (int32_t s : mix)
        EXPECT_EQ(s, 3);
}

} // namespace
