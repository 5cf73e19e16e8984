// Linux's framebuffer drivers program the emulated video cards directly: Debian's i386 kernel
// boots from GRUB on an IDE disk with an initramfs that loads one row's driver module and prints
// the kernel's log, so that fbcon draws and scrolls text through the driver (and its blitter,
// where it uses one). A small
// program of ours (kFbSource, built here for i386 with the host's gcc, no C library) sets
// 640x480 at the row's depth through FBIOPUT_VSCREENINFO, draws eight vertical colour bars
// (black, blue, green, cyan, red, magenta, yellow, white) through the mmapped /dev/fb0 by the
// visual's bit fields and line length, reads them back and leaves them on screen with the
// console in graphics mode. It keeps its summary in one page of its memory, behind a marker it
// builds at run time; the test finds that page in the guest's RAM, since fbcon's text is no
// longer text mode. The test then samples the frame the core hands the frontend at the bar
// centres and checks its size.
//
// The reference is QEMU with the same kernel and initramfs (TAVO_ITEST_KEEP=1 keeps the media in
// the folder the test prints), the program's summary on the serial console:
//   qemu-system-i386 -M pc -cpu pentium2 -m 64 -vga cirrus -display none -serial file:console.txt
//     -kernel vmlinuz-*-686 -initrd initrd.gz -append "console=ttyS0 nokaslr cryptomgr.notests"
// Its GD5446 ("CL Picasso4", 4 MB found) under cirrusfb with acceleration sets 640x480 at 8, 16
// and 24 bits, the bars read back without a difference and its screendump shows them at 640x480
// in full colours; 32 bits it refuses (FBIOPUT_VSCREENINFO -22), so the cirrusfb rows here take
// 24. With -vga std the program finds no fb0 (none of these drivers takes that card).
//
// s3fb takes the card as its BIOS left it: the S3 rows first run the program with "s3" to set
// what that BIOS would (colour addressing, CR58's window size). Rows whose card is being mended
// elsewhere carry a note and skip with it (TAVO_LINUX_KNOWN=1 runs them). The default run takes
// the GD5434 at 16 bits with acceleration and the Banshee at 16 bits on the 440BX board with the
// recompiler; TAVO_LINUX_ALL=1 runs every row.
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "linux_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

// A module of a row's driver, with its parameters.
struct FbModule {
    const char *dir, *name, *params;
};

// The card's ROM: a Debian VGA BIOS placed under the card's file name, its PCI data structure
// naming the card (SeaBIOS runs only a ROM that names its device).
struct CardRom {
    const char *file;   // under system/tavo/roms
    const char *source; // the Debian image
    uint16_t vendor, device;
};

struct Row {
    const char *name;
    const char *gfxcard;
    const char *machine_cfg; // further machine file lines (e.g. "voodoo = 1\n")
    const char *setup;       // the program's set-up of the card before the driver loads, or null
    CardRom rom;
    std::vector<FbModule> modules; // load order; each after those it depends on
    std::vector<int> bpp;
    const Machine *machine;
    int ci;                       // the default run: 0 never, 1 the optimised build, 2 the ASan build too
    const char *log = nullptr;    // what the kernel's log says of the card, or null
    const char *known = nullptr;  // a fault being mended elsewhere: the row skips with this note
};

constexpr const char *kCirrusBios = "/usr/share/vgabios/vgabios.cirrus.bin";
constexpr const char *kPlainBios = "/usr/share/vgabios/vgabios.banshee.bin";
constexpr const char *kS3Setup = "s3";

const std::vector<FbModule> kCirrusfb = {{"drivers/video/fbdev", "cirrusfb", ""}};
const std::vector<FbModule> kCirrusfbNoaccel = {{"drivers/video/fbdev", "cirrusfb", "noaccel=1"}};
const std::vector<FbModule> kS3fb = {{"drivers/video", "vgastate", ""},
                                     {"drivers/video/fbdev/core", "svgalib", ""},
                                     {"drivers/i2c/algos", "i2c-algo-bit", ""},
                                     {"drivers/video/fbdev/core", "fb_ddc", ""},
                                     {"drivers/video/fbdev", "s3fb", ""}};
