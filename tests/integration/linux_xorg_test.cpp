// Debian's i386 X server (Xorg 21 from bookworm) on the emulated cards: its own mga driver on the
// Matrox Millennium at depths 16 and 24, and its vesa driver on the Banshee with Debian's VGA
// BIOS, whose VBE mode-set calls the server runs in its own real-mode emulator. Debian's kernel
// boots from GRUB on an IDE disk with an initramfs that holds the server, its modules, the keymap
// compiler and the libraries they load (scripts/setup fetches them with apt-get download and
// unpacks them into TAVO_LINUX_CACHE/xorg/root, never installing them); the test skips when they
// are not there.
//
// The init script starts a one-second tick loop, then the server, then a small X client of ours
// (kClientSource, built here for i386 without a C library) that fills the root window with a
// known pattern: a background, four solid rectangles, one area copied with CopyArea and two
// copies onto themselves (down and to the right, which the engine must run backwards). The
// client reads pixels back through GetImage (the server's own view of video memory); the test
// samples the same places in the core's frame while the picture stands. Then the script stops
// the server and writes its findings (the client's lines, the tick count against the uptime, the
// server's log) onto the disk's sectors before the partition, which the test reads back.
//
// The stand-in SeaBIOS leaves timer channel 1 idle, which a board's own BIOS starts as the refresh
// clock; the Banshee's VGA BIOS times the bit-banged DDC of its VBE calls by the refresh toggle
// of port 61h bit 4, so without it the server's first VBE DDC call never returns. The init
// script starts the channel as such a BIOS does. A server that hangs so (its socket is there
// before its driver runs) leaves the rest of the guest running: the client gives up after 60 s
// and the findings, with the server's log up to where it stopped, still come back.
//
// The default run takes the Millennium at depth 16 without and at depth 24 with the driver's
// acceleration, and the Banshee; TAVO_LINUX_ALL=1 adds the other rows. TAVO_ITEST_KEEP=1 keeps
// the media and prints the whole findings with the server's log.
#include <cstdlib>

#include "linux_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

struct Row {
    const char *name;
    const char *gfxcard; // the core's card
    const char *driver;  // the X driver
    int depth;
    bool accel;
    int ci; // the default run: 0 never, 1 the optimised build, 2 the ASan build too
};

const Row kRows[] = {
    {"MgaDepth16", "millennium", "mga", 16, false, 1},
    {"MgaDepth24", "millennium", "mga", 24, false, 0},
    {"MgaDepth16Accel", "millennium", "mga", 16, true, 0},
    {"MgaDepth24Accel", "millennium", "mga", 24, true, 1},
    {"VesaBanshee", "banshee", "vesa", 16, false, 1},
};

// The 440BX board with more memory: the initramfs alone unpacks to 25 MB.
constexpr Machine kBoard = {"ga686bx", "ga686bx/6BX.F2a", "seabios-pci-256k.bin", 0, 0, 128, true};

// The disk's sectors from here up to the partition take the script's findings.
constexpr int64_t kResultSector = 1024;
constexpr size_t kResultBytes = 256 * 512;

// The pattern the client draws (RGB): where the test samples it and what it shows there.
struct Sample {
    int x, y;
    uint32_t rgb;
};
constexpr Sample kSamples[] = {
    {20, 20, 0x2060A0},   // background
    {120, 100, 0xFF0000}, // red
    {320, 100, 0x00FF00}, // green
    {520, 100, 0x0000FF}, // blue
    {120, 300, 0xFFFFFF}, // white
    {280, 300, 0xFF0000}, // copied from the red rectangle
    {360, 300, 0x2060A0}, // beside the copy
    {320, 45, 0x00FF00},  // green above its copy 10 lines down
    {320, 165, 0x00FF00}, // the copy's last lines
    {320, 175, 0x2060A0}, // below it
    {444, 100, 0x0000FF}, // blue left of its copy 8 pixels right
    {604, 100, 0x0000FF}, // the copy's last columns
};

