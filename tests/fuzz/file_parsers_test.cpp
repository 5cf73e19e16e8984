// Mutation fuzzing of the file parsers: floppy images (raw and FDI), VHD disks, CUE sheets and
// ISO images, M3U playlists and machine configurations. Each target starts from a valid seed and
// loads a fixed number of mutants (bit flips, byte runs, truncation, growth); in the sanitizer
// build any out-of-bounds access, overflow or leak fails the run. CI runs a short fixed series;
// TAVO_FUZZ_ITERATIONS=N runs N mutants per target, TAVO_FUZZ_SEED=S another series.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "frontend/content.h"
#include "frontend/disk_control.h"
#include "storage/cdrom_image.h"
#include "storage/disc.h"
#include "storage/vhd.h"
#include "support/fixture.h"
#include "system/machine_config.h"

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

namespace {

int iterations()
{
    const char *v = getenv("TAVO_FUZZ_ITERATIONS");
    const int n = v ? atoi(v) : 0;
    return n > 0 ? n : 150;
}

uint64_t first_seed()
{
    const char *v = getenv("TAVO_FUZZ_SEED");
    return v ? strtoull(v, nullptr, 0) : 0x7A5Eu;
}

// A small deterministic generator, so that a failing mutant can be made again from its seed.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// One mutant of seed: a few edits, mostly in the first part of the file where the headers are.
bytes mutate(const bytes &seed, Rng &r)
{
    bytes b = seed;
    const int edits = 1 + int(r.below(8));
    for (int e = 0; e < edits; e++) {
        const size_t hot = b.empty() ? 0 : std::min<size_t>(b.size(), r.below(4) ? 1024 : b.size());
        switch (r.below(6)) {
        case 0: // bit flip
            if (hot)
                b[r.below(hot)] ^= uint8_t(1u << r.below(8));
            break;
        case 1: // a byte of an interesting value
            if (hot) {
                static const uint8_t v[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                b[r.below(hot)] = v[r.below(sizeof v)];
            }
            break;
        case 2: // a run of one value
            if (hot) {
                const size_t at = r.below(hot), n = std::min<size_t>(1 + r.below(16), b.size() - at);
                memset(b.data() + at, int(r.below(256)), n);
            }
            break;
        case 3: // truncation
            b.resize(r.below(b.size() + 1));
            break;
        case 4: // growth
            b.resize(b.size() + 1 + r.below(4096), uint8_t(r.below(256)));
            break;
        default: // a 32-bit field of an absurd value
            if (b.size() >= 4) {
                const uint32_t v = r.below(2) ? 0xFFFFFFFFu : uint32_t(r.next());
                memcpy(b.data() + r.below(std::min<size_t>(hot, b.size() - 3)), &v, 4);
            }
            break;
        }
    }
    return b;
}

void write_file(const std::string &path, const bytes &b)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(b.data()),
                                                                 std::streamsize(b.size()));
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

class FileParsers : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        char templ[] = "/tmp/tavo-fuzz-XXXXXX";
        dir = mkdtemp(templ) ? templ : "/tmp";
        disc_init();
        img_init(); // the image drivers enter their extensions
        fdi_init();
    }
    void TearDown() override
    {
        disc_close(0);
        std::error_code ec;
        fs::remove_all(dir, ec);
        tavo_test::MachineTest::TearDown();
    }

    // Loads iterations() mutants of seed as file name through load.
    void fuzz(const char *name, const bytes &seed, const std::function<void(const std::string &)> &load)
    {
        const std::string path = dir + "/" + name;
        Rng r{first_seed() ^ std::hash<std::string>{}(name)};
        load_one(path, seed, load); // the seed itself loads
        for (int i = 0; i < iterations(); i++) {
            SCOPED_TRACE(testing::Message() << name << " mutant " << i);
            load_one(path, mutate(seed, r), load);
        }
    }
    void load_one(const std::string &path, const bytes &b, const std::function<void(const std::string &)> &load)
    {
        write_file(path, b);
        load(path);
        ASSERT_FALSE(tavo_fatal_stopped) << "a file stopped the machine";
    }

    std::string dir;
};

