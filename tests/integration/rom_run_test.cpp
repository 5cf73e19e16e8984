// rom-run: a hand-assembled ROM's port writes and POST code, port selection and refusals, and
// the free Bochs BIOS on the ISA chipset boards.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path rom_run = fs::path(TAVO_HEADLESS_BIN).parent_path() / "rom-run";
const char *const bochs_bios = "/usr/share/bochs/BIOS-bochs-legacy";

std::string testdata(const std::string &rel) { return std::string(TAVO_TESTDATA_DIR) + "/" + rel; }

struct Result {
    int status = -1;
    std::string out;
};

// Runs rom-run once per argument list, `batch` of them at a time; the reports are read in order
// (a run whose pipe is full waits for its turn).
std::vector<Result> run_all(const std::vector<std::string> &args, size_t batch = 1)
{
    std::vector<Result> results(args.size());
    for (size_t first = 0; first < args.size(); first += batch) {
        std::vector<std::pair<size_t, FILE *>> running;
        for (size_t i = first; i < std::min(args.size(), first + batch); i++) {
            const std::string cmd = "'" + rom_run.string() + "' " + args[i] + " 2>/dev/null";
            if (FILE *p = popen(cmd.c_str(), "r"))
                running.emplace_back(i, p);
        }
        for (auto &[i, p] : running) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
                results[i].out.append(buf, n);
            const int st = pclose(p);
            results[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
    }
    return results;
}

Result run(const std::string &args) { return run_all({args})[0]; }

// A 64 KB image whose reset vector jumps to code at F000:E000, with bytes set at the given
// image offsets.
std::string write_rom(const std::string &name, const std::vector<uint8_t> &code, size_t size = 0x10000,
                      const std::vector<std::pair<size_t, uint8_t>> &pokes = {})
{
    std::vector<uint8_t> img(size, 0xFF);
    for (const auto &[at, val] : pokes)
        img.at(at) = val;
    std::copy(code.begin(), code.end(), img.begin() + (size - 0x2000));
    const uint8_t reset[5] = {0xEA, 0x00, 0xE0, 0x00, 0xF0};
    std::copy(reset, reset + 5, img.begin() + (size - 0x10));
    const std::string path = (fs::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(img.data()), std::streamsize(img.size()));
    return path;
}

class RomRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(rom_run))
            GTEST_SKIP() << "rom-run is not built at " << rom_run;
    }
};

TEST_F(RomRun, PortWritesInOrderThenThePostCode)
{
    const std::string rom = write_rom("rom_run_test_a.rom",
                                      {0xB0, 0x01, 0xE6, 0x80,             // POST 01h
                                       0xBA, 0x02, 0x04,                   // DX = 402h
                                       0xB0, 'H', 0xEE, 0xB0, 'i', 0xEE,   // "Hi"
                                       0xB0, 0x0A, 0xEE,                   // newline
                                       0xB0, 0x55, 0xE6, 0x80,             // POST 55h
                                       0xEB, 0xFE});
    const Result r = run("--ms 20 " + rom);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = {"0080 01\n", "0402 48 'H'\n", "0402 69 'i'\n", "0402 0A\n",
                                            "0080 55\n", "text 0402:\nHi\n", "POST 55\n"};
    size_t at = 0;
    for (const std::string &l : lines) {
        const size_t pos = r.out.find(l, at);
        ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << l << "\n" << r.out;
        at = pos + l.size();
    }
    fs::remove(rom);
}

TEST_F(RomRun, ChosenPortsOnly)
{
    const std::string rom = write_rom("rom_run_test_b.rom",
                                      {0xB0, 0x11, 0xE6, 0x90, 0xB0, 0x22, 0xE6, 0x80, 0xBA, 0x02, 0x04, 0xEE, 0xEB, 0xFE});
    const Result r = run("--ms 20 --port 0x90 " + rom);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0090 11\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0402 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0080 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("POST 22\n"), std::string::npos) << r.out; // the POST code is always kept
    fs::remove(rom);
}

TEST_F(RomRun, Refusals)
{
    const std::string small = write_rom("rom_run_test_c.rom", {0xEB, 0xFE});
    const std::string big = write_rom("rom_run_test_d.rom", {0xEB, 0xFE}, 0x30000);
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"", 2},
        {"--port 0x10000 " + small, 2},
        {"--bogus " + small, 2},
        {"--cmos 200=1 " + small, 2},
        {"/nonexistent/bios.rom", 1},
        {big, 1},
        {"--machine nosuchmachine " + small, 1},
        {"--cpu nosuchcpu " + small, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.args).status, c.status) << c.args;
    fs::remove(small);
    fs::remove(big);
}

// A debug console answers reads with E9h, as firmware that probes for one expects, and what is
// written to it is printed as text only; without one the port reads FFh.
TEST_F(RomRun, DebugConsole)
{
    const std::string rom = write_rom("rom_run_test_f.rom", {0xBA, 0x02, 0x04,                 // DX = 402h
                                                             0xEC, 0xE6, 0x80,                 // POST = IN AL, DX
                                                             0xB0, 'O', 0xEE, 0xB0, 'K', 0xEE, // "OK"
                                                             0xEB, 0xFE});
    Result r = run("--ms 20 --debugcon 0x402 " + rom);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("POST E9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text 0402:\nOK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0402 4F"), std::string::npos) << "the console's bytes listed one by one:\n" << r.out;
    r = run("--ms 20 " + rom);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("POST FF\n"), std::string::npos) << r.out;
    EXPECT_EQ(run("--debugcon 0x10000 " + rom).status, 2);
    fs::remove(rom);
}

