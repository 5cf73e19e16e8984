// Graphics modes through the VGA BIOS on the plain VGA card: DOS programs of our own, copied onto
// the FreeDOS floppy, set mode 13h and draw bars of known palette colours, and set mode 12h and
// draw the sixteen colours through the planes; the frames (and their PNGs) show them.
#include "headless_cli.h"
#include "media_files.h"
#include "vga_itest.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;
using namespace vga_itest;

namespace {

constexpr uint64_t kBootFrames = 60 * 120;

// The BIOS's default colours 0-15 (6-bit DAC values times 4).
constexpr uint32_t kColours[16] = {0x000000, 0x0000A8, 0x00A800, 0x00A8A8, 0xA80000, 0xA800A8, 0xA85400, 0xA8A8A8,
                                   0x545454, 0x5454FC, 0x54FC54, 0x54FCFC, 0xFC5454, 0xFC54FC, 0xFCFC54, 0xFCFCFC};

class VgaModes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!place_vga_bios(sys.path()))
      GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures, built with nasm and console-setup-linux)";
    if (!itest::place_xt_roms(sys.path())) GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    const std::string src = itest::testdata("floppy/freedos-boot-360K.img");
    if (!fs::exists(src)) GTEST_SKIP() << "needs " << src;
    if (!tool_available("mcopy")) GTEST_SKIP() << "needs mtools (mcopy)";
    for (const char *prog : {"mode13.com", "mode12.com"})
      if (!fs::exists(fixture_dir() + "/" + prog)) GTEST_SKIP() << "needs " << fixture_dir() << "/" << prog;
    {
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!offers(*probe, "tavo_model", "genxt")) GTEST_SKIP() << "the core offers no generic XT clone";
      if (!offers(*probe, "tavo_gfxcard", "vga")) GTEST_SKIP() << "the core offers no VGA card";
    }
    image = media / "boot.img";
    fs::copy_file(src, image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    for (const char *prog : {"mode13.com", "mode12.com"}) {
      std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "' '" + fixture_dir() + "/" + prog + "' ::" + prog;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    config = media / "xt.cfg";
    itest::write_text(config, xt_config(image));
  }

  std::unique_ptr<HeadlessFrontend> boot() {
    auto fe = itest::open_frontend(itest::make_config(sys.path()));
    fe->set_screen_reader(headless::make_screen_reader(sys.path()));
    EXPECT_TRUE(fe->load_game(config)) << fe->error();
    fe->run_frames(kBootFrames, kPrompt);
    fe->run_frames(120);
    return fe;
  }

  // Starts a program and runs until the frame has the given size (at most 20 emulated seconds).
  static bool run_program(HeadlessFrontend &fe, const std::string &name, unsigned w, unsigned h) {
    fe.type_text(fe.frame_count() + 2, name + "\n");
    for (int i = 0; i < 40; i++) {
      fe.run_frames(30);
      if (fe.last_frame().width == w && fe.last_frame().height == h) {
        fe.run_frames(60);  // the drawing finishes
        return true;
      }
    }
    return false;
  }

  void check_png(const headless::Frame &frame, const std::string &name) {
    std::string png = media / name, err;
    ASSERT_TRUE(headless::write_png(png, frame, err)) << err;
    headless::Frame back;
    ASSERT_TRUE(headless::read_png(png, back, err)) << err;
    EXPECT_EQ(back.width, frame.width);
    EXPECT_EQ(back.height, frame.height);
    EXPECT_EQ(back.pixels, frame.pixels);
  }

  TempDir sys, media;
  std::string image, config;
};

