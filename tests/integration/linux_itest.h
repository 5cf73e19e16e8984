// Debian's i386 Linux through the core: the kernel, its modules and a static busybox from the
// cache scripts/setup fills (TAVO_LINUX_CACHE), an initramfs with an init script, a disk that
// GRUB boots the kernel from, and a PCI board with SeaBIOS and the Banshee set up for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "hdd_support.h"
#include "itest_support.h"

#ifndef TAVO_LINUX_CACHE
#define TAVO_LINUX_CACHE "/var/cache/tavo-linux"
#endif

namespace linux_itest {

namespace fs = std::filesystem;
using hdd_itest::DiskGeometry;
using hdd_itest::shell_output;

constexpr const char *kGrubDir = "/usr/lib/grub/i386-pc";
constexpr DiskGeometry kDisk = {948, 5, 17};
constexpr int64_t kPartitionStart = 2048; // room for GRUB's core image behind the MBR

// Which runs a test takes: its row's `ci` is 0 for only with TAVO_LINUX_ALL=1, 1 for the
// optimised build, 2 for the ASan build too.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultRun = 2;
#else
constexpr int kDefaultRun = 1;
#endif
// The first lines of an init script: busybox's applets on PATH, and /proc, /sys and /dev.
#define LINUX_INIT_PROLOGUE                                                                             \
    "#!/bin/busybox sh\n/bin/busybox --install -s /bin\nexport PATH=/bin\nmount -t proc proc /proc\n" \
    "mount -t sysfs sys /sys\nmount -t devtmpfs dev /dev\n"

inline bool run_selected(int ci) { return ci >= kDefaultRun || std::getenv("TAVO_LINUX_ALL"); }

inline std::string glob_one(const std::string &pattern)
{
    return shell_output("ls -d " + pattern + " 2>/dev/null | head -n 1 | tr -d '\\n'");
}

// The kernel, its module tree (…/lib/modules/<version>/kernel) and busybox in the cache.
struct LinuxFiles {
    std::string vmlinuz, modules, busybox;

