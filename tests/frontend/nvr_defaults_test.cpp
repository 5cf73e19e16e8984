// The built-in default CMOS and EEPROM images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "frontend/nvr_defaults.h"

namespace fs = std::filesystem;

namespace {

// Checks the table of built-in CMOS and EEPROM images and the routine that writes them to a folder
// as files. The tests read the table directly for names, lengths, exact bytes and checksums, then
// compare it with the files written to a temporary folder. Rows are found by exact name, and an
// unknown name gives null, which a caller has to rule out before reading the row.
const lr_nvr_default_t *find(const char *name)
{
    for (const auto &row : lr_nvr_defaults)
        if (!strcmp(row.name, name))
            return &row;
    return nullptr;
}

TEST(NvrDefaults, RowsAndLengths)
{
    struct {
        const char *name;
        uint32_t size;
    } special[] = {{"adgold.bin", 24},          {"aha1542c.nvr", 32},          {"europc.nvr", 16},
                   {"ibmps2_m70_sec.nvr", 8192}, {"ibmps2_m80_sec.nvr", 8192}, {"tandy1000hx.bin", 128}};
    for (const auto &s : special) {
        const lr_nvr_default_t *row = find(s.name);
        ASSERT_NE(row, nullptr) << s.name;
        EXPECT_EQ(row->size, s.size) << s.name;
    }
    int names = 0;
    for (int i = 0; i < LR_NVR_DEFAULT_COUNT; i++) {
        ASSERT_NE(lr_nvr_defaults[i].name, nullptr);
        ASSERT_NE(lr_nvr_defaults[i].data, nullptr);
        // The names are also file names, so two equal ones would compete for one file.
        for (int j = 0; j < i; j++)
            EXPECT_STRNE(lr_nvr_defaults[i].name, lr_nvr_defaults[j].name);
        names++;
    }
    EXPECT_EQ(names, 44);
}

TEST(NvrDefaults, AtImageBytes)
{
    const lr_nvr_default_t *at = find("at.nvr");
    ASSERT_NE(at, nullptr);
    ASSERT_EQ(at->size, 128u);
    // Offsets not listed below stay zero and are compared as well, so a stray byte anywhere fails.
    uint8_t expect[128] = {};
    const std::pair<int, uint8_t> set[] = {
        {0x00, 0x08}, {0x02, 0x30}, {0x04, 0x15}, {0x06, 0x06}, {0x07, 0x17}, {0x08, 0x12},
        {0x09, 0x91}, {0x0a, 0x26}, {0x0b, 0x42}, {0x0d, 0x80}, {0x0e, 0x30}, {0x10, 0x22},
        {0x14, 0x41}, {0x15, 0x80}, {0x16, 0x02}, {0x2f, 0xe5}, {0x31, 0x0c}, {0x32, 0x19},
        {0x33, 0x80}, {0x37, 0x0c}};
    for (auto [i, v] : set)
        expect[i] = v;
    for (int i = 0; i < 128; i++)
        EXPECT_EQ(at->data[i], expect[i]) << "offset " << i;
}

TEST(NvrDefaults, EveryClockImageIsValid)
{
    for (const auto &row : lr_nvr_defaults) {
        // tandy1000hx.bin is 128 bytes long too, so the size alone would not leave it out.
        if (row.size != 128 || strstr(row.name, "tandy"))
            continue;
        unsigned sum = 0;
        // The sum of bytes 0x10 to 0x2d is stored high byte first at 0x2e. In at.nvr, 0x22 + 0x41
        // + 0x80 + 0x02 = 0xe5, so 0x2e is 0 and 0x2f is 0xe5.
        for (int i = 0x10; i <= 0x2d; i++)
            sum += row.data[i];
        EXPECT_EQ(row.data[0x2e] << 8 | row.data[0x2f], (int)sum) << row.name;
        EXPECT_EQ(row.data[0x0d], 0x80) << row.name; // valid RAM and time
        EXPECT_EQ(row.data[0x0a] & 0x70, 0x20) << row.name; // 32.768 kHz time base
    }
}

TEST(NvrDefaults, WrittenOnceAndNeverOverwritten)
{
    fs::path dir = fs::temp_directory_path() / ("tavo_nvr_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string folder = dir.string() + "/";
    {
        // A user's file of four bytes is there first; it must keep that length while the other
        // images are written around it.
        FILE *f = fopen((folder + "at.nvr").c_str(), "wb");
        fputs("mine", f);
        fclose(f);
    }
    lr_write_nvr_defaults(folder.c_str());
    for (const auto &row : lr_nvr_defaults) {
        fs::path p = dir / row.name;
        ASSERT_TRUE(fs::exists(p)) << row.name;
        if (strcmp(row.name, "at.nvr"))
            EXPECT_EQ(fs::file_size(p), row.size) << row.name;
    }
    EXPECT_EQ(fs::file_size(dir / "at.nvr"), 4u);
    fs::remove_all(dir);
}

} // namespace
