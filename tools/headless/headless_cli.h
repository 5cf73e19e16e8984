// The tavo-headless command line: parsing and the run it describes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace headless {

// Exit statuses of tavo-headless.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,     // bad arguments, or the tool itself failed (core, files)
  kExitRefused = 2,   // the core refused the content or the state
  kExitNoText = 3,    // --until-text was not met within the frames
};

struct CliOptions {
  std::string core;
  std::string system_dir;
  std::vector<std::pair<std::string, std::string>> options;  // --option KEY=VALUE, in order
  uint64_t frames = 600;
  std::string until_text;
  bool has_until_text = false;
  uint64_t text_every = 10;  // --text-every N: frames between screen reads for --until-text
  std::vector<std::pair<uint64_t, std::string>> keys;  // --keys FRAME:TEXT
  std::string screenshot, audio, ram_dump, save_state, load_state;
  bool print_screen = false;
  std::string content;
  bool help = false;
};

// False with a message in error for bad arguments.
bool parse_command_line(int argc, char **argv, CliOptions &out, std::string &error);
const char *usage_text();
// Runs tavo-headless; returns the exit status.
int headless_main(int argc, char **argv);

}  // namespace headless
