// Guest register values that once overflowed inside a card's engine, played through the real
// core: a stand-in BIOS (tests/fixtures/script_bios.asm) writes each row's script of port, memory
// and PCI configuration values, then counts at 500h. The machine must keep running (the counter
// advances, no fatal stop); the sanitizer build turns any overflow on the way into a failure.
// The Banshee family's rows leave the command FIFO half-fed and then save a state and unload,
// each within a time bound.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "itest_support.h"

#ifndef TAVO_SCRIPT_BIOS
#define TAVO_SCRIPT_BIOS ""  // built without nasm
#endif

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

// One script entry, as the BIOS reads it (12 bytes, little-endian).
struct Step {
  enum Op : uint8_t { End, Out8, Out16, Out32, Mem8, Mem16, Mem32, PciFind, PciWrite32, In8, Read32 };
  Op op;
  uint32_t addr, value;
};
using Script = std::vector<Step>;

Step out8(uint32_t port, uint32_t v) { return {Step::Out8, port, v}; }
Step mem32(uint32_t addr, uint32_t v) { return {Step::Mem32, addr, v}; }
Step in8(uint32_t port) { return {Step::In8, port, 0}; }
Step read32(uint32_t addr) { return {Step::Read32, addr, 0}; }
Step pci_find(uint16_t vendor, uint16_t device) { return {Step::PciFind, uint32_t(device) << 16 | vendor, 0}; }
Step pci_write32(uint32_t reg, uint32_t v) { return {Step::PciWrite32, reg, v}; }

// Memory decoding at BAR0 = base (and BAR1 = base + 16 MB where a card has a second one).
Script pci_enable(uint16_t vendor, uint16_t device, uint32_t base) {
  return {pci_find(vendor, device), pci_write32(0x10, base), pci_write32(0x14, base + 0x1000000),
          pci_write32(0x04, 7)};
}

