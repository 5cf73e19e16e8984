// Linux's own drivers program the floppy controller, the 16550A UARTs and the PS/2 mouse
// directly, past the BIOS: Debian's i386 kernel boots from GRUB on an IDE disk with an initramfs
// whose init script runs one row of the table below and sums up its results on the screen.
//
// - Floppy: floppy.ko reads the start of a 1.44 MB image the test made (8 cylinders in the default
//   run, the whole disk in the longer one; its MD5 against the host's), writes the test's random
//   data over it, drops the page cache and reads it back; the host image after the run must
//   equal what the guest wrote.
// - Serial: a small program of ours (kSerialSource, built here for i386 with the host's gcc, no
//   C library) puts each of ttyS0 and ttyS1 in raw mode with the UART's loopback bit (TIOCM_LOOP)
//   and writes 32 single bytes, 8 bursts of 16 and one block of 256, counting what comes back.
// - Mouse: psmouse finds the PS/2 mouse on the controller's AUX port without a failed reset.
// - Port poll: a program of ours (kSpinSource) takes I/O permission and spins in user space for
//   3 s on `in` from 61h, on `in` from 64h, on memory and on `pause`, while a tick loop in the
//   background must keep its one line a second: the timer interrupt preempts the spinner. Then
//   it polls 61h as a video BIOS run in X's real-mode emulator does (ioperm for that port alone,
//   a fixed number of reads, no system call), first with timer channel 1 as SeaBIOS leaves it,
//   then started as a board's BIOS does: the guest's clock and the tick loop keep going, and in
//   the second poll bit 4 toggles with the channel's output.
//
// The reference is QEMU with the same kernel and initramfs (TAVO_ITEST_KEEP=1 keeps the media in
// the folder the test prints), its console on COM3 so that COM1 and COM2 stay free:
//   qemu-system-i386 -M pc -cpu pentium2 -m 64 -display none -serial null -serial null
//     -serial file:console.txt -kernel vmlinuz-*-686 -initrd initrd.gz
//     -append "console=ttyS2 nokaslr cryptomgr.notests" [-drive file=floppy.img,format=raw,if=floppy]
// There the floppy row reads, writes and reads back the 8 cylinders with the same MD5s as here
// (in 0.9, 0.4 and 0.5 s), the serial row gets back 32, 128 and 256 bytes unchanged on both
// ports, the mouse row finds QEMU's "ImExPS/2 Generic Explorer Mouse" with no reset error, and
// the port-poll row counts 3 ticks in each 3 s spin. There the two 61h polls see bit 4 change at
// every one of their reads, as QEMU flips it at each read whatever channel 1 does; the channel's
// read-back status is 86h, QEMU's reset state (mode 3, no access mode written): SeaBIOS never
// programs it. Here bit 4 follows the channel as on the boards, so the first poll sees no change
// (status 00h) and the second one about every 15 us.
//
// The default run takes the four rows on the 440BX board with the recompiler (the ASan build
// the serial row only); TAVO_LINUX_ALL=1 adds the whole floppy, the 430HX board and the
// interpreter.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "linux_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

constexpr const char *kDone = "TAVO done";

enum class Kind { floppy, serial, mouse, port_poll };

// The default run's floppy rows take the first cylinders only (each takes two turns of the disc
// to read and as many to write); TAVO_LINUX_ALL=1 adds the whole disk.
constexpr int kDefaultCylinders = 8;

struct Row {
    const char *name;
    Kind kind;
    const Machine *machine;
    int ci; // the default run: 0 never, 1 the optimised build, 2 the ASan build too
    int cylinders = 80; // the floppy rows: how much of the disk they read and write
};

constexpr Machine kGa686bxInterp = interpreted(kGa686bx);

const Row kRows[] = {
    {"FloppyGa686bx", Kind::floppy, &kGa686bx, 1, kDefaultCylinders},
    {"FloppyWholeDiskGa686bx", Kind::floppy, &kGa686bx, 0},
    {"SerialGa686bx", Kind::serial, &kGa686bx, 2},
    {"MouseGa686bx", Kind::mouse, &kGa686bx, 1},
    {"PortPollGa686bx", Kind::port_poll, &kGa686bx, 1},
    {"FloppyP55t2p4", Kind::floppy, &kP55t2p4, 0, kDefaultCylinders},
    {"SerialP55t2p4", Kind::serial, &kP55t2p4, 0},
    {"MouseP55t2p4", Kind::mouse, &kP55t2p4, 0},
    {"PortPollP55t2p4", Kind::port_poll, &kP55t2p4, 0},
    {"FloppyGa686bxInterpreter", Kind::floppy, &kGa686bxInterp, 0, kDefaultCylinders},
    {"SerialGa686bxInterpreter", Kind::serial, &kGa686bxInterp, 0},
    {"PortPollGa686bxInterpreter", Kind::port_poll, &kGa686bxInterp, 0},
};

