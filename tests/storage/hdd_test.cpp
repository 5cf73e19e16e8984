// The hard-disk controller registry, the image layer over raw files and RAM disks, and the
// RAM disk's memory stream.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "core/device.h"
#include "storage/hdd.h"
#include "storage/hdd_image.h"
#include "storage/ide.h"
#include "storage/ramdisk.h"
#include "storage/hdd_support.h"

using namespace hdd_test;

namespace {

// ---------------------------------------------------------------------------------------------
// Registry

class Registry : public ::testing::Test {
protected:
    // The lists are emptied before the built-ins are registered, so the indices used below do not
    // depend on what an earlier test left registered.
    void SetUp() override
    {
        registration_lists_clear();
        hdd_controller_init_builtin();
    }
    // The configured name is a global that several tests overwrite; putting "none" back keeps one
    // test's choice out of the next.
    void TearDown() override { strcpy(hdd_controller_name, "none"); }
};

TEST_F(Registry, EntriesInOrder)
{
    // The position in this array is the controller's index, and the other registry tests use the
    // same numbers: 4 is esdi_mca, 6 is ide, 10 is aha1542c. With 16 entries the last valid index
    // is 15.
    static const char *const names[] = {"none",   "mfm_at",   "dtc5150x",  "mfm_xebec", "esdi_mca", "wd1007vse1",
                                        "ide",    "xtide",    "xtide_at",  "xtide_ps1", "aha1542c", "bt545s",
                                        "ibmscsi_mca", "lcs6821n", "rt1000b", "t130b"};
    for (int i = 0; i < 16; i++)
        EXPECT_STREQ(hdd_controller_get_internal_name(i), names[i]) << i;
    EXPECT_STREQ(hdd_controller_get_name(6), "[IDE] Standard IDE");
    // Index 16 is one past the end and -1 is below the start. Both must give an empty string, not
    // a null pointer, and the flags of an index out of range are 0.
    EXPECT_STREQ(hdd_controller_get_name(16), "");
    EXPECT_STREQ(hdd_controller_get_internal_name(-1), "");
    EXPECT_EQ(hdd_controller_get_flags(16), 0);
    EXPECT_EQ(hdd_controller_get_flags(1), DEVICE_AT);
    EXPECT_EQ(hdd_controller_get_flags(9), DEVICE_PS1);
}

TEST_F(Registry, KindsByName)
{
    // The three kinds do not cover the whole list: wd1007vse1 is registered yet belongs to none of
    // them, while esdi_mca counts as MFM. The name xtide_at_cut begins with the registered
    // xtide_at, so a lookup that compared only a prefix would wrongly report it as IDE.
    struct Case {
        const char *name;
        int mfm, ide, scsi;
    } cases[] = {
        {"none", 0, 0, 0},     {"mfm_at", 1, 0, 0},   {"esdi_mca", 1, 0, 0}, {"wd1007vse1", 0, 0, 0},
        {"ide", 0, 1, 0},      {"xtide", 0, 1, 0},    {"xtide_ps1", 0, 1, 0}, {"aha1542c", 0, 0, 1},
        {"xtide_at_cut", 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hdd_controller_is_mfm(c.name), c.mfm) << c.name;
        EXPECT_EQ(hdd_controller_is_ide(c.name), c.ide) << c.name;
        EXPECT_EQ(hdd_controller_is_scsi(c.name), c.scsi) << c.name;
    }
    // "none" is a real entry of the list but has no device behind it, so a caller has to expect
    // null even for a name that is found.
    EXPECT_EQ(hdd_controller_get_device("none"), nullptr);
    EXPECT_NE(hdd_controller_get_device("ide"), nullptr);
    EXPECT_EQ(hdd_controller_has_config("ide"), 0);
}

TEST_F(Registry, CurrentControllerFollowsTheConfiguredName)
{
    // The name is changed with no further call in between, so the answer has to come from the
    // current string and not from one remembered at registration. An unknown name belongs to no
    // kind.
    strcpy(hdd_controller_name, "xtide");
    EXPECT_EQ(hdd_controller_current_is_ide(), 1);
    strcpy(hdd_controller_name, "unknown_contr");
    EXPECT_EQ(hdd_controller_current_is_ide(), 0);
    EXPECT_EQ(hdd_controller_current_is_mfm(), 0);
    EXPECT_EQ(hdd_controller_current_is_scsi(), 0);
}

// The IDE layer learns the chosen controller's kind through the hook the list installs, so a
// change of the configured name after start-up still decides what resetide attaches.
TEST_F(Registry, IdeLayerAsksTheChosenControllerThroughTheList)
{
    // A fatal assertion, because the loop below calls through this pointer.
    ASSERT_NE(ide_controller_chosen, nullptr);
    static const struct {
        const char *name;
        int ide;
    } cases[] = {{"ide", 1}, {"xtide_ps1", 1}, {"mfm_at", 0}, {"aha1542c", 0}, {"none", 0}, {"", 0}};
    for (const auto &c : cases) {
        strcpy(hdd_controller_name, c.name);
        EXPECT_EQ(ide_controller_chosen(), c.ide) << c.name;
    }
}

TEST_F(Registry, UnbuiltControllersCannotBeChosen)
{
    // The arguments are positions from EntriesInOrder. Index 16 lies past the end and counts as
    // unavailable, so a caller need not check the range first.
    EXPECT_EQ(hdd_controller_available(4), 0); // ESDI (MCA)
    EXPECT_EQ(hdd_controller_available(10), 0); // AHA-1542C
    EXPECT_EQ(hdd_controller_available(6), 1);  // Standard IDE has no ROM
    EXPECT_EQ(hdd_controller_available(16), 0);
}

// ---------------------------------------------------------------------------------------------
// Raw images

class RawImage : public ::testing::Test {
protected:
    // TearDown runs before the members are destroyed, so the image is closed while dir still
    // exists.
    void TearDown() override { hdd_close(&img); }
    ScratchDir dir;
    hdd_file_t img{};
};

TEST_F(RawImage, TransfersAreClampedToTheImage)
{
    std::string path = make_raw(dir / "disk.img", 20);
    // The numbers are sectors per track, heads and cylinders, then the read-only flag: 10 * 2 * 1
    // gives the 20 sectors expected below.
    hdd_load_ext(&img, path.c_str(), 10, 2, 1, 0);
    ASSERT_NE(img.file, nullptr);
    EXPECT_EQ(img.img_type, HDD_IMAGE_RAW);
    EXPECT_EQ(img.sectors, 20);
    // A transfer that crosses the end still moves the part that fits and then reports refusal:
    // 18+4 on 20 sectors copies 18 and 19. A negative start moves nothing, even though -1+2 would
    // reach sector 0. With INT64_MAX the sum of first and count would overflow, so the range check
    // cannot rely on adding them.
    struct Case {
        int64_t first, count;
        int result;
        int moved; // sectors copied
    } cases[] = {
        {0, 1, HDD_OK, 1},  {18, 2, HDD_OK, 2},       {18, 4, HDD_ERR_REFUSED, 2},
        {20, 1, HDD_ERR_REFUSED, 0}, {-1, 2, HDD_ERR_REFUSED, 0}, {INT64_MIN, 1, HDD_ERR_REFUSED, 0},
        {INT64_MAX, 1, HDD_ERR_REFUSED, 0}, {5, -3, HDD_ERR_REFUSED, 0},
    };
    for (const Case &c : cases) {
        // The buffer holds four sectors, the largest count in the table, and is filled with 0xEE
        // so that any sector written beyond the expected number shows up.
        std::vector<uint8_t> buf(4 * 512, 0xEE);
        EXPECT_EQ(hdd_read_sectors(&img, c.first, c.count, buf.data()), c.result) << c.first << "+" << c.count;
        for (int s = 0; s < 4; s++) {
            std::vector<uint8_t> got(buf.begin() + s * 512, buf.begin() + (s + 1) * 512);
            if (s < c.moved)
                EXPECT_EQ(got, sector_pattern(c.first + s)) << c.first << " sector " << s;
            else
                EXPECT_EQ(got, std::vector<uint8_t>(512, 0xEE)) << c.first << " sector " << s;
        }
    }
}

TEST_F(RawImage, WritesAndFormatsLandAt64BitOffsets)
{
    std::string path = make_raw(dir / "disk.img", 8);
    hdd_load_ext(&img, path.c_str(), 8, 1, 1, 0);
    std::vector<uint8_t> s = sector_pattern(1000);
    EXPECT_EQ(hdd_write_sectors(&img, 3, 1, s.data()), HDD_OK);
    EXPECT_EQ(hdd_format_sectors(&img, 5, 2), HDD_OK);
    // Sector 7 is the last of 8, so the first half of this write lands and the second is refused.
    // The result is HDD_ERR_REFUSED although sector 7 has changed, as the file check below
    // confirms.
    EXPECT_EQ(hdd_write_sectors(&img, 7, 2, std::vector<uint8_t>(1024, 1).data()), HDD_ERR_REFUSED);
    // The file is examined through its path while img is still open, so the data must have reached
    // the file without waiting for hdd_close.
    EXPECT_EQ(file_bytes(path, 3 * 512, 512), s);
    EXPECT_EQ(file_bytes(path, 5 * 512, 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(file_bytes(path, 7 * 512, 512), std::vector<uint8_t>(512, 1));
    EXPECT_EQ(file_bytes(path, 8 * 512, 512).size(), 0u); // nothing beyond the end

    // A large sparse disk: sector 2^23 + 1 lies beyond 4 GB.
    hdd_file_t big{};
    // The empty file has to exist before loading, because a path that does not open is not
    // created. Its geometry gives 63 * 255 * 1024 = 16450560 sectors, enough to contain sector
    // 8388609.
    std::string bigpath = dir / "big.img";
    fclose(fopen(bigpath.c_str(), "wb"));
    hdd_load_ext(&big, bigpath.c_str(), 63, 255, 1024, 0);
    ASSERT_NE(big.file, nullptr);
    // Sector 2^23 + 1 starts at byte 2^32 + 512. An offset cut to 32 bits would become 512 and hit
    // sector 1 instead, and reading back through the same code would not reveal it; the separate
    // look at the file does.
    int64_t far = (int64_t(1) << 23) + 1;
    ASSERT_GT(big.sectors, far);
    EXPECT_EQ(hdd_write_sectors(&big, far, 1, s.data()), HDD_OK);
    std::vector<uint8_t> back(512);
    EXPECT_EQ(hdd_read_sectors(&big, far, 1, back.data()), HDD_OK);
    EXPECT_EQ(back, s);
    hdd_close(&big);
    EXPECT_EQ(file_bytes(bigpath, far * 512, 512), s);
}

TEST_F(RawImage, SectorsBeyondAShortFileReadAsZeros)
{
    // The file has 2 sectors but the geometry promises 4. The geometry sets the disk's size, so
    // reading sectors 1 to 3 succeeds: sector 1 comes from the file, and 2 and 3 must overwrite
    // the 0xEE filler with zeros.
    std::string path = make_raw(dir / "short.img", 2);
    hdd_load_ext(&img, path.c_str(), 4, 1, 1, 0);
    std::vector<uint8_t> buf(3 * 512, 0xEE);
    EXPECT_EQ(hdd_read_sectors(&img, 1, 3, buf.data()), HDD_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), sector_pattern(1));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 512, buf.end()), std::vector<uint8_t>(1024, 0));
}

