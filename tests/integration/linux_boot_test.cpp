// Debian's own i386 Linux kernel (the 686 flavour, which needs CMOV) boots through the core on
// the PCI boards with SeaBIOS: GRUB on an IDE hard disk loads it with a small initramfs of
// Debian's static busybox and the kernel's IDE modules (ata_piix, sd_mod). The init script
// loads them, reads the disk back through the bus-master DMA path, sums up on the screen what
// the kernel found (CPU, memory, clock source, transfer mode, faults in its log) and starts a
// shell; the screen reader checks that summary. Under QEMU (-cpu pentium2 -m 64, the same
// SeaBIOS and disk) the kernel reaches the same shell.
//
// The kernel and busybox come from Debian's archive without being installed: scripts/setup
// fetches them with apt-get download and unpacks them into TAVO_LINUX_CACHE (by default
// /var/cache/tavo-linux); the test skips when they are not there.
//
// What the kernel reports that is the stand-in BIOS's own, not the emulator's: SeaBIOS's MP
// and ACPI tables come from its QEMU build (an I/O APIC that is not there, a second CPU slot,
// an ACPI enable that only QEMU's chipset performs by itself). With a second possible CPU the
// kernel trusts no TSC of a non-Intel CPU, so the 6x86MX runs on the PIT clock source.
//
// The CI run takes two boards on the recompiler (about 25 s of CPU each; the ASan build only the
// 430HX one, which takes a minute there); TAVO_LINUX_ALL=1 adds the interpreter runs (about 70 s
// each: the kernel's XZ decompression alone takes 25 s) and the Shuttle board. Interpreter and
// recompiler reach the same shell with the same findings.
#include <cstdlib>

#include "hdd_support.h"
#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

#ifndef TAVO_LINUX_CACHE
#define TAVO_LINUX_CACHE "/var/cache/tavo-linux"
#endif

constexpr const char *kGrubDir = "/usr/lib/grub/i386-pc";
constexpr const char *kDone = "TAVO done";

struct Board {
    const char *name;
    const char *model;
    const char *rom;   // under system/tavo/roms
    const char *image; // under testdata/bios
    int manufacturer, cpu;
    int mem_mb;
    bool dynarec;
    const char *cpu_name;    // in /proc/cpuinfo's model name
    const char *clocksource; // the kernel's choice
    int ci;                  // the default run: 0 never, 1 the optimised build, 2 the ASan build too
};

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultRun = 2;
#else
constexpr int kDefaultRun = 1;
#endif

const Board kBoards[] = {
    {"Ga686bxPentiumIIRecompiler", "ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 0, 64, true,
     "Pentium II", "tsc", 1},
    {"P55t2p4Cyrix6x86MXRecompiler", "p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 3, 10, 48, true,
     "6x86MX", "pit", 2},
    {"Ga686bxPentiumII", "ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 0, 64, false,
     "Pentium II", "tsc", 0},
    {"P55t2p4Cyrix6x86MX", "p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 3, 10, 48, false, "6x86MX",
     "pit", 0},
    {"Shuttle430vxCyrix6x86MXRecompiler", "430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 3, 10, 64, true,
     "6x86MX", "pit", 0},
};

// The kernel's run to the shell takes about 40 emulated seconds on the interpreter.
constexpr uint64_t kFrames = 60 * 120;
constexpr DiskGeometry kDisk = {948, 5, 17};
constexpr int64_t kPartitionStart = 2048; // room for GRUB's core image behind the MBR
constexpr int64_t kReadBack = 1 << 20;    // bytes of the disk the guest sums up

// The IDE modules in load order (each after those it depends on), under lib/modules/*/kernel:
// ata_piix drives the PIIX4 of the 440BX board, pata_oldpiix the first PIIX (82371FB) of the
// 430 boards.
const char *const kModules[][2] = {
    {"drivers/scsi", "scsi_common"}, {"drivers/scsi", "scsi_mod"}, {"drivers/ata", "libata"},
    {"drivers/ata", "ata_piix"},     {"drivers/ata", "pata_oldpiix"}, {"lib", "crc64"},             {"lib", "crc64-rocksoft"},
    {"crypto", "crct10dif_common"},  {"lib", "crc-t10dif"},        {"block", "t10-pi"},
    {"drivers/scsi", "sd_mod"},
};