// Loopback on one port, reading without blocking: prints "TAVO <tty> 1:<n> 16:<n> 256:<n>
// bad:<n>", the bytes that came back of 32 single writes, 8 writes of 16 and one of 256, and how
// many differed.
const char kSerialSource[] = R"c(
static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
struct termios { unsigned iflag, oflag, cflag, lflag; unsigned char line, cc[19]; };
static char out[128];
static int olen;
static void put(const char *s) { while (*s) out[olen++] = *s++; }
static void num(long v)
{
    char b[12];
    int n = 0;
    do b[n++] = '0' + v % 10; while (v /= 10);
    while (n) out[olen++] = b[--n];
}
static unsigned char tx[256], rx[256];
static long bad;
// Writes `len` bytes and takes what has come back over 200 ms (20 polls 10 ms apart): at
// 115200 baud 256 bytes take 22 ms.
static long round(long fd, int len, int seed)
{
    long got = 0, r;
    struct { long s, ns; } pause = {0, 10000000};
    for (int i = 0; i < len; i++)
        tx[i] = (unsigned char)(seed * 37 + i * 11 + 1);
    if (sys3(4, fd, (long)tx, len) != len)
        return 0;
    for (int poll = 0; poll < 20 && got < len; poll++) {
        sys3(162, (long)&pause, 0, 0);
        while (got < len && (r = sys3(3, fd, (long)rx + got, len - got)) > 0)
            got += r;
    }
    for (int i = 0; i < got; i++)
        bad += rx[i] != tx[i];
    return got;
}
void _start(void)
{
    char *dev = ((char **)__builtin_frame_address(0))[3]; /* argv[1], above the saved frame and argc */
    long fd = sys3(5, (long)dev, 02 | 0400 | 04000, 0); /* O_RDWR | O_NOCTTY | O_NONBLOCK */
    struct termios t;
    int bits;
    long total[3] = {0, 0, 0};
    if (fd >= 0) {
        sys3(54, fd, 0x5401, (long)&t);
        t.iflag = t.oflag = t.lflag = 0;
        t.cflag = 0010002 | 060 | 0200 | 04000; /* B115200 CS8 CREAD CLOCAL */
        t.cc[6] = t.cc[5] = 0; /* VMIN, VTIME */
        sys3(54, fd, 0x5402, (long)&t);
        sys3(54, fd, 0x5415, (long)&bits);
        bits |= 0x8000 | 0x006; /* TIOCM_LOOP, DTR, RTS */
        sys3(54, fd, 0x5418, (long)&bits);
        sys3(54, fd, 0x540B, 2); /* TCFLSH both */
        for (int i = 0; i < 32; i++)
            total[0] += round(fd, 1, i);
        for (int i = 0; i < 8; i++)
            total[1] += round(fd, 16, i);
        total[2] = round(fd, 256, 9);
    }
    put("TAVO ");
    put(dev + 5);
    put(" 1:");
    num(total[0]);
    put(" 16:");
    num(total[1]);
    put(" 256:");
    num(total[2]);
    put(" bad:");
    num(bad);
    put("\n");
    sys3(4, 1, (long)out, olen);
    for (;;)
        sys3(1, 0, 0, 0);
}
)c";

