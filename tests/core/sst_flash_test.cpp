// SST 39SF010: unlock sequences for program, sector and chip erase, identify, the flash file.
#include "core/sst_flash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/paths.h"
#include "machines/model.h"

namespace fs = std::filesystem;

namespace {

uint8_t image_byte(uint32_t off)
{
    return uint8_t((off * 7 + (off >> 10) + 3) & 0xff);
}

class SstFlash : public ::testing::Test {
protected:
    fs::path root;
    sst_t *s = nullptr;

    static void SetUpTestSuite() { ASSERT_EQ(mem_init(), 0); }

    void SetUp() override
    {
        char tmpl[] = "/tmp/tavo_sst_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "roms" / "fic_va503p");
        set_roms_paths((root / "roms").c_str());
        sst_39sf010_set_board("fic_va503p/", false, false);
        AT = 1;
        for (uint32_t i = 0; i < ROM_BUFFER_SIZE; i++)
            rom[i] = image_byte(i);
        build();
    }
    void TearDown() override
    {
        if (s)
            sst_39sf010_close(s);
        AT = 0;
        set_roms_paths("");
        fs::remove_all(root);
    }

    // The BIOS windows of a 128 KB image, then the chip over them.
    void build()
    {
        mem_mapping_clear();
        mem_set_mem_state(0xe0000, 0x20000, 0);
        biosmask = 0x1ffff;
        mem_add_bios();
        s = static_cast<sst_t *>(sst_39sf010_init(nullptr));
        ASSERT_NE(s, nullptr);
    }
    void rebuild()
    {
        sst_39sf010_close(s);
        s = nullptr;
        build();
    }

    static void wr(uint32_t addr, uint8_t v) { mem_writeb_phys(addr, v); }
    static uint8_t rd(uint32_t addr) { return mem_readb_phys(addr); }
    static void unlock(uint8_t command)
    {
        wr(0xf5555, 0xaa);
        wr(0xf2aaa, 0x55);
        wr(0xf5555, command);
    }
};

TEST_F(SstFlash, ProgramByte)
{
    uint8_t old = rd(0xf1234);
    unlock(0xa0);
    wr(0xf1234, 0x3c);
    EXPECT_EQ(rd(0xf1234), 0x3c);
    EXPECT_EQ(rom[0x11234], 0x3c);
    EXPECT_EQ(s->array[0x11234], 0x3c);
    EXPECT_NE(old, 0x3c);
    // The next write is an ordinary (ignored) one again.
    wr(0xf1235, 0x00);
    EXPECT_EQ(rd(0xf1235), image_byte(0x11235));
    // A plain store: programming can set bits as well as clear them.
    unlock(0xa0);
    wr(0xf1234, 0xff);
    EXPECT_EQ(rd(0xf1234), 0xff);
}

TEST_F(SstFlash, BrokenSequencesDoNothing)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, uint8_t>> writes;
    } cases[] = {
        {"wrong first address", {{0xf5554, 0xaa}, {0xf2aaa, 0x55}, {0xf5555, 0xa0}, {0xf0100, 0x11}}},
        {"wrong second value", {{0xf5555, 0xaa}, {0xf2aaa, 0x56}, {0xf5555, 0xa0}, {0xf0100, 0x11}}},
        {"wrong command address", {{0xf5555, 0xaa}, {0xf2aaa, 0x55}, {0xf5556, 0xa0}, {0xf0100, 0x11}}},
        {"unknown command", {{0xf5555, 0xaa}, {0xf2aaa, 0x55}, {0xf5555, 0x77}, {0xf0100, 0x11}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [a, v] : c.writes)
            wr(a, v);
        EXPECT_EQ(rd(0xf0100), image_byte(0x10100));
        EXPECT_EQ(s->dirty, 0);
    }
}

TEST_F(SstFlash, SectorAndChipErase)
{
    // Sector erase of the second 4 KB.
    unlock(0x80);
    unlock(0x00);  // another command at 5555h disarms the erase ...
    wr(0xf5555, 0xaa);
    wr(0xf2aaa, 0x55);
    wr(0xe1000, 0x30);
    EXPECT_EQ(rd(0xe1000), image_byte(0x1000));  // ... so nothing is erased
    unlock(0x80);
    wr(0xf5555, 0xaa);
    wr(0xf2aaa, 0x55);
    wr(0xe1800, 0x30);
    for (uint32_t o : {0x0fffu, 0x1000u, 0x1abcu, 0x1fffu, 0x2000u}) {
        uint8_t want = (o >= 0x1000 && o <= 0x1fff) ? 0xff : image_byte(o);
        EXPECT_EQ(rom[o], want) << std::hex << o;
        EXPECT_EQ(s->array[o], want) << std::hex << o;
    }
    EXPECT_EQ(s->dirty, 1);
    // The erase stays armed after a sector erase.
    wr(0xf5555, 0xaa);
    wr(0xf2aaa, 0x55);
    wr(0xe3000, 0x30);
    EXPECT_EQ(rom[0x3000], 0xff);

    // Chip erase needs the 80h sequence first.
    unlock(0x10);
    EXPECT_EQ(rom[0x5000], 0xff);  // still armed from above: the whole chip goes
    EXPECT_EQ(rom[0x1ffff], 0xff);
    EXPECT_EQ(rd(0xfffff), 0xff);
    for (uint32_t i = 0; i < ROM_BUFFER_SIZE; i++)
        rom[i] = image_byte(i);
    unlock(0x10);  // not armed any more
    EXPECT_EQ(rom[0x5000], image_byte(0x5000));
}