// The guest's summary lines; "faults" counts the kernel log lines that tell of an oops, a
// trap in the kernel or a failed disk command.
const char kInit[] = R"init(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in MODULES; do insmod /lib/$m.ko || echo "insmod $m failed"; done
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e /sys/block/sda/sda1 ] && break; sleep 1; done
sum=$(dd if=/dev/sda bs=65536 count=16 2>/dev/null | md5sum)
echo "TAVO linux $(uname -r)"
echo "TAVO cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "TAVO mem: $(grep MemTotal /proc/meminfo | tr -s ' ' | cut -d' ' -f2) kB"
echo "TAVO clocksource: $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)"
echo "TAVO disk: $(cat /sys/class/ata_device/dev1.0/xfer_mode) $(ls /sys/block/sda | grep sda)"
echo "TAVO md5: ${sum%% *}"
echo "TAVO faults: $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic|exception Emask|failed command|limiting speed')"
echo "TAVO done"
exec sh
)init";

std::string glob_one(const std::string &pattern)
{
    return shell_output("ls -d " + pattern + " 2>/dev/null | head -n 1 | tr -d '\\n'");
}

// A newc cpio archive, as the kernel unpacks an initramfs.
class Cpio {
public:
    void dir(const std::string &name) { add(name, 040755, ""); }
    void file(const std::string &name, const std::string &data, unsigned mode = 0100644) { add(name, mode, data); }
    void char_device(const std::string &name, unsigned major, unsigned minor) { add(name, 020600, "", major, minor); }
    std::string finish()
    {
        add("TRAILER!!!", 0, "");
        return out_;
    }

private:
    void add(const std::string &name, unsigned mode, const std::string &data, unsigned rmajor = 0,
             unsigned rminor = 0)
    {
        const unsigned fields[13] = {++ino_, mode, 0, 0, 1, 0, unsigned(data.size()), 0, 0, rmajor, rminor,
                                     unsigned(name.size() + 1), 0};
        out_ += "070701";
        char hex[9];
        for (unsigned f : fields) {
            std::snprintf(hex, sizeof(hex), "%08X", f);
            out_ += hex;
        }
        out_ += name;
        out_ += '\0';
        pad();
        out_ += data;
        pad();
    }
    void pad() { out_.append((4 - out_.size() % 4) % 4, '\0'); }
    std::string out_;
    unsigned ino_ = 0;
};

