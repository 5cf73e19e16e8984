// Shared set-up of the VGA integration tests: the test VGA BIOS placed as "ibm_vga.bin", the
// machines that boot FreeDOS on the plain VGA card, and running commands at the DOS prompt.
#pragma once

#include <cstdlib>
#include <string>

#include "itest_support.h"
#include "screen_reader.h"

namespace vga_itest {

namespace fs = std::filesystem;

constexpr const char *kPrompt = "A:\\>";

// The test VGA BIOS built from tests/fixtures (TAVO_VGA_BIOS, or the environment's
// TAVO_VGA_BIOS); empty when it was not built.
inline std::string vga_bios() {
  const char *env = std::getenv("TAVO_VGA_BIOS");
  if (env && *env) return env;
#ifdef TAVO_VGA_BIOS
  return TAVO_VGA_BIOS;
#else
  return "";
#endif
}

// Directory of the assembled test programs (mode13.com, mode12.com).
inline std::string fixture_dir() {
  const char *env = std::getenv("TAVO_FIXTURE_DIR");
  if (env && *env) return env;
#ifdef TAVO_FIXTURE_DIR
  return TAVO_FIXTURE_DIR;
#else
  std::string bios = vga_bios();
  return bios.empty() ? "" : fs::path(bios).parent_path().string();
#endif
}

inline bool place_vga_bios(const std::string &system_dir) {
  std::string bios = vga_bios();
  if (bios.empty() || !fs::exists(bios)) return false;
  fs::create_directories(system_dir + "/tavo/roms");
  fs::copy_file(bios, system_dir + "/tavo/roms/ibm_vga.bin", fs::copy_options::overwrite_existing);
  return true;
}

inline bool offers(const headless::HeadlessFrontend &fe, const char *option, const char *value) {
  const headless::OptionDef *o = fe.find_option(option);
  return o && o->has_value(value);
}

inline size_t count_prompts(const std::string &screen) {
  size_t n = 0;
  for (size_t p = screen.find(kPrompt); p != std::string::npos; p = screen.find(kPrompt, p + 1)) n++;
  return n;
}

// Types a command line and runs until one more prompt shows (at most 30 emulated seconds).
inline bool command(headless::HeadlessFrontend &fe, const std::string &line) {
  size_t before = count_prompts(fe.screen_text());
  fe.type_text(fe.frame_count() + 2, line + "\n");
  for (int i = 0; i < 60; i++) {
    fe.run_frames(30);
    std::string screen = fe.screen_text();
    if (screen.find(line) != std::string::npos && count_prompts(screen) > before) return true;
  }
  return false;
}

inline bool tool_available(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The generic XT clone with GLaBIOS, the VGA card and FreeDOS in a 360 KB drive.
inline std::string xt_config(const std::string &image) {
  return "model = genxt\ncpu_manufacturer = 0\ncpu = 0\nfpu = none\ngfxcard = vga\nmem_size = 640\n"
         "cpu_use_dynarec = 0\ndisc_a = " + image + "\ndisc_b = \ndrive_a_type = 1\ndrive_b_type = 0\n";
}

}  // namespace vga_itest