Script operator+(Script a, const Script &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint32_t kBase = 0xE0000000;

// GF1 register through the high data port (ports 3x3h/3x5h of a card at 240h).
Script gus_reg(uint8_t reg, uint8_t v) { return {out8(0x343, reg), out8(0x345, v)}; }

// A looping volume ramp whose start lies above its end, at the largest step.
Script gus_ramp() {
  return gus_reg(0x4C, 0x03) + Script{out8(0x342, 1)} + gus_reg(0x07, 0xF0) + gus_reg(0x08, 0x10) +
         gus_reg(0x06, 0x3F) + gus_reg(0x09, 0x20) + gus_reg(0x0D, 0x08) + Script{out8(0x343, 0x8D), in8(0x345)};
}

// A flat ViRGE triangle whose start row TYS is INT32_MIN + 2, through the MMIO window at
// linear base + 16 MB.
Script virge_triangle() {
  const uint32_t mmio = kBase + 0x1000000;
  Script s = pci_enable(0x5333, 0x5631, kBase) + Script{out8(0x3C2, 0x63)};  // CRTC at 3D4h
  auto w = [&](uint32_t off, uint32_t v) { s.push_back(mem32(mmio + off, v)); };
  w(0xB4D4, 0x100000);
  w(0xB4D8, 0);
  w(0xB4E4, 2048u << 16);
  w(0xB4E8, 2048);
  w(0xB4EC, 0x200000);
  for (uint32_t off = 0xB504; off <= 0xB548; off += 4) w(off, 0);
  w(0xB54C, (100u << 7) << 16 | (50u << 7));
  w(0xB550, (255u << 7) << 16 | (200u << 7));
  for (uint32_t off : {0xB554u, 0xB558u, 0xB55Cu}) w(off, 0);
  w(0xB560, uint32_t(-(2 << 20)));
  w(0xB564, 20u << 20);
  w(0xB568, 1u << 20);
  w(0xB56C, 10u << 20);
  w(0xB570, 0);
  w(0xB574, 10u << 20);
  w(0xB578, 100);
  w(0xB500, 1u | 1u << 2 | 1u << 24);  // autoexecute, 555 destination, no Z, flat triangle
  w(0xB578, 0x80000002u);
  w(0xB57C, 1u << 31 | 0x7FFu << 16 | 0x7FFu);
  // The window reaches the card: a CRTC index written through it reads back at port 3D4h.
  s.push_back({Step::Mem8, mmio + 0x83D4, 0x4A});
  s.push_back(in8(0x3D4));
  return s;
}

// Mach64 lines whose Bresenham increments are the extremes, through block 0 of the register
// window at the end of the 8 MB aperture.
Script mach64_lines() {
  const uint32_t regs = kBase + 0x7FFC00;
  Script s = pci_enable(0x1002, 0x5654, kBase);
  auto w = [&](uint32_t off, uint32_t v) { s.push_back(mem32(regs + off, v)); };
  w(0x2A8, 0x1FFFu << 16);                 // SC_LEFT_RIGHT
  w(0x2B4, 0x7FFFu << 16);                 // SC_TOP_BOTTOM
  w(0x2D4, 7u << 16 | 3u);                 // DP_MIX
  w(0x100, 8u << 22);                      // DST_OFF_PITCH
  w(0x180, 8u << 22);                      // SRC_OFF_PITCH
  w(0x2D0, 0x00020202);                    // DP_PIX_WIDTH
  w(0x2C4, 0x7E);                          // DP_FRGD_CLR
  w(0x2D8, 0x100);                         // DP_SRC
  for (uint32_t inc : {0x7FFFFFFFu, 0x80000000u}) {
    w(0x130, 0x23);                        // DST_CNTL
    w(0x10C, 2u << 16 | 3u);               // DST_Y_X
    w(0x124, 0x7FFFFFFFu);                 // DST_BRES_ERR
    w(0x128, inc);                         // DST_BRES_INC
    w(0x12C, ~inc);                        // DST_BRES_DEC
    w(0x120, 0x7FFF);                      // DST_BRES_LNTH: draws
    s.push_back(read32(regs + 0x10C));
  }
  return s;
}

// A Matrox AUTOLINE between the extremes of the full-width AR registers (control aperture at
// BAR0).
Script mga_autoline() {
  Script s = pci_enable(0x102B, 0x0519, kBase);
  auto w = [&](uint32_t off, uint32_t v) { s.push_back(mem32(kBase + off, v)); };
  w(0x1C8C, 64);           // PITCH
  w(0x1C94, 0);            // YDSTORG
  w(0x1C80, 0xFFFF0000);   // CXBNDRY
  w(0x1C98, 0);            // YTOP
  w(0x1C9C, 0x00FFFFFF);   // YBOT
  w(0x1C04, 0);            // MACCESS: 8 bits a pixel
  w(0x1C24, 0x01);         // FCOL
  w(0x1C74, 0x80000000);   // AR5
  w(0x1C78, 0x7FFFFFFF);   // AR6
  w(0x1C60, 0x7FFFFFFF);   // AR0
  w(0x1C68, 0x80000000);   // AR2
  w(0x1D00, 1u | 12u << 16);  // DWGCTL + go: AUTOLINE, replace, copy
  // The window reaches the card: a CRTC index written through its VGA registers reads back at
  // port 3D4h.
  s.push_back(out8(0x3C2, 0x63));
  s.push_back({Step::Mem8, kBase + 0x1FD4, 0x0E});
  s.push_back(in8(0x3D4));
  return s;
}

// A Voodoo triangle off the pixel centres (subpixel correction on) whose float gradients
// saturate the fixed-point ones.
Script voodoo_triangle() {
  Script s = pci_enable(0x121A, 0x0001, kBase);
  auto w = [&](uint32_t off, uint32_t v) { s.push_back(mem32(kBase + off, v)); };
  const uint32_t big = 0x7149F2CA, minus_big = 0xF149F2CA;  // +-1e30
  w(0x110, 1u << 9);                       // fbzMode: RGB write
  w(0x104, 1u << 26);                      // fbzColorPath: subpixel correction
  w(0x008, 3);                             // vertexAx, 12.4: off the centre
  w(0x00C, 5);
  w(0x010, 8u << 4);
  w(0x014, 8u << 4);
  w(0x018, 0);
  w(0x01C, 8u << 4);
  w(0x020, 255u << 12);                    // startR
  for (uint32_t off = 0x0C0; off < 0x0E0; off += 4) w(off, big);        // fd?dX
  for (uint32_t off = 0x0E0; off < 0x100; off += 4) w(off, minus_big);  // fd?dY
  w(0x080, 0);                             // triangleCMD
  s.push_back(read32(kBase + 0x104));      // fbzColorPath, once the queue has run
  s.push_back(read32(kBase + 0x14C));      // fbiPixelsIn: the 28 pixels of the half square
  return s;
}

struct RomFile {
  std::string name;
  size_t size;
};

struct Row {
  const char *what;
  const char *board;
  std::vector<RomFile> board_roms;
  std::map<std::string, std::string> options;
  std::vector<RomFile> card_roms;  // stand-ins of zeros
  Script script;
  std::vector<uint32_t> reads;  // what the script's reads should find
};

const RomFile kP55t2p4 = {"p55t2p4/0207_j2.bin", 0x20000};
const RomFile kVgaRom = {"ibm_vga.bin", 0x8000};

std::vector<Row> rows() {
  return {
      {"GUS looping ramp, start above end", "p55t2p4", {kP55t2p4}, {{"tavo_gus", "enabled"}}, {kVgaRom},
       gus_ramp(), {0x08}},
      {"ViRGE triangle at TYS = 80000002h", "p55t2p4", {kP55t2p4}, {{"tavo_gfxcard", "stealth3d_2000"}},
       {{"s3virge.bin", 0x8000}}, virge_triangle(), {0x4A}},
      {"Mach64 line with extreme Bresenham terms", "p55t2p4", {kP55t2p4}, {{"tavo_gfxcard", "mach64vt2"}},
       {{"atimach64vt2pci.bin", 0x8000}}, mach64_lines(), {0x00020003, 0x00020003}},
      {"Matrox AUTOLINE from full-width AR registers", "p55t2p4", {kP55t2p4}, {{"tavo_gfxcard", "millennium"}},
       {{"matroxisstormr2.BIN", 0x8000}}, mga_autoline(), {0x0E}},
      {"Voodoo triangle, subpixel correction, saturated gradients", "p55t2p4", {kP55t2p4},
       {{"tavo_voodoo", "enabled"}}, {kVgaRom}, voodoo_triangle(), {1u << 26, 28}},
  };
}

// The stand-in BIOS with the script patched in at offset 0 (room for 8000h bytes).
std::string bios_image(const Script &script) {
  std::ifstream in(TAVO_SCRIPT_BIOS, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() != 0x10000 || (script.size() + 1) * 12 > 0x8000) return {};
  for (size_t i = 0; i < script.size(); i++) {
    char *e = image.data() + 12 * i;
    e[0] = char(script[i].op);
    std::memcpy(e + 4, &script[i].addr, 4);
    std::memcpy(e + 8, &script[i].value, 4);
  }
  return image;
}

void write_file(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

uint32_t counter(const headless::HeadlessFrontend &fe) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(fe.memory_data()) + 0x500, 4);
  return v;
}

// A row's machine with the stand-in BIOS playing its script, loaded; null (with the reason in
// skip) when the core does not offer the row's board and options.
std::unique_ptr<headless::HeadlessFrontend> boot(const Row &r, const TempDir &sys, std::string &skip) {
  const std::string image = bios_image(r.script);
  EXPECT_FALSE(image.empty()) << "the stand-in BIOS or the script has the wrong size";
  if (image.empty()) return nullptr;
  const std::string roms = sys.path() + "/tavo/roms/";
  for (const RomFile &f : r.board_roms) {
    std::string bytes;
    while (bytes.size() < f.size) bytes += image.substr(0, f.size - bytes.size());
    write_file(roms + f.name, bytes);
  }
  for (const RomFile &f : r.card_roms) write_file(roms + f.name, std::string(f.size, '\0'));

  std::map<std::string, std::string> opts = {{"tavo_model", r.board}, {"tavo_mem", "8"}};
  opts.insert(r.options.begin(), r.options.end());
  auto fe = itest::open_frontend(itest::make_config(sys.path(), opts));
  bool offered = fe->option_value("tavo_model") == r.board;
  for (const auto &[key, value] : r.options) offered = offered && fe->option_value(key) == value;
  if (!offered) {
    skip = std::string("the core does not offer ") + r.board + " with these options";
    return nullptr;
  }
  EXPECT_TRUE(fe->load_game()) << fe->error();
  if (!fe->loaded()) return nullptr;
  return fe;
}

TEST(ScriptBios, GuestValuesAtTheLimitsKeepTheMachineRunning) {
  if (!fs::exists(TAVO_SCRIPT_BIOS))
    GTEST_SKIP() << "needs " << TAVO_SCRIPT_BIOS << " (tests/fixtures, built with nasm)";
  for (const Row &r : rows()) {
    SCOPED_TRACE(r.what);
    TempDir sys;
    std::string skip;
    auto fe = boot(r, sys, skip);
    if (!fe) {
      if (!skip.empty()) std::printf("[  SKIPPED ] %s: %s\n", r.what, skip.c_str());
      continue;
    }
    ASSERT_EQ(fe->run_frames(30), 30u);
    const uint32_t early = counter(*fe);
    ASSERT_EQ(fe->run_frames(30), 30u);
    const uint8_t *ram = static_cast<const uint8_t *>(fe->memory_data());
    const size_t read = size_t(ram[0x504] | ram[0x505] << 8) / 12;
    EXPECT_EQ(read, r.script.size() + 1) << "the script stopped after entry " << read
                                         << " (a pci_find that found no card?)";
    EXPECT_NE(early, 0u) << "the guest does not count";
    for (size_t i = 0; i < r.reads.size(); i++) {
      uint32_t got;
      std::memcpy(&got, ram + 0x600 + 4 * i, 4);
      EXPECT_EQ(got, r.reads[i]) << "read " << i;
    }
    EXPECT_NE(counter(*fe), early) << "the guest stopped counting";
    EXPECT_FALSE(fe->has_message("emulated machine stopped"));
  }
}

// ---------------------------------------------------------------------------------------------
// The Banshee family's command FIFO left in any state by the guest: saving a state and unloading
// must come back.

// Registers at BAR0, the linear frame buffer at BAR1 (32 MB each).
constexpr uint32_t kLfb = kBase + 0x2000000;
constexpr uint32_t kCmdFifo = 0x100000;  // frame buffer offset of the one-page CMDFIFO

Script banshee_cmdfifo_on(uint16_t device) {
  return {pci_find(0x121A, device), pci_write32(0x10, kBase), pci_write32(0x14, kLfb), pci_write32(0x04, 7),
          mem32(kBase + 0x80020, kCmdFifo >> 12),  // cmdBaseAddr0
          mem32(kBase + 0x8002C, kCmdFifo),        // cmdRdPtrL0
          mem32(kBase + 0x80024, 0x100)};          // cmdBaseSize0: one page, on
}

// A packet-1 header announcing 16 words for color0 and none of them sent.
Script half_packet(uint16_t device) {
  return banshee_cmdfifo_on(device) + Script{mem32(kLfb + kCmdFifo, 16u << 16 | 0x144u << 1 | 1)};
}

// Random writes over the command, 2D and 3D register blocks and the CMDFIFO page (a fixed seed
// per run, so a failing run can be played again).
Script random_writes(uint16_t device, uint32_t seed) {
  Script s = banshee_cmdfifo_on(device);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  uint32_t fifo_pos = 0;
  for (int i = 0; i < 600; i++) {
    const uint32_t r = next(), v = next();
    switch (r % 8) {
    case 0: s.push_back(mem32(kBase + 0x80020 + (r >> 8) % 10 * 4, v)); break;  // command FIFO registers
    case 1: s.push_back(mem32(kBase + 0x100000 + (r >> 8) % 0x40 * 4, v)); break;  // 2D
    case 2:
    case 3: s.push_back(mem32(kBase + 0x200000 + (r >> 8) % 0x100 * 4, v)); break;  // 3D
    default:  // the CMDFIFO page, mostly in order
      fifo_pos = (r & 0x700) ? (fifo_pos + 4) & 0xFFC : (r >> 12) & 0xFFC;
      s.push_back(mem32(kLfb + kCmdFifo + fifo_pos, v));
      break;
    }
  }
  return s;
}

// Runs f on a thread of its own: false when it has not returned within the limit. The thread
// cannot be taken back then; the caller reports and ends the process. A mutex and condition
// (rather than a future) hand the end over, which ThreadSanitizer sees as ordering the steps.
template <typename F> bool returns_within(std::chrono::seconds limit, F f) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto d = std::make_shared<Done>();
  std::thread([f, d]() mutable {
    f();
    std::lock_guard<std::mutex> lock(d->m);
    d->done = true;
    d->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(d->m);
  return d->cv.wait_for(lock, limit, [&] { return d->done; });
}

// The bound of each step: ThreadSanitizer runs the machine many times slower.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kStepLimit(90);
#else
constexpr std::chrono::seconds kStepLimit(10);
#endif

void fail_hung(const std::string &what) {
  ADD_FAILURE() << what << " has not returned within " << kStepLimit.count() << " s: a card thread hangs";
  std::fflush(stdout);
  std::_Exit(1);  // the hung thread still holds the core
}

// Plays the script, saves and loads a state, unloads: each step bounded in time.
void run_and_unload(const char *card, const Script &script) {
  Row r = {card, "p55t2p4", {kP55t2p4}, {{"tavo_gfxcard", card}}, {kVgaRom}, script, {}};
  r.card_roms.push_back({std::string(card) == "banshee" ? "pci_sg.rom" : "voodoo3_3000/3k12sd.rom", 0x10000});
  TempDir sys;
  std::string skip;
  auto fe = boot(r, sys, skip);
  if (!fe) {
    if (!skip.empty()) std::printf("[  SKIPPED ] %s: %s\n", card, skip.c_str());
    return;
  }
  headless::HeadlessFrontend *p = fe.get();
  if (!returns_within(kStepLimit, [p] { p->run_frames(60); })) fail_hung("running");
  const uint8_t *ram = static_cast<const uint8_t *>(fe->memory_data());
  EXPECT_EQ(size_t(ram[0x504] | ram[0x505] << 8) / 12, script.size() + 1) << "the card was not found";
  EXPECT_NE(counter(*fe), 0u) << "the guest does not count";
  EXPECT_FALSE(fe->has_message("emulated machine stopped"));
  // A state saved with the card in that condition loads and runs on.
  bool loaded = false;
  if (!returns_within(kStepLimit, [p, &loaded] {
        std::vector<uint8_t> state;
        loaded = p->serialize(state) && p->unserialize(state) && p->run_frames(10) == 10;
      }))
    fail_hung("saving and loading a state");
  EXPECT_TRUE(loaded) << "the state was not saved, loaded and run";
  EXPECT_FALSE(fe->has_message("emulated machine stopped"));
  if (!returns_within(kStepLimit, [p] { p->unload_game(); })) fail_hung("unloading");
}

const char *const kBansheeCards[] = {"banshee", "v3_3000"};
uint16_t device_of(const std::string &card) { return card == "banshee" ? 0x0003 : 0x0005; }

TEST(ScriptBios, HalfWrittenCmdFifoPacketLetsTheCardClose) {
  if (!fs::exists(TAVO_SCRIPT_BIOS))
    GTEST_SKIP() << "needs " << TAVO_SCRIPT_BIOS << " (tests/fixtures, built with nasm)";
  for (const char *card : kBansheeCards) {
    SCOPED_TRACE(card);
    run_and_unload(card, half_packet(device_of(card)));
  }
}

// TAVO_ITEST_RANDOM_RUNS sets the number of runs per card (default 3).
TEST(ScriptBios, RandomCmdFifoAndRegisterWritesLetTheCardClose) {
  if (!fs::exists(TAVO_SCRIPT_BIOS))
    GTEST_SKIP() << "needs " << TAVO_SCRIPT_BIOS << " (tests/fixtures, built with nasm)";
  const char *env = std::getenv("TAVO_ITEST_RANDOM_RUNS");
  const int runs = env && *env ? std::atoi(env) : 3;
  for (const char *card : kBansheeCards)
    for (int seed = 1; seed <= runs; seed++) {
      SCOPED_TRACE(std::string(card) + " seed " + std::to_string(seed));
      run_and_unload(card, random_writes(device_of(card), uint32_t(seed)));
    }
}

}  // namespace