const char kClientSource[] = R"c(/* A small X client without a C library: connects to :0, fills the root window with a known
   pattern (a background, four solid rectangles, one area copied), waits for the server to finish
   and reads pixels back with GetImage. Prints "TAVO client <depth> <width>x<height>" and one
   "TAVO pixel x,y=<value>" line per sample, or "TAVO client error ...". */
static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
static char out[2048];
static int olen;
static void put(const char *s) { while (*s && olen < (int)sizeof(out) - 1) out[olen++] = *s++; }
static void num(unsigned long v, int base)
{
    char b[12];
    int n = 0;
    do b[n++] = "0123456789abcdef"[v % base]; while (v /= base);
    while (n) out[olen++] = b[--n];
}
static void flush(void) { sys3(4, 1, (long)out, olen); olen = 0; }
static void fail(const char *what, long v)
{
    put("TAVO client error ");
    put(what);
    put(" ");
    num((unsigned long)v, 16);
    put("\n");
    flush();
    sys3(1, 1, 0, 0);
}
static long fd;
static unsigned char buf[65536];
static void sendall(const void *p, long n)
{
    const char *c = p;
    while (n > 0) {
        long r = sys3(4, fd, (long)c, n);
        if (r <= 0) fail("write", r);
        c += r;
        n -= r;
    }
}
static void recvall(void *p, long n)
{
    char *c = p;
    while (n > 0) {
        long r = sys3(3, fd, (long)c, n);
        if (r <= 0) fail("read", r);
        c += r;
        n -= r;
    }
}
static unsigned u16(const unsigned char *p) { return p[0] | p[1] << 8; }
static unsigned u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }
static unsigned req[64];
/* Reads replies and events until a reply (type 1); an error (type 0) fails. */
static void reply(void)
{
    for (;;) {
        recvall(buf, 32);
        if (buf[0] == 0) fail("x-error", buf[1] | buf[10] << 8);
        if (buf[0] == 1) {
            unsigned extra = u32(buf + 4) * 4;
            if (extra > sizeof(buf) - 32) fail("reply-size", extra);
            recvall(buf + 32, extra);
            return;
        }
    }
}
static unsigned depth, root, gc;
static unsigned pixel(unsigned rgb)
{
    if (depth == 16) return (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31);
    return rgb & 0xFFFFFF;
}
static void colour(unsigned rgb)
{
    req[0] = 56 | 4 << 16; /* ChangeGC, foreground */
    req[1] = gc;
    req[2] = 4;
    req[3] = pixel(rgb);
    sendall(req, 16);
}
static void fill(int x, int y, int w, int h)
{
    req[0] = 70 | 5 << 16; /* PolyFillRectangle */
    req[1] = root;
    req[2] = gc;
    req[3] = (unsigned)x | (unsigned)y << 16;
    req[4] = (unsigned)w | (unsigned)h << 16;
    sendall(req, 20);
}
static void sync(void)
{
    req[0] = 43 | 1 << 16; /* GetInputFocus */
    sendall(req, 4);
    reply();
}
static void sample(int x, int y)
{
    req[0] = 73 | 2 << 8 | 5 << 16; /* GetImage, ZPixmap */
    req[1] = root;
    req[2] = (unsigned)x | (unsigned)y << 16;
    req[3] = 1 | 1 << 16;
    req[4] = 0xFFFFFFFF;
    sendall(req, 20);
    reply();
    put("TAVO pixel ");
    num(x, 10);
    put(",");
    num(y, 10);
    put("=");
    num(depth == 16 ? u16(buf + 32) : u32(buf + 32) & 0xFFFFFF, 16);
    put("\n");
}
void _start(void)
{
    long sock[3] = {1, 1, 0}; /* AF_UNIX, SOCK_STREAM */
    struct { unsigned short family; char path[108]; } addr = {1, "/tmp/.X11-unix/X0"};
    fd = sys3(102, 1, (long)sock, 0);
    if (fd < 0) fail("socket", fd);
    long con[3] = {fd, (long)&addr, sizeof(addr)};
    long r = sys3(102, 3, (long)con, 0);
    if (r < 0) fail("connect", r);
    static const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    sendall(setup, 12);
    recvall(buf, 8);
    if (buf[0] != 1) fail("setup", buf[0]);
    unsigned extra = u16(buf + 6) * 4;
    if (extra > sizeof(buf) - 8) fail("setup-size", extra);
    recvall(buf + 8, extra);
    const unsigned char *s = buf + 8;
    unsigned id_base = u32(s + 4), vendor_len = u16(s + 16), formats = s[21];
    const unsigned char *scr = s + 32 + ((vendor_len + 3) & ~3u) + 8 * formats;
    root = u32(scr);
    unsigned width = u16(scr + 20), height = u16(scr + 22);
    depth = scr[38];
    put("TAVO client ");
    num(depth, 10);
    put(" ");
    num(width, 10);
    put("x");
    num(height, 10);
    put("\n");
    gc = id_base | 1;
    req[0] = 55 | 4 << 16; /* CreateGC with no values */
    req[1] = gc;
    req[2] = root;
    req[3] = 0;
    sendall(req, 16);
    colour(0x2060A0);
    fill(0, 0, width, height);
    colour(0xFF0000);
    fill(40, 40, 160, 120);
    colour(0x00FF00);
    fill(240, 40, 160, 120);
    colour(0x0000FF);
    fill(440, 40, 160, 120);
    colour(0xFFFFFF);
    fill(40, 240, 160, 120);
    req[0] = 62 | 7 << 16; /* CopyArea: the red rectangle's left half beside the white one */
    req[1] = root;
    req[2] = root;
    req[3] = gc;
    req[4] = 40 | 40 << 16;
    req[5] = 240 | 240 << 16;
    req[6] = 80 | 120 << 16;
    sendall(req, 28);
    req[4] = 240 | 40 << 16; /* overlapping copies: the green rectangle 10 lines down, */
    req[5] = 240 | 50 << 16;
    req[6] = 160 | 120 << 16;
    sendall(req, 28);
    req[4] = 440 | 40 << 16; /* the blue one 8 pixels right */
    req[5] = 448 | 40 << 16;
    sendall(req, 28);
    sync();
    static const short points[][2] = {{20, 20},   {120, 100}, {320, 100}, {520, 100}, {120, 300}, {280, 300},
                                      {360, 300}, {320, 45},  {320, 165}, {320, 175}, {444, 100}, {604, 100}};
    for (unsigned i = 0; i < sizeof(points) / sizeof(points[0]); i++)
        sample(points[i][0], points[i][1]);
    put("TAVO client done\n");
    flush();
    sys3(1, 0, 0, 0);
}
)c";

