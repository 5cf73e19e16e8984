// The generic XT clone with GLaBIOS and the XTIDE adapter: the adapter's BIOS finds the disk at
// boot, and FreeDOS booted from a floppy writes a file onto C: that is in the image afterwards.
#include <regex>

#include "hdd_support.h"
#include "itest_support.h"
#include "screen_reader.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

constexpr uint64_t kBootFrames = 60 * 120; // 120 emulated seconds
// 80 * 16 * 63 = 80,640 sectors, about 41 MB. Heads and sectors equal the 16/63 that the BIOS's
// automatic translation reports for a disk this small, so the partition can be laid out for the
// drive's own geometry.
constexpr DiskGeometry kDisk = {80, 16, 63};

// The XTIDE BIOS image in the test data is set up for an XT-CF card; it is switched to the
// 8-bit XTIDE adapter (place_xtide_xt_rom).
bool place_xtide_rom(const std::string &system_dir)
{
    // The translate argument stays at its default, true, so the flags of the master drive are left
    // as the image has them.
    return place_xtide_xt_rom(itest::testdata("bios/xtide-universal-xt.bin"), system_dir + "/tavo/roms/ide_xt.bin");
}

// Each test gets its own directories, floppy copy and blank disk, so what one guest writes is not
// seen by the other. A skip or a fatal failure in SetUp keeps the test body from running.
class XtideBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!itest::place_xt_roms(sys.path()))
            GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
        if (!fs::exists(itest::testdata("fonts/mda.rom")))
            GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom") << " for the screen reader";
        if (!fs::exists(itest::testdata("bios/xtide-universal-xt.bin")))
            GTEST_SKIP() << "needs " << itest::testdata("bios/xtide-universal-xt.bin");
        std::string floppy_src = itest::testdata("floppy/freedos-boot-360K.img");
        if (!fs::exists(floppy_src))
            GTEST_SKIP() << "needs " << floppy_src;
        std::string missing = missing_disk_tools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(place_xtide_rom(sys.path())) << "unexpected XTIDE BIOS image";
        {
            // The probe lives only in this block, so it is gone before start() opens the frontend
            // that runs the machine.
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            if (!itest::machine_offered(*probe))
                GTEST_SKIP() << "the core offers no machine for GLaBIOS as genxt/pcxt.rom yet";
            if (!probe->find_option("tavo_gfxcard") || !probe->find_option("tavo_gfxcard")->has_value("cga"))
                GTEST_SKIP() << "the core offers no CGA card yet";
        }
        floppy = media / "boot.img";
        fs::copy_file(floppy_src, floppy);
        // The copy can inherit a read-only mode from the test data, and mcopy has to replace
        // AUTOEXEC.BAT on it.
        fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write);
        disk = media / "c.img";
        std::string log;
        // With no layout and no MBR passed, the disk gets the code that chains to drive A, so the
        // floppy's DOS starts even if the BIOS boots from C. The partition starts at sector 63,
        // which makes offset 63 * 512 = 32,256.
        ASSERT_TRUE(make_fat_disk(disk, kDisk, &offset, &log)) << log;
        config = media / "xt.cfg";
        itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n"
                                  "gfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                                  "disc_a = " + floppy + "\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n"
                                  "hdd_controller = xtide\nhdc_fn = " + disk + "\n" +
                                  "hdc_sectors = " + std::to_string(kDisk.spt) + "\nhdc_heads = " +
                                  std::to_string(kDisk.heads) + "\nhdc_cylinders = " +
                                  std::to_string(kDisk.cylinders) + "\n");
    }

    // Returns null without a screen reader and leaves the skip to the test, since GTEST_SKIP and
    // ASSERT_TRUE return void and cannot be used here. A failed load is recorded, but the frontend
    // is still returned.
    std::unique_ptr<HeadlessFrontend> start()
    {
        auto fe = itest::open_frontend(itest::make_config(sys.path()));
        fe->set_screen_reader(headless::make_screen_reader(sys.path()));
        if (!fe->has_screen_reader())
            return nullptr;
        EXPECT_TRUE(fe->load_game(config)) << fe->error();
        return fe;
    }

    TempDir sys, media;
    std::string floppy, disk, config;
    // Where the partition starts in the image, in bytes; mtype() and extract() need it to get past
    // the MBR.
    int64_t offset = 0;
};

TEST_F(XtideBoot, AdapterBiosFindsTheDrive)
{
    auto fe = start();
    if (!fe)
        GTEST_SKIP() << "the headless frontend has no screen reader yet";
    fe->run_frames(kBootFrames, "TavoHD");
    std::string screen = fe->screen_text();
    EXPECT_NE(screen.find("XTIDE Universal BIOS"), std::string::npos) << screen;
    // Ties the drive's name to port 300h, so a drive listed under another port does not pass.
    EXPECT_TRUE(std::regex_search(screen, std::regex("Master at 300h: *TavoHD"))) << screen;
}

TEST_F(XtideBoot, DosWritesAFileOntoC)
{
    const std::string batch = "@ECHO OFF\r\nCOPY A:\\README.TXT C:\\TAVO.TXT\r\nMD C:\\TAVODIR\r\n"
                              "DIR C:\\ > C:\\TAVODIR\\DIR.TXT\r\n";
    std::string bat = media / "autoexec.bat";
    itest::write_text(bat, batch);
    int st = 0;
    // This has to happen before start(), while no machine has the floppy image open; -o replaces
    // an existing AUTOEXEC.BAT without asking.
    std::string out = shell_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT", &st);
    ASSERT_EQ(st, 0) << out;

    auto fe = start();
    if (!fe)
        GTEST_SKIP() << "the headless frontend has no screen reader yet";
    // ECHO OFF hides the prompt while the batch file runs, so A:\> on the screen means that its
    // commands have ended.
    fe->run_frames(kBootFrames, "A:\\>");
    ASSERT_NE(fe->screen_text().find("A:\\>"), std::string::npos) << fe->screen_text();
    fe->run_frames(120);
    // The machine is closed before the host tools read the image, so that they see the file as the
    // guest left it.
    fe->unload_game();
    fe.reset();

    std::string readme = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::README.TXT");
    std::string copied = mtype(disk, offset, "TAVO.TXT", &st);
    EXPECT_EQ(st, 0) << copied;
    EXPECT_EQ(copied, readme);
    std::string dir = mtype(disk, offset, "TAVODIR/DIR.TXT", &st);
    EXPECT_EQ(st, 0) << dir;
    EXPECT_NE(dir.find("TAVO"), std::string::npos) << dir;
    std::string part = media / "part.img";
    // fsck.fat expects the file system at the start of its file, hence the copy of the partition
    // alone; -n makes it check without repairing, and it exits with 0 only when it finds no
    // errors.
    ASSERT_TRUE(extract(disk, offset, part));
    std::string fsck = shell_output("fsck.fat -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << fsck;
}

} // namespace
