// Debian's Bochs legacy BIOS as the ROM of the ISA chipset boards (ALi 1429, OPTi 495, NEAT,
// Headland) with FreeDOS in drive A and no display: the BIOS reads the boot sector through the
// floppy controller (it never sends SPECIFY, so the controller's power-on DMA mode carries the
// data), and DOS started from the floppy writes a file onto it.
//
// This BIOS reads cylinders past 0 without ever sending SEEK: it relies on a controller that
// seeks implicitly, but never enables the implied seek (CONFIGURE). Our controller, like the
// chip, then finds the wrong cylinder under the head, so DOS's boot sector loads and its later
// reads fail. The full runs therefore boot through a chain boot sector of our own
// (tests/fixtures/bootstub) that enables the implied seek, as a BIOS relying on it would, and
// then starts DOS's own boot sector.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char *kBios = "/usr/share/bochs/BIOS-bochs-legacy";
const fs::path kRomRun = fs::path(TAVO_HEADLESS_BIN).parent_path() / "rom-run";

struct Board {
  const char *model;
  const char *rom;  // under system/tavo/roms
  const char *nvr;  // the machine's CMOS file
  bool dynarec = false;  // the CPU runs through the recompiler
};
const Board kBoards[] = {
    {"ami486", "ami486/ami486.bin", "ami486.nvr"},
    {"ami386dx", "ami386dx/opt495sx.ami", "ami386dx_opti495.nvr"},
    {"dtk386", "dtk386/3cto001.bin", "dtk386.nvr"},
    {"ami386", "ami386/ami386.bin", "ami386.nvr"},
    // 386 boards: the 486 starts with its cache disabled (CR0.CD), which this BIOS leaves
    // so, and the loop interprets while it is.
    {"dtk386", "dtk386/3cto001.bin", "dtk386.nvr", true},
    {"ami386dx", "ami386dx/opt495sx.ami", "ami386dx_opti495.nvr", true},
};

std::string command_output(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class AtFloppyBoot : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    if (!fs::exists(kBios)) GTEST_SKIP() << "needs " << kBios << " (bochsbios)";
    source = itest::testdata("floppy/freedos-boot-1.4MB.img");
    if (!fs::exists(source)) GTEST_SKIP() << "needs " << source;
    floppy = media / "boot.img";
    fs::copy_file(source, floppy);
    fs::permissions(floppy, fs::perms::owner_read | fs::perms::owner_write);
    const std::string rom = sys / (std::string("tavo/roms/") + GetParam().rom);
    fs::create_directories(fs::path(rom).parent_path());
    fs::copy_file(kBios, rom);
    itest::write_bochs_cmos(sys / (std::string("tavo/nvr/boot.") + GetParam().nvr));
  }

  static std::string dynarec_arg() { return GetParam().dynarec ? "--dynarec " : ""; }

  // The floppy with the chain boot sector that enables the implied seek before DOS boots.
  void use_boot_stub() {
    const std::string stub = itest::bootstub_path();
    if (stub.empty() || !fs::exists(stub)) GTEST_SKIP() << "needs the chain boot sector (tests/fixtures/bootstub, nasm)";
    const std::string why = itest::make_chain_boot_floppy(source, stub, floppy);
    if (!why.empty()) GTEST_SKIP() << "cannot chain-boot this floppy: " << why;
  }

  // The floppy controller commands the BIOS and DOS sent on port 3F5h during `ms` emulated
  // milliseconds of rom-run.
  std::vector<std::vector<uint8_t>> controller_commands(int ms) {
    int st = 0;
    const std::string out = command_output("'" + kRomRun.string() + "' --machine " + GetParam().model +
                                               " --ram 4096 --ms " + std::to_string(ms) +
                                               " --port 0x3f5 --cmos 0x3d=0x01 --floppy '" + floppy + "' " +
                                               dynarec_arg() + kBios + " 2>/dev/null",
                                           &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<uint8_t> bytes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("03F5 ", 0) == 0) bytes.push_back(uint8_t(std::stoul(line.substr(5), nullptr, 16)));
    return split_commands(bytes);
  }

  // Splits the bytes into commands by their parameter counts; an unknown byte ends the list.
  static std::vector<std::vector<uint8_t>> split_commands(const std::vector<uint8_t> &bytes) {
    std::vector<std::vector<uint8_t>> cmds;
    for (size_t i = 0; i < bytes.size();) {
      int params;
      switch (bytes[i] & 0x1F) {
      case 0x02: case 0x05: case 0x06: case 0x0C: params = 8; break;  // track, write, read, read deleted
      case 0x03: case 0x0F: params = 2; break;                         // SPECIFY, SEEK
      case 0x04: case 0x07: case 0x0A: case 0x12: params = 1; break;   // drive status, RECALIBRATE, READ ID, perpendicular
      case 0x08: case 0x0E: case 0x10: case 0x14: params = 0; break;   // SENSE INTERRUPT, DUMPREG, VERSION, LOCK
      case 0x0D: params = 5; break;                                    // FORMAT TRACK
      case 0x13: params = 3; break;                                    // CONFIGURE
      default: ADD_FAILURE() << "unexpected command byte " << int(bytes[i]); return cmds;
      }
      const size_t end = std::min(bytes.size(), i + 1 + size_t(params));
      cmds.emplace_back(bytes.begin() + long(i), bytes.begin() + long(end));
      i = end;
    }
    return cmds;
  }

  // Writes AUTOEXEC.BAT onto the floppy, runs the board headless for an emulated minute and
  // tells whether the file it copies (RAN.TXT) exists afterwards, with its contents.
  void dos_run(bool *ran_exists, std::string *ran);

  TempDir sys, media;
  std::string source, floppy;
};

