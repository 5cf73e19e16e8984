/*
 * Turns the command line into one record of options, drives a single run of a libretro core from
 * it and maps the outcome to an exit status. The order is fixed: parse, queue the typed keys,
 * create the system directory, open the core, load the content, restore a state if asked, run the
 * frames, write the outputs and unload. An error before the frames ends the run at once. An output
 * error is reported and the remaining outputs are still tried, and the first failure decides the
 * status.
 */
#include "headless_cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headless_frontend.h"
#include "media_files.h"

#ifndef TAVO_DEFAULT_CORE
// A build may define its own path, which must be a string literal because the usage text joins it
// to its neighbours at compile time.
#define TAVO_DEFAULT_CORE "tavo_libretro.so"
#endif

namespace headless {

const char *usage_text() {
  return "usage: tavo-headless [--core PATH] --system DIR [--option KEY=VALUE]... [--frames N]\n"
         "                     [--until-text TEXT] [--text-every N] [--keys FRAME:TEXT]...\n"
         "                     [--screenshot FILE.png] [--print-screen] [--audio FILE.wav]\n"
         "                     [--ram-dump FILE]\n"
         "                     [--save-state FILE] [--load-state FILE] [CONTENT]\n"
         "\n"
         "Runs a libretro core without a window, unthrottled.\n"
         "  --core PATH          the core (default " TAVO_DEFAULT_CORE ")\n"
         "  --system DIR         the frontend's system directory (created when missing)\n"
         "  --option KEY=VALUE   a core option value over the core's default (repeatable)\n"
         "  --frames N           frames to run, 60 per emulated second (default 600)\n"
         "  --until-text TEXT    stop once TEXT is on the screen (needs a screen reader)\n"
         "  --text-every N       read the screen for --until-text every N frames (default 10)\n"
         "  --keys FRAME:TEXT    type TEXT from frame FRAME on; \\n is Enter, \\t Tab, \\b Backspace,\n"
         "                       \\e Escape, \\\\ a backslash, \\{F1} and the like a named key\n"
         "  --screenshot FILE    write the last frame as PNG\n"
         "  --print-screen       print the text on the screen at the end (needs a screen reader)\n"
         "  --audio FILE         write the audio as a 48 kHz stereo 16-bit WAV\n"
         "  --ram-dump FILE      write the guest RAM\n"
         "  --save-state FILE    save a state after the frames\n"
         "  --load-state FILE    load a state before running\n"
         "Exit status: 0 success, 1 bad arguments or a failure of the tool, 2 the core refused the\n"
         "content or the state, 3 --until-text was not met.\n";
}

namespace {

// Accepts decimal digits only, so a sign, a space or "0x10" is refused rather than half parsed.
// The limit of 18 digits keeps the value below 10^18, which fits in 64 bits, so strtoull cannot
// overflow. On failure out is left as it was.
bool parse_count(const std::string &s, uint64_t &out) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}

// Creates the missing parents as well: "/a/b" makes "/a" and then "/a/b". Searching from pos + 1
// steps over a leading slash, and the last round, where find gives npos, takes the whole path.
bool make_dirs(const std::string &path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // EEXIST also comes back when a plain file has that name, which is why the final stat checks
    // for a directory.
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Resets o first and stops at the first error. Help returns true at once, without the check for
// --system, so the caller must test o.help before it uses the other fields.
bool parse_command_line(int argc, char **argv, CliOptions &o, std::string &error) {
  o = CliOptions{};
  o.core = TAVO_DEFAULT_CORE;
  bool have_system = false, have_content = false, only_content = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (only_content || arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
      // The first bare "--" only ends the options. What follows is content even when it begins
      // with dashes, and a second "--" would itself be content.
      if (arg == "--" && !only_content) {
        only_content = true;
        continue;
      }
      if (have_content) {
        error = "more than one content: '" + o.content + "' and '" + arg + "'";
        return false;
      }
      o.content = arg;
      have_content = true;
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    // Only the first equals sign splits, so "--option=KEY=VALUE" gives the name "--option" and the
    // value "KEY=VALUE", which is split again further down.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    if (name == "--help" || name == "-h") {
      o.help = true;
      return true;
    }
    if (name == "--print-screen") {
      if (inline_value) {
        error = "--print-screen takes no value";
        return false;
      }
      o.print_screen = true;
      continue;
    }
    static const char *const with_value[] = {"--core",       "--system",     "--option",
                                             "--frames",     "--until-text", "--text-every", "--keys",
                                             "--screenshot", "--audio",      "--ram-dump",
                                             "--save-state", "--load-state"};
    // The name is checked before a value is fetched, so an unknown option is reported as such and
    // does not swallow the argument after it.
    bool known = false;
    for (const char *w : with_value) known |= name == w;
    if (!known) {
      error = "unknown argument '" + arg + "'";
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even when it looks like an option.
      value = argv[++i];
    }
    if (name == "--core") {
      if (value.empty()) {
        error = "--core needs a path";
        return false;
      }
      o.core = value;
    } else if (name == "--system") {
      if (value.empty()) {
        error = "--system needs a directory";
        return false;
      }
      o.system_dir = value;
      have_system = true;
    } else if (name == "--option") {
      size_t eq = value.find('=');
      // An empty key is refused, but "KEY=" is accepted and sets an empty value.
      if (eq == std::string::npos || eq == 0) {
        error = "--option needs KEY=VALUE, not '" + value + "'";
        return false;
      }
      o.options.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (name == "--frames") {
      if (!parse_count(value, o.frames)) {
        error = "--frames needs a number of frames, not '" + value + "'";
        return false;
      }
    } else if (name == "--text-every") {
      if (!parse_count(value, o.text_every) || o.text_every < 1) {
        error = "--text-every needs a number of frames from 1 on, not '" + value + "'";
        return false;
      }
    } else if (name == "--until-text") {
      if (value.empty()) {
        error = "--until-text needs a text";
        return false;
      }
      o.until_text = value;
      o.has_until_text = true;
    } else if (name == "--keys") {
      size_t colon = value.find(':');
      uint64_t frame = 0;
      // The first colon splits, so "120:dir c:" types "dir c:" from frame 120. Escapes in the text
      // are not looked at here.
      if (colon == std::string::npos || !parse_count(value.substr(0, colon), frame)) {
        error = "--keys needs FRAME:TEXT, not '" + value + "'";
        return false;
      }
      o.keys.emplace_back(frame, value.substr(colon + 1));
    } else if (value.empty()) {
      error = name + " needs a file name";
      return false;
    } else if (name == "--screenshot") {
      o.screenshot = value;
    } else if (name == "--audio") {
      o.audio = value;
    } else if (name == "--ram-dump") {
      o.ram_dump = value;
    } else if (name == "--save-state") {
      o.save_state = value;
    } else if (name == "--load-state") {
      o.load_state = value;
    }
  }
  if (!have_system) {
    error = "--system DIR is required";
    return false;
  }
  return true;
}

int headless_main(int argc, char **argv) {
  CliOptions o;
  std::string err;
  if (!parse_command_line(argc, argv, o, err)) {
    std::fprintf(stderr, "tavo-headless: %s\n%s", err.c_str(), usage_text());
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return kExitOk;
  }

  FrontendConfig cfg;
  cfg.core_path = o.core;
  cfg.system_dir = o.system_dir;
  // The map keeps one value for a key, so the last of several repeated options wins.
  for (const auto &[k, v] : o.options) cfg.options[k] = v;
  // Samples are kept only when a WAV is wanted, because the buffer grows for as long as the run
  // lasts.
  cfg.keep_audio = !o.audio.empty();

  HeadlessFrontend fe(cfg);
  fe.set_screen_reader(make_screen_reader(cfg.system_dir));
  if ((o.has_until_text || o.print_screen) && !fe.has_screen_reader()) {
    std::fprintf(stderr,
                 "tavo-headless: %s needs the screen reader, which this build does not have yet\n",
                 o.has_until_text ? "--until-text" : "--print-screen");
    return kExitUsage;
  }
  std::vector<std::pair<uint64_t, std::string>> keys = o.keys;
  for (const auto &[frame, text] : keys) {
    // type_text signals bad text by returning the start frame unchanged. Empty text returns it as
    // well, having nothing to type, hence the second condition. The events wait in the queue until
    // the frames run, so the core need not be open yet.
    if (fe.type_text(frame, text) == frame && !text.empty()) {
      std::fprintf(stderr, "tavo-headless: --keys %llu: %s\n", (unsigned long long)frame,
                   fe.error().c_str());
      return kExitUsage;
    }
  }
  // The core can ask for this directory from its first environment call, so it has to exist before
  // open().
  if (!make_dirs(o.system_dir)) {
    std::fprintf(stderr, "tavo-headless: cannot create the system directory '%s': %s\n",
                 o.system_dir.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  if (!fe.open()) {
    std::fprintf(stderr, "tavo-headless: %s\n", fe.error().c_str());
    return kExitUsage;
  }
  if (!fe.load_game(o.content)) {
    std::fprintf(stderr, "tavo-headless: %s\n", fe.error().c_str());
    return kExitRefused;
  }
  if (!o.load_state.empty()) {
    std::vector<uint8_t> state;
    if (!read_file(o.load_state, state, err)) {
      std::fprintf(stderr, "tavo-headless: %s\n", err.c_str());
      return kExitUsage;
    }
    if (!fe.unserialize(state)) {
      std::fprintf(stderr, "tavo-headless: the core refused the state '%s'\n",
                   o.load_state.c_str());
      return kExitRefused;
    }
  }

  fe.run_frames(o.frames, o.until_text, o.text_every);
  int status = kExitOk;
  // The screen is read again because the returned count cannot decide this: it is the same when
  // the text shows on the last frame as when it is absent. The run may also have skipped reading
  // that last frame.
  if (o.has_until_text && fe.screen_text().find(o.until_text) == std::string::npos) {
    std::fprintf(stderr, "tavo-headless: '%s' did not appear within %llu frames\n",
                 o.until_text.c_str(), (unsigned long long)o.frames);
    status = kExitNoText;
  }

  auto fail = [&](const std::string &e) {
    std::fprintf(stderr, "tavo-headless: %s\n", e.c_str());
    // An earlier status stays, so a missing text still ends with 3 when a file cannot be written
    // too.
    if (status == kExitOk) status = kExitUsage;
  };
  if (!o.screenshot.empty() && !write_png(o.screenshot, fe.last_frame(), err)) fail(err);
  if (!o.audio.empty()) {
    unsigned rate = fe.av_info().timing.sample_rate > 0
                        ? unsigned(fe.av_info().timing.sample_rate + 0.5)
                        : 48000;
    if (!write_wav(o.audio, fe.audio(), rate, err)) fail(err);
  }
  if (!o.ram_dump.empty()) {
    const void *ram = fe.memory_data(RETRO_MEMORY_SYSTEM_RAM);
    size_t size = fe.memory_size(RETRO_MEMORY_SYSTEM_RAM);
    if (!ram || size == 0)
      fail("the core offers no guest RAM to dump");
    else if (!write_file(o.ram_dump, ram, size, err))
      fail(err);
  }
  if (!o.save_state.empty()) {
    std::vector<uint8_t> state;
    if (!fe.serialize(state)) {
      std::fprintf(stderr, "tavo-headless: the core could not save its state\n");
      if (status == kExitOk) status = kExitRefused;
    } else if (!write_file(o.save_state, state.data(), state.size(), err)) {
      fail(err);
    }
  }
  if (o.print_screen) std::fputs(fe.screen_text().c_str(), stdout);

  fe.unload_game();
  // The log is searched after unloading so that lines written during the unload are included.
  // Anything in front of the marker is cut off.
  for (const LogLine &l : fe.log_lines()) {
    const size_t at = l.text.find("recompiler: ");
    if (at != std::string::npos) std::printf("%s\n", l.text.c_str() + at);
  }
  // Emulated time counts 60 frames to the second whatever rate the core reports: 600 frames are 10
  // s, and with 2.5 s of wall time the speed is 4.00. Wall time covers only the calls that run the
  // core.
  double emulated = double(fe.frame_count()) / 60.0;
  double wall = fe.wall_seconds();
  std::printf("emulated time: %.3f s\nwall time: %.3f s\nspeed: %.2f x real time\n", emulated, wall,
              wall > 0 ? emulated / wall : 0.0);
  std::fflush(stdout);
  return status;
}

}  // namespace headless
