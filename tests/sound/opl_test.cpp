// OPL front end: address latch, status register, the two timers and their flags, port
// handlers and renderers, save records.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/timer.h"
#include "sound/snd_opl.h"
#include "sound/sound.h"
#include "support/fixture.h"

namespace {

// Plays the guest's part at the OPL ports and checks the answers through the status port, the
// global opl slots and the card's sample buffer. A test initialises the card as OPL2 or OPL3
// first; reg() then latches an address and writes its data. Chip state lives in the global slots,
// while the timers, render position and samples belong to the card. Emulated time moves with
// fixture_run_usec, and audio is rendered up to sound_pos_global.
class OplTest : public tavo_test::MachineTest {
protected:
    std::unique_ptr<opl_t> card = std::make_unique<opl_t>();

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        // The slots are globals, so latches, masks and counts from one test would otherwise leak
        // into the next.
        for (opl_chip_t &slot : opl)
            slot = opl_chip_t(); // as at program start
    }
    void TearDown() override
    {
        // The timers are members of the card, which is freed after this, so they are invalidated
        // while their memory still exists.
        timer_invalidate_all();
        sound_pos_global = 0;
    }
    void reg(int r, uint8_t v, bool opl3 = false)
    {
        if (opl3) {
            // Bit 8 of r picks the address port and so the bank: 1A5h becomes A5h at port 2. The
            // data then goes to port 1 for either bank, because the latch already holds the bank.
            opl3_write((uint16_t)((r & 0x100) ? 2 : 0), (uint8_t)r, card.get());
            opl3_write(1, v, card.get());
        } else {
            opl2_write(0, (uint8_t)r, card.get());
            opl2_write(1, v, card.get());
        }
    }
    // A held full-volume carrier on channel 0 (silent modulator).
    void tone(bool opl3 = false)
    {
        // B0h comes last because it keys the note, and the envelope and levels must be in place by
        // then. With A0h it gives F-number 241h in block 4, about 438 Hz.
        for (auto [r, v] : std::vector<std::pair<int, uint8_t>>{
                 {0x60, 0x00}, {0x40, 0x3f}, {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xf0},
                 {0x83, 0x00}, {0xc0, 0x31}, {0xa0, 0x41}, {0xb0, 0x32}})
            reg(r, v, opl3);
    }
};

} // namespace

TEST_F(OplTest, Opl2StatusAndTimerOne)
{
    opl2_init(card.get());
    EXPECT_EQ(opl2_read(0, card.get()) & 0xe0, 0x00);
    EXPECT_EQ(opl2_read(0, card.get()) & 0x1f, 0x06);
    EXPECT_EQ(opl2_read(1, card.get()), 0xff);

    reg(0x04, 0x80);
    reg(0x02, 0xff); // one count: 80 us
    reg(0x04, 0x01);
    // The two waits straddle the 80 us expiry, at 79 and 81 us.
    tavo_test::fixture_run_usec(79);
    EXPECT_EQ(opl2_read(0, card.get()), 0x06);
    tavo_test::fixture_run_usec(2);
    // C6h is the request (80h), timer 1's flag (40h) and the OPL2's fixed low bits (06h).
    EXPECT_EQ(opl2_read(0, card.get()), 0xc6);

    // 80h clears flags and request but leaves the timer running and the mask alone.
    reg(0x04, 0x80);
    EXPECT_EQ(opl2_read(0, card.get()), 0x06);
    EXPECT_TRUE(card->timers[0].enabled);
    tavo_test::fixture_run_usec(80);
    EXPECT_EQ(opl2_read(0, card.get()), 0xc6);
}

