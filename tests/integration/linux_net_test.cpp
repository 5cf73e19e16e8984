// Debian's i386 Linux drives the network cards with its own interrupt-driven drivers, through
// the core's user-mode network: GRUB boots the kernel from an IDE disk (as in the Linux boot
// test) with an initramfs of busybox and the card's modules; the init script brings eth0 up,
// takes an address by DHCP from the NAT (10.2.0.15 from 10.2.0.2), fetches a file of a few
// hundred KB over HTTP from this test's server on the loopback (the NAT's host address) and
// shows its md5, its size and the card's interrupt count from /proc/interrupts. The screen
// must show the lease, the host's md5 and interrupts taken. Under QEMU (-netdev user with the
// same addresses, -device ne2k_pci or ne2k_isa, the same disk) the guest shows the same.
//
// - the RTL8029AS (PCI) through ne2k-pci, on the level-triggered IRQ the PIIX routes its INTA
//   to. The stand-in BIOS (SeaBIOS's QEMU build) programs the PIIX's PIRQ registers but leaves
//   the card's interrupt line at FFh on these boards (it fills lines only behind QEMU's 440FX)
//   and its $PIR table lists QEMU's slots, so the kernel (ACPI interpreter off) finds no IRQ
//   ("can't find IRQ for PCI INT A") and fails to open the card; the init script does what the
//   boards' own BIOS does (kRoute). (The QEMU reference, where line and table fit, ran without it.)
// - the NE2000 (ISA, 300h, IRQ 5) through ne on the same boards' ISA bus.
//
// Busybox's own: its wget crashes with -q and -T together (as on the host), so the fetch runs
// under timeout instead.
//
// The CI run takes two boards on the recompiler (one per card, about 30 s of CPU each; the ASan
// build the RTL8029AS one only);
// TAVO_LINUX_ALL=1 adds the other card on each board and the interpreter runs (about 70 s
// each).
#include <cstdlib>

#include "http_itest.h"
#include "linux_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

constexpr const char *kDone = "TAVO done";

struct Board {
    const char *name;
    Machine machine;
    bool pci_card; // the RTL8029AS, else the NE2000 at 300h, IRQ 5
    int pirq;      // the PIIX's PIRQ register the board wires the RTL8029AS's slot's INTA to
    int ci;        // the default run: 0 never, 1 the optimised build, 2 the ASan build too
};

const Board kBoards[] = {
    {"Ga686bxRtl8029Recompiler", kGa686bx, true, 0x61, 2},
    {"P55t2p4Ne2000Recompiler", kP55t2p4, false, 0x62, 1},
    {"P55t2p4Rtl8029Recompiler", kP55t2p4, true, 0x62, 0},
    {"Ga686bxNe2000Recompiler", kGa686bx, false, 0x61, 0},
    {"Ga686bxRtl8029", interpreted(kGa686bx), true, 0x61, 0},
    {"P55t2p4Ne2000", interpreted(kP55t2p4), false, 0x62, 0},
};

constexpr uint64_t kFrames = 60 * 150;
constexpr int kIsaIrq = 5; // clear of the PCI interrupts, which SeaBIOS routes to 10 and 11
constexpr size_t kFileSize = 300 * 1024;

// The udhcpc script: configures the lease on the interface (no default route: the guest
// reaches only the NAT's own subnet) and shows it.
const char kDhcpScript[] = R"sh(#!/bin/sh
case "$1" in
deconfig) ifconfig "$interface" 0.0.0.0 ;;
bound|renew)
    ifconfig "$interface" "$ip" netmask "${subnet:-255.255.255.0}" up
    echo "TAVO lease: $ip from $serverid" > /tmp/lease ;;
esac
)sh";

// What the boards' own BIOS does and the stand-in's QEMU build does not: put the IRQ that
// the chipset routes the card's INTA to (the PIIX's PIRQ register PIRQ, after the board's
// wiring of the card's slot: the 440BX board's second slot to PIRQB, the 430HX board's third
// to PIRQC) into the card's interrupt line; the kernel takes it when it finds the device
// anew. The stand-in's $PIR table describes QEMU's slots (devices 1-6, the router at
// 00:01.0), so the kernel finds no route of its own.
const char kRoute[] = R"sh(piix=/sys/bus/pci/devices/0000:00:07.0/config
for d in /sys/bus/pci/devices/*; do
    [ "$(cat $d/vendor):$(cat $d/device)" = 0x10ec:0x8029 ] || continue
    irq=$(dd if=$piix bs=1 skip=$((PIRQ)) count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
    printf "\\$(printf %o $irq)" | dd of=$d/config bs=1 seek=$((0x3C)) count=1 conv=notrunc 2>/dev/null
    echo 1 > $d/remove
    echo 1 > /sys/bus/pci/rescan
    echo "TAVO routed ${d##*/} to IRQ $irq"
done
)sh";

