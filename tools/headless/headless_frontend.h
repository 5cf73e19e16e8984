// A small libretro frontend without a window: it loads a core with dlopen, answers the
// environment calls, runs frames unthrottled and keeps what the core hands back (frames,
// audio, messages, log lines) for tests and for the tavo-headless tool.
#pragma once

#include <libretro.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "screen_reader.h"

namespace headless {

// One frame as the core last presented it, XRGB8888, packed rows (pitch = width).
struct Frame {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint32_t> pixels;
  bool empty() const { return pixels.empty(); }
  uint32_t at(unsigned x, unsigned y) const { return pixels[size_t(y) * width + x]; }
};

struct OptionValue {
  std::string value;
  std::string label;  // empty when the core gave none
};

// A core option as declared with SET_CORE_OPTIONS_V2, copied out of the core.
struct OptionDef {
  std::string key;
  std::string desc;
  std::string info;
  std::string category;
  std::vector<OptionValue> values;
  std::string default_value;  // as declared (may be empty: then the first value counts)
  bool has_value(const std::string &v) const;
};

struct OptionCategory {
  std::string key;
  std::string desc;
  std::string info;
};

struct Message {
  uint64_t frame;  // frame count when the core sent it
  std::string text;
  unsigned frames;  // how long the core asked to show it
};

struct LogLine {
  uint64_t frame;
  int level;  // enum retro_log_level
  std::string text;  // without the trailing line end
};

struct InputDescriptor {
  unsigned port, device, index, id;
  std::string description;
};

// A keyboard change delivered before the given frame runs.
struct KeyEvent {
  uint64_t frame;
  unsigned keycode;  // RETROK_ code
  bool down;
  uint32_t character;  // character of a key press (0 for none)
};

// How typed keys are laid out over frames. hold 0 presses and releases a key within one frame
// (Shift then goes down in that frame too, before the key); with hold and gap both 0,
// per_frame keys share each frame. overlap presses each key before the previous one is
// released, a frame apart (fast typing; a shifted key ends the overlap).
struct KeyTiming {
  unsigned hold = 3;       // frames a key stays down
  unsigned gap = 3;        // frames from a release to the next press
  unsigned per_frame = 1;  // keys within one frame (hold 0 and gap 0)
  bool overlap = false;
};

// Mouse input for one frame: relative motion, buttons held, wheel steps.
struct MouseEvent {
  uint64_t frame;
  int dx = 0, dy = 0;
  int buttons = -1;  // bit 0 left, 1 right, 2 middle; -1 = keep the buttons as they are
  int wheel = 0;     // negative = up, positive = down (one step per frame is reported)
};

struct FrontendConfig {
  std::string core_path;          // the libretro core to load
  std::string system_dir;         // empty: GET_SYSTEM_DIRECTORY fails
  std::map<std::string, std::string> options;  // option values over the declared defaults
  unsigned core_options_version = 2;   // answer to GET_CORE_OPTIONS_VERSION
  unsigned disk_control_version = 1;   // answer to GET_DISK_CONTROL_INTERFACE_VERSION
  bool keep_audio = true;         // keep the audio the core hands back (else only count it)
  bool echo = true;               // print log lines and messages to standard error
  // Load a private copy of the core, so that each frontend gets a core with fresh globals even
  // within one process (a core keeps process-wide state that unload does not clear).
  bool private_copy = false;
  unsigned key_hold_frames = 3;   // frames a typed key stays down
  unsigned key_gap_frames = 3;    // frames between two typed keys
};

class HeadlessFrontend {
 public:
  explicit HeadlessFrontend(FrontendConfig config);
  ~HeadlessFrontend();
  HeadlessFrontend(const HeadlessFrontend &) = delete;
  HeadlessFrontend &operator=(const HeadlessFrontend &) = delete;

  // dlopen the core, resolve the retro_ functions, retro_set_environment, retro_init and the
  // callbacks. False (with error()) when the core cannot be loaded.
  bool open();
  // retro_load_game with the content path (empty: no content). False when the core refuses it.
  bool load_game(const std::string &content = "");
  void unload_game();
  void reset();
  // Repeat retro_set_environment, as a frontend may.
  void set_environment_again();

  // Run frames unthrottled; stops early when stop_text appears (needs a screen reader). The
  // screen is read no more often than every `every` frames, and only after a new frame.
  // Returns the number of frames run. Only the frames read and the last one are copied: the
  // others run with video off (GET_AUDIO_VIDEO_ENABLE) when the core asks for that setting.
  // last_frame() is the last frame all the same.
  uint64_t run_frames(uint64_t n, const std::string &stop_text = "", uint64_t every = 1);
  uint64_t frame_count() const { return frame_count_; }
  double wall_seconds() const { return wall_seconds_; }  // time spent in retro_run

  // Input schedule. Frames count from 0; events of frame f are delivered before frame f runs.
  // Returns the first frame after the typed text.
  uint64_t type_text(uint64_t frame, const std::string &text);
  uint64_t type_text(uint64_t frame, const std::string &text, const KeyTiming &timing);
  void key_event(uint64_t frame, unsigned keycode, bool down, uint32_t character = 0);
  void mouse_event(const MouseEvent &ev);
  const std::vector<KeyEvent> &key_schedule() const { return key_events_; }

  // Options: change a value at run time (seen through GET_VARIABLE_UPDATE).
  void set_option(const std::string &key, const std::string &value);
  std::string option_value(const std::string &key) const;  // what GET_VARIABLE answers
  const std::vector<OptionDef> &option_defs() const { return option_defs_; }
  const std::vector<OptionCategory> &option_categories() const { return option_cats_; }
  const OptionDef *find_option(const std::string &key) const;
  bool options_declared() const { return options_declared_; }

