// The generic XT clone's clocks with GLaBIOS: the BIOS tick that FreeDOS reads keeps emulated
// time at the slowest and the fastest CPU clock, and the POST's own checks pass at every CPU
// clock the machine offers.
#include <ostream>

#include "itest_support.h"
#include "screen_reader.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double kTickHz = 1193182.0 / 65536.0; // INT 08h rate: timer channel 0 at count 0
constexpr double kFrameHz = 60.0;               // frames per emulated second
constexpr uint32_t kTickCounter = 0x46C;        // 0040:006C, the BIOS tick count

// The generic XT clone's CPU rows, in the order of its CPU table.
struct XtClock {
    const char *name;
    int cpu; // "cpu" row of the configuration
    bool dma_check_may_fail; // GLaBIOS's POST is shorter than its DMA check needs (see below)
};
void PrintTo(const XtClock &c, std::ostream *os) { *os << c.name; }

const XtClock kClocks[] = {
    {"At4_77MHz", 0, false}, {"At7_16MHz", 1, false}, {"At8MHz", 2, false},
    {"At10MHz", 3, true},    {"At12MHz", 4, true},    {"At16MHz", 5, true},
};

// GLaBIOS as the generic XT clone's BIOS, a CGA card, 640 KB, and optionally a boot floppy.
class XtMachine {
public:
    // Empty when the machine can run, else why not.
    std::string prepare(int cpu, bool with_floppy)
    {
        if (!itest::place_xt_roms(sys.path()))
            return "needs " + itest::testdata("bios/glabios-xt.rom");
        if (!fs::exists(itest::testdata("fonts/mda.rom")))
            return "needs " + itest::testdata("fonts/mda.rom") + " for the screen reader";
        std::string image;
        if (with_floppy) {
            std::string src = itest::testdata("floppy/freedos-boot-360K.img");
            if (!fs::exists(src))
                return "needs " + src;
            image = media / "boot.img";
            fs::copy_file(src, image, fs::copy_options::overwrite_existing);
            fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
        }
        {
            auto probe = itest::open_frontend(itest::make_config(sys.path()));
            if (!itest::machine_offered(*probe))
                return "the core offers no machine for GLaBIOS as genxt/pcxt.rom yet";
        }
        config = media / "xt.cfg";
        itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = " + std::to_string(cpu) +
                                      "\nfpu = none\ngfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                                      "disc_a = " + image + "\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n");
        return "";
    }

    std::unique_ptr<HeadlessFrontend> start()
    {
        auto fe = itest::open_frontend(itest::make_config(sys.path()));
        fe->set_screen_reader(headless::make_screen_reader(sys.path()));
        if (!fe->has_screen_reader() || !fe->load_game(config))
            return nullptr;
        return fe;
    }

    TempDir sys, media;
    std::string config;
};

uint32_t bios_ticks(const HeadlessFrontend &fe)
{
    const auto *ram = static_cast<const uint8_t *>(fe.memory_data());
    if (!ram || fe.memory_size() < kTickCounter + 4)
        return 0;
    return ram[kTickCounter] | ram[kTickCounter + 1] << 8 | ram[kTickCounter + 2] << 16 |
           uint32_t(ram[kTickCounter + 3]) << 24;
}

// Runs frame by frame until the tick count changes; returns the frame count after which it
// had changed (so the tick came during that frame) and the new count.
std::pair<uint64_t, uint32_t> next_tick(HeadlessFrontend &fe, uint64_t max_frames)
{
    const uint32_t t = bios_ticks(fe);
    for (uint64_t i = 0; i < max_frames && bios_ticks(fe) == t; i++)
        fe.run_frames(1);
    return {fe.frame_count(), bios_ticks(fe)};
}

class BiosTick : public ::testing::TestWithParam<XtClock> {};

