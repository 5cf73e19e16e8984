// SeaBIOS (patched for real chipsets) as the BIOS of the PCI boards whose loader takes one plain
// image, run through the core with a CGA (no video BIOS to run) and no CMOS file of its own
// (the frontend fills in a fresh one): FreeDOS boots from the floppy, and from an IDE hard disk
// through SeaBIOS's own disk code, and writes a file there.
//
// On two boards SeaBIOS cannot reach the hard disk, as it could not on the real board:
// - sis496: the SiS 496/497 has no IDE of its own, the disk hangs on an ISA controller, and
//   SeaBIOS probes the ISA ports only when it finds no PCI device at all.
// - fic_va503p: the VT82C586B's IDE function decodes its channels only once the BIOS sets the
//   channel enables in register 40h (off at power-on); SeaBIOS never writes that register.
#include "hdd_support.h"
#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

struct Board {
    const char *model;
    const char *rom;   // under system/tavo/roms
    const char *image; // under testdata/bios
    int cpu;           // row of the first maker's CPU table
    bool disk_reached; // whether SeaBIOS can reach a disk on the board's IDE
};
const Board kBoards[] = {
    {"sis496", "sis496/sis496-1.awa", "seabios-pci-128k.bin", 12, false}, // iDX4/100
    {"fic_va503p", "fic_va503p/je4333.bin", "seabios-pci-128k.bin", 0, false},
    {"p55va", "p55va/va021297.bin", "seabios-pci-128k.bin", 0, true},
    {"430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 0, true},
    {"p55tvp4", "p55tvp4/tv5i0204.awd", "seabios-pci-128k.bin", 0, true},
    {"p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 0, true},
    {"ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, true},
};

// DOS is done with AUTOEXEC.BAT well within this (it needs about 600 frames); the run looks
// for its file every kStep frames (the drives write through to the image files) and goes on
// for kSettle frames once it is there.
constexpr uint64_t kFrames = 60 * 30, kStep = 60, kSettle = 60;
// No translation for SeaBIOS to choose: at most 1,024 cylinders and 16 heads.
constexpr DiskGeometry kDisk = {948, 5, 17};

// A master boot record that loads the active partition's boot sector by the CHS address in its
// entry and starts it with DL (the boot drive) as the BIOS left it (8086 code).
const std::vector<uint8_t> kPartitionMbr = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xD8, 0x8E, 0xC0, 0xFB, // set up
    0xBE, 0x00, 0x7C, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01, 0xF3, 0xA5,             // rep movsw
    0xEA, 0x1D, 0x06, 0x00, 0x00,                                                 // jmp 0:061D
    0xBE, 0xBE, 0x07, 0xB1, 0x04,                                                 // SI = table, CL = 4
    0xF6, 0x04, 0x80, 0x75, 0x09, 0x83, 0xC6, 0x10, 0xFE, 0xC9, 0x75, 0xF4,       // find the active entry
    0xCD, 0x18,                                                                   // none: int 18h
    0xBF, 0x05, 0x00,                                                             // DI = 5 tries
    0x8A, 0x74, 0x01, 0x8B, 0x4C, 0x02, 0xBB, 0x00, 0x7C, 0xB8, 0x01, 0x02,       // DH, CX, BX, AX
    0x57, 0xCD, 0x13, 0x5F, 0x73, 0x09,                                           // int 13h; jnc start
    0x31, 0xC0, 0xCD, 0x13, 0x4F, 0x75, 0xE7, 0xCD, 0x18,                         // reset, retry
    0xEA, 0x00, 0x7C, 0x00, 0x00,                                                 // start: jmp 0:7C00
};

std::string mtools(const std::string &args, int *status = nullptr)
{
    return shell_output("MTOOLS_SKIP_CHECK=1 " + args, status);
}

class SeaBiosBoot : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        const Board &b = GetParam();
        bios = itest::testdata(std::string("bios/") + b.image);
        if (!fs::exists(bios))
            GTEST_SKIP() << "needs " << bios;
        floppy_src = itest::testdata("floppy/freedos-boot-1.4MB.img");
        if (!fs::exists(floppy_src))
            GTEST_SKIP() << "needs " << floppy_src;
        const std::string missing = missing_disk_tools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        const std::string rom = sys / (std::string("tavo/roms/") + b.rom);
        fs::create_directories(fs::path(rom).parent_path());
        fs::copy_file(bios, rom);
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        const headless::OptionDef *m = probe->find_option("tavo_model");
        if (!m || !m->has_value(b.model))
            GTEST_SKIP() << "the core offers no " << b.model << " board";
    }

    // Runs the board with a 1.44 MB drive A holding `floppy` or, when `disk` is not empty, no
    // floppy drive (SeaBIOS goes straight to the disk) and that disk on the primary IDE channel;
    // until `done` or for kFrames.
    template <typename Done>
    void run(const std::string &floppy, const std::string &disk, Done done)
    {
        const Board &b = GetParam();
        std::string cfg = std::string("model = ") + b.model + "\ncpu_manufacturer = 0\ncpu = " +
                          std::to_string(b.cpu) + "\nmem_size = 16384\ngfxcard = cga\ncpu_use_dynarec = 0\n" +
                          "disc_a = " + floppy + "\ndisc_b = \ndrive_a_type = " + (disk.empty() ? "5" : "0") +
                          "\ndrive_b_type = 0\n";
        if (!disk.empty())
            cfg += "hdd_controller = ide\nhdc_fn = " + disk + "\nhdc_sectors = " + std::to_string(kDisk.spt) +
                   "\nhdc_heads = " + std::to_string(kDisk.heads) + "\nhdc_cylinders = " +
                   std::to_string(kDisk.cylinders) + "\n";
        const std::string config = media / "boot.cfg";
        itest::write_text(config, cfg);
        auto fe = itest::open_frontend(itest::make_config(sys.path()));
        ASSERT_TRUE(fe->load_game(config)) << fe->error();
        for (uint64_t frames = 0; frames < kFrames; frames += kStep) {
            fe->run_frames(kStep);
            if (done()) {
                fe->run_frames(kSettle);
                break;
            }
        }
        fe->unload_game();
    }

    // A FreeDOS hard disk: one FAT16 partition with FreeDOS's boot sector around the
    // partition's own BPB, KERNEL.SYS and COMMAND.COM from the floppy, and `autoexec`.
    void make_dos_disk(const std::string &path, const std::string &autoexec, int64_t *offset)
    {
        const std::string boot = itest::testdata("bios/freedos-fat16-boot.bin");
        if (!fs::exists(boot))
            GTEST_SKIP() << "needs " << boot;
        std::string log;
        ASSERT_TRUE(make_fat_disk(path, kDisk, offset, &log)) << log;
        std::string sector = itest::read_text(boot);
        ASSERT_EQ(sector.size(), 512u);
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.write(reinterpret_cast<const char *>(kPartitionMbr.data()), std::streamsize(kPartitionMbr.size()));
            std::string own(512, '\0');
            f.seekg(*offset);
            f.read(own.data(), 512);
            sector.replace(3, 59, own, 3, 59); // the partition's BPB, bytes 3-61
            sector[0x24] = char(0x80);         // boot drive
            f.seekp(*offset);
            f.write(sector.data(), 512);
            ASSERT_TRUE(f.good());
        }
        const std::string part = path + "@@" + std::to_string(*offset);
        int st = 0;
        for (const char *file : {"KERNEL.SYS", "COMMAND.COM"}) {
            const std::string host = media / file;
            log = mtools("mcopy -o -i '" + floppy_src + "' ::" + file + " '" + host + "'", &st);
            ASSERT_EQ(st, 0) << log;
            log = mtools("mcopy -o -i '" + part + "' '" + host + "' ::" + file, &st);
            ASSERT_EQ(st, 0) << log;
        }
        const std::string bat = media / "autoexec.bat";
        itest::write_text(bat, autoexec);
        log = mtools("mcopy -o -i '" + part + "' '" + bat + "' ::AUTOEXEC.BAT", &st);
        ASSERT_EQ(st, 0) << log;
    }

    TempDir sys, media;
    std::string bios, floppy_src;
};

