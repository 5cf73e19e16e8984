// Shared pieces of the integration tests: a temporary system directory, a headless frontend on
// a private copy of the core (fresh globals for every test), ROM placement and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless_frontend.h"

namespace itest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "tavo-itest-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    if (path_.empty() || std::getenv("TAVO_ITEST_KEEP")) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline std::string core_path() {
  const char *env = std::getenv("TAVO_CORE");
  return env && *env ? env : TAVO_DEFAULT_CORE;
}

inline headless::FrontendConfig make_config(const std::string &system_dir,
                                            std::map<std::string, std::string> options = {}) {
  headless::FrontendConfig c;
  c.core_path = core_path();
  c.system_dir = system_dir;
  c.options = std::move(options);
  c.private_copy = true;
  c.echo = std::getenv("TAVO_ITEST_VERBOSE") != nullptr;
  return c;
}

// A frontend on a fresh copy of the core, opened (retro_set_environment and retro_init done).
inline std::unique_ptr<headless::HeadlessFrontend> open_frontend(const headless::FrontendConfig &c) {
  auto fe = std::make_unique<headless::HeadlessFrontend>(c);
  EXPECT_TRUE(fe->open()) << fe->error();
  return fe;
}

// The core's exit report says the recompiler compiled blocks and ran them.
inline bool recompiler_ran(const headless::HeadlessFrontend &fe) {
  for (const auto &l : fe.log_lines()) {
    unsigned long long compiled = 0, runs = 0;
    const size_t at = l.text.find("recompiler: ");
    if (at != std::string::npos &&
        std::sscanf(l.text.c_str() + at, "recompiler: %llu blocks compiled, %llu block runs", &compiled, &runs) == 2)
      return compiled > 0 && runs > 0;
  }
  return false;
}

inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The "key = value" lines of a configuration file, per section ("" before the first).
using ConfigFile = std::map<std::string, std::map<std::string, std::string>>;
inline ConfigFile parse_config(const std::string &text) {
  ConfigFile cfg;
  std::string section, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      cfg[section];
      continue;
    }
    size_t eq = line.find(" = ");
    if (eq != std::string::npos)
      cfg[section][line.substr(0, eq)] = line.substr(eq + 3);
    else if (line.size() >= 2 && line.compare(line.size() - 2, 2, " =") == 0)
      cfg[section][line.substr(0, line.size() - 2)] = "";
  }
  return cfg;
}

inline std::string testdata(const std::string &rel) { return std::string(TAVO_TESTDATA_DIR) + "/" + rel; }

// Places GLaBIOS as the generic XT clone's BIOS ("genxt/pcxt.rom") and the stand-in character
// ROM in the system directory's ROM folder. False when the test data is missing.
inline bool place_xt_roms(const std::string &system_dir) {
  std::string bios = testdata("bios/glabios-xt.rom");
  if (!fs::exists(bios)) return false;
  std::string roms = system_dir + "/tavo/roms";
  fs::create_directories(roms + "/genxt");
  fs::copy_file(bios, roms + "/genxt/pcxt.rom", fs::copy_options::overwrite_existing);
  if (fs::exists(testdata("fonts/mda.rom")))
    fs::copy_file(testdata("fonts/mda.rom"), roms + "/mda.rom", fs::copy_options::overwrite_existing);
  return true;
}

// Debian's VGA BIOS for the Voodoo Banshee: the PCI boards' SeaBIOS runs only PCI video ROMs.
inline const char *kBansheeVgaBios = "/usr/share/vgabios/vgabios.banshee.bin";

// Places that BIOS as the Banshee's ROM and as "ibm_vga.bin", where the screen reader takes its
// font. False when the Debian package is missing.
inline bool place_banshee_vga_bios(const std::string &system_dir) {
  if (!fs::exists(kBansheeVgaBios)) return false;
  std::string roms = system_dir + "/tavo/roms";
  fs::create_directories(roms);
  for (const char *name : {"/pci_sg.rom", "/ibm_vga.bin"})
    fs::copy_file(kBansheeVgaBios, roms + name, fs::copy_options::overwrite_existing);
  return true;
}