// The shared libraries the server, its modules and the keymap compiler load, by soname.
const char *const kLibraries[] = {
    "ld-linux.so.2", "libc.so.6", "libm.so.6", "libdbus-1.so.3", "libudev.so.1", "libselinux.so.1",
    "libgcrypt.so.20", "libunwind.so.8", "libxcvt.so.0", "libpciaccess.so.0", "libdrm.so.2", "libpixman-1.so.0",
    "libXfont2.so.2", "libXau.so.6", "libsystemd.so.0", "libxshmfence.so.1", "libXdmcp.so.6", "libaudit.so.1",
    "libbsd.so.0", "libX11.so.6", "libxkbfile.so.1", "libpcre2-8.so.0", "libgpg-error.so.0", "liblzma.so.5",
    "libz.so.1", "libbz2.so.1.0", "libfontenc.so.1", "libfreetype.so.6", "libcap.so.2", "libzstd.so.1",
    "liblz4.so.1", "libcap-ng.so.0", "libmd.so.0", "libxcb.so.1", "libpng16.so.16", "libbrotlidec.so.1",
    "libbrotlicommon.so.1", "libgcc_s.so.1",
};

// The server's files besides the libraries, under the unpacked root.
const char *const kServerFiles[] = {
    "usr/lib/xorg/Xorg",
    "usr/bin/xkbcomp",
    "usr/lib/xorg/modules/drivers/mga_drv.so",
    "usr/lib/xorg/modules/drivers/vesa_drv.so",
    "usr/lib/xorg/modules/libexa.so",
    "usr/lib/xorg/modules/libint10.so",
    "usr/lib/xorg/modules/libvgahw.so",
    "usr/lib/xorg/modules/libshadow.so",
    "usr/lib/xorg/modules/libshadowfb.so",
    "usr/lib/xorg/modules/libfbdevhw.so",
};

