// FreeDOS boots from a floppy image on the generic XT clone with GLaBIOS, answers at its
// prompt, and writes a copied file into the image.
#include <regex>

#include "hdd_support.h"
#include "headless_cli.h"
#include "itest_support.h"
#include "screen_reader.h"

using headless::HeadlessFrontend;
using hdd_itest::shell_output;
using hdd_itest::tool_available;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

// A ceiling of 5400 frames, not a fixed run: both users also pass the prompt as the text to wait
// for.
constexpr uint64_t kBootFrames = 60 * 90; // 90 emulated seconds
constexpr const char *kPrompt = "A:\\>";

struct BootCase {
  const char *name;
  const char *image;  // under the test data's floppy folder
  int drive_type;     // 1 360 KB, 4 720 KB
};

const BootCase kCases[] = {
    {"360 KB image in a 360 KB drive", "floppy/freedos-boot-360K.img", 1},
    {"720 KB image in a 720 KB drive", "floppy/freedos-boot-720K.img", 4},
};

// Each test gets fresh folders: sys for the ROMs and the core's data, media for the image copy and
// the configuration.
class FloppyBoot : public ::testing::TestWithParam<BootCase> {
 protected:
  // A skip here also keeps the test body from running. The ROMs are placed first because the probe
  // below can only offer machines whose ROMs are present.
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path()))
      GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    if (!fs::exists(itest::testdata("fonts/mda.rom")))
      GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom") << " for the screen reader";
    const BootCase &c = GetParam();
    if (!fs::exists(itest::testdata(c.image))) GTEST_SKIP() << "needs " << itest::testdata(c.image);
    {
      // The block closes this frontend before a test opens its own on the same data folder.
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!itest::machine_offered(*probe))
        GTEST_SKIP() << "the core offers no machine for GLaBIOS as genxt/pcxt.rom yet";
      if (!probe->find_option("tavo_gfxcard") || !probe->find_option("tavo_gfxcard")->has_value("cga"))
        GTEST_SKIP() << "the core offers no CGA card yet";
    }
    // A writable copy: the guest may write, and the test data stays untouched.
    image = media / "boot.img";
    fs::copy_file(itest::testdata(c.image), image);
    // Replaces the mode carried over from the source, which may be read-only.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    config = media / "xt.cfg";
    itest::write_text(config, "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\n"
                              "gfxcard = cga\nmem_size = 640\ncpu_use_dynarec = 0\n"
                              "disc_a = " + image + "\ndisc_b = \n" +
                              "drive_a_type = " + std::to_string(c.drive_type) +
                              "\ndrive_b_type = 0\n");
  }

  // A frontend with the screen reader, the configuration loaded and booted to the prompt.
  std::unique_ptr<HeadlessFrontend> boot() {
    // Returns null when there is no screen reader, and callers then skip. A prompt that never
    // appears is not reported here; callers look for it themselves.
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    if (!fe->has_screen_reader()) return nullptr;
    // An ASSERT would not compile here, since it returns without a value.
    EXPECT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kBootFrames, kPrompt);
    fe->run_frames(120); // the prompt first shows while AUTOEXEC.BAT still runs
    return fe;
  }

  // Counts prompts anywhere on the screen, including those followed by a typed command: "A:\>dir"
  // above an empty "A:\>" gives 2.
  static size_t prompts(const std::string &screen) {
    size_t n = 0;
    for (size_t p = screen.find(kPrompt); p != std::string::npos; p = screen.find(kPrompt, p + 1)) n++;
    return n;
  }

  // Types a command line and runs until the next prompt shows (at most 30 emulated seconds).
  static bool command(HeadlessFrontend &fe, const std::string &line) {
    // Taken before typing, so that the old prompt cannot pass for the new one.
    size_t before = prompts(fe.screen_text());
    fe.type_text(fe.frame_count() + 2, line + "\n");
    for (int i = 0; i < 60; i++) {
      fe.run_frames(30);
      std::string screen = fe.screen_text();
      // Needs both the typed line and one more prompt than before on the same screen, so it suits
      // commands whose output does not scroll these away. Otherwise it returns false after 60 * 30
      // = 1800 frames.
      if (screen.find(line) != std::string::npos && prompts(screen) > before) return true;
    }
    return false;
  }

  TempDir sys, media;
  std::string image, config;
};

TEST_P(FloppyBoot, ToolReachesTheDosPrompt) {
  itest::ToolRun r = itest::run_tool("--core '" + itest::core_path() + "' --system '" + sys.path() +
                                         "' --frames " + std::to_string(kBootFrames) +
                                         " --until-text 'A:\\>' '" + config + "'",
                                     media.path());
  // Only a usage error that names the screen reader skips; any other usage error fails the status
  // check below.
  if (r.status == headless::kExitUsage && r.err.find("screen reader") != std::string::npos)
    GTEST_SKIP() << "tavo-headless has no screen reader yet: " << r.err;
  EXPECT_EQ(r.status, headless::kExitOk) << r.err << r.out;
}

TEST_P(FloppyBoot, DirListsTheSystemFiles) {
  auto fe = boot();
  if (!fe) GTEST_SKIP() << "the headless frontend has no screen reader yet";
  std::string screen = fe->screen_text();
  ASSERT_NE(screen.find(kPrompt), std::string::npos) << "no prompt after boot:\n" << screen;
  ASSERT_TRUE(command(*fe, "dir")) << fe->screen_text();
  screen = fe->screen_text();
  // DIR pads names into columns, so the number of spaces before the extension is left open.
  EXPECT_TRUE(std::regex_search(screen, std::regex("KERNEL +SYS"))) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("COMMAND +COM"))) << screen;
}

TEST_P(FloppyBoot, CopiedFileLandsInTheImage) {
  // mtype, used below, comes with mtools too, so finding mdir is enough.
  if (!tool_available("mdir") || !tool_available("fsck.fat"))
    GTEST_SKIP() << "needs mtools (mdir) and dosfstools (fsck.fat)";
  auto fe = boot();
  if (!fe) GTEST_SKIP() << "the headless frontend has no screen reader yet";
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos) << fe->screen_text();
  ASSERT_TRUE(command(*fe, "copy autoexec.bat test.txt")) << fe->screen_text();
  fe->run_frames(60);
  // The machine is unloaded and the frontend destroyed before host tools open the image, so that
  // they read the file in its final state.
  fe->unload_game();
  fe.reset();

  int status = -1;
  // The variable turns off mtools' own consistency checks on the disk, which could refuse the
  // image; fsck.fat judges the file system below.
  std::string listing = shell_output("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' ::", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_TRUE(std::regex_search(listing, std::regex("TEST +TXT"))) << listing;
  // With -n nothing is repaired, so damage left by the guest shows in the exit status.
  std::string fsck = shell_output("fsck.fat -n '" + image + "'", &status);
  EXPECT_EQ(status, 0) << fsck;
  std::string copied = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::TEST.TXT");
  std::string original = shell_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' ::AUTOEXEC.BAT");
  EXPECT_EQ(copied, original);
}

INSTANTIATE_TEST_SUITE_P(Images, FloppyBoot, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BootCase> &i) {
                           // Test names allow no spaces, which rules out the case's own name. They
                           // must also be unique: a third case would need its own branch here.
                           return std::string(i.param.drive_type == 1 ? "Drive360K" : "Drive720K");
                         });

}  // namespace
