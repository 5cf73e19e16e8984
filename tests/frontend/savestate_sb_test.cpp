// Save states with a Sound Blaster: the SND section carries the card record (DSP, mixer, UART)
// and both FM chips through a round trip, keeps the running card's timers and pointers, puts
// the mixer's CD volume back, and refuses a record whose ring indices do not fit.
#include <cstring>
#include <functional>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/nvr.h"
#include "core/pic.h"
#include "core/pit.h"
#include "core/serial.h"
#include "core/timer.h"
#include "cpu/808x.h"
#include "cpu/cpu.h"
#include "frontend/savestate.h"
#include "machines/model.h"
#include "sound/snd_sb.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "frontend/state_machine.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

class SaveStateSb : public StateMachineTest {
protected:
    void SetUp() override
    {
        StateMachineTest::SetUp();
        mpu401_uart_forget_all();
        size_without = lr_state_size_room();
        sb = static_cast<sb_t *>(device_add(&sb_16_device));
        ASSERT_NE(sb, nullptr);
        ASSERT_EQ(lr_state_supported(), 1);
    }
    void TearDown() override
    {
        StateMachineTest::TearDown();
        mpu401_uart_forget_all();
    }
    static void dsp(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            outb(0x22C, uint8_t(b));
    }
    static void mixer(uint8_t reg, uint8_t val)
    {
        outb(0x224, reg);
        outb(0x225, val);
    }
    static uint8_t mixer_rd(uint8_t reg)
    {
        outb(0x224, reg);
        return inb(0x225);
    }

    sb_t *sb = nullptr;
    size_t size_without = 0;
};

TEST_F(SaveStateSb, RoundTripOfTheCardAndItsFmChips)
{
    EXPECT_GE(lr_state_size_room(), size_without + sizeof(sb_t) + 2 * 528);

    // A running 16-bit transfer, mixer settings, an FM register and the UART in UART mode.
    std::vector<uint16_t> words(64, 0x1111);
    memcpy(ram + 0x20000, words.data(), words.size() * 2);
    outb(0xD4, 5);
    outb(0xD8, 0);
    outb(0xD6, 0x59);
    outb(0xC4, 0x00);
    outb(0xC4, 0x00);
    outb(0xC6, 63);
    outb(0xC6, 0);
    outb(0x8B, 0x02);
    outb(0xD4, 1);
    dsp({0x41, 0x27, 0x10, 0xB4, 0x10, 0x3F, 0x00, 0xE4, 0x5A});
    fixture_run_usec(350);
    mixer(0x30, 0xA0);
    mixer(0x36, 0xF8);
    mixer(0x37, 0xF8);
    outb(0x388, 0x20);
    outb(0x389, 0x21);
    outb(0x331, 0x3F);
    const int count = sb->dsp.dma16_count;
    const unsigned cd_l = cd_vol_l.load();
    ASSERT_TRUE(sb->dsp.out_timer.enabled);
    std::vector<uint8_t> a = save();

    // Change it all.
    outb(0x226, 1);
    outb(0x226, 0);
    mixer(0x00, 0x00);
    mixer(0x3C, 0x00);
    outb(0x388, 0x20);
    outb(0x389, 0x07);
    outb(0x331, 0xFF);
    fixture_run_usec(1000);
    ASSERT_FALSE(sb->dsp.out_timer.enabled);
    ASSERT_EQ(cd_vol_l.load(), 0);

    ASSERT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(mixer_rd(0x30), 0xA0);
    EXPECT_EQ(sb->dsp.rate_hz, 10000);
    EXPECT_EQ(sb->dsp.test_reg, 0x5A);
    EXPECT_EQ(sb->dsp.dma16_active, 1);
    EXPECT_EQ(sb->dsp.dma16_count, count);
    EXPECT_EQ(sb->mpu.uart_mode, 1);
    EXPECT_EQ(opl[0].regs[0x20], 0x21);
    EXPECT_EQ(cd_vol_l.load(), cd_l) << "the mixer's CD volume is passed on again";
    EXPECT_EQ(sb->dsp.parent, sb);
    EXPECT_EQ(sb->dsp.out_timer.callback, pollsb);
    EXPECT_EQ(sb->dsp.out_timer.p, &sb->dsp);
    EXPECT_TRUE(sb->dsp.out_timer.enabled) << "the transfer's timer runs again";
    fixture_run_usec(200);
    EXPECT_EQ(sb->dsp.dma16_count, count - 2);
    EXPECT_EQ(lr_state_load(a.data(), a.size()), 1);
    EXPECT_EQ(save(), a);
}

TEST_F(SaveStateSb, RecordsThatDoNotFitAreRefusedAndTheCardKept)
{
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::function<void()> repair;
    };
    const Case cases[] = {
        {"DSP read ring", [this] { sb->dsp.read_wr = 300; }, [this] { sb->dsp.read_wr = 0; }},
        {"DSP parameter index", [this] { sb->dsp.param_index = 9; },
         [this] { sb->dsp.param_index = -1; }},
        {"DSP buffer position", [this] { sb->dsp.pos = 5000; }, [this] { sb->dsp.pos = 0; }},
        {"UART ring", [this] { sb->mpu.rx_read = -1; }, [this] { sb->mpu.rx_read = 0; }},
        {"output shift", [this] { sb->mixer_sb16.output_gain_l = 9; },
         [this] { sb->mixer_sb16.output_gain_l = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        std::vector<uint8_t> bad = save();
        c.repair();
        mixer(0x30, 0x58);
        std::vector<uint8_t> before = save();
        EXPECT_EQ(lr_state_load(bad.data(), bad.size()), 0);
        EXPECT_EQ(save(), before);
        EXPECT_EQ(mixer_rd(0x30), 0x58);
    }
}

TEST_F(SaveStateSb, MicroChannelCardsCannotBeSaved)
{
    device_close_all();
    mpu401_uart_forget_all();
    device_init();
    ASSERT_NE(device_add(&sb_mcv_device), nullptr);
    EXPECT_EQ(lr_state_supported(), 0);
    EXPECT_EQ(lr_state_size(), 0u);
}

} // namespace