// A PCI board with the test data's SeaBIOS build (bios/<image>) as its ROM file `rom` and the
// Banshee with Debian's VGA BIOS. The reason to skip, or empty.
inline std::string place_seabios_board(const std::string &system_dir, const std::string &rom, const std::string &image) {
  const std::string bios = testdata("bios/" + image);
  if (!fs::exists(bios)) return "needs " + bios;
  if (!place_banshee_vga_bios(system_dir))
    return std::string("needs ") + kBansheeVgaBios + " (Debian package vgabios)";
  const fs::path dest = fs::path(system_dir) / "tavo/roms" / rom;
  fs::create_directories(dest.parent_path());
  fs::copy_file(bios, dest, fs::copy_options::overwrite_existing);
  return "";
}

// Whether the core offers the board and the Banshee: the reason to skip, or empty.
inline std::string offers_board_with_banshee(const std::string &system_dir, const std::string &model) {
  auto probe = open_frontend(make_config(system_dir));
  const headless::OptionDef *m = probe->find_option("tavo_model"), *g = probe->find_option("tavo_gfxcard");
  if (!m || !m->has_value(model)) return "the core offers no " + model + " board";
  if (!g || !g->has_value("banshee")) return "the core offers no Voodoo Banshee";
  return "";
}

// A CMOS image for the AT boards with Debian's Bochs BIOS, which boots from the devices CMOS 3Dh
// lists (the frontend fills only memory and hard disks into a fresh CMOS): a 1.44 MB drive A,
// 640 KB + 3 MB, a VGA, and boot_order at 3Dh (01h: floppy; 12h: hard disk, then floppy).
inline void write_bochs_cmos(const std::string &path, uint8_t boot_order = 0x01) {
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
  c[0x3D] = boot_order;
  unsigned sum = 0;
  for (int i = 0x10; i < 0x2E; i++) sum += c[size_t(i)];
  c[0x2E] = uint8_t(sum >> 8);
  c[0x2F] = uint8_t(sum);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(c.data()), 128);
}

// Whether the core offers a machine, i.e. some machine's ROM set was found.
inline bool machine_offered(const headless::HeadlessFrontend &fe) {
  const headless::OptionDef *m = fe.find_option("tavo_model");
  if (!m) return false;
  for (const auto &v : m->values)
    if (v.value != "none") return true;
  return false;
}

inline const char *kNoRoms = "Tavo: no ROMs. Put the machines' ROM files into system/tavo/roms (docs/roms.md names them).";