    // Finds them; the reason to skip when they are not there, else empty.
    std::string find()
    {
        const char *env = std::getenv("TAVO_LINUX_CACHE");
        const std::string cache = env && *env ? env : TAVO_LINUX_CACHE;
        vmlinuz = glob_one("'" + cache + "'/kernel/boot/vmlinuz-*-686");
        modules = glob_one("'" + cache + "'/kernel/lib/modules/*-686/kernel");
        busybox = cache + "/busybox/bin/busybox";
        if (vmlinuz.empty() || modules.empty() || !fs::exists(busybox))
            return "needs Debian's i386 kernel and busybox unpacked in " + cache + " (scripts/setup fetches them)";
        return "";
    }
    // The kernel's release, as uname -r shows it.
    std::string version() const
    {
        return fs::path(vmlinuz).filename().string().substr(std::string("vmlinuz-").size());
    }
};

// The host tools the initramfs and disk builders need; empty when all are there.
inline std::string missing_tools()
{
    std::string missing = hdd_itest::missing_disk_tools();
    for (const char *t : {"grub-mkimage", "gzip", "md5sum"})
        if (missing.empty() && !hdd_itest::tool_available(t))
            missing = std::string("needs ") + t + " (grub-common, gzip, coreutils)";
    if (missing.empty() && !fs::exists(std::string(kGrubDir) + "/boot.img"))
        missing = std::string("needs ") + kGrubDir + " (grub-pc-bin)";
    return missing;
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

// A kernel module: its folder under the module tree and its name without ".ko".
struct Module {
    const char *dir, *name;
};

// An executable file of the initramfs besides busybox and init (a script busybox runs).
struct ExtraFile {
    std::string name, data;
};

// A gzip-compressed initramfs at `path`: busybox, the modules as /lib/<name>.ko and the init
// script, in which the word MODULES becomes the modules' names in the order given (each after
// those it depends on). An error message, or empty.
inline std::string make_initramfs(const std::string &path, const LinuxFiles &files, const std::vector<Module> &mods,
                                  std::string init, const std::vector<ExtraFile> &extra = {})
{
    Cpio cpio;
    for (const char *d : {"bin", "dev", "etc", "lib", "proc", "sys", "tmp"})
        cpio.dir(d);
    cpio.char_device("dev/console", 5, 1);
    cpio.file("bin/busybox", itest::read_text(files.busybox), 0100755);
    std::string names;
    for (const Module &m : mods) {
        const std::string ko = files.modules + "/" + m.dir + "/" + m.name + ".ko";
        const std::string data = itest::read_text(ko);
        if (data.empty())
            return "no module " + ko;
        cpio.file(std::string("lib/") + m.name + ".ko", data);
        names += std::string(names.empty() ? "" : " ") + m.name;
    }
    std::vector<std::string> made = {"bin", "dev", "etc", "lib", "proc", "sys", "tmp"};
    for (const ExtraFile &f : extra) {
        // Parent folders first, each once: the kernel's unpacker makes none itself.
        for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', slash + 1)) {
            const std::string parent = f.name.substr(0, slash);
            if (std::find(made.begin(), made.end(), parent) == made.end()) {
                cpio.dir(parent);
                made.push_back(parent);
            }
        }
        cpio.file(f.name, f.data, 0100755);
    }
    const size_t at = init.find("MODULES");
    if (at != std::string::npos)
        init.replace(at, 7, names);
    cpio.file("init", init, 0100755);
    itest::write_text(path + ".cpio", cpio.finish());
    int st = 0;
    const std::string log = shell_output("gzip -9 -n -c '" + path + ".cpio' > '" + path + "'", &st);
    return st == 0 ? "" : "gzip: " + log;
}

// A disk of kDisk's geometry with GRUB's boot sector, its core image (with the boot commands
// built in: the kernel with `cmdline`, then the initramfs) on the sectors before the partition,
// and the kernel and initramfs on a FAT16 partition. `work` is a folder for the pieces. An error
// message, or empty.
inline std::string make_grub_disk(const std::string &path, const std::string &work, const std::string &vmlinuz,
                                  const std::string &initrd, const std::string &cmdline)
{
    const std::string cfg = work + "/early.cfg", core = work + "/core.img";
    itest::write_text(cfg, "set root=(hd0,msdos1)\nlinux /vmlinuz " + cmdline + "\ninitrd /initrd.gz\nboot\n");
    int st = 0;
    std::string log = shell_output("grub-mkimage -O i386-pc -d " + std::string(kGrubDir) + " -o '" + core + "' -c '" +
                                       cfg + "' -p '(hd0,msdos1)/boot/grub' biosdisk part_msdos fat linux",
                                   &st);
    if (st != 0)
        return "grub-mkimage: " + log;
    if (int64_t(fs::file_size(core)) >= (kPartitionStart - 1) * 512)
        return "GRUB's core image does not fit";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(path, uint64_t(kDisk.sectors()) * 512);
    const int64_t size = kDisk.sectors() - kPartitionStart;
    log = shell_output("printf 'label: dos\\nstart=" + std::to_string(kPartitionStart) + ", size=" +
                           std::to_string(size) + ", type=6, bootable\\n' | sfdisk -q '" + path + "'",
                       &st);
    if (st != 0)
        return "sfdisk: " + log;
    log = shell_output("mkfs.fat -F 16 -n TAVOLX --offset " + std::to_string(kPartitionStart) + " -h " +
                           std::to_string(kPartitionStart) + " -g " + std::to_string(kDisk.heads) + "/" +
                           std::to_string(kDisk.spt) + " '" + path + "' " + std::to_string(size / 2),
                       &st);
    if (st != 0)
        return "mkfs.fat: " + log;
    const std::string part = path + "@@" + std::to_string(kPartitionStart * 512);
    for (const auto &[host, name] : {std::pair{vmlinuz, "vmlinuz"}, std::pair{initrd, "initrd.gz"}}) {
        log = shell_output("MTOOLS_SKIP_CHECK=1 mcopy -i '" + part + "' '" + host + "' ::" + name, &st);
        if (st != 0)
            return "mcopy: " + log;
    }
    std::vector<uint8_t> disk = hdd_itest::read_file(path);
    const std::vector<uint8_t> boot = hdd_itest::read_file(std::string(kGrubDir) + "/boot.img");
    const std::vector<uint8_t> image = hdd_itest::read_file(core);
    if (boot.size() != 512)
        return "GRUB's boot.img is not one sector";
    std::copy(boot.begin(), boot.begin() + 0x1B8, disk.begin()); // the partition table stays
    std::copy(image.begin(), image.end(), disk.begin() + 512);
    return hdd_itest::write_file(path, disk) ? "" : "cannot write " + path;
}

// The board's CMOS as SeaBIOS reads it: memory at 30h-31h and, above 16 MB, at 34h-35h (64 KB
// units), no floppy drives, and 0 at 5Fh (SeaBIOS's count of further CPUs).
inline bool write_seabios_cmos(const std::string &path, int mem_mb)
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
    return hdd_itest::write_file(path, c);
}