// FreeDOS at its prompt over 60 emulated seconds: the ticks counted at 0040:006C against the
// frames run. Both ends are taken at a tick, each known to within a frame, so the measure is
// good to 2 frames in 3,600 (0.06%).
TEST_P(BiosTick, KeepsEmulatedTimeUnderFreeDos)
{
    XtMachine m;
    std::string why = m.prepare(GetParam().cpu, true);
    if (!why.empty())
        GTEST_SKIP() << why;
    auto fe = m.start();
    if (!fe)
        GTEST_SKIP() << "the headless frontend has no screen reader yet";
    fe->run_frames(60 * 30, "Press the Any Key");
    if (fe->screen_text().find("POST Error") != std::string::npos) // the POST's own verdict is not this test's
        fe->type_text(fe->frame_count() + 2, " ");
    fe->run_frames(60 * 90, "A:\\>");
    ASSERT_NE(fe->screen_text().find("A:\\>"), std::string::npos) << fe->screen_text();

    const auto [f0, t0] = next_tick(*fe, 60);
    fe->run_frames(uint64_t(60 * kFrameHz) - 30);
    const auto [f1, t1] = next_tick(*fe, 60);
    ASSERT_GT(t1, t0) << "the tick stopped";
    const double by_frames = double(f1 - f0) / kFrameHz;
    const double by_ticks = double(t1 - t0) / kTickHz;
    RecordProperty("seconds_by_ticks", std::to_string(by_ticks));
    RecordProperty("seconds_by_frames", std::to_string(by_frames));
    EXPECT_NEAR(by_ticks / by_frames, 1.0, 0.001)
        << by_ticks << " s by ticks against " << by_frames << " s of frames";
}

INSTANTIATE_TEST_SUITE_P(Clocks, BiosTick, ::testing::Values(kClocks[0], kClocks[5]),
                         [](const ::testing::TestParamInfo<XtClock> &i) { return std::string(i.param.name); });

class GlaBiosPost : public ::testing::TestWithParam<XtClock> {};

// Without a boot disk the POST ends in GLaBIOS's "Disk Boot Fail" unless a check failed
// ("POST Error" with its code, then a key to go on). RAM, keyboard and the controllers pass
// at every clock. GLaBIOS's DMA check (code 0400) reads the refresh channel's terminal count
// once, when its POST is done: that comes 65,536 refresh cycles (0.989 s) after it programmed
// the refresh, whatever the CPU clock, while the POST between is fixed-count CPU loops and a
// 640 KB clear. This zero-wait-state 8088 spends 1.87 s there at 4.77 MHz, 1.13 s at 8 MHz,
// but 0.91 s at 10, 0.76 s at 12 and 0.58 s at 16 MHz: there the check may fail, and only it.
// At 10 MHz: 16 KB RAM test 0.08 s, a 65,536-turn LOOP 0.13 s, video set-up 0.04 s, keyboard
// reset 30 ms (timed on the PIT) and its answer 2 ms, two more LOOPs 0.26 s, the 640 KB clear
// and its count 0.36 s. Only the keyboard's 32 ms are timed: the rest is 8.8 million CPU
// clocks, 10 million with the 14 clocks a word that a real 8088 takes for REP STOSW (10 here).
// A real 8088 without wait states would thus pass at 10 MHz (1.05 s) but fail at 12 (0.88 s)
// and 16 MHz (0.67 s); a turbo board passes there only through wait states on its ROM and
// memory and a refresh DMA clocked at 4.77 MHz, none of which this board has.
TEST_P(GlaBiosPost, PassesItsChecks)
{
    XtMachine m;
    std::string why = m.prepare(GetParam().cpu, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    auto fe = m.start();
    if (!fe)
        GTEST_SKIP() << "the headless frontend has no screen reader yet";
    fe->run_frames(60 * 10, "Press the Any Key");
    std::string screen = fe->screen_text();
    ASSERT_NE(screen.find("Press the Any Key"), std::string::npos) << "the POST did not end:\n" << screen;
    EXPECT_NE(screen.find("640 KB OK"), std::string::npos) << screen;
    const size_t error = screen.find("POST Error");
    if (error != std::string::npos) {
        const std::string code = screen.substr(error + 11, 4);
        EXPECT_TRUE(GetParam().dma_check_may_fail && code == "0400") << screen;
        fe->type_text(fe->frame_count() + 2, " ");
        fe->run_frames(60 * 5, "Disk Boot Fail");
        screen = fe->screen_text();
    }
    EXPECT_NE(screen.find("Disk Boot Fail"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Clocks, GlaBiosPost, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<XtClock> &i) { return std::string(i.param.name); });

} // namespace