// With I/O permission (iopl 3), spins in user space for SECS seconds of gettimeofday on one of:
// p `in` from 61h until its bit 4 changes (it never does with timer channel 1 idle), k `in`
// from 64h, m a memory loop, z `pause`; then prints "TAVO spun <kind> <rounds>". The kernel's
// timer must preempt it: other processes keep running meanwhile.
// Kinds i and r poll as a real-mode BIOS run in X's emulator does: ioperm for port 61h alone (a
// one-port TSS bitmap, where iopl maps every port), then READS `in` from 61h with no system call
// in between, counting the changes of bit 4; r first reads back channel 1's status (printed
// after the count) and starts the channel as a board's BIOS does (mode 2, count 18: a toggle
// every 15 us).
const char kSpinSource[] = R"c(
static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
static inline unsigned char inb(unsigned short port)
{
    unsigned char v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline void outb(unsigned char v, unsigned short port)
{
    __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
static long seconds(void)
{
    struct { long s, us; } tv;
    sys3(78, (long)&tv, 0, 0);
    return tv.s;
}
static volatile int sink;
void _start(void)
{
    char kind = ((char **)__builtin_frame_address(0))[3][0]; /* argv[1] */
    char out[48] = "TAVO spun ? ";
    int olen = 12;
    unsigned long rounds = 0;
    long end = 0;
    int status = -1;
    if (kind == 'i' || kind == 'r') {
        if (sys3(101, 0x61, 1, 1) != 0 || (kind == 'r' && sys3(101, 0x40, 4, 1) != 0)) /* ioperm */
            kind = '!';
        if (kind == 'r') {
            outb(0xE4, 0x43); /* read-back: channel 1's status as the BIOS left it */
            status = inb(0x41);
            outb(0x54, 0x43);
            outb(18, 0x41);
        }
        unsigned char bit = kind != '!' ? inb(0x61) & 0x10 : 0;
        for (unsigned long i = 0; kind != '!' && i < READS; i++)
            if ((inb(0x61) & 0x10) != bit) {
                bit ^= 0x10;
                rounds++;
            }
    } else if (sys3(110, 3, 0, 0) != 0) { /* iopl */
        kind = '!';
    } else {
        end = seconds() + SECS;
    }
    out[10] = kind;
    unsigned char first = kind != '!' && end ? inb(0x61) & 0x10 : 0;
    while (kind != '!' && end && seconds() < end) {
        for (int i = 0; i < 256; i++) {
            if (kind == 'p' && (inb(0x61) & 0x10) != first)
                first ^= 0x10;
            else if (kind == 'k')
                sink += inb(0x64);
            else if (kind == 'm')
                sink++;
            else if (kind == 'z')
                __asm__ volatile("pause");
        }
        rounds++;
    }
    char b[12];
    int n = 0;
    do b[n++] = '0' + rounds % 10; while (rounds /= 10);
    while (n) out[olen++] = b[--n];
    if (status >= 0) {
        out[olen++] = ' ';
        out[olen++] = "0123456789abcdef"[status >> 4];
        out[olen++] = "0123456789abcdef"[status & 15];
    }
    out[olen++] = '\n';
    sys3(4, 1, (long)out, olen);
    sys3(1, 0, 0, 0);
}
)c";

const char kInitHead[] = LINUX_INIT_PROLOGUE R"init(for m in MODULES; do insmod /lib/$m.ko || echo "TAVO insmod $m failed"; done
)init";

const char kInitTail[] = R"init(echo "TAVO faults: $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic')"
echo "TAVO done"
exec sh
)init";

// The first CYLS cylinders (18 KB each): their MD5, then the test's random data (/w) written over
// them, the page cache dropped and read back; with the uptime at each step.
const char kFloppyRow[] = R"init(sleep 1
up() { cut -d' ' -f1 /proc/uptime; }
echo "TAVO start $(up)"
echo "TAVO read $(dd if=/dev/fd0 bs=18432 count=CYLS 2>/dev/null | md5sum | cut -c1-32) $(up)"
dd if=/w of=/dev/fd0 bs=18432 count=CYLS 2>/dev/null; sync
echo "TAVO written $(up)"
echo 3 > /proc/sys/vm/drop_caches
echo "TAVO back $(dd if=/dev/fd0 bs=18432 count=CYLS 2>/dev/null | md5sum | cut -c1-32) $(up)"
dmesg | grep -E 'floppy|fd0|FDC' | tail -n 4 | cut -c1-79
)init";

const char kSerialRow[] = R"init(dmesg | grep -oE 'ttyS[01] at I/O.*' 
/bin/loop /dev/ttyS0
/bin/loop /dev/ttyS1
)init";

const char kMouseRow[] = R"init(sleep 2
echo "TAVO reset errors: $(dmesg | grep -c 'Failed to reset mouse')"
echo "TAVO mice: $(grep -c 'N: Name=.*Mouse' /proc/bus/input/devices)"
dmesg | grep -iE 'psmouse|serio1|mouse' | tail -n 3 | cut -c1-79
)init";

// A tick loop in the background appends one line a second to /tmp/t while the spinner runs in
// the foreground; each spin must leave the tick loop its pace (SECS ticks, give or take one).
const char kPortPollRow[] = R"init(up() { cut -d' ' -f1 /proc/uptime; }
echo "TAVO clock $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource) $(cat /sys/devices/system/clockevents/clockevent0/current_device 2>/dev/null)"
(while :; do echo x >> /tmp/t; sleep 1; done) &
for k in p k m z i r; do
  : > /tmp/t
  a=$(up)
  /bin/spin $k
  echo "TAVO ticks $k $(wc -l < /tmp/t) in $a-$(up)"
done
kill $!
)init";

