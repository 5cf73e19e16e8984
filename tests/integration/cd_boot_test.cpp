// Booting from CD-ROM: El Torito images made with Debian's tools, on the core's IDE/ATAPI CD-ROM
// drive (secondary master) with the image as its content, nothing on floppy or hard disk.
// - GRUB (grub-mkrescue): its menu comes up; Enter runs the first entry, which lists the drives,
//   prints a file and the MD5 of a 1 MB file of the CD, read through the BIOS's INT 13h
//   extensions on the CD's 2,048-byte sectors; then it switches to its own ATA driver
//   (nativedisk), which probes the IDE channels itself and reads the file again with ATAPI
//   packet commands. Both sums must match the host's.
// - ISOLINUX (isolinux.bin with a boot-info table, ldlinux.c32): its banner and prompt come up;
//   an entry typed there runs MEMDISK with FreeDOS's boot floppy as a RAM disk in extended
//   memory (which MEMDISK sizes from INT 15h E820 and moves the image to through INT 15h AH=87h,
//   or through protected mode or big real mode of its own), and FreeDOS boots from that RAM
//   floppy to its prompt, where DIR lists the floppy's files.
// - FreeDOS's boot floppy itself as the El Torito boot image in 1.44 MB floppy emulation: the
//   BIOS serves drive 00h from the CD's sectors and FreeDOS comes up as from a floppy.
// Under QEMU (same BIOS images, -cdrom, -boot d) the screens read the same: the memory maps
// differ only in the tables QEMU hands SeaBIOS, and QEMU's own floppy drive. GRUB's ATA driver
// found no CD here until a sector count the host writes read back (the probe's test).
//
// The PCI boards run SeaBIOS (the test data's build for real chipsets), which drives the CD on
// the board's IDE itself, with a Voodoo Banshee running Debian's VGA BIOS for it (SeaBIOS runs
// only the ROMs of PCI cards), with 16 MB. The AT board runs Debian's Bochs legacy BIOS, which
// boots El Torito too (CMOS 3Dh = 03h), with the plain VGA and the test VGA BIOS (QEMU's isapc
// runs the same boot, but shows nothing: its VGA BIOS comes through the configuration
// interface, which this BIOS never reads).
//
// TAVO_CD_BOOT_ALL=1 runs every board with every image.
#include <cstdlib>
#include <fstream>

#include "hdd_support.h"
#include "itest_support.h"
#include "screen_reader.h"
#include "vga_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

constexpr const char *kBochsBios = "/usr/share/bochs/BIOS-bochs-legacy";
constexpr const char *kIsolinuxBin = "/usr/lib/ISOLINUX/isolinux.bin";
constexpr const char *kLdlinux = "/usr/lib/syslinux/modules/bios/ldlinux.c32";
constexpr const char *kMemdisk = "/usr/lib/syslinux/memdisk";
constexpr const char *kGrubModules = "/usr/lib/grub/i386-pc";

enum class Image { Grub, Isolinux, Floppy };

struct Board {
    const char *model;
    const char *rom;  // under system/tavo/roms
    const char *bios; // under testdata/bios, or an absolute path
    bool pci;         // SeaBIOS and the Banshee; else the Bochs BIOS and the plain VGA
    int maker, cpu;   // rows of the board's CPU tables
    bool dynarec;
};
const Board kBoards[] = {
    {"p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", true, 0, 0, false},
    {"ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", true, 0, 0, true},
    {"430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", true, 1, 2, false}, // AMD K6
    {"p55va", "p55va/va021297.bin", "seabios-pci-128k.bin", true, 3, 1, false},  // Cyrix 6x86
    {"p55tvp4", "p55tvp4/tv5i0204.awd", "seabios-pci-128k.bin", true, 2, 1, false}, // WinChip
    {"ami486", "ami486/ami486.bin", kBochsBios, false, 0, 0, false},
};

// The ISOLINUX entries: MEMDISK's ways of moving the image into extended memory (the BIOS's
// INT 15h AH=87h; its own switch to protected mode; big real mode).
struct Entry {
    const char *label, *memdisk_mode, *name;
};
const Entry kEntries[] = {{"fdos", "", "Isolinux"}, {"raw", " raw", "IsolinuxRaw"}, {"bigraw", " bigraw", "IsolinuxBigraw"}};