TEST_F(SstFlash, Identifier)
{
    unlock(0x90);
    EXPECT_EQ(rd(0xf0000), 0xbf);
    EXPECT_EQ(rd(0xf0001), 0xb5);
    EXPECT_EQ(rd(0xf0002), 0xff);
    EXPECT_EQ(rd(0xe0000), 0xbf);
    EXPECT_EQ(mem_readw_phys(0xf0000), 0xb5bf);  // word reads arrive as byte reads
    wr(0xf1234, 0xf0);
    EXPECT_EQ(rd(0xf0000), image_byte(0x10000));
    EXPECT_EQ(rd(0xf0001), image_byte(0x10001));
    // The F0h exit in the unlock form works too.
    unlock(0x90);
    EXPECT_EQ(rd(0xf0001), 0xb5);
    unlock(0xf0);
    EXPECT_EQ(rd(0xf0001), image_byte(0x10001));
}

TEST_F(SstFlash, FlashFile)
{
    fs::path file = root / "roms" / "fic_va503p" / "flash.bin";
    // Unchanged chips write nothing.
    rebuild();
    EXPECT_FALSE(fs::exists(file));

    unlock(0xa0);
    wr(0xe0010, 0x42);
    rebuild();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0x20000u);
    for (uint32_t i = 0; i < ROM_BUFFER_SIZE; i++)
        rom[i] = image_byte(i);
    rebuild();  // the file is read back into the BIOS image
    EXPECT_EQ(rd(0xe0010), 0x42);
    EXPECT_EQ(rom[0x10], 0x42);

    for (size_t size : {size_t(0), size_t(0x10000), size_t(0x20001)}) {
        SCOPED_TRACE(size);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, '\x11');
        for (uint32_t i = 0; i < ROM_BUFFER_SIZE; i++)
            rom[i] = image_byte(i);
        rebuild();
        EXPECT_EQ(rd(0xe0010), image_byte(0x10));
    }
}

// The Xi8088's two wirings: with the 128 KB BIOS the file keeps the upper 64 KB first; with
// the 64 KB BIOS only 64 KB are decoded and the file is 64 KB.
TEST_F(SstFlash, BoardWiringOfTheFileAndTheDecode)
{
    fs::create_directories(root / "roms" / "xi8088");
    fs::path file = root / "roms" / "xi8088" / "flash.bin";
    std::string halves = std::string(0x10000, '\x11') + std::string(0x10000, '\x22');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << halves;
    sst_39sf010_set_board("xi8088/", false, true);
    rebuild();
    EXPECT_EQ(rom[0x10005], 0x11);
    EXPECT_EQ(rom[0x00005], 0x22);
    unlock(0xa0);
    wr(0xe0010, 0x42); // lower half of the image: the second half of the file
    rebuild();
    {
        std::ifstream in(file, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(back.size(), 0x20000u);
        EXPECT_EQ(uint8_t(back[0x10010]), 0x42);
        EXPECT_EQ(uint8_t(back[0x00010]), 0x11);
    }

    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(0x10000, '\x33');
    sst_39sf010_set_board("xi8088/", true, false);
    rebuild();
    EXPECT_EQ(rom[0x5], 0x33);
    const uint8_t upper = rom[0x11234];
    unlock(0xa0);
    wr(0xf1234, 0x5c); // A16 is not decoded: the byte lands at 1234h
    EXPECT_EQ(rom[0x1234], 0x5c);
    EXPECT_EQ(rom[0x11234], upper);
    sst_39sf010_close(s);
    s = nullptr;
    EXPECT_EQ(fs::file_size(file), 0x10000u);
    sst_39sf010_set_board("fic_va503p/", false, false);
}

TEST_F(SstFlash, BoardWithoutAFolderStopsTheMachine)
{
    sst_39sf010_set_board(nullptr, false, false);
    EXPECT_EQ(sst_39sf010_init(nullptr), nullptr);
    EXPECT_TRUE(tavo_fatal_stopped);
    fatal_clear();
    sst_39sf010_set_board("fic_va503p/", false, false);
}

}  // namespace