// The keymap data the server's default keymap compiles from.
const char *const kXkbDirs[] = {"rules", "keycodes", "types", "compat", "symbols", "geometry"};

// The IDE modules in load order, for the disk the findings go to.
const std::vector<Module> kModules = {
    {"drivers/scsi", "scsi_common"}, {"drivers/scsi", "scsi_mod"}, {"drivers/ata", "libata"},
    {"drivers/ata", "ata_piix"},     {"lib", "crc64"},             {"lib", "crc64-rocksoft"},
    {"crypto", "crct10dif_common"},  {"lib", "crc-t10dif"},        {"block", "t10-pi"},
    {"drivers/scsi", "sd_mod"},
};

const char kInit[] = R"init(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in MODULES; do insmod /lib/$m.ko || echo "TAVO insmod $m failed"; done
(n=0; while :; do n=$((n+1)); echo $n > /tmp/tick; sleep 1; done) &
mkdir -p /tmp/.X11-unix /var/lib/xkb /var/log
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e /dev/sda ] && break; sleep 1; done
up() { cut -d' ' -f1 /proc/uptime; }
# A board's own BIOS starts timer channel 1 as the refresh clock (mode 2, 15 us), which port 61h
# bit 4 follows and the Banshee's VGA BIOS times its DDC delays by; the stand-in SeaBIOS does not.
printf '\124' | dd of=/dev/port bs=1 seek=67 conv=notrunc 2>/dev/null
printf '\022' | dd of=/dev/port bs=1 seek=65 conv=notrunc 2>/dev/null
sleep 1
t0=$(cat /tmp/tick); u0=$(up)
echo "TAVO starting X"
/usr/lib/xorg/Xorg :0 -config /etc/X11/xorg.conf -nolisten tcp -ac -noreset -logfile /tmp/xorg.log vt2 > /tmp/xorg.out 2>&1 &
xpid=$!
i=0; while [ ! -S /tmp/.X11-unix/X0 ] && [ $i -lt 120 ] && kill -0 $xpid 2>/dev/null; do sleep 1; i=$((i+1)); done
timeout 60 /bin/xclient > /tmp/client.txt 2>&1
sleep 6
t1=$(cat /tmp/tick); u1=$(up)
kill $xpid; sleep 2
{ echo "TAVO results"
  echo "TAVO ticks $t0 $t1 uptime $u0 $u1"
  cat /tmp/client.txt
  echo "TAVO faults: $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic|segfault')"
  dmesg | grep -E 'segfault|Oops|BUG' | head -n 4
  cat /tmp/xorg.out | grep -v '^$' | tail -n 20
  cat /tmp/xorg.log
} | head -c 131000 > /tmp/res
echo "TAVO end" >> /tmp/res
dd if=/tmp/res of=/dev/sda bs=512 seek=RESULT conv=notrunc 2>/dev/null; sync
echo "TAVO done"
exec sh
)init";

std::string xorg_conf(const Row &r)
{
    return std::string("Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                       "  Option \"AutoEnableDevices\" \"false\"\n  Option \"AllowEmptyInput\" \"true\"\n"
                       "  Option \"BlankTime\" \"0\"\n  Option \"StandbyTime\" \"0\"\n"
                       "  Option \"SuspendTime\" \"0\"\n  Option \"OffTime\" \"0\"\nEndSection\n"
                       "Section \"Module\"\n  Disable \"glx\"\nEndSection\n"
                       "Section \"Monitor\"\n  Identifier \"M\"\n  HorizSync 31-48\n  VertRefresh 50-75\n"
                       "EndSection\n"
                       "Section \"Device\"\n  Identifier \"D\"\n  Driver \"") +
           r.driver + "\"\n" + (std::string(r.driver) == "mga" && !r.accel ? "  Option \"NoAccel\" \"true\"\n" : "") +
           "EndSection\n"
           "Section \"Screen\"\n  Identifier \"S\"\n  Device \"D\"\n  Monitor \"M\"\n  DefaultDepth " +
           std::to_string(r.depth) + "\n  SubSection \"Display\"\n    Depth " + std::to_string(r.depth) +
           "\n    Modes \"640x480\"\n  EndSubSection\nEndSection\n";
}

