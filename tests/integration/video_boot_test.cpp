// The generic XT clone with GLaBIOS shows its POST screen on the CGA, MDA and Hercules cards:
// the screen reader finds the sign-on text and the frame has the text mode's size.
#include "itest_support.h"
#include "media_files.h"
#include "screen_reader.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPostFrames = 60 * 20; // 20 emulated seconds
constexpr const char *kSignOn = "GLaBIOS";

// One row per card. The gfxcard string serves as the tavo_gfxcard option value, the "gfxcard" row
// of the configuration, the PNG's base name and the test name's suffix, so it has to suit all
// four.
struct CardCase {
  const char *gfxcard;
  unsigned width, height; // the frame of the card's 80 x 25 text mode
};

const CardCase kCards[] = {
    {"cga", 656, 208},      // 640 pixels and the border; 200 lines and 4 border rows above and below
    {"mda", 720, 350},      // 80 cells of 9 pixels, 25 rows of 14 lines
    {"hercules", 720, 350},
};

class VideoBoot : public ::testing::TestWithParam<CardCase> {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so both tests can rely on
  // the ROMs being placed, the card being offered and config being written.
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path()))
      GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    if (!fs::exists(itest::testdata("fonts/mda.rom")))
      GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom");
    const CardCase &c = GetParam();
    {
      // The ROMs must already be in sys here, since the offered machines depend on them. The block
      // closes the probe before a test opens its own frontend, and the option pointer is not used
      // beyond it.
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!itest::machine_offered(*probe))
        GTEST_SKIP() << "the core offers no machine for GLaBIOS as genxt/pcxt.rom yet";
      const headless::OptionDef *cards = probe->find_option("tavo_gfxcard");
      if (!cards || !cards->has_value(c.gfxcard)) GTEST_SKIP() << "the core offers no " << c.gfxcard;
    }
    config = media / "xt.cfg";
    // Starting from a std::string makes each + a string concatenation; two char pointers cannot be
    // added. Both disc rows stay empty, as the sign-on appears without a boot disk.
    itest::write_text(config, std::string("model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n") +
                                  "gfxcard = " + c.gfxcard + "\nmem_size = 640\ncpu_use_dynarec = 0\n" +
                                  "disc_a = \ndisc_b = \ndrive_a_type = 0\ndrive_b_type = 0\n");
  }

  TempDir sys, media;
  std::string config;
};

TEST_P(VideoBoot, PostScreenShowsTheSignOn) {
  const CardCase &c = GetParam();
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(kPostFrames, kSignOn);
  // Searching the text again turns a wait that ran out into a failure that prints the screen.
  std::string screen = fe->screen_text();
  EXPECT_NE(screen.find(kSignOn), std::string::npos) << "screen:\n" << screen;

  // No frames run after this point, so the size checks and the PNG describe the same picture.
  const headless::Frame &frame = fe->last_frame();
  EXPECT_EQ(frame.width, c.width);
  EXPECT_EQ(frame.height, c.height);

  std::string png = media / (std::string(c.gfxcard) + ".png"), err;
  ASSERT_TRUE(headless::write_png(png, frame, err)) << err;
  headless::Frame back;
  ASSERT_TRUE(headless::read_png(png, back, err)) << err;
  EXPECT_EQ(back.width, c.width);
  EXPECT_EQ(back.height, c.height);
}

// Drives the same machine through the command-line tool as a separate run, judged only by its exit
// status, printed screen and screenshot.
TEST_P(VideoBoot, ToolWaitsForTheSignOnAndPrintsTheScreen) {
  std::string png = media / "post.png";
  itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + sys.path() +
                                         "' --frames " + std::to_string(kPostFrames) + " --until-text '" +
                                         kSignOn + "' --print-screen --screenshot '" + png + "' '" +
                                         config + "'",
                                     media.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(kSignOn), std::string::npos) << r.out;
  headless::Frame shot;
  std::string err;
  ASSERT_TRUE(headless::read_png(png, shot, err)) << err;
  EXPECT_EQ(shot.width, GetParam().width);
  EXPECT_EQ(shot.height, GetParam().height);
}

// GoogleTest needs unique suffixes of letters, digits or underscores: "cga" gives
// Cards/VideoBoot.PostScreenShowsTheSignOn/cga. Three cards and two tests make six runs.
INSTANTIATE_TEST_SUITE_P(Cards, VideoBoot, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<CardCase> &i) { return std::string(i.param.gfxcard); });

}  // namespace
