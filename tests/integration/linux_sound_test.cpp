// Linux's own sound drivers play a tone through the emulated sound cards: Debian's i386 kernel
// boots from GRUB on an IDE disk with an initramfs that carries the ALSA modules of one card and
// the OSS emulation. The init script loads them, raises the master and PCM volumes through the
// OSS mixer (ALSA's drivers start with them at zero), writes two seconds of a 1 kHz square wave
// as raw PCM to /dev/dsp in the OSS default format (8 kHz, unsigned 8-bit, mono) and sums up
// what the driver found. The test checks that summary on the screen and the tone in the audio
// the core hands the frontend: its frequency, level and length. Under QEMU (-device sb16, the
// same kernel and initramfs) the Sound Blaster 16 gives the same summary, four interrupts
// included, and its WAV capture carries the tone for 2.0 s.
//
// The mixer call is a few lines of C built here for i386 with the host's gcc (-m32, no C
// library); the cards with a mixer skip without it.
//
// The ISA cards sit on the 440BX board, the AudioPCI on the 430HX one. SeaBIOS, built for another
// chipset, routes no PCI interrupt on these boards and offers no routing table, so the init
// script does for the AudioPCI what the board's own BIOS would (kRouteSlotA). The CI run takes
// the Sound Blaster 16 and the AudioPCI on the recompiler (about 25 s of CPU each; the ASan build
// only the AudioPCI); TAVO_LINUX_ALL=1 adds the Sound Blaster 2.0 and Pro and the Windows Sound
// System. The Gravis UltraSound is an extra device beside no sound card, under snd-gusclassic;
// it is in the CI run too. A second test plays an FM note on the Sound Blaster 16's OPL3
// (LinuxFm, below), with TAVO_LINUX_ALL=1.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "linux_itest.h"
#include "sound/tone_analysis.h"

using itest::TempDir;
namespace fs = std::filesystem;
using namespace linux_itest;

namespace {

constexpr const char *kDone = "TAVO done";


// One card: the core's card, the board, the driver's modules (in load order, each after those
// it depends on; the last one is the driver, which takes the options), the name under which the
// driver takes its interrupt, what /proc/asound/cards shows, and whether it has a mixer.
struct Card {
    const char *name;
    const char *sndcard;
    const Machine *machine;
    std::vector<Module> modules;
    const char *options;
    const char *irq_name;
    const char *card_text;
    const char *setup; // shell lines before the modules load
    bool mixer;
    int ci; // the default run: 0 never, 1 the optimised build, 2 the ASan build too
    const char *machine_cfg = ""; // further machine file lines
};

const std::vector<Module> kAlsa = {
    {"sound", "soundcore"},      {"sound/core", "snd"},          {"sound/core", "snd-timer"},
    {"sound/core", "snd-pcm"},   {"sound/core/oss", "snd-mixer-oss"}, {"sound/core/oss", "snd-pcm-oss"},
    {"sound/core", "snd-seq-device"}, {"sound/core", "snd-rawmidi"}, {"sound/core", "snd-hwdep"},
};

std::vector<Module> with_alsa(std::vector<Module> card)
{
    std::vector<Module> all = kAlsa;
    all.insert(all.end(), card.begin(), card.end());
    return all;
}

// What the board's own BIOS does and SeaBIOS leaves out: on the 430HX board the card in the slot at
// device 0Ah has its INTA on the PIIX3's PIRQC (route register 62h of device 07h); route it to
// IRQ 11, write that to the card's interrupt line and let the kernel read the card afresh.
const char kRouteSlotA[] = R"sh(pci=/sys/bus/pci/devices/0000:00
printf '\013' | dd of=$pci:07.0/config bs=1 seek=98 conv=notrunc 2>/dev/null
printf '\013' | dd of=$pci:0a.0/config bs=1 seek=60 conv=notrunc 2>/dev/null
echo 1 > $pci:0a.0/remove
echo 1 > /sys/bus/pci/rescan
)sh";

const Module kOpl3 = {"sound/drivers/opl3", "snd-opl3-lib"}, kSbCommon = {"sound/isa/sb", "snd-sb-common"};
const std::vector<Module> kSb8 = with_alsa({kOpl3, kSbCommon, {"sound/isa/sb", "snd-sb8-dsp"}, {"sound/isa/sb", "snd-sb8"}});

