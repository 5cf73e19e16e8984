// Parallel ports, the LPT1 device list and the parallel-port sound devices feeding the mixer.
#include "core/device.h"
#include "core/io.h"
#include "core/lpt.h"
#include "core/timer.h"
#include "sound/lpt_dac.h"
#include "sound/lpt_devices.h"
#include "sound/lpt_dss.h"
#include "sound/sound.h"
#include "support/fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tavo_test;

namespace {

// Length in frames. Mix buffers interleave left and right, so a block holds twice as many values.
constexpr int BLOCK = 2400;

class Lpt : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        // The list is emptied before the built-in devices are registered, so they get the fixed
        // ids that the list test expects.
        registration_lists_clear();
        lpt_init_builtin();
        lpt_init();
        sound_pos_global = 0;
    }
    void TearDown() override
    {
        lpt1_device_close();
        std::memset(lpt1_device_name, 0, sizeof(lpt1_device_name));
    }

    void plug(const char *name)
    {
        // Clearing the whole name and copying at most one byte less than its size keeps it
        // terminated. The name must be set before the init call, which picks the device by it.
        std::memset(lpt1_device_name, 0, sizeof(lpt1_device_name));
        std::strncpy(lpt1_device_name, name, sizeof(lpt1_device_name) - 1);
        lpt1_device_init();
    }

    // One mixer block from the plugged device's handler.
    std::vector<int32_t> block(void (*get_buffer)(int32_t *, int, void *), int len = BLOCK)
    {
        std::vector<int32_t> buf(len * 2, 0);
        // The position marks how far the block has been produced, so the handler sees a full
        // block. Setting it back to 0 makes later port writes count from the start of the next
        // one.
        sound_pos_global = len;
        get_buffer(buf.data(), len, lpt1_device_p);
        sound_pos_global = 0;
        return buf;
    }
};

TEST_F(Lpt, PortsWithoutADevice)
{
    // With nothing plugged in, data and control read back what was written and status reads 0.
    // Port 37Bh belongs to nobody and gives FFh.
    outb(0x378, 0x5A);
    outb(0x37A, 0x0C);
    EXPECT_EQ(inb(0x378), 0x5A);
    EXPECT_EQ(inb(0x379), 0x00);
    EXPECT_EQ(inb(0x37A), 0x0C);
    EXPECT_EQ(inb(0x37B), 0xFF);
    outb(0x278, 0x11);
    outb(0x27A, 0x22);
    EXPECT_EQ(inb(0x278), 0x11);
    EXPECT_EQ(inb(0x279), 0x00);
    EXPECT_EQ(inb(0x27A), 0x22);
}

TEST_F(Lpt, PortsMoveAndGo)
{
    lpt1_remove();
    lpt2_remove();
    outb(0x378, 0x01);
    EXPECT_NE(lpt1_dat, 0x01);
    lpt1_init(0x3BC);
    outb(0x3BC, 0x01);
    EXPECT_EQ(lpt1_dat, 0x01);
    lpt2_init(0);
    outb(0x278, 0x02);
    EXPECT_NE(lpt2_dat, 0x02) << "base 0 installs nothing";
}

TEST_F(Lpt, DeviceList)
{
    struct Case {
        int id;
        const char *name, *internal;
        const lpt_device_t *device;
    };
    const Case cases[] = {
        {0, "None", "none", nullptr},
        {1, "Disney Sound Source", "dss", &dss_device},
        {2, "LPT DAC / Covox Speech Thing", "lpt_dac", &lpt_dac_device},
        {3, "Stereo LPT DAC", "lpt_dac_stereo", &lpt_dac_stereo_device},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(lpt_device_get_name(c.id), c.name);
        EXPECT_STREQ(lpt_device_get_internal_name(c.id), c.internal);
        EXPECT_EQ(lpt_get_device(c.id), c.device);
        EXPECT_EQ(lpt_device_get_from_internal_name(c.internal), c.id);
        EXPECT_EQ(lpt_device_has_config(c.id), 0);
        if (c.device) {
            EXPECT_STREQ(c.device->device.name, c.name);
        }
    }
    // An unknown name maps to 0, the "None" entry, while an id outside the list gives a null name.
    EXPECT_EQ(lpt_device_get_from_internal_name("covox"), 0);
    EXPECT_EQ(lpt_device_get_name(4), nullptr);
    EXPECT_EQ(lpt_device_get_name(-1), nullptr);
    EXPECT_EQ(lpt_device_get_name(100000), nullptr);
}

TEST_F(Lpt, ConfiguredNameChoosesTheDevice)
{
    plug("lpt_dac");
    EXPECT_EQ(lpt1_device, &lpt_dac_device);
    EXPECT_EQ(lpt1_current, 2);
    EXPECT_NE(lpt1_device_p, nullptr);
    lpt1_device_close();
    EXPECT_EQ(lpt1_device, nullptr);

    for (const char *name : {"nonsense", "none", ""}) {
        plug(name);
        EXPECT_EQ(lpt1_device, nullptr) << name;
        outb(0x378, 0x33);
        EXPECT_EQ(inb(0x378), 0x33) << "a plain latch";
    }
}

