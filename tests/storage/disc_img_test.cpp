// Raw sector images: geometry from the boot sector or the size, XDF layouts, and the media
// layer's choice of driver.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/timer.h"
#include "storage/disc.h"
#include "storage/disc_img.h"
#include "storage/disc_sector.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "support/fixture.h"

using namespace tavo_test;
namespace fs = std::filesystem;

namespace {

// All fields default to zero, which leaves the boot sector empty, so an image made without a Bpb
// is sized by its length.
struct Bpb {
    int bps = 0, total = 0, media = 0, spt = 0, sides = 0;
};

class DiscImg : public MachineTest {
protected:
    // bpb_disable is a global, so it is reset both here and in TearDown to keep one test's setting
    // from reaching the next.
    void SetUp() override
    {
        MachineTest::SetUp();
        char templ[] = "/tmp/tavo-img-XXXXXX";
        ASSERT_TRUE(mkdtemp(templ));
        dir = templ;
        disc_init();
        img_init();
        bpb_disable = 0;
        fdd_set_type(0, 7);
        fdd_set_type(1, 7);
        fdd[0].track = fdd[1].track = 0;
    }
    void TearDown() override
    {
        // The images are closed before the directory that holds them is removed.
        disc_close(0);
        disc_close(1);
        bpb_disable = 0;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Builds a boot sector with the given parameter block and extends the file to len bytes.
    // Two-byte fields are stored low byte first: 2880 sectors are 0B40h, written as 40h, 0Bh.
    // Sectors per track and heads get one byte each, so values above 255 would be cut.
    std::string make(const std::string &name, long len, const Bpb &b = {})
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        uint8_t boot[512] = {};
        boot[0x0B] = b.bps & 0xFF;
        boot[0x0C] = b.bps >> 8;
        boot[0x13] = b.total & 0xFF;
        boot[0x14] = b.total >> 8;
        boot[0x15] = b.media;
        boot[0x18] = b.spt;
        boot[0x1A] = b.sides;
        fwrite(boot, 1, len < 512 ? len : 512, f);
        // One byte written at the last position sets the length without writing everything
        // between, and the gap reads as zeros. A length of 0 skips this and gives an empty file.
        if (len > 512) {
            fseek(f, len - 1, SEEK_SET);
            fputc(0, f);
        }
        fclose(f);
        return path;
    }