void AtFloppyBoot::dos_run(bool *ran_exists, std::string *ran) {
  const Board &b = GetParam();
  *ran_exists = false;
  {
    auto probe = itest::open_frontend(itest::make_config(sys.path()));
    const headless::OptionDef *m = probe->find_option("tavo_model");
    if (!m || !m->has_value(b.model)) GTEST_SKIP() << "the core offers no " << b.model << " board";
  }
  int st = 0;
  std::string bat = media / "autoexec.bat";
  itest::write_text(bat, "@ECHO OFF\r\nCOPY A:\\README.TXT A:\\RAN.TXT\r\n");
  std::string out = command_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT 2>&1", &st);
  if (st == 127) GTEST_SKIP() << "needs mtools";
  ASSERT_EQ(st, 0) << out;
  const std::string config = media / "boot.cfg";
  itest::write_text(config, std::string("model = ") + b.model +
                                "\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 4096\ngfxcard = none\n"
                                "cpu_use_dynarec = " + (b.dynarec ? "1" : "0") + "\ndisc_a = " + floppy +
                                "\ndisc_b = \ndrive_a_type = 5\n"
                                "drive_b_type = 0\n");
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(60 * 60);
  fe->unload_game();
  if (b.dynarec) EXPECT_TRUE(itest::recompiler_ran(*fe)) << "the recompiler compiled or ran no block";
  fe.reset();
  *ran = command_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::RAN.TXT 2>/dev/null", &st);
  *ran_exists = st == 0;
}

TEST_P(AtFloppyBoot, BiosLoadsTheBootSector) {
  if (!fs::exists(kRomRun)) GTEST_SKIP() << "rom-run is not built at " << kRomRun;
  int st = 0;
  const std::string out = command_output("'" + kRomRun.string() + "' --machine " + GetParam().model +
                                             " --ram 4096 --ms 6000 --port 0x402 --cmos 0x3d=0x01 --floppy '" +
                                             floppy + "' " + dynarec_arg() + kBios + " 2>/dev/null",
                                         &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("text 0402:\n$Revision:"), std::string::npos) << out;
  EXPECT_NE(out.find("Booting from 0000:7c00"), std::string::npos) << out;
}

