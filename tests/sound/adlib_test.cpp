// AdLib, AdLib for Micro Channel and AdLib Gold: port decode, option select registers, save
// hook, control registers and EEPROM file, MMA timers, FIFOs and interrupt, output stage and
// the YM7128 serial port.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/device.h"
#include "core/dma.h"
#include "core/io.h"
#include "core/mca.h"
#include "core/mem.h"
#include "core/savestate_types.h"
#include "core/timer.h"
#include "sound/snd_adgold.h"
#include "sound/snd_adlib.h"
#include "sound/sound.h"
#include "support/fixture.h"
#include "support/nvr_dir.h"

namespace {

// Value-initialises each global OPL slot, so registers, address latches and modes left by an
// earlier test can't satisfy or spoil a later check on opl[].
void reset_slots()
{
    for (opl_chip_t &slot : opl)
        slot = opl_chip_t();
}

// A test must store the device in adlib, because TearDown closes what that pointer holds. The
// handler count and sound position are globals and are zeroed on both sides of a test, which lets
// a test expect exactly one handler after init.
class AdlibTest : public tavo_test::MachineTest {
protected:
    adlib_t *adlib = nullptr;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        reset_slots();
        sound_handlers_num = 0;
        sound_pos_global = 0;
    }
    void TearDown() override
    {
        // The OPL timers are embedded in adlib_t, so pending ones are dropped before the device
        // around them is closed.
        timer_invalidate_all();
        if (adlib)
            adlib_close(adlib);
        sound_handlers_num = 0;
        sound_pos_global = 0;
    }
    static void opl_reg(uint8_t r, uint8_t v)
    {
        outb(0x388, r);
        outb(0x389, v);
    }
};

} // namespace

TEST_F(AdlibTest, PortsDecodeStatusAndTimer)
{
    adlib = static_cast<adlib_t *>(adlib_init(nullptr));
    ASSERT_NE(adlib, nullptr);
    EXPECT_EQ(sound_handlers_num, 1);
    opl_reg(0x04, 0x00);
    opl_reg(0x04, 0x80);
    EXPECT_EQ(inb(0x388), 0x06);
    EXPECT_EQ(inb(0x389), 0xff);
    EXPECT_EQ(inb(0x38a), 0xff); // not decoded
    // Timer 1 counts up from its preset, so FFh overflows after a single 80 us tick, well inside
    // the 100 us run. Status then goes from 06h to C6h: bit 7 is the interrupt flag and bit 6 the
    // timer 1 flag. Writing 80h to register 04h clears both.
    opl_reg(0x02, 0xff);
    opl_reg(0x04, 0x01);
    tavo_test::fixture_run_usec(100);
    EXPECT_EQ(inb(0x388), 0xc6);
    opl_reg(0x04, 0x80);
    EXPECT_EQ(inb(0x388), 0x06);
    // Both chips took the writes.
    EXPECT_EQ(opl[0].regs[0x02], 0xff);
    EXPECT_EQ(opl[1].regs[0x02], 0xff);
}

TEST_F(AdlibTest, SoundHandlerAddsBlockAndRestarts)
{
    adlib = static_cast<adlib_t *>(adlib_init(nullptr));
    // The modulator is muted (attack rate 0, level 3Fh) while the carrier attacks at once and
    // holds. A0h = 41h and B0h = 32h give key on, block 4 and F-number 241h, about 440 Hz.
    for (auto [r, v] : std::vector<std::pair<uint8_t, uint8_t>>{
             {0x60, 0x00}, {0x40, 0x3f}, {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xf0}, {0x83, 0x00},
             {0xc0, 0x01}, {0xa0, 0x41}, {0xb0, 0x32}})
        opl_reg(r, v);
    sound_pos_global = 480;
    // A non-zero starting mix tells adding from overwriting: each result has to be 1000 plus the
    // chip's own buffer value, the same on left and right.
    std::vector<int32_t> mix(480 * 2, 1000);
    adlib_get_buffer(mix.data(), 480, adlib);
    EXPECT_EQ(adlib->opl.pos, 0);
    bool sound = false;
    for (int i = 0; i < 480; i++) {
        EXPECT_EQ(mix[i * 2], 1000 + adlib->opl.buffer[i * 2]);
        EXPECT_EQ(mix[i * 2], mix[i * 2 + 1]);
        sound |= mix[i * 2] != 1000;
    }
    EXPECT_TRUE(sound);
}

