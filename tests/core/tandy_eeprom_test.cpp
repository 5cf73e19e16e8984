// Tandy serial EEPROM protocol and its file.
#include "core/tandy_eeprom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/io.h"
#include "core/paths.h"
#include "support/nvr_dir.h"

namespace fs = std::filesystem;

namespace {

// One bit on the clocked port: data and start bits with the clock low, then high.
void clock_bits(int bits)
{
    // Bit 0 is the data line and bit 2 the clock. Data is set up while the clock is low, and the
    // second write makes the single rising edge that takes it in.
    outb(0x37c, uint8_t(bits & 3));
    outb(0x37c, uint8_t((bits & 3) | 4));
}

// Sends the start pattern 0, 2, 3, then eight command bits, highest first: two for the operation
// (2 reads, 1 writes) and six for the word address. Reading word 5 sends 85h.
void start_and_command(int op, int addr)
{
    clock_bits(0);
    clock_bits(2);
    clock_bits(3);
    int command = (op << 6) | (addr & 0x3f);
    for (int i = 7; i >= 0; i--)
        clock_bits((command >> i) & 1);
}

uint16_t read_word(int addr)
{
    start_and_command(2, addr);
    uint16_t v = 0;
    for (int i = 0; i < 16; i++) {
        clock_bits(0);
        // Each rising edge brings out the next bit, so the output is sampled after the clock and
        // shifted in from the top bit down.
        v = uint16_t((v << 1) | (tandy_eeprom_read() ? 1 : 0));
    }
    return v;
}

void write_word(int addr, uint16_t v)
{
    start_and_command(1, addr);
    for (int i = 15; i >= 0; i--)
        clock_bits((v >> i) & 1);
}

class TandyEeprom : public ::testing::Test {
protected:
    fs::path root;
    tandy_eeprom_t *e = nullptr;

    void SetUp() override
    {
        root = tavo_test::nvr_dir_make("tavo_eeprom_test");
        ASSERT_FALSE(root.empty());
        // The name has to be set before open(), which loads the file.
        tandy_eeprom_set_file("tandy1000sl2.bin");
        io_init();
    }
    void TearDown() override
    {
        // Closing writes the file, so it must come before the directory is removed.
        close();
        fs::remove_all(root);
    }
    void open()
    {
        e = static_cast<tandy_eeprom_t *>(tandy_eeprom_init(nullptr));
        ASSERT_NE(e, nullptr);
    }
    void close()
    {
        if (!e)
            return;
        tandy_eeprom_close(e);
        // Leaves no handler on port 37Ch that would still be passed this device after the next
        // open().
        io_removehandler(0x37c, 1, nullptr, nullptr, nullptr, tandy_eeprom_write, nullptr, nullptr,
                         e);
        e = nullptr;
    }
};

TEST_F(TandyEeprom, ReadsAndWritesWordsMostSignificantBitFirst)
{
    open();
    // Gives each word a different value, so a wrong address shows: word 5 is 5010h, word 63 is
    // F0BEh.
    for (int w = 0; w < 64; w++)
        e->store[w] = uint16_t(0x1000 * (w & 15) + w * 3 + 1);
    struct Case {
        int addr;
    } cases[] = {{0}, {5}, {31}, {63}};
    for (const Case &c : cases)
        EXPECT_EQ(read_word(c.addr), e->store[c.addr]) << c.addr;

    write_word(7, 0xbeef);
    EXPECT_EQ(e->store[7], 0xbeef);
    EXPECT_EQ(read_word(7), 0xbeef);
    EXPECT_EQ(e->state, 0);

    // A broken start pattern is not a command.
    clock_bits(0);
    // 3 arrives where the pattern needs 2, so the device goes back to waiting for a start.
    clock_bits(3);
    EXPECT_EQ(e->count, 0);
    EXPECT_EQ(e->state, 0);
    // Only rising edges clock: holding the clock high clocks nothing more.
    outb(0x37c, 0);
    outb(0x37c, 4);
    EXPECT_EQ(e->count, 1);
    outb(0x37c, 4 | 2);
    outb(0x37c, 4 | 2);
    EXPECT_EQ(e->count, 1);
}

TEST_F(TandyEeprom, FileOfTheWrongSizeReadsAsMissing)
{
    struct Case {
        const char *what;
        long size;
        uint16_t want;
    } cases[] = {{"exact", 128, 0x4141}, {"short", 127, 0}, {"long", 129, 0}, {"missing", -1, 0}};
    fs::path file = root / "nvr" / "test.tandy1000sl2.bin";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.size >= 0)
            std::ofstream(file, std::ios::binary) << std::string(size_t(c.size), 'A');
        open();
        EXPECT_EQ(e->store[0], c.want);
        EXPECT_EQ(e->store[63], c.want);
        // Changes a word so that the second open can tell the saved file from the one it started
        // with.
        e->store[1] = 0x1234;
        close();
        // 64 words of 2 bytes.
        EXPECT_EQ(fs::file_size(file), 128u);  // created or rewritten at close
        open();
        EXPECT_EQ(e->store[1], 0x1234);
        close();
    }
}

}  // namespace
