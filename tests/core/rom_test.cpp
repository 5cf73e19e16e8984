// ROM file search and option ROM images.
#include "core/rom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary directory holding two ROM folders, a and b, searched in that order.
// The root itself is not on the search path, so a file put directly into it must stay out of
// reach.
class RomFolders : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/tavo_rom_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        use_paths({"a", "b"});
    }
    void TearDown() override
    {
        // The search path outlives the fixture, so it is emptied before the folders it names are
        // deleted.
        set_roms_paths("");
        fs::remove_all(root);
    }

    // Joins the folders with ':' as full paths under root. The order of names is the order of the
    // search.
    void use_paths(const std::vector<std::string> &names)
    {
        std::string list;
        for (const auto &n : names) {
            if (!list.empty())
                list += ":";
            list += (root / n).string();
        }
        set_roms_paths(list.c_str());
    }

    // rel starts at root, so the caller picks the ROM folder with its first component. The parents
    // are made first because ofstream creates no directories, and the temporary stream closes at
    // the end of the statement, so the content is in the file before a search opens it.
    void put(const fs::path &rel, const std::string &content)
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << content;
    }

    // Contents of the file romfopen finds, or "<none>".
    static std::string found(const std::string &name)
    {
        FILE *f = romfopen(name.c_str(), "rb");
        if (!f)
            return "<none>";
        std::string s;
        // An int, so that EOF stays distinct from a data byte of FFh.
        int c;
        while ((c = fgetc(f)) != EOF)
            s += char(c);
        fclose(f);
        return s;
    }
};