// A PCI board with SeaBIOS, the Banshee and a CPU.
struct Machine {
    const char *model;
    const char *rom;   // under system/tavo/roms
    const char *image; // under testdata/bios
    int manufacturer, cpu;
    int mem_mb;
    bool dynarec;
};

// The two boards the Linux tests run on, with the recompiler: the 440BX one with a Pentium II,
// and the 430HX one with a 6x86MX (the kernel needs CMOV).
constexpr Machine kGa686bx = {"ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 0, 64, true};
constexpr Machine kP55t2p4 = {"p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 3, 10, 48, true};

constexpr Machine interpreted(Machine m)
{
    m.dynarec = false;
    return m;
}

// Sets up the system folder for the machine: SeaBIOS as the board's ROM, Debian's Banshee VGA
// BIOS, and the CMOS for the machine file named `<cfg_stem>.cfg`; then checks that the core
// offers the board and the card. The reason to skip, or empty.
inline std::string setup_board(const std::string &system_dir, const Machine &m, const std::string &cfg_stem)
{
    std::string why = itest::place_seabios_board(system_dir, m.rom, m.image);
    if (!why.empty())
        return why;
    const std::string nvr = system_dir + "/tavo/nvr/" + cfg_stem + "." + m.model + ".nvr";
    if (!write_seabios_cmos(nvr, m.mem_mb))
        return "cannot write " + nvr;
    return itest::offers_board_with_banshee(system_dir, m.model);
}

// The reason a run skips (empty when it goes): not among the default runs, the kernel's files
// or the disk tools missing, or the board not set up (setup_board).
inline std::string prepare_run(int ci, LinuxFiles &files, const std::string &system_dir, const Machine &m,
                               const std::string &cfg_stem)
{
    if (!run_selected(ci))
        return "one of the longer runs: set TAVO_LINUX_ALL=1";
    std::string why = files.find();
    if (why.empty())
        why = missing_tools();
    if (why.empty())
        why = setup_board(system_dir, m, cfg_stem);
    return why;
}

// The machine file: the board, CPU, memory and display card (the Banshee unless named), no
// floppy drives, the disk on the IDE controller, then `extra` (whole lines).
inline void write_machine_cfg(const std::string &path, const Machine &m, const std::string &disk,
                              const std::string &extra = "", const std::string &gfxcard = "banshee")
{
    itest::write_text(path, std::string("model = ") + m.model + "\ncpu_manufacturer = " +
                                std::to_string(m.manufacturer) + "\ncpu = " + std::to_string(m.cpu) +
                                "\nmem_size = " + std::to_string(m.mem_mb * 1024) +
                                "\ngfxcard = " + gfxcard + "\ncpu_use_dynarec = " + (m.dynarec ? "1" : "0") +
                                "\ndisc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n"
                                "hdd_controller = ide\nhdc_fn = " + disk +
                                "\nhdc_sectors = " + std::to_string(kDisk.spt) +
                                "\nhdc_heads = " + std::to_string(kDisk.heads) +
                                "\nhdc_cylinders = " + std::to_string(kDisk.cylinders) + "\n" + extra);
}

// Builds a freestanding static i386 program from C source in dir (gcc -m32) into *binary:
// empty, or why it could not be built (what names what the program is for).
inline std::string build_i386_program(const std::string &dir, const std::string &name, const char *source,
                                      const std::string &what, std::string *binary)
{
    const std::string src = dir + "/" + name + ".c", out = dir + "/" + name;
    itest::write_text(src, source);
    int st = 0;
    const std::string log =
        shell_output("gcc -m32 -Os -static -nostdlib -ffreestanding -fno-pie -no-pie -fno-stack-protector "
                     "-fno-omit-frame-pointer -o '" + out + "' '" + src + "' 2>&1",
                     &st);
    if (st != 0)
        return "needs gcc that builds i386 programs (-m32) for " + what + ": " + log;
    *binary = itest::read_text(out);
    return "";
}

} // namespace linux_itest