struct Case {
    const Board *board;
    Image image;
    const Entry *entry; // ISOLINUX's
    bool by_default;    // else only with TAVO_CD_BOOT_ALL
};
std::vector<Case> cases()
{
    std::vector<Case> v;
    for (const Board &b : kBoards) {
        const std::string m = b.model;
        v.push_back({&b, Image::Grub, nullptr, m == "p55t2p4"});
        for (const Entry &e : kEntries) {
            const std::string l = e.label;
            v.push_back({&b, Image::Isolinux, &e,
                         (l == "fdos" && (m == "p55t2p4" || m == "ga686bx" || m == "ami486")) ||
                             (l == "raw" && m == "p55t2p4") || (l == "bigraw" && m == "ami486")});
        }
        v.push_back({&b, Image::Floppy, nullptr, m == "p55t2p4" || m == "ami486"});
    }
    return v;
}
void PrintTo(const Case &c, std::ostream *os) { *os << c.board->model; }

constexpr const char *kGrubTitle = "GNU GRUB  version";
constexpr const char *kGrubEntry = "Tavo CD entry";
constexpr const char *kGrubDone = "TAVO GRUB DONE";
constexpr const char *kCdText = "Text from the Tavo CD";
constexpr const char *kIsolinuxBanner = "ISOLINUX 6.";
constexpr const char *kIsolinuxSay = "TAVO ISOLINUX CD";
constexpr const char *kPrompt = "A:\\>";

// The two CD images, made once for all cases in a folder of their own; `why` says what is
// missing when they could not be made.
struct Images {
    TempDir dir;
    std::string grub, isolinux, floppy, data_md5, why;
};

std::string need_tools(Image image)
{
    if (image == Image::Grub) {
        for (const char *t : {"grub-mkrescue", "xorriso", "md5sum"})
            if (!tool_available(t))
                return std::string("needs ") + t + " (grub-common, xorriso, coreutils)";
        if (!fs::exists(std::string(kGrubModules) + "/cdboot.img"))
            return std::string("needs ") + kGrubModules + " (grub-pc-bin)";
        return "";
    }
    if (!tool_available("xorriso"))
        return "needs xorriso";
    if (image == Image::Floppy)
        return fs::exists(itest::testdata("floppy/freedos-boot-1.4MB.img"))
                   ? ""
                   : "needs " + itest::testdata("floppy/freedos-boot-1.4MB.img");
    for (const char *f : {kIsolinuxBin, kLdlinux, kMemdisk})
        if (!fs::exists(f))
            return std::string("needs ") + f + " (isolinux, syslinux-common)";
    return "";
}

Images &images()
{
    static Images im;
    static bool made = false;
    if (made)
        return im;
    made = true;
    int st = 0;
    std::string out;
    if (need_tools(Image::Grub).empty()) {
        const std::string root = im.dir / "grub";
        // A megabyte of fixed pseudo-random bytes, so that a read from the wrong sector shows.
        std::string data(1 << 20, '\0');
        uint32_t x = 0x12345678;
        for (char &c : data) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        itest::write_text(root + "/data.bin", data);
        itest::write_text(root + "/tavo.txt", std::string(kCdText) + "\n");
        itest::write_text(root + "/boot/grub/grub.cfg",
                          std::string("set timeout=-1\n"
                                      "menuentry \"") + kGrubEntry + "\" {\n"
                                      "  insmod sleep\n  insmod ata\n  insmod scsi\n"
                                      "  echo \"TAVO GRUB ENTRY\"\n  ls\n  cat /tavo.txt\n"
                                      "  hashsum --hash md5 /data.bin\n"
                                      "  nativedisk\n  ls\n  hashsum --hash md5 (ata2)/data.bin\n"
                                      "  echo \"" + kGrubDone + "\"\n  sleep 1000\n}\n"
                                      "menuentry \"Second entry\" {\n  echo two\n}\n");
        im.grub = im.dir / "grub.iso";
        out = shell_output("grub-mkrescue -o '" + im.grub + "' '" + root + "' 2>&1", &st);
        const std::string md5 = shell_output("md5sum '" + root + "/data.bin'");
        if (st != 0 || !fs::exists(im.grub) || md5.size() < 32) {
            im.why += "grub-mkrescue failed: " + out;
            im.grub.clear();
        }
        im.data_md5 = md5.substr(0, 32);
    }
    if (need_tools(Image::Isolinux).empty()) {
        const std::string root = im.dir / "isolinux";
        fs::create_directories(root + "/isolinux");
        for (const char *f : {kIsolinuxBin, kLdlinux, kMemdisk})
            fs::copy_file(f, root + "/isolinux/" + fs::path(f).filename().string());
        const std::string floppy = itest::testdata("floppy/freedos-boot-1.4MB.img");
        if (fs::exists(floppy))
            fs::copy_file(floppy, root + "/fdos.img");
        // A prompt that waits (TIMEOUT 0) so that the banner can be read.
        std::string cfg = std::string("SAY ") + kIsolinuxSay + "\nPROMPT 1\nTIMEOUT 0\nDEFAULT fdos\n";
        for (const Entry &e : kEntries)
            cfg += std::string("LABEL ") + e.label + "\n  KERNEL memdisk\n  APPEND initrd=/fdos.img floppy" +
                   e.memdisk_mode + "\n";
        itest::write_text(root + "/isolinux/isolinux.cfg", cfg);
        im.isolinux = im.dir / "isolinux.iso";
        out = shell_output("xorriso -as mkisofs -quiet -o '" + im.isolinux +
                               "' -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4"
                               " -boot-info-table '" + root + "' 2>&1",
                           &st);
        if (st != 0 || !fs::exists(im.isolinux) || !fs::exists(floppy)) {
            im.why += "the ISOLINUX image failed (needs " + floppy + "): " + out;
            im.isolinux.clear();
        }
    }
    const std::string floppy = itest::testdata("floppy/freedos-boot-1.4MB.img");
    if (tool_available("xorriso") && fs::exists(floppy)) {
        const std::string root = im.dir / "floppy";
        fs::create_directories(root);
        fs::copy_file(floppy, root + "/fdos.img");
        im.floppy = im.dir / "floppy.iso";
        out = shell_output("xorriso -as mkisofs -quiet -o '" + im.floppy + "' -b fdos.img -c boot.cat '" + root +
                               "' 2>&1",
                           &st);
        if (st != 0 || !fs::exists(im.floppy)) {
            im.why += "the floppy emulation image failed: " + out;
            im.floppy.clear();
        }
    }
    return im;
}