TEST_F(OplTest, TimerPeriods)
{
    struct Case {
        int reg;
        uint8_t count;
        uint8_t start;
        uint64_t period_us;
        uint8_t flag;
    };
    // A period is 256 minus the count, times 80 us for timer 1 or 320 us for timer 2: FEh on timer
    // 2 gives 2 * 320 = 640 us.
    for (Case k : {Case{0x02, 0xff, 0x01, 80, 0x40}, Case{0x02, 0x00, 0x01, 20480, 0x40},
                   Case{0x03, 0x00, 0x02, 81920, 0x20}, Case{0x03, 0xfe, 0x02, 640, 0x20}}) {
        ASSERT_TRUE(tavo_test::fixture_build());
        for (opl_chip_t &slot : opl)
            slot = opl_chip_t();
        opl2_init(card.get());
        reg(0x04, 0x00);
        reg(0x04, 0x80);
        reg(k.reg, k.count);
        reg(0x04, k.start);
        tavo_test::fixture_run_usec(k.period_us - 2);
        EXPECT_EQ(opl2_read(0, card.get()) & 0x60, 0) << k.period_us;
        tavo_test::fixture_run_usec(4);
        EXPECT_EQ(opl2_read(0, card.get()) & 0xe0, 0x80 | k.flag) << k.period_us;
        reg(0x04, 0x00); // stop for the next case
    }
}

TEST_F(OplTest, MaskHidesFlagAndRequest)
{
    opl2_init(card.get());
    reg(0x04, 0x00);
    reg(0x02, 0xff);
    reg(0x04, 0x41); // timer 1 running, masked
    tavo_test::fixture_run_usec(100);
    EXPECT_EQ(opl2_read(0, card.get()), 0x06);
    EXPECT_EQ(opl[0].status & 0xc0, 0x40); // the flag is set, no request
    // Unmasking later shows the flag; the request waits for the next expiry.
    reg(0x04, 0x01);
    EXPECT_EQ(opl2_read(0, card.get()), 0x46);
    // Expiries fall at 80 and 160 us; this wait ends at 180 us, past the second.
    tavo_test::fixture_run_usec(80);
    EXPECT_EQ(opl2_read(0, card.get()), 0xc6);
}

TEST_F(OplTest, UnchangedStartBitKeepsTimerAndNewCountWaits)
{
    opl2_init(card.get());
    reg(0x04, 0x00);
    reg(0x04, 0x80);
    reg(0x02, 0xfe); // 160 us
    reg(0x04, 0x01);
    tavo_test::fixture_run_usec(100);
    reg(0x04, 0x01); // no change: no restart
    reg(0x02, 0xfc); // 320 us from the next period on
    // Now at 162 us, just past the expiry at 160. A restart at 100 us would have moved that expiry
    // to 260.
    tavo_test::fixture_run_usec(62);
    EXPECT_EQ(opl2_read(0, card.get()) & 0x40, 0x40);
    reg(0x04, 0x80);
    // This reaches 476 us, short of the expiry at 160 + 320 = 480 us; the next wait ends at 484.
    tavo_test::fixture_run_usec(314); // the next expiry is 320 us after the first
    EXPECT_EQ(opl2_read(0, card.get()) & 0x40, 0x00);
    tavo_test::fixture_run_usec(8);
    EXPECT_EQ(opl2_read(0, card.get()) & 0x40, 0x40);
}

TEST_F(OplTest, Opl3StatusAndAddressLatch)
{
    opl3_init(card.get(), 0);
    EXPECT_EQ(opl3_read(0, card.get()) & 0x1f, 0x00);
    EXPECT_EQ(opl3_read(1, card.get()), 0x00);
    reg(0x04, 0x00, true);
    reg(0x04, 0x80, true);
    reg(0x02, 0xff, true);
    reg(0x04, 0x01, true);
    tavo_test::fixture_run_usec(81);
    EXPECT_EQ(opl3_read(0, card.get()), 0xc0);

    // 05h through the bank-1 address port reaches 105h even before OPL3 mode is on.
    opl3_write(2, 0x05, card.get());
    EXPECT_EQ(opl[0].addr, 0x105u);
    opl3_write(2, 0x06, card.get());
    EXPECT_EQ(opl[0].addr, 0x06u);
    opl3_write(2, 0x05, card.get());
    opl3_write(3, 0x01, card.get());
    EXPECT_EQ(opl[0].chip.opl3_active, 0xff);
    opl3_write(2, 0x06, card.get());
    EXPECT_EQ(opl[0].addr, 0x106u);
    // Bank-1 registers 102h-104h are no timers.
    opl3_write(2, 0x04, card.get());
    // On register 04h the value 80h would clear the flags, so a status still at C0h shows that
    // 104h was kept apart.
    opl3_write(3, 0x80, card.get());
    EXPECT_EQ(opl3_read(0, card.get()), 0xc0);
}

