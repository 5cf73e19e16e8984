// Toshiba TC8521 clock chip: banks, the running clock and its file.
#include "core/tc8521.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/internal_clock.h"
#include "core/io.h"
#include "core/nvr.h"
#include "core/paths.h"
#include "core/pit.h"
#include "core/timer.h"
#include "support/nvr_dir.h"

namespace fs = std::filesystem;

namespace {

// Fixture that runs the chip from a temporary directory with zeroed registers and no host time, so
// each result follows from the digits a test stores and the ticks it adds. The timer and port
// tables are cleared before the chip is initialised on top of them.
class Tc8521 : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        root = tavo_test::nvr_dir_make("tavo_tc8521_test");
        ASSERT_FALSE(root.empty());
        // With host sync on, the clock could start from the host's time instead of the stored
        // digits.
        enable_sync = 0;
        timer_reset();
        io_init();
        // Makes an emulated second 4772728 ticks of tsc, the figure ClockRunsAndGuestWritesMoveIt
        // uses to advance time.
        setpitclock(4772728.0f);
        memset(nvrram, 0, sizeof(nvrram));
        nvr_tc8521_init();
    }
    void TearDown() override
    {
        timer_reset();
        fs::remove_all(root);
    }

    // Stores one decimal digit per register, units before tens. Register 6, the weekday, is left
    // alone. Years count from 1980, so 1999 is stored as 9 then 1, and the two digits cover 1980
    // to 2079.
    static void set_digits(int y, int mon, int d, int h, int mi, int s)
    {
        const int v[] = {s, mi, h};
        for (int i = 0; i < 3; i++) {
            nvrram[2 * i] = uint8_t(v[i] % 10);
            nvrram[2 * i + 1] = uint8_t(v[i] / 10);
        }
        nvrram[7] = uint8_t(d % 10);
        nvrram[8] = uint8_t(d / 10);
        nvrram[9] = uint8_t(mon % 10);
        nvrram[10] = uint8_t(mon / 10);
        nvrram[11] = uint8_t((y - 1980) % 10);
        nvrram[12] = uint8_t((y - 1980) / 10);
    }
};

TEST_F(Tc8521, BanksAndTheSharedModeRegisters)
{
    outb(0x2cd, 1);  // bank 1
    EXPECT_EQ(nvrram[13], 1);
    nvr_dosave = 0;
    outb(0x2c3, 0x07);
    // Each bank takes 16 bytes of nvrram, so bank 1 register 3 is byte 0x13, and bank 3 register
    // 0Ch below is byte 0x3c.
    EXPECT_EQ(nvrram[0x13], 0x07);
    EXPECT_EQ(nvr_dosave, 1);
    // Cleared again so that the next write, which changes nothing, can be seen not to request a
    // save.
    nvr_dosave = 0;
    outb(0x2c3, 0x07);  // same value
    EXPECT_EQ(nvr_dosave, 0);
    EXPECT_EQ(inb(0x2c3), 0x07);
    EXPECT_EQ(inb(0x2cd), 1);
    outb(0x2cd, 3);
    outb(0x2cc, 0x0a);
    EXPECT_EQ(nvrram[0x3c], 0x0a);
    outb(0x2ce, 0x05);  // test register: the same in every bank
    EXPECT_EQ(nvrram[14], 0x05);
    outb(0x2cd, 0);
    EXPECT_EQ(inb(0x2ce), 0x05);
    EXPECT_EQ(inb(0x2c3), nvrram[3]);
}

TEST_F(Tc8521, ClockRunsAndGuestWritesMoveIt)
{
    nvrram[0x1a] = 1;  // 24-hour mode
    set_digits(1999, 12, 31, 23, 59, 58);
    // Storing digits in nvrram does not move the clock by itself; this call converts them into
    // internal_clock.
    tc8521_internal_set_nvrram(nvrram);
    EXPECT_EQ(internal_clock.year, 1999);
    EXPECT_EQ(internal_clock.hour, 23);
    // Two emulated seconds through the chip's own timer.
    uint64_t second = uint64_t(4772728);
    // The division rounds a step down to 47727 ticks, so 200 steps give 9545400, 56 short of two
    // seconds. The extra step crosses the second expiry.
    for (int i = 0; i < 2 * 100 + 1; i++) {
        tsc += second / 100;
        timer_process();
    }
    EXPECT_EQ(internal_clock.year, 2000);
    EXPECT_EQ(internal_clock.mon, 1);
    EXPECT_EQ(internal_clock.mday, 1);
    EXPECT_EQ(internal_clock.sec, 0);
    // Bank 0 follows the running clock.
    EXPECT_EQ(inb(0x2c0), 0);
    EXPECT_EQ(inb(0x2c4), 0);
    EXPECT_EQ(inb(0x2c7), 1);
    // Registers 0Bh and 0Ch hold the units and tens of the year, so 20 reads as 0 here and 2 from
    // the next port.
    EXPECT_EQ(inb(0x2cb), 0);  // year 20 since 1980
    EXPECT_EQ(inb(0x2cc), 2);
    EXPECT_EQ(inb(0x2c6), 6);  // Saturday
    // A new minutes digit moves the clock.
    outb(0x2c3, 4);
    // Register 3 is the tens digit of the minutes: writing 4 turns 00 into 40 at once, without a
    // reload.
    EXPECT_EQ(internal_clock.min, 40);
}

TEST_F(Tc8521, TwelveHourMode)
{
    nvrram[0x1a] = 0;
    set_digits(1990, 6, 1, 0, 0, 0);
    nvrram[4] = 1;  // 11 PM: tens digit 1 with the PM bit
    // Bit 0 is the tens digit and bit 1 marks PM, so 11 PM is units 1 and tens 3.
    nvrram[5] = 1 | 2;
    tc8521_internal_set_nvrram(nvrram);
    EXPECT_EQ(internal_clock.hour, 23);
    nvrram[4] = 2;  // 12 AM
    nvrram[5] = 1;
    tc8521_internal_set_nvrram(nvrram);
    EXPECT_EQ(internal_clock.hour, 0);
}

TEST_F(Tc8521, Files)
{
    struct Case {
        const char *what;
        long size;
        // Only a file of exactly 64 bytes is accepted, and its 0x03 then shows up here. Any other
        // size, or no file, leaves FFh.
        uint8_t want;  // byte 20h
    } cases[] = {{"exact", 64, 0x03}, {"short", 63, 0xff}, {"long", 128, 0xff}, {"missing", -1, 0xff}};
    fs::path file = root / "nvr" / "test.t1000.nvr";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.size >= 0)
            std::ofstream(file, std::ios::binary) << std::string(size_t(c.size), '\x03');
        // A filler that is neither the file's 0x03 nor the FFh default, so bytes the load leaves
        // alone stand out.
        memset(nvrram, 0x77, sizeof(nvrram));
        tc8521_loadnvr("t1000.nvr");
        EXPECT_EQ(nvrram[0x20], c.want);
        EXPECT_EQ(nvrmask, 0x3f);
        if (c.want == 0xff) {
            EXPECT_EQ(nvrram[14], 0);
            EXPECT_EQ(nvrram[0], 0);  // no host sync: the clock digits start at 0
        }
        EXPECT_EQ(nvrram[64], 0x77);  // only 64 bytes are touched
        tc8521_savenvr("t1000.nvr");
        // Saving writes a full 64-byte file even when the one loaded was short, long or absent.
        EXPECT_EQ(fs::file_size(file), 64u);
    }
}

}  // namespace