// On the floppy as it is, DOS's boot sector runs and reads past cylinder 0 through the BIOS,
// which sends no SEEK: with the implied seek off, the read finds the wrong cylinder and is
// retried in vain.
TEST_P(AtFloppyBoot, WithoutImpliedSeekReadsPastCylinderZeroFail) {
  if (!fs::exists(kRomRun)) GTEST_SKIP() << "rom-run is not built at " << kRomRun;
  const auto cmds = controller_commands(8000);
  int past_zero = 0, same_again = 0;
  const std::vector<uint8_t> *last_read = nullptr;
  for (const auto &c : cmds) {
    EXPECT_NE(c[0], 0x0F) << "the BIOS sent SEEK";
    EXPECT_NE(c[0], 0x13) << "the BIOS sent CONFIGURE";
    if ((c[0] & 0x1F) != 0x06 || c.size() < 9) continue;
    if (c[2]) past_zero++;
    if (last_read && *last_read == c) same_again++;
    last_read = &c;
  }
  EXPECT_GT(past_zero, 0) << "no read past cylinder 0";
  EXPECT_GE(same_again, 3) << "the read past cylinder 0 was not retried";
  bool loaded = false;
  std::string ran;
  dos_run(&loaded, &ran);
  if (IsSkipped()) return;
  EXPECT_FALSE(loaded) << "DOS loaded although the controller does not seek implicitly";
}

// With the chain boot sector, CONFIGURE turns the implied seek on before DOS's boot sector
// starts; the reads past cylinder 0 then succeed once each, still without SEEK.
TEST_P(AtFloppyBoot, BootStubEnablesTheImpliedSeek) {
  if (!fs::exists(kRomRun)) GTEST_SKIP() << "rom-run is not built at " << kRomRun;
  use_boot_stub();
  if (IsSkipped()) return;
  const auto cmds = controller_commands(8000);
  size_t configure = cmds.size(), reads_past_zero = 0;
  const std::vector<uint8_t> *last_read = nullptr;
  for (size_t i = 0; i < cmds.size(); i++) {
    const auto &c = cmds[i];
    EXPECT_NE(c[0], 0x0F) << "SEEK sent";
    if (c == std::vector<uint8_t>{0x13, 0x00, 0x60, 0x00} && configure == cmds.size()) configure = i;
    if ((c[0] & 0x1F) != 0x06 || c.size() < 9) continue;
    if (c[2]) {
      EXPECT_GT(i, configure) << "read past cylinder 0 before CONFIGURE";
      EXPECT_FALSE(last_read && *last_read == c) << "read of cylinder " << int(c[2]) << " retried";
      reads_past_zero++;
    }
    last_read = &c;
  }
  ASSERT_LT(configure + 1, cmds.size()) << "no CONFIGURE 13h 00h 60h 00h, then a read";
  EXPECT_EQ(cmds[configure + 1], (std::vector<uint8_t>{0xE6, 0x04, 79, 1, 18, 2, 18, 0x00, 0xFF}))
      << "the stub does not read the original boot sector from the last sector first";
  EXPECT_GT(reads_past_zero, 10u);
}

TEST_P(AtFloppyBoot, DosWritesAFileOntoTheFloppy) {
  use_boot_stub();
  if (IsSkipped()) return;
  bool written = false;
  std::string ran;
  dos_run(&written, &ran);
  if (IsSkipped()) return;
  ASSERT_TRUE(written) << "DOS did not write RAN.TXT";
  int st = 0;
  EXPECT_EQ(ran, command_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::README.TXT", &st));
  EXPECT_FALSE(ran.empty());
  const std::string fsck = command_output("fsck.fat -n '" + floppy + "' 2>&1", &st);
  if (st != 127) {
    EXPECT_EQ(st, 0) << fsck;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, AtFloppyBoot, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) {
                           return std::string(i.param.model) + (i.param.dynarec ? "_recompiler" : "");
                         });

}  // namespace