const std::vector<FbModule> kSstfb = {{"drivers/video/fbdev", "sstfb", ""}};
const std::vector<FbModule> kTdfxfb = {{"drivers/i2c/algos", "i2c-algo-bit", ""},
                                       {"drivers/video/fbdev/core", "fb_ddc", ""},
                                       {"drivers/video/fbdev", "tdfxfb", ""}};
const std::vector<FbModule> kMatroxfb = {{"drivers/video/fbdev/matrox", "matroxfb_misc", ""},
                                         {"drivers/video/fbdev/matrox", "g450_pll", ""},
                                         {"drivers/video/fbdev/matrox", "matroxfb_g450", ""},
                                         {"drivers/video/fbdev/matrox", "matroxfb_accel", ""},
                                         {"drivers/video/fbdev/matrox", "matroxfb_DAC1064", ""},
                                         {"drivers/video/fbdev/matrox", "matroxfb_Ti3026", ""},
                                         {"drivers/video/fbdev/matrox", "matroxfb_base", ""}};

constexpr CardRom kGd5430Rom = {"gd5430/pci.bin", kCirrusBios, 0x1013, 0x00A0};
constexpr CardRom kGd5434Rom = {"gd5434.bin", kCirrusBios, 0x1013, 0x00A8};
constexpr CardRom kBansheeRom = {"pci_sg.rom", kPlainBios, 0x121A, 0x0003};

constexpr Machine kGa686bxInterp = interpreted(kGa686bx);
// cirrusfb sizes the memory from SR0F (the cards' defaults: 2 MB on the GD5430, 4 MB on the GD5434).
constexpr const char *k2Mb = "RAM (2048 kB)";
constexpr const char *k4Mb = "RAM (4096 kB)";

const Row kRows[] = {
    {"Gd5430", "cl_gd5430", "", nullptr, kGd5430Rom, kCirrusfb, {8, 16, 24}, &kGa686bx, 0, k2Mb},
    {"Gd5430Noaccel", "cl_gd5430", "", nullptr, kGd5430Rom, kCirrusfbNoaccel, {8, 16, 24}, &kGa686bx, 0, k2Mb},
    {"Gd5434", "cl_gd5434", "", nullptr, kGd5434Rom, kCirrusfb, {16}, &kGa686bx, 1, k4Mb},
    {"Gd5434", "cl_gd5434", "", nullptr, kGd5434Rom, kCirrusfb, {8, 24}, &kGa686bx, 0, k4Mb},
    {"Gd5434Interpreter", "cl_gd5434", "", nullptr, kGd5434Rom, kCirrusfb, {8, 16}, &kGa686bxInterp, 0, k4Mb},
    {"Gd5434Noaccel", "cl_gd5434", "", nullptr, kGd5434Rom, kCirrusfbNoaccel, {8, 16, 24}, &kGa686bx, 0, k4Mb},
    {"Trio32", "px_trio32", "", kS3Setup, {"86c732p.bin", kPlainBios, 0x5333, 0x8810}, kS3fb, {8, 16, 32},
     &kGa686bx, 0},
    {"Trio64", "px_trio64", "", kS3Setup, {"86c764x1.bin", kPlainBios, 0x5333, 0x8811}, kS3fb, {8, 16, 32},
     &kGa686bx, 0},
    {"Virge", "virge375", "", kS3Setup, {"86c375_1.bin", kPlainBios, 0x5333, 0x8A01}, kS3fb, {8, 16, 32}, &kGa686bx,
     0},
    {"VoodooGraphics", "banshee", "voodoo = 1\n", nullptr, kBansheeRom, kSstfb, {16}, &kGa686bx, 0},
    {"Voodoo2", "banshee", "voodoo = 1\n[3DFX Voodoo Graphics]\ntype = 2\n", nullptr, kBansheeRom, kSstfb, {16},
     &kGa686bx, 0},
    {"Banshee", "banshee", "", nullptr, kBansheeRom, kTdfxfb, {16}, &kGa686bx, 1},
    {"Banshee", "banshee", "", nullptr, kBansheeRom, kTdfxfb, {8, 32}, &kGa686bx, 0},
    {"Voodoo3", "v3_3000", "", nullptr, {"voodoo3_3000/3k12sd.rom", kPlainBios, 0x121A, 0x0005}, kTdfxfb,
     {8, 16, 32}, &kGa686bx, 0},
    {"Millennium", "millennium", "", nullptr, {"matroxisstormr2.BIN", kPlainBios, 0x102B, 0x0519}, kMatroxfb,
     {8, 16, 32}, &kGa686bx, 0},
};