// The Bochs BIOS's CMOS (1.44 MB drive A left empty, boot from CD) with 16 MB: ISOLINUX needs more
// than 4 MB to load MEMDISK's floppy (QEMU with 4 MB fails it alike, "Bad file number").
void write_cmos_16mb(const std::string &path)
{
    itest::write_bochs_cmos(path, 0x03);
    std::vector<uint8_t> c = read_file(path);
    ASSERT_EQ(c.size(), 128u);
    c[0x17] = c[0x30] = 0x00; // 15,360 KB above 1 MB
    c[0x18] = c[0x31] = 0x3C;
    unsigned sum = 0;
    for (int i = 0x10; i < 0x2E; i++)
        sum += c[size_t(i)];
    c[0x2E] = uint8_t(sum >> 8);
    c[0x2F] = uint8_t(sum);
    ASSERT_TRUE(write_file(path, c));
}

bool everything() { return std::getenv("TAVO_CD_BOOT_ALL") != nullptr; }

class CdBoot : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Case &c = GetParam();
        const Board &b = *c.board;
        if (!c.by_default && !everything())
            GTEST_SKIP() << "set TAVO_CD_BOOT_ALL=1 to run this board with this image";
        const std::string tools = need_tools(c.image);
        if (!tools.empty())
            GTEST_SKIP() << tools;
        iso = c.image == Image::Grub ? images().grub : c.image == Image::Isolinux ? images().isolinux : images().floppy;
        ASSERT_FALSE(iso.empty()) << images().why;
        const std::string bios = b.bios[0] == '/' ? b.bios : itest::testdata(std::string("bios/") + b.bios);
        if (!fs::exists(bios))
            GTEST_SKIP() << "needs " << bios;
        const std::string roms = sys / "tavo/roms";
        const std::string rom = roms + "/" + b.rom;
        fs::create_directories(fs::path(rom).parent_path());
        fs::copy_file(bios, rom);
        if (b.pci) {
            if (!itest::place_banshee_vga_bios(sys.path()))
                GTEST_SKIP() << "needs " << itest::kBansheeVgaBios << " (vgabios)";
        } else {
            if (!vga_itest::place_vga_bios(sys.path()))
                GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures: nasm, console-setup-linux, zlib)";
            write_cmos_16mb(sys / (std::string("tavo/nvr/cd.") + b.model + ".nvr"));
        }
        const char *gfx = b.pci ? "banshee" : "vga";
        {
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            if (!vga_itest::offers(*probe, "tavo_model", b.model))
                GTEST_SKIP() << "the core offers no " << b.model << " board";
            if (!vga_itest::offers(*probe, "tavo_gfxcard", gfx))
                GTEST_SKIP() << "the core offers no " << gfx << " card";
        }
        config = media / "cd.cfg";
        itest::write_text(config, std::string("model = ") + b.model + "\ncpu_manufacturer = " +
                                      std::to_string(b.maker) + "\ncpu = " + std::to_string(b.cpu) +
                                      "\ncpu_use_dynarec = " + (b.dynarec ? "1" : "0") + "\ngfxcard = " + gfx +
                                      "\nmem_size = 16384" +
                                      "\ndisc_a = \ndisc_b = \ndrive_a_type = " + (b.pci ? "0" : "5") +
                                      "\ndrive_b_type = 0\nhdd_controller = ide\nhdc_fn = \n"
                                      "cdrom_drive = 200\ncdrom_channel = 2\ncdrom_path = " + iso + "\n");
        fe = itest::open_frontend(itest::make_config(sys.path()));
        fe->set_screen_reader(headless::make_screen_reader(sys.path()));
        if (!fe->has_screen_reader())
            GTEST_SKIP() << "the headless frontend has no screen reader";
        ASSERT_TRUE(fe->load_game(config)) << fe->error();
    }

    // Runs until `text` shows, for at most `seconds` emulated seconds.
    bool until(const std::string &text, uint64_t seconds) { return run_until(*fe, text, 60 * seconds, 15); }
    // Presses keys two frames from now.
    void type(const std::string &keys) { fe->type_text(fe->frame_count() + 2, keys); }

    TempDir sys, media;
    std::string iso, config;
    std::unique_ptr<headless::HeadlessFrontend> fe;
};

