// Save states through the real libretro boundary on the generic XT clone (GLaBIOS as
// "genxt/pcxt.rom"): save, load and save again gives the same bytes, emulation goes on the
// same way from a loaded state, damaged states are refused while the machine keeps running,
// and the CMOS image is written at unload and read at the next load. The boards of every
// chipset kind that can be saved round-trip on stand-in BIOS images, and a state whose chipset
// index is out of range is refused.
#include <libretro.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "itest_support.h"

using namespace headless;
using itest::TempDir;
namespace fs = std::filesystem;

namespace {

// The offset of the bytes of a state's part: the parts follow the 44-byte header, each its
// name, a zero, its version (u32) and its length (u64), then its bytes; END closes them.
// 0 when there is no such part.
size_t part_body(const std::vector<uint8_t> &st, const std::string &want) {
  size_t at = 44;
  while (at + 4 <= st.size() && std::memcmp(&st[at], "END\0", 4)) {
    const char *name = reinterpret_cast<const char *>(&st[at]);
    const size_t n = strnlen(name, std::min<size_t>(64, st.size() - at)), body = at + n + 13;
    if (body > st.size()) return 0;
    uint64_t len;
    std::memcpy(&len, &st[body - 8], 8);
    if (len > st.size() - body) return 0;
    if (std::string(name, n) == want) return body;
    at = body + size_t(len);
  }
  return 0;
}

// Where two states first differ, with the part it falls into (for failure messages).
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) i++;
  if (i == a.size()) return "none";
  std::string section = "header";
  size_t at = 0;
  size_t p = 44;
  while (p + 4 <= a.size() && p <= i && std::memcmp(&a[p], "END\0", 4)) {
    const char *name = reinterpret_cast<const char *>(&a[p]);
    const size_t n = strnlen(name, std::min<size_t>(64, a.size() - p)), body = p + n + 13;
    if (body > a.size()) break;
    uint64_t len;
    std::memcpy(&len, &a[body - 8], 8);
    section = std::string(name, n);
    at = p;
    if (len > a.size() - body) break;
    p = body + size_t(len);
  }
  if (p <= i && p + 4 <= a.size() && !std::memcmp(&a[p], "END\0", 4)) {
    section = "END";
    at = p;
  }
  return "offset " + std::to_string(i) + ", " + std::to_string(i - at) + " bytes into " + section;
}

// The length of the state in a frontend's buffer: up to its END section, zeros after it.
size_t state_length(const std::vector<uint8_t> &st) {
  size_t last = st.size();
  while (last && !st[last - 1]) last--;
  // END\0 and the 8 bytes after it, the last of which may be zeros themselves.
  for (size_t p = last >= 4 ? last - 4 : 0; p + 12 >= last; p--) {
    if (p + 12 <= st.size() && !std::memcmp(&st[p], "END\0", 4)) return p + 12;
    if (!p) break;
  }
  return st.size();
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

  // The size stays while the machine runs: a frontend's rewind buffer is made for it once.
  // States are this build's records, so they go to no other platform.
  EXPECT_TRUE(fe->env_called(RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS));
  for (int i = 0; i < 30; i++) {
    fe->run_frames(1);
    ASSERT_EQ(fe->serialize_size(), a.size()) << "after " << i + 1 << " frames";
  }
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
  const size_t length = state_length(good);
  for (size_t len : {size_t(0), size_t(8), size_t(44), length / 3, length - 1})
    cases.push_back({"truncated to " + std::to_string(len),
                     std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(len))});
  for (size_t off : {size_t(3), size_t(20), size_t(44), size_t(100), size_t(50000),
                     length / 2, length - 20, length - 1, good.size() - 1}) {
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

// --- Chipset boards ----------------------------------------------------------------------------

// A stand-in BIOS: every 16-byte block is the same small loop, so the reset vector lands on it
// whatever the image's layout. It sets register 13h at the chipset index port 22h to 0 (on the
// ALi 1429: no shadow RAM, as a BIOS does before it copies itself) and counts in RAM at 500h.
const uint8_t kLoop[16] = {0xB0, 0x13,              // mov al, 13h
                           0xE6, 0x22,              // out 22h, al
                           0xB0, 0x00,              // mov al, 0
                           0xE6, 0x23,              // out 23h, al
                           0xFF, 0x06, 0x00, 0x05,  // inc word [500h]
                           0xEB, 0xF2,              // jmp back to the first mov
                           0x90, 0x90};
// The same counter without touching the chipset: the board keeps its reset memory map.
const uint8_t kLoopNoChipset[16] = {0xFF, 0x06, 0x00, 0x05,  // inc word [500h]
                                    0xEB, 0xFA,              // jmp back to the inc
                                    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

struct RomFile {
  const char *name;
  size_t size;
};

struct Board {
  const char *model;  // tavo_model
  std::vector<RomFile> files;
};

// One machine of each saved chipset kind, with the files and sizes its ROM set reads.
const Board kBoards[] = {
    {"ami286", {{"ami286/amic206.bin", 0x10000}}},                  // NEAT
    {"ami386dx", {{"ami386dx/opt495sx.ami", 0x10000}}},             // OPTi 495
    {"ami486", {{"ami486/ami486.bin", 0x10000}}},                   // ALi 1429
    {"endeavor", {{"endeavor/1006cb0_.bio", 128 + 0x10000}, {"endeavor/1006cb0_.bi1", 128 + 0xd000}}},  // 430FX, PC87306
    {"p55t2p4", {{"p55t2p4/0207_j2.bin", 0x20000}}},                // 430HX, W83877F
    {"p55va", {{"p55va/va021297.bin", 0x20000}}},                   // 430VX, FDC37C932
    {"430vx", {{"430vx/55xwuq0e.bin", 0x20000}}},                   // 430VX, UM8669F
    {"vs440fx",
     {{"vs440fx/1018CS1_.BIO", 128 + 0x10000}, {"vs440fx/1018CS1_.BI1", 128 + 0x10000},
      {"vs440fx/1018CS1_.BI2", 128 + 0x10000}, {"vs440fx/1018CS1_.BI3", 128 + 0xa000},
      {"vs440fx/1018CS1_.RCV", 128 + 0x4000}}},                     // 440FX, PC87307
    {"ga686bx", {{"ga686bx/6BX.F2a", 0x40000}}},                    // 440BX, PIIX4, W83977TF
};

void place_board_roms(const std::string &system_dir, const Board &b, const uint8_t *loop = kLoop) {
  for (const RomFile &f : b.files) {
    std::string path = system_dir + "/tavo/roms/" + f.name;
    fs::create_directories(fs::path(path).parent_path());
    std::string image(f.size, '\0');
    for (size_t i = 0; i < f.size; i++) image[i] = char(loop[i % 16]);
    std::ofstream(path, std::ios::binary).write(image.data(), std::streamsize(image.size()));
  }
}

// The state's closing checksum (the 8 bytes after the END tag, over everything before them),
// recomputed after a field is changed on purpose so that only the field checks can refuse it.
void reseal(std::vector<uint8_t> &state) {
  const size_t n = state_length(state) - 8;
  const uint8_t *p = state.data();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  std::memcpy(&w, p + i, n - i);
  h = (h ^ w) * 0x100000001B3ull;
  h ^= h >> 29;
  std::memcpy(state.data() + n, &h, 8);
}


class ChipsetBoards : public ::testing::Test {
 protected:
  // The board loaded on its stand-in BIOS and run for a few frames; null when the core does not
  // offer it (reason in why).
  std::unique_ptr<HeadlessFrontend> start(const Board &b, std::string &why,
                                          std::map<std::string, std::string> extra = {},
                                          const uint8_t *loop = kLoop) {
    place_board_roms(sys.path(), b, loop);
    std::map<std::string, std::string> opts = {{"tavo_model", b.model}, {"tavo_mem", "8"}};
    opts.insert(extra.begin(), extra.end());
    auto fe = itest::open_frontend(itest::make_config(sys.path(), opts));
    if (fe->option_value("tavo_model") != b.model) {
      why = std::string("the core does not offer ") + b.model;
      return nullptr;
    }
    EXPECT_TRUE(fe->load_game()) << fe->error();
    EXPECT_EQ(fe->run_frames(30), 30u);
    return fe;
  }

  std::vector<uint8_t> save(HeadlessFrontend &fe) {
    std::vector<uint8_t> v;
    EXPECT_TRUE(fe.serialize(v));
    return v;
  }

  // The guest's counter at 500h.
  static uint16_t counter(const HeadlessFrontend &fe) {
    const uint8_t *p = static_cast<const uint8_t *>(fe.memory_data());
    return uint16_t(p[0x500] | p[0x501] << 8);
  }

  TempDir sys;
};

TEST_F(ChipsetBoards, SaveLoadSaveGivesTheSameBytes) {
  for (const Board &b : kBoards) {
    SCOPED_TRACE(b.model);
    std::string why;
    auto fe = start(b, why);
    if (!fe) {
      ADD_FAILURE() << why;
      continue;
    }
    ASSERT_GT(fe->serialize_size(), 0u) << "the board cannot be saved";
    std::vector<uint8_t> a = save(*fe);
    uint16_t at_save = counter(*fe);
    EXPECT_NE(at_save, 0) << "the stand-in BIOS did not run";

    fe->run_frames(20);
    ASSERT_NE(counter(*fe), at_save);
    ASSERT_TRUE(fe->unserialize(a));
    EXPECT_EQ(counter(*fe), at_save);
    std::vector<uint8_t> again = save(*fe);
    EXPECT_TRUE(again == a) << "first difference: " << first_difference(a, again);
    EXPECT_EQ(fe->run_frames(10), 10u);
    EXPECT_NE(counter(*fe), at_save) << "the loaded machine does not run";
  }
}

// A BIOS that never writes the chipset runs on from a loaded state: the load restores the
// memory map the live machine had, not one recomputed from the registers' reset values.
TEST_F(ChipsetBoards, ABiosThatNeverWritesTheChipsetRunsOnAfterALoad) {
  for (const Board &b : kBoards) {
    SCOPED_TRACE(b.model);
    std::string why;
    auto fe = start(b, why, {}, kLoopNoChipset);
    if (!fe) {
      ADD_FAILURE() << why;
      continue;
    }
    std::vector<uint8_t> a = save(*fe);
    const uint16_t at_save = counter(*fe);
    ASSERT_NE(at_save, 0) << "the stand-in BIOS did not run";
    ASSERT_TRUE(fe->unserialize(a));
    EXPECT_EQ(fe->run_frames(10), 10u);
    EXPECT_NE(counter(*fe), at_save) << "the loaded machine does not run its BIOS";
  }
}

// A 386 board through the recompiler: a loaded state empties the block cache, and the guest
// runs on from it through fresh blocks.
TEST_F(ChipsetBoards, RecompiledBoardRunsOnFromALoadedState) {
  const Board &b = kBoards[1];  // ami386dx
  std::string why;
  auto fe = start(b, why, {{"tavo_dynarec", "enabled"}});
  if (!fe) GTEST_SKIP() << why;
  const std::vector<uint8_t> a = save(*fe);
  const uint16_t at_save = counter(*fe);
  fe->run_frames(20);
  ASSERT_TRUE(fe->unserialize(a));
  EXPECT_EQ(counter(*fe), at_save);
  EXPECT_EQ(fe->run_frames(20), 20u);
  EXPECT_NE(counter(*fe), at_save) << "the loaded machine does not run";
  fe->unload_game();
  EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
}

// A VGA beside a PCI chipset: the display card's record and memory join the state, and the
// guest runs on from a loaded state. (The VGA forces a redraw after a load, so the bytes of a
// state saved right after it differ in that counter.)
TEST_F(ChipsetBoards, VgaOnAPciBoardLoads) {
  std::string vga_bios = sys / "tavo/roms/ibm_vga.bin";
  fs::create_directories(fs::path(vga_bios).parent_path());
  std::ofstream(vga_bios, std::ios::binary).write(std::string(0x8000, char(0xCB)).data(), 0x8000);  // RETF
  std::string why;
  auto fe = start(kBoards[3], why, {{"tavo_gfxcard", "vga"}});
  if (!fe) GTEST_SKIP() << why;
  if (fe->option_value("tavo_gfxcard") != "vga") GTEST_SKIP() << "the core offers no VGA";
  // The 256 KB shadow map and the card's 256 KB of video memory (RAM pages of zeros cost a bit).
  ASSERT_GT(fe->serialize_size(), 2u * 256u * 1024u) << "no video memory in the state";
  std::vector<uint8_t> a = save(*fe);
  uint16_t at_save = counter(*fe);
  fe->run_frames(10);
  ASSERT_TRUE(fe->unserialize(a));
  EXPECT_EQ(counter(*fe), at_save);
  std::vector<uint8_t> again = save(*fe);
  EXPECT_EQ(again.size(), a.size());
  EXPECT_EQ(fe->run_frames(10), 10u);
  EXPECT_NE(counter(*fe), at_save);
}

// A chipset index out of range in an otherwise sound state: refused with a message, and the
// running machine is neither changed nor stopped.
TEST_F(ChipsetBoards, CorruptedChipsetIndexIsRefusedAndTheMachineKeepsRunning) {
  struct Case {
    const Board &board;
    const char *field;
    // Offset of the field in the state.
    size_t (*where)(const std::vector<uint8_t> &);
    uint32_t value;
  };
  const Case cases[] = {
      // ALi 1429: its 256 registers, then its index.
      {kBoards[2], "ALi 1429 index", [](const std::vector<uint8_t> &s) { return part_body(s, "ALi 1429") + 256; }, 0x1000},
      // The PCI bus: the routing and the raised lines of its 32 cards, the four IRQs, then
      // index, function, card, bus, enable and key.
      {kBoards[3], "PCI register index",
       [](const std::vector<uint8_t> &s) { return part_body(s, "PCI bus") + 2 * 32 * 4 + 16; }, 0x100},
      {kBoards[8], "PCI function",
       [](const std::vector<uint8_t> &s) { return part_body(s, "PCI bus") + 2 * 32 * 4 + 16 + 4; }, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.board.model) + ": " + c.field);
    std::string why;
    auto fe = start(c.board, why);
    if (!fe) {
      ADD_FAILURE() << why;
      continue;
    }
    std::vector<uint8_t> good = save(*fe);
    ASSERT_GT(good.size(), 0u);
    size_t at = c.where(good);
    ASSERT_GT(at, 1000u) << "section not found";
    ASSERT_LT(at + 4, good.size());
    uint32_t was;
    std::memcpy(&was, &good[at], 4);
    EXPECT_LT(was, 256u) << "not the field looked for";

    std::vector<uint8_t> bad = good;
    std::memcpy(&bad[at], &c.value, 4);
    reseal(bad);
    fe->run_frames(5);
    std::vector<uint8_t> now = save(*fe);
    size_t messages = fe->messages().size();
    EXPECT_FALSE(fe->unserialize(bad));
    bool told = false;
    for (size_t i = messages; i < fe->messages().size(); i++)
      told |= fe->messages()[i].text.rfind("Tavo: ", 0) == 0;
    EXPECT_TRUE(told) << "no \"Tavo: \" message";
    std::vector<uint8_t> after = save(*fe);
    EXPECT_TRUE(after == now) << "the running machine changed at " << first_difference(now, after);
    uint16_t before_run = counter(*fe);
    EXPECT_EQ(fe->run_frames(10), 10u);
    EXPECT_FALSE(fe->has_message("Tavo: the emulated machine stopped"));
    EXPECT_NE(counter(*fe), before_run) << "the machine does not run on";

    // The same state, resealed without the change, loads: the refusal came from the field.
    std::vector<uint8_t> resealed = good;
    reseal(resealed);
    EXPECT_TRUE(resealed == good) << "the checksum is not the one recomputed here";
    EXPECT_TRUE(fe->unserialize(resealed));
  }
}

// A state whose checksum is sound but whose memory page states over F0000h-FFFFFh are none, or
// that has bytes after its end: refused with a message, the running machine neither changed
// nor stopped.
TEST_F(ChipsetBoards, BadPageStatesAndTrailingBytesAreRefused) {
  const Board &board = kBoards[0];  // NEAT: its BIOS area has shadow states
  std::string why;
  auto fe = start(board, why);
  if (!fe) GTEST_SKIP() << why;
  const std::vector<uint8_t> good = save(*fe);
  ASSERT_GT(good.size(), 300000u);
  // The page map opens the MEM part.
  const size_t mem = part_body(good, "MEM");
  ASSERT_GT(mem, 48u) << "no MEM part";
  const size_t bios_blocks = mem + (0xF0000 >> 14);

  struct Case {
    const char *label;
    std::vector<uint8_t> state;
  };
  std::vector<Case> cases;
  for (uint8_t bad : {uint8_t(0x51), uint8_t(0xFF)}) {
    std::vector<uint8_t> s = good;
    std::memset(&s[bios_blocks], bad, 4);  // F0000h-FFFFFh: four 16 KB blocks
    reseal(s);
    cases.push_back({bad == 0x51 ? "page state 51h" : "page state FFh", s});
  }
  // Zeros after the state are the frontend's room; anything else there is damage.
  for (size_t extra : {size_t(1), size_t(8), size_t(4096)}) {
    std::vector<uint8_t> s = good;
    s.resize(good.size() + extra, 0);
    s.back() = 0x55;
    cases.push_back({"bytes appended", s});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(c.state.size() - good.size()) + " more bytes");
    fe->run_frames(5);
    const std::vector<uint8_t> now = save(*fe);
    const size_t messages = fe->messages().size();
    EXPECT_FALSE(fe->unserialize(c.state));
    bool told = false;
    for (size_t i = messages; i < fe->messages().size(); i++)
      told |= fe->messages()[i].text.rfind("Tavo: that save state is damaged", 0) == 0;
    EXPECT_TRUE(told) << "no \"Tavo: that save state is damaged\"";
    std::vector<uint8_t> after = save(*fe);
    EXPECT_TRUE(after == now) << "the running machine changed at " << first_difference(now, after);
    const uint16_t before_run = counter(*fe);
    EXPECT_EQ(fe->run_frames(10), 10u);
    EXPECT_NE(counter(*fe), before_run) << "the machine does not run on";
  }
  EXPECT_TRUE(fe->has_log("memory page state 51h at 000F0000h"));
  EXPECT_FALSE(fe->has_message("Tavo: the emulated machine stopped"));
  EXPECT_TRUE(fe->unserialize(good));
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

// Bytes of guest RAM a state carries: the pages its RAM part's bitmap marks (the part follows
// the 256 KB page-state map that opens the MEM part) for a machine of `ram_kb`. SIZE_MAX when
// the part is missing.
size_t stored_ram(const std::vector<uint8_t> &st, size_t ram_kb) {
  const size_t mem = part_body(st, "MEM");
  if (!mem) return SIZE_MAX;
  const size_t part = mem + 262144, map_bytes = (ram_kb / 4 + 7) / 8;
  if (part + 8 + map_bytes > st.size()) return SIZE_MAX;
  size_t pages = 0;
  for (size_t b = 0; b < map_bytes; b++) pages += size_t(__builtin_popcount(st[part + 8 + b]));
  return pages * 4096;
}

// An XT whose configuration asks for 16 MB: the machine reaches only its first megabyte, and
// the state carries only the RAM it wrote.
TEST_F(SaveStates, XtWithSixteenMegabytesConfiguredStoresOnlyTheRamItUses) {
  auto fe = itest::open_frontend(itest::make_config(sys.path(), {{"tavo_model", "genxt"}, {"tavo_mem", "16"}}));
  if (fe->option_value("tavo_model") != "genxt" || !itest::machine_offered(*fe))
    GTEST_SKIP() << "the core offers no generic XT clone for GLaBIOS as genxt/pcxt.rom yet";
  ASSERT_TRUE(fe->load_game()) << fe->error();
  fe->run_frames(120);
  std::vector<uint8_t> a = save(*fe);
  ASSERT_FALSE(a.empty());
  const size_t ram = stored_ram(a, 16384);
  EXPECT_GT(ram, 0u);
  EXPECT_LT(ram, 1u << 20) << "RAM data of a 640 KB machine";
  // The room also holds the largest frame the core hands over (2048 x 1536 pixels), which a
  // state stores as far as the current frame can show it.
  EXPECT_LT(a.size(), (8u << 20) + 2048u * 1536 * 4)
      << "the frontend's buffer has room for the 16 MB that the machine cannot reach";
  fe->run_frames(20);
  ASSERT_TRUE(fe->unserialize(a));
  std::vector<uint8_t> b = save(*fe);
  EXPECT_TRUE(b == a) << "first difference: " << first_difference(a, b);
}

// A 64 MB PCI board with SeaBIOS and the Banshee, after its BIOS found nothing to boot: a state
// of a few MB that loads back to the same bytes.
TEST(SaveStateSize, PciBoardWithSixtyFourMegabytesGivesASmallState) {
  TempDir sys;
  std::string why = itest::place_seabios_board(sys.path(), "p55t2p4/0207_j2.bin", "seabios-pci-128k.bin");
  if (why.empty()) why = itest::offers_board_with_banshee(sys.path(), "p55t2p4");
  if (!why.empty()) GTEST_SKIP() << why;
  auto fe = itest::open_frontend(itest::make_config(
      sys.path(), {{"tavo_model", "p55t2p4"}, {"tavo_mem", "64"}, {"tavo_gfxcard", "banshee"}}));
  ASSERT_TRUE(fe->load_game()) << fe->error();
  fe->run_frames(240);
  if (fe->serialize_size() == 0) GTEST_SKIP() << "this board cannot be saved";
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> a;
  ASSERT_TRUE(fe->serialize(a));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(a.empty());
  const size_t ram = stored_ram(a, 65536);
  const size_t length = state_length(a);
  std::printf("64 MB board: state %zu bytes in a buffer of %zu, %zu bytes of RAM data, saved in %.1f ms\n",
              length, a.size(), ram, ms);
  EXPECT_GT(ram, 0u);
  EXPECT_LT(ram, 4u << 20);
  EXPECT_LT(length, 4u << 20) << "the state carries all of RAM or all video memory";
  EXPECT_GE(a.size(), size_t(64u << 20)) << "the buffer has no room for the RAM the guest fills later";
  fe->run_frames(10);
  ASSERT_TRUE(fe->unserialize(a));
  std::vector<uint8_t> b;
  ASSERT_TRUE(fe->serialize(b));
  // The CPU and MEM sections come back byte for byte (the display card counts its redraw after
  // a load, so later sections may differ there).
  ASSERT_EQ(b.size(), a.size());
  const auto pic = std::search(a.begin(), a.end(), std::begin("PIC"), std::end("PIC"));
  ASSERT_NE(pic, a.end());
  const size_t upto = size_t(pic - a.begin());
  EXPECT_TRUE(std::equal(a.begin(), pic, b.begin())) << "first difference: " << first_difference(
      std::vector<uint8_t>(a.begin(), pic), std::vector<uint8_t>(b.begin(), b.begin() + std::ptrdiff_t(upto)));
}

}  // namespace