// Sets 640x480 at the depth in argv[1] on /dev/fb0, draws the eight bars, reads them back and
// stays. Its summary goes into one page behind a marker built at run time (so that the
// program's own image in the initramfs does not carry it): the lines of /tmp/info, "set <ioctl
// result> <x>x<y>x<bpp> visual <v> line <bytes> red <offset>/<length> green ... blue ...", then
// "bars <pixels> bad <differing pixels>" and the end marker. The summary goes to stdout too.
const char kFbSource[] = R"c(
struct bitfield { unsigned offset, length, msb_right; };
struct var_info {
    unsigned xres, yres, xres_virtual, yres_virtual, xoffset, yoffset, bits_per_pixel, grayscale;
    struct bitfield red, green, blue, transp;
    unsigned nonstd, activate, height, width, accel_flags, timing[13], reserved[4];
};
struct fix_info {
    char id[16];
    unsigned long smem_start;
    unsigned smem_len, type, type_aux, visual;
    unsigned short xpanstep, ypanstep, ywrapstep;
    unsigned line_length;
    unsigned long mmio_start;
    unsigned mmio_len, accel;
    unsigned short capabilities, reserved[2];
};
struct cmap { unsigned start, len; unsigned short *r, *g, *b, *t; };

static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
static char report[4096] __attribute__((aligned(4096)));
static int len;
static void put(const char *s) { while (*s && len < 4000) report[len++] = *s++; }
static void num(long v)
{
    char b[12];
    int n = 0;
    if (v < 0) { put("-"); v = -v; }
    do b[n++] = '0' + v % 10; while (v /= 10);
    while (n && len < 4000) report[len++] = b[--n];
}
static void field(const char *name, const struct bitfield *f)
{
    put(name);
    num(f->offset);
    put("/");
    num(f->length);
}
/* The markers, each character one below its own. */
static void marker(const char *shifted)
{
    while (*shifted && len < 4000) report[len++] = *shifted++ + 1;
}
static unsigned channel(const struct bitfield *f, int on)
{
    return on ? ((f->length >= 32 ? 0xFFFFFFFFu : (1u << f->length) - 1) << f->offset) : 0;
}
static unsigned char inb(unsigned short port)
{
    unsigned char v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static void outb(unsigned short port, unsigned char v) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
/* What an S3 card's BIOS leaves at start-up: colour addressing (MISC bit 0) and a 4 MB linear
   window size in CR58 bits 0-1, the window itself still off. */
static void s3_setup(void)
{
    sys3(110, 3, 0, 0); /* iopl(3) */
    outb(0x3C2, inb(0x3CC) | 1);
    outb(0x3D4, 0x38);
    outb(0x3D5, 0x48);
    outb(0x3D4, 0x39);
    outb(0x3D5, 0xA5);
    outb(0x3D4, 0x58);
    outb(0x3D5, (inb(0x3D5) & ~0x13) | 0x03);
}
void _start(void)
{
    long *frame = (long *)__builtin_frame_address(0);
    const char *arg = ((char **)frame)[3]; /* argv[1], above the saved frame and argc */
    if (arg && arg[0] == 's' && arg[1] == '3') {
        s3_setup();
        sys3(1, 0, 0, 0);
    }
    int bpp = 0;
    for (const char *c = arg; c && *c; c++)
        bpp = bpp * 10 + (*c - '0');
    static char info[2048];
    static struct var_info var;
    static struct fix_info fix;
    long r, fd, tty;
    marker("S@UN,EA,QDONQS");
    put("\n");
    fd = sys3(5, (long)"/tmp/info", 0, 0);
    if (fd >= 0) {
        r = sys3(3, fd, (long)info, sizeof(info) - 1);
        for (long i = 0; i < r && len < 3000; i++)
            report[len++] = info[i];
        sys3(6, fd, 0, 0);
    }
    tty = sys3(5, (long)"/dev/tty1", 2, 0);
    if (tty >= 0)
        sys3(54, tty, 0x4B3A, 1); /* KDSETMODE KD_GRAPHICS: the console draws no more */
    fd = sys3(5, (long)"/dev/fb0", 2, 0);
    if (fd < 0) {
        put("open fb0 ");
        num(fd);
        put("\n");
    } else {
        sys3(54, fd, 0x4600, (long)&var); /* FBIOGET_VSCREENINFO */
        var.xres = var.xres_virtual = 640;
        var.yres = var.yres_virtual = 480;
        var.xoffset = var.yoffset = 0;
        var.bits_per_pixel = bpp;
        var.activate = 0;
        r = sys3(54, fd, 0x4601, (long)&var); /* FBIOPUT_VSCREENINFO */
        sys3(54, fd, 0x4600, (long)&var);
        sys3(54, fd, 0x4602, (long)&fix); /* FBIOGET_FSCREENINFO */
        put("set ");
        num(r);
        put(" ");
        num(var.xres);
        put("x");
        num(var.yres);
        put("x");
        num(var.bits_per_pixel);
        put(" visual ");
        num(fix.visual);
        put(" line ");
        num(fix.line_length);
        field(" red ", &var.red);
        field(" green ", &var.green);
        field(" blue ", &var.blue);
        put("\n");
        /* bar i: blue = bit 0, green = bit 1, red = bit 2 */
        unsigned pix[8];
        static unsigned short cr[8], cg[8], cb[8];
        for (int i = 0; i < 8; i++) {
            pix[i] = channel(&var.red, i & 4) | channel(&var.green, i & 2) | channel(&var.blue, i & 1);
            cr[i] = (i & 4) ? 0xFFFF : 0;
            cg[i] = (i & 2) ? 0xFFFF : 0;
            cb[i] = (i & 1) ? 0xFFFF : 0;
        }
        if (fix.visual == 3) { /* pseudo colour: entries 0-7 */
            struct cmap m = {0, 8, cr, cg, cb, 0};
            sys3(54, fd, 0x4605, (long)&m); /* FBIOPUTCMAP */
            for (int i = 0; i < 8; i++)
                pix[i] = i;
        }
        const int bytes = (var.bits_per_pixel + 7) / 8;
        const unsigned size = fix.line_length * 480;
        long args[6] = {0, (long)size, 3, 1, fd, 0}; /* PROT_READ|PROT_WRITE, MAP_SHARED */
        unsigned char *fb = (unsigned char *)sys3(90, (long)args, 0, 0); /* old mmap */
        long bad = 0;
        if ((unsigned long)fb >= 0xFFFFF000ul || r != 0 || var.xres != 640 || var.yres != 480 ||
            var.bits_per_pixel != (unsigned)bpp || size > fix.smem_len) {
            put("cannot draw ");
            num((long)fb);
            put("\n");
        } else {
            for (int pass = 0; pass < 2; pass++)
                for (int y = 0; y < 480; y++) {
                    unsigned char *line = fb + y * fix.line_length;
                    for (int x = 0; x < 640; x++) {
                        unsigned v = pix[x / 80];
                        unsigned char *p = line + x * bytes;
                        if (pass == 0) {
                            if (bytes == 1) *p = v;
                            else if (bytes == 2) *(volatile unsigned short *)p = v;
                            else if (bytes == 4) *(volatile unsigned *)p = v;
                            else { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; }
                        } else {
                            unsigned got;
                            if (bytes == 1) got = *(volatile unsigned char *)p;
                            else if (bytes == 2) got = *(volatile unsigned short *)p;
                            else if (bytes == 4) got = *(volatile unsigned *)p;
                            else got = p[0] | p[1] << 8 | p[2] << 16;
                            unsigned want = v & (bytes == 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1);
                            bad += got != want;
                        }
                    }
                }
            put("bars 307200 bad ");
            num(bad);
            put("\n");
        }
    }
    marker("S@UN,EA,DMC");
    put("\n");
    sys3(4, 1, (long)report, len);
    struct { long s, ns; } pause = {10, 0};
    for (;;)
        sys3(162, (long)&pause, 0, 0);
}
)c";

