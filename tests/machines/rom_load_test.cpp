// Every machine record's ROM load against a golden table: the image, mask and fonts that its
// loader lays down from stand-in files, with every file present and with each one missing.
// TAVO_ROM_GOLDEN_PRINT=1 prints the table from the loaders as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/rom.h"
#include "machines/bios.h"
#include "rom_folder_fixture.h"
#include "machines/model.h"
#include "video/video.h"

namespace fs = std::filesystem;

namespace {

struct Golden {
    const char *machine;
    uint32_t mask;      // biosmask with every file present
    uint32_t size;      // bios_image_size
    uint64_t all;       // image, extension ROM and fonts with every file present
    uint64_t each_gone; // the same over the loads with one file missing at a time
};

const Golden golden[] = {
#include "rom_load_golden.inc"
};

uint64_t fnv(uint64_t h, const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

// The result of one load: its answer, the mask and the bytes it filled.
uint64_t loaded(int set)
{
    memset(fontdat, 0, sizeof(fontdat));
    memset(fontdatm, 0, sizeof(fontdatm));
    memset(fontdatw, 0, sizeof(fontdatw));
    memset(fontdat8x12, 0, sizeof(fontdat8x12));
    const int ok = loadbios_files(set);
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv(h, &ok, sizeof(ok));
    h = fnv(h, &biosmask, sizeof(biosmask));
    h = fnv(h, rom, ROM_BUFFER_SIZE);
    h = fnv(h, romext, sizeof(romext));
    h = fnv(h, fontdat, sizeof(fontdat));
    h = fnv(h, fontdatm, sizeof(fontdatm));
    h = fnv(h, fontdatw, sizeof(fontdatw));
    h = fnv(h, fontdat8x12, sizeof(fontdat8x12));
    return h;
}

// Every file the loader of a set may ask for, its alternatives included.
std::vector<std::string> files_of(int set)
{
    std::set<std::string> seen;
    std::vector<std::string> order, todo{""};
    while (!todo.empty()) {
        const std::string gone = todo.back();
        todo.pop_back();
        std::vector<std::string> names;
        rom_survey_start(&names, gone.empty() ? nullptr : gone.c_str());
        loadbios_files(set);
        rom_survey_stop();
        for (const std::string &n : names)
            if (seen.insert(n).second) {
                order.push_back(n);
                todo.push_back(n);
            }
    }
    return order;
}

class RomLoad : public RomFolderTest {
protected:
    void SetUp() override
    {
        RomFolderTest::SetUp();
        rom_surveying = true;
    }
    void TearDown() override
    {
        rom_surveying = false;
        RomFolderTest::TearDown();
    }

    // 512 KB whose bytes differ with the name and the offset.
    void put(const std::string &rel)
    {
        uint32_t seed = uint32_t(fnv(0xcbf29ce484222325ull, rel.data(), rel.size()));
        std::vector<char> data(0x80000);
        for (size_t i = 0; i < data.size(); i++) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            data[i] = char(seed);
        }
        write(rel, data);
    }
};

TEST_F(RomLoad, EveryMachineLoadsItsGoldenImage)
{
    const bool print = getenv("TAVO_ROM_GOLDEN_PRINT") != nullptr;
    std::map<std::string, const Golden *> want;
    for (const Golden &g : golden)
        want[g.machine] = &g;
    if (!print) {
        EXPECT_EQ(want.size(), size_t(MODEL_TABLE_SIZE)) << "the table has a row per machine";
    }
    for (const model_t *m : model_table) {
        SCOPED_TRACE(m->internal_name);
        const int set = m->romset;
        const std::vector<std::string> files = files_of(set);
        for (const std::string &f : files)
            put(f);
        const uint64_t all = loaded(set);
        const uint32_t mask = biosmask;
        uint64_t each = 0xcbf29ce484222325ull;
        for (const std::string &f : files) {
            fs::rename(root / f, root / (f + ".gone"));
            const uint64_t h = loaded(set);
            each = fnv(each, &h, sizeof(h));
            fs::rename(root / (f + ".gone"), root / f);
        }
        const uint32_t size = bios_image_size(set);
        for (const std::string &f : files)
            fs::remove(root / f);
        if (print) {
            printf("    {\"%s\", 0x%x, 0x%x, 0x%016llxull, 0x%016llxull},\n", m->internal_name, mask, size,
                   (unsigned long long)all, (unsigned long long)each);
            continue;
        }
        auto it = want.find(m->internal_name);
        ASSERT_NE(it, want.end()) << "no golden row";
        EXPECT_EQ(mask, it->second->mask);
        EXPECT_EQ(size, it->second->size);
        EXPECT_EQ(all, it->second->all) << "the image with every file present";
        EXPECT_EQ(each, it->second->each_gone) << "the images with one file missing";
    }
}

} // namespace