// An image sits where the board's loader puts the board's own file: at the top of the 256 KB
// flash of the 440FX and 440BX boards, whether it fills the flash or its upper half; on a
// 128 KB board as the whole image. The code at the top reads the byte 128 KB below the top
// (E000:0000) and writes it to the POST port.
TEST_F(RomRun, ImagesEndAtTheTopOfTheBoardsFlash)
{
    const std::vector<uint8_t> probe = {0xB8, 0x00, 0xE0, 0x8E, 0xD8, // DS = E000h
                                        0xA0, 0x00, 0x00, 0xE6, 0x80, // POST = [0]
                                        0xEB, 0xFE};
    struct Case {
        const char *machine;
        size_t size;
    } cases[] = {{"ga686bx", 0x40000}, {"ga686bx", 0x20000}, {"vs440fx", 0x40000}, {"p55t2p4", 0x20000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.size / 1024) + " KB");
        const std::string rom = write_rom("rom_run_test_g.rom", probe, c.size, {{c.size - 0x20000, 0xA5}});
        const Result r = run(std::string("--machine ") + c.machine + " --ms 20 " + rom);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("POST A5\n"), std::string::npos) << r.out;
        fs::remove(rom);
    }
    // Larger than the board's image: refused.
    const std::string big = write_rom("rom_run_test_h.rom", probe, 0x40000);
    EXPECT_EQ(run("--machine p55t2p4 " + big).status, 1);
    fs::remove(big);
}

// SeaBIOS, patched for real chipsets, through its debug console on every PCI board: it reaches
// the floppy's boot sector (FreeDOS).
TEST_F(RomRun, SeaBiosBootsTheFloppyOnThePciBoards)
{
    const std::string floppy = testdata("floppy/freedos-boot-1.4MB.img");
    if (!fs::exists(floppy))
        GTEST_SKIP() << "needs " << floppy;
    struct Case {
        const char *machine, *image;
    } cases[] = {
        {"sis496", "seabios-pci-128k.bin"},        {"revenge", "seabios-pci-conf2-128k.bin"},
        {"pb520r", "seabios-pci-conf2-128k.bin"}, {"endeavor", "seabios-pci-128k.bin"},
        {"zappa", "seabios-pci-128k.bin"},         {"infowaym", "seabios-pci-128k.bin"},
        {"pb570", "seabios-pci-128k.bin"},         {"p55tvp4", "seabios-pci-128k.bin"},
        {"p55t2p4", "seabios-pci-128k.bin"},       {"p55va", "seabios-pci-128k.bin"},
        {"430vx", "seabios-pci-128k.bin"},         {"fic_va503p", "seabios-pci-128k.bin"},
        {"vs440fx", "seabios-pci-256k.bin"},       {"ga686bx", "seabios-pci-256k.bin"},
    };
    for (const Case &c : cases)
        if (!fs::exists(testdata(std::string("bios/") + c.image)))
            GTEST_SKIP() << "needs " << testdata(std::string("bios/") + c.image);
    // The floppy is only read, so the runs can share it.
    std::vector<std::string> args;
    for (const Case &c : cases)
        args.push_back(std::string("--machine ") + c.machine + " --ram 16384 --ms 5000 --debugcon 0x402 --floppy '" +
                       floppy + "' '" + testdata(std::string("bios/") + c.image) + "'");
    const std::vector<Result> results = run_all(args, 4);
    for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(cases[i].machine);
        const Result &r = results[i];
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("text 0402:\nSeaBIOS (version"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Booting from 0000:7c00"), std::string::npos) << r.out;
    }
}

// The free BIOS of 386/486 AT boards reaches its boot step on every ISA chipset board that
// takes it: banner on the debug port, the equipment word with the floppy drive and the base
// memory in its data area, then the boot attempt on an empty drive.
TEST_F(RomRun, BochsBiosOnTheChipsetBoards)
{
    if (!fs::exists(bochs_bios))
        GTEST_SKIP() << bochs_bios << " is missing (Debian package bochsbios)";
    // MOV EAX, 12345678h; SHR EAX, 16; OUT 80h, AL: 34h once 32-bit code runs.
    const std::string probe = write_rom("rom_run_test_e.rom", {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x66, 0xC1, 0xE8,
                                                               0x10, 0xE6, 0x80, 0xEB, 0xFE});
    const Result p = run("--cpu 386DX --ms 20 " + probe);
    fs::remove(probe);
    if (p.out.find("POST 34\n") == std::string::npos)
        GTEST_SKIP() << "the 386 interpreter cannot run 32-bit code yet; the BIOS needs it";

    for (const char *machine : {"ami486", "ami386dx", "dtk386", "ami386"}) {
        SCOPED_TRACE(machine);
        const Result r = run(std::string("--machine ") + machine + " --ram 16384 --ms 4000 --port 0x402 --port 0x403 " +
                             "--cmos 0x3d=0x01 " + bochs_bios);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("text 0402:\n$Revision:"), std::string::npos) << r.out;
        unsigned equipment = 0, base_kb = 0;
        const size_t bda = r.out.find("BDA equipment ");
        ASSERT_NE(bda, std::string::npos) << r.out;
        ASSERT_EQ(sscanf(r.out.c_str() + bda, "BDA equipment %x base memory %u KB", &equipment, &base_kb), 2);
        EXPECT_EQ(equipment & 0xC1, 0x01u) << "one floppy drive"; // bits 7-6: drives - 1
        EXPECT_EQ(base_kb, 639u) << "640 KB less the extended BIOS data area";
        EXPECT_NE(r.out.find("No bootable device."), std::string::npos) << r.out;
    }
}

} // namespace