// The init script: the row's card set-up (SETUP), its modules (INSMOD), what the kernel said of
// the card into /tmp/info, then the program at the depth (BPP).
const char kInit[] = LINUX_INIT_PROLOGUE R"init(SETUPINSMOD
dmesg | tail -n 60
sleep 1
echo "fb $(cat /proc/fb | tr '\n' ';')" >> /tmp/info
dmesg | grep -iE 'fb|memory size|cirrus|s3|matrox|tdfx|sst|voodoo' | grep -vE 'BIOS-e820|ACPI|e820' |
    tail -n 12 | cut -c1-100 >> /tmp/info
echo "faults $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic')" >> /tmp/info
exec /bin/fbtest BPP
)init";

const std::string kStart = "TAVO-FB-REPORT\n", kEnd = "TAVO-FB-END\n";

// The summary between the markers in the guest's RAM, or empty while it is not complete.
std::string find_report(const headless::HeadlessFrontend &fe)
{
    const char *ram = static_cast<const char *>(fe.memory_data());
    const size_t size = fe.memory_size();
    if (!ram || !size)
        return "";
    const std::string_view all(ram, size);
    for (size_t at = all.find(kStart); at != std::string_view::npos; at = all.find(kStart, at + 1)) {
        const size_t end = all.find(kEnd, at);
        if (end != std::string_view::npos && end - at < 4096)
            return std::string(all.substr(at + kStart.size(), end - at - kStart.size()));
    }
    return "";
}