// Runs the tavo-headless binary; returns its exit status, with standard output and error.
struct ToolRun {
  int status = -1;
  std::string out, err;
};
inline ToolRun run_tool(const std::string &args, const std::string &scratch_dir) {
  ToolRun r;
  std::string out = scratch_dir + "/tool.out", err = scratch_dir + "/tool.err";
  std::string cmd = std::string("'") + TAVO_HEADLESS_BIN + "' " + args + " >'" + out + "' 2>'" + err + "'";
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// The chain boot sector of tests/fixtures/bootstub (TAVO_BOOTSTUB, or the environment's
// TAVO_BOOTSTUB); empty when it was not built.
inline std::string bootstub_path() {
  const char *env = std::getenv("TAVO_BOOTSTUB");
  if (env && *env) return env;
#ifdef TAVO_BOOTSTUB
  return TAVO_BOOTSTUB;
#else
  return "";
#endif
}

// The chain boot floppy's stub that also puts an IDE INT 13h handler for drive 80h in front
// of the BIOS's (tests/fixtures/bootstub/ide13.asm: TAVO_IDE13_STUB, or the environment's
// TAVO_IDE13_STUB); empty when it was not built.
inline std::string ide13_stub_path() {
  const char *env = std::getenv("TAVO_IDE13_STUB");
  if (env && *env) return env;
#ifdef TAVO_IDE13_STUB
  return TAVO_IDE13_STUB;
#else
  return "";
#endif
}

// Writes to `dest` a copy of the FAT12 floppy image `source` that boots through the chain boot
// sector `stub`: DOS's own boot sector moves to the disk's last sector, and sector 0 becomes
// the stub carrying the original BPB (bytes 3..61). A stub longer than one sector brings a
// tail: its sectors 1..n go just before the last sector, so that the tail and DOS's boot
// sector share the last track. Those sectors must be free: outside the data clusters, or in
// clusters the FAT marks free. Returns "" on success, else the reason.
inline std::string make_chain_boot_floppy(const std::string &source, const std::string &stub,
                                          const std::string &dest) {
  constexpr size_t kSector = 512, kBpbEnd = 62;
  std::string img = read_text(source), code = read_text(stub);
  if (code.empty() || code.size() % kSector || uint8_t(code[0]) != 0xEB || uint8_t(code[1]) + 2u != kBpbEnd)
    return "the chain boot sector " + stub + " is not a run of 512-byte sectors that jumps over the BPB";
  if (img.size() < 4 * kSector || img.size() % kSector || uint8_t(img[510]) != 0x55 || uint8_t(img[511]) != 0xAA)
    return source + " has no boot sector";
  auto u8 = [&](size_t o) { return unsigned(uint8_t(img[o])); };
  auto u16 = [&](size_t o) { return u8(o) | u8(o + 1) << 8; };
  const unsigned bytes = u16(11), spc = u8(13), reserved = u16(14), fats = u8(16), root = u16(17),
                 total = u16(19), spf = u16(22), spt = u16(24), heads = u16(26);
  if (bytes != kSector || !spc || !reserved || !fats || !spf || !spt || spt > 63 || !heads || heads > 2 ||
      size_t(total) * kSector != img.size())
    return source + " has no floppy BPB that matches its size";
  const unsigned fat_start = reserved, data_start = reserved + fats * spf + (root * 32 + kSector - 1) / kSector;
  if (data_start >= total) return source + ": the BPB leaves no data area";
  const unsigned clusters = (total - data_start) / spc, last = total - 1;
  if (clusters >= 4085) return source + " is not FAT12";
  const unsigned tail = unsigned(code.size() / kSector) - 1;
  if (last % spt < tail) return source + ": the stub's " + std::to_string(tail) + " tail sectors do not fit on the last track";
  for (unsigned sector = last - tail; sector <= last; sector++) {
    if (sector < data_start) return source + ": sector " + std::to_string(sector) + " is not in the data area";
    if (sector >= data_start + clusters * spc) continue;  // behind the last cluster
    const unsigned cluster = 2 + (sector - data_start) / spc;
    if (cluster * 3 / 2 + 1 >= spf * kSector) return source + ": the FAT is smaller than its clusters";
    const size_t at = size_t(fat_start) * kSector + cluster * 3 / 2;
    const unsigned entry = cluster & 1 ? u16(at) >> 4 : u16(at) & 0xFFF;
    if (entry)
      return source + ": sector " + std::to_string(sector) + " belongs to cluster " + std::to_string(cluster) +
             ", which is in use";
  }
  std::string out = img;
  out.replace(size_t(last) * kSector, kSector, img, 0, kSector);
  out.replace(size_t(last - tail) * kSector, size_t(tail) * kSector, code, kSector, size_t(tail) * kSector);
  out.replace(0, kSector, code, 0, kSector);
  out.replace(3, kBpbEnd - 3, img, 3, kBpbEnd - 3);
  std::ofstream f(dest, std::ios::binary | std::ios::trunc);
  f.write(out.data(), std::streamsize(out.size()));
  return f.good() ? "" : "cannot write " + dest;
}

}  // namespace itest
