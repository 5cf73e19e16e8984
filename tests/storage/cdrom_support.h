// Shared pieces of the CD image tests: a scratch folder, track files of patterned sectors with
// a volume descriptor where asked, and CUE sheets written from text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace cd_test {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        std::string templ = (fs::temp_directory_path() / "tavo-cd-XXXXXX").string();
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
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Byte i of stored sector n of the file tagged tag.
inline uint8_t stored_byte(int tag, int64_t n, int i) { return uint8_t(n * 7 + i * 13 + tag * 29 + (i >> 8)); }

inline std::vector<uint8_t> stored_sector(int tag, int64_t n, int size)
{
    std::vector<uint8_t> v(static_cast<size_t>(size));
    for (int i = 0; i < size; i++)
        v[size_t(i)] = stored_byte(tag, n, i);
    return v;
}

// Offset of the 2,048 user bytes in a stored sector.
inline int user_offset(int size, bool mode2) { return mode2 ? 24 : (size == 2352 ? 16 : 0); }

enum class Pvd { none, iso, high_sierra };

// A track file of `sectors` patterned sectors of `size` bytes, plus `tail` extra bytes; with
// a volume descriptor in the user data of sector 16 when asked.
inline std::string make_track_file(const std::string &path, int tag, int64_t sectors, int size, bool mode2 = false,
                                   Pvd pvd = Pvd::none, int tail = 0)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return path;
    for (int64_t n = 0; n < sectors; n++) {
        std::vector<uint8_t> s = stored_sector(tag, n, size);
        if (n == 16 && pvd != Pvd::none) {
            uint8_t *u = s.data() + user_offset(size, mode2);
            static const uint8_t iso[7] = {1, 'C', 'D', '0', '0', '1', 1};
            static const uint8_t hs[7] = {1, 'C', 'D', 'R', 'O', 'M', 1};
            if (pvd == Pvd::iso)
                std::copy(iso, iso + 7, u);
            else
                std::copy(hs, hs + 7, u + 8);
        }
        fwrite(s.data(), 1, s.size(), f);
    }
    for (int i = 0; i < tail; i++)
        fputc(0x5A, f);
    fclose(f);
    return path;
}

inline std::string write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

} // namespace cd_test