TEST_F(AdlibTest, StateHookKeepsTimersAndNamesChipZero)
{
    adlib = static_cast<adlib_t *>(adlib_init(nullptr));
    ss_dev_t d{};
    adlib_state(adlib, &d);
    EXPECT_EQ(d.state, adlib);
    EXPECT_EQ(d.size, sizeof(adlib_t));
    EXPECT_EQ(d.opl_count, 1);
    EXPECT_EQ(d.opl[0], 0);
    ASSERT_NE(d.keep, nullptr);
    // The timers sit in opl_t, itself a member of adlib_t, so the expected offset is the sum of
    // both. The next entry's zero length shows that no further range is listed.
    EXPECT_EQ(d.keep[0].offset, offsetof(adlib_t, opl) + offsetof(opl_t, timers));
    EXPECT_EQ(d.keep[0].length, sizeof(adlib->opl.timers));
    EXPECT_EQ(d.keep[1].length, 0u);
}

TEST_F(AdlibTest, McaOptionSelectConnectsPorts)
{
    mca_init(8);
    adlib = static_cast<adlib_t *>(adlib_mca_init(nullptr));
    EXPECT_EQ(inb(0x388), 0xff); // disconnected until POS 102h bit 0
    // Slot 0 has to be selected before the POS accesses. 100h and 101h are the adapter ID, low
    // byte first, so D7h and 70h read as 70D7h.
    mca_set_index(0);
    EXPECT_EQ(mca_read(0x100), 0xd7);
    EXPECT_EQ(mca_read(0x101), 0x70);
    mca_write(0x101, 0x12); // read-only
    EXPECT_EQ(mca_read(0x101), 0x70);
    mca_write(0x102, 0x01);
    EXPECT_EQ(mca_read(0x102), 0x01);
    opl_reg(0x04, 0x00);
    opl_reg(0x04, 0x80);
    EXPECT_EQ(inb(0x388), 0x06);
    // Bit 0 is written as 1 twice but cleared once. Had the second write installed the ports
    // again, a copy could survive the single removal and 388h would not return to FFh.
    mca_write(0x102, 0x01); // unchanged: installed once only
    mca_write(0x102, 0x00);
    EXPECT_EQ(inb(0x388), 0xff);
    EXPECT_EQ(adlib_mca_device.flags & DEVICE_MCA, (uint32_t)DEVICE_MCA);
}

// ---------------------------------------------------------------------------------------------
// AdLib Gold

namespace {

// The device layer owns the card here: start() creates it through device_add and device_close_all
// ends it, so gold is a borrowed pointer that goes stale on close. EEPROM files and config values
// have to be in place before start(), as the tests check what the card took from them at creation.
class AdgoldTest : public tavo_test::MachineTest {
protected:
    adgold_t *gold = nullptr;
    std::filesystem::path dir;

    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        reset_slots();
        sound_handlers_num = 0;
        sound_pos_global = 0;
        dir = tavo_test::nvr_dir_make("adgold");
        ASSERT_FALSE(dir.empty());
        config_new();
        device_init();
        dma_init();
        dma_reset();
    }
    void TearDown() override
    {
        // Closing the card writes its EEPROM file, so this has to come before the directory is
        // removed.
        device_close_all();
        sound_handlers_num = 0;
        sound_pos_global = 0;
        config_new();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void start()
    {
        gold = static_cast<adgold_t *>(device_add(&adgold_device));
        ASSERT_NE(gold, nullptr);
    }
    // Call before start(). The path is relative to the test's directory, and ofstream creates no
    // folders, so the parent must already exist.
    void write_eeprom(const std::vector<uint8_t> &bytes, const char *where = "nvr/test.adgold.bin")
    {
        std::ofstream f(dir / where, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    }
    // Works only in control mode, entered by writing FFh to 38Ah. Outside it the same two ports
    // lead to the OPL3's second register bank.
    static void ctrl(uint8_t index, uint8_t val)
    {
        outb(0x38a, index);
        outb(0x38b, val);
    }
    // Channel 0 uses 38Ch/38Dh and channel 1 uses 38Eh/38Fh, index first and data second.
    static void mma(int channel, uint8_t index, uint8_t val)
    {
        outb(channel ? 0x38e : 0x38c, index);
        outb(channel ? 0x38f : 0x38d, val);
    }
    static uint8_t mma_rd(int channel, uint8_t index)
    {
        outb(channel ? 0x38e : 0x38c, index);
        return inb(channel ? 0x38f : 0x38d);
    }
};

// Byte n is the stored value of control register n: 4 and 5 are master volume, 6 and 7 bass and
// treble, 8 the output mode, 9 and 10 the FM gains. Bytes 19 to 21 hold values the card forces
// whatever the file says.
const std::vector<uint8_t> default_eeprom = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x06, 0x06,
                                             0xCE, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x13, 0x30, 0x71, 0x00, 0x00};

} // namespace

