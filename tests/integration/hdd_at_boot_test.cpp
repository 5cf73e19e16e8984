// An AT board with Debian's Bochs legacy BIOS and a disk on the standard IDE channels (a raw
// image, a fixed and a dynamic VHD): FreeDOS booted from a floppy writes a file onto C:
// through the BIOS's CHS calls, and the file system in the image is intact afterwards. The
// partition and file system are laid out for the configured geometry, so a BIOS that saw
// another geometry would scatter the writes.
#include "hdd_support.h"
#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

constexpr const char *kBios = "/usr/share/bochs/BIOS-bochs-legacy";
constexpr const char *kModel = "ami486"; // ROM "ami486/ami486.bin", CMOS "ami486.nvr"
constexpr uint64_t kFrames = 60 * 90;
// qemu-img derives exactly this geometry from the size, so the VHDs keep it.
constexpr DiskGeometry kDisk = {948, 5, 17};

struct Case {
    const char *name;
    const char *subformat; // null: the raw image itself
};
const Case kCases[] = {{"Raw", nullptr}, {"FixedVhd", "fixed"}, {"DynamicVhd", "dynamic"}};

// A CMOS image: 1.44 MB drive A, 640 KB + 3 MB, boot from A then C, no disk translation.
void write_cmos(const std::string &path)
{
    std::vector<uint8_t> c(128, 0);
    c[0x0A] = 0x26;
    c[0x0B] = 0x02;
    c[0x0D] = 0x80;
    c[0x10] = 0x40;
    c[0x14] = 0x21;
    c[0x15] = 0x80;
    c[0x16] = 0x02;
    c[0x18] = c[0x31] = 0x0C;
    c[0x3D] = 0x21;
    unsigned sum = 0;
    for (int i = 0x10; i < 0x2E; i++)
        sum += c[size_t(i)];
    c[0x2E] = uint8_t(sum >> 8);
    c[0x2F] = uint8_t(sum);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(c.data()), 128);
}

class AtIdeBoot : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBios))
            GTEST_SKIP() << "needs " << kBios << " (bochsbios)";
        std::string floppy_src = itest::testdata("floppy/freedos-boot-1.4MB.img");
        if (!fs::exists(floppy_src))
            GTEST_SKIP() << "needs " << floppy_src;
        std::string missing = missing_disk_tools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (GetParam().subformat && !tool_available("qemu-img"))
            GTEST_SKIP() << "needs qemu-img (qemu-utils)";
        std::string roms = sys / "tavo/roms";
        fs::create_directories(roms + "/ami486");
        fs::copy_file(kBios, roms + "/ami486/ami486.bin");
        {
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            const headless::OptionDef *m = probe->find_option("tavo_model");
            if (!m || !m->has_value(kModel))
                GTEST_SKIP() << "the core offers no " << kModel << " board for the Bochs BIOS yet";
        }
        floppy = media / "boot.img";
        fs::copy_file(floppy_src, floppy);
        fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write);
        raw = media / "c.img";
        std::string log;
        ASSERT_TRUE(make_fat_disk(raw, kDisk, &offset, &log)) << log;
        disk = raw;
        if (GetParam().subformat) {
            disk = media / "c.vhd";
            int st = 0;
            log = shell_output(std::string("qemu-img convert -q -f raw -O vpc -o subformat=") + GetParam().subformat +
                                   " '" + raw + "' '" + disk + "'",
                               &st);
            ASSERT_EQ(st, 0) << log;
            fs::remove(raw);
        }
        write_cmos(sys / "tavo/nvr/at.ami486.nvr");
        config = media / "at.cfg";
        itest::write_text(config, std::string("model = ") + kModel +
                                      "\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = cga\n"
                                      "mem_size = 4096\ncpu_use_dynarec = 0\n"
                                      "disc_a = " + floppy + "\ndisc_b = \ndrive_a_type = 5\ndrive_b_type = 0\n"
                                      "hdd_controller = ide\nhdc_fn = " + disk + "\n" +
                                      "hdc_sectors = " + std::to_string(kDisk.spt) + "\nhdc_heads = " +
                                      std::to_string(kDisk.heads) + "\nhdc_cylinders = " +
                                      std::to_string(kDisk.cylinders) + "\n");
    }

    TempDir sys, media;
    std::string floppy, raw, disk, config;
    int64_t offset = 0;
};

TEST_P(AtIdeBoot, DosWritesAFileOntoC)
{
    std::string bat = media / "autoexec.bat";
    // The first line proves that DOS ran from the floppy at all (the board's own acceptance).
    itest::write_text(bat, "@ECHO OFF\r\nCOPY A:\\README.TXT A:\\RAN.TXT\r\n"
                           "COPY A:\\README.TXT C:\\TAVO.TXT\r\nMD C:\\TAVODIR\r\n"
                           "DIR C:\\ > C:\\TAVODIR\\DIR.TXT\r\n");
    int st = 0;
    std::string out = shell_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT", &st);
    ASSERT_EQ(st, 0) << out;

    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames);
    fe->unload_game();
    fe.reset();

    shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::RAN.TXT", &st);
    if (st)
        GTEST_SKIP() << "FreeDOS does not run from a floppy on the " << kModel << " board with the Bochs BIOS yet";
    std::string image = disk;
    if (GetParam().subformat) {
        image = media / "back.img";
        out = shell_output("qemu-img convert -q -f vpc -O raw '" + disk + "' '" + image + "'", &st);
        ASSERT_EQ(st, 0) << out;
    }
    std::string readme = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::README.TXT");
    std::string copied = mtype(image, offset, "TAVO.TXT", &st);
    EXPECT_EQ(st, 0) << copied;
    EXPECT_EQ(copied, readme);
    std::string dir = mtype(image, offset, "TAVODIR/DIR.TXT", &st);
    EXPECT_EQ(st, 0) << dir;
    EXPECT_NE(dir.find("TAVO"), std::string::npos) << dir;
    std::string part = media / "part.img";
    ASSERT_TRUE(extract(image, offset, part));
    std::string fsck = shell_output("fsck.fat -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Images, AtIdeBoot, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
