// Shared pieces of the hard-disk tests: scratch files, patterned raw images, shell tools, the
// AT task file.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io.h"

namespace hdd_test {

namespace fs = std::filesystem;

// The byte at offset i of linear sector n of a patterned image.
inline uint8_t pattern(int64_t n, int i) { return uint8_t(n * 31 + (n >> 8) * 17 + i); }

inline std::vector<uint8_t> sector_pattern(int64_t n)
{
    std::vector<uint8_t> v(512);
    for (int i = 0; i < 512; i++)
        v[i] = pattern(n, i);
    return v;
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string templ = (fs::temp_directory_path() / "tavo-hdd-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A raw image of `sectors` patterned sectors.
inline std::string make_raw(const std::string &path, int64_t sectors)
{
    FILE *f = fopen(path.c_str(), "wb");
    for (int64_t n = 0; n < sectors; n++) {
        std::vector<uint8_t> s = sector_pattern(n);
        fwrite(s.data(), 1, 512, f);
    }
    fclose(f);
    return path;
}

inline std::vector<uint8_t> file_bytes(const std::string &path, int64_t offset, size_t len)
{
    std::vector<uint8_t> v(len);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    fseeko(f, offset, SEEK_SET);
    v.resize(fread(v.data(), 1, len, f));
    fclose(f);
    return v;
}

inline bool tool_available(const std::string &tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its exit status, with the output in *out when given.
inline int run(const std::string &cmd, std::string *out = nullptr)
{
    std::string text;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    int rc = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// LBA mode, master, address addr and count sectors in the task file at 1F0h.
inline void ata_lba(uint32_t addr, int count)
{
    outb(0x1F6, uint8_t(0xE0 | ((addr >> 24) & 0x0F)));
    outb(0x1F2, uint8_t(count));
    outb(0x1F3, uint8_t(addr));
    outb(0x1F4, uint8_t(addr >> 8));
    outb(0x1F5, uint8_t(addr >> 16));
}

// A sector's 256 words from the data port at 1F0h, low byte first, appended to out.
inline void ata_read_words(std::vector<uint8_t> &out)
{
    for (int i = 0; i < 256; i++) {
        uint16_t w = inw(0x1F0);
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
}

inline std::vector<uint8_t> ata_read_sector()
{
    std::vector<uint8_t> v;
    ata_read_words(v);
    return v;
}

} // namespace hdd_test
