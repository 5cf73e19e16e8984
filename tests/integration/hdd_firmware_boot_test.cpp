// FreeDOS boots from a hard disk through the XTIDE Universal BIOS with nothing of ours on the way
// but the disk's master boot record (tests/fixtures/hddboot/mbr.asm, 8086 code): on the generic XT
// clone with GLaBIOS and the 8-bit XTIDE adapter at 300h, and on the AMI 486 clone with the Bochs
// legacy BIOS and the AT build of the XTIDE BIOS on the primary channel, whose transfers wait for
// IRQ 14. AUTOEXEC.BAT writes files onto C:, which are in the image afterwards with the file system
// intact. Each board boots disks of several geometries, 17-sector drives among them and one of
// 541 MB that the BIOS translates.
//
// What the firmware does decides how the disks are laid out and set up:
// - The XTIDE BIOS's automatic translation, its default, gives every drive that supports LBA (ours
//   and QEMU's do, as most drives since the mid-1990s) an LBA-assisted logical geometry of 63
//   sectors and 16, 32, 64, 128 or 255 heads by size, whatever the drive's own geometry, and
//   addresses the drive by LBA. So a 300/8/17 drive reads as 40/16/63 through INT 13h, and a disk
//   partitioned for 300/8/17 does not boot through this BIOS on any machine: the MBR's read of its
//   partition's first sector at CHS 0/1/1 lands on LBA 63, not 17. With the translation switched
//   off for the drive (as its configuration tool can), the BIOS takes the drive's own geometry,
//   sets it with INITIALIZE DEVICE PARAMETERS and addresses the drive in CHS. Each disk here is
//   laid out for the geometry the BIOS reports. QEMU's drive gets the same from this BIOS (isapc
//   with SeaBIOS, the BIOS set to boot its own drive: the 300/8/17 layout ends in the MBR's "not
//   bootable", the 40/16/63 one boots). A plain QEMU run seems to boot a 300/8/17 layout only
//   because the system BIOS's own disk routines do it: QEMU hands -option-rom images to the
//   firmware through its configuration interface, which the Bochs legacy BIOS never reads, and
//   SeaBIOS keeps drive 80h for itself.
// - The Bochs legacy BIOS, standing in for the AT board's own, never programs timer channel 1, the
//   AT's refresh timer, as the emulators it was written for toggle port 61h bit 4 by themselves; on
//   an AT that bit, like the DRAM refresh, follows channel 1, which nothing starts but the POST.
//   The BIOS's INT 15h AH=86h wait counts the bit's toggles, so it never ends, and the XTIDE BIOS
//   waits through it after every drive reset: the machine stays in that loop right after the drive
//   list. The ROM window here therefore holds a small ROM ahead of the XTIDE BIOS that starts
//   channel 1 as a board's POST does (tests/fixtures/hddboot/refresh.asm).
// - The Bochs BIOS also takes the drive as its own 80h (it probes the IDE channels whatever the
//   CMOS says), and its routines cannot move data on our drive (see hdd_at_boot_test.cpp), so the
//   XTIDE BIOS's boot drive is set to its own drive, 81h, which its boot loader swaps to 80h
//   ("Booting D»C"); DOS then finds the Bochs BIOS's 81h unreadable and says so.
#include "hdd_support.h"
#include "itest_support.h"
#include "screen_reader.h"
#include "vga_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

