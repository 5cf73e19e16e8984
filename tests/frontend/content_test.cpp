// Content handling: playlists, hard-disk geometry, the CMOS of a fresh AT machine, disk control.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/content.h"
#include "frontend/disk_control.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own scratch folder and an empty image list. The fixtures below are aliases of
// this class, so a change here reaches the playlist, hard-disk and disk-list tests together.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart, and the test name separates tests within one
        // run. The suite name is not part of it.
        dir = fs::temp_directory_path() / ("tavo_content_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The image list is global and outlives a test, so leftovers would shift the indices the
        // next one checks.
        lr_images_clear();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string p = (dir / name).string();
        // Binary mode keeps line endings exactly as given, which the playlist test with a CR LF
        // line relies on.
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return p;
    }
    // Writes the given bytes at the start and then sets the length, so large disk images need no
    // large buffer. The extension reads as zeros; a size below the data length would cut the data.
    std::string write_bytes(const std::string &name, const std::vector<uint8_t> &b, long long size)
    {
        std::string p = (dir / name).string();
        FILE *f = fopen(p.c_str(), "wb");
        if (!b.empty())
            fwrite(b.data(), 1, b.size(), f);
        fclose(f);
        fs::resize_file(p, size);
        return p;
    }
    fs::path dir;
};

using Playlist = TempDir;

// Of the six lines, the comment and the blank one are dropped, which leaves four. A leading slash,
// a leading backslash or a drive letter makes an entry absolute; otherwise the playlist's folder
// is put in front. The CR before a line feed is removed, and the last line counts without a
// newline.
TEST_F(Playlist, RelativeAbsoluteAndDriveLetterEntries)
{
    std::string base = dir.string() + "/";
    std::string p = write("games.m3u", "# comment\n\ndisk1.img\r\nC:\\disks\\disk2.img\n/abs/cd.iso\n\\unc\\x.img");
    EXPECT_EQ(lr_parse_m3u(p.c_str()), 4);
    ASSERT_EQ(lr_num_images, 4u);
    EXPECT_EQ(std::string(lr_images[0]), base + "disk1.img");
    EXPECT_EQ(std::string(lr_images[1]), "C:\\disks\\disk2.img");
    EXPECT_EQ(std::string(lr_images[2]), "/abs/cd.iso");
    EXPECT_EQ(std::string(lr_images[3]), "\\unc\\x.img");
}

// The overlong line must vanish as a whole. If its tail were read as a fresh line, it would take
// slot 0 and push img0.img to slot 1. The return value counts the entries kept, 64, not the 10000
// listed.
TEST_F(Playlist, ListIsBoundedAndOverlongLinesAreSkipped)
{
    std::string text = std::string(5000, 'x') + "\n"; // longer than any path: ignored whole
    for (int i = 0; i < 10000; i++)
        text += "img" + std::to_string(i) + ".img\n";
    std::string p = write("big.m3u", text);
    EXPECT_EQ(lr_parse_m3u(p.c_str()), 64);
    ASSERT_EQ(lr_num_images, LR_MAX_IMAGES);
    EXPECT_EQ(std::string(lr_images[0]), dir.string() + "/img0.img");
    EXPECT_EQ(std::string(lr_images[63]), dir.string() + "/img63.img");
}

// A playlist that cannot be opened yields 0 entries. An entry that becomes too long once the
// folder is added is skipped, not cut short, and the lines after it are still read.
TEST_F(Playlist, MissingPlaylistAndRelativePathTooLong)
{
    EXPECT_EQ(lr_parse_m3u((dir / "none.m3u").c_str()), 0);
    std::string p = write("long.m3u", std::string(690, 'y') + ".img\nok.img\n");
    EXPECT_EQ(lr_parse_m3u(p.c_str()), 1); // base + 694 characters do not fit: left out
    ASSERT_EQ(lr_num_images, 1u);
    EXPECT_EQ(std::string(lr_images[0]), dir.string() + "/ok.img");
}

using HardDisk = TempDir;

