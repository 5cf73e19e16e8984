// The same state and the same input give the same machine: at the DOS prompt, save, run frames
// while keys are typed, load the state, run the same frames with the same keys; the frames
// handed to the frontend, the audio and the final state match byte for byte, and so do those of
// a fresh core that loads the state. A frontend's run-ahead and rewind rely on it. Rows: the
// generic XT clone (GLaBIOS) and a 486 board (Debian's Bochs BIOS) and the PCI board with
// SeaBIOS and the Voodoo Banshee booting FreeDOS, interpreted and recompiled.
#include <cstring>

#include "itest_support.h"
#include "screen_reader.h"
#include "vga_itest.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kBochsBios = "/usr/share/bochs/BIOS-bochs-legacy";

struct Machine {
  const char *name;
  const char *config;  // machine lines; the floppy lines are added
  const char *floppy;  // under the test data
  int drive_type;
  bool boot_stub;       // through the chain boot sector that enables the implied seek
  uint64_t boot_limit;  // frames the boot may take to reach the prompt
  // The recompiler compiles blocks here: Debian's Bochs BIOS leaves the 486's cache disabled
  // (CR0.CD), and the CPU loop interprets every block while it is.
  bool compiles;
};

constexpr const char *kPrompt = "A:\\>";

const Machine kMachines[] = {
    {"Xt", "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = cga\nmem_size = 640\n",
     "floppy/freedos-boot-360K.img", 1, false, 60 * 90, false},
    {"Board486", "model = ami486\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = vga\nmem_size = 4096\n",
     "floppy/freedos-boot-1.4MB.img", 5, true, 60 * 60, false},
    {"PciBanshee", "model = 430vx\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = banshee\nmem_size = 16384\n",
     "floppy/freedos-boot-1.4MB.img", 5, false, 60 * 60, true},
};

struct Row {
  const Machine *machine;
  bool dynarec;
};

std::vector<Row> rows() {
  std::vector<Row> r;
  for (const Machine &m : kMachines)
    for (bool d : {false, true})
      if (!d || std::string(m.name) != "Xt") r.push_back({&m, d});  // an 8088 has no recompiler
  return r;
}

// Everything the frontend got from a run of frames.
struct Output {
  std::vector<uint64_t> frames;  // a hash of each frame handed over, 0 where the core gave none
  std::vector<int16_t> audio;
  std::vector<uint8_t> state;    // at the end
};

// The section that holds byte `at` of a state: the last tag before it.
std::string section_at(const std::vector<uint8_t> &st, size_t at) {
  std::string found = "header";
  size_t best = 0;
  for (const char *tag : {"CPU", "MEM", "PIC", "PIT", "DMA", "KBD", "NVR", "CHIP", "SER", "FDC", "DEV", "FRM", "IDE", "SND", "TMR", "END"}) {
    char t[4] = {};
    std::memcpy(t, tag, std::strlen(tag));
    for (size_t j = best; j + 4 <= at && j + 4 <= st.size(); j++)
      if (!std::memcmp(&st[j], t, 4)) {
        found = tag;
        best = j;
        break;
      }
  }
  return found + " + " + std::to_string(at - best);
}

uint64_t hash_frame(const headless::Frame &f) {
  uint64_t h = 0xCBF29CE484222325ull ^ (uint64_t(f.width) << 32 | f.height);
  for (uint32_t p : f.pixels) h = (h ^ p) * 0x100000001B3ull;
  return h;
}