// Whether a frame pixel shows the colour (within what 5- and 6-bit channels keep at depth 16).
bool shows(uint32_t px, uint32_t rgb, int depth)
{
    const int tol = depth == 16 ? 8 : 0;
    for (int shift : {16, 8, 0})
        if (std::abs(int(px >> shift & 0xFF) - int(rgb >> shift & 0xFF)) > tol)
            return false;
    return true;
}

// The value GetImage returns for the colour at the depth.
uint32_t pixel_value(uint32_t rgb, int depth)
{
    if (depth == 16)
        return (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31);
    return rgb;
}

class LinuxXorg : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        const Row &r = GetParam();
        std::string why = prepare_run(r.ci, files, sys.path(), kBoard, "linux");
        if (why.empty())
            why = find_root();
        if (why.empty())
            why = collect(server);
        if (why.empty())
            why = build_i386_program(media.path(), "xclient", kClientSource, "the X client", &client);
        if (why.empty() && std::string(r.gfxcard) == "millennium")
            why = place_millennium_rom();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    std::string find_root()
    {
        const char *env = std::getenv("TAVO_LINUX_CACHE");
        root = std::string(env && *env ? env : TAVO_LINUX_CACHE) + "/xorg/root";
        if (!fs::exists(root + "/usr/lib/xorg/Xorg"))
            return "needs Debian's i386 X server unpacked in " + root + " (scripts/setup fetches it)";
        return "";
    }

    // The Millennium's own BIOS is not free: a blank ROM stands in, which SeaBIOS skips (no
    // signature), so the card starts as the hardware does after reset and X programs it alone.
    std::string place_millennium_rom()
    {
        const fs::path rom = fs::path(sys.path()) / "tavo/roms/matroxisstormr2.BIN";
        if (!hdd_itest::write_file(rom.string(), std::vector<uint8_t>(0x8000, 0)))
            return "cannot write " + rom.string();
        return "";
    }

    // The server's files as initramfs entries: the reason to skip when one is missing, else empty.
    std::string collect(std::vector<ExtraFile> &extra)
    {
        for (const char *lib : kLibraries) {
            std::string path;
            for (const char *dir : {"/lib/i386-linux-gnu/", "/usr/lib/i386-linux-gnu/"})
                if (path.empty() && fs::exists(root + dir + lib))
                    path = root + dir + lib;
            if (path.empty())
                return std::string("no ") + lib + " in " + root + " (scripts/setup fetches the X server)";
            extra.push_back({std::string(std::string(lib) == "ld-linux.so.2" ? "lib/" : "lib/i386-linux-gnu/") + lib,
                             itest::read_text(fs::canonical(path).string())});
        }
        for (const char *f : kServerFiles) {
            if (!fs::exists(root + "/" + f))
                return std::string("no ") + f + " in " + root + " (scripts/setup fetches the X server)";
            extra.push_back({f, itest::read_text(root + "/" + f)});
        }
        for (const char *d : kXkbDirs) {
            const fs::path base = fs::path(root) / "usr/share/X11/xkb" / d;
            if (!fs::is_directory(base))
                return "no " + base.string();
            std::vector<fs::path> paths;
            for (const auto &e : fs::recursive_directory_iterator(base))
                if (e.is_regular_file())
                    paths.push_back(e.path());
            std::sort(paths.begin(), paths.end()); // parent folders before their files
            for (const fs::path &p : paths)
                extra.push_back({fs::relative(p, root).string(), itest::read_text(p.string())});
        }
        return "";
    }

    TempDir sys, media;
    LinuxFiles files;
    std::string root, client;
    std::vector<ExtraFile> server; // the server's files for the initramfs
};