TEST_F(HardDisk, GeometryFromVhdFooterMbrOrDefaults)
{
    // VHD: footer at the end with cylinders 1024 (big-endian), 16 heads, 63 sectors.
    std::vector<uint8_t> none;
    std::string vhd = write_bytes("a.vhd", none, 4096);
    {
        std::vector<uint8_t> footer(512, 0);
        // This cookie identifies a VHD footer. The bytes 04h 00h at offset 56 are the cylinder
        // count, high byte first: 1024.
        memcpy(footer.data(), "conectix", 8);
        footer[56] = 0x04;
        footer[57] = 0x00;
        footer[58] = 16;
        footer[59] = 63;
        FILE *f = fopen(vhd.c_str(), "r+b");
        fseek(f, 4096 - 512, SEEK_SET);
        fwrite(footer.data(), 1, 512, f);
        fclose(f);
    }
    // Raw 100 MB image whose second partition entry is the first usable one: heads 15+1, 63.
    std::vector<uint8_t> mbr(512, 0);
    mbr[510] = 0x55;
    mbr[511] = 0xaa;
    // Partition entries are 16 bytes long, so the second one starts at 1CEh. The first has a type
    // but no usable ending head, and the search must go on past it.
    mbr[0x1be + 4] = 0x06; // type, but ending head 0: not usable
    mbr[0x1ce + 4] = 0x06;
    mbr[0x1ce + 5] = 15;
    // The low six bits are the sector number. The two high bits belong to the cylinder and are set
    // here to show that they are masked off.
    mbr[0x1ce + 6] = 0xc0 | 63;
    // 104857600 bytes are 204800 sectors. Divided by 16 * 63 = 1008 that is 203.17, and the
    // fraction is dropped to give 203 cylinders.
    std::string raw = write_bytes("b.hdd", mbr, 104857600);
    // 3000000 bytes hold 5859 whole sectors, and 5859 / 1008 rounds down to 5.
    std::string blank = write_bytes("c.img", none, 3000000);
    // Partitioned under a translating BIOS: 255 heads, 63 sectors; the drive gets 16 heads.
    std::vector<uint8_t> wide = mbr;
    // Ending head 254 means 255 heads. The cylinders must be worked out after the cut to 16 heads,
    // giving 203; with 255 heads the same size would give 12.
    wide[0x1ce + 5] = 254;
    std::string translated = write_bytes("d.hdd", wide, 104857600);

    struct {
        std::string path;
        int spt, hpc, cyl;
    } cases[] = {
        {vhd, 63, 16, 1024},
        {raw, 63, 16, 203},
        {blank, 63, 16, 5},                        // no MBR: defaults, cylinders from size
        {translated, 63, 16, 203},                 // never more than 16 heads
        {(dir / "missing.hdd").string(), 63, 16, 0}, // does not open
    };
    for (const auto &c : cases) {
        // Left unset on purpose: the function has to fill in all three, even for a file it cannot
        // open.
        int spt, hpc, cyl;
        lr_hdd_geometry(c.path.c_str(), &spt, &hpc, &cyl);
        EXPECT_EQ(spt, c.spt) << c.path;
        EXPECT_EQ(hpc, c.hpc) << c.path;
        EXPECT_EQ(cyl, c.cyl) << c.path;
    }
}

// Just the part after the last dot of the file name counts. A dot in a folder name is no
// extension, and a file simply named iso is not taken for a CD image.
TEST(ContentNames, ExtensionsIgnoreCaseAndFolders)
{
    EXPECT_TRUE(lr_ext_is("/x/GAME.CFG", "cfg"));
    EXPECT_FALSE(lr_ext_is("/x/game.cfg.img", "cfg"));
    EXPECT_TRUE(lr_ext_is("/x/game.cfg.img", "img"));
    EXPECT_STREQ(lr_path_extension("/x.d/noext"), "");
    EXPECT_TRUE(lr_image_is_cd("/a/b.CUE"));
    EXPECT_FALSE(lr_image_is_cd("/a/iso"));
}

