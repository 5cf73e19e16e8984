// The SID of the Innovation SSI-2001 and the AY-3-8910 pair of the Mindscape Music Board play
// known tones under FreeDOS on the generic XT clone: programs of our own (tests/fixtures) run
// from AUTOEXEC.BAT, tavo-headless records the audio, and the WAV carries each tone at its
// programmed frequency, above a level floor. The SID program also reads OSC3 while voice 3
// runs a sawtooth, and ENV3 around a gate.
#include <regex>
#include <set>

#include "hdd_support.h"
#include "headless_cli.h"
#include "itest_support.h"
#include "sound/tone_analysis.h"

using hdd_itest::shell_output;
using hdd_itest::tool_available;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

inline std::string sound_fixture_dir() {
  const char *env = std::getenv("TAVO_SOUND_FIXTURE_DIR");
  if (env && *env) return env;
#ifdef TAVO_SOUND_FIXTURE_DIR
  return TAVO_SOUND_FIXTURE_DIR;
#else
  return "";
#endif
}

struct Tone {
  double freq;  // Hz, from the programmed register values and the chip clock
  int min_windows;  // quarter-second windows that must carry it
};

struct ChipCase {
  const char *name;
  const char *program;     // under the fixture directory
  const char *config;      // the card's configuration line
  const char *done;        // what the program prints at its end
  std::vector<Tone> tones;
};

const ChipCase kCases[] = {
    // Frequency register 18748 at 894,886.25 Hz: 18748 x 894886.25 / 2^24. Three seconds.
    {"Ssi2001", "sidtone.com", "ssi2001 = 1", "SID TONE DONE", {{18748 * 894886.25 / 16777216.0, 10}}},
    // Tone periods 149 and 99 at 2,386,364 Hz: clock / (16 x period). Two seconds each.
    {"MusicBoard", "mmbtone.com", "sndcard = mmb", "MMB TONE DONE",
     {{2386364.0 / (16 * 149), 6}, {2386364.0 / (16 * 99), 6}}},
};

constexpr double kLevelFloor = 1000.0;  // RMS of a tone window, 16-bit samples
constexpr size_t kWindow = 12000;       // frames: a quarter of a second

class SoundChips : public ::testing::TestWithParam<ChipCase> {
 protected:
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path())) GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    if (!fs::exists(itest::testdata("fonts/mda.rom")))
      GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom") << " for the screen reader";
    const std::string src = itest::testdata("floppy/freedos-boot-360K.img");
    if (!fs::exists(src)) GTEST_SKIP() << "needs " << src;
    if (!tool_available("mcopy")) GTEST_SKIP() << "needs mtools (mcopy)";
    program = sound_fixture_dir() + "/" + GetParam().program;
    if (sound_fixture_dir().empty() || !fs::exists(program))
      GTEST_SKIP() << "needs " << program << " (tests/fixtures, built with nasm)";
    {
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!itest::machine_offered(*probe)) GTEST_SKIP() << "no machine for GLaBIOS";
    }
    image = media / "boot.img";
    fs::copy_file(src, image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    const std::string name = fs::path(program).filename().string();
    const std::string bat = media / "autoexec.bat";
    itest::write_text(bat, "@ECHO OFF\r\n" + name.substr(0, name.size() - 4) + "\r\n");
    for (const auto &[from, to] : {std::pair{program, name}, std::pair{bat, std::string("AUTOEXEC.BAT")}}) {
      int st = 0;
      const std::string out =
          shell_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "' '" + from + "' ::" + to + " 2>&1", &st);
      ASSERT_EQ(st, 0) << out;
    }
    config = media / "xt.cfg";
    itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n"
                              "gfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                              "disc_a = " + image + "\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n" +
                              GetParam().config + "\n");
  }

  TempDir sys, media;
  std::string program, image, config;
};

TEST_P(SoundChips, ProgramPlaysItsTonesIntoTheWav) {
  const ChipCase &c = GetParam();
  const std::string wav = media / "out.wav";
  itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + sys.path() +
                                         "' --frames " + std::to_string(60 * 120) + " --until-text '" + c.done +
                                         "' --print-screen --audio '" + wav + "' '" + config + "'",
                                     media.path());
  if (r.status == headless::kExitUsage && r.err.find("screen reader") != std::string::npos)
    GTEST_SKIP() << "tavo-headless has no screen reader yet: " << r.err;
  ASSERT_EQ(r.status, headless::kExitOk) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);

  std::string bytes = itest::read_text(wav);
  unsigned channels = 0, rate = 0;
  const std::vector<int16_t> a = tone::read_wav(std::vector<uint8_t>(bytes.begin(), bytes.end()), &channels, &rate);
  ASSERT_EQ(channels, 2u);
  ASSERT_EQ(rate, 48000u);
  ASSERT_GT(a.size(), 2 * 48000u * 5);

  // Quarter-second windows: each tone fills enough of them on both sides, at its frequency
  // within 1 % and above the floor.
  std::vector<int> found(c.tones.size(), 0);
  for (size_t w = 0; w + 2 * kWindow <= a.size(); w += 2 * kWindow) {
    const tone::Measure l = tone::measure(a.data() + w, 2 * kWindow, 2, rate);
    const tone::Measure rt = tone::measure(a.data() + w + 1, 2 * kWindow, 2, rate);
    if (l.rms < kLevelFloor) continue;
    for (size_t t = 0; t < c.tones.size(); t++)
      if (std::abs(l.freq - c.tones[t].freq) < 0.01 * c.tones[t].freq &&
          std::abs(rt.freq - c.tones[t].freq) < 0.01 * c.tones[t].freq && std::abs(l.rms - rt.rms) < 0.05 * l.rms)
        found[t]++;
  }
  for (size_t t = 0; t < c.tones.size(); t++)
    EXPECT_GE(found[t], c.tones[t].min_windows) << c.tones[t].freq << " Hz";

  const std::string &screen = r.out;
  std::smatch m;
  if (std::string(c.name) == "Ssi2001") {
    // Eight OSC3 reads about 0.7 ms apart on a 437 Hz sawtooth: each one different.
    ASSERT_TRUE(std::regex_search(screen, m, std::regex("OSC3((?: [0-9A-F]{2}){8})"))) << screen;
    std::set<std::string> values;
    std::istringstream in(m[1].str());
    for (std::string v; in >> v;) values.insert(v);
    EXPECT_GE(values.size(), 7u) << m[0];
    // ENV3 at rest, then at the top of its attack.
    EXPECT_TRUE(std::regex_search(screen, std::regex("ENV3 00 FF"))) << screen;
  } else {
    // Register 1 keeps the 4 bits of the coarse tone period.
    EXPECT_TRUE(std::regex_search(screen, std::regex("REG1 0F"))) << screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, SoundChips, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChipCase> &i) { return std::string(i.param.name); });

}  // namespace