TEST_P(LinuxXorg, ShowsThePattern)
{
    const Row &r = GetParam();
    std::vector<ExtraFile> extra = {{"bin/xclient", client}, {"etc/X11/xorg.conf", xorg_conf(r)}};
    extra.insert(extra.end(), server.begin(), server.end());
    std::string init = kInit;
    init.replace(init.find("RESULT"), 6, std::to_string(kResultSector));
    const std::string initrd = media / "initrd.gz", disk = media / "linux.img";
    ASSERT_EQ(make_initramfs(initrd, files, kModules, init, extra), "");
    ASSERT_EQ(make_grub_disk(disk, media.path(), files.vmlinuz, initrd, "console=tty0 nokaslr cryptomgr.notests"),
              "");
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, kBoard, disk, "", r.gfxcard);
    if (std::getenv("TAVO_ITEST_KEEP"))
        std::printf("media in %s\n", media.path().c_str());

    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    std::string results;
    int matched_at = -1; // the first frame check that showed the whole pattern
    uint32_t seen[std::size(kSamples)] = {};
    unsigned frame_w = 0, frame_h = 0;
    for (int step = 0; step < 600 && results.empty(); step++) {
        fe->run_frames(30);
        const headless::Frame &f = fe->last_frame();
        if (matched_at < 0 && f.width >= 640 && f.height >= 480) {
            bool all = true;
            for (size_t i = 0; i < std::size(kSamples); i++) {
                seen[i] = f.at(unsigned(kSamples[i].x), unsigned(kSamples[i].y));
                all = all && shows(seen[i], kSamples[i].rgb, r.depth);
            }
            frame_w = f.width;
            frame_h = f.height;
            if (all)
                matched_at = step;
        }
        if (step % 4 == 3) {
            const std::vector<uint8_t> d = hdd_itest::read_file(disk);
            if (d.size() >= size_t(kResultSector) * 512 + kResultBytes) {
                const std::string text(d.begin() + kResultSector * 512, d.begin() + kResultSector * 512 + kResultBytes);
                if (text.rfind("TAVO results", 0) == 0 && text.find("TAVO end") != std::string::npos)
                    results = text.substr(0, text.find("TAVO end"));
            }
        }
    }
    fe->unload_game();
    if (std::getenv("TAVO_ITEST_KEEP"))
        std::printf("%s\n", results.c_str());
    for (size_t at = results.find("TAVO "); at != std::string::npos; at = results.find("TAVO ", at + 1))
        std::printf("%s\n", results.substr(at, results.find('\n', at) - at).c_str());
    ASSERT_FALSE(results.empty()) << "the guest wrote no findings (it stopped making progress once X started?)";
    EXPECT_NE(results.find("TAVO faults: 0"), std::string::npos) << results;
    const std::string driver_tag = std::string(r.driver) == "mga" ? "MGA(0): " : "VESA(0): ";
    EXPECT_NE(results.find(driver_tag), std::string::npos) << "the " << r.driver << " driver did not run\n" << results;
    EXPECT_NE(results.find("TAVO client " + std::to_string(r.depth) + " 640x480"), std::string::npos) << results;
    for (const Sample &s : kSamples) {
        char line[64];
        std::snprintf(line, sizeof(line), "TAVO pixel %d,%d=%x", s.x, s.y, unsigned(pixel_value(s.rgb, r.depth)));
        EXPECT_NE(results.find(line), std::string::npos) << "X's read-back: " << line << "\n" << results;
    }
    // The tick loop kept pace with the uptime while X ran.
    unsigned t0 = 0, t1 = 0;
    double u0 = 0, u1 = 0;
    const size_t at = results.find("TAVO ticks ");
    ASSERT_NE(at, std::string::npos) << results;
    ASSERT_EQ(std::sscanf(results.c_str() + at, "TAVO ticks %u %u uptime %lf %lf", &t0, &t1, &u0, &u1), 4) << results;
    EXPECT_GE(double(t1 - t0) + 2, (u1 - u0) * 0.8) << results.substr(at, 80);
    EXPECT_GE(matched_at, 0) << "the core's frame (" << frame_w << "x" << frame_h << ") never showed the pattern; last "
                             << std::hex << seen[0] << " " << seen[1] << " " << seen[2] << " " << seen[3] << " "
                             << seen[4] << " " << seen[5] << " " << seen[6];
}

INSTANTIATE_TEST_SUITE_P(Rows, LinuxXorg, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace
