// An AT board with Debian's Bochs legacy BIOS and a disk on the standard IDE channels (a raw
// image, a fixed and a dynamic VHD): the BIOS finds the drive at POST, and FreeDOS booted
// from a floppy writes files onto C:, after which the file system in the image is intact. The
// partition and file system are laid out for the configured geometry, so a drive or handler
// that used another geometry would scatter the writes.
//
// This BIOS's own hard-disk routines cannot move data on our drive, which follows the ATA
// model: they size each sector's transfer from IDENTIFY words 4-5 (the obsolete unformatted
// bytes per track and sector, word 5 being the one used; ATA lets a drive leave them 0, as
// ours does), so a read moves no data and fails with DRQ still set; and with word 5 filled in,
// a write fails anyway, since the BIOS reads the status right after the sector's last data
// word without waiting for BSY, and our drive is busy then (60 us). The first fault shows at
// boot below: the BIOS cannot read the master boot record. The second would need a guest that
// writes through the BIOS with patched IDENTIFY data, so it is not run here.
//
// The floppy therefore boots through a stub of ours (tests/fixtures/bootstub/ide13.asm): it
// turns on the floppy controller's implied seek (this BIOS reads cylinders past 0 without
// SEEK), installs a resident INT 13h handler for drive 80h that drives the primary channel as
// ATA says, and starts DOS's own boot sector. DOS then uses the disk through that handler.
#include <regex>

#include "hdd_support.h"
#include "itest_support.h"
#include "screen_reader.h"
#include "vga_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

constexpr const char *kBios = "/usr/share/bochs/BIOS-bochs-legacy";
constexpr const char *kModel = "ami486"; // ROM "ami486/ami486.bin", CMOS "ami486.nvr"
constexpr uint64_t kFrames = 60 * 90;
// qemu-img derives exactly this geometry from the size, so the VHDs keep it.
constexpr DiskGeometry kDisk = {948, 5, 17};
constexpr const char *kPrompt = "A:\\>";

struct Case {
    const char *name;
    const char *subformat; // null: the raw image itself
};
const Case kCases[] = {{"Raw", nullptr}, {"FixedVhd", "fixed"}, {"DynamicVhd", "dynamic"}};

class AtIdeBoot : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBios))
            GTEST_SKIP() << "needs " << kBios << " (bochsbios)";
        std::string floppy_src = itest::testdata("floppy/freedos-boot-1.4MB.img");
        if (!fs::exists(floppy_src))
            GTEST_SKIP() << "needs " << floppy_src;
        std::string stub = itest::ide13_stub_path();
        if (stub.empty() || !fs::exists(stub))
            GTEST_SKIP() << "needs the IDE INT 13h boot stub (tests/fixtures/bootstub/ide13.asm, nasm)";
        if (!vga_itest::place_vga_bios(sys.path()))
            GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures: nasm, console-setup-linux, zlib)";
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
            if (!vga_itest::offers(*probe, "tavo_gfxcard", "vga"))
                GTEST_SKIP() << "the core offers no VGA card";
        }
        floppy = media / "boot.img";
        std::string why = itest::make_chain_boot_floppy(floppy_src, stub, floppy);
        ASSERT_EQ(why, "");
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
        write_at_cmos(sys / "tavo/nvr/at.ami486.nvr");
        config = media / "at.cfg";
        itest::write_text(config, std::string("model = ") + kModel +
                                      "\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = vga\n"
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
    // RAN.TXT proves that DOS ran from the floppy at all; BACK.TXT is read back from C:.
    itest::write_text(bat, "@ECHO OFF\r\nCOPY A:\\README.TXT A:\\RAN.TXT\r\n"
                           "COPY A:\\README.TXT C:\\TAVO.TXT\r\nMD C:\\TAVODIR\r\n"
                           "DIR C:\\ > C:\\TAVODIR\\DIR.TXT\r\nCOPY C:\\TAVO.TXT A:\\BACK.TXT\r\n");
    int st = 0;
    std::string out = shell_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT", &st);
    ASSERT_EQ(st, 0) << out;

    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();

    // POST and boot, until the stub has installed its handler (looking often enough that DOS's
    // first lines have not yet scrolled the BIOS's away).
    const std::string installed = "IDE INT 13h handler for drive 80h, C/H/S ";
    run_until(*fe, installed, 60 * 60, 6);
    std::string screen = fe->screen_text();
    const int64_t mbytes = kDisk.sectors() / 2048;
    EXPECT_TRUE(std::regex_search(screen, std::regex("ata0 master: TavoHD ATA-[0-9?]+ Hard-Disk \\( *" +
                                                     std::to_string(mbytes) + " MBytes\\)")))
        << "the BIOS did not list the drive with " << mbytes << " MB:\n" << screen;
    EXPECT_NE(screen.find("Booting from Hard Disk..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Boot failed: could not read the boot disk"), std::string::npos)
        << "the BIOS's own routine read the master boot record:\n" << screen;
    EXPECT_NE(screen.find("Booting from Floppy..."), std::string::npos) << screen;
    const std::string geometry = installed + std::to_string(kDisk.cylinders) + "/" + std::to_string(kDisk.heads) +
                                 "/" + std::to_string(kDisk.spt);
    ASSERT_NE(screen.find(geometry), std::string::npos) << "the stub did not install its handler:\n" << screen;

    // DOS runs AUTOEXEC.BAT and shows its prompt when done.
    EXPECT_TRUE(run_until(*fe, kPrompt, kFrames)) << "AUTOEXEC.BAT did not end:\n" << fe->screen_text();
    screen = fe->screen_text();
    EXPECT_NE(screen.find("A:\\README.TXT => C:\\TAVO.TXT"), std::string::npos) << screen;
    fe->run_frames(30);
    fe->unload_game();
    fe.reset();

    std::string readme = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::README.TXT");
    std::string ran = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::RAN.TXT", &st);
    ASSERT_EQ(st, 0) << "DOS did not run from the floppy";
    EXPECT_EQ(ran, readme);
    std::string back = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::BACK.TXT", &st);
    EXPECT_EQ(st, 0) << back;
    EXPECT_EQ(back, readme) << "what DOS read back from C: differs";

    std::string image = disk;
    if (GetParam().subformat) {
        image = media / "back.img";
        out = shell_output("qemu-img convert -q -f vpc -O raw '" + disk + "' '" + image + "'", &st);
        ASSERT_EQ(st, 0) << out;
        out = shell_output("qemu-img compare -q -f vpc -F raw '" + disk + "' '" + image + "'", &st);
        EXPECT_EQ(st, 0) << out;
    }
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