// The init script: the card's modules (MODLOAD), the lease, the fetch (URL), the findings;
// "faults" counts the kernel log lines that tell of an oops or a stuck or confused card.
const char kInit[] = R"init(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
DEBUG=DEBUGVAL
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
dmesg -n 1
ROUTE
MODLOAD
ifconfig lo 127.0.0.1 up
ifconfig eth0 up || echo "TAVO eth0 stays down"
timeout 30 udhcpc -i eth0 -s /etc/dhcp.sh -n -q -t 5 -T 3 >/dev/null 2>&1 || echo "TAVO no lease"
timeout 60 wget -q -O /tmp/file URL || echo "TAVO wget failed"
echo "TAVO card: $(dmesg | grep -m1 -E 'RTL-8029|NE2000 found' | sed 's/.*\] //')"
cat /tmp/lease
echo "TAVO md5: $(md5sum /tmp/file | cut -d' ' -f1) size $(wc -c < /tmp/file)"
echo "TAVO irq: $(grep -E 'eth0|NE2000' /proc/interrupts | tr -s ' ' | sed 's/^ //' | cut -d' ' -f1-2)"
echo "TAVO faults: $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic|timed out|timeout|mismatched|bogus|overrun|nobody cared')"
[ -n "$DEBUG" ] && dmesg | grep -iE "irq|PIR|route|ACPI: (Interp|PCI|Using|Early|RSDP)|SCI|link" | grep -viE "hub|usb|pnp" | tail -6 | cut -c16-94
echo "TAVO done"
exec sh
)init";

// Pseudo-random bytes for the file the guest fetches.
std::string file_body()
{
    std::string s(kFileSize, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return s;
}

class LinuxNet : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        const Board &b = GetParam();
        std::string why = prepare_run(b.ci, files, sys.path(), b.machine, "linuxnet");
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_NE(server.port(), 0) << "cannot listen on 127.0.0.1";
    }

    void make_disk(const std::string &path)
    {
        const Board &b = GetParam();
        const std::vector<Module> mods = b.pci_card
                                             ? std::vector<Module>{{"drivers/net/ethernet/8390", "8390"},
                                                                   {"drivers/net/ethernet/8390", "ne2k-pci"}}
                                             : std::vector<Module>{{"drivers/net/ethernet/8390", "8390p"},
                                                                   {"drivers/net/ethernet/8390", "ne"}};
        std::string load;
        for (const Module &m : mods)
            load += std::string("insmod /lib/") + m.name + ".ko" +
                    (std::string(m.name) == "ne" ? " io=0x300 irq=" + std::to_string(kIsaIrq) : "") +
                    " || echo \"TAVO insmod " + m.name + " failed\"\n";
        std::string init = kInit;
        std::string route = b.pci_card ? kRoute : "";
        if (b.pci_card)
            route.replace(route.find("PIRQ"), 4, std::to_string(b.pirq));
        init.replace(init.find("ROUTE"), 5, route);
        init.replace(init.find("DEBUGVAL"), 8, std::getenv("TAVO_LINUX_NET_DEBUG") ? "1" : "");
        init.replace(init.find("MODLOAD\n"), 8, load);
        init.replace(init.find("URL"), 3, "http://10.2.0.2:" + std::to_string(server.port()) + "/file.bin");
        const std::string initrd = media / "initrd.gz";
        ASSERT_EQ(make_initramfs(initrd, files, mods, init, {{"etc/dhcp.sh", kDhcpScript}}), "");
        ASSERT_EQ(make_grub_disk(path, media.path(), files.vmlinuz, initrd, "console=tty0 nokaslr cryptomgr.notests"),
                  "");
    }

    TempDir sys, media;
    LinuxFiles files;
    const std::string body = file_body();
    itest::HttpServer server{body};
};

TEST_P(LinuxNet, TakesALeaseAndFetchesAFileOnInterrupts)
{
    const Board &b = GetParam();
    const std::string disk = media / "linuxnet.img";
    make_disk(disk);
    if (HasFatalFailure())
        return;
    itest::write_text(media / "file.bin", body);
    std::string md5 = shell_output("md5sum '" + media / "file.bin" + "' | cut -d' ' -f1");
    md5.erase(md5.find_last_not_of("\n ") + 1);

    const std::string config = media / "linuxnet.cfg";
    write_machine_cfg(config, b.machine, disk,
                      b.pci_card ? "netcard = rtl8029as\n"
                                 : "netcard = ne2000\n\n[Novell NE2000]\naddr = 0x300\nirq = " +
                                       std::to_string(kIsaIrq) + "\n");
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames, kDone);
    fe->run_frames(30); // the shell's prompt
    const std::string screen = fe->screen_text();
    fe->unload_game();
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;

    EXPECT_NE(screen.find(b.pci_card ? "RealTek RTL-8029(AS) found" : "NE2000 found at 0x300, using IRQ 5."), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO lease: 10.2.0.15 from 10.2.0.2"), std::string::npos) << screen;
    EXPECT_GE(server.requests(), 1) << "the guest did not fetch the file:\n" << screen;
    EXPECT_NE(screen.find("TAVO md5: " + md5 + " size " + std::to_string(kFileSize)), std::string::npos)
        << "host: " << md5 << "\n" << screen;
    const size_t irq_at = screen.find("TAVO irq: ");
    ASSERT_NE(irq_at, std::string::npos) << screen;
    int line = -1;
    unsigned long count = 0;
    ASSERT_EQ(std::sscanf(screen.c_str() + irq_at, "TAVO irq: %d: %lu", &line, &count), 2) << screen;
    if (!b.pci_card) {
        EXPECT_EQ(line, kIsaIrq) << screen;
    }
    // The driver takes several frames per interrupt: the file is about 200 frames.
    EXPECT_GT(count, 20u) << "the card's interrupts did not carry the transfer\n" << screen;
    EXPECT_NE(screen.find("TAVO faults: 0"), std::string::npos) << screen;
    if (b.machine.dynarec) {
        EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, LinuxNet, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.name); });

} // namespace