const Card kCards[] = {
    {"Sb16", "sb16", &kGa686bx,
     with_alsa({kOpl3, kSbCommon, {"sound/drivers/mpu401", "snd-mpu401-uart"}, {"sound/isa/sb", "snd-sb16-dsp"},
                {"sound/isa/sb", "snd-sb16-csp"}, {"sound/isa/sb", "snd-sb16"}}),
     "isapnp=0 port=0x220 irq=5 dma8=1 dma16=5 mpu_port=0x330 fm_port=0x388", "SoundBlaster",
     "SB16 - Sound Blaster 16", "", true, 1},
    {"AudioPci", "sbpci128", &kP55t2p4,
     with_alsa({{"drivers/input/gameport", "gameport"}, {"sound", "ac97_bus"}, {"sound/pci/ac97", "snd-ac97-codec"},
                {"sound/pci", "snd-ens1371"}}),
     "", "snd_ens1371", "ENS1371 - Ensoniq AudioPCI", kRouteSlotA, true, 2},
    {"Sb20", "sb2.0", &kGa686bx, kSb8, "port=0x220 irq=7 dma8=1", "SoundBlaster", "SB8 - Sound Blaster 2.0", "", false, 0},
    {"SbPro2", "sbprov2", &kGa686bx, kSb8, "port=0x220 irq=7 dma8=1", "SoundBlaster", "SB Pro - Sound Blaster Pro", "", true, 0},
    {"WindowsSoundSystem", "wss", &kGa686bx,
     with_alsa({{"sound/isa/wss", "snd-wss-lib"}, {"sound/isa/ad1848", "snd-ad1848"}}), "port=0x534 irq=7 dma1=3",
     "WSS", "AD1848 - ", "", true, 0},
    // The UltraSound sits beside the configured card (none here) on its fixed ports at 240h.
    {"GravisUltraSound", "none", &kGa686bx,
     with_alsa({{"sound/isa/gus", "snd-gus-lib"}, {"sound/isa/gus", "snd-gusclassic"}}),
     "port=0x240 irq=5 dma1=1 dma2=3", "GUS", "GUS - Gravis UltraSound", "", true, 1, "gus = 1\n"},
};

// Sets the OSS mixer's master volume and PCM volume to 100; the exit status has bit 0 set when
// the master volume failed, bit 1 when the PCM volume did.
const char kMixerSource[] = R"c(
static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
void _start(void)
{
    int master = 100 | 100 << 8, pcm = 100 | 100 << 8;
    long fd = sys3(5, (long)"/dev/mixer", 2, 0);
    long st = (sys3(54, fd, 0xC0044D00, (long)&master) < 0) | (sys3(54, fd, 0xC0044D04, (long)&pcm) < 0) << 1;
    for (;;)
        sys3(1, st, 0, 0);
}
)c";

// A second of the tone: 1 kHz at 8 kHz, four samples high (C0h) and four low (40h), 8192 bytes.
const char kInit[] = LINUX_INIT_PROLOGUE R"init(SETUP
for m in MODULES; do
  case $m in
  DRIVER) insmod /lib/$m.ko OPTIONS || echo "TAVO insmod $m failed";;
  *) insmod /lib/$m.ko || echo "TAVO insmod $m failed";;
  esac
done
p='\300\300\300\300\100\100\100\100'
printf "$p$p$p$p$p$p$p$p" > /tmp/t
for i in 1 2 3 4 5 6 7; do cat /tmp/t /tmp/t > /tmp/u; mv /tmp/u /tmp/t; done
echo "TAVO card:$(head -n 1 /proc/asound/cards | tr -s ' ')"
echo "TAVO dsp: $(ls /dev/dsp)"
[ -x /bin/mix ] && { /bin/mix; echo "TAVO mixer $?"; }
echo "TAVO play $(wc -c < /tmp/t)"
cat /tmp/t /tmp/t > /dev/dsp
echo "TAVO played $?"
echo "TAVO irqs: $(awk '/IRQNAME/ { print $2 }' /proc/interrupts)"
dmesg | grep -E 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic|snd|sound|timeout' | tail -n 5 | cut -c1-79
echo "TAVO faults: $(dmesg | grep -cE 'Oops|BUG:|WARNING:|general protection|invalid opcode|panic|timeout|probe of .* failed')"
echo "TAVO done"
exec sh
)init";

constexpr uint64_t kFrames = 60 * 120;

class LinuxSound : public ::testing::TestWithParam<Card> {
protected:
    void SetUp() override
    {
        const Card &c = GetParam();
        std::string why = prepare_run(c.ci, files, sys.path(), *c.machine, "linux");
        if (why.empty() && c.mixer)
            why = build_mixer();
        if (!why.empty())
            GTEST_SKIP() << why;
        auto probe = itest::open_frontend(itest::make_config(sys.path()));
        const headless::OptionDef *s = probe->find_option("tavo_sndcard");
        if (!s || !s->has_value(c.sndcard))
            GTEST_SKIP() << "the core offers no " << c.sndcard;
    }

