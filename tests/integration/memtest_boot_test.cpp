// Debian's memtest86+ (its ia32 image, loaded by GRUB's linux16 as a Linux kernel) from an
// IDE hard disk on the PCI boards with SeaBIOS, shown by a Voodoo Banshee running Debian's VGA
// BIOS. The disk is GRUB's hybrid image (grub-mkrescue), whose boot record loads GRUB from a
// hard disk as well; its grub.cfg boots memtest at once. Memtest calibrates the CPU clock from
// the TSC against the PIT, sizes memory from SeaBIOS's E820 map, reads the caches from CPUID
// and then tests RAM; the screen must show the machine as configured, the tests moving on
// and no error, the same with the recompiler off and on.
//
// A few board runs by default, each until the sixth test begins (the address tests and the
// moving inversions with ones, zeros and 8-bit patterns done over all of RAM);
// TAVO_MEMTEST_ALL=1 runs every board and CPU in both modes and further into the pass.
#include <cstdlib>
#include <regex>

#include "hdd_support.h"
#include "itest_support.h"
#include "screen_reader.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace hdd_itest;

namespace {

constexpr const char *kMemtest = "/boot/memtest86+ia32.bin";

struct BootRun {
    const char *name;
    const char *model;
    const char *rom;   // under system/tavo/roms
    const char *image; // under testdata/bios
    int cpu;           // row of the first maker's CPU table
    int mem_mb;
    bool dynarec;
    bool by_default;
    // What memtest's header must show.
    const char *cpu_name, *clock, *l1, *l2;
};
const BootRun kRuns[] = {
    {"p55t2p4_P75", "p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 0, 20, false, true, "Pentium", "75MHz",
     "8KB", "N/A"},
    {"p55t2p4_P75_dynarec", "p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 0, 20, true, true, "Pentium",
     "75MHz", "8KB", "N/A"},
    {"ga686bx_PII233_dynarec", "ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 32, true, true, "Pentium II",
     "233MHz", "32KB", "512KB"},
    {"430vx_MMX166_dynarec", "430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 9, 16, true, true, "Pentium-MMX",
     "166MHz", "16KB", "N/A"},
    {"ga686bx_PII233", "ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 64, false, false, "Pentium II",
     "233MHz", "32KB", "512KB"},
    {"ga686bx_PII233_64MB_dynarec", "ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 64, true, false,
     "Pentium II", "233MHz", "32KB", "512KB"},
    {"430vx_MMX166", "430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 9, 16, false, false, "Pentium-MMX",
     "166MHz", "16KB", "N/A"},
    {"p55va_P100", "p55va", "p55va/va021297.bin", "seabios-pci-128k.bin", 3, 16, false, false, "Pentium", "100MHz",
     "8KB", "N/A"},
    {"p55va_P100_dynarec", "p55va", "p55va/va021297.bin", "seabios-pci-128k.bin", 3, 16, true, false, "Pentium",
     "100MHz", "8KB", "N/A"},
    {"p55tvp4_MMX200", "p55tvp4", "p55tvp4/tv5i0204.awd", "seabios-pci-128k.bin", 10, 48, false, false,
     "Pentium-MMX", "200MHz", "16KB", "N/A"},
    {"p55tvp4_MMX200_dynarec", "p55tvp4", "p55tvp4/tv5i0204.awd", "seabios-pci-128k.bin", 10, 48, true, false,
     "Pentium-MMX", "200MHz", "16KB", "N/A"},
};

bool run_all() { return std::getenv("TAVO_MEMTEST_ALL") != nullptr; }

// Memtest is through GRUB and its set-up within a few emulated seconds; the slowest run here
// (a Pentium 75 over 20 MB) begins its sixth test by about 25 seconds.
constexpr uint64_t kFrames = 60 * 60, kAllFrames = 60 * 300, kStep = 60;

// The GRUB image: a hybrid ISO that also boots from a hard disk, padded to whole cylinders of
// 16 heads and 63 sectors. Empty (with the reason in *why) when a tool is missing.
std::string make_grub_disk(const TempDir &dir, int *cylinders, std::string *why)
{
    for (const char *t : {"grub-mkrescue", "xorriso"})
        if (!tool_available(t)) {
            *why = std::string("needs ") + t + " (grub-common, grub-pc-bin, xorriso)";
            return "";
        }
    if (!fs::exists("/usr/lib/grub/i386-pc/boot_hybrid.img")) {
        *why = "needs GRUB's PC modules (grub-pc-bin)";
        return "";
    }
    const std::string tree = dir / "iso", img = dir / "memtest.img";
    fs::create_directories(tree + "/boot/grub");
    fs::copy_file(kMemtest, tree + "/boot/memtest.bin");
    itest::write_text(tree + "/boot/grub/grub.cfg", "set timeout=0\nset default=0\nmenuentry \"memtest\" {\n"
                                                    "  linux16 /boot/memtest.bin nopause\n}\n");
    int st = 0;
    const std::string out = shell_output("grub-mkrescue -o '" + img + "' '" + tree + "'", &st);
    if (st || !fs::exists(img)) {
        *why = "grub-mkrescue failed: " + out;
        return "";
    }
    constexpr uint64_t kCylinder = 16 * 63 * 512;
    *cylinders = int((fs::file_size(img) + kCylinder - 1) / kCylinder);
    fs::resize_file(img, uint64_t(*cylinders) * kCylinder);
    return img;
}

// The text of a header field ("CLK/Temp:", "Memory  :"...) up to the column rule.
std::string field(const std::string &screen, const std::string &label)
{
    const size_t at = screen.find(label);
    if (at == std::string::npos)
        return "";
    const size_t end = screen.find_first_of("\n", at);
    std::string v = screen.substr(at + label.size(), end - at - label.size());
    v = v.substr(0, v.find("\xE2\x94\x82")); // │
    std::istringstream words(v);
    std::string first;
    words >> first; // the size or clock; a bandwidth may follow
    return first;
}

// The CPU name: the first line's right column.
std::string cpu_name(const std::string &screen)
{
    const std::string line = screen.substr(0, screen.find('\n'));
    const size_t bar = line.find("\xE2\x94\x82");
    if (bar == std::string::npos)
        return "";
    std::string v = line.substr(bar + 3);
    v.erase(0, v.find_first_not_of(' '));
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
}

class MemtestBoot : public ::testing::TestWithParam<BootRun> {
protected:
    void SetUp() override
    {
        const BootRun &r = GetParam();
        if (!r.by_default && !run_all())
            GTEST_SKIP() << "set TAVO_MEMTEST_ALL=1 to run this board";
        if (!fs::exists(kMemtest))
            GTEST_SKIP() << "needs " << kMemtest << " (Debian package memtest86+)";
        std::string why = itest::place_seabios_board(sys.path(), r.rom, r.image);
        if (why.empty())
            why = itest::offers_board_with_banshee(sys.path(), r.model);
        if (!why.empty())
            GTEST_SKIP() << why;
        disk = make_grub_disk(media, &cylinders, &why);
        if (disk.empty())
            GTEST_SKIP() << why;
    }

