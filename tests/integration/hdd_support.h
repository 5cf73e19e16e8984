// Hard-disk images for the boot tests: a raw disk partitioned with sfdisk and formatted with
// mkfs.fat, whose master boot record hands the boot on to drive A, and the tools that look
// into it afterwards.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
// partition's offset in bytes goes to *offset. False (with the output in *log) on failure.
inline bool make_fat_disk(const std::string &path, const DiskGeometry &g, int64_t *offset, std::string *log)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(path, uint64_t(g.sectors()) * 512);
    int64_t start = g.spt, size = g.sectors() - start;
    int st = 0;
    *log = shell_output("printf 'label: dos\\nstart=" + std::to_string(start) + ", size=" + std::to_string(size) +
                            ", type=6, bootable\\n' | sfdisk -q '" + path + "'",
                        &st);
    if (st)
        return false;
    *log = shell_output("mkfs.fat -F 16 -n TAVOC --offset " + std::to_string(start) + " -h " + std::to_string(start) +
                            " -g " + std::to_string(g.heads) + "/" + std::to_string(g.spt) + " '" + path + "' " +
                            std::to_string(size / 2),
                        &st);
    if (st)
        return false;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::vector<uint8_t> &code = chain_to_floppy_mbr();
    f.write(reinterpret_cast<const char *>(code.data()), std::streamsize(code.size()));
    // The partition's CHS fields in the disk's own geometry (sfdisk guesses one of its own).
    auto chs = [&](int64_t lba, uint8_t *e) {
        int64_t c = lba / (g.heads * g.spt), h = lba / g.spt % g.heads, s = lba % g.spt + 1;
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

// The partition copied out of a raw disk, for fsck.fat.
inline bool extract(const std::string &disk, int64_t offset, const std::string &out)
{
    std::ifstream in(disk, std::ios::binary);
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    in.seekg(offset);
    o << in.rdbuf();
    return o.good();
}

// What the guest wrote: "" when the file is missing.
inline std::string mtype(const std::string &disk, int64_t offset, const std::string &name, int *status)
{
    return shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + disk + "@@" + std::to_string(offset) + "' ::" + name, status);
}

} // namespace hdd_itest
