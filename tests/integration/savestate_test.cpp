// Save states through the real libretro boundary on the generic XT clone (GLaBIOS as
// "genxt/pcxt.rom"): save, load and save again gives the same bytes, emulation goes on the
// same way from a loaded state, damaged states are refused while the machine keeps running,
// and the CMOS image is written at unload and read at the next load.
#include <libretro.h>

#include <cstring>

#include "itest_support.h"

using namespace headless;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

// Where two states first differ, with the section it falls into (for failure messages).
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) i++;
  if (i == a.size()) return "none";
  std::string section = "header";
  size_t at = 0;
  for (const char *tag : {"CPU", "MEM", "PIC", "PIT", "DMA", "KBD", "NVR", "CHIP", "SER", "FDC", "DEV", "IDE", "SND", "TMR", "END"}) {
    char t[4] = {};
    std::memcpy(t, tag, std::strlen(tag));
    for (size_t j = at; j + 4 <= i; j++)
      if (!std::memcmp(&a[j], t, 4)) {
        section = tag;
        at = j;
        break;
      }
  }
  return "offset " + std::to_string(i) + ", " + std::to_string(i - at) + " bytes into " + section;
}

class SaveStates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!itest::place_xt_roms(sys.path()))
      GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
  }

  // The generic XT clone loaded and run for a few frames; null (with the reason) when the core
  // cannot offer or save it yet.
  std::unique_ptr<HeadlessFrontend> start(std::string &why) {
    auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "genxt"}, {"tavo_mem", "1"}}));
    if (fe->option_value("tavo_model") != "genxt" || !itest::machine_offered(*fe)) {
      why = "the core offers no generic XT clone for GLaBIOS as genxt/pcxt.rom yet";
      return nullptr;
    }
    if (!fe->load_game()) {
      why = "the generic XT clone does not load: " + fe->error();
      return nullptr;
    }
    fe->run_frames(60);
    if (fe->serialize_size() == 0) {
      why = "the generic XT clone cannot be saved yet (a running device has no save-state entry)";
      return nullptr;
    }
    return fe;
  }

  std::vector<uint8_t> save(HeadlessFrontend &fe) {
    std::vector<uint8_t> v;
    EXPECT_TRUE(fe.serialize(v));
    return v;
  }

  TempDir sys;
};

#define START_OR_SKIP(fe)     \
  std::string why;            \
  auto fe = start(why);       \
  if (!fe) GTEST_SKIP() << why;

TEST_F(SaveStates, SaveLoadSaveGivesTheSameBytes) {
  START_OR_SKIP(fe);
  std::vector<uint8_t> a = save(*fe);
  ASSERT_GT(a.size(), 640u * 1024u);
  EXPECT_EQ(a.size(), fe->serialize_size());
  EXPECT_EQ(std::memcmp(a.data(), "TAVS1\0\0\0", 8), 0);

  fe->run_frames(30);
  ASSERT_TRUE(fe->unserialize(a));
  std::vector<uint8_t> b = save(*fe);
  EXPECT_TRUE(b == a) << "first difference: " << first_difference(a, b);
}

// The guest sees the same machine: its RAM after the same frames is the same. (The whole state
// may differ by the few cycles the translation caches, empty after a load, take to refill.)
TEST_F(SaveStates, TheMachineRunsOnTheSameWayFromALoadedState) {
  START_OR_SKIP(fe);
  auto guest_ram = [&fe] {
    const uint8_t *p = static_cast<const uint8_t *>(fe->memory_data());
    return std::vector<uint8_t>(p, p + fe->memory_size());
  };
  std::vector<uint8_t> a = save(*fe);
  std::vector<uint8_t> ram_a = guest_ram();
  fe->run_frames(45);
  std::vector<uint8_t> first = guest_ram();
  ASSERT_NE(first, ram_a) << "the guest did not change its RAM in 45 frames";

  ASSERT_TRUE(fe->unserialize(a));
  EXPECT_TRUE(guest_ram() == ram_a);
  fe->run_frames(45);
  EXPECT_TRUE(guest_ram() == first) << "the guest ran on differently from the loaded state";
}