TEST_F(RawImage, ReadOnlyRefusesWritesAndLeavesTheFile)
{
    std::string path = make_raw(dir / "disk.img", 4);
    // The last argument opens the image read-only. Writing and formatting are separate paths to
    // the file, so each has to refuse by itself.
    hdd_load_ext(&img, path.c_str(), 4, 1, 1, 1);
    ASSERT_NE(img.file, nullptr);
    EXPECT_EQ(hdd_write_sectors(&img, 0, 1, std::vector<uint8_t>(512, 9).data()), HDD_ERR_REFUSED);
    EXPECT_EQ(hdd_format_sectors(&img, 0, 1), HDD_ERR_REFUSED);
    EXPECT_EQ(file_bytes(path, 0, 512), sector_pattern(0));
}

// A path that does not open is never created (a mistyped name must not leave an empty image),
// and no path at all means no drive, without a log line.
TEST_F(RawImage, MissingFilesAreNeverCreated)
{
    std::string path = dir / "new.img";
    // Both modes are tried because opening for writing is the case that could create a file. The
    // check after each load catches whichever mode leaves one behind.
    for (int read_only : {1, 0}) {
        hdd_load_ext(&img, path.c_str(), 17, 4, 2, read_only);
        EXPECT_EQ(img.file, nullptr);
        EXPECT_FALSE(fs::exists(path));
    }
    // An existing empty file is a disk of the configured geometry.
    fclose(fopen(path.c_str(), "wb"));
    // The file holds no bytes, yet the disk has 17 * 4 * 2 = 136 sectors, since the size is taken
    // from the geometry.
    hdd_load_ext(&img, path.c_str(), 17, 4, 2, 0);
    ASSERT_NE(img.file, nullptr);
    EXPECT_EQ(img.sectors, 17 * 4 * 2);

    hdd_file_t none{};
    // Standard output is captured around this one call. A message about the path would show it as
    // a pair of empty quotes, which is what the search looks for.
    testing::internal::CaptureStdout();
    hdd_load_ext(&none, "", 17, 4, 2, 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(none.file, nullptr);
    EXPECT_EQ(log.find("''"), std::string::npos) << log;
}

TEST_F(RawImage, OneSectorPerTrackAndEmptyGeometry)
{
    std::string path = make_raw(dir / "disk.img", 4);
    hdd_load_ext(&img, path.c_str(), 1, 1, 4, 0);
    EXPECT_EQ(img.sectors, 4);
    hdd_close(&img);
    // A zero or negative dimension must give 0 sectors, not a negative total such as a plain
    // product could produce. Even sector 0 is then out of range.
    hdd_load_ext(&img, path.c_str(), 0, -3, 4, 0);
    EXPECT_EQ(img.sectors, 0);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(hdd_read_sectors(&img, 0, 1, buf.data()), HDD_ERR_REFUSED);
}

// ---------------------------------------------------------------------------------------------
// RAM disks

TEST(RamDisk, NamesEndingRdimgOrRdvhd)
{
    // The ending must include its dot, stand at the very end and match in case. A name made of
    // nothing but the ending counts, so ".rdvhd" is accepted while "rdimg" is not.
    struct Case {
        const char *path;
        int want;
    } cases[] = {{"a.rdimg", 1}, {".rdvhd", 1}, {"x/.rdimg", 1}, {"rdimg", 0}, {"a.RDIMG", 0}, {"a.rdimg.img", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(is_ramdisk_file(c.path), c.want) << c.path;
}

TEST(RamDisk, CopyOfARawImageKeepsTheFileUnchanged)
{
    ScratchDir dir;
    std::string path = make_raw(dir / "disk.rdimg", 10);
    hdd_file_t img{};
    hdd_load_ext(&img, path.c_str(), 10, 1, 1, 0);
    ASSERT_NE(img.file, nullptr);
    EXPECT_EQ(img.img_type, HDD_IMAGE_RAMDISK);
    EXPECT_EQ(img.read_only, 0);
    // For this image type the file member points to a ramdisk_t instead of a C stream, so img_type
    // has to be known before the pointer is cast.
    auto *rd = static_cast<ramdisk_t *>(img.file);
    // Ten sectors are 5120 bytes; the stream's capacity is one byte more than its size.
    EXPECT_EQ(rd->stream->capacity, 5121u);
    EXPECT_EQ(rd->stream->size, 5120u);
    std::vector<uint8_t> s(512, 0x5A), back(512);
    EXPECT_EQ(hdd_write_sectors(&img, 9, 1, s.data()), HDD_OK);
    EXPECT_EQ(hdd_read_sectors(&img, 9, 1, back.data()), HDD_OK);
    EXPECT_EQ(back, s);
    EXPECT_EQ(hdd_read_sectors(&img, 2, 1, back.data()), HDD_OK);
    EXPECT_EQ(back, sector_pattern(2));
    hdd_close(&img);
    EXPECT_EQ(img.file, nullptr);
    // Sector 9 was overwritten and read back above, but the change lived in memory. After closing,
    // the file still has its original pattern.
    EXPECT_EQ(file_bytes(path, 9 * 512, 512), sector_pattern(9));
}

TEST(RamDisk, GrowthSteps)
{
    EXPECT_EQ(golden_growth_ceil(4096), 6624u);
    EXPECT_EQ(golden_growth_ceil(6624), 10712u);
    // Growth goes in steps until the data fits: 5000 bytes exceed 4096 and take one step to 6624,
    // while 7000 exceed that too and take a second to 10712. A write of exactly 4096 needs none.
    // Each case uses a fresh RAM disk so that earlier growth does not count.
    struct Case {
        uint64_t write, capacity;
    } cases[] = {{4096, 4096}, {5000, 6624}, {7000, 10712}};
    for (const Case &c : cases) {
        ramdisk_t *rd = ramdisk_init();
        ASSERT_NE(rd, nullptr);
        std::vector<uint8_t> data(c.write, 7);
        EXPECT_EQ(ramdisk_write(rd, data.data(), c.write), int64_t(c.write));
        EXPECT_EQ(rd->stream->capacity, c.capacity) << c.write;
        EXPECT_EQ(rd->stream->size, c.write);
        ramdisk_free(rd);
    }
}

TEST(RamDisk, SeekAndReadLimits)
{
    ramdisk_t *rd = ramdisk_init();
    ASSERT_NE(rd, nullptr);
    errno = 0;
    EXPECT_EQ(ramdisk_seek(rd, 0, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // Seeking past the end of an empty stream is allowed and does not lengthen it. The next
    // position tried, 0x80000000, is one more than a signed 32-bit value can hold and is refused.
    EXPECT_EQ(ramdisk_seek(rd, 100, 0), 100);
    EXPECT_EQ(ramdisk_seek(rd, 0x80000000ll, 0), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(rd->stream->position, 100u);
    // From position 100 this would lead to -100. A refused seek must leave the position where it
    // was.
    EXPECT_EQ(ramdisk_seek(rd, -200, 1), -1);
    EXPECT_EQ(rd->stream->position, 100u);
    uint8_t buf[16];
    EXPECT_EQ(ramdisk_read(rd, buf, sizeof(buf)), 0); // at or past the end
    EXPECT_EQ(ramdisk_set_size(rd, 0x80000000ull), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(ramdisk_seek(rd, 0, 0), 0);
    EXPECT_EQ(ramdisk_write(rd, "abc", 3), 3);
    EXPECT_EQ(ramdisk_seek(rd, 1, 0), 1);
    // The stream holds 3 bytes and reading starts at 1, so a request for 16 returns the 2 that
    // remain. This also shows that the earlier seek to 100 did not extend the size.
    EXPECT_EQ(ramdisk_read(rd, buf, sizeof(buf)), 2);
    EXPECT_EQ(memcmp(buf, "bc", 2), 0);
    ramdisk_free(rd);
}

} // namespace