TEST(FreshCmos, DrivesMemoryAndChecksum)
{
    // Extended memory is the size less 1024 KB, held at 65536 - 1024 at most and at 0 below 1 MB
    // instead of wrapping. For 32768 KB, the part above 16 MB is 16384 / 64 = 256 blocks, or 100h.
    // The 16 GB row would need more than 16 bits and stops at FFFFh.
    struct {
        uint32_t mem_kb;
        uint16_t ext, above16; // 64 KB blocks above 16 MB at 34h-35h
    } mem_cases[] = {{16384, 0x3c00, 0},     {512, 0, 0},           {1024, 0, 0},
                     {32768, 0x7c00, 0x100}, {16448, 0x3c40, 1},    {131072, 65536 - 1024, 0x700},
                     {4u << 22, 65536 - 1024, 0xffff}};
    for (const auto &c : mem_cases) {
        uint8_t cmos[128];
        memset(cmos, 0xff, sizeof(cmos)); // a blank image
        // Bit 2 selects binary clock data and bit 1 the 24-hour mode. The expected 02h means the
        // first is cleared and the second kept.
        cmos[0x0b] = 0x06;
        lr_fill_cmos_image(cmos, c.mem_kb, "ide", "", 0, 0, 0, "", 0, 0, 0);
        EXPECT_EQ(cmos[0x17] | cmos[0x18] << 8, c.ext) << c.mem_kb;
        EXPECT_EQ(cmos[0x30] | cmos[0x31] << 8, c.ext) << c.mem_kb;
        EXPECT_EQ(cmos[0x34] | cmos[0x35] << 8, c.above16) << c.mem_kb;
        EXPECT_EQ(cmos[0x15] | cmos[0x16] << 8, 640);
        EXPECT_EQ(cmos[0x0b], 0x02);
        EXPECT_EQ(cmos[0x19], 0);
        EXPECT_EQ(cmos[0x12], 0);
    }

    uint8_t cmos[128] = {};
    // Both drives use the extended type 2Fh, so each nibble of 12h is Fh. The two geometry blocks
    // share one layout nine bytes apart, from 1Bh and 24h. The control bytes at 20h and 29h differ
    // by head count: 08h for 16 heads, 00h for 4.
    lr_fill_cmos_image(cmos, 4096, "ide", "/d/c.img", 63, 16, 1024, "/d/d.img", 17, 4, 615);
    EXPECT_EQ(cmos[0x12], 0xff);
    EXPECT_EQ(cmos[0x19], 0x2f);
    EXPECT_EQ(cmos[0x1a], 0x2f);
    EXPECT_EQ(cmos[0x1b] | cmos[0x1c] << 8, 1024);
    EXPECT_EQ(cmos[0x1d], 16);
    EXPECT_EQ(cmos[0x1e] | cmos[0x1f] << 8, 0xffff);
    EXPECT_EQ(cmos[0x20], 0x08);
    EXPECT_EQ(cmos[0x21] | cmos[0x22] << 8, 1024);
    EXPECT_EQ(cmos[0x23], 63);
    EXPECT_EQ(cmos[0x24] | cmos[0x25] << 8, 615);
    EXPECT_EQ(cmos[0x26], 4);
    EXPECT_EQ(cmos[0x29], 0x00);
    EXPECT_EQ(cmos[0x2c], 17);

    // No controller, or an incomplete geometry: no disk.
    uint8_t none[128] = {};
    lr_fill_cmos_image(none, 4096, "none", "/d/c.img", 63, 16, 1024, "/d/d.img", 0, 4, 615);
    EXPECT_EQ(none[0x19], 0);
    EXPECT_EQ(none[0x1a], 0);
    EXPECT_EQ(none[0x12], 0);

    // The sum covers 10h to 2Dh and is stored high byte first, unlike the little-endian words
    // above. It has to be taken after the drive fields are filled in, since they lie inside that
    // range.
    lr_cmos_checksum(cmos);
    unsigned sum = 0;
    for (int i = 0x10; i <= 0x2d; i++)
        sum += cmos[i];
    EXPECT_EQ(cmos[0x2e] << 8 | cmos[0x2f], (int)(sum & 0xffff));
}

// The floppy types and equipment byte come from the configuration, whatever the image held
// before (a blank image is all FFh): drive-type rows map onto the CMOS types.
TEST(FreshCmos, FloppyTypesAndEquipmentReplaceTheBlankImage)
{
    // Drive A: is the high nibble of the types byte and B: the low one. In the equipment byte, bit
    // 0 means a drive is present, bit 6 a second one, bit 1 a coprocessor, and bits 4 and 5 carry
    // the display value. Two drives with display 2 give 40h + 20h + 1 = 61h.
    struct {
        int a, b;
        bool fpu;
        int display;
        uint8_t types, equipment;
    } cases[] = {
        {5, 0, false, 0, 0x40, 0x01},    // 1.44 MB A:, VGA
        {7, 7, true, 0, 0x55, 0x43},     // two 2.88 MB drives, coprocessor
        {2, 1, false, 2, 0x21, 0x61},    // 1.2 MB and 360 KB, CGA
        {3, 4, false, 3, 0x23, 0x71},    // dual-speed 1.2 MB and 720 KB, MDA
        {0, 6, true, 0, 0x04, 0x03},     // B: only (three-mode 1.44 MB)
        {0, 0, false, 0, 0x00, 0x00},    // no drive
        {-1, 99, false, 0, 0x00, 0x00},  // rows outside the table: no drive
    };
    for (const auto &c : cases) {
        uint8_t cmos[128];
        memset(cmos, 0xff, sizeof(cmos));
        lr_fill_cmos_equipment(cmos, c.a, c.b, c.fpu, c.display);
        EXPECT_EQ(cmos[0x10], c.types) << c.a << "/" << c.b;
        EXPECT_EQ(cmos[0x14], c.equipment) << c.a << "/" << c.b;
        // The neighbouring bytes must keep their FFh, which shows that the function does not clear
        // the area around its own two.
        EXPECT_EQ(cmos[0x11], 0xff) << "a byte beside them changed";
        EXPECT_EQ(cmos[0x15], 0xff) << "a byte beside them changed";
    }
}