// The card's ROM image: `source` with its PCI data structure naming the card, checksum fixed;
// empty when the image has none.
std::vector<uint8_t> card_rom(const CardRom &r)
{
    std::vector<uint8_t> d = hdd_itest::read_file(r.source);
    if (d.size() < 0x200 || d[0] != 0x55 || d[1] != 0xAA)
        return {};
    const size_t size = std::min<size_t>(d.size(), size_t(d[2]) * 512);
    const size_t pcir = size_t(d[0x18]) | size_t(d[0x19]) << 8;
    if (pcir + 8 > size || memcmp(&d[pcir], "PCIR", 4))
        return {};
    d[pcir + 4] = uint8_t(r.vendor);
    d[pcir + 5] = uint8_t(r.vendor >> 8);
    d[pcir + 6] = uint8_t(r.device);
    d[pcir + 7] = uint8_t(r.device >> 8);
    d[size - 1] = 0;
    d[size - 1] = uint8_t(-std::accumulate(d.begin(), d.begin() + long(size), 0u));
    return d;
}

struct Case {
    const Row *row;
    int bpp;
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    for (const Row &r : kRows)
        for (int b : r.bpp)
            c.push_back({&r, b});
    return c;
}

class LinuxFb : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        const Row &r = *GetParam().row;
        if (r.known && !std::getenv("TAVO_LINUX_KNOWN"))
            GTEST_SKIP() << r.known << " (TAVO_LINUX_KNOWN=1 runs it)";
        std::string why = prepare_run(r.ci, files, sys.path(), *r.machine, "linux");
        if (why.empty() && !fs::exists(r.rom.source))
            why = std::string("needs ") + r.rom.source + " (Debian package vgabios)";
        std::vector<uint8_t> rom;
        if (why.empty()) {
            rom = card_rom(r.rom);
            if (rom.empty())
                why = std::string(r.rom.source) + " has no PCI data structure";
        }
        if (why.empty()) {
            const fs::path dest = sys / (std::string("tavo/roms/") + r.rom.file);
            fs::create_directories(dest.parent_path());
            if (!hdd_itest::write_file(dest.string(), rom))
                why = "cannot write " + dest.string();
        }
        if (why.empty()) {
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            const headless::OptionDef *g = probe->find_option("tavo_gfxcard");
            if (!g || !g->has_value(r.gfxcard))
                why = std::string("the core offers no ") + r.gfxcard;
        }
        if (why.empty())
            why = build_i386_program(media.path(), "fbtest", kFbSource, "the framebuffer program", &program);
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    TempDir sys, media;
    LinuxFiles files;
    std::string program;
};

