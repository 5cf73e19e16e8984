// ROM set loading and the ROM probe.
#include "machines/bios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/paths.h"
#include "machines/model.h"
#include "rom_folder_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string glabios = std::string(TAVO_TESTDATA_DIR) + "/bios/glabios-xt.rom";

class RomSets : public RomFolderTest {
protected:
    // A file of size bytes: byte i = (i * mul + add) & FFh.
    void put(const std::string &rel, size_t size, int mul = 1, int add = 0)
    {
        std::vector<char> data(size);
        for (size_t i = 0; i < size; i++)
            data[i] = char((i * mul + add) & 0xff);
        write(rel, data);
    }

    static int load(int set)
    {
        romset = set;
        return loadbios();
    }

    // The ROM sets that load, as the frontend's probe sees them.
    static std::set<int> probe()
    {
        std::set<int> loaded;
        for (int i = 0; i < 256; i++)
            if (load(i))
                loaded.insert(i);
        return loaded;
    }
};

TEST_F(RomSets, ProbeOffersTheGenericXtCloneFromGlabios)
{
    if (!fs::exists(glabios))
        GTEST_SKIP() << "GLaBIOS image not found at " << glabios;
    for (const char *name : {"genxt/pcxt.rom", "GENXT/PCXT.ROM"}) {
        SCOPED_TRACE(name);
        fs::remove_all(root / "genxt");
        fs::remove_all(root / "GENXT");
        fs::create_directories((root / name).parent_path());
        fs::copy_file(glabios, root / name);

        EXPECT_EQ(probe(), std::set<int>{3});
        std::vector<std::string> offered;
        for (int m = 0; m < model_count(); m++)
            if (load(models[m]->romset))
                offered.push_back(models[m]->internal_name);
        EXPECT_EQ(offered, std::vector<std::string>{"genxt"});

        // The image lies at FE000h-FFFFFh; F0000h-FDFFFh reads FFh (no BASIC).
        ASSERT_EQ(load(3), 1);
        EXPECT_EQ(biosmask, 0xffffu);
        std::ifstream f(glabios, std::ios::binary);
        std::vector<char> img((std::istreambuf_iterator<char>(f)), {});
        ASSERT_EQ(img.size(), 0x2000u);
        EXPECT_EQ(0, memcmp(rom + 0xe000, img.data(), img.size()));
        EXPECT_EQ(rom[0x0000], 0xff);
        EXPECT_EQ(rom[0xdfff], 0xff);
    }
}

// Sets of machines whose chipsets do not exist yet read absent even with their files.
TEST_F(RomSets, BoardlessMachinesReadAbsent)
{
    // The PS/1 model 2011 waits for its built-in display.
    if (model_romset_has_board(55))
        GTEST_SKIP() << "the PS/1 model 2011 has its board now; pick another machine without one";
    put("ibmps1es/f80000.bin", 0x80000);
    EXPECT_EQ(load(55), 0);
    EXPECT_EQ(loadbios_files(55), 1);
    EXPECT_EQ(rom[0x1234], 0x34); // the image's last 128 KB
}

TEST_F(RomSets, Layouts)
{
    // IBM AT: even/odd pair of 32 KB each.
    put("ibmat/62x0820.u27", 0x8000, 1, 0);
    put("ibmat/62x0821.u47", 0x8000, 1, 0x80);
    ASSERT_EQ(load(25), 1);
    EXPECT_EQ(rom[0], 0x00);
    EXPECT_EQ(rom[1], 0x80);
    EXPECT_EQ(rom[0xfffe], 0xff);
    EXPECT_EQ(rom[0xffff], 0x7f);
    EXPECT_EQ(biosmask, 0xffffu);
    // Sets that no machine record uses never load, whatever files are present.
    EXPECT_EQ(load(38), 0);
    EXPECT_EQ(load(37), 0);
    EXPECT_EQ(load(101), 0);
    EXPECT_EQ(load(255), 0);

    // T1000: 32 KB seen twice through mask 7FFFh (the file layout, whether or not the machine
    // is offered yet).
    put("t1000/t1000.rom", 0x8000, 3, 1);
    ASSERT_EQ(loadbios_files(71), 1);
    EXPECT_EQ(biosmask, 0x7fffu);
    EXPECT_EQ(0, memcmp(rom, rom + 0x8000, 0x8000));
    EXPECT_EQ(rom[5], 16);

    // IBM XT: the single image, or the two 32 KB halves when it is missing.
    put("ibmxt/5000027.u19", 0x8000, 0, 0x11);
    EXPECT_EQ(load(1), 0);
    put("ibmxt/1501512.u18", 0x8000, 0, 0x22);
    ASSERT_EQ(load(1), 1);
    EXPECT_EQ(rom[0x7fff], 0x11);
    EXPECT_EQ(rom[0x8000], 0x22);
    put("ibmxt/xt.rom", 0x10000, 0, 0x33);
    ASSERT_EQ(load(1), 1);
    EXPECT_EQ(rom[0x0000], 0x33);

    // A short file loads with what it holds.
    put("dtk/dtk_erso_2.42_2764.bin", 0x1000, 0, 0x44);
    ASSERT_EQ(load(7), 1);
    EXPECT_EQ(rom[0xe000], 0x44);
    EXPECT_EQ(rom[0xf000], 0xff);
}