TEST_P(CdBoot, LoaderRunsFromTheCd)
{
    if (GetParam().image == Image::Grub) {
        ASSERT_TRUE(until(kGrubEntry, 30)) << "no GRUB menu:\n" << fe->screen_text();
        std::string screen = fe->screen_text();
        EXPECT_NE(screen.find(kGrubTitle), std::string::npos) << screen;
        EXPECT_NE(screen.find("Second entry"), std::string::npos) << screen;
        type("\n");
        ASSERT_TRUE(until(kGrubDone, 60)) << "the GRUB entry did not end:\n" << fe->screen_text();
        screen = fe->screen_text();
        EXPECT_NE(screen.find("TAVO GRUB ENTRY"), std::string::npos) << screen;
        EXPECT_NE(screen.find("(cd)"), std::string::npos) << "GRUB sees no CD drive:\n" << screen;
        EXPECT_NE(screen.find(kCdText), std::string::npos) << screen;
        EXPECT_NE(screen.find(images().data_md5 + "  /data.bin"), std::string::npos)
            << "GRUB read other data from the CD through the BIOS (MD5 " << images().data_md5 << "):\n" << screen;
        // GRUB's own ATA driver finds the drive at the secondary master by writing the sector
        // count register and reading it back, then reads the CD with packet commands. It looks
        // for IDE controllers on PCI only, so the ISA board has none for it.
        if (!GetParam().board->pci)
            return;
        EXPECT_NE(screen.find("(ata2)"), std::string::npos) << "GRUB's ATA driver finds no CD:\n" << screen;
        EXPECT_NE(screen.find(images().data_md5 + "  (ata2)/data.bin"), std::string::npos)
            << "GRUB's ATA driver read other data from the CD:\n" << screen;
        return;
    }
    std::string screen;
    if (GetParam().image == Image::Isolinux) {
        ASSERT_TRUE(until("boot:", 30)) << "no ISOLINUX prompt:\n" << fe->screen_text();
        screen = fe->screen_text();
        EXPECT_NE(screen.find(kIsolinuxBanner), std::string::npos) << screen;
        EXPECT_NE(screen.find(kIsolinuxSay), std::string::npos) << screen;
        type(std::string(GetParam().entry->label) + "\n");
    }
    ASSERT_TRUE(until(kPrompt, 60)) << "FreeDOS did not come up from the CD's floppy:\n" << fe->screen_text();
    type("dir\n");
    ASSERT_TRUE(until("bytes free", 20)) << "DIR did not end:\n" << fe->screen_text();
    screen = fe->screen_text();
    EXPECT_NE(screen.find("KERNEL"), std::string::npos) << screen;
    EXPECT_NE(screen.find("COMMAND"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Boards, CdBoot, ::testing::ValuesIn(cases()), [](const ::testing::TestParamInfo<Case> &i) {
    return std::string(i.param.board->model) + (i.param.image == Image::Grub       ? "_Grub"
                                                   : i.param.image == Image::Isolinux ? std::string("_") + i.param.entry->name
                                                                                      : "_FloppyEmulation");
});

} // namespace