class LinuxBoot : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        const Board &b = GetParam();
        if (b.ci < kDefaultRun && !std::getenv("TAVO_LINUX_ALL"))
            GTEST_SKIP() << "one of the longer runs: set TAVO_LINUX_ALL=1";
        const char *env = std::getenv("TAVO_LINUX_CACHE");
        const std::string cache = env && *env ? env : TAVO_LINUX_CACHE;
        vmlinuz = glob_one("'" + cache + "'/kernel/boot/vmlinuz-*-686");
        modules = glob_one("'" + cache + "'/kernel/lib/modules/*-686/kernel");
        busybox = cache + "/busybox/bin/busybox";
        if (vmlinuz.empty() || modules.empty() || !fs::exists(busybox))
            GTEST_SKIP() << "needs Debian's i386 kernel and busybox unpacked in " << cache
                         << " (scripts/setup fetches them)";
        bios = itest::testdata(std::string("bios/") + b.image);
        if (!fs::exists(bios))
            GTEST_SKIP() << "needs " << bios;
        if (!fs::exists(itest::kBansheeVgaBios))
            GTEST_SKIP() << "needs " << itest::kBansheeVgaBios << " (Debian package vgabios)";
        std::string missing = missing_disk_tools();
        for (const char *t : {"grub-mkimage", "gzip", "md5sum"})
            if (missing.empty() && !tool_available(t))
                missing = std::string("needs ") + t + " (grub-common, gzip, coreutils)";
        if (missing.empty() && !fs::exists(std::string(kGrubDir) + "/boot.img"))
            missing = std::string("needs ") + kGrubDir + " (grub-pc-bin)";
        if (!missing.empty())
            GTEST_SKIP() << missing;

        const fs::path rom = sys / (std::string("tavo/roms/") + b.rom);
        fs::create_directories(rom.parent_path());
        fs::copy_file(bios, rom);
        itest::place_banshee_vga_bios(sys.path());
        write_cmos(sys / (std::string("tavo/nvr/linux.") + b.model + ".nvr"), b.mem_mb);
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        const headless::OptionDef *m = probe->find_option("tavo_model"), *g = probe->find_option("tavo_gfxcard");
        if (!m || !m->has_value(b.model))
            GTEST_SKIP() << "the core offers no " << b.model << " board";
        if (!g || !g->has_value("banshee"))
            GTEST_SKIP() << "the core offers no Voodoo Banshee";
    }

    // The board's CMOS as SeaBIOS reads it: memory at 30h-31h and, above 16 MB, at 34h-35h (64 KB
    // units), no floppy drives, and 0 at 5Fh (SeaBIOS's count of further CPUs).
    static void write_cmos(const std::string &path, int mem_mb)
    {
        std::vector<uint8_t> c(128, 0);
        c[0x0A] = 0x26;
        c[0x0B] = 0x02;
        c[0x0D] = 0x80;
        c[0x14] = 0x06; // no floppy drives, a coprocessor, a colour display
        c[0x15] = 0x80;
        c[0x16] = 0x02;
        const unsigned ext = unsigned(std::min(mem_mb * 1024 - 1024, 0xFFFF));
        c[0x17] = c[0x30] = uint8_t(ext);
        c[0x18] = c[0x31] = uint8_t(ext >> 8);
        const unsigned high = mem_mb > 16 ? unsigned(mem_mb - 16) * 16 : 0;
        c[0x34] = uint8_t(high);
        c[0x35] = uint8_t(high >> 8);
        c[0x32] = 0x19;
        unsigned sum = 0;
        for (int i = 0x10; i < 0x2E; i++)
            sum += c[size_t(i)];
        c[0x2E] = uint8_t(sum >> 8);
        c[0x2F] = uint8_t(sum);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(write_file(path, c)) << path;
    }

    // The initramfs: busybox, the init script and the IDE modules, gzip-compressed.
    void make_initramfs(const std::string &path)
    {
        Cpio cpio;
        for (const char *d : {"bin", "dev", "lib", "proc", "sys"})
            cpio.dir(d);
        cpio.char_device("dev/console", 5, 1);
        cpio.file("bin/busybox", itest::read_text(busybox), 0100755);
        std::string names;
        for (const auto &m : kModules) {
            const std::string ko = modules + "/" + m[0] + "/" + m[1] + ".ko";
            const std::string data = itest::read_text(ko);
            ASSERT_FALSE(data.empty()) << "no module " << ko;
            cpio.file(std::string("lib/") + m[1] + ".ko", data);
            names += std::string(names.empty() ? "" : " ") + m[1];
        }
        std::string init = kInit;
        init.replace(init.find("MODULES"), 7, names);
        cpio.file("init", init, 0100755);
        itest::write_text(path + ".cpio", cpio.finish());
        int st = 0;
        const std::string log = shell_output("gzip -9 -n -c '" + path + ".cpio' > '" + path + "'", &st);
        ASSERT_EQ(st, 0) << log;
    }

    // A disk with GRUB's boot sector, its core image (with the boot commands built in) on the
    // sectors before the partition, and the kernel and initramfs on a FAT16 partition.
    void make_disk(const std::string &path)
    {
        const std::string initrd = media / "initrd.gz";
        make_initramfs(initrd);
        if (HasFatalFailure())
            return;
        const std::string cfg = media / "early.cfg", core = media / "core.img";
        itest::write_text(cfg, "set root=(hd0,msdos1)\n"
                               "linux /vmlinuz console=tty0 earlyprintk=vga nokaslr cryptomgr.notests\n"
                               "initrd /initrd.gz\nboot\n");
        int st = 0;
        std::string log = shell_output("grub-mkimage -O i386-pc -d " + std::string(kGrubDir) + " -o '" + core +
                                           "' -c '" + cfg + "' -p '(hd0,msdos1)/boot/grub' biosdisk part_msdos fat linux",
                                       &st);
        ASSERT_EQ(st, 0) << log;
        ASSERT_LT(int64_t(fs::file_size(core)), (kPartitionStart - 1) * 512) << "GRUB's core image does not fit";
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(path, uint64_t(kDisk.sectors()) * 512);
        const int64_t size = kDisk.sectors() - kPartitionStart;
        log = shell_output("printf 'label: dos\\nstart=" + std::to_string(kPartitionStart) + ", size=" +
                               std::to_string(size) + ", type=6, bootable\\n' | sfdisk -q '" + path + "'",
                           &st);
        ASSERT_EQ(st, 0) << log;
        log = shell_output("mkfs.fat -F 16 -n TAVOLX --offset " + std::to_string(kPartitionStart) + " -h " +
                               std::to_string(kPartitionStart) + " -g " + std::to_string(kDisk.heads) + "/" +
                               std::to_string(kDisk.spt) + " '" + path + "' " + std::to_string(size / 2),
                           &st);
        ASSERT_EQ(st, 0) << log;
        const std::string part = path + "@@" + std::to_string(kPartitionStart * 512);
        for (const auto &[host, name] : {std::pair{vmlinuz, "vmlinuz"}, std::pair{initrd, "initrd.gz"}}) {
            log = shell_output("MTOOLS_SKIP_CHECK=1 mcopy -i '" + part + "' '" + host + "' ::" + name, &st);
            ASSERT_EQ(st, 0) << log;
        }
        std::vector<uint8_t> disk = read_file(path);
        const std::vector<uint8_t> boot = read_file(std::string(kGrubDir) + "/boot.img");
        const std::vector<uint8_t> image = read_file(core);
        ASSERT_EQ(boot.size(), 512u);
        std::copy(boot.begin(), boot.begin() + 0x1B8, disk.begin()); // the partition table stays
        std::copy(image.begin(), image.end(), disk.begin() + 512);
        ASSERT_TRUE(write_file(path, disk));
        disk_md5 = shell_output("head -c " + std::to_string(kReadBack) + " '" + path + "' | md5sum | cut -d' ' -f1");
        disk_md5.erase(disk_md5.find_last_not_of("\n ") + 1);
    }

    TempDir sys, media;
    std::string vmlinuz, modules, busybox, bios, disk_md5;
};

