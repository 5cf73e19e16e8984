// Typing at the DOS prompt through the frontend's keyboard callback, laid out over frames as a
// fast typist and RetroArch deliver it: a press and its release within one frame, two keys in a
// frame, the next key down before the last is up, Shift down in the same frame as its key. The
// prompt must show exactly the typed line, on the XT keyboard interface (the generic XT clone
// with GLaBIOS) and on the AT keyboard controller (a 430VX board with SeaBIOS and the Banshee).
#include <sstream>

#include "itest_support.h"
#include "screen_reader.h"

using headless::HeadlessFrontend;
using headless::KeyTiming;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kPrompt = "A:\\>";
constexpr uint64_t kBootFrames = 60 * 90;

struct TypingRow {
  const char *name;
  KeyTiming timing;
  const char *text;
};

KeyTiming timing(unsigned hold, unsigned gap, unsigned per_frame = 1, bool overlap = false) {
  KeyTiming t;
  t.hold = hold;
  t.gap = gap;
  t.per_frame = per_frame;
  t.overlap = overlap;
  return t;
}

const TypingRow kRows[] = {
    {"press and release within one frame", timing(0, 1),
     "rem the quick brown fox jumps over the lazy dog 0123456789"},
    {"two keys in one frame", timing(0, 0, 2), "rem abcdefghijklmnopqrstuvwxyz"},
    {"overlapping keys", timing(1, 0, 1, true), "rem abcdefghijklmnopqrstuvwxyz"},
    {"shifted characters, Shift in the key's frame", timing(0, 1), "rem a:B!@#$%^&*()_+{}~? QUICK"},
    {"a whole line in one frame", timing(0, 0, 64), "rem all at once 12345"},
    // 83 ms down and 83 ms apart: well inside the repeat delay, so nothing comes twice.
    {"keys held as a person holds them", timing(5, 5), "rem echo slow"},
};

struct Board {
  const char *name;
  const char *config;  // machine lines; the floppy lines are added
  const char *floppy;  // under the test data
  int drive_type;
};
const Board kBoards[] = {
    {"XtKeyboard", "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = cga\nmem_size = 640\n",
     "floppy/freedos-boot-360K.img", 1},
    {"AtKeyboard", "model = 430vx\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = banshee\nmem_size = 16384\n",
     "floppy/freedos-boot-1.4MB.img", 5},
};

// The text after the prompt on the last line that shows one, without the cursor.
std::string prompt_line(const std::string &screen) {
  std::istringstream in(screen);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find(kPrompt) != std::string::npos) last = line;
  const size_t p = last.find(kPrompt);
  if (p == std::string::npos) return "";
  last = last.substr(p + 4);
  while (!last.empty() && last.back() == ' ') last.pop_back();
  if (!last.empty() && last.back() == '_') last.pop_back();  // the cursor, when it shows
  while (!last.empty() && last.back() == ' ') last.pop_back();
  return last;
}

size_t prompts(const std::string &screen) {
  size_t n = 0;
  for (size_t p = screen.find(kPrompt); p != std::string::npos; p = screen.find(kPrompt, p + 1)) n++;
  return n;
}

class KeyboardTyping : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    const Board &b = GetParam();
    if (std::string(b.name) == "XtKeyboard") {
      if (!itest::place_xt_roms(sys.path())) GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
      if (!fs::exists(itest::testdata("fonts/mda.rom")))
        GTEST_SKIP() << "needs " << itest::testdata("fonts/mda.rom") << " for the screen reader";
    } else {
      const std::string why = itest::place_seabios_board(sys.path(), "430vx/55xwuq0e.bin", "seabios-pci-128k.bin");
      if (!why.empty()) GTEST_SKIP() << why;
      const std::string offer = itest::offers_board_with_banshee(sys.path(), "430vx");
      if (!offer.empty()) GTEST_SKIP() << offer;
    }
    const std::string src = itest::testdata(b.floppy);
    if (!fs::exists(src)) GTEST_SKIP() << "needs " << src;
    image = media / "boot.img";
    fs::copy_file(src, image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    config = media / "machine.cfg";
    itest::write_text(config, std::string(b.config) + "cpu_use_dynarec = 0\ndisc_a = " + image +
                                  "\ndisc_b = \ndrive_a_type = " + std::to_string(b.drive_type) +
                                  "\ndrive_b_type = 0\n");
  }

  TempDir sys, media;
  std::string image, config;
};

TEST_P(KeyboardTyping, PromptShowsExactlyTheTypedLine) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->has_screen_reader());
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  ASSERT_TRUE(fe->has_keyboard_callback());
  fe->run_frames(kBootFrames, kPrompt, 30);
  fe->run_frames(120);  // AUTOEXEC.BAT may still be running when the prompt first shows
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos) << fe->screen_text();

  for (const TypingRow &row : kRows) {
    SCOPED_TRACE(row.name);
    const uint64_t end = fe->type_text(fe->frame_count() + 2, row.text, row.timing);
    fe->run_frames(end - fe->frame_count() + 60);
    EXPECT_EQ(prompt_line(fe->screen_text()), row.text) << fe->screen_text();
    // Enter runs the line (a remark) and brings the next prompt.
    const size_t before = prompts(fe->screen_text());
    fe->type_text(fe->frame_count() + 2, "\n", timing(0, 1));
    fe->run_frames(60);
    for (int i = 0; i < 20 && prompts(fe->screen_text()) <= before; i++) fe->run_frames(30);
    EXPECT_EQ(prompt_line(fe->screen_text()), "") << "no fresh prompt after Enter:\n" << fe->screen_text();
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, KeyboardTyping, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.name); });

}  // namespace
