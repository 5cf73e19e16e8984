// Debian's iPXE drives the network cards through the core's user-mode network: a SYSLINUX
// floppy starts ipxe.lkrn with a script on its command line that configures the card by DHCP,
// shows the address and chains a script over HTTP from the NAT's host address, which the
// network maps to this machine's loopback, where the test serves it. The screen must show iPXE
// finding the card (its station address), the DHCP configuration ending "ok", the addresses the
// NAT's DHCP server hands out, and the fetched script's end. That script (about 90 KB, the
// receive ring several times over) checks itself line by line: a changed or lost byte stops it.
//
// - PCI boards (SeaBIOS from the test data, the Banshee with Debian's VGA BIOS): the RTL8029AS.
// - An AT board (Debian's Bochs legacy BIOS, the test VGA BIOS): the NE2000 at 300h, which
//   iPXE probes among its ISA addresses.
//
// What this iPXE build needs from the CPU, as QEMU shows with the same floppy:
// - FXSR: it saves the FPU state with FXSAVE around each call into the BIOS without asking
//   CPUID (QEMU with -cpu pentium2,-fxsr stops at its first BIOS call as the core does). None of
//   the emulated CPUs has FXSR, so the floppy boots through the chain boot sector built with
//   FXSR_SKIP (tests/fixtures/bootstub), which steps over those two instructions.
// - RDTSC: its entropy source times RTC interrupts with the TSC, so a 486 faults (QEMU's 486
//   model runs RDTSC regardless); the AT board gets a Pentium OverDrive.
// The script configures IPv4 only ("ifconf -c dhcp"): the plain "dhcp" command also waits about
// 18 seconds for an IPv6 router advertisement that the core's network (IPv6 off) never sends, as
// it does under QEMU with ipv6=off.
//
// TAVO_ITEST_IPXE_ALL=1 adds more PCI boards.
#include <cstdlib>

#include "hdd_support.h"
#include "http_itest.h"
#include "itest_support.h"
#include "screen_reader.h"
#include "vga_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kIpxe = "/usr/lib/ipxe/ipxe.lkrn";
constexpr const char *kSyslinux = "/usr/bin/syslinux";
constexpr const char *kBochsBios = "/usr/share/bochs/BIOS-bochs-legacy";
constexpr const char *kDone = "TAVO-HTTP-DONE";
constexpr const char *kCorrupt = "TAVO-HTTP-CORRUPT";
// The configuration's end, then the fetched script's (about 25 emulated seconds); well within this.
constexpr uint64_t kFrames = 60 * 60;