TEST_F(Lpt, MonoDacStepLandsWhereItWasWritten)
{
    plug("lpt_dac");
    // 0x80 is the middle of the byte range, so it means silence. The two long blocks let the DC
    // filter settle, so that the levels below start from zero.
    outb(0x378, 0x80);
    block(dac_get_buffer, 4800);
    block(dac_get_buffer, 4800);

    sound_pos_global = 0;
    outb(0x378, 0x00);
    // The second write falls at frame 1200 of 2400, so the output has to change at that frame and
    // not at a block edge.
    sound_pos_global = BLOCK / 2;
    outb(0x378, 0xFF);
    auto buf = block(dac_get_buffer);
    // The DC filter lets a step through whole and then decays it slowly.
    EXPECT_NEAR(buf[0], -8184, 2);
    for (int i = 1; i < BLOCK; i++) {
        SCOPED_TRACE(i);
        // Left sample of this frame minus left sample of the frame before. The raw rise is 8128 +
        // 8192 = 16320, and the filter passes about 0.999 of it, hence 16304.
        int step = buf[i * 2] - buf[i * 2 - 2];
        if (i == BLOCK / 2)
            ASSERT_NEAR(step, 16304, 4) << "-8192 to 8128 exactly at the write";
        else
            ASSERT_LE(std::abs(step), 40) << "only the slow decay elsewhere";
        ASSERT_EQ(buf[i * 2] < 0, i < BLOCK / 2);
        ASSERT_EQ(buf[i * 2], buf[i * 2 + 1]) << "mono: both channels";
    }
}

TEST_F(Lpt, DacAddsToTheMixBuffer)
{
    plug("lpt_dac");
    for (int i = 0; i < 3; i++)
        block(dac_get_buffer, 4800);
    // The buffer starts at 1000 to stand for other sources already mixed in. A handler that
    // overwrote it would leave values near 0.
    std::vector<int32_t> buf(200, 1000);
    sound_pos_global = 100;
    dac_get_buffer(buf.data(), 100, lpt1_device_p);
    for (int32_t v : buf)
        EXPECT_NEAR(v, 1000, 2) << "silence adds nothing";
}

TEST_F(Lpt, StereoDacSelectsTheChannelWithControlBit0)
{
    plug("lpt_dac_stereo");
    for (int i = 0; i < 3; i++)
        block(dac_get_buffer, 4800);
    // The channel is chosen before the data byte is written, since the byte goes to the channel
    // selected at that moment.
    outb(0x37A, 0x01);
    outb(0x378, 0xFF); // right only
    // A block of 100 frames is short enough that the slow decay has not yet pulled the level under
    // 7000.
    auto buf = block(dac_get_buffer, 100);
    EXPECT_NEAR(buf[0], 0, 2) << "left unchanged";
    EXPECT_GT(buf[1], 7000);
    EXPECT_EQ(inb(0x37A), 0x01);
    EXPECT_EQ(inb(0x379), 0x00);

    outb(0x37A, 0x00);
    outb(0x378, 0x00); // left only
    buf = block(dac_get_buffer, 100);
    EXPECT_LT(buf[0], -7000);
    EXPECT_GT(buf[1], 7000);
}

TEST_F(Lpt, SoundSourceFifoFillsAndDrainsAt7kHz)
{
    plug("dss");
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(inb(0x379), 0x00) << i;
        outb(0x378, 0x10 + i);
    }
    EXPECT_EQ(inb(0x379), 0x40) << "full";
    outb(0x378, 0xEE); // 17th byte: dropped
    EXPECT_EQ(inb(0x379), 0x40);
    // One period at 7 kHz is about 142.9 microseconds, so 143 covers a single tick. One more byte
    // then fills the FIFO again, which shows that exactly one had been taken.
    fixture_run_usec(143);
    EXPECT_EQ(inb(0x379), 0x00) << "one byte taken by the 7 kHz timer";
    outb(0x378, 0x77);
    EXPECT_EQ(inb(0x379), 0x40);
    // 16 more ticks drain it; then the status stays clear.
    fixture_run_usec(143 * 17);
    EXPECT_EQ(inb(0x379), 0x00);
}

TEST_F(Lpt, SoundSourcePlaysTheFifoThroughItsFilter)
{
    plug("dss");
    for (int i = 0; i < 4; i++)
        block(dss_get_buffer, 4800);
    for (int i = 0; i < 16; i++)
        outb(0x378, 0xFF);
    // A byte reaches the output only when the timer takes it from the FIFO, so one tick has to
    // pass before the block is mixed.
    fixture_run_usec(143);
    auto buf = block(dss_get_buffer, 480);
    EXPECT_GT(buf[479 * 2], 7000) << "the low-pass output settles at the byte's level";
    EXPECT_EQ(buf[479 * 2], buf[479 * 2 + 1]);
}

TEST_F(Lpt, SoundSourceTimerStopsWhenClosed)
{
    plug("dss");
    int before = 0;
    // Counting the linked timer list before and after shows that closing removes exactly one
    // entry, the device's own.
    for (timer_entry_t *t = timer_head; t; t = t->next)
        before++;
    lpt1_device_close();
    int after = 0;
    for (timer_entry_t *t = timer_head; t; t = t->next)
        after++;
    EXPECT_EQ(after, before - 1);
    // Runs about 70 periods of the 7 kHz timer, so an entry left behind would fire on the closed
    // device.
    fixture_run_usec(10000);
}

} // namespace