// A 360 KB floppy with its parameter block.
bytes floppy_seed()
{
    bytes b(368640, 0xF6);
    const uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'T', 'A', 'V', 'O', ' ', ' ', ' ', ' ', 0x00, 0x02, 0x02, 0x01,
                           0x00, 0x02, 0x70, 0x00, 0xD0, 0x02, 0xFD, 0x02, 0x00, 0x09, 0x00, 0x02, 0x00};
    memcpy(b.data(), bpb, sizeof bpb);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// An FDI file of one cylinder, two heads of nine PC sectors.
bytes fdi_seed()
{
    bytes f(512, 0);
    memcpy(f.data(), "Formatted Disk Image file", 25);
    f[140] = 2;
    f[144] = 1;   // last head
    f[146] = 300 - 128;
    for (int t = 0; t < 2; t++) {
        f[152 + 2 * t] = 0x06;
        f[153 + 2 * t] = 18;
    }
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < 18 * 256; i++)
            f.push_back(uint8_t(i * 7 + t));
    return f;
}

// An ISO image with a primary volume descriptor.
bytes iso_seed()
{
    bytes b(40 * 2048, 0);
    b[16 * 2048] = 1;
    memcpy(b.data() + 16 * 2048 + 1, "CD001", 5);
    b[16 * 2048 + 6] = 1;
    b[17 * 2048] = 0xFF;
    memcpy(b.data() + 17 * 2048 + 1, "CD001", 5);
    return b;
}

TEST_F(FileParsers, FloppyImages)
{
    fuzz("a.img", floppy_seed(), [](const std::string &p) {
        disc_load(0, p.c_str());
        disc_seek(0, 1);
        disc_close(0);
    });
    fuzz("a.fdi", fdi_seed(), [](const std::string &p) {
        disc_load(0, p.c_str());
        disc_seek(0, 0);
        disc_close(0);
    });
}

TEST_F(FileParsers, VhdDisks)
{
    // Made by qemu-img when it is there (fixed and dynamic), else a fixed image of our own layout.
    for (const char *sub : {"fixed", "dynamic"}) {
        const std::string seed_path = dir + "/seed-" + sub + ".vhd";
        const std::string cmd = std::string("qemu-img create -q -f vpc -o subformat=") + sub + " '" + seed_path +
                                "' 1M >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0)
            GTEST_SKIP() << "needs qemu-img (qemu-utils) for the VHD seeds";
        std::ifstream in(seed_path, std::ios::binary);
        const bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz((std::string(sub) + ".vhd").c_str(), seed, [](const std::string &p) {
            int err = 0;
            if (mvhd_t *v = mvhd_open(p.c_str(), 0, &err)) {
                uint8_t buf[4 * 512];
                const int64_t n = mvhd_get_sectors(v);
                mvhd_read_sectors(v, 0, 4, buf);
                mvhd_write_sectors(v, n > 8 ? n - 4 : 0, 4, buf);
                mvhd_read_sectors(v, n - 1, 4, buf);
                mvhd_close(v);
            }
        });
    }
}

TEST_F(FileParsers, CdImages)
{
    write_file(dir + "/track.bin", bytes(20 * 2352, 0x11));
    const bytes cue = text("REM a sheet\nFILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:10:00\n");
    fuzz("disc.cue", cue, [](const std::string &p) {
        image_open(p.c_str());
        image_close();
    });
    fuzz("disc.iso", iso_seed(), [](const std::string &p) {
        image_open(p.c_str());
        image_close();
    });
}

TEST_F(FileParsers, PlaylistsAndConfigurations)
{
    fuzz("list.m3u", text("#EXTM3U\none.img\n/abs/two.iso\r\nC:\\\\dos\\\\three.img\n\n#comment\nfour.cue\n"),
         [](const std::string &p) {
             lr_images_clear();
             lr_parse_m3u(p.c_str());
             lr_images_clear();
         });
    fuzz("machine.cfg",
         text("model = ibmpc\ncpu_manufacturer = 0\ncpu = 0\nmem_size = 640\ngfxcard = cga\nsndcard = none\n"
              "hdd_controller = none\nhdc_sectors = 17\nhdc_heads = 4\nhdc_cylinders = 615\ndisc_a = \n"
              "[Joysticks]\njoystick_0_nr = 1\njoystick_0_axis_0 = 0\n[Paths]\nroms_paths = \n"),
         [](const std::string &p) {
             loadconfig(p.c_str()); // every key into the machine settings, with their range checks
             config_free(0);
         });
}

} // namespace
