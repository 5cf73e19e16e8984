// Innovation SSI-2001: port decode of the 32 chip registers and the silent mono mix.
#include "sound/snd_ssi2001.h"

#include <vector>

#include "core/io.h"
#include "core/timer.h"
#include "sound/sound.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

class Ssi2001 : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        sound_reset();
        timer_disable(&sound_poll_timer);
        sound_pos_global = 0;
        ssi = static_cast<ssi2001_t *>(ssi2001_init());
        ASSERT_NE(ssi, nullptr);
    }
    void TearDown() override
    {
        timer_invalidate_all();
        ssi2001_close(ssi);
        io_init();
        sound_pos_global = 0;
    }
    ssi2001_t *ssi = nullptr;
};

TEST_F(Ssi2001, PortsReachTheChipRegistersModulo32)
{
    for (int r = 0; r < 32; r++)
        EXPECT_EQ(inb((uint16_t)(0x280 + r)), 0x00) << "registers start at 0";
    for (int r = 0; r < 32; r++)
        outb((uint16_t)(0x280 + r), (uint8_t)(0xA0 + r));
    for (int r = 0; r < 32; r++)
        EXPECT_EQ(inb((uint16_t)(0x280 + r)), 0xA0 + r) << r;
    EXPECT_EQ(inb(0x27F), 0xFF) << "below the card";
    EXPECT_EQ(inb(0x2A0), 0xFF) << "above the card";
    outb(0x2A0, 0x11);
    EXPECT_EQ(inb(0x280), 0xA0);
    EXPECT_EQ(ssi->psid, psid);
}

TEST_F(Ssi2001, AccessRendersUpToTheBlockPositionAndTheHandlerResets)
{
    sound_pos_global = 123;
    outb(0x298, 0x0F);
    EXPECT_EQ(ssi->pos, 123);
    sound_pos_global = 150;
    inb(0x298);
    EXPECT_EQ(ssi->pos, 150);
    std::vector<int32_t> mix(2 * 2400, 7);
    sound_pos_global = 2400;
    ssi2001_get_buffer(mix.data(), 2400, ssi);
    EXPECT_EQ(ssi->pos, 0);
    for (int32_t s : mix)
        EXPECT_EQ(s, 7) << "silent: the handler adds nothing";
}

TEST_F(Ssi2001, ChipCyclesPerBlock)
{
    EXPECT_EQ(sid_cycles_for(2400), 44744);
    EXPECT_EQ(sid_cycles_for(4800), 89488);
    EXPECT_EQ(sid_cycles_for(1), 18);
}

} // namespace
