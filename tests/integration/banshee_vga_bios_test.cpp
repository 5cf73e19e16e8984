// The Voodoo Banshee on a PCI board: SeaBIOS (the test data's build for real chipsets) finds
// the card, places its BARs and its ROM, and runs Debian's VGA BIOS for the Banshee from the
// card's ROM register. That BIOS programs the card's VGA core and sets text mode 3, in which
// SeaBIOS prints its sign-on; the screen reader reads it. A save state taken there comes back.
#include "vga_itest.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kVgaBios = "/usr/share/vgabios/vgabios.banshee.bin";
constexpr const char *kSignOn = "SeaBIOS (version";
constexpr uint64_t kPostFrames = 60 * 30;

class BansheeVgaBios : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string seabios = itest::testdata("bios/seabios-pci-128k.bin");
    if (!fs::exists(seabios)) GTEST_SKIP() << "needs " << seabios;
    if (!fs::exists(kVgaBios)) GTEST_SKIP() << "needs " << kVgaBios << " (Debian package vgabios)";
    fs::create_directories(sys / "tavo/roms/430vx");
    fs::copy_file(seabios, sys / "tavo/roms/430vx/55xwuq0e.bin");
    fs::copy_file(kVgaBios, sys / "tavo/roms/pci_sg.rom");
    // The screen reader takes the 8x16 font from a VGA BIOS image under this name.
    fs::copy_file(kVgaBios, sys / "tavo/roms/ibm_vga.bin");
    {
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!vga_itest::offers(*probe, "tavo_model", "430vx")) GTEST_SKIP() << "the core offers no 430vx board";
      if (!vga_itest::offers(*probe, "tavo_gfxcard", "banshee")) GTEST_SKIP() << "the core offers no Banshee";
    }
    config = media / "machine.cfg";
    itest::write_text(config,
                      "model = 430vx\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = banshee\n"
                      "mem_size = 16384\ncpu_use_dynarec = 0\ndisc_a = \ndisc_b = \ndrive_a_type = 0\n"
                      "drive_b_type = 0\n");
  }

  TempDir sys, media;
  std::string config;
};

TEST_F(BansheeVgaBios, InitialisesTheCardAndShowsTextMode3) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(kPostFrames, kSignOn);
  const std::string screen = fe->screen_text();
  ASSERT_NE(screen.find(kSignOn), std::string::npos) << "screen:\n" << screen;
  const headless::Frame &frame = fe->last_frame();
  EXPECT_EQ(frame.width, 720u);  // 80 cells of 9 dots
  EXPECT_EQ(frame.height, 400u); // 25 rows of 16 lines

  // A state taken on this screen loads back after the screen has moved on.
  ASSERT_GT(fe->serialize_size(), 16u << 20) << "the Banshee cannot be saved";
  std::vector<uint8_t> state;
  ASSERT_TRUE(fe->serialize(state));
  fe->run_frames(1);
  const std::string at_save = fe->screen_text();
  fe->run_frames(60 * 10);
  const std::string later = fe->screen_text();
  ASSERT_TRUE(fe->unserialize(state));
  fe->run_frames(3);
  EXPECT_EQ(fe->screen_text(), at_save) << "later:\n" << later;
}

}  // namespace