struct Case {
    const char *name;
    DiskGeometry drive;
    bool translate;    // the BIOS's automatic translation, or none
    DiskGeometry bios; // the logical geometry the BIOS then reports (heads, sectors)
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kXtCases[] = {
    {"Chs300x8x17", {300, 8, 17}, false, {0, 8, 17}},
    {"Lba300x8x17", {300, 8, 17}, true, {0, 16, 63}},
    {"Lba1100x16x63", {1100, 16, 63}, true, {0, 32, 63}},
};
const Case kAtCases[] = {
    {"Chs615x4x17", {615, 4, 17}, false, {0, 4, 17}},
    {"Lba80x16x63", {80, 16, 63}, true, {0, 16, 63}},
    {"Lba1100x16x63", {1100, 16, 63}, true, {0, 32, 63}},
};

constexpr const char *kDone = "TAVO AUTOEXEC DONE";
constexpr uint64_t kFrames = 60 * 60; // each boot ends within about 1,400 frames
const std::string kConfigSys = "SWITCHES=/N\r\nFILES=20\r\nSHELL=C:\\COMMAND.COM /E:512 /P\r\n";
// A short file, a directory, and a copy of COMMAND.COM: many sectors read and written.
const std::string kAutoexec = "@ECHO OFF\r\nECHO TAVO> C:\\TAVO.TXT\r\nMD C:\\TAVODIR\r\n"
                              "COPY C:\\COMMAND.COM C:\\TAVODIR\\COMMAND.BAK\r\nECHO " + std::string(kDone) + "\r\n";

std::string mtools_read(const std::string &image, const std::string &name, int *status)
{
    return shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::" + name, status);
}

class FreeDosDiskBoot : public ::testing::TestWithParam<Case> {
protected:
    // Common needs and the disk; the boards add their ROMs.
    void make_disk()
    {
        floppy = itest::testdata("floppy/freedos-boot-1.4MB.img");
        boot_sector = itest::testdata("bios/freedos-fat16-boot.bin");
        for (const std::string &f : {floppy, boot_sector})
            if (!fs::exists(f))
                GTEST_SKIP() << "needs " << f;
        if (mbr_path().empty() || !fs::exists(mbr_path()))
            GTEST_SKIP() << "needs the MBR of tests/fixtures/hddboot (nasm)";
        std::string missing = missing_disk_tools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        disk = media / "c.img";
        const Case &c = GetParam();
        std::string why = make_freedos_disk(disk, c.drive, c.bios, mbr_path(), boot_sector, floppy, kConfigSys,
                                            kAutoexec, &offset);
        ASSERT_EQ(why, "");
    }

    static std::string mbr_path()
    {
#ifdef TAVO_HDD_MBR
        return TAVO_HDD_MBR;
#else
        return "";
#endif
    }

    // The board's lines plus the disk; no CD-ROM drive, whose IDENTIFY DEVICE the XTIDE BIOS
    // would wait out to its time-out (it polls for DRQ and leaves the abort unseen).
    std::string disk_config(const std::string &board) const
    {
        const DiskGeometry &g = GetParam().drive;
        return board + "cpu_manufacturer = 0\ncpu = 0\nfpu = none\ncpu_use_dynarec = 0\ndisc_a = \ndisc_b = \n"
                       "drive_b_type = 0\ncdrom_channel = -1\nhdc_fn = " + disk + "\nhdc_sectors = " +
               std::to_string(g.spt) + "\nhdc_heads = " + std::to_string(g.heads) +
               "\nhdc_cylinders = " + std::to_string(g.cylinders) + "\n";
    }

    // Boots the machine of `config` until AUTOEXEC.BAT has run, then checks what it wrote.
    void boot_and_check(const std::string &config)
    {
        auto fe = itest::open_frontend(itest::make_config(sys.path()));
        fe->set_screen_reader(headless::make_screen_reader(sys.path()));
        if (!fe->has_screen_reader())
            GTEST_SKIP() << "the headless frontend has no screen reader";
        ASSERT_TRUE(fe->load_game(config)) << fe->error();
        ASSERT_TRUE(run_until(*fe, kDone, kFrames)) << "AUTOEXEC.BAT did not end:\n" << fe->screen_text();
        fe->run_frames(30);
        fe->unload_game();
        fe.reset();

        const std::string part = media / "part.img";
        ASSERT_TRUE(extract(disk, offset, part));
        int st = 0;
        EXPECT_EQ(mtools_read(part, "TAVO.TXT", &st), "TAVO\r\n");
        EXPECT_EQ(st, 0);
        std::string copied = mtools_read(part, "TAVODIR/COMMAND.BAK", &st);
        EXPECT_EQ(st, 0);
        EXPECT_TRUE(copied == mtools_read(floppy, "COMMAND.COM", &st)) << "the copy of COMMAND.COM differs";
        std::string fsck = shell_output("fsck.fat -n '" + part + "'", &st);
        EXPECT_EQ(st, 0) << fsck;
    }

