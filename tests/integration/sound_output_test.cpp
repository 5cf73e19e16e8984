// The core hands the frontend 48 kHz stereo audio at the emulated rate, silent at 0 (so a pause
// of the frontend, which plays 0, makes no click), and the POST beep of the XT clone with
// GLaBIOS reaches it as a square wave; an idle DOS prompt stays at 0.
#include <algorithm>

#include "itest_support.h"
#include "screen_reader.h"

using itest::TempDir;

namespace {

constexpr uint64_t kFrames = 60 * 4; // 4 emulated seconds: the beep comes after about 2

class SoundOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path()))
      GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    config = media / "xt.cfg";
    itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n"
                              "gfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                              "disc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n");
  }
  TempDir sys, media;
  std::string config;
};

TEST_F(SoundOutput, PostBeepReachesTheFrontend) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  if (!itest::machine_offered(*fe)) GTEST_SKIP() << "no machine for GLaBIOS";
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  ASSERT_EQ(fe->run_frames(kFrames), kFrames);

  // 48,000 frames per emulated second, less at most the blocks still being built.
  const uint64_t frames = fe->audio_frames();
  EXPECT_LE(frames, kFrames * 800);
  EXPECT_GE(frames, kFrames * 800 - 3 * 2400);
  const std::vector<int16_t> &a = fe->audio();
  ASSERT_EQ(a.size(), frames * 2);

  // 100 ms windows: the idle ones rest at 0; one or more swing.
  int idle = 0, beeping = 0;
  for (size_t w = 0; w + 9600 <= a.size(); w += 9600) {
    auto [lo, hi] = std::minmax_element(a.begin() + w, a.begin() + w + 9600);
    if (*hi - *lo < 64) {
      EXPECT_NEAR(*lo, 0, 2) << "window at frame " << w / 2;
      idle++;
      continue;
    }
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = w + 2; i < w + 9600; i += 2) {
      EXPECT_EQ(a[i], a[i + 1]) << "the speaker is the same on both sides";
      if ((a[i] < -2560) != (a[i - 2] < -2560)) {
        if (!crossings++) first = i;
        last = i;
      }
    }
    // A single step (a beep's edge) or an audible tone between 200 Hz and 4 kHz that swings over
    // most of the speaker's range. The tone's rate is taken between its first and last
    // crossing: a beep may start or end inside the window.
    if (crossings < 4) continue;
    const double hz = (crossings - 1) / 2.0 * 48000.0 / (double(last - first) / 2.0);
    EXPECT_GE(hz, 200.0) << "window at frame " << w / 2;
    EXPECT_LE(hz, 4000.0) << "window at frame " << w / 2;
    if (*hi - *lo > 4000) beeping++;
  }
  EXPECT_GT(idle, 10);
  EXPECT_GE(beeping, 1) << "no beep in " << frames << " frames";
}

// FreeDOS idle at its prompt for 5 s: the output's mean is 0 on both channels and it never
// moves (no offset that a pause would turn into a click).
TEST_F(SoundOutput, IdleDosPromptIsSilentAtZero) {
  const std::string floppy = itest::testdata("floppy/freedos-boot-360K.img");
  if (!std::filesystem::exists(floppy)) GTEST_SKIP() << "needs " << floppy;
  if (!std::filesystem::exists(itest::testdata("fonts/mda.rom")))
    GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom") << " for the screen reader";
  const std::string image = media / "boot.img";
  std::filesystem::copy_file(floppy, image);
  std::filesystem::permissions(image, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n"
                            "gfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                            "disc_a = " + image + "\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n");
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  if (!itest::machine_offered(*fe)) GTEST_SKIP() << "no machine for GLaBIOS";
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(60 * 90, "A:\\>", 30);
  ASSERT_NE(fe->screen_text().find("A:\\>"), std::string::npos) << fe->screen_text();
  fe->run_frames(120);
  const size_t from = fe->audio().size();
  fe->run_frames(60 * 5);
  const std::vector<int16_t> &a = fe->audio();
  ASSERT_GE(a.size() - from, size_t(5 * 48000 * 2 * 9 / 10));
  double sum[2] = {0, 0};
  int lo = 0, hi = 0;
  for (size_t i = from; i < a.size(); i++) {
    sum[i & 1] += a[i];
    lo = std::min<int>(lo, a[i]);
    hi = std::max<int>(hi, a[i]);
  }
  const double n = double(a.size() - from) / 2;
  EXPECT_NEAR(sum[0] / n, 0.0, 3.0) << "left";
  EXPECT_NEAR(sum[1] / n, 0.0, 3.0) << "right";
  EXPECT_LT(hi - lo, 8) << "the idle output moves between " << lo << " and " << hi;
}

}  // namespace