TEST_P(SeaBiosBoot, DosRunsFromTheFloppy)
{
    const std::string floppy = media / "boot.img";
    fs::copy_file(floppy_src, floppy);
    fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write);
    const std::string bat = media / "autoexec.bat";
    itest::write_text(bat, "@ECHO OFF\r\nCOPY A:\\README.TXT A:\\RAN.TXT\r\n");
    int st = 0;
    std::string out = mtools("mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT", &st);
    ASSERT_EQ(st, 0) << out;
    const std::string readme = mtools("mtype -i '" + floppy + "' ::README.TXT");
    ASSERT_FALSE(readme.empty());
    auto ran = [&] { return mtools("mtype -i '" + floppy + "' ::RAN.TXT 2>/dev/null", &st); };
    run(floppy, "", [&] { return ran() == readme; });
    if (HasFatalFailure())
        return;
    EXPECT_EQ(ran(), readme) << "DOS did not run AUTOEXEC.BAT from the floppy";
    out = shell_output("fsck.fat -n '" + floppy + "'", &st);
    EXPECT_EQ(st, 0) << out;
}

TEST_P(SeaBiosBoot, DosRunsFromTheHardDisk)
{
    const std::string disk = media / "c.img";
    int64_t offset = 0;
    make_dos_disk(disk, "@ECHO OFF\r\nCOPY C:\\COMMAND.COM C:\\RAN.TXT\r\n", &offset);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string command = itest::read_text(media / "COMMAND.COM");
    int st = 0;
    auto copied = [&] {
        const std::string ran = mtype(disk, offset, "RAN.TXT", &st);
        return st == 0 && ran == command;
    };
    // Where SeaBIOS cannot reach the disk the run takes its whole length; a shorter one will do.
    if (!GetParam().disk_reached) {
        run("", disk, [&, frames = uint64_t(0)]() mutable { return (frames += kStep) >= 60 * 10; });
        EXPECT_FALSE(copied()) << "DOS ran from C: although SeaBIOS cannot reach this board's IDE";
        return;
    }
    run("", disk, copied);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(copied()) << "DOS did not run AUTOEXEC.BAT from C:";
    const std::string part = media / "part.img";
    ASSERT_TRUE(extract(disk, offset, part));
    const std::string fsck = shell_output("fsck.fat -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Boards, SeaBiosBoot, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.model); });

} // namespace