TEST_F(OplTest, Opl2LatchKeepsEightBits)
{
    opl2_init(card.get());
    opl2_write(2, 0x05, card.get());
    EXPECT_EQ(opl[0].addr, 0x05u);
    EXPECT_EQ(opl[1].addr, 0x05u);
}

TEST_F(OplTest, Opl2WriteFeedsBothChipsAndHalvesOutput)
{
    opl2_init(card.get());
    tone();
    // A reference chip with the same writes gives the raw samples.
    DBOPL::Chip ref;
    ref.Setup(48000, 0);
    for (auto [r, v] : std::vector<std::pair<int, uint8_t>>{
             {0x60, 0x00}, {0x40, 0x3f}, {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xf0},
             {0x83, 0x00}, {0xc0, 0x31}, {0xa0, 0x41}, {0xb0, 0x32}})
        ref.WriteReg(r, v);
    std::vector<int32_t> raw(3000);
    // The reference is rendered in the same 1000 and 2000 sample pieces as the card.
    ref.GenerateBlock2(1000, raw.data());
    ref.GenerateBlock2(2000, raw.data() + 1000);

    sound_pos_global = 1000;
    opl2_update2(card.get());
    sound_pos_global = 3000;
    opl2_read(0, card.get()); // a port access renders up to the position too
    EXPECT_EQ(card->pos, 3000);
    bool sound = false;
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(card->buffer[i * 2], card->buffer[i * 2 + 1]) << i;
        // The cast binds before the division, so the sample is cut to 16 bits first. Division also
        // rounds toward zero: -3 gives -1, where a shift would give -2.
        ASSERT_EQ(card->buffer[i * 2], (int16_t)raw[i] / 2) << i;
        sound |= raw[i] != 0;
    }
    EXPECT_TRUE(sound);
}