// Each channel of the bar's colour full or off.
bool bar_matches(uint32_t px, int bar)
{
    for (int c = 0; c < 3; c++) {
        const unsigned v = (px >> (8 * c)) & 0xFF; // blue, green, red
        if ((bar >> c) & 1 ? v < 0xC0 : v > 0x40)
            return false;
    }
    return true;
}

TEST_P(LinuxFb, BarsOnScreen)
{
    const Row &r = *GetParam().row;
    const int bpp = GetParam().bpp;
    std::vector<Module> mods;
    std::string insmod;
    for (const FbModule &m : r.modules) {
        mods.push_back({m.dir, m.name});
        insmod += std::string("insmod /lib/") + m.name + ".ko " + m.params + " || echo \"insmod " + m.name +
                  " failed\" >> /tmp/info\n";
    }
    std::string init = kInit;
    init.replace(init.find("INSMOD"), 6, insmod);
    init.replace(init.find("SETUP"), 5, r.setup ? std::string("/bin/fbtest ") + r.setup + "\n" : "");
    init.replace(init.find("BPP"), 3, std::to_string(bpp));
    const std::string initrd = media / "initrd.gz", disk = media / "linux.img";
    ASSERT_EQ(make_initramfs(initrd, files, mods, init, {{"bin/fbtest", program}}), "");
    ASSERT_EQ(make_grub_disk(disk, media.path(), files.vmlinuz, initrd, "console=tty0 nokaslr cryptomgr.notests"),
              "");
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, *r.machine, disk, r.machine_cfg, r.gfxcard);
    if (std::getenv("TAVO_ITEST_KEEP"))
        std::printf("media in %s\n", media.path().c_str());
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    std::string report;
    for (int f = 0; f < 60 * 150 && report.empty(); f += 30) {
        fe->run_frames(30);
        report = find_report(*fe);
    }
    fe->run_frames(30); // frames drawn after the bars
    const headless::Frame frame = fe->last_frame();
    const std::string screen = fe->screen_text();
    fe->unload_game();
    std::printf("%s", report.c_str());
    ASSERT_FALSE(report.empty()) << "the program left no summary; screen:\n" << screen;
    EXPECT_EQ(report.find("insmod"), std::string::npos) << report;
    EXPECT_NE(report.find("faults 0"), std::string::npos) << report;
    if (r.log)
        EXPECT_NE(report.find(r.log), std::string::npos) << report;
    EXPECT_NE(report.find("set 0 640x480x" + std::to_string(bpp) + " "), std::string::npos) << report;
    EXPECT_NE(report.find("bars 307200 bad 0\n"), std::string::npos) << report;
    ASSERT_EQ(frame.width, 640u) << report;
    ASSERT_EQ(frame.height, 480u) << report;
    for (int bar = 0; bar < 8; bar++) {
        const uint32_t px = frame.at(unsigned(40 + 80 * bar), 240);
        EXPECT_TRUE(bar_matches(px, bar)) << "bar " << bar << " shows " << std::hex << px;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxFb, ::testing::ValuesIn(cases()), [](const ::testing::TestParamInfo<Case> &i) {
    return std::string(i.param.row->name) + "Depth" + std::to_string(i.param.bpp);
});

} // namespace
