// The task-switch test ROM (tests/fixtures/taskgate_rom/taskgate.asm) as the BIOS of
// rom-run's bare AT board on a 386DX, a 486DX and a Pentium, with and without the
// recompiler: far JMP and CALL through task gates and to TSS descriptors, a 286 TSS with a
// 32-bit code segment, INT from V86 mode through a 286 interrupt gate, MOV SS with a null
// selector and ENTER/LEAVE. It runs its checks three times (the recompiler translates code
// on its second visit), and every line of its results listing (debug console, port E9h) is
// compared with the processor's result.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path rom_run = fs::path(TAVO_HEADLESS_BIN).parent_path() / "rom-run";
const fs::path rom = fs::path(TAVO_TASKGATE_ROM_DIR) / "taskgate.bin";

// The listing QEMU 7.2 (-M isapc, -cpu 486 and -cpu pentium alike) gives for the ROM; each
// value is also what Intel's manuals describe for these CPUs.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    // LEAVE (66 C9) on the 16-bit real-mode stack: SP = BP, the high half of ESP kept.
    {"leave16.esp", "00032004"},
    // JMP through a task gate: NT comes from the new TSS image (set there), no back link
    // (the TSS keeps its 1234h), the old task available, the new one busy.
    {"tgjmp.nt", "00004000"},
    {"tgjmp.tr", "00000028"},
    {"tgjmp.link", "00001234"},
    {"tgjmp.acc_a", "00000089"},
    {"tgjmp.acc_b", "0000008B"},
    // ... and the JMP back to the first task's TSS descriptor.
    {"tgjmp.back.nt", "00000000"},
    {"tgjmp.back.tr", "00000020"},
    {"tgjmp.back.acc_a", "0000008B"},
    {"tgjmp.back.acc_b", "00000089"},
    // CALL through a task gate: nested (NT), linked back, the caller stays busy; its IRET
    // returns and frees the called task.
    {"tgcall.nt", "00004000"},
    {"tgcall.tr", "00000030"},
    {"tgcall.link", "00000020"},
    {"tgcall.acc_a", "0000008B"},
    {"tgcall.acc_b2", "0000008B"},
    {"tgcall.back.nt", "00000000"},
    {"tgcall.back.tr", "00000020"},
    {"tgcall.back.acc_a", "0000008B"},
    {"tgcall.back.acc_b2", "00000089"},
    // A 286 TSS whose CS is a 32-bit segment runs 32-bit code (AX 1255h would be 16-bit).
    {"tss286.ax", "00001234"},
    {"tss286.link", "00000020"},
    {"tss286.acc_c", "00000081"},
    // INT 40h from V86 mode through a 286 interrupt gate: nine words on the ring 0 stack
    // (IP, CS, FLAGS, SP, SS, ES, DS, FS, GS) and null data segments in the handler.
    {"v86int.esp", "00006FEE"},
    {"v86int.ds", "00000000"},
    {"v86int.es", "00000000"},
    {"v86int.fs", "00000000"},
    {"v86int.gs", "00000000"},
    {"v86int.frame.ip", "00000088"},
    {"v86int.frame.cs", "00002000"},
    {"v86int.frame.flags", "00003002"},
    {"v86int.frame.sp", "00000800"},
    {"v86int.frame.ss", "00000800"},
    {"v86int.frame.es", "00002222"},
    {"v86int.frame.ds", "00001111"},
    {"v86int.frame.fs", "00003333"},
    {"v86int.frame.gs", "00004444"},
    // MOV SS with a null selector: #GP(0).
    {"movss_null.vector", "0000000D"},
    {"movss_null.error", "00000000"},
    // ENTER 4,24h with a 16-bit operand from ESP 10000h: the level is taken modulo 32.
    {"enter.esp", "0000FFF2"},
    // LEAVE (66 C9) on a 32-bit stack: ESP takes all of EBP.
    {"leave32.esp", "00012002"},
};
constexpr int kPasses = 3;

struct RomCpu {
    const char *cpu; // a rom-run --cpu name on the bare AT board
    bool dynarec;
};

void PrintTo(const RomCpu &r, std::ostream *os) { *os << r.cpu << (r.dynarec ? " (recompiler)" : " (interpreter)"); }

// The name=value lines of the debug console text, in order.
std::vector<std::pair<std::string, std::string>> listing(const std::string &out)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(out);
    std::string line;
    bool text = false;
    while (std::getline(in, line)) {
        if (line == "text 00E9:") {
            text = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (!text || eq == std::string::npos || line.find(' ') != std::string::npos)
            continue;
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        if (line.rfind("done=", 0) == 0)
            break;
    }
    return lines;
}

class TaskgateRom : public ::testing::TestWithParam<RomCpu> {
protected:
    void SetUp() override
    {
        if (!fs::exists(rom_run))
            GTEST_SKIP() << "rom-run is not built at " << rom_run;
        if (!fs::exists(rom))
            GTEST_SKIP() << "the task-switch test ROM was not built (needs nasm): " << rom;
    }
};

TEST_P(TaskgateRom, ListingMatchesTheProcessor)
{
    const RomCpu &r = GetParam();
    const std::string cmd = "'" + rom_run.string() + "' --cpu '" + r.cpu +
                            "' --ms 500 --debugcon 0xE9 --stop-port 0xF4" + (r.dynarec ? " --dynarec " : " ") + "'" +
                            rom.string() + "' 2>/dev/null";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_NE(out.find("stopped at port 00F4"), std::string::npos) << "the ROM did not reach its end\n" << out;

    if (r.dynarec) {
        EXPECT_NE(out.find("recompiler: "), std::string::npos) << "no compiled block ran\n" << out;
    }

    const auto lines = listing(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ(lines.back().first, "done") << "the listing did not end";
    std::map<std::string, std::vector<std::string>> got;
    for (const auto &[k, v] : lines)
        if (k != "done")
            got[k].push_back(v);
    for (const auto &[k, v] : kExpected) {
        std::vector<std::string> have = got[k];
        got.erase(k);
        have.resize(kPasses, "(missing)");
        for (int pass = 0; pass < kPasses; pass++) {
            EXPECT_EQ(have[pass], v) << k << " in pass " << pass + 1;
        }
    }
    // A fault the ROM did not expect shows as extra <check>.vector/.error lines.
    for (const auto &[k, v] : got)
        ADD_FAILURE() << "unexpected line " << k << "=" << v.front();
}

INSTANTIATE_TEST_SUITE_P(Cpus, TaskgateRom,
                         ::testing::Values(RomCpu{"i386DX/33", false}, RomCpu{"i386DX/33", true},
                                           RomCpu{"i486DX/33", false}, RomCpu{"i486DX/33", true},
                                           RomCpu{"Pentium 75", false}, RomCpu{"Pentium 75", true}),
                         [](const ::testing::TestParamInfo<RomCpu> &info) {
                             std::string n;
                             for (const char *c = info.param.cpu; *c; c++)
                                 if (isalnum((unsigned char)*c))
                                     n += *c;
                             return n + (info.param.dynarec ? "_recompiler" : "_interpreter");
                         });

} // namespace
