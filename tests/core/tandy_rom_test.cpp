// Tandy 1000 SL/2 banked ROM.
#include "core/tandy_rom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/io.h"
#include "core/mem.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace {

// Fixture that builds a ROM image whose content reveals its own address, so a read shows both the
// selected bank and the position within it. Memory is set up once for the suite, while the files,
// ports and device are made anew for each test.
class TandyRom : public ::testing::Test {
protected:
    fs::path root;
    void *dev = nullptr;

    static void SetUpTestSuite() { ASSERT_EQ(mem_init(), 0); }
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the Xs in place.
        char tmpl[] = "/tmp/tavo_tandyrom_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "roms" / "tandy1000sl2");
        set_roms_paths((root / "roms").c_str());
        // Even file byte i = i's bank, odd file byte i = low byte of i.
        std::string even(0x40000, 0), odd(0x40000, 0);
        for (size_t i = 0; i < even.size(); i++) {
            // The two chips interleave, so byte i of the even file is image byte 2i. For i =
            // 0x8000 that is image address 0x10000, which stores bank 1.
            even[i] = char((i * 2) >> 16);
            odd[i] = char(i);
        }
        // The temporary stream closes at the end of the statement, so the data is on disk before
        // tandy_rom_init runs.
        std::ofstream(root / "roms" / "tandy1000sl2" / "8079047.hu1", std::ios::binary) << even;
        std::ofstream(root / "roms" / "tandy1000sl2" / "8079048.hu2", std::ios::binary) << odd;
        io_init();
        mem_mapping_clear();
        mem_set_mem_state(0xe0000, 0x10000, 0);
        dev = tandy_rom_init(nullptr);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override
    {
        tandy_rom_close(dev);
        set_roms_paths("");
        fs::remove_all(root);
    }
};

TEST_F(TandyRom, BankPortSelectsTheWindow)
{
    struct Case {
        uint8_t bank;
        // The expected offset is ((bank ^ 4) & 7) * 0x10000: 0xfe becomes 0xfa, its low three bits
        // are 2, hence 0x20000.
        int offset;
    } cases[] = {{0x04, 0x00000}, {0x00, 0x40000}, {0x05, 0x10000}, {0x03, 0x70000}, {0xfe, 0x20000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bank));
        outb(0xffea, c.bank);
        EXPECT_EQ(tandy_rom_offset, c.offset);
        EXPECT_EQ(inb(0xffea), c.bank ^ 0x10);
        EXPECT_EQ(mem_readb_phys(0xe0000), uint8_t(c.offset >> 16));  // even byte: the bank
        // Address 0x101 in the window is odd, so it holds byte 0x80 of the odd half of the bank,
        // and 0x80 is expected for every case.
        EXPECT_EQ(mem_readb_phys(0xe0101), uint8_t((c.offset + 0x100) >> 1));
    }
    outb(0xffe8, 0x00);  // other ports are ignored and read FFh
    EXPECT_EQ(tandy_rom_offset, 0x20000);
    EXPECT_EQ(inb(0xffe8), 0xff);
    EXPECT_EQ(inb(0xffef), 0xff);
}

TEST_F(TandyRom, WideReadsAtTheWindowEndStayInTheImage)
{
    outb(0xffea, 0x03);  // the last 64 KB of the image
    // The second byte wraps to the start of the 64 KB bank at 0x70000, as 0x80000 would lie past
    // the image. With the test pattern the word is 0x07ff.
    EXPECT_EQ(tandy_read_romw(0xeffff, nullptr),
              uint16_t(tandy_rom[0x7ffff] | (tandy_rom[0x70000] << 8)));
    EXPECT_EQ(tandy_read_roml(0xefffe, nullptr),
              uint32_t(tandy_rom[0x7fffe] | tandy_rom[0x7ffff] << 8 | tandy_rom[0x70000] << 16 |
                       uint32_t(tandy_rom[0x70001]) << 24));
}

}  // namespace