TEST_F(RomFolders, FindsNamesIgnoringCaseComponentByComponent)
{
    put("a/IBMPC/PC102782.BIN", "upper");
    put("a/Tandy1000SL2/8079047.Hu1", "mixed");
    put("b/ibmxt/Deep/Er/File.ROM", "deep");

    struct Case {
        const char *name;
        const char *want;
    } cases[] = {
        {"ibmpc/pc102782.bin", "upper"},
        {"IBMPC/PC102782.BIN", "upper"},
        {"iBmPc/Pc102782.Bin", "upper"},
        {"tandy1000sl2/8079047.hu1", "mixed"},
        {"ibmpc//pc102782.bin", "upper"},  // runs of separators are skipped
        {"IBMXT/deep/ER/file.rom", "deep"},  // found in the second folder
        {"ibmpc/pc102782.bi", "<none>"},
        {"missing/pc102782.bin", "<none>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(c.name), c.want) << c.name;
}

TEST_F(RomFolders, FirstFolderWinsInBothPasses)
{
    put("a/set/bios.bin", "first");
    put("b/set/bios.bin", "second");
    EXPECT_EQ(found("set/bios.bin"), "first");

    put("a/CASE/X.BIN", "first-nocase");
    put("b/CASE/X.BIN", "second-nocase");
    EXPECT_EQ(found("case/x.bin"), "first-nocase");

    // Only the second folder has it exactly, but the first has it in another case: the direct
    // pass over every folder comes before any listing.
    put("a/MIX/y.bin", "first-listed");
    put("b/mix/y.bin", "second-direct");
    EXPECT_EQ(found("mix/y.bin"), "second-direct");
}

TEST_F(RomFolders, RefusesNamesLeavingTheRomFolders)
{
    // Lies next to a and b, so "../secret.bin" would reach it from either folder if the name were
    // not refused.
    put("secret.bin", "secret");
    put("a/ok.bin", "ok");
    struct Case {
        std::string name;
        const char *want;
    } cases[] = {
        {"../secret.bin", "<none>"},
        {"sub/../../secret.bin", "<none>"},
        {"..", "<none>"},
        {(root / "secret.bin").string(), "<none>"},  // absolute, outside the folders
        {(root / "a" / "ok.bin").string(), "ok"},    // absolute, inside the first folder
        {(root / "a" / ".." / "secret.bin").string(), "<none>"},
        {"ok.bin", "ok"},
        {"..ok.bin", "<none>"},  // a name that merely starts with dots is fine, just missing
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(c.name), c.want) << c.name;
    // Write mode must refuse the name too, and the next check makes sure no file was created on
    // the way.
    EXPECT_EQ(romfopen("../x.bin", "wb"), nullptr);
    EXPECT_FALSE(fs::exists(root / "x.bin"));
}

TEST_F(RomFolders, LongNamesNeverOverrunThePathBuffers)
{
    // Direct path longer than 511 characters: only the case-insensitive pass (1,024) finds it.
    std::string d1(200, 'd'), d2(200, 'e');
    // The name has 200 + 1 + 200 + 1 + 104 = 506 characters; with the 25 of root and "/a/" the
    // path comes to 534, over 511 but well under 1,024.
    std::string rel = d1 + "/" + d2 + "/" + std::string(100, 'f') + ".bin";
    put(fs::path("a") / rel, "long");
    EXPECT_EQ(found(rel), "long");

    std::string too_long;
    // Ten components of 200 characters with their slashes make 2,010, more than either buffer
    // holds, while each component alone is short enough. It is the total length that ends this
    // search.
    for (int i = 0; i < 10; i++)
        too_long += std::string(200, char('g' + i)) + "/";
    too_long += "x.bin";
    EXPECT_EQ(found(too_long), "<none>");

    // A 256-character component ends the search in that folder.
    EXPECT_EQ(found(std::string(256, 'z') + "/x.bin"), "<none>");
    EXPECT_EQ(found(std::string(5000, 'y')), "<none>");
}

TEST_F(RomFolders, WriteModeCreatesInTheFirstFolderAndPresenceNeedsTheFile)
{
    // The .keep file is there only to make a/dir exist before the write below.
    put("a/dir/.keep", "");
    FILE *f = romfopen("dir/flash.bin", "wb");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    EXPECT_TRUE(fs::exists(root / "a" / "dir" / "flash.bin"));
    EXPECT_EQ(rom_present("dir/flash.bin"), 1);
    EXPECT_EQ(rom_present("DIR/FLASH.BIN"), 1);
    EXPECT_EQ(rom_present("dir/none.bin"), 0);

    char path[1024];
    ASSERT_TRUE(rom_getfile("DIR/Flash.bin", path, sizeof(path)));
    // The path comes back in the spelling found on disk, not in the one asked for.
    EXPECT_EQ(fs::path(path), root / "a" / "dir" / "flash.bin");
    EXPECT_FALSE(rom_getfile("dir/none.bin", path, sizeof(path)));
}

// Option ROM images mapped into the address space.
class RomImages : public RomFolders {
protected:
    // Starts zeroed, so that TearDown can tell from rom.rom whether a test left an image to
    // release.
    rom_t rom{};

    static void SetUpTestSuite() { ASSERT_EQ(mem_init(), 0); }
    void SetUp() override
    {
        RomFolders::SetUp();
        // Mappings live in the shared memory state that is set up once for the suite, so each test
        // drops those of the one before and resets the state of C0000h-FFFFFh before it maps an
        // image.
        mem_mapping_clear();
        mem_set_mem_state(0xc0000, 0x40000, 0);
    }
    void TearDown() override
    {
        if (rom.rom)
            rom_deinit(&rom);
        RomFolders::TearDown();
    }

    // Test data in which a wrong offset shows up. i * 7 alone would repeat every 256 bytes in its
    // low byte; adding i >> 8 makes the pages differ: with seed 3, offset 0 holds 3 and offset
    // 100h holds 4.
    static std::string pattern(size_t n, int seed)
    {
        std::string s(n, 0);
        for (size_t i = 0; i < n; i++)
            s[i] = char((i * 7 + seed + (i >> 8)) & 0xff);
        return s;
    }
};

TEST_F(RomImages, MissingFileMapsNothing)
{
    EXPECT_EQ(rom_init(&rom, "none.bin", 0xc0000, 0x8000, 0x7fff, 0, MEM_MAPPING_EXTERNAL), -1);
    EXPECT_EQ(rom.rom, nullptr);
    EXPECT_EQ(mem_readb_phys(0xc0000), 0xff);
}

TEST_F(RomImages, SizesAndMasks)
{
    struct Case {
        const char *what;
        size_t file_size;
        int size, mask, offset;
    } cases[] = {
        {"exact", 0x8000, 0x8000, 0x7fff, 0},
        {"short file", 0x1234, 0x8000, 0x7fff, 0},
        {"over-long file", 0x10000, 0x8000, 0x7fff, 0},
        {"mirrored 16 KB", 0x8000, 0x8000, 0x3fff, 0},
        {"file offset", 0x10000, 0x4000, 0x3fff, 0x8000},
        {"offset past the end", 0x1000, 0x4000, 0x3fff, 0x2000},
        {"mask wider than the image", 0x2000, 0x2000, 0x7fff, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = pattern(c.file_size, c.size);
        put("a/opt.bin", data);
        ASSERT_EQ(rom_init(&rom, "OPT.BIN", 0xc0000, c.size, c.mask, c.offset,
                           MEM_MAPPING_EXTERNAL),
                  0);
        // The step is one less than 400h, so the low address bits change from sample to sample
        // instead of hitting the same place in each block.
        for (int a = 0; a < c.size; a += 0x3ff) {
            size_t off = size_t(c.offset) + size_t(a & c.mask);
            // The mask is applied first, then the file offset; whatever falls past the end of the
            // file or of the image reads FFh. In the short file, a = FFCh still gives a data byte
            // and a = 13FBh gives FFh. With the offset past the end, 2000h in a file of 1000h,
            // each sample is FFh.
            uint8_t want = off < data.size() && (a & c.mask) < c.size ? uint8_t(data[off]) : 0xff;
            ASSERT_EQ(rom_read(0xc0000 + a, &rom), want) << std::hex << a;
            ASSERT_EQ(mem_readb_phys(0xc0000 + a), want) << std::hex << a;
        }
        // The last byte of the claim and a word/dword straddling the mask.
        uint32_t last = 0xc0000 + c.size - 1;
        uint8_t b0 = rom_read(last, &rom);
        // One byte past the claim, so it is read through rom_read directly and does not depend on
        // what is mapped there.
        uint8_t n0 = rom_read(last + 1, &rom);
        EXPECT_EQ(rom_readw(last, &rom), b0 | (n0 << 8));
        uint32_t l = rom_readl(last - 1, &rom);
        // The dword is checked as two little-endian words: the low half starts at last - 1, the
        // high half at last + 1.
        EXPECT_EQ(l & 0xffff, rom_readw(last - 1, &rom));
        EXPECT_EQ(l >> 16, rom_readw(last + 1, &rom));
        // The next case loads into the same rom_t, so this image has to be released first.
        rom_deinit(&rom);
    }
}

TEST_F(RomImages, MirroredImageRepeatsItsFirst16K)
{
    put("a/vga.bin", pattern(0x8000, 3));
    // The claim is 32 KB but the mask keeps 14 address bits, so C4000h gives offset 0 again and
    // the upper half of the file is not visible.
    ASSERT_EQ(rom_init(&rom, "vga.bin", 0xc0000, 0x8000, 0x3fff, 0, MEM_MAPPING_EXTERNAL), 0);
    for (uint32_t a = 0; a < 0x4000; a += 0x111)
        EXPECT_EQ(mem_readb_phys(0xc4000 + a), mem_readb_phys(0xc0000 + a));
    // Both addresses have offset 3FFEh, and the dword read there crosses the 16 KB boundary.
    EXPECT_EQ(mem_readl_phys(0xc7ffe), rom_readl(0xc3ffe, &rom));
    // Writes are ignored.
    mem_writeb_phys(0xc0010, ~mem_readb_phys(0xc0010));
    EXPECT_EQ(mem_readb_phys(0xc0010), rom_read(0xc0010, &rom));
}

TEST_F(RomImages, InterleavedImages)
{
    // Different seeds, so that swapped halves would be noticed.
    std::string even = pattern(0x2000, 1), odd = pattern(0x2000, 2);
    put("a/set/EVEN.U1", even);
    put("a/set/odd.u2", odd.substr(0, 0x1800));  // ends early: the rest reads FFh
    ASSERT_EQ(rom_init_interleaved(&rom, "set/even.u1", "set/odd.u2", 0xd0000, 0x4000, 0x3fff, 0,
                                   MEM_MAPPING_EXTERNAL),
              0);
    EXPECT_EQ(rom_read(0xd0000, &rom), uint8_t(even[0]));
    EXPECT_EQ(rom_read(0xd0001, &rom), uint8_t(odd[0]));
    EXPECT_EQ(rom_read(0xd0002, &rom), uint8_t(even[1]));
    // Odd addresses take byte offset / 2 of the second file: 2FFFh / 2 = 17FFh, the last byte it
    // has. D3001h would need its byte 1800h and reads FFh, while D3000h takes byte 1800h of the
    // longer even file.
    EXPECT_EQ(rom_read(0xd2fff, &rom), uint8_t(odd[0x17ff]));
    EXPECT_EQ(rom_read(0xd3001, &rom), 0xff);
    EXPECT_EQ(rom_read(0xd3000, &rom), uint8_t(even[0x1800]));
    rom_deinit(&rom);

    // One missing half fails the whole load, and rom.rom must be null rather than hold the half
    // that was found.
    EXPECT_EQ(rom_init_interleaved(&rom, "set/even.u1", "set/none.u2", 0xd0000, 0x4000, 0x3fff, 0,
                                   MEM_MAPPING_EXTERNAL),
              -1);
    EXPECT_EQ(rom.rom, nullptr);
}

}  // namespace