    std::string dir;
};

struct GeometryCase {
    const char *name;
    long len;
    Bpb bpb;
    // period is the bit cell length at 300 rpm, smaller for denser media, and xdf is 0 for an
    // ordinary layout.
    int sectors, tracks, sides, sector_size, hole, period, xdf;
};

TEST_F(DiscImg, GeometryOfStandardSizesAndXdf)
{
    // With a parameter block the track count follows from the total: 720 / (9 * 2) = 40 and 1232 /
    // (8 * 2) = 77. The media byte matters too: 15 sectors give a period of 4800 with F9h but 4000
    // with F0h, and 19 sectors are XDF only with F9h. A zero in a field needed for the geometry
    // falls back to the length.
    const GeometryCase cases[] = {
        // sized by length (no parameter block)
        {"160 KB", 163840, {}, 8, 40, 1, 512, 0, 8000, 0},
        {"180 KB", 184320, {}, 9, 40, 1, 512, 0, 8000, 0},
        {"320 KB", 327680, {}, 8, 40, 2, 512, 0, 8000, 0},
        {"360 KB", 368640, {}, 9, 40, 2, 512, 0, 8000, 0},
        {"720 KB", 737280, {}, 9, 80, 2, 512, 0, 8000, 0},
        {"1.2 MB", 1228800, {}, 15, 80, 2, 512, 1, 4800, 0},
        {"1.44 MB", 1474560, {}, 18, 80, 2, 512, 1, 4000, 0},
        {"1.68 MB", 1720320, {}, 21, 80, 2, 512, 1, 4000, 0},
        {"2.88 MB", 2949120, {}, 36, 80, 2, 512, 2, 2000, 0},
        {"empty file", 0, {}, 8, 40, 1, 512, 0, 8000, 0},
        // from the parameter block
        {"BPB 360 KB", 368640, {512, 720, 0xFD, 9, 2}, 9, 40, 2, 512, 0, 8000, 0},
        {"BPB 160 KB one side", 163840, {512, 320, 0xFE, 8, 1}, 8, 40, 1, 512, 0, 8000, 0},
        {"BPB 720 KB", 737280, {512, 1440, 0xF9, 9, 2}, 9, 80, 2, 512, 0, 8000, 0},
        {"BPB 1.2 MB", 1228800, {512, 2400, 0xF9, 15, 2}, 15, 80, 2, 512, 1, 4800, 0},
        {"BPB 1.2 MB layout with F0h", 1228800, {512, 2400, 0xF0, 15, 2}, 15, 80, 2, 512, 1, 4000, 0},
        {"BPB 1.44 MB", 1474560, {512, 2880, 0xF0, 18, 2}, 18, 80, 2, 512, 1, 4000, 0},
        {"BPB 2.88 MB", 2949120, {512, 5760, 0xF0, 36, 2}, 36, 80, 2, 512, 2, 2000, 0},
        {"BPB 20 sectors with F0h", 1638400, {512, 3200, 0xF0, 20, 2}, 20, 80, 2, 512, 1, 4000, 0},
        {"BPB 1024-byte sectors", 1261568, {1024, 1232, 0xFE, 8, 2}, 8, 77, 2, 1024, 1, 4800, 0},
        {"XDF type 1", 1548288, {512, 3040, 0xF9, 19, 2}, 19, 80, 2, 512, 1, 4800, 1},
        {"19 sectors with F0h is no XDF", 1548288, {512, 3040, 0xF0, 19, 2}, 19, 80, 2, 512, 1, 4000, 0},
        {"XDF type 2", 1884160, {512, 3680, 0xF0, 23, 2}, 23, 80, 2, 512, 1, 4000, 2},
        {"XDF type 3", 3768320, {512, 7360, 0xF0, 46, 2}, 46, 80, 2, 512, 2, 2000, 3},
        {"XDF type 4", 1966080, {512, 3840, 0xF0, 24, 2}, 24, 80, 2, 512, 1, 4000, 4},
        {"XDF type 5", 3932160, {512, 7680, 0xF0, 48, 2}, 48, 80, 2, 512, 2, 2000, 5},
        // a parameter block without a geometry falls back to the size
        {"0 sectors per track", 737280, {512, 1440, 0xF9, 0, 2}, 9, 80, 2, 512, 0, 8000, 0},
        {"0 heads", 737280, {512, 1440, 0xF9, 9, 0}, 9, 80, 2, 512, 0, 8000, 0},
        {"0 bytes per sector", 737280, {0, 1440, 0xF9, 9, 2}, 9, 80, 2, 512, 0, 8000, 0},
        {"0 total sectors", 1474560, {512, 0, 0xF0, 18, 2}, 18, 80, 2, 512, 1, 4000, 0},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        disc_load(0, make("g.img", c.len, c.bpb).c_str());
        ASSERT_TRUE(img[0].f);
        EXPECT_EQ(img[0].sectors, c.sectors);
        EXPECT_EQ(img[0].tracks, c.tracks);
        EXPECT_EQ(img[0].sides, c.sides);
        EXPECT_EQ(img[0].sector_size, c.sector_size);
        EXPECT_EQ(img[0].hole, c.hole);
        EXPECT_EQ((int)img[0].bitcell_period_300, c.period);
        EXPECT_EQ(img[0].xdf_type, c.xdf);
        EXPECT_EQ(writeprot[0], c.xdf ? 1 : 0) << "XDF images are write-protected";
        // Each case rewrites the same file name, so the image is closed before the next one is
        // made.
        disc_close(0);
    }
}

TEST_F(DiscImg, ImagesWithoutAUsableLayoutAreRefused)
{
    const struct {
        const char *name;
        Bpb bpb;
    } cases[] = {
        {"20 sectors without F0h", {512, 3200, 0xF9, 20, 2}},
        {"more than 25000 bytes per track", {2048, 2080, 0xF0, 13, 2}},
        {"128-byte sectors, 200 per track", {128, 32000, 0xF0, 200, 2}},
        {"25 sectors at 1 Mbit/s", {512, 4000, 0xF0, 47, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        disc_load(0, make("bad.img", 1474560, c.bpb).c_str());
        EXPECT_FALSE(img[0].f);
        // Refusal has to leave the drive without operations as well as without an open file.
        EXPECT_EQ(drives[0].readsector, nullptr);
        disc_close(0);
    }
}

TEST_F(DiscImg, BpbDisableSizesByLength)
{
    // The parameter block claims 18 sectors, but the length of 737280 is 9 * 80 * 2 * 512, so a
    // count of 9 shows that the block was ignored.
    bpb_disable = 1;
    disc_load(0, make("d.img", 737280, {512, 2880, 0xF0, 18, 2}).c_str());
    EXPECT_EQ(img[0].sectors, 9);
    EXPECT_EQ(img[0].tracks, 80);
}

TEST_F(DiscImg, XdfTrackLayouts)
{
    disc_load(0, make("x.xdf", 1548288, {512, 3040, 0xF9, 19, 2}).c_str());
    // Track 0: 9 + 8 sectors on side 0; 1 + 14 + 2 on side 1.
    EXPECT_EQ(disc_sector_count[0][0], 17);
    EXPECT_EQ(disc_sector_count[0][1], 17);
    EXPECT_EQ(disc_sector_data[0][0][0].r, 0x81);
    EXPECT_EQ(disc_sector_data[0][0][9].r, 1);
    EXPECT_EQ(disc_sector_data[0][1][16].r, 0x91);
    img_seek(0, 3);
    ASSERT_EQ(disc_sector_count[0][0], 3);
    ASSERT_EQ(disc_sector_count[0][1], 3);
    // A size code n stands for 128 << n bytes, so codes 3, 6 and 2 are 1024, 8192 and 512.
    // Together they make 9728 bytes, the same as 19 sectors of 512. Both sides hold the same sizes
    // in opposite order, and each sector number is 80h plus its code.
    const int side0_n[] = {3, 6, 2}, side1_n[] = {2, 6, 3};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(disc_sector_data[0][0][i].n, side0_n[i]);
        EXPECT_EQ(disc_sector_data[0][0][i].r, 0x80 + side0_n[i]);
        EXPECT_EQ(disc_sector_data[0][1][i].n, side1_n[i]);
        EXPECT_EQ(disc_sector_data[0][0][i].c, 3);
    }
    // {0,3} and {0,6} from the side-0 half, then {1,2}: offsets 0, 1024, 9216.
    EXPECT_EQ(disc_sector_data[0][0][1].data - img[0].track_data[0], 1024);
    EXPECT_EQ(disc_sector_data[0][1][0].data - img[0].track_data[0], 9216);
}

TEST_F(DiscImg, DoubleSteppingDriveReadsFortyTrackImageAtHalfTrack)
{
    // Type 2 needs two steps for each track of a 40-track image, so ten steps reach track 5. With
    // type 1 the same ten steps reach track 10.
    fdd_set_type(0, 2);
    disc_load(0, make("d.360", 368640).c_str());
    fdd_seek(0, 10);
    EXPECT_EQ(img[0].track, 5);
    EXPECT_EQ(disc_sector_data[0][0][0].c, 5);
    fdd_set_type(0, 1);
    // The argument of fdd_seek is a number of steps from the current position. A large negative
    // one stops at track 0, so the next seek starts from a known place.
    fdd_seek(0, -999);
    fdd_seek(0, 10);
    EXPECT_EQ(img[0].track, 10);
}

TEST_F(DiscImg, OneSidedImageHasNoSectorsOnSideOne)
{
    disc_load(0, make("s.img", 163840).c_str());
    EXPECT_EQ(disc_sector_count[0][0], 8);
    EXPECT_EQ(disc_sector_count[0][1], 0);
}

TEST_F(DiscImg, DriverChosenByExtension)
{
    // Every file has the same contents and size, so only the name can decide. Upper and lower case
    // count as equal, and a refused name leaves the drive empty with no stored path.
    const struct {
        const char *name;
        bool loads;
    } cases[] = {{"disk.Img", true}, {"disk.IMA", true}, {"disk.360", true}, {"disk.XDF", true},
                 {"disk.vfd", false}, {"disk.1440", false}, {"disk", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = make(c.name, 368640);
        disc_load(0, p.c_str());
        EXPECT_EQ(drive_empty[0], c.loads ? 0 : 1);
        EXPECT_EQ(std::string(discfns[0]), c.loads ? p : "");
        EXPECT_EQ(drives[0].readsector != nullptr, c.loads);
        disc_close(0);
    }
}

TEST_F(DiscImg, MissingOrOverlongPathChangesNothing)
{
    std::string p = make("a.img", 368640);
    // A valid image is loaded first, so the two failed loads below have something they could
    // wrongly replace.
    disc_load(1, p.c_str());
    ASSERT_FALSE(drive_empty[1]);
    disc_load(1, (dir + "/missing.img").c_str());
    EXPECT_EQ(std::string(discfns[1]), p);

    // A real file behind a path of 256 characters or more is refused, not truncated.
    std::string deep = dir;
    // The path grows by components of 40 characters, short enough to be valid names, until it
    // reaches 300. The file really exists there, so only the length of its path can be the reason
    // for refusing it.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    std::string longp = deep + "/long.img";
    fs::copy_file(p, longp);
    ASSERT_GE(longp.size(), (size_t)DISC_PATH_MAX);
    disc_load(1, longp.c_str());
    EXPECT_EQ(std::string(discfns[1]), p);
    EXPECT_FALSE(drive_empty[1]);
    EXPECT_EQ(discfns[1][DISC_PATH_MAX - 1], 0);
}

TEST_F(DiscImg, DataRateToPollPeriod)
{
    // The columns are data rate, drive rate and expected period, while disc_set_rate takes the
    // drive rate before the data rate.
    const int table[][3] = {{0, 0, 16}, {1, 0, 26}, {1, 1, 16}, {1, 2, 4}, {2, 0, 32}, {3, 0, 8}};
    for (const auto &t : table) {
        disc_set_rate(0, t[1], t[0]);
        EXPECT_EQ(disc_period, t[2]) << t[0] << "/" << t[1];
    }
    // The last row of the table left the period at 8, and this check relies on it, so a row added
    // at the end has to leave 8 too.
    disc_set_rate(0, 7, 1);
    EXPECT_EQ(disc_period, 8) << "unknown drive rate keeps the period";
}

TEST_F(DiscImg, DriveTypesSpeedsAndMedia)
{
    disc_load(0, make("hd.img", 1474560).c_str());
    // Type 6 has two speeds, and the density select line switches between them.
    fdd_set_type(0, 6);
    fdd_set_densel(0);
    EXPECT_EQ(fdd_getrpm(0), 360);
    fdd_set_densel(1);
    EXPECT_EQ(fdd_getrpm(0), 300);
    fdd_set_type(0, 1);
    // A type 1 drive stops at track 41 however many steps are asked for.
    fdd_seek(0, 100);
    EXPECT_EQ(fdd[0].track, 41);
    fdd_seek(0, -999);
    EXPECT_EQ(fdd_track0(0), 1);
    // The heads are at track 0 at this point, but with type 0 there is no drive to report it.
    fdd_set_type(0, 0);
    EXPECT_EQ(fdd_track0(0), 0);
    disc_close(0);

    disc_load(0, make("ed.img", 2949120).c_str());
    // The 2.88 MB image needs a drive that can read its density: type 5 cannot, type 7 can.
    fdd_set_type(0, 5);
    EXPECT_EQ(fdd_can_read_medium(0), 0);
    fdd_set_type(0, 7);
    EXPECT_EQ(fdd_can_read_medium(0), 1);
    fdd_set_type(0, 99);
    EXPECT_EQ(fdd_get_type(0), 0) << "an unknown type is no drive";
}

} // namespace