constexpr int kSpinSeconds = 3;
// The `in` instructions of kinds i and r: about 3 s here (an ISA read of 61h takes 1 us).
constexpr long kSpinReads = 3000000;

constexpr size_t kCylinderBytes = 2 * 18 * 512;

// A 1.44 MB image whose every sector differs.
std::vector<uint8_t> floppy_pattern()
{
    std::vector<uint8_t> img(80 * kCylinderBytes);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = uint8_t((i >> 9) * 7 + (i & 511) * 3 + (i >> 17));
    return img;
}

std::string md5_of(const std::string &path)
{
    return shell_output("md5sum < '" + path + "' | cut -c1-32 | tr -d '\\n'");
}

std::string md5_of(const std::vector<uint8_t> &data, const std::string &scratch)
{
    hdd_itest::write_file(scratch, data);
    return md5_of(scratch);
}

// The 32 hex digits after `label` on the screen, or empty.
std::string field(const std::string &screen, const std::string &label)
{
    const size_t at = screen.find(label);
    return at == std::string::npos ? "" : screen.substr(at + label.size(), 32);
}

// A SeaBIOS CMOS with a 1.44 MB drive A (10h), its checksum redone.
bool add_floppy_to_cmos(const std::string &nvr)
{
    std::vector<uint8_t> c = hdd_itest::read_file(nvr);
    if (c.size() < 0x30)
        return false;
    c[0x10] = 0x40;
    c[0x14] |= 0x01;
    unsigned sum = 0;
    for (int i = 0x10; i < 0x2E; i++)
        sum += c[size_t(i)];
    c[0x2E] = uint8_t(sum >> 8);
    c[0x2F] = uint8_t(sum);
    return hdd_itest::write_file(nvr, c);
}

class LinuxDrivers : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        const Row &r = GetParam();
        std::string why = prepare_run(r.ci, files, sys.path(), *r.machine, "linux");
        if (why.empty() && r.kind == Kind::serial)
            why = build_serial();
        if (why.empty() && r.kind == Kind::port_poll) {
            std::string src = kSpinSource;
            src.replace(src.find("SECS"), 4, std::to_string(kSpinSeconds));
            src.replace(src.find("READS"), 5, std::to_string(kSpinReads) + "UL");
            why = build_i386_program(media.path(), "spin", src.c_str(), "the port-poll program", &loop);
        }
        if (why.empty() && r.kind == Kind::floppy &&
            !add_floppy_to_cmos(sys / ("tavo/nvr/linux." + std::string(r.machine->model) + ".nvr")))
            why = "cannot set the floppy drive in the CMOS";
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    std::string build_serial()
    {
        return build_i386_program(media.path(), "loop", kSerialSource, "the serial program", &loop);
    }

    TempDir sys, media;
    LinuxFiles files;
    std::string loop;
};