TEST_P(LinuxBoot, ReachesTheShellWithTheDiskOnDma)
{
    const Board &b = GetParam();
    const std::string disk = media / "linux.img";
    make_disk(disk);
    if (HasFatalFailure())
        return;
    const std::string config = media / "linux.cfg";
    itest::write_text(config, std::string("model = ") + b.model + "\ncpu_manufacturer = " +
                                  std::to_string(b.manufacturer) + "\ncpu = " + std::to_string(b.cpu) +
                                  "\nmem_size = " + std::to_string(b.mem_mb * 1024) +
                                  "\ngfxcard = banshee\ncpu_use_dynarec = " + (b.dynarec ? "1" : "0") +
                                  "\ndisc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n"
                                  "hdd_controller = ide\nhdc_fn = " + disk +
                                  "\nhdc_sectors = " + std::to_string(kDisk.spt) +
                                  "\nhdc_heads = " + std::to_string(kDisk.heads) +
                                  "\nhdc_cylinders = " + std::to_string(kDisk.cylinders) + "\n");
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames, kDone);
    fe->run_frames(30); // the shell's prompt
    const std::string screen = fe->screen_text();
    fe->unload_game();
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;

    const std::string version = fs::path(vmlinuz).filename().string().substr(std::string("vmlinuz-").size());
    EXPECT_NE(screen.find("TAVO linux " + version), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string("TAVO cpu: ") + b.cpu_name), std::string::npos) << screen;
    const size_t mem_at = screen.find("TAVO mem: ");
    ASSERT_NE(mem_at, std::string::npos) << screen;
    const int mem_kb = std::atoi(screen.c_str() + mem_at + 10);
    // The kernel keeps about 16 MB for its image and tables.
    EXPECT_GT(mem_kb, (b.mem_mb - 18) * 1024) << screen;
    EXPECT_LT(mem_kb, b.mem_mb * 1024) << screen;
    EXPECT_NE(screen.find(std::string("TAVO clocksource: ") + b.clocksource), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO disk: XFER_MW_DMA_2 sda1"), std::string::npos) << "the disk fell back from DMA\n" << screen;
    EXPECT_NE(screen.find("TAVO md5: " + disk_md5), std::string::npos) << "host: " << disk_md5 << "\n" << screen;
    EXPECT_NE(screen.find("TAVO faults: 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("/ #"), std::string::npos) << "no shell prompt\n" << screen;
    if (b.dynarec) {
        EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, LinuxBoot, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.name); });

} // namespace
