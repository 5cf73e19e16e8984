// Hard-disk images for the boot tests: a raw disk partitioned with sfdisk and formatted with
// mkfs.fat, whose master boot record hands the boot on to drive A or boots FreeDOS from the
// disk itself, the XTIDE BIOS's configuration block, and the tools that look into a disk
// afterwards.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "headless_frontend.h"
#include "itest_support.h"

namespace hdd_itest {

namespace fs = std::filesystem;

inline bool tool_available(const std::string &tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string shell_output(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The tools the disk builder and the checks need; empty when all are there.
inline std::string missing_disk_tools()
{
    for (const char *t : {"sfdisk", "mkfs.fat", "fsck.fat", "mdir", "mtype", "mcopy"})
        if (!tool_available(t))
            return std::string("needs ") + t + " (fdisk, dosfstools, mtools)";
    return "";
}

struct DiskGeometry {
    int cylinders, heads, spt;
    int64_t sectors() const { return int64_t(cylinders) * heads * spt; }
};

// A master boot record that copies itself to 0:0600h and boots the floppy's boot sector, so
// a disk without a system hands the boot on to drive A whatever the BIOS's boot order.
inline const std::vector<uint8_t> &chain_to_floppy_mbr()
{
    static const std::vector<uint8_t> code = {
        0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xD8, 0x8E, 0xC0, 0xFB, // set up
        0xBE, 0x00, 0x7C, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01, 0xF3, 0xA5,             // rep movsw
        0xEA, 0x1D, 0x06, 0x00, 0x00,                                                 // jmp 0:061D
        0xB8, 0x01, 0x02, 0xBB, 0x00, 0x7C, 0xB9, 0x01, 0x00, 0x31, 0xD2,             // A: sector 1
        0xCD, 0x13, 0x72, 0xF1,                                                       // int 13h, retry
        0xEA, 0x00, 0x7C, 0x00, 0x00,                                                 // jmp 0:7C00
    };
    return code;
}

// A raw disk of the geometry with one FAT16 partition from the second track on. The
// partition, its table entry and its BPB are laid out for `layout` (heads and sectors per
// track; the drive's own geometry when null): the logical geometry the BIOS reports, which may
// differ from the drive's. The master boot record's code is `mbr` (the chain to drive A when
// null). The partition's offset in bytes goes to *offset. False (with the output in *log) on
// failure.
inline bool make_fat_disk(const std::string &path, const DiskGeometry &g, int64_t *offset, std::string *log,
                          const DiskGeometry *layout = nullptr, const std::vector<uint8_t> *mbr = nullptr)
{
    const DiskGeometry &l = layout ? *layout : g;
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(path, uint64_t(g.sectors()) * 512);
    int64_t start = l.spt, size = g.sectors() - start;
    int st = 0;
    *log = shell_output("printf 'label: dos\\nstart=" + std::to_string(start) + ", size=" + std::to_string(size) +
                            ", type=6, bootable\\n' | sfdisk -q '" + path + "'",
                        &st);
    if (st)
        return false;
    *log = shell_output("mkfs.fat -F 16 -n TAVOC --offset " + std::to_string(start) + " -h " + std::to_string(start) +
                            " -g " + std::to_string(l.heads) + "/" + std::to_string(l.spt) + " '" + path + "' " +
                            std::to_string(size / 2),
                        &st);
    if (st)
        return false;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::vector<uint8_t> &code = mbr ? *mbr : chain_to_floppy_mbr();
    if (code.size() > 0x1BE)
        return false;
    f.write(reinterpret_cast<const char *>(code.data()), std::streamsize(code.size()));
    // The partition's CHS fields in the layout's geometry (sfdisk guesses one of its own); past
    // cylinder 1023 they hold the largest address CHS can give, as partitioning tools do.
    auto chs = [&](int64_t lba, uint8_t *e) {
        int64_t c = lba / (l.heads * l.spt), h = lba / l.spt % l.heads, s = lba % l.spt + 1;
        if (c > 1023)
            c = 1023, h = l.heads - 1, s = l.spt;
        e[0] = uint8_t(h);
        e[1] = uint8_t(s | ((c >> 2) & 0xC0));
        e[2] = uint8_t(c);
    };
    uint8_t start_chs[3], end_chs[3];
    chs(start, start_chs);
    chs(start + size - 1, end_chs);
    f.seekp(0x1BE + 1);
    f.write(reinterpret_cast<const char *>(start_chs), 3);
    f.seekp(0x1BE + 5);
    f.write(reinterpret_cast<const char *>(end_chs), 3);
    *offset = start * 512;
    return f.good();
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return out.good();
}

// Sets the last byte of an option ROM of `size` bytes at `begin` so that its bytes sum to 0.
inline void fix_rom_checksum(std::vector<uint8_t> &rom, size_t begin, size_t size)
{
    uint8_t sum = 0;
    for (size_t i = begin; i + 1 < begin + size; i++)
        sum = uint8_t(sum + rom[i]);
    rom[begin + size - 1] = uint8_t(-sum);
}

// The XTIDE Universal BIOS's configuration block, as its configuration tool edits it.
constexpr size_t kXubBootDrive = 0x4D;     // the drive the boot loader starts (80h)
constexpr size_t kXubBasePort = 0x51;      // first controller: command block port (word)
constexpr size_t kXubControlPort = 0x53;   // its control block port (word)
constexpr size_t kXubDevice = 0x55;        // its adapter type
constexpr size_t kXubMasterFlags = 0x57;   // its master drive's flags
constexpr uint8_t kXubTranslateMask = 0x18; // bits 3-4 of the flags: 0 = none, 18h = automatic

// The XT build of the XTIDE BIOS from the test data (set up for an XT-CF card) switched to the
// 8-bit XTIDE adapter at 300h with its control block at 308h, as the configuration tool would
// (`translate` false also switches its translation off for the master drive), placed at `dest`
// with the checksum fixed. False when the image is not the one expected.
inline bool place_xtide_xt_rom(const std::string &src, const std::string &dest, bool translate = true)
{
    std::vector<uint8_t> rom = read_file(src);
    if (rom.size() != 8192 || rom[0] != 0x55 || rom[1] != 0xAA || rom[kXubBasePort] != 0x00 ||
        rom[kXubBasePort + 1] != 0x03)
        return false;
    rom[kXubControlPort] = 0x08;
    rom[kXubControlPort + 1] = 0x03;
    rom[kXubDevice] = 0x06; // XTIDE rev 1
    if (!translate)
        rom[kXubMasterFlags] &= uint8_t(~kXubTranslateMask);
    fix_rom_checksum(rom, 0, rom.size());
    return write_file(dest, rom);
}

// A FreeDOS hard disk that boots on its own: make_fat_disk laid out for `layout` with the boot
// code of `mbr_path`, FreeDOS's FAT16 boot sector (`boot_path`) around the partition's BPB with
// boot drive 80h, KERNEL.SYS and COMMAND.COM taken from the FreeDOS floppy `floppy`, and the
// given CONFIG.SYS and AUTOEXEC.BAT. "" on success, else what failed.
inline std::string make_freedos_disk(const std::string &path, const DiskGeometry &g, const DiskGeometry &layout,
                                     const std::string &mbr_path, const std::string &boot_path,
                                     const std::string &floppy, const std::string &config_sys,
                                     const std::string &autoexec, int64_t *offset)
{
    std::vector<uint8_t> mbr = read_file(mbr_path), boot = read_file(boot_path);
    if (mbr.size() != 0x1BE)
        return mbr_path + " is not 446 bytes of boot code";
    if (boot.size() != 512 || boot[510] != 0x55 || boot[511] != 0xAA)
        return boot_path + " is not a boot sector";
    std::string log;
    if (!make_fat_disk(path, g, offset, &log, &layout, &mbr))
        return "cannot make the disk: " + log;
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        std::vector<uint8_t> bpb(512);
        f.seekg(*offset);
        f.read(reinterpret_cast<char *>(bpb.data()), 512);
        std::copy(bpb.begin() + 3, bpb.begin() + 62, boot.begin() + 3);
        boot[0x24] = 0x80;
        f.seekp(*offset);
        f.write(reinterpret_cast<const char *>(boot.data()), 512);
        if (!f.good())
            return "cannot write the boot sector into " + path;
    }
    const std::string dir = fs::path(path).parent_path().string();
    std::ofstream(dir + "/CONFIG.SYS", std::ios::binary) << config_sys;
    std::ofstream(dir + "/AUTOEXEC.BAT", std::ios::binary) << autoexec;
    int st = 0;
    std::string out = shell_output("cd '" + dir + "' && MTOOLS_SKIP_CHECK=1 mcopy -n -o -i '" + floppy +
                                       "' ::KERNEL.SYS ::COMMAND.COM . && MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + path +
                                       "@@" + std::to_string(*offset) +
                                       "' KERNEL.SYS COMMAND.COM CONFIG.SYS AUTOEXEC.BAT ::",
                                   &st);
    return st ? "cannot copy the system files: " + out : "";
}

// The partition copied out of a raw disk, for fsck.fat; runs of zeros stay holes.
inline bool extract(const std::string &disk, int64_t offset, const std::string &out)
{
    std::ifstream in(disk, std::ios::binary);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    in.seekg(offset);
    std::vector<char> block(1 << 16);
    uint64_t size = 0;
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
        size_t n = size_t(in.gcount());
        if (std::all_of(block.begin(), block.begin() + std::ptrdiff_t(n), [](char c) { return c == 0; }))
            o.seekp(std::streamoff(n), std::ios::cur);
        else
            o.write(block.data(), std::streamsize(n));
        size += n;
    }
    o.close();
    if (!o.good())
        return false;
    std::error_code ec;
    fs::resize_file(out, size, ec);
    return !ec;
}

// What the guest wrote: "" when the file is missing.
inline std::string mtype(const std::string &disk, int64_t offset, const std::string &name, int *status)
{
    return shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + disk + "@@" + std::to_string(offset) + "' ::" + name, status);
}

// The AT boards' CMOS for the hard-disk boots: boot from C, then A (so that the BIOS tries its
// own read of the disk first).
inline void write_at_cmos(const std::string &path) { itest::write_bochs_cmos(path, 0x12); }

// Runs up to `frames` frames until `text` is on the screen, looking every `step` frames (reading
// the screen costs more than emulating a frame).
inline bool run_until(headless::HeadlessFrontend &fe, const std::string &text, uint64_t frames, uint64_t step = 30)
{
    for (uint64_t run = 0; run < frames; run += step) {
        fe.run_frames(step);
        if (fe.screen_text().find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace hdd_itest