    std::string build_mixer()
    {
        return build_i386_program(media.path(), "mix", kMixerSource, "the mixer call", &mixer);
    }

    TempDir sys, media;
    LinuxFiles files;
    std::string mixer;
};

// The 100 ms windows of 48 kHz stereo audio whose left channel carries freq (within tol, at
// least min_rms); in each, the right channel must carry the same tone at the same level.
int count_tone_windows(const std::vector<int16_t> &audio, double freq, double tol, double min_rms)
{
    constexpr size_t kWindow = 4800;
    int windows = 0;
    for (size_t w = 0; w + 2 * kWindow <= audio.size(); w += 2 * kWindow) {
        const tone::Measure l = tone::measure(audio.data() + w, 2 * kWindow, 2, 48000.0);
        const tone::Measure r = tone::measure(audio.data() + w + 1, 2 * kWindow - 1, 2, 48000.0);
        if (std::abs(l.freq - freq) > tol || l.rms < min_rms)
            continue;
        windows++;
        EXPECT_NEAR(r.freq, freq, tol) << "window at frame " << w / 2;
        EXPECT_NEAR(r.rms, l.rms, l.rms / 4) << "window at frame " << w / 2;
    }
    return windows;
}

TEST_P(LinuxSound, PlaysATone)
{
    const Card &c = GetParam();
    std::string init = kInit;
    init.replace(init.find("DRIVER"), 6, c.modules.back().name);
    init.replace(init.find("OPTIONS"), 7, c.options);
    init.replace(init.find("IRQNAME"), 7, c.irq_name);
    init.replace(init.find("SETUP"), 5, c.setup);
    std::vector<ExtraFile> extra;
    if (!mixer.empty())
        extra.push_back({"bin/mix", mixer});
    const std::string initrd = media / "initrd.gz", disk = media / "linux.img";
    ASSERT_EQ(make_initramfs(initrd, files, c.modules, init, extra), "");
    ASSERT_EQ(make_grub_disk(disk, media.path(), files.vmlinuz, initrd,
                             "console=tty0 nokaslr cryptomgr.notests"),
              "");
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, *c.machine, disk, std::string("sndcard = ") + c.sndcard + "\n" + c.machine_cfg);
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames, kDone);
    fe->run_frames(30);
    const std::string screen = fe->screen_text();
    const std::vector<int16_t> audio = fe->audio();
    fe->unload_game();
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;
    EXPECT_EQ(screen.find("TAVO insmod"), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string("TAVO card: 0 [")), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.card_text), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO dsp: /dev/dsp"), std::string::npos) << screen;
    if (c.mixer) {
        EXPECT_NE(screen.find("TAVO mixer 0"), std::string::npos) << screen;
    }
    EXPECT_NE(screen.find("TAVO play 8192"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO played 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO faults: 0"), std::string::npos) << screen;
    const size_t irqs_at = screen.find("TAVO irqs: ");
    ASSERT_NE(irqs_at, std::string::npos) << screen;
    EXPECT_GE(std::atoi(screen.c_str() + irqs_at + 11), 4) << "the driver saw too few interrupts\n" << screen;

    // 100 ms windows that carry the tone at 1 kHz on both sides, above a level floor.
    const int tone_windows = count_tone_windows(audio, 1000.0, 10.0, 1000.0);
    // Two seconds of the tone: 20 windows, and the two it starts and ends in.
    EXPECT_GE(tone_windows, 18) << screen;
    EXPECT_LE(tone_windows, 22) << screen;
}

INSTANTIATE_TEST_SUITE_P(Cards, LinuxSound, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<Card> &i) { return std::string(i.param.name); });