TEST_F(AdgoldTest, EepromLoadsIntoControlRegisters)
{
    std::vector<uint8_t> e = default_eeprom;
    e[4] = 0x3f;
    e[5] = 0x3e;
    e[9] = 0x90;
    e[19] = 0x00; // forced back to 13h, 30h, 71h
    write_eeprom(e);
    start();
    // 3Fh is unity gain (65536). 3Eh is one step lower, about 2 dB, hence 52027 on the right.
    EXPECT_EQ(gold->master_l, 65536);
    EXPECT_EQ(gold->master_r, 52027);
    // FM gain is the register byte minus 128: 90h is 144, giving 16, and the default 01h gives
    // -127.
    EXPECT_EQ(gold->fm_gain_l, 0x10);
    EXPECT_EQ(gold->fm_gain_r, 1 - 128);
    EXPECT_EQ(gold->bass, 6);
    EXPECT_EQ(gold->treble, 6);
    outb(0x38a, 0xff); // control mode
    EXPECT_EQ(inb(0x38a), 0x0f);
    outb(0x38a, 19);
    EXPECT_EQ(inb(0x38b), 0x13);
    outb(0x38a, 8);
    EXPECT_EQ(inb(0x38b), 0xce);
    outb(0x38a, 0);
    EXPECT_EQ(inb(0x38b), 0x50); // surround module fitted
}

TEST_F(AdgoldTest, MissingOrWrongSizeEepromStartsEmpty)
{
    for (int variant = 0; variant < 2; variant++) {
        // 23 bytes is one short of a full image. Every byte is 3Fh, so a file accepted by mistake
        // would show up as full master volume instead of 0.
        if (variant == 1)
            write_eeprom(std::vector<uint8_t>(23, 0x3f));
        start();
        EXPECT_EQ(gold->master_l, 0) << variant;
        EXPECT_EQ(gold->master_r, 0) << variant;
        EXPECT_EQ(gold->eeprom[4], 0) << variant;
        EXPECT_EQ(gold->eeprom[19], 0x13) << variant;
        EXPECT_EQ(gold->eeprom[21], 0x71) << variant;
        device_close_all();
        sound_handlers_num = 0;
        gold = nullptr;
        std::filesystem::remove(dir / "nvr/test.adgold.bin");
    }
}

TEST_F(AdgoldTest, DefaultEepromAndCloseWritesBack)
{
    write_eeprom(default_eeprom, "nvr/default/adgold.bin");
    start();
    EXPECT_EQ(gold->master_l, 65536);
    outb(0x38a, 0xff);
    ctrl(4, 0x20);
    ctrl(0, 0x02); // store the registers into the EEPROM
    // The file is written on close, so it can be read back only after this call. 20h in byte 4
    // comes from the stored register, and CEh in byte 8 from the default image.
    device_close_all();
    gold = nullptr;
    std::ifstream f(dir / "nvr/test.adgold.bin", std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(saved.size(), 24u);
    EXPECT_EQ(saved[4], 0x20);
    EXPECT_EQ(saved[8], 0xce);
}

TEST_F(AdgoldTest, ControlModeAndRegisterReadBack)
{
    config_set_int(0, "AdLib Gold", "surround", 0);
    start();
    // FFh and FEh switch control mode and never reach the OPL3.
    outb(0x38a, 0x05);
    // Outside control mode 38Ah is the OPL3's second address port, so 05h selects 105h. The
    // address staying at 105h after FFh shows that the chip did not see that byte.
    EXPECT_EQ(opl[0].addr, 0x105u);
    outb(0x38a, 0xff);
    EXPECT_EQ(opl[0].addr, 0x105u);
    outb(0x38a, 0);
    EXPECT_EQ(inb(0x38b), 0x70); // no surround module
    struct Case {
        uint8_t index, val;
    };
    for (Case k : {Case{1, 0x11}, Case{6, 0x0b}, Case{7, 0x02}, Case{8, 0x1e}, Case{13, 0x5a},
                   Case{23, 0xa5}, Case{24, 0x06}}) {
        ctrl(k.index, k.val);
        outb(0x38a, k.index);
        EXPECT_EQ(inb(0x38b), k.val) << (int)k.index;
    }
    EXPECT_EQ(gold->bass, 0x0b);
    EXPECT_EQ(gold->treble, 0x02);
    // The last case wrote 06h to register 24. Its bit 1 is the serial clock, kept as the value 2.
    EXPECT_EQ(gold->ym7128.clock_line, 2); // register 24 reaches the serial port regardless
    ctrl(40, 0x99); // no such register
    ctrl(4, 0x3f);
    EXPECT_EQ(gold->master_l, 65536);
    ctrl(9, 0x00);
    EXPECT_EQ(gold->fm_gain_l, -128);
    // Restoring from the EEPROM changes bytes only, not the working gains.
    ctrl(0, 0x01);
    // No EEPROM file exists in this test, so the restore puts 0 in register 4 while master_l keeps
    // the 65536 set by 3Fh.
    outb(0x38a, 4);
    EXPECT_EQ(inb(0x38b), 0x00);
    EXPECT_EQ(gold->master_l, 65536);
    outb(0x38a, 0xfe);
    outb(0x38a, 0x04);
    EXPECT_EQ(opl[0].addr, 0x04u); // back to the OPL3
}

TEST_F(AdgoldTest, AttenuationTable)
{
    start();
    outb(0x38a, 0xff);
    struct Case {
        uint8_t reg;
        int32_t gain;
    };
    // Each step below 63 divides the gain by about 1.26 (2 dB). Register 50 is 13 steps down, a
    // factor near 20.1, giving 3260; register 33 is 30 steps down, giving 64. At 27 the ratio
    // would still leave about 16, but the table has already cut to 0.
    for (Case k : {Case{63, 65536}, Case{62, 52027}, Case{50, 3260}, Case{33, 64}, Case{28, 20},
                   Case{27, 0}, Case{0, 0}}) {
        ctrl(5, k.reg);
        EXPECT_EQ(gold->master_r, k.gain) << (int)k.reg;
    }
}

TEST_F(AdgoldTest, MmaTimersRaiseIrqSeven)
{
    start();
    outb(0x38a, 0xff);
    // Timer 0 with a latch of 10 ticks of 1.88964 us.
    mma(0, 2, 10);
    mma(0, 3, 0);
    mma(0, 8, 0x01);
    tavo_test::fixture_run_usec(30);
    // Bit 1 of the control status is active low: 0Fh when idle, 0Dh with an interrupt pending. The
    // acknowledge returns vector 0Fh, which is IRQ 7 on a base of 8.
    EXPECT_EQ(inb(0x38a), 0x0d);
    EXPECT_EQ(tavo_test::fixture_ack_eoi(), 0x0f);
    // The status is read once into a variable because the read itself clears the flags.
    uint8_t st = inb(0x38c);
    EXPECT_EQ(st & 0x10, 0x10);
    EXPECT_EQ(inb(0x38c), 0x00); // reading clears every flag
    EXPECT_EQ(inb(0x38a), 0x0f);

    // A masked timer sets its flag without an interrupt.
    mma(0, 8, 0x11);
    tavo_test::fixture_run_usec(30);
    EXPECT_EQ(inb(0x38a), 0x0f);
    EXPECT_EQ(tavo_test::fixture_ack_eoi(), -1);
    EXPECT_EQ(inb(0x38c) & 0x10, 0x10);

    // Timer 2 counts base-timer periods; index 6 then 7 read one snapshot.
    mma(0, 8, 0x00);
    // A base latch of 4 gives a period of five ticks. 19 us is just over ten ticks of 1.88964 us,
    // so timer 2 steps down twice, from 1234h to 1232h.
    mma(0, 4, 4);
    mma(0, 5, 0);
    mma(0, 6, 0x34);
    mma(0, 7, 0x12);
    mma(0, 8, 0x0c);
    EXPECT_EQ(gold->timer2_count, 0x1234);
    tavo_test::fixture_run_usec(19); // ten ticks: two base periods
    uint8_t lo = mma_rd(0, 6);
    tavo_test::fixture_run_usec(100);
    uint8_t hi = mma_rd(0, 7);
    EXPECT_EQ((hi << 8) | lo, 0x1232);
}

TEST_F(AdgoldTest, FifoThresholdAndPlayback)
{
    start();
    outb(0x38a, 0xff);
    mma(0, 12, 0x18); // threshold 8 x (7 - 6) = 8, 8-bit, no DMA, FIFO interrupt unmasked
    EXPECT_EQ(gold->fifo_threshold[0], 8);
    for (int i = 0; i < 10; i++)
        mma(0, 11, (uint8_t)(0x40 + i));
    EXPECT_EQ(gold->fifo_write[0], 10);
    mma(0, 9, 0x21); // start, 44.1 kHz divider, left output
    // 12 ticks of 1.88964 us make 22.7 us, one period at 44.1 kHz. The 24 us runs below are
    // therefore slightly longer than a sample.
    EXPECT_EQ(gold->divider[0], 12);
    tavo_test::fixture_run_usec(12 * 2); // about one sample
    EXPECT_EQ(gold->mma_sample[0], 0x40 * 256);
    // Falling below the threshold raises the FIFO flag and IRQ 7.
    tavo_test::fixture_run_usec(12 * 2 * 3);
    // About 96 us have passed, so four of the ten bytes are gone and six remain, under the
    // threshold of 8.
    EXPECT_EQ(gold->mma_status & 1, 1);
    EXPECT_EQ(inb(0x38a), 0x0d);
    // Running dry stops the channel.
    tavo_test::fixture_run_usec(12 * 2 * 10);
    // The ten bytes last about 227 us. After the stop the output holds the last sample, 49h in the
    // high byte, instead of dropping to zero.
    EXPECT_EQ(gold->channel_enable[0], 0);
    EXPECT_EQ(gold->mma_sample[0], 0x49 * 256);
    // A reset empties the FIFO.
    mma(0, 11, 0x01);
    mma(0, 9, 0x80);
    EXPECT_EQ(gold->fifo_write[0], 0);
    EXPECT_EQ(gold->fifo_read[0], 0);
}

TEST_F(AdgoldTest, TwelveBitNeedsTwoBytes)
{
    start();
    outb(0x38a, 0xff);
    mma(0, 12, 0x40); // 12-bit
    mma(0, 11, 0x5f);
    mma(0, 9, 0x21);
    // Four sample periods pass with half a sample queued. The byte is neither consumed nor treated
    // as running dry: the channel picks up once the second byte arrives, without a new start.
    tavo_test::fixture_run_usec(100);
    EXPECT_EQ(gold->mma_sample[0], 0);
    EXPECT_EQ(gold->fifo_read[0], 0);
    mma(0, 11, 0x81);
    tavo_test::fixture_run_usec(30);
    // The low byte comes first and its bottom four bits are dropped: 5Fh becomes 50h, and 81h goes
    // on top.
    EXPECT_EQ(gold->mma_sample[0], (int16_t)0x8150);
}

TEST_F(AdgoldTest, StartPrefillsFromDma)
{
    for (int i = 0; i < 512; i++)
        ram[0x4000 + i] = (uint8_t)i;
    // Resets the controller's byte flip-flop, so the pairs below load low byte first: address
    // 4000h, count 1FFh for 512 bytes. The channel must be ready before the MMA starts, since the
    // start fetches data at once.
    outb(0x0c, 0);
    outb(0x0b, 0x49); // channel 1, memory to device
    outb(0x02, 0x00);
    outb(0x02, 0x40);
    outb(0x83, 0x00);
    outb(0x03, 0xff);
    outb(0x03, 0x01);
    outb(0x0a, 0x01);
    start();
    outb(0x38a, 0xff);
    mma(0, 12, 0x81); // DMA, stereo, 8-bit
    mma(1, 12, 0x01);
    mma(0, 9, 0x01);
    // No time has run since the start, so these bytes come from the prefill alone. The mask takes
    // the difference modulo 256, which stays right if an index wraps.
    EXPECT_EQ((gold->fifo_write[0] - gold->fifo_read[0]) & 0xff, 128);
    EXPECT_EQ((gold->fifo_write[1] - gold->fifo_read[1]) & 0xff, 128);
    EXPECT_EQ(gold->channel_enable[1], 1);
    // Bytes alternate between the two FIFOs.
    EXPECT_EQ(gold->fifo[0][0], 0);
    EXPECT_EQ(gold->fifo[1][0], 1);
    EXPECT_EQ(gold->fifo[0][1], 2);
}

TEST_F(AdgoldTest, OutputStageRoutesPcm)
{
    std::vector<uint8_t> e = default_eeprom;
    e[4] = e[5] = 0x3f;
    e[8] = 0x0e; // both channels, normal stereo
    e[11] = e[12] = 0xff;
    write_eeprom(e);
    config_set_int(0, "AdLib Gold", "surround", 0);
    start();
    outb(0x38a, 0xff);
    // Setting the held sample and routing directly bypasses the FIFO and timers, leaving a
    // constant input for the filters to settle on.
    gold->mma_sample[0] = 0x4000;
    gold->mma_regs[0][9] = 0x20; // channel 0 to the left only
    sound_pos_global = 2000;
    std::vector<int32_t> mix(2000 * 2, 0);
    adgold_get_buffer(mix.data(), 2000, gold);
    EXPECT_EQ(gold->pos, 0);
    EXPECT_EQ(gold->opl.pos, 0);
    // Flat tone: (0x2000 x 127 >> 7) / 4 x 65536 >> 17, after the filters settle.
    int expect = ((0x2000 * 127) >> 7) / 4 / 2;
    // 2000h x 127 >> 7 is 8128, a quarter of that is 2032, and the final shift halves it to 1016.
    EXPECT_NEAR(mix[1999 * 2], expect, 2);
    EXPECT_EQ(mix[1999 * 2 + 1], 0);

    // Channel select 0 silences both sides.
    ctrl(8, 0x08);
    // The 7s would expose any write or addition to the mix. The position was reset to 0 by the
    // previous call, so each further call renders a full block again.
    std::fill(mix.begin(), mix.end(), 7);
    adgold_get_buffer(mix.data(), 2000, gold);
    for (int32_t v : mix)
        ASSERT_EQ(v, 7);
    // Mono mixes the sides.
    ctrl(8, 0x06);
    std::fill(mix.begin(), mix.end(), 0);
    adgold_get_buffer(mix.data(), 2000, gold);
    // The right side is silent, so the mono average of 1016 and 0 is 508 on both sides.
    EXPECT_NEAR(mix[1999 * 2], expect / 2, 2);
    EXPECT_EQ(mix[1999 * 2], mix[1999 * 2 + 1]);
}

TEST_F(AdgoldTest, Ym7128SerialPortAndSilentDefault)
{
    start();
    ym7128_t &ym = gold->ym7128;
    // Shifts a byte out, top bit first. Bit 0 is data, bit 1 the clock and bit 2 the latch. Data
    // is set while the clock is low and then clocked by the rising edge. The latch level is
    // repeated in each write, since a change in mid-byte would count as a latch edge.
    auto send = [&](uint8_t byte, int latch) {
        for (int b = 7; b >= 0; b--) {
            int d = (byte >> b) & 1;
            ym7128_write(&ym, latch | d);
            ym7128_write(&ym, latch | d | 2);
        }
    };
    // Rising latch selects the register, falling latch writes it.
    send(0x10, 0);
    ym7128_write(&ym, 4);
    send(0x3f, 4);
    ym7128_write(&ym, 0);
    EXPECT_EQ(ym.reg_select, 0x10);
    EXPECT_EQ(ym.regs[0x10], 0x3f);
    EXPECT_EQ(ym.input_gain, -65536);
    send(0x16, 0);
    ym7128_write(&ym, 4);
    send(0x05, 4);
    ym7128_write(&ym, 0);
    EXPECT_EQ(ym.tap_delay[0], 385);
    send(0x14, 0);
    ym7128_write(&ym, 4);
    send(0x21, 4);
    ym7128_write(&ym, 0);
    // The coefficient is a signed 6-bit value scaled by 64: 21h is 33, or -31 once 64 is
    // subtracted, giving -1984.
    EXPECT_EQ(ym.filter_c0, (0x21 << 6) - 4096);

    // All other gains zero: the processor adds nothing.
    ym7128_t quiet{};
    ym7128_init(&quiet);
    std::vector<int16_t> buf(200 * 2);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = (int16_t)(i * 37);
    // ym7128_apply works in place, so the input has to be copied before the call. The ramp peaks
    // at 399 x 37 = 14763 and stays within 16 bits.
    std::vector<int16_t> before = buf;
    ym7128_apply(&quiet, buf.data(), 200);
    EXPECT_EQ(buf, before);
}