TEST_F(SaveStates, DamagedStatesAreRefusedAndTheMachineKeepsRunning) {
  START_OR_SKIP(fe);
  std::vector<uint8_t> good = save(*fe);
  fe->run_frames(10);
  std::vector<uint8_t> now = save(*fe);
  ASSERT_NE(now, good);

  struct Case {
    std::string label;
    std::vector<uint8_t> state;
  };
  std::vector<Case> cases;
  for (size_t len : {size_t(0), size_t(8), size_t(44), good.size() / 3, good.size() - 1})
    cases.push_back({"truncated to " + std::to_string(len),
                     std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(len))});
  for (size_t off : {size_t(3), size_t(20), size_t(44), size_t(100), size_t(50000),
                     good.size() / 2, good.size() - 20, good.size() - 1}) {
    std::vector<uint8_t> bad = good;
    bad[off] ^= 0x10;
    cases.push_back({"bit flipped at " + std::to_string(off), bad});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    size_t messages = fe->messages().size();
    EXPECT_FALSE(fe->unserialize(c.state));
    bool told = false;
    for (size_t i = messages; i < fe->messages().size(); i++)
      told |= fe->messages()[i].text.rfind("Tavo: ", 0) == 0;
    EXPECT_TRUE(told) << "no \"Tavo: \" message";
    std::vector<uint8_t> after = save(*fe);
    EXPECT_TRUE(after == now) << "the running machine changed at " << first_difference(now, after);
  }

  // It runs on, and the good state still loads.
  EXPECT_EQ(fe->run_frames(20), 20u);
  EXPECT_FALSE(fe->has_message("Tavo: the emulated machine stopped"));
  EXPECT_NE(save(*fe), now);
  EXPECT_TRUE(fe->unserialize(good));
  std::vector<uint8_t> back = save(*fe);
  EXPECT_TRUE(back == good) << "first difference: " << first_difference(good, back);
}

// --- CMOS image -------------------------------------------------------------------------------

// The IBM AT's BIOS pair, stand-ins of the right size: the CMOS is kept by the core whatever the
// BIOS does with it.
bool place_at_roms(const std::string &system_dir) {
  std::string dir = system_dir + "/tavo/roms/ibmat";
  fs::create_directories(dir);
  for (const char *name : {"62x0820.u27", "62x0821.u47"}) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    std::string block(32768, char(0xF4));  // HLT
    out.write(block.data(), std::streamsize(block.size()));
  }
  return true;
}

std::vector<uint8_t> cmos_image(uint8_t mark) {
  std::vector<uint8_t> v(128, 0);
  v[0x0A] = 0x26;
  v[0x0B] = 0x02;
  v[0x0D] = 0x80;
  for (int i = 0x0E; i < 0x80; i++) v[size_t(i)] = uint8_t(mark + i);
  return v;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::string s = itest::read_text(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_file(const std::string &path, const std::vector<uint8_t> &v) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size()));
}

TEST(CmosImage, IsWrittenAtUnloadAndReadAtTheNextLoad) {
  TempDir sys;
  place_at_roms(sys.path());
  auto probe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "ibmat"}}));
  if (probe->option_value("tavo_model") != "ibmat")
    GTEST_SKIP() << "the core offers no IBM AT for its ROM files yet";
  probe.reset();

  // The machine configuration is "libretro.cfg", so the image is "libretro.at.nvr".
  std::string image = sys / "tavo/nvr/libretro.at.nvr";
  for (uint8_t mark : {uint8_t(0x10), uint8_t(0x60)}) {
    SCOPED_TRACE(int(mark));
    write_file(image, cmos_image(mark));
    auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "ibmat"}}));
    ASSERT_TRUE(fe->load_game()) << fe->error();
    fe->run_frames(5);
    fs::remove(image);
    fe->unload_game();
    ASSERT_TRUE(fs::exists(image)) << "no CMOS image written at unload";
    std::vector<uint8_t> back = read_file(image);
    ASSERT_EQ(back.size(), 128u);
    // The setup bytes come back as they were read (the clock registers run on).
    std::vector<uint8_t> want = cmos_image(mark);
    for (int i = 0x10; i < 0x80; i++)
      if (i != 0x32)  // the century byte follows the clock
        EXPECT_EQ(back[size_t(i)], want[size_t(i)]) << "CMOS byte " << i;
  }
}

}  // namespace