struct Board {
    const char *model;
    const char *rom;   // under system/tavo/roms
    const char *image; // under testdata/bios, or an absolute path
    int cpu;           // row of the first maker's CPU table
    const char *netcard;
    bool pci;          // SeaBIOS and the Banshee; else the Bochs BIOS and the test VGA BIOS
    bool extended;     // only with TAVO_ITEST_IPXE_ALL
};
const Board kBoards[] = {
    {"p55t2p4", "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin", 0, "rtl8029as", true, false},
    {"ami486", "ami486/ami486.bin", kBochsBios, 14, "ne2000", false, false}, // Pentium OverDrive/83
    {"430vx", "430vx/55xwuq0e.bin", "seabios-pci-128k.bin", 0, "rtl8029as", true, true},
    {"ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, "rtl8029as", true, true}, // Pentium II
};

// The chained script: lines that compare two copies of a pseudo-random word (a changed byte
// fails the comparison or the command), then the end marker, then a shell to stay on screen.
std::string check_script()
{
    std::string s = "#!ipxe\n";
    uint32_t x = 12345;
    for (int line = 0; line < 1600; line++) {
        std::string word;
        for (int c = 0; c < 20; c++) {
            x = x * 1103515245u + 12345u;
            word += "abcdefghijklmnopqrstuvwxyz0123456789"[(x >> 16) % 36];
        }
        s += "iseq " + word + " " + word + " || goto bad\n";
    }
    return s + "echo " + kDone + "\nshell\n:bad\necho " + kCorrupt + "\nshell\n";
}

std::string fxsr_stub()
{
    const char *env = std::getenv("TAVO_FXSR_STUB");
    if (env && *env)
        return env;
#ifdef TAVO_FXSR_STUB
    return TAVO_FXSR_STUB;
#else
    return "";
#endif
}

// The Bochs BIOS's CMOS (boot from the floppy) with 15 MB of extended memory for iPXE.
void write_at_cmos(const std::string &path)
{
    itest::write_bochs_cmos(path);
    std::string c = itest::read_text(path);
    ASSERT_EQ(c.size(), 128u);
    c[0x17] = c[0x30] = 0x00;
    c[0x18] = c[0x31] = 0x3C;
    unsigned sum = 0;
    for (int i = 0x10; i < 0x2E; i++)
        sum += uint8_t(c[size_t(i)]);
    c[0x2E] = char(sum >> 8);
    c[0x2F] = char(sum);
    itest::write_text(path, c);
}

class IpxeNet : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        const Board &b = GetParam();
        if (b.extended && !std::getenv("TAVO_ITEST_IPXE_ALL"))
            GTEST_SKIP() << "more boards with TAVO_ITEST_IPXE_ALL=1";
        for (const char *f : {kIpxe, kSyslinux})
            if (!fs::exists(f))
                GTEST_SKIP() << "needs " << f << " (Debian packages ipxe, syslinux)";
        const std::string missing = hdd_itest::missing_disk_tools();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        const std::string stub = fxsr_stub();
        if (stub.empty() || !fs::exists(stub))
            GTEST_SKIP() << "needs the FXSR_SKIP chain boot sector of tests/fixtures/bootstub (nasm)";
        const std::string bios = b.image[0] == '/' ? b.image : itest::testdata(std::string("bios/") + b.image);
        const std::string vga = b.pci ? itest::kBansheeVgaBios : vga_itest::vga_bios();
        for (const std::string &f : {bios, vga})
            if (f.empty() || !fs::exists(f))
                GTEST_SKIP() << "needs " << (f.empty() ? "the test VGA BIOS of tests/fixtures" : f);

        const std::string roms = sys / "tavo/roms";
        fs::create_directories(fs::path(roms + "/" + b.rom).parent_path());
        fs::copy_file(bios, roms + "/" + b.rom);
        if (b.pci)
            itest::place_banshee_vga_bios(sys.path());
        else // the screen reader takes its font from a VGA BIOS under this name
            fs::copy_file(vga, roms + "/ibm_vga.bin");
        {
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            const headless::OptionDef *m = probe->find_option("tavo_model");
            if (!m || !m->has_value(b.model))
                GTEST_SKIP() << "the core offers no " << b.model << " board";
        }
        if (!b.pci)
            write_at_cmos(sys / (std::string("tavo/nvr/ipxe.") + b.model + ".nvr"));
        ASSERT_NE(server.port(), 0) << "cannot listen on 127.0.0.1";
        make_floppy(stub);
    }

    // SYSLINUX on a 1.44 MB floppy starting ipxe.lkrn with the script, behind the stub.
    void make_floppy(const std::string &stub)
    {
        const std::string plain = media / "plain.img";
        int st = 0;
        std::string out = hdd_itest::shell_output("mkfs.fat -C '" + plain + "' 1440 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
        out = hdd_itest::shell_output(std::string(kSyslinux) + " --install '" + plain + "' 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
        const std::string cfg = media / "syslinux.cfg";
        itest::write_text(cfg, std::string("DEFAULT ipxe\nPROMPT 0\nTIMEOUT 1\nLABEL ipxe\n  KERNEL ipxe.lkr\n"
                                           "  APPEND ifconf -c dhcp net0 && show net0/ip && show net0/gateway && "
                                           "chain http://10.2.0.2:") +
                                   std::to_string(server.port()) + "/check.ipxe\n");
        out = hdd_itest::shell_output("MTOOLS_SKIP_CHECK=1 mcopy -i '" + plain + "' '" + cfg + "' ::syslinux.cfg && "
                                      "MTOOLS_SKIP_CHECK=1 mcopy -i '" + plain + "' '" + kIpxe + "' ::ipxe.lkr 2>&1",
                                      &st);
        ASSERT_EQ(st, 0) << out;
        floppy = media / "ipxe.img";
        const std::string why = itest::make_chain_boot_floppy(plain, stub, floppy);
        ASSERT_EQ(why, "");
    }

    std::string screen_after_boot()
    {
        const Board &b = GetParam();
        const std::string config = media / "ipxe.cfg";
        itest::write_text(config, std::string("model = ") + b.model + "\ncpu_manufacturer = 0\ncpu = " +
                                      std::to_string(b.cpu) + "\nmem_size = 16384\ngfxcard = " +
                                      (b.pci ? "banshee" : "vga") + "\ncpu_use_dynarec = 0\ndisc_a = " + floppy +
                                      "\ndisc_b = \ndrive_a_type = 5\ndrive_b_type = 0\nnetcard = " + b.netcard + "\n");
        auto fe = itest::open_frontend(itest::make_config(sys.path()));
        fe->set_screen_reader(headless::make_screen_reader(sys.path()));
        EXPECT_TRUE(fe->load_game(config)) << fe->error();
        fe->run_frames(kFrames, kDone, 30);
        std::string screen = fe->screen_text();
        fe->unload_game();
        return screen;
    }

    TempDir sys, media;
    std::string floppy;
    itest::HttpServer server{check_script()};
};

TEST_P(IpxeNet, ConfiguresTheCardAndFetchesOverHttp)
{
    const std::string screen = screen_after_boot();
    // The card's station address (the core's default), found by iPXE's NE2000 driver.
    EXPECT_NE(screen.find("iPXE 1.0.0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Using legacy NIC wrapper on ac:de:48:88:bb:"), std::string::npos) << screen;
    const size_t conf = screen.find("Configuring [dhcp] (net0 ac:de:48:88:bb:aa)");
    ASSERT_NE(conf, std::string::npos) << screen;
    const size_t line_end = screen.find('\n', conf);
    const std::string line = screen.substr(conf, line_end == std::string::npos ? std::string::npos : line_end - conf);
    EXPECT_NE(line.find(". ok"), std::string::npos) << "the DHCP configuration failed:\n" << screen;
    EXPECT_NE(screen.find("net0.dhcp/ip:ipv4 = 10.2.0.15"), std::string::npos) << screen;
    EXPECT_NE(screen.find("net0.dhcp/gateway:ipv4 = 10.2.0.2"), std::string::npos) << screen;
    EXPECT_GE(server.requests(), 1) << "iPXE did not fetch the script:\n" << screen;
    EXPECT_EQ(screen.find(kCorrupt), std::string::npos) << "the fetched script arrived changed:\n" << screen;
    EXPECT_NE(screen.find(kDone), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Boards, IpxeNet, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.model); });

} // namespace