using DiskList = TempDir;

TEST_F(DiskList, IndexBoundsAddAndLabels)
{
    ASSERT_TRUE(lr_images_append("/media/disks/dos622.img"));
    ASSERT_TRUE(lr_images_append("plain.img"));
    // An index equal to the count is accepted as an empty tray; one more is refused. A frontend
    // can rely on this to leave the drive without a disk.
    EXPECT_TRUE(lr_set_image_index(2)); // = count: no image selected
    EXPECT_FALSE(lr_set_image_index(3));
    char buf[64];
    EXPECT_TRUE(lr_get_image_label(0, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "dos622.img");
    EXPECT_TRUE(lr_get_image_label(1, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "plain.img");
    // With eight bytes of room the path is cut to seven characters plus the terminator, and the
    // call still succeeds.
    EXPECT_TRUE(lr_get_image_path(0, buf, 8));
    EXPECT_STREQ(buf, "/media/");
    EXPECT_FALSE(lr_get_image_path(2, buf, sizeof(buf)));
    while (lr_num_images < LR_MAX_IMAGES)
        ASSERT_TRUE(lr_add_image_index());
    EXPECT_FALSE(lr_add_image_index());
    // Slots added by lr_add_image_index have no path until one is assigned, so the lookup fails
    // although the index is now in range.
    EXPECT_FALSE(lr_get_image_path(2, buf, sizeof(buf))); // empty entry
    // Before content is loaded the tray does not move.
    EXPECT_TRUE(lr_set_eject_state(true));
    // The call above reports success, yet the state stays closed. Its return value alone does not
    // tell whether the tray moved.
    EXPECT_FALSE(lr_get_eject_state());
}

TEST_F(DiskList, RemovingAnEntryMovesMarksAndIndex)
{
    for (const char *p : {"/a.img", "/b.img", "/c.iso", "/d.img"})
        ASSERT_TRUE(lr_images_append(p));
    // The mark and the index both refer to list positions. Removing entry 0 moves the later ones
    // down, so 2 becomes 1 and 3 becomes 2, still naming the same files. The floppy mark of -1
    // stands for nothing inserted and must not be decremented.
    lr_inserted[LR_MARK_CD] = 2;
    lr_image_index = 3;
    EXPECT_TRUE(lr_replace_image_index(0, nullptr));
    EXPECT_EQ(lr_num_images, 3u);
    EXPECT_EQ(lr_inserted[LR_MARK_CD], 1);
    EXPECT_EQ(lr_inserted[LR_MARK_FLOPPY], -1);
    EXPECT_EQ(lr_image_index, 2u);
    EXPECT_STREQ(lr_images[1], "/c.iso");
    // Three entries are left, so index 3, valid before the removal, is now out of range.
    EXPECT_FALSE(lr_replace_image_index(3, nullptr));

    retro_game_info info = {"/e.img", nullptr, 0, nullptr};
    EXPECT_TRUE(lr_replace_image_index(0, &info));
    EXPECT_STREQ(lr_images[0], "/e.img");
    std::string huge(800, 'z');
    retro_game_info bad = {huge.c_str(), nullptr, 0, nullptr};
    // A path too long for a slot is refused before the slot is touched, so the old entry survives
    // instead of a truncated one.
    EXPECT_FALSE(lr_replace_image_index(0, &bad));
    EXPECT_STREQ(lr_images[0], "/e.img");
    EXPECT_FALSE(lr_images_append(huge.c_str()));
}

} // namespace