// The size of the image a set's loader lays down, found without any file (the folder is
// empty) and without touching the buffer; then the real loads of two sets agree with it.
TEST_F(RomSets, ImageSizeWithoutFiles)
{
    memset(rom, 0x5a, ROM_BUFFER_SIZE);
    biosmask = 0x1234;
    const struct {
        int set;
        uint32_t size;
    } cases[] = {{3, 0x10000},  {25, 0x10000}, {26, 0x8000},  {14, 0x4000},  {71, 0x8000},  {97, 0x2000},
                 {49, 0x20000}, {54, 0x20000}, {80, 0x20000}, {98, 0x40000}, {99, 0x40000}, {37, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(bios_image_size(c.set), c.size) << "set " << c.set;
    EXPECT_EQ(biosmask, 0x1234u);
    for (size_t i = 0; i < ROM_BUFFER_SIZE; i++)
        ASSERT_EQ(rom[i], 0x5a) << "at " << i;

    // GA-686BX: the 256 KB file is the whole flash.
    put("ga686bx/6BX.F2a", 0x40000, 7, 3);
    ASSERT_EQ(loadbios_files(99), 1);
    EXPECT_EQ(biosmask + 1, bios_image_size(99));
    EXPECT_EQ(rom[0x3ffff], uint8_t(0x3ffff * 7 + 3));
    // PB520R: the boot block (.BIO) at 10000h, 48 KB and then 4 KB of the .BI1 file below it,
    // both after a 128-byte header.
    put("pb520r/gd5434.bin", 0x8000);
    put("pb520r/1009bc0r.bio", 0x10080, 1, 0x10);
    put("pb520r/1009bc0r.bi1", 0x10080, 1, 0x20);
    ASSERT_EQ(loadbios_files(80), 1);
    EXPECT_EQ(biosmask + 1, bios_image_size(80));
    EXPECT_EQ(rom[0x10000], uint8_t(128 + 0x10));
    EXPECT_EQ(rom[0x0000], uint8_t(128 + 0x20));
    EXPECT_EQ(rom[0xc000], uint8_t(128 + 0xc000 + 0x20));
    EXPECT_EQ(rom[0xcfff], uint8_t(128 + 0xcfff + 0x20));
    EXPECT_EQ(rom[0xd000], 0xff);
}

TEST_F(RomSets, CassetteBasicOfTheIbmPc)
{
    put("ibmpc/pc102782.bin", 0x2000, 0, 0x55);
    ASSERT_EQ(load(0), 1);
    EXPECT_EQ(rom[0x6000], 0xff); // no BASIC

    put("ibmpc/basicc11.f6", 0x2000, 0, 0x66);
    EXPECT_EQ(load(0), 0); // incomplete BASIC
    put("ibmpc/basicc11.f8", 0x2000, 0, 0x67);
    put("ibmpc/basicc11.fa", 0x2000, 0, 0x68);
    put("ibmpc/basicc11.fc", 0x2000, 0, 0x69);
    ASSERT_EQ(load(0), 1);
    EXPECT_EQ(rom[0x6000], 0x66);
    EXPECT_EQ(rom[0x8000], 0x67);
    EXPECT_EQ(rom[0xa000], 0x68);
    EXPECT_EQ(rom[0xc000], 0x69);
    EXPECT_EQ(rom[0xe000], 0x55);
    EXPECT_EQ(romext[0], 0x63);
}

} // namespace