TEST_P(LinuxDrivers, Works)
{
    const Row &r = GetParam();
    std::vector<Module> mods;
    std::string init = kInitHead, extra_cfg;
    bool floppy_cfg = false;
    std::vector<uint8_t> image;          // the floppy image as it should be after the run
    std::string expected_read, written; // MD5s of the part read first and of what is written
    std::vector<ExtraFile> extra;
    const std::string floppy = media / "floppy.img";
    switch (r.kind) {
    case Kind::floppy: {
        mods = {{"drivers/block", "floppy"}};
        std::string row = kFloppyRow;
        for (size_t at; (at = row.find("CYLS")) != std::string::npos;)
            row.replace(at, 4, std::to_string(r.cylinders));
        init += row;
        image = floppy_pattern();
        ASSERT_TRUE(hdd_itest::write_file(floppy, image));
        const size_t n = size_t(r.cylinders) * kCylinderBytes;
        expected_read = md5_of(std::vector<uint8_t>(image.begin(), image.begin() + n), media / "part");
        std::mt19937 rng(34);
        std::vector<uint8_t> data(n);
        for (uint8_t &b : data)
            b = uint8_t(rng() >> 24);
        written = md5_of(data, media / "part");
        std::copy(data.begin(), data.end(), image.begin());
        extra.push_back({"w", std::string(data.begin(), data.end())});
        floppy_cfg = true;
        break;
    }
    case Kind::serial:
        init += kSerialRow;
        extra.push_back({"bin/loop", loop});
        break;
    case Kind::port_poll:
        init += kPortPollRow;
        extra.push_back({"bin/spin", loop});
        break;
    case Kind::mouse:
        mods = {{"drivers/input/mouse", "psmouse"}};
        init += kMouseRow;
        extra_cfg = "mouse = 2-button mouse (PS/2)\n";
        break;
    }
    init += kInitTail;
    const std::string initrd = media / "initrd.gz", disk = media / "linux.img";
    ASSERT_EQ(make_initramfs(initrd, files, mods, init, extra), "");
    ASSERT_EQ(make_grub_disk(disk, media.path(), files.vmlinuz, initrd, "console=tty0 nokaslr cryptomgr.notests"),
              "");
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, *r.machine, disk, extra_cfg);
    if (floppy_cfg) { // drive A, a 3.5" 1.44 MB one, with the image
        std::string cfg = itest::read_text(config);
        cfg.replace(cfg.find("disc_a = \n"), 10, "disc_a = " + floppy + "\n");
        cfg.replace(cfg.find("drive_a_type = 0"), 16, "drive_a_type = 5");
        itest::write_text(config, cfg);
    }
    if (std::getenv("TAVO_ITEST_KEEP"))
        std::printf("media in %s\n", media.path().c_str());
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(60 * 150, kDone);
    fe->run_frames(10);
    const std::string screen = fe->screen_text();
    fe->unload_game();
    for (size_t at = screen.find("TAVO "); at != std::string::npos; at = screen.find("TAVO ", at + 1))
        std::printf("%s\n", screen.substr(at, screen.find('\n', at) - at).c_str());
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;
    EXPECT_EQ(screen.find("TAVO insmod"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO faults: 0"), std::string::npos) << screen;
    switch (r.kind) {
    case Kind::floppy: {
        EXPECT_EQ(field(screen, "TAVO read "), expected_read) << screen;
        EXPECT_NE(screen.find("TAVO written"), std::string::npos) << screen;
        EXPECT_EQ(field(screen, "TAVO back "), written) << screen;
        EXPECT_TRUE(hdd_itest::read_file(floppy) == image) << "the host image differs from what the guest wrote\n"
                                                             << screen;
        break;
    }
    case Kind::serial:
        for (const char *tty : {"ttyS0", "ttyS1"}) {
            EXPECT_NE(screen.find(std::string(tty) + " at I/O"), std::string::npos) << screen;
            EXPECT_NE(screen.find(std::string("TAVO ") + tty + " 1:32 16:128 256:256 bad:0"), std::string::npos)
                << screen;
        }
        EXPECT_NE(screen.find("is a 16550A"), std::string::npos) << screen;
        break;
    case Kind::port_poll:
        for (const char *k : {"p", "k", "m", "z"}) {
            const std::string label = std::string("TAVO ticks ") + k + " ";
            const size_t at = screen.find(label);
            ASSERT_NE(at, std::string::npos) << "the spin on " << k << " did not end; screen:\n" << screen;
            EXPECT_NE(screen.find(std::string("TAVO spun ") + k + " "), std::string::npos) << screen;
            const int ticks = std::atoi(screen.c_str() + at + label.size());
            EXPECT_GE(ticks, kSpinSeconds - 1) << "the tick loop starved while the spinner ran: " << label;
            EXPECT_LE(ticks, kSpinSeconds + 2) << label;
        }
        // The polls bounded by their count: the guest's clock moved on meanwhile and the tick
        // loop kept pace with it; with channel 1 started, bit 4 toggled.
        for (const char *k : {"i", "r"}) {
            const std::string label = std::string("TAVO ticks ") + k + " ";
            const size_t at = screen.find(label);
            ASSERT_NE(at, std::string::npos) << "the poll " << k << " did not end; screen:\n" << screen;
            int ticks = 0;
            double from = 0, to = 0;
            ASSERT_EQ(std::sscanf(screen.c_str() + at + label.size(), "%d in %lf-%lf", &ticks, &from, &to), 3)
                << screen.substr(at, 60);
            EXPECT_GE(to - from, 1.0) << "the guest's clock stood still while it polled: " << screen.substr(at, 60);
            EXPECT_GE(ticks, int(to - from) - 1) << "the tick loop starved while it polled: " << screen.substr(at, 60);
            EXPECT_LE(ticks, int(to - from) + 2) << screen.substr(at, 60);
        }
        {
            const size_t at = screen.find("TAVO spun r ");
            ASSERT_NE(at, std::string::npos) << screen;
            EXPECT_GE(std::atol(screen.c_str() + at + 12), kSpinReads / 100)
                << "port 61h bit 4 did not follow channel 1: " << screen.substr(at, 40);
        }
        break;
    case Kind::mouse:
        EXPECT_NE(screen.find("TAVO reset errors: 0"), std::string::npos) << screen;
        EXPECT_NE(screen.find("TAVO mice: 1"), std::string::npos) << screen;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxDrivers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace
