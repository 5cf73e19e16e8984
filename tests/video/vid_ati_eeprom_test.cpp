// The ATI cards' serial EEPROM: its commands over the enable, clock and data lines, write
// protection, and the NVR file behind it.
#include "video/vid_ati_eeprom.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "support/nvr_dir.h"

namespace {

namespace fs = std::filesystem;

// Drives the emulated serial EEPROM one line change at a time, as a guest would, and checks the
// word array, the data line and the saved file. Each test loads a named image first, which settles
// whether the part has 64 or 256 words. The helpers then build up from begin() and bits() through
// command() to whole writes, erases and reads. SetUp and TearDown give each test its own
// directory, so no image carries over.
class AtiEeprom : public ::testing::Test {
protected:
    fs::path root;
    ati_eeprom_t e{};

    void SetUp() override
    {
        root = tavo_test::nvr_dir_make("tavo_ati_eeprom");
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path file(const char *name) const { return root / "nvr" / (std::string("test.") + name); }
    std::vector<uint8_t> contents(const char *name) const
    {
        std::ifstream f(file(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    // Starts a command: enable low across one clock, then high (the first edge carries no bit).
    void begin()
    {
        ati_eeprom_write(&e, 0, 0, 0);
        ati_eeprom_write(&e, 0, 1, 0);
        ati_eeprom_write(&e, 1, 0, 0);
        ati_eeprom_write(&e, 1, 1, 0);
    }
    // Sends the low n bits of v, highest first, setting the data line while the clock is low and
    // holding it through the rising edge.
    void bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            const int b = (v >> i) & 1;
            ati_eeprom_write(&e, 1, 0, b);
            ati_eeprom_write(&e, 1, 1, b);
        }
    }
    // The address width follows the loaded type, so a test must call ati_eeprom_load before
    // sending commands: 6 bits reach 64 words, 8 reach 256.
    int abits() const { return e.type ? 8 : 6; }
    void command(int op, uint32_t rest, int n)
    {
        begin();
        bits(1, 1); // start bit
        bits((uint32_t)op, 2);
        bits(rest, n);
    }
    // Address and data go out as one run: on the small part, address 5 with 0xA55A is 0x5A55A sent
    // in 22 bits.
    void write_word(int addr, uint16_t v) { command(1, (uint32_t)addr << 16 | v, abits() + 16); }
    void erase(int addr) { command(3, (uint32_t)addr, abits()); }
    // Opcode 0 takes its real command from the next two bits; extra holds what follows them, such
    // as the data of a write all.
    void extended(int which, uint32_t extra = 0, int n = 0)
    {
        command(0, (uint32_t)which, 2);
        if (n)
            bits(extra, n);
    }
    // A read: the dummy 0 bit, then the 16 data bits, most significant first.
    std::vector<int> read_bits(int addr)
    {
        command(2, (uint32_t)addr, abits());
        std::vector<int> out;
        // The command left the clock high, so each pass lowers it, samples the line, then raises
        // it to move on to the next bit.
        for (int i = 0; i < 17; i++) {
            ati_eeprom_write(&e, 1, 0, 0);
            out.push_back(ati_eeprom_read(&e));
            ati_eeprom_write(&e, 1, 1, 0);
        }
        return out;
    }
    uint16_t read_word(int addr)
    {
        const std::vector<int> b = read_bits(addr);
        uint16_t v = 0;
        // Starts at 1 to skip the dummy bit.
        for (int i = 1; i < 17; i++)
            v = (uint16_t)(v << 1 | b[i]);
        return v;
    }
};

TEST_F(AtiEeprom, MissingFileReadsErasedAndFirstWriteCreatesIt)
{
    ati_eeprom_load(&e, "ati28800.nvr", 0);
    EXPECT_EQ(e.data[0], 0xFFFF);
    EXPECT_EQ(e.data[63], 0xFFFF);
    EXPECT_FALSE(fs::exists(file("ati28800.nvr")));
    write_word(5, 0xA55A);
    EXPECT_EQ(e.data[5], 0xA55A);
    EXPECT_EQ(ati_eeprom_read(&e), 1);
    const std::vector<uint8_t> f = contents("ati28800.nvr");
    ASSERT_EQ(f.size(), 128u);
    EXPECT_EQ(f[10], 0x5A); // little-endian words
    EXPECT_EQ(f[11], 0xA5);

    ati_eeprom_t again{};
    // A second device sees the word only if it reached the file.
    ati_eeprom_load(&again, "ati28800.nvr", 0);
    EXPECT_EQ(again.data[5], 0xA55A);
    EXPECT_EQ(again.data[4], 0xFFFF);
}

TEST_F(AtiEeprom, ReadShiftsOutDummyZeroThenWordMsbFirst)
{
    ati_eeprom_load(&e, "ati18800.nvr", 0);
    e.data[5] = 0x8001;
    const std::vector<int> b = read_bits(5);
    const std::vector<int> expect = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(b, expect);
    // 0x1234 reversed would be 0x2C48, so this pins the bit order; 0x3F sets all six address bits.
    e.data[0x3F] = 0x1234;
    EXPECT_EQ(read_word(0x3F), 0x1234);
    // Enable low releases the data line.
    ati_eeprom_write(&e, 0, 0, 0);
    EXPECT_EQ(ati_eeprom_read(&e), 1);
}

TEST_F(AtiEeprom, WriteDisableBlocksEveryChangingCommand)
{
    ati_eeprom_load(&e, "mach64.nvr", 1);
    // Accepted with no write enable sent since the load; it also creates the file compared below.
    write_word(0xC0, 0x1111);
    EXPECT_EQ(e.data[0xC0], 0x1111);
    const std::vector<uint8_t> saved = contents("mach64.nvr");
    ASSERT_EQ(saved.size(), 512u);

    extended(0); // write disable
    EXPECT_EQ(e.write_protect, 1);
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"write", [&] { write_word(0xC0, 0x2222); }},
        {"erase", [&] { erase(0xC0); }},
        {"erase all", [&] { extended(2); }},
        {"write all", [&] { extended(1, 0x3333, 20); }},
    };
    for (const auto &s : steps) {
        s.second();
        EXPECT_EQ(e.data[0xC0], 0x1111) << s.first;
        EXPECT_EQ(e.data[0], 0xFFFF) << s.first;
        EXPECT_EQ(ati_eeprom_read(&e), 1) << s.first;
        // A refused command must still end, or the next step's bits would be taken as part of it.
        EXPECT_EQ(e.state, 0) << s.first;
        EXPECT_EQ(contents("mach64.nvr"), saved) << s.first;
    }
    extended(3); // write enable
    erase(0xC0);
    EXPECT_EQ(e.data[0xC0], 0xFFFF);
}

TEST_F(AtiEeprom, EraseAllClearsOnlyTheFirst64WordsAndWriteAllFillsAll)
{
    ati_eeprom_load(&e, "mach64vt.nvr", 1);
    // The 20 bits are four zeros, then 0xBEEF.
    extended(1, 0x0BEEF, 20); // write all
    for (int i : {0, 63, 64, 255})
        EXPECT_EQ(e.data[i], 0xBEEF) << i;
    extended(2); // erase all
    EXPECT_EQ(e.data[0], 0xFFFF);
    EXPECT_EQ(e.data[63], 0xFFFF);
    EXPECT_EQ(e.data[64], 0xBEEF);
    EXPECT_EQ(e.data[255], 0xBEEF);
    const std::vector<uint8_t> f = contents("mach64vt.nvr");
    ASSERT_EQ(f.size(), 512u);
    // Byte 128 is the low half of word 64, the first one erase all leaves alone.
    EXPECT_EQ(f[128], 0xEF);
    EXPECT_EQ(f[0], 0xFF);
}

TEST_F(AtiEeprom, WrongSizedFileCountsAsMissing)
{
    // Zero bytes would show as 0 in word 0 if the 40-byte file were accepted in place of 128. The
    // temporary stream closes at the end of this statement, before the load.
    std::ofstream(file("egawonder800.nvr"), std::ios::binary) << std::string(40, '\0');
    ati_eeprom_load(&e, "egawonder800.nvr", 0);
    EXPECT_EQ(e.data[0], 0xFFFF);
    EXPECT_EQ(e.data[63], 0xFFFF);
}

} // namespace
