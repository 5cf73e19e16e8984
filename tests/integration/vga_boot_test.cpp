// FreeDOS boots on the plain VGA card with the test VGA BIOS: on the generic XT clone with
// GLaBIOS, and on the AMI 486 clone with the Bochs legacy BIOS. The screen reader reads the
// 80 x 25 text mode (glyphs of the font the BIOS loads into plane 2) and finds the prompt, and
// `dir` lists the files.
//
// The Bochs BIOS reads cylinders past 0 without ever sending SEEK: it relies on a controller
// that seeks implicitly but never enables the implied seek (CONFIGURE). Our controller, like
// the chip, then finds the wrong cylinder under the head and DOS does not load, so that machine
// boots through a chain boot sector of our own (tests/fixtures/bootstub) that enables the
// implied seek, as a BIOS relying on it would, and then starts DOS's own boot sector.
#include <fstream>
#include <regex>
#include <vector>

#include "vga_itest.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;
using namespace vga_itest;

namespace {

constexpr uint64_t kBootFrames = 60 * 120;
constexpr const char *kBochsBios = "/usr/share/bochs/BIOS-bochs-legacy";

struct BootCase {
  const char *name;
  const char *image;  // under the test data
  const char *model;
  const char *machine_config;  // without the media lines
  int drive_type;
  bool boot_stub;  // boot through the chain boot sector that enables the implied seek
  bool dynarec = false;  // the CPU runs through the recompiler
};

const BootCase kCases[] = {
    {"XtGlabios", "floppy/freedos-boot-360K.img", "genxt",
     "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 640\n", 1, false},
    {"Ami486Bochs", "floppy/freedos-boot-1.4MB.img", "ami486",
     "model = ami486\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 4096\n", 5, true},
    // A 386 board: the 486 starts with its cache disabled, which this BIOS leaves so, and the
    // loop interprets while it is.
    {"Ami386Bochs", "floppy/freedos-boot-1.4MB.img", "ami386dx",
     "model = ami386dx\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 4096\n", 5, true, true},
};

// The AMI 486 clone with the Bochs BIOS on the floppy as it is.
const BootCase kUnmodified[] = {
    {"Ami486Bochs", "floppy/freedos-boot-1.4MB.img", "ami486",
     "model = ami486\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 4096\n", 5, false},
};

class VgaBoot : public ::testing::TestWithParam<BootCase> {
 protected:
  void SetUp() override {
    const BootCase &c = GetParam();
    if (!place_vga_bios(sys.path()))
      GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures, built with nasm and console-setup-linux)";
    if (!fs::exists(itest::testdata(c.image))) GTEST_SKIP() << "needs " << itest::testdata(c.image);
    if (std::string(c.model) == "genxt") {
      if (!itest::place_xt_roms(sys.path())) GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    } else {
      if (!fs::exists(kBochsBios)) GTEST_SKIP() << "needs " << kBochsBios << " (Debian package bochsbios)";
      const bool is486 = std::string(c.model) == "ami486";
      const fs::path rom = sys / (is486 ? "tavo/roms/ami486/ami486.bin" : "tavo/roms/ami386dx/opt495sx.ami");
      fs::create_directories(rom.parent_path());
      fs::copy_file(kBochsBios, rom, fs::copy_options::overwrite_existing);
      // the configuration below is "machine"
      itest::write_bochs_cmos(sys / (is486 ? "tavo/nvr/machine.ami486.nvr" : "tavo/nvr/machine.ami386dx_opti495.nvr"));
    }
    {
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!offers(*probe, "tavo_model", c.model)) GTEST_SKIP() << "the core offers no machine " << c.model << " yet";
      if (!offers(*probe, "tavo_gfxcard", "vga")) GTEST_SKIP() << "the core offers no VGA card";
    }
    image = media / "boot.img";
    if (c.boot_stub) {
      const std::string stub = itest::bootstub_path();
      if (stub.empty() || !fs::exists(stub)) GTEST_SKIP() << "needs the chain boot sector (tests/fixtures/bootstub, nasm)";
      const std::string why = itest::make_chain_boot_floppy(itest::testdata(c.image), stub, image);
      if (!why.empty()) GTEST_SKIP() << "cannot chain-boot this floppy: " << why;
    } else {
      fs::copy_file(itest::testdata(c.image), image);
    }
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    config = media / "machine.cfg";
    itest::write_text(config, std::string(c.machine_config) + "gfxcard = vga\ncpu_use_dynarec = " +
                                  (c.dynarec ? "1" : "0") + "\ndisc_a = " +
                                  image + "\ndisc_b = \ndrive_a_type = " + std::to_string(c.drive_type) +
                                  "\ndrive_b_type = 0\n");
  }

  TempDir sys, media;
  std::string image, config;
};

TEST_P(VgaBoot, ReachesThePromptAndListsTheFiles) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(kBootFrames, kPrompt);
  std::string screen = fe->screen_text();
  const headless::Frame &frame = fe->last_frame();
  ASSERT_NE(screen.find(kPrompt), std::string::npos) << "no prompt; screen:\n" << screen;
  EXPECT_EQ(frame.width, 720u);  // 80 cells of 9 dots
  EXPECT_EQ(frame.height, 400u); // 25 rows of 16 lines
  fe->run_frames(120);           // the prompt first shows while AUTOEXEC.BAT still runs
  ASSERT_TRUE(command(*fe, "dir")) << fe->screen_text();
  screen = fe->screen_text();
  EXPECT_TRUE(std::regex_search(screen, std::regex("KERNEL +SYS"))) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("COMMAND +COM"))) << screen;
  fe->unload_game();
  if (GetParam().dynarec) EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
}

INSTANTIATE_TEST_SUITE_P(Machines, VgaBoot, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without the chain boot sector the BIOS starts DOS's boot sector (its "FreeDOS" banner
// shows), but that sector's reads past cylinder 0 find the wrong cylinder: no prompt. Through
// the chain boot sector the prompt shows within about 500 frames; this waits well beyond that.
class VgaBootUnmodified : public VgaBoot {};

TEST_P(VgaBootUnmodified, DosDoesNotLoadWithoutImpliedSeek) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(60 * 30, kPrompt);
  const std::string screen = fe->screen_text();
  EXPECT_NE(screen.find("Booting from Floppy..."), std::string::npos) << screen;
  EXPECT_NE(screen.find("FreeDOS"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kPrompt), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Machines, VgaBootUnmodified, ::testing::ValuesIn(kUnmodified),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