// An FM note on the Sound Blaster 16's OPL3 after ALSA's driver has set the card up. The driver
// leaves the chip in OPL3 mode and its mixer init sets the synth level (34h/35h) to zero, as it
// does master and PCM: on the card as here the OPL3 is then silent until the level is raised. A
// program of ours raises it through the OSS mixer, takes the ports with ioperm, checks the
// chip's timer 1 as a driver's probe does (status C0h), and plays 440 Hz on channel 0 for two
// seconds, routed to both outputs as OPL3 mode requires (register C0h bits 4 and 5). Its exit
// status: bit 0 ioperm refused, bit 1 the synth level refused, bit 2 the timer did not answer.
const char kFmSource[] = R"c(
static long sys3(long n, long a, long b, long c)
{
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}
static void outb(unsigned char v, unsigned short port) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
static unsigned char inb(unsigned short port)
{
    unsigned char v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static void opl(int reg, int val)
{
    outb(reg, 0x388);
    for (int i = 0; i < 6; i++)
        inb(0x388);
    outb(val, 0x389);
    for (int i = 0; i < 35; i++)
        inb(0x388);
}
void _start(void)
{
    static const unsigned char regs[][2] = {
        {0x20, 0x21}, {0x40, 0x3F}, {0x60, 0xF0}, {0x80, 0x07}, /* modulator: silent */
        {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x07}, /* carrier: full level, sustained */
        {0xC0, 0x30}, {0xA0, 0x44}, {0xB0, 0x32},               /* both outputs; F-number 244h, block 4, key on */
    };
    int synth = 100 | 100 << 8;
    long mixer = sys3(5, (long)"/dev/mixer", 2, 0);
    long st = (sys3(101, 0x388, 4, 1) != 0) | (sys3(54, mixer, 0xC0044D03, (long)&synth) < 0) << 1;
    if (!(st & 1)) {
        opl(0x04, 0x60);
        opl(0x04, 0x80);
        opl(0x02, 0xFF);
        opl(0x04, 0x21);
        for (int i = 0; i < 2000; i++) /* about 2 ms: timer 1 runs out after 80 us */
            inb(0x388);
        if ((inb(0x388) & 0xE0) != 0xC0)
            st |= 4;
        opl(0x04, 0x60);
        opl(0x04, 0x80);
        for (unsigned i = 0; i < sizeof regs / sizeof regs[0]; i++)
            opl(regs[i][0], regs[i][1]);
        long ts[2] = {2, 0};
        sys3(162, (long)ts, 0, 0);
        opl(0xB0, 0x12);
    }
    for (;;)
        sys3(1, st, 0, 0);
}
)c";

const char kFmInit[] = LINUX_INIT_PROLOGUE R"init(for m in MODULES; do
  case $m in
  snd-sb16) insmod /lib/$m.ko OPTIONS || echo "TAVO insmod $m failed";;
  *) insmod /lib/$m.ko || echo "TAVO insmod $m failed";;
  esac
done
echo "TAVO card:$(head -n 1 /proc/asound/cards | tr -s ' ')"
echo "TAVO fm: $(grep -c OPL3 /proc/asound/hwdep)"
/bin/mix; echo "TAVO mixer $?"
echo "TAVO note"
/bin/fm; echo "TAVO fm played $?"
echo "TAVO done"
exec sh
)init";

class LinuxFm : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = prepare_run(0, files, sys.path(), *kCards[0].machine, "linux");
        if (why.empty())
            why = build_i386_program(media.path(), "mix", kMixerSource, "the mixer call", &mixer);
        if (why.empty())
            why = build_i386_program(media.path(), "fm", kFmSource, "the FM note", &fm);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    TempDir sys, media;
    LinuxFiles files;
    std::string mixer, fm;
};

TEST_F(LinuxFm, Sb16Opl3PlaysANote)
{
    const Card &c = kCards[0];
    std::string init = kFmInit;
    init.replace(init.find("OPTIONS"), 7, c.options);
    const std::string initrd = media / "initrd.gz", disk = media / "linux.img";
    ASSERT_EQ(make_initramfs(initrd, files, c.modules, init, {{"bin/mix", mixer}, {"bin/fm", fm}}), "");
    ASSERT_EQ(make_grub_disk(disk, media.path(), files.vmlinuz, initrd, "console=tty0 nokaslr cryptomgr.notests"),
              "");
    const std::string config = media / "linux.cfg";
    write_machine_cfg(config, *c.machine, disk, std::string("sndcard = ") + c.sndcard + "\n");
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    ASSERT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kFrames, kDone);
    fe->run_frames(30);
    const std::string screen = fe->screen_text();
    const std::vector<int16_t> audio = fe->audio();
    fe->unload_game();
    ASSERT_NE(screen.find(kDone), std::string::npos) << "the init script did not finish; screen:\n" << screen;
    EXPECT_EQ(screen.find("TAVO insmod"), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.card_text), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO fm: 1"), std::string::npos) << "the driver found no OPL3\n" << screen;
    EXPECT_NE(screen.find("TAVO mixer 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TAVO fm played 0"), std::string::npos) << screen;

    // 100 ms windows carrying 440 Hz on both sides; the note lasts two seconds.
    const int tone_windows = count_tone_windows(audio, 440.0, 5.0, 500.0);
    EXPECT_GE(tone_windows, 18) << screen;
    EXPECT_LE(tone_windows, 22) << screen;
}

} // namespace
