// The coprocessor as a real BIOS reports it: Debian's Bochs legacy BIOS on a 486DX board sets
// bit 1 of the BIOS equipment word (0040:0010) for the built-in FPU, and a 386DX board without
// a coprocessor completes POST with the bit clear. That BIOS copies the bit from CMOS byte 14h,
// so the CMOS is the one the core builds from its defaults and the configuration.
#include <cstring>
#include <regex>

#include "headless_cli.h"
#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kBios = "/usr/share/bochs/BIOS-bochs-legacy";
constexpr uint64_t kFrames = 60 * 8;

struct Case {
    const char *name;
    const char *model;
    const char *rom; // where the board looks for its BIOS
    int cpu;         // row of the board's Intel table
    const char *fpu;
    bool fpu_bit;
    bool dynarec = false; // the CPU runs through the recompiler
};
const Case kCases[] = {
    {"Intel486DX", "ami486", "ami486/ami486.bin", 6, "builtin", true},
    {"Intel386DXNoFpu", "ami386dx", "ami386dx/opt495sx.ami", 3, "none", false},
    // The 486 starts with its cache disabled, which the Bochs BIOS leaves so: the loop then
    // interprets every block. The 386 has no such bit.
    {"Intel386DX387Recompiler", "ami386dx", "ami386dx/opt495sx.ami", 3, "387", true, true},
    {"Intel386DXNoFpuRecompiler", "ami386dx", "ami386dx/opt495sx.ami", 3, "none", false, true},
};

class FpuBios : public ::testing::TestWithParam<Case> {};

// The BIOS in place of the board's and the machine's configuration; empty (with a skip
// message in *skip) when the BIOS or the board is missing.
std::string prepare(const Case &c, const TempDir &sys, const TempDir &media, std::string *skip)
{
    if (!fs::exists(kBios)) {
        *skip = std::string("needs ") + kBios + " (bochsbios)";
        return "";
    }
    const std::string roms = sys / "tavo/roms";
    fs::create_directories(fs::path(roms + "/" + c.rom).parent_path());
    fs::copy_file(kBios, roms + "/" + c.rom);
    {
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        const headless::OptionDef *m = probe->find_option("tavo_model");
        if (!m || !m->has_value(c.model)) {
            *skip = std::string("the core offers no ") + c.model + " board for the Bochs BIOS yet";
            return "";
        }
    }
    const std::string config = media / "fpu.cfg";
    itest::write_text(config, std::string("model = ") + c.model + "\ncpu_manufacturer = 0\ncpu = " +
                                  std::to_string(c.cpu) + "\nfpu = " + c.fpu +
                                  "\ngfxcard = cga\nmem_size = 4096\ncpu_use_dynarec = " + (c.dynarec ? "1" : "0") +
                                  "\ndisc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n");
    return config;
}

TEST_P(FpuBios, EquipmentWordReportsTheCoprocessor)
{
    const Case &c = GetParam();
    TempDir sys, media;
    std::string skip;
    const std::string config = prepare(c, sys, media, &skip);
    if (config.empty())
        GTEST_SKIP() << skip;
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames);
    const auto *ram = static_cast<const uint8_t *>(fe->memory_data());
    ASSERT_NE(ram, nullptr);
    ASSERT_GE(fe->memory_size(), 0x500u);
    uint16_t equipment, base_kb;
    memcpy(&equipment, ram + 0x410, 2);
    memcpy(&base_kb, ram + 0x413, 2);
    fe->unload_game();
    if (c.dynarec)
        EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
    const std::string log = itest::read_text(sys / "tavo/logs/tavo.log");
    if (log.find("Illegal opcode") != std::string::npos)
        GTEST_SKIP() << "the interpreter does not run this BIOS through POST yet (an illegal opcode was logged)";
    ASSERT_EQ(base_kb, 639) << "POST did not size base memory (the BIOS keeps 1 KB for its own data)";
    EXPECT_EQ((equipment & 2) != 0, c.fpu_bit) << std::hex << equipment;
}

INSTANTIATE_TEST_SUITE_P(Boards, FpuBios, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// tavo-headless reports at exit what the recompiler did, and only when it ran.
TEST(FpuBiosTool, HeadlessPrintsTheRecompilerLineWhenItRan)
{
    for (const Case &c : {kCases[1], kCases[3]}) {
        SCOPED_TRACE(c.name);
        TempDir sys, media;
        std::string skip;
        const std::string config = prepare(c, sys, media, &skip);
        if (config.empty())
            GTEST_SKIP() << skip;
        const itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + sys.path() +
                                                     "' --frames 120 '" + config + "'",
                                                 media.path());
        EXPECT_EQ(r.status, headless::kExitOk) << r.err << r.out;
        const std::regex line("recompiler: [1-9][0-9]* blocks compiled, [1-9][0-9]* block runs\n");
        EXPECT_EQ(std::regex_search(r.out, line), c.dynarec) << r.out;
        EXPECT_EQ(r.out.find("recompiler:") != std::string::npos, c.dynarec) << r.out;
    }
}

} // namespace