    TempDir sys, media;
    std::string disk;
    int cylinders = 0;
};

TEST_P(MemtestBoot, ShowsTheMachineAndTestsWithoutErrors)
{
    const BootRun &r = GetParam();
    const std::string config = media / "memtest.cfg";
    itest::write_text(config, std::string("model = ") + r.model + "\ncpu_manufacturer = 0\ncpu = " +
                                  std::to_string(r.cpu) + "\nmem_size = " + std::to_string(r.mem_mb * 1024) +
                                  "\ngfxcard = banshee\ncpu_use_dynarec = " + (r.dynarec ? "1" : "0") +
                                  "\ndisc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n"
                                  "hdd_controller = ide\nhdc_fn = " + disk + "\nhdc_sectors = 63\nhdc_heads = 16\n"
                                  "hdc_cylinders = " + std::to_string(cylinders) + "\n");
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    // Until the sixth test of the pass begins (the ninth with TAVO_MEMTEST_ALL).
    const std::string goal = run_all() ? "Test #8" : "Test #5";
    fe->run_frames(run_all() ? kAllFrames : kFrames, goal, kStep);
    const std::string screen = fe->screen_text();
    fe->unload_game();
    ASSERT_NE(screen.find("Memtest86+ v6.10"), std::string::npos) << "memtest did not start:\n" << screen;
    EXPECT_NE(screen.find(goal), std::string::npos) << "the tests did not get to " << goal << ":\n" << screen;

    EXPECT_EQ(cpu_name(screen), r.cpu_name) << screen;
    EXPECT_EQ(field(screen, "CLK/Temp:"), r.clock) << screen;
    EXPECT_EQ(field(screen, "L1 Cache:"), r.l1) << screen;
    EXPECT_EQ(field(screen, "L2 Cache:"), r.l2) << screen;
    // The E820 map: all of RAM but the BIOS's own tables at its top, which memtest rounds
    // to the megabyte.
    EXPECT_EQ(field(screen, "Memory  :"), std::to_string(r.mem_mb) + "MB") << screen;
    // The tested range covers RAM from 0 to just short of its top.
    const std::regex tested("of " + std::to_string(r.mem_mb - 1) + R"(\.\d+MB\])");
    EXPECT_TRUE(std::regex_search(screen, tested)) << screen;

    EXPECT_NE(screen.find("Errors: 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Status: Testing"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Failing Address"), std::string::npos) << "memtest found errors in RAM:\n" << screen;
    if (r.dynarec) {
        EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler did not run";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, MemtestBoot, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<BootRun> &i) { return std::string(i.param.name); });

} // namespace