class Determinism : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Machine &m = *GetParam().machine;
    const std::string name = m.name;
    if (name == "Xt") {
      if (!itest::place_xt_roms(sys.path())) GTEST_SKIP() << "needs " << itest::testdata("bios/glabios-xt.rom");
    } else if (name == "Board486") {
      if (!fs::exists(kBochsBios)) GTEST_SKIP() << "needs " << kBochsBios << " (bochsbios)";
      if (!vga_itest::place_vga_bios(sys.path())) GTEST_SKIP() << "needs the test VGA BIOS (tests/fixtures)";
      const std::string roms = sys / "tavo/roms";
      fs::create_directories(roms + "/ami486");
      fs::copy_file(kBochsBios, roms + "/ami486/ami486.bin");
      itest::write_bochs_cmos(sys / "tavo/nvr/run.ami486.nvr");
    } else {
      std::string why = itest::place_seabios_board(sys.path(), "430vx/55xwuq0e.bin", "seabios-pci-128k.bin");
      if (why.empty()) why = itest::offers_board_with_banshee(sys.path(), "430vx");
      if (!why.empty()) GTEST_SKIP() << why;
    }
    const std::string src = itest::testdata(m.floppy);
    if (!fs::exists(src)) GTEST_SKIP() << "needs " << src;
    const std::string image = media / "boot.img";
    if (m.boot_stub) {
      const std::string stub = itest::bootstub_path();
      if (stub.empty() || !fs::exists(stub)) GTEST_SKIP() << "needs the chain boot sector (tests/fixtures/bootstub, nasm)";
      const std::string why = itest::make_chain_boot_floppy(src, stub, image);
      if (!why.empty()) GTEST_SKIP() << "cannot chain-boot this floppy: " << why;
    } else {
      fs::copy_file(src, image);
    }
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    config = media / "run.cfg";
    itest::write_text(config, std::string(m.config) + "cpu_use_dynarec = " + (GetParam().dynarec ? "1" : "0") +
                                  "\ndisc_a = " + image + "\ndisc_b = \ndrive_a_type = " +
                                  std::to_string(m.drive_type) + "\ndrive_b_type = 0\n");
  }

  // Runs `n` frames with a line typed from the 10th on (a press and its release within a
  // frame, two keys a frame now and then, as RetroArch hands over fast typing).
  Output run(headless::HeadlessFrontend &fe, uint64_t n) {
    headless::KeyTiming t;
    t.hold = 0;
    t.gap = 1;
    const uint64_t start = fe.frame_count();
    fe.type_text(start + 10, "dir a:\n", t);
    t.gap = 0;
    t.per_frame = 2;
    fe.type_text(start + 40, "ver\n", t);
    Output r;
    const size_t audio_before = fe.audio().size();
    for (uint64_t i = 0; i < n; i++) {
      const uint64_t before = fe.video_frames();
      fe.run_frames(1);
      // A frame the core did not hand over is the frontend's previous one, from whatever ran
      // before: only the frames handed over are the machine's.
      r.frames.push_back(fe.video_frames() != before ? hash_frame(fe.last_frame()) : 0);
    }
    r.audio.assign(fe.audio().begin() + std::ptrdiff_t(audio_before), fe.audio().end());
    EXPECT_TRUE(fe.serialize(r.state));
    return r;
  }

  // Two runs from one state with the same input gave the same frames, audio and final state.
  static void expect_same(const Output &first, const Output &second, const char *how) {
    SCOPED_TRACE(how);
    size_t differ = 0, first_at = first.frames.size(), shown = 0;
    ASSERT_EQ(first.frames.size(), second.frames.size());
    for (size_t i = 0; i < first.frames.size(); i++) {
      shown += first.frames[i] != 0;
      if (first.frames[i] != second.frames[i]) {
        differ++;
        first_at = std::min(first_at, i);
      }
    }
    EXPECT_EQ(differ, 0u) << "frames differ, the first at frame " << first_at;
    EXPECT_GT(shown, first.frames.size() / 2) << "the core handed over few frames";
    EXPECT_EQ(first.audio.size(), second.audio.size());
    EXPECT_TRUE(first.audio == second.audio) << "the audio differs";
    ASSERT_EQ(first.state.size(), second.state.size());
    size_t at = 0;
    while (at < first.state.size() && first.state[at] == second.state[at]) at++;
    EXPECT_EQ(at, first.state.size()) << "the final states differ first at byte " << at << " ("
                                      << section_at(first.state, at) << ")";
  }

  TempDir sys, media;
  std::string config;
};

TEST_P(Determinism, SameStateAndInputGiveTheSameFramesAudioAndState) {
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  fe->set_screen_reader(headless::make_screen_reader(sys.path()));
  if (!fe->has_screen_reader()) GTEST_SKIP() << "no font for the screen reader in " << sys.path();
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(GetParam().machine->boot_limit, kPrompt);
  ASSERT_NE(fe->screen_text().find(kPrompt), std::string::npos)
      << "no DOS prompt in a frame of " << fe->last_frame().width << "x" << fe->last_frame().height << ":\n"
      << fe->screen_text();
  fe->run_frames(120);  // the prompt first shows while AUTOEXEC.BAT still runs
  ASSERT_GT(fe->serialize_size(), 0u) << "this machine cannot be saved";
  std::vector<uint8_t> start;
  ASSERT_TRUE(fe->serialize(start));

  constexpr uint64_t kFrames = 300;
  const Output first = run(*fe, kFrames);
  const std::string typed = fe->screen_text();
  ASSERT_TRUE(fe->unserialize(start));
  const Output second = run(*fe, kFrames);

  expect_same(first, second, "loaded into the core that saved it");
  // The keys reached DOS: both commands ran.
  EXPECT_NE(typed.find("ver"), std::string::npos) << typed;
  EXPECT_NE(fe->screen_text(), std::string()) << "nothing on the screen";

  // A core that never ran the machine loads the state and runs the same: nothing of the first
  // core's history (the code it compiled after the save, its host lookups, its code arena)
  // reaches the guest.
  fe.reset();  // one core at a time in a process
  auto fresh = itest::open_frontend(itest::make_config(sys.path()));
  ASSERT_TRUE(fresh->load_game(config)) << fresh->error();
  ASSERT_TRUE(fresh->unserialize(start)) << "a fresh core refuses the state";
  expect_same(first, run(*fresh, kFrames), "loaded into a fresh core");
  // Blocks were compiled and run after the load, before the comparison point.
  fresh->unload_game();
  if (GetParam().dynarec && GetParam().machine->compiles)
    EXPECT_TRUE(itest::recompiler_ran(*fresh)) << "the recompiler compiled or ran no block";
}

std::string row_name(const ::testing::TestParamInfo<Row> &i) {
  return std::string(i.param.machine->name) + (i.param.dynarec ? "Recompiled" : "Interpreted");
}

INSTANTIATE_TEST_SUITE_P(Machines, Determinism, ::testing::ValuesIn(rows()), row_name);

}  // namespace