TEST_F(OplTest, SamplesAreNarrowedBeforeHalving)
{
    opl2_init(card.get());
    // Nine channels of two full-volume additive operators in phase exceed 16 bits.
    for (int ch = 0; ch < 9; ch++) {
        // Operator offsets skip two after each group of six: channel 4 gives 8 + 1 = 9 for its
        // first operator and 12 for its second.
        int o = (ch / 3) * 8 + ch % 3;
        for (int off : {o, o + 3}) {
            reg(0x20 + off, 0x21);
            reg(0x40 + off, 0x00);
            reg(0x60 + off, 0xf0);
            reg(0x80 + off, 0x00);
        }
        reg(0xc0 + ch, 0x01);
        reg(0xa0 + ch, 0x41);
    }
    // Keying waits until the channels are all set up, so that the notes start on the same sample
    // and their peaks add.
    for (int ch = 0; ch < 9; ch++)
        reg(0xb0 + ch, 0x32);
    DBOPL::Chip ref;
    ref.Setup(48000, 0);
    // The reference is rebuilt from the register copy, with the key-on registers held back for the
    // second loop so that notes start with their settings loaded.
    for (int r = 0x01; r < 0x100; r++)
        if (r < 0xb0 || r > 0xb8)
            ref.WriteReg(r, opl[0].regs[r]);
    for (int r = 0xb0; r <= 0xb8; r++)
        ref.WriteReg(r, opl[0].regs[r]);
    std::vector<int32_t> raw(2000);
    ref.GenerateBlock2(2000, raw.data());
    sound_pos_global = 2000;
    opl2_update2(card.get());
    bool wrapped = false;
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(card->buffer[i * 2], (int16_t)raw[i] / 2) << i;
        // Proves that the order matters here: 40000 narrows to -25536 and halves to -12768, while
        // halving first would give 20000.
        wrapped |= raw[i] > 32767 || raw[i] < -32768;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(OplTest, Opl3RendersStereoFrames)
{
    opl3_init(card.get(), 0);
    reg(0x105, 0x01, true);
    tone(true);
    reg(0xc0, 0x11, true); // left only
    sound_pos_global = 2400;
    opl3_update2(card.get());
    bool left = false, right = false;
    for (int i = 0; i < 2400; i++) {
        left |= card->buffer[i * 2] != 0;
        right |= card->buffer[i * 2 + 1] != 0;
    }
    EXPECT_TRUE(left);
    EXPECT_FALSE(right);
}

TEST_F(OplTest, NukedChoiceRendersAndDecodes)
{
    opl3_init(card.get(), 1);
    opl3_write(2, 0x05, card.get());
    EXPECT_EQ(opl[0].addr, 0x105u);
    opl3_write(3, 0x01, card.get());
    tone(true);
    sound_pos_global = 2400;
    opl3_update2(card.get());
    bool left = false, right = false;
    for (int i = 0; i < 2400; i++) {
        left |= card->buffer[i * 2] != 0;
        right |= card->buffer[i * 2 + 1] != 0;
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
}

TEST_F(OplTest, SaveRecordLayoutAndReplay)
{
    opl3_init(card.get(), 0);
    // OPL3 mode must come first; without it the bank bit is dropped from addresses such as 104h
    // and 1A5h.
    reg(0x105, 0x01, true);
    reg(0x104, 0x01, true);
    tone(true);
    reg(0x1a5, 0x77, true);
    reg(0x02, 0x80, true);
    reg(0x03, 0x10, true);
    reg(0x04, 0x80, true);
    reg(0x04, 0x21, true); // timer 1 on, timer 2 masked
    uint8_t block[OPL_STATE_SIZE];
    opl_state_save(0, block);
    EXPECT_EQ(block[0xb0], 0x32);
    EXPECT_EQ(block[0x1a5], 0x77);
    EXPECT_EQ(block[0x105], 0x01);
    uint32_t addr;
    int32_t c0, c1;
    memcpy(&addr, block + 512, 4);
    memcpy(&c0, block + 516, 4);
    memcpy(&c1, block + 520, 4);
    EXPECT_EQ(addr, 0x04u);
    // The record holds counts left to overflow, not register values: 256 - 80h = 128, and 256 -
    // 10h = 240 for timer 2.
    EXPECT_EQ(c0, 128);
    EXPECT_EQ(c1, 240);
    EXPECT_EQ(block[524], 0x21);
    // The mask byte holds the status bits that stay visible: masking timer 2 removes 20h from E0h
    // and leaves C0h.
    EXPECT_EQ(block[525], (0x20 ^ 0xe0));

    // Scribble over the chip, then load: registers replayed, notes keyed with their settings.
    reg(0xb0, 0x00, true);
    reg(0x105, 0x00, true);
    reg(0x1a5, 0x00, true);
    opl_state_load(0, block);
    EXPECT_EQ(opl[0].chip.opl3_active, 0xff);
    EXPECT_EQ(opl[0].chip.reg104, 0x81);
    EXPECT_EQ(opl[0].chip.chan[0].op[1].key_on, 1);
    // Bank 1 channels follow the nine of bank 0, so 1A5h belongs to channel 9 + 5 = 14.
    EXPECT_EQ(opl[0].chip.chan[14].chan_data & 0xff, 0x77u);
    EXPECT_EQ(opl[0].addr, 0x04u);
    EXPECT_EQ(opl[0].timer_count[0], 128);
    EXPECT_EQ(opl[0].timer_ctrl, 0x21);
    EXPECT_EQ(opl[0].status_mask, 0xc0);
    // A bad slot number is refused, not used as an index.
    opl_state_load(7, block);
    uint8_t other[OPL_STATE_SIZE];
    opl_state_save(-1, other);
    // The array starts uninitialised, so this zero has to be written by the save even when it
    // refuses the slot.
    EXPECT_EQ(other[0xb0], 0);
}
