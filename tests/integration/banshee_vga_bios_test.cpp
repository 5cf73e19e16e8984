// The Voodoo Banshee and Voodoo 3 boards on a PCI board: SeaBIOS (the test data's build for
// real chipsets) finds the card, places its BARs and its ROM, and runs Debian's VGA BIOS for
// the Banshee from the card's ROM register. That BIOS programs the card's VGA core and sets
// text mode 3, in which SeaBIOS prints its sign-on; the screen reader reads it. A save state
// taken there comes back. The Voodoo 3 boards get the same BIOS with the PCI device ID of its
// data structure set to theirs (SeaBIOS runs only a ROM that names its device).
#include <fstream>
#include <cstring>
#include <iterator>
#include <numeric>

#include "vga_itest.h"

using headless::HeadlessFrontend;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kVgaBios = "/usr/share/vgabios/vgabios.banshee.bin";
constexpr const char *kSignOn = "SeaBIOS (version";
constexpr uint64_t kPostFrames = 60 * 30;

struct Board {
  const char *name;
  const char *gfxcard;
  const char *rom;
  uint16_t device_id;
};
const Board kBoards[] = {
    {"Reference", "banshee", "pci_sg.rom", 0x0003},
    {"Creative", "cl_banshee", "blasterpci.rom", 0x0003},
    {"Voodoo3_2000", "v3_2000", "voodoo3_2000/2k11sd.rom", 0x0005},
    {"Voodoo3_3000", "v3_3000", "voodoo3_3000/3k12sd.rom", 0x0005},
};

// The VGA BIOS with its PCI data structure naming device_id, checksum fixed; empty when the
// image has no PCI data structure.
std::vector<uint8_t> bios_for(uint16_t device_id) {
  std::ifstream f(kVgaBios, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 0x200 || d[0] != 0x55 || d[1] != 0xAA) return {};
  const size_t len = std::min<size_t>(d.size(), size_t(d[2]) * 512);
  const size_t pcir = size_t(d[0x18]) | size_t(d[0x19]) << 8;
  if (pcir + 8 > len || memcmp(&d[pcir], "PCIR", 4)) return {};
  d[pcir + 6] = uint8_t(device_id);
  d[pcir + 7] = uint8_t(device_id >> 8);
  d[len - 1] = 0;
  d[len - 1] = uint8_t(-std::accumulate(d.begin(), d.begin() + long(len), 0u));
  return d;
}

class BansheeVgaBios : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    const Board &b = GetParam();
    const std::string seabios = itest::testdata("bios/seabios-pci-128k.bin");
    if (!fs::exists(seabios)) GTEST_SKIP() << "needs " << seabios;
    if (!fs::exists(kVgaBios)) GTEST_SKIP() << "needs " << kVgaBios << " (Debian package vgabios)";
    const std::vector<uint8_t> bios = bios_for(b.device_id);
    ASSERT_FALSE(bios.empty()) << kVgaBios << " has no PCI data structure";
    fs::create_directories(sys / "tavo/roms/430vx");
    fs::copy_file(seabios, sys / "tavo/roms/430vx/55xwuq0e.bin");
    const fs::path rom = sys / (std::string("tavo/roms/") + b.rom);
    fs::create_directories(rom.parent_path());
    std::ofstream(rom, std::ios::binary)
        .write(reinterpret_cast<const char *>(bios.data()), std::streamsize(bios.size()));
    // The screen reader takes the 8x16 font from a VGA BIOS image under this name.
    fs::copy_file(kVgaBios, sys / "tavo/roms/ibm_vga.bin");
    {
      auto probe = itest::open_frontend(itest::make_config(sys.path()));
      if (!vga_itest::offers(*probe, "tavo_model", "430vx")) GTEST_SKIP() << "the core offers no 430vx board";
      if (!vga_itest::offers(*probe, "tavo_gfxcard", b.gfxcard)) GTEST_SKIP() << "the core offers no " << b.gfxcard;
    }
    config = media / "machine.cfg";
    itest::write_text(config, std::string("model = 430vx\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = ") +
                                  b.gfxcard +
                                  "\nmem_size = 16384\ncpu_use_dynarec = 0\ndisc_a = \ndisc_b = \n"
                                  "drive_a_type = 0\ndrive_b_type = 0\n");
  }

  TempDir sys, media;
  std::string config;
};

TEST_P(BansheeVgaBios, InitialisesTheCardAndShowsTextMode3) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(kPostFrames, kSignOn);
  const std::string screen = fe->screen_text();
  ASSERT_NE(screen.find(kSignOn), std::string::npos) << "screen:\n" << screen;
  const headless::Frame &frame = fe->last_frame();
  EXPECT_EQ(frame.width, 720u);  // 80 cells of 9 dots
  EXPECT_EQ(frame.height, 400u); // 25 rows of 16 lines

  // A state taken on this screen loads back after the screen has moved on (the frame after a
  // load still shows the old picture, so a few frames run first).
  ASSERT_GT(fe->serialize_size(), 16u << 20) << "the card cannot be saved";
  std::vector<uint8_t> state;
  ASSERT_TRUE(fe->serialize(state));
  fe->run_frames(3);
  const std::string at_save = fe->screen_text();
  fe->run_frames(60 * 10);
  const std::string later = fe->screen_text();
  ASSERT_TRUE(fe->unserialize(state));
  fe->run_frames(3);
  EXPECT_EQ(fe->screen_text(), at_save) << "later:\n" << later;
}

INSTANTIATE_TEST_SUITE_P(Boards, BansheeVgaBios, ::testing::ValuesIn(kBoards),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
