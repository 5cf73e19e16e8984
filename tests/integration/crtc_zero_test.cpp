// A guest that programs CRTC totals of 0 makes every frame one or two lines long. The machine
// must still run faster than real time: such frames may not each cost a hand-over to the frame
// copier. The stand-in BIOS (tests/fixtures/crtc_zero.asm) zeroes the CRTC and counts at 500h.
#include <filesystem>
#include <fstream>

#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

struct Card {
  const char *gfxcard;
  const char *crtc;      // port base of the stand-in BIOS
  const char *rom;       // the card's own ROM file, replaced by zeros ("" for none)
  size_t rom_size;
};

const Card kCards[] = {
    {"cga", "3D4h", "", 0},
    {"mda", "3B4h", "", 0},
    {"ega", "3D4h", "ibm_6277356_ega_card_u44_27128.bin", 0x4000},
    {"vga", "3D4h", "ibm_vga.bin", 0x8000},
};

TEST(CrtcZero, MachinesStayFasterThanRealTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "speed is only meaningful in the optimised build";
#endif
  for (const Card &c : kCards) {
    SCOPED_TRACE(c.gfxcard);
    const std::string rom = std::string(TAVO_FIXTURE_DIR) + "/crtc_zero_" + c.crtc + ".rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "needs " << rom << " (tests/fixtures, built with nasm)";
    TempDir sys;
    const std::string roms = sys.path() + "/tavo/roms";
    fs::create_directories(roms + "/genxt");
    fs::copy_file(rom, roms + "/genxt/pcxt.rom");
    if (fs::exists(itest::testdata("fonts/mda.rom"))) fs::copy_file(itest::testdata("fonts/mda.rom"), roms + "/mda.rom");
    if (*c.rom) std::ofstream(roms + "/" + c.rom, std::ios::binary).write(std::string(c.rom_size, '\0').data(), std::streamsize(c.rom_size));

    auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "genxt"}, {"tavo_gfxcard", c.gfxcard}}));
    if (fe->option_value("tavo_gfxcard") != c.gfxcard) {
      ADD_FAILURE() << "the core does not offer " << c.gfxcard;
      continue;
    }
    ASSERT_TRUE(fe->load_game()) << fe->error();
    const uint64_t frames = 120;
    ASSERT_EQ(fe->run_frames(frames), frames);
    const double emulated = double(frames) / fe->av_info().timing.fps;
    EXPECT_LT(fe->wall_seconds(), emulated) << "slower than real time";
    const uint8_t *ram = static_cast<const uint8_t *>(fe->memory_data());
    EXPECT_TRUE(ram[0x500] | ram[0x501]) << "the stand-in BIOS did not run";
  }
}

}  // namespace
