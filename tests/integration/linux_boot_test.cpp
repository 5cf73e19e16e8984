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

#include "linux_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

constexpr const char *kDone = "TAVO done";

struct Board {
    const char *name;
    Machine machine;
    const char *cpu_name;    // in /proc/cpuinfo's model name
    const char *clocksource; // the kernel's choice
    int ci;                  // the default run: 0 never, 1 the optimised build, 2 the ASan build too
};

const Board kBoards[] = {
    {"Ga686bxPentiumIIRecompiler", kGa686bx, "Pentium II", "tsc", 1},
    {"P55t2p4Cyrix6x86MXRecompiler", kP55t2p4, "6x86MX", "pit", 2},
    {"Ga686bxPentiumII", interpreted(kGa686bx), "Pentium II", "tsc", 0},
    {"P55t2p4Cyrix6x86MX", interpreted(kP55t2p4), "6x86MX", "pit", 0},
    {"Shuttle430vxCyrix6x86MXRecompiler", {"430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 3, 10, 64, true},
     "6x86MX", "pit", 0},
};

// The kernel's run to the shell takes about 40 emulated seconds on the interpreter.
constexpr uint64_t kFrames = 60 * 120;
constexpr int64_t kReadBack = 1 << 20; // bytes of the disk the guest sums up

// The IDE modules in load order (each after those it depends on), under lib/modules/*/kernel:
// ata_piix drives the PIIX4 of the 440BX board, pata_oldpiix the first PIIX (82371FB) of the
// 430 boards.
const std::vector<Module> kModules = {
    {"drivers/scsi", "scsi_common"}, {"drivers/scsi", "scsi_mod"}, {"drivers/ata", "libata"},
    {"drivers/ata", "ata_piix"},     {"drivers/ata", "pata_oldpiix"}, {"lib", "crc64"},             {"lib", "crc64-rocksoft"},
    {"crypto", "crct10dif_common"},  {"lib", "crc-t10dif"},        {"block", "t10-pi"},
    {"drivers/scsi", "sd_mod"},
};

// The guest's summary lines; "faults" counts the kernel log lines that tell of an oops, a
// trap in the kernel or a failed disk command.
const char kInit[] = LINUX_INIT_PROLOGUE R"init(for m in MODULES; do insmod /lib/$m.ko || echo "insmod $m failed"; done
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

class LinuxBoot : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        const Board &b = GetParam();
        std::string why = prepare_run(b.ci, files, sys.path(), b.machine, "linux");
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // The disk with the kernel and the initramfs of busybox, the init script and the IDE modules.
    void make_disk(const std::string &path)
    {
        const std::string initrd = media / "initrd.gz";
        ASSERT_EQ(make_initramfs(initrd, files, kModules, kInit), "");
        ASSERT_EQ(make_grub_disk(path, media.path(), files.vmlinuz, initrd,
                                 "console=tty0 earlyprintk=vga nokaslr cryptomgr.notests"),
                  "");
        disk_md5 = shell_output("head -c " + std::to_string(kReadBack) + " '" + path + "' | md5sum | cut -d' ' -f1");
        disk_md5.erase(disk_md5.find_last_not_of("\n ") + 1);
    }

    TempDir sys, media;
    LinuxFiles files;
    std::string disk_md5;
};

TEST_P(LinuxBoot, ReachesTheShellWithTheDiskOnDma)
{
    const Board &b = GetParam();
    const std::string disk = media / "linux.img";
    make_disk(disk);
    if (HasFatalFailure())
        return;
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, b.machine, disk);
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames, kDone);
    fe->run_frames(30); // the shell's prompt
    const std::string screen = fe->screen_text();
    fe->unload_game();
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;

    EXPECT_NE(screen.find("TAVO linux " + files.version()), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string("TAVO cpu: ") + b.cpu_name), std::string::npos) << screen;
    const size_t mem_at = screen.find("TAVO mem: ");
    ASSERT_NE(mem_at, std::string::npos) << screen;
    const int mem_kb = std::atoi(screen.c_str() + mem_at + 10);
    // The kernel keeps about 16 MB for its image and tables.
    EXPECT_GT(mem_kb, (b.machine.mem_mb - 18) * 1024) << screen;
    EXPECT_LT(mem_kb, b.machine.mem_mb * 1024) << screen;
    EXPECT_NE(screen.find(std::string("TAVO clocksource: ") + b.clocksource), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO disk: XFER_MW_DMA_2 sda1"), std::string::npos) << "the disk fell back from DMA\n" << screen;
    EXPECT_NE(screen.find("TAVO md5: " + disk_md5), std::string::npos) << "host: " << disk_md5 << "\n" << screen;
    EXPECT_NE(screen.find("TAVO faults: 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("/ #"), std::string::npos) << "no shell prompt\n" << screen;
    if (b.machine.dynarec) {
        EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, LinuxBoot, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.name); });

} // namespace
