// Save states with a Gravis UltraSound: the card record and its 1 MB memory round-trip, the
// running card keeps its timers and memory, and a record with out-of-range fields is refused.
#include <cstring>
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
#include "sound/snd_gus.h"
#include "sound/sound.h"
#include "storage/hdd.h"
#include "frontend/state_machine.h"
#include "support/fixture.h"

using namespace tavo_test;

namespace {

// Checks that a sound card's state survives a save and a load. The fixture starts the machine,
// adds the card and requires that saving is supported; the tests then change the card through its
// ports or its record, call save(), change it again and load. A good load restores values and
// memory contents but keeps the running card's pointers and timer links, and a refused one changes
// nothing.
class SaveStateGus : public StateMachineTest {
protected:
    void SetUp() override
    {
        StateMachineTest::SetUp();
        // Measured before the card is added, so the test can check how much room the card adds.
        size_without = lr_state_size_room();
        gus = static_cast<gus_card_t *>(device_add(&gus_device));
        ASSERT_NE(gus, nullptr);
        ASSERT_EQ(lr_state_supported(), 1);
    }
    static void reg(uint8_t r, uint8_t val)
    {
        // The register number goes out first, because the data port writes to the selected
        // register.
        outb(0x343, r);
        outb(0x345, val);
    }

    gus_card_t *gus = nullptr;
    size_t size_without = 0;
};

TEST_F(SaveStateGus, RoundTripOfTheRecordAndMemory)
{
    EXPECT_GE(lr_state_size_room(), size_without + sizeof(gus_card_t) + GUS_RAM_SIZE);
    // Voice 7 is selected first, so the pan value 9 lands in pan_right[7]. The 0x1F written to
    // register 0x0E gives 0x1F + 1 = 32 active voices.
    outb(0x342, 7);
    reg(0x0C, 0x09);
    reg(0x0E, 0x1F);
    reg(0x4C, 0x03);
    gus->ram[0] = 0x11;
    gus->ram[GUS_RAM_SIZE - 1] = 0x22;
    const uint64_t period = gus->sample_period;
    std::vector<uint8_t> st = save();

    uint8_t *ram = gus->ram;
    const timer_entry_t *prev = gus->sample_timer.prev;
    outb(0x342, 1);
    reg(0x0C, 0x00);
    reg(0x0E, 0x00);
    gus->ram[0] = 0;
    gus->ram[GUS_RAM_SIZE - 1] = 0;
    ASSERT_EQ(lr_state_load(st.data(), st.size()), 1);
    EXPECT_EQ(gus->voice_index, 7);
    EXPECT_EQ(gus->pan_right[7], 9);
    EXPECT_EQ(gus->active_voices, 32);
    EXPECT_EQ(gus->sample_period, period);
    EXPECT_EQ(gus->reset_reg, 3);
    EXPECT_EQ(gus->ram, ram) << "the memory pointer is kept";
    EXPECT_EQ(gus->sample_timer.prev, prev) << "the running timers are kept";
    EXPECT_EQ(gus->ram[0], 0x11);
    EXPECT_EQ(gus->ram[GUS_RAM_SIZE - 1], 0x22);
}

TEST_F(SaveStateGus, OutOfRangeRecordIsRefused)
{
    gus->active_voices = 99; // would index past the rate table
    std::vector<uint8_t> st = save();
    // A valid value that differs from the saved 99 shows whether the refused load touched the
    // card.
    gus->active_voices = 20;
    gus->ram[5] = 0x55;
    EXPECT_EQ(lr_state_load(st.data(), st.size()), 0);
    EXPECT_EQ(gus->active_voices, 20) << "nothing changed";
    EXPECT_EQ(gus->ram[5], 0x55);
}

} // namespace