TEST_F(VgaModes, Mode13hBarsOfKnownColours) {
  auto fe = boot();
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos) << fe->screen_text();
  // 320 x 200 with every pixel doubled in both directions.
  ASSERT_TRUE(run_program(*fe, "mode13", 640, 400)) << fe->last_frame().width << "x" << fe->last_frame().height;
  const headless::Frame &f = fe->last_frame();
  const int bars[8] = {1, 2, 4, 9, 10, 12, 14, 15};
  for (int k = 0; k < 8; k++)
    for (unsigned y : {0u, 200u, 399u}) {
      EXPECT_EQ(f.at(unsigned(k * 80 + 1), y) & 0xFFFFFF, kColours[bars[k]]) << "bar " << k << " line " << y;
      EXPECT_EQ(f.at(unsigned(k * 80 + 78), y) & 0xFFFFFF, kColours[bars[k]]) << "bar " << k << " line " << y;
    }
  check_png(f, "mode13.png");
  fe->type_text(fe->frame_count() + 2, " ");  // back to text mode and the prompt
  fe->run_frames(240, kPrompt);
  EXPECT_EQ(fe->last_frame().width, 720u);
}

TEST_F(VgaModes, Mode12hSixteenColourPlanes) {
  auto fe = boot();
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos) << fe->screen_text();
  ASSERT_TRUE(run_program(*fe, "mode12", 640, 480)) << fe->last_frame().width << "x" << fe->last_frame().height;
  const headless::Frame &f = fe->last_frame();
  for (int c = 0; c < 16; c++)
    for (unsigned x : {0u, 320u, 639u})
      EXPECT_EQ(f.at(x, unsigned(c * 30 + 15)) & 0xFFFFFF, kColours[c]) << "band " << c << " column " << x;
  check_png(f, "mode12.png");
}

uint64_t hash_frame(const headless::Frame &f) {
  uint64_t h = 0xCBF29CE484222325ull ^ (uint64_t(f.width) << 32 | f.height);
  for (uint32_t p : f.pixels) h = (h ^ p) * 0x100000001B3ull;
  return h;
}

// Frames the frontend does not copy run with video off (tavo-headless copies only the last frame
// of a run): the frame it then gets is the one a frontend copying every frame has at that point.
// From one state with the same keys: a run one frame at a time, and runs of 1 to 7 frames, in
// text mode, into mode 13h and back.
TEST_F(VgaModes, FramesAfterVideoOffAreThoseOfEveryFrameShown) {
  auto fe = boot();
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos) << fe->screen_text();
  std::vector<uint8_t> start;
  ASSERT_TRUE(fe->serialize(start));
  constexpr uint64_t kFrames = 1500;
  // The hash and width of the frame after each frame run, for the steps given.
  auto run = [&](const std::vector<uint64_t> &steps, std::vector<std::pair<uint64_t, unsigned>> &out) {
    ASSERT_TRUE(fe->unserialize(start));
    const uint64_t base = fe->frame_count();
    fe->type_text(base + 10, "mode13\n");
    fe->type_text(base + 1000, " ");
    out.assign(kFrames, {0, 0});
    for (uint64_t done = 0, i = 0; done < kFrames; i++) {
      const uint64_t n = std::min(steps[i % steps.size()], kFrames - done);
      fe->run_frames(n);
      done += n;
      out[done - 1] = {hash_frame(fe->last_frame()), fe->last_frame().width};
    }
  };
  std::vector<std::pair<uint64_t, unsigned>> every, steps;
  run({1}, every);
  // The frame is drawn from the loaded state after a frame or two.
  every[0] = {0, 0};
  bool graphics = false, text_after = false;
  for (const auto &[hash, width] : every) {
    graphics |= width == 640;
    text_after |= graphics && width == 720;
  }
  ASSERT_TRUE(graphics) << "mode13 did not show its 640x400 frame";
  ASSERT_TRUE(text_after) << "the text mode did not come back";
  run({3, 7, 1, 5, 2, 6, 4}, steps);
  size_t compared = 0, differ = 0, first = kFrames;
  for (uint64_t i = 1; i < kFrames; i++) {
    if (!steps[i].second) continue;
    compared++;
    if (steps[i] != every[i]) {
      differ++;
      first = std::min<size_t>(first, i);
    }
  }
  EXPECT_GT(compared, kFrames / 5);
  EXPECT_EQ(differ, 0u) << "of " << compared << " frames, the first at frame " << first;
}

}  // namespace