  // What the core handed back.
  const Frame &last_frame() const { return frame_; }
  // Calls with a frame: a new frame, or (after frames with video off) the one they made.
  uint64_t video_frames() const { return video_frames_; }
  const std::vector<int16_t> &audio() const { return audio_; }  // interleaved stereo
  uint64_t audio_frames() const { return audio_frames_; }
  // Copies: the core's worker threads log and post messages too.
  std::vector<Message> messages() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return messages_;
  }
  std::vector<LogLine> log_lines() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }
  bool has_message(const std::string &part) const;  // a message contains part
  bool has_log(const std::string &part) const;      // a log line contains part
  const std::vector<InputDescriptor> &input_descriptors() const { return descriptors_; }

  // What the core told the frontend.
  bool support_no_game() const { return support_no_game_; }
  int pixel_format() const { return pixel_format_; }  // -1 until set
  // 0 none, 1 basic (SET_DISK_CONTROL_INTERFACE), 2 extended
  int disk_control_kind() const { return disk_kind_; }
  const retro_disk_control_ext_callback &disk_control() const { return disk_; }
  bool has_keyboard_callback() const { return keyboard_cb_ != nullptr; }
  bool env_called(unsigned cmd) const;  // the core made this environment call

  // Core information.
  const retro_system_info &system_info() const { return sysinfo_; }
  const retro_system_av_info &av_info() const { return avinfo_; }  // as of the last load
  retro_system_av_info query_av_info() const;  // asks the core now
  unsigned api_version() const;
  unsigned region() const;
  bool loaded() const { return loaded_; }

  // Guest memory and save states.
  void *memory_data(unsigned id = RETRO_MEMORY_SYSTEM_RAM) const;
  size_t memory_size(unsigned id = RETRO_MEMORY_SYSTEM_RAM) const;
  size_t serialize_size() const;
  bool serialize(std::vector<uint8_t> &out) const;
  bool unserialize(const std::vector<uint8_t> &in);
  // Into and from a buffer the caller keeps, as a frontend with one state buffer does.
  bool serialize_into(uint8_t *buf, size_t size) const;
  bool unserialize_from(const uint8_t *buf, size_t size);

  // Text on screen, when a screen reader is plugged in.
  void set_screen_reader(std::unique_ptr<ScreenReader> reader) { reader_ = std::move(reader); }
  bool has_screen_reader() const { return reader_ != nullptr; }
  std::string screen_text() const;

  const std::string &error() const { return error_; }
  const FrontendConfig &config() const { return config_; }

 private:
  struct Api;  // the resolved retro_ functions
  static HeadlessFrontend *active_;

  static bool env_cb(unsigned cmd, void *data);
  static void video_cb(const void *data, unsigned width, unsigned height, size_t pitch);
  static void audio_sample_cb(int16_t left, int16_t right);
  static size_t audio_batch_cb(const int16_t *data, size_t frames);
  static void input_poll_cb();
  static int16_t input_state_cb(unsigned port, unsigned device, unsigned index, unsigned id);
  static void log_cb(enum retro_log_level level, const char *fmt, ...);

  bool environment(unsigned cmd, void *data);
  void copy_options(const retro_core_options_v2 *opts);
  void deliver_input(uint64_t frame);
  void add_log(int level, std::string text);
  void add_message(const char *text, unsigned frames);

  FrontendConfig config_;
  std::unique_ptr<Api> api_;
  void *handle_ = nullptr;
  std::string copy_path_;
  std::string error_;
  bool initialised_ = false;
  bool loaded_ = false;
  bool reported_unknown_options_ = false;

  retro_system_info sysinfo_{};
  retro_system_av_info avinfo_{};
  std::string content_path_;
  std::vector<uint8_t> content_data_;

  std::vector<OptionDef> option_defs_;
  std::vector<OptionCategory> option_cats_;
  bool options_declared_ = false;
  bool options_changed_ = false;
  mutable std::map<std::string, std::string> answers_;  // keeps GET_VARIABLE answers alive

  bool support_no_game_ = false;
  int pixel_format_ = -1;
  int disk_kind_ = 0;
  retro_disk_control_ext_callback disk_{};
  retro_keyboard_event_t keyboard_cb_ = nullptr;
  std::vector<InputDescriptor> descriptors_;
  std::set<unsigned> env_seen_;

  Frame frame_;
  uint64_t video_frames_ = 0;
  bool want_video_ = true;       // the frame running now is copied
  bool core_asks_video_ = false;  // the core asked GET_AUDIO_VIDEO_ENABLE: it honours video off
  std::vector<int16_t> audio_;
  uint64_t audio_frames_ = 0;
  mutable std::mutex log_mutex_;  // messages_ and log_, added to from any of the core's threads
  std::vector<Message> messages_;
  std::vector<LogLine> log_;

  std::vector<KeyEvent> key_events_;  // sorted by frame (stable)
  size_t next_key_ = 0;
  std::vector<MouseEvent> mouse_events_;
  size_t next_mouse_ = 0;
  std::array<bool, RETROK_LAST> keys_{};
  uint16_t modifiers_ = 0;
  MouseEvent mouse_now_{};  // this frame's mouse input
  int mouse_buttons_ = 0;

  std::atomic<uint64_t> frame_count_{0};  // read by the log callbacks on any thread
  double wall_seconds_ = 0;
  std::unique_ptr<ScreenReader> reader_;
};

}  // namespace headless