    TempDir sys, media;
    std::string floppy, boot_sector, disk;
    int64_t offset = 0;
};

// The generic XT clone: GLaBIOS, CGA, the 8-bit XTIDE adapter.
class XtideXtBoot : public FreeDosDiskBoot {};

TEST_P(XtideXtBoot, FreeDosRunsFromC)
{
    if (!itest::place_xt_roms(sys.path()) || !fs::exists(itest::testdata("fonts/mda.rom")))
        GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom") << " and "
                     << itest::testdata("fonts/mda.rom");
    const std::string rom = itest::testdata("bios/xtide-universal-xt.bin");
    if (!fs::exists(rom))
        GTEST_SKIP() << "needs " << rom;
    ASSERT_TRUE(place_xtide_xt_rom(rom, sys / "tavo/roms/ide_xt.bin", GetParam().translate))
        << "unexpected XTIDE BIOS image";
    {
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        if (!itest::machine_offered(*probe) || !vga_itest::offers(*probe, "tavo_gfxcard", "cga"))
            GTEST_SKIP() << "the core offers no generic XT clone with CGA";
    }
    make_disk();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string config = media / "xt.cfg";
    itest::write_text(config, disk_config("model = genxt\ngfxcard = cga\nmem_size = 640\ndrive_a_type = 1\n"
                                          "hdd_controller = xtide\n"));
    boot_and_check(config);
}

INSTANTIATE_TEST_SUITE_P(Disks, XtideXtBoot, ::testing::ValuesIn(kXtCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The AMI 486 clone with the Bochs legacy BIOS, the test VGA BIOS and the XTIDE BIOS's AT build.
class XtideAtBoot : public FreeDosDiskBoot {};

TEST_P(XtideAtBoot, FreeDosRunsFromC)
{
    constexpr const char *kBios = "/usr/share/bochs/BIOS-bochs-legacy";
    const std::string rom = itest::testdata("bios/xtide-universal-at.bin");
    for (const std::string &f : {std::string(kBios), rom})
        if (!fs::exists(f))
            GTEST_SKIP() << "needs " << f;
#ifdef TAVO_REFRESH_ROM
    const std::string refresh_path = TAVO_REFRESH_ROM;
#else
    const std::string refresh_path;
#endif
    std::vector<uint8_t> refresh = read_file(refresh_path);
    if (refresh.size() != 512)
        GTEST_SKIP() << "needs the refresh-timer ROM of tests/fixtures/hddboot (nasm)";
    if (!vga_itest::place_vga_bios(sys.path()))
        GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures: nasm, console-setup-linux, zlib)";
    const std::string roms = sys / "tavo/roms";
    fs::create_directories(roms + "/ami486");
    fs::copy_file(kBios, roms + "/ami486/ami486.bin");

    // The adapter's 16 KB window: the refresh-timer ROM at C8000h, the XTIDE BIOS at CA000h.
    std::vector<uint8_t> xub = read_file(rom);
    ASSERT_TRUE(xub.size() == 8192 && xub[0] == 0x55 && xub[1] == 0xAA && xub[kXubBasePort] == 0xF0 &&
                xub[kXubBasePort + 1] == 0x01)
        << "unexpected XTIDE BIOS image";
    xub[kXubBootDrive] = 0x81;
    if (!GetParam().translate)
        xub[kXubMasterFlags] &= uint8_t(~kXubTranslateMask);
    fix_rom_checksum(xub, 0, xub.size());
    refresh.resize(8192, 0);
    fix_rom_checksum(refresh, 0, 512);
    refresh.insert(refresh.end(), xub.begin(), xub.end());
    ASSERT_TRUE(write_file(roms + "/ide_at.bin", refresh));
    {
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        const headless::OptionDef *m = probe->find_option("tavo_model");
        if (!m || !m->has_value("ami486") || !vga_itest::offers(*probe, "tavo_gfxcard", "vga"))
            GTEST_SKIP() << "the core offers no ami486 board with VGA for the Bochs BIOS";
    }
    make_disk();
    if (IsSkipped() || HasFatalFailure())
        return;
    write_at_cmos(sys / "tavo/nvr/at.ami486.nvr");
    const std::string config = media / "at.cfg";
    itest::write_text(config, disk_config("model = ami486\ngfxcard = vga\nmem_size = 4096\ndrive_a_type = 5\n"
                                          "hdd_controller = xtide_at\n"));
    boot_and_check(config);
}

INSTANTIATE_TEST_SUITE_P(Disks, XtideAtBoot, ::testing::ValuesIn(kAtCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
