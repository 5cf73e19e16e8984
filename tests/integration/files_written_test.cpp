// What a run writes: a PCI board with the S3 ViRGE and a Voodoo, started from a temporary working
// directory and unloaded, leaves nothing in that directory and, in the data folder, nothing
// beside the folders the core keeps (ROMs, CMOS, configurations, logs, screenshots).
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "itest_support.h"

using itest::TempDir;
namespace fs = std::filesystem;

namespace {

void write_bytes(const std::string &path, size_t size, const char *pattern, size_t n)
{
    fs::create_directories(fs::path(path).parent_path());
    std::string b(size, '\0');
    for (size_t i = 0; i < size; i++) b[i] = pattern[i % n];
    std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
}

TEST(FilesWritten, OnlyTheDataFolderIsWritten) {
  TempDir sys, cwd;
  const std::string roms = sys / "tavo/roms";
  write_bytes(roms + "/p55t2p4/0207_j2.bin", 0x20000, "\xEB\xFE", 2);  // jmp $ everywhere
  write_bytes(roms + "/s3virge.bin", 0x10000, "\0", 1);
  const char *const old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  {
    auto fe = itest::open_frontend(itest::make_config(
        sys.path(), {{"tavo_model", "p55t2p4"}, {"tavo_gfxcard", "stealth3d_2000"}, {"tavo_voodoo", "enabled"}}));
    if (fe->option_value("tavo_model") != "p55t2p4" || fe->option_value("tavo_gfxcard") != "stealth3d_2000") {
      EXPECT_EQ(chdir(old_cwd), 0);
      GTEST_SKIP() << "the core does not offer the board or the card";
    }
    ASSERT_TRUE(fe->load_game()) << fe->error();
    EXPECT_EQ(fe->run_frames(30), 30u);
    fe->unload_game();
  }
  EXPECT_EQ(chdir(old_cwd), 0);
  free((void *)old_cwd);

  for (const auto &e : fs::recursive_directory_iterator(cwd.path()))
    ADD_FAILURE() << "written in the working directory: " << e.path();
  const std::set<std::string> kept = {"roms", "nvr", "configs", "logs", "screenshots"};
  for (const auto &e : fs::directory_iterator(sys / "tavo"))
    if (!(e.is_directory() && kept.count(e.path().filename().string())) && e.path().filename() != "tavo.cfg")
      ADD_FAILURE() << "written in the data folder: " << e.path();
  for (const auto &e : fs::recursive_directory_iterator(roms))
    if (e.is_regular_file() && e.path().extension() != ".bin")
      ADD_FAILURE() << "written among the ROMs: " << e.path();
}

}  // namespace
