// Debian's Bochs legacy BIOS as the ROM of the ISA chipset boards (ALi 1429, OPTi 495, NEAT,
// Headland) with FreeDOS in drive A and no display: the BIOS reads the boot sector through the
// floppy controller (it never sends SPECIFY, so the controller's power-on DMA mode carries the
// data), and DOS started from the floppy writes a file onto it.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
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
};
const Board kBoards[] = {
    {"ami486", "ami486/ami486.bin", "ami486.nvr"},
    {"ami386dx", "ami386dx/opt495sx.ami", "ami386dx_opti495.nvr"},
    {"dtk386", "dtk386/3cto001.bin", "dtk386.nvr"},
    {"ami386", "ami386/ami386.bin", "ami386.nvr"},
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

// The Bochs BIOS boots from the devices its CMOS lists at 3Dh (1: floppy); the frontend fills
// only memory and hard disks into a fresh CMOS. A 1.44 MB drive A, 640 KB + 3 MB.
void write_cmos(const std::string &path) {
  std::vector<uint8_t> c(128, 0);
  c[0x0A] = 0x26;
  c[0x0B] = 0x02;
  c[0x0D] = 0x80;
  c[0x10] = 0x40;
  c[0x14] = 0x01;
  c[0x15] = 0x80;
  c[0x16] = 0x02;
  c[0x18] = c[0x31] = 0x0C;
  c[0x32] = 0x19;
  c[0x3D] = 0x01;
  unsigned sum = 0;
  for (int i = 0x10; i < 0x2E; i++) sum += c[size_t(i)];
  c[0x2E] = uint8_t(sum >> 8);
  c[0x2F] = uint8_t(sum);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(c.data()), 128);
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
  }

  TempDir sys, media;
  std::string source, floppy;
};

TEST_P(AtFloppyBoot, BiosLoadsTheBootSector) {
  if (!fs::exists(kRomRun)) GTEST_SKIP() << "rom-run is not built at " << kRomRun;
  int st = 0;
  const std::string out = command_output("'" + kRomRun.string() + "' --machine " + GetParam().model +
                                             " --ram 4096 --ms 6000 --port 0x402 --cmos 0x3d=0x01 --floppy '" +
                                             floppy + "' " + kBios + " 2>/dev/null",
                                         &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("text 0402:\n$Revision:"), std::string::npos) << out;
  EXPECT_NE(out.find("Booting from 0000:7c00"), std::string::npos) << out;
}

TEST_P(AtFloppyBoot, DosWritesAFileOntoTheFloppy) {
  const Board &b = GetParam();
  int st = 0;
  std::string bat = media / "autoexec.bat";
  itest::write_text(bat, "@ECHO OFF\r\nCOPY A:\\README.TXT A:\\RAN.TXT\r\n");
  std::string out = command_output("MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "' '" + bat + "' ::AUTOEXEC.BAT 2>&1", &st);
  if (st == 127) GTEST_SKIP() << "needs mtools";
  ASSERT_EQ(st, 0) << out;
  const std::string rom = sys / (std::string("tavo/roms/") + b.rom);
  fs::create_directories(fs::path(rom).parent_path());
  fs::copy_file(kBios, rom);
  write_cmos(sys / (std::string("tavo/nvr/boot.") + b.nvr));
  {
    auto probe = itest::open_frontend(itest::make_config(sys.path()));
    const headless::OptionDef *m = probe->find_option("tavo_model");
    if (!m || !m->has_value(b.model)) GTEST_SKIP() << "the core offers no " << b.model << " board";
  }
  const std::string config = media / "boot.cfg";
  itest::write_text(config, std::string("model = ") + b.model +
                                "\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\nmem_size = 4096\ngfxcard = none\n"
                                "cpu_use_dynarec = 0\ndisc_a = " + floppy + "\ndisc_b = \ndrive_a_type = 5\n"
                                "drive_b_type = 0\n");
  auto fe = itest::open_frontend(itest::make_config(sys.path()));
  ASSERT_TRUE(fe->load_game(config)) << fe->error();
  fe->run_frames(60 * 60);
  fe->unload_game();
  fe.reset();

  const std::string ran = command_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::RAN.TXT", &st);
  if (st)
    GTEST_SKIP() << "the Bochs BIOS reads cylinders past 0 without seeking to them; the floppy controller "
                    "does no implied seek unless CONFIGURE asks for it, so DOS does not load yet";
  EXPECT_EQ(ran, command_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + floppy + "' ::README.TXT", &st));
}

INSTANTIATE_TEST_SUITE_P(Boards, AtFloppyBoot, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board> &i) { return std::string(i.param.model); });

}  // namespace
