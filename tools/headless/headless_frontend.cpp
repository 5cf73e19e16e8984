/*
 * Hosts a libretro core inside this process: it loads the shared library, answers the core's
 * environment requests and collects the pictures, sound, log lines and messages it sends. The
 * libretro callbacks carry no user pointer, so they find their object through a static pointer,
 * which limits a process to one running core at a time. The calls go open, load_game, run_frames.
 * Key and mouse events are queued by frame number and delivered just before the core runs that
 * frame, and during the run the core calls back and fills the buffers that the screen reader and
 * the callers use afterwards.
 */
#include "headless_frontend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "key_text.h"
#include "media_files.h"

namespace headless {

// The functions exported by the core. Once open() succeeds every pointer is set; on a failed
// lookup or version check the whole table is dropped. The other methods therefore test api_ alone
// and not the single pointers.
struct HeadlessFrontend::Api {
  void (*set_environment)(retro_environment_t);
  void (*set_video_refresh)(retro_video_refresh_t);
  void (*set_audio_sample)(retro_audio_sample_t);
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
  void (*set_input_poll)(retro_input_poll_t);
  void (*set_input_state)(retro_input_state_t);
  void (*init)();
  void (*deinit)();
  unsigned (*api_version)();
  void (*get_system_info)(retro_system_info *);
  void (*get_system_av_info)(retro_system_av_info *);
  void (*set_controller_port_device)(unsigned, unsigned);
  void (*reset)();
  void (*run)();
  size_t (*serialize_size)();
  bool (*serialize)(void *, size_t);
  bool (*unserialize)(const void *, size_t);
  bool (*load_game)(const retro_game_info *);
  void (*unload_game)();
  unsigned (*get_region)();
  void *(*get_memory_data)(unsigned);
  size_t (*get_memory_size)(unsigned);
};

// Set by open() once the version check has passed and cleared by the destructor. While it is null,
// the callbacks have no object to work on.
HeadlessFrontend *HeadlessFrontend::active_ = nullptr;

bool OptionDef::has_value(const std::string &v) const {
  return std::any_of(values.begin(), values.end(),
                     [&](const OptionValue &o) { return o.value == v; });
}

HeadlessFrontend::HeadlessFrontend(FrontendConfig config) : config_(std::move(config)) {}

// The game is unloaded before the core is shut down, and active_ is cleared last, because the core
// may still log or make environment calls during both.
HeadlessFrontend::~HeadlessFrontend() {
  if (active_ == this) {
    if (loaded_) unload_game();
    if (initialised_ && api_) api_->deinit();
    active_ = nullptr;
  }
  // The library stays mapped: a core may keep worker threads or exit handlers of its own, and
  // unmapping their code under them would crash the process.
}

namespace {

// The dynamic loader hands back the existing mapping when the same file is loaded twice, along
// with the globals in it. A copy is a different file, so its globals start fresh. Returns the path
// of the copy, or an empty string with error set; removing the file is left to the caller.
std::string copy_to_private_file(const std::string &src, std::string &error) {
  std::vector<uint8_t> bytes;
  if (!read_file(src, bytes, error)) return "";
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-core-XXXXXX.so";
  // mkstemps writes the chosen name into its argument, so it needs a writable buffer with a
  // terminating zero. The 3 is the length of the ".so" suffix after the X characters.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  int fd = mkstemps(name.data(), 3);
  if (fd < 0) {
    error = "cannot create a private copy of the core in " + templ;
    return "";
  }
  size_t off = 0;
  while (off < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from off. An error ends it early,
    // and the size comparison below then finds the shortfall.
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += size_t(n);
  }
  close(fd);
  if (off != bytes.size()) {
    unlink(name.data());
    error = "cannot write the private copy of the core";
    return "";
  }
  return name.data();
}

const char *level_name(int level) {
  switch (level) {
    case RETRO_LOG_DEBUG: return "debug";
    case RETRO_LOG_INFO: return "info";
    case RETRO_LOG_WARN: return "warn";
    case RETRO_LOG_ERROR: return "error";
    default: return "log";
  }
}

}  // namespace

// Looks up one export and casts it to the type of the pointer it fills. A missing name is added to
// the list instead of ending the search, so the error can name all the missing exports at once.
template <typename T>
static bool resolve(void *handle, const char *name, T &fn, std::string &missing) {
  fn = reinterpret_cast<T>(dlsym(handle, name));
  if (!fn) {
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return fn != nullptr;
}

bool HeadlessFrontend::open() {
  if (handle_) return true;
  if (active_ && active_ != this) {
    error_ = "another headless frontend is running a core in this process";
    return false;
  }
  std::string path = config_.core_path;
  if (config_.private_copy) {
    copy_path_ = copy_to_private_file(path, error_);
    if (copy_path_.empty()) return false;
    path = copy_path_;
  }
  // Clears an older error, so that the text read after a failed dlopen belongs to this call.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a run. RTLD_LOCAL keeps
  // the core's symbols from being used by libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!copy_path_.empty()) unlink(copy_path_.c_str());  // the mapping outlives the name
  if (!handle_) {
    const char *e = dlerror();
    error_ = std::string("cannot load the core '") + config_.core_path + "': " + (e ? e : "?");
    return false;
  }
  api_ = std::make_unique<Api>();
  Api &a = *api_;
  std::string missing;
  resolve(handle_, "retro_set_environment", a.set_environment, missing);
  resolve(handle_, "retro_set_video_refresh", a.set_video_refresh, missing);
  resolve(handle_, "retro_set_audio_sample", a.set_audio_sample, missing);
  resolve(handle_, "retro_set_audio_sample_batch", a.set_audio_sample_batch, missing);
  resolve(handle_, "retro_set_input_poll", a.set_input_poll, missing);
  resolve(handle_, "retro_set_input_state", a.set_input_state, missing);
  resolve(handle_, "retro_init", a.init, missing);
  resolve(handle_, "retro_deinit", a.deinit, missing);
  resolve(handle_, "retro_api_version", a.api_version, missing);
  resolve(handle_, "retro_get_system_info", a.get_system_info, missing);
  resolve(handle_, "retro_get_system_av_info", a.get_system_av_info, missing);
  resolve(handle_, "retro_set_controller_port_device", a.set_controller_port_device, missing);
  resolve(handle_, "retro_reset", a.reset, missing);
  resolve(handle_, "retro_run", a.run, missing);
  resolve(handle_, "retro_serialize_size", a.serialize_size, missing);
  resolve(handle_, "retro_serialize", a.serialize, missing);
  resolve(handle_, "retro_unserialize", a.unserialize, missing);
  resolve(handle_, "retro_load_game", a.load_game, missing);
  resolve(handle_, "retro_unload_game", a.unload_game, missing);
  resolve(handle_, "retro_get_region", a.get_region, missing);
  resolve(handle_, "retro_get_memory_data", a.get_memory_data, missing);
  resolve(handle_, "retro_get_memory_size", a.get_memory_size, missing);
  if (!missing.empty()) {
    error_ = "the core '" + config_.core_path + "' lacks " + missing;
    api_.reset();
    return false;  // handle stays mapped, see the destructor
  }
  // Checked before the core is given any callback, since a different API version could disagree
  // about the structures passed.
  if (a.api_version() != RETRO_API_VERSION) {
    error_ = "the core speaks libretro API " + std::to_string(a.api_version()) + ", not " +
             std::to_string(RETRO_API_VERSION);
    api_.reset();
    return false;
  }
  // Has to come before set_environment, because a core makes requests from inside that call and
  // env_cb refuses them while no object is active.
  active_ = this;
  // The order RetroArch uses: environment first, then information, init and the callbacks.
  a.set_environment(&HeadlessFrontend::env_cb);
  a.get_system_info(&sysinfo_);
  a.init();
  initialised_ = true;
  a.set_video_refresh(&HeadlessFrontend::video_cb);
  a.set_audio_sample(&HeadlessFrontend::audio_sample_cb);
  a.set_audio_sample_batch(&HeadlessFrontend::audio_batch_cb);
  a.set_input_poll(&HeadlessFrontend::input_poll_cb);
  a.set_input_state(&HeadlessFrontend::input_state_cb);

  // Checked only now because a core declares its options during the calls above. These are
  // warnings only: an undeclared value of a declared option is still handed to the core.
  if (config_.echo) {
    for (const auto &[key, value] : config_.options) {
      const OptionDef *def = find_option(key);
      if (!def)
        std::fprintf(stderr, "tavo-headless: the core declares no option '%s'\n", key.c_str());
      else if (!def->has_value(value))
        std::fprintf(stderr, "tavo-headless: '%s' is not a declared value of option '%s'\n",
                     value.c_str(), key.c_str());
    }
  }
  return true;
}

// A core that declares its options from this call does so again, and copy_options then replaces
// the earlier list.
void HeadlessFrontend::set_environment_again() {
  if (api_ && active_ == this) api_->set_environment(&HeadlessFrontend::env_cb);
}

// Replaces a game that is already loaded. Empty content passes a null pointer, which is how
// libretro starts a core without content.
bool HeadlessFrontend::load_game(const std::string &content) {
  if (!api_ || active_ != this) {
    error_ = "the core is not open";
    return false;
  }
  if (loaded_) unload_game();
  content_path_ = content;
  content_data_.clear();
  retro_game_info info{};
  const retro_game_info *pinfo = nullptr;
  if (!content.empty()) {
    info.path = content_path_.c_str();
    // A core that sets need_fullpath opens the file itself and gets only the path. Otherwise it
    // gets the bytes too. Path and bytes are kept in members, so the pointers in info stay valid
    // after this method returns.
    if (!sysinfo_.need_fullpath) {
      std::string err;
      if (!read_file(content, content_data_, err)) {
        error_ = err;
        return false;
      }
      info.data = content_data_.data();
      info.size = content_data_.size();
    }
    pinfo = &info;
  }
  loaded_ = api_->load_game(pinfo);
  if (!loaded_) {
    error_ = content.empty() ? "the core refused to start without content"
                             : "the core refused the content '" + content + "'";
    return false;
  }
  // The core knows its picture size and rates only once a game is loaded.
  api_->get_system_av_info(&avinfo_);
  return true;
}

void HeadlessFrontend::unload_game() {
  if (loaded_ && api_) api_->unload_game();
  loaded_ = false;
}

void HeadlessFrontend::reset() {
  if (loaded_ && api_) api_->reset();
}

// Runs up to n frames and returns how many ran, counting the one on which stop_text was found. An
// empty stop_text or a missing reader means that the full n are run.
uint64_t HeadlessFrontend::run_frames(uint64_t n, const std::string &stop_text, uint64_t every) {
  if (!loaded_ || !api_) return 0;
  if (every < 1) every = 1;
  uint64_t ran = 0, since_read = 0;
  bool unread = false;  // a frame came that the reader has not seen
  const bool reading = !stop_text.empty() && reader_;
  for (; ran < n; ran++) {
    deliver_input(frame_count_);
    uint64_t before = video_frames_;
    // The frame is used when the screen is read after it, and when it is the last one.
    want_video_ = ran + 1 == n || (reading && (unread ? since_read + 1 >= every : every <= 1));
    // Only the core's own work is timed, so delivering input and reading the screen do not lower
    // the reported speed.
    auto t0 = std::chrono::steady_clock::now();
    api_->run();
    wall_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    want_video_ = true;
    frame_count_++;
    unread |= video_frames_ != before;
    // since_read counts frames from the first new picture after the last read. With every at 10
    // and a picture in each frame, the tenth frame raises it from 9 to 10 and is read. The
    // want_video_ expression above predicts that same step, so the two must be changed together.
    if (stop_text.empty() || !reader_ || !unread || ++since_read < every) continue;
    since_read = 0;
    unread = false;
    if (reader_->read(frame_).find(stop_text) != std::string::npos) {
      // The break skips the loop's own increment, so this frame is counted here.
      ran++;
      break;
    }
  }
  return ran;
}

// Hold and gap are raised to at least one frame, so a core that samples the keyboard once per
// frame sees both the press and the release.
uint64_t HeadlessFrontend::type_text(uint64_t frame, const std::string &text) {
  KeyTiming timing;
  timing.hold = std::max(1u, config_.key_hold_frames);
  timing.gap = std::max(1u, config_.key_gap_frames);
  return type_text(frame, text, timing);
}

// Turns the text into strokes first, so bad text queues nothing and returns frame unchanged with
// error_ set. Otherwise the result is the frame from which further typing can follow.
uint64_t HeadlessFrontend::type_text(uint64_t frame, const std::string &text, const KeyTiming &timing) {
  std::vector<KeyStroke> strokes;
  std::string err;
  if (!text_to_keystrokes(text, strokes, err)) {
    error_ = err;
    return frame;
  }
  uint64_t t = frame;
  if (timing.overlap) {
    // Each key goes down a frame after the previous one and that one comes up right after.
    const KeyStroke *held = nullptr;
    // Uses the current value of t when it is called. The key comes up before Shift, so it is not
    // seen unshifted while still down.
    auto release = [&](const KeyStroke &k) {
      key_event(t, k.keycode, false);
      if (k.shift) key_event(t, RETROK_LSHIFT, false);
    };
    for (const KeyStroke &k : strokes) {
      // Strokes with Shift do not overlap with a neighbour, because the held Shift would change
      // the other key too. The held key is released a frame earlier instead.
      if (held && (held->shift || k.shift)) {
        release(*held);
        t++;
        held = nullptr;
      }
      if (k.shift) key_event(t, RETROK_LSHIFT, true);
      key_event(t, k.keycode, true, k.character);
      // Both events fall in the same frame, with the new key going down first. With a hold of 2,
      // "ab" from frame 10 presses a at 10, presses b and releases a at 12, releases b at 14 and
      // returns 15.
      if (held) release(*held);
      held = &k;
      t += std::max(1u, timing.hold);
    }
    if (held) release(*held);
    return t + 1;
  }
  // With a hold, Shift goes down a frame before the key and up a frame after it.
  unsigned in_frame = 0;
  // With a hold of 2 and a gap of 1, "A" from frame 10 puts Shift down at 10, the key down at 11
  // and up at 13, and Shift up at 14. The next stroke starts at 15.
  for (const KeyStroke &k : strokes) {
    if (k.shift) {
      key_event(t, RETROK_LSHIFT, true);
      if (timing.hold) t++;
    }
    key_event(t, k.keycode, true, k.character);
    t += timing.hold;
    key_event(t, k.keycode, false);
    if (k.shift) {
      if (timing.hold) t++;
      key_event(t, RETROK_LSHIFT, false);
    }
    // Without hold and gap, whole strokes share a frame, up to per_frame of them. Three strokes at
    // two per frame from frame 10 give two at 10 and one at 11, and the result is 12.
    if (timing.hold == 0 && timing.gap == 0) {
      if (++in_frame >= std::max(1u, timing.per_frame)) {
        in_frame = 0;
        t++;
      }
    } else {
      // After a held key the gap is at least one frame; otherwise a doubled letter would be
      // released and pressed again within one frame and could look like a single press.
      t += timing.hold ? std::max(1u, timing.gap) : timing.gap;
    }
  }
  return in_frame ? t + 1 : t;
}

// Keeps the undelivered part of the queue sorted by frame. upper_bound puts a new event behind
// those of the same frame, so presses and releases keep the order in which they were queued. The
// search starts at next_key_, so an event for a frame already past is still delivered with the
// next one.
void HeadlessFrontend::key_event(uint64_t frame, unsigned keycode, bool down, uint32_t character) {
  KeyEvent ev{frame, keycode, down, character};
  auto pos = std::upper_bound(key_events_.begin() + long(next_key_), key_events_.end(), ev,
                              [](const KeyEvent &a, const KeyEvent &b) { return a.frame < b.frame; });
  key_events_.insert(pos, ev);
}

// Queued by the same rule as the keys, from next_mouse_ on.
void HeadlessFrontend::mouse_event(const MouseEvent &ev) {
  auto pos = std::upper_bound(mouse_events_.begin() + long(next_mouse_), mouse_events_.end(), ev,
                              [](const MouseEvent &a, const MouseEvent &b) { return a.frame < b.frame; });
  mouse_events_.insert(pos, ev);
}

void HeadlessFrontend::deliver_input(uint64_t frame) {
  // Keyboard: the state that input_state reports, and the core's keyboard callback when it
  // registered one, as RetroArch does both.
  while (next_key_ < key_events_.size() && key_events_[next_key_].frame <= frame) {
    const KeyEvent ev = key_events_[next_key_++];
    // keys_ is indexed by key code, so a code outside the range is dropped before it is used.
    if (ev.keycode >= RETROK_LAST) continue;
    keys_[ev.keycode] = ev.down;
    uint16_t bit = 0;
    switch (ev.keycode) {
      case RETROK_LSHIFT: case RETROK_RSHIFT: bit = RETROKMOD_SHIFT; break;
      case RETROK_LCTRL: case RETROK_RCTRL: bit = RETROKMOD_CTRL; break;
      case RETROK_LALT: case RETROK_RALT: bit = RETROKMOD_ALT; break;
      default: break;
    }
    // Updated before the callback, so the press of Shift already reports the Shift bit and its
    // release reports it cleared.
    if (bit) modifiers_ = ev.down ? uint16_t(modifiers_ | bit) : uint16_t(modifiers_ & ~bit);
    if (keyboard_cb_) keyboard_cb_(ev.down, ev.keycode, ev.down ? ev.character : 0, modifiers_);
  }
  // Movement lasts for one frame and starts again from zero, while the buttons carry over from the
  // last event that set them. Two events with dx 3 and 4 due in the same frame give 7. A negative
  // buttons value means that the event leaves them alone.
  mouse_now_ = MouseEvent{};
  mouse_now_.buttons = mouse_buttons_;
  while (next_mouse_ < mouse_events_.size() && mouse_events_[next_mouse_].frame <= frame) {
    const MouseEvent &ev = mouse_events_[next_mouse_++];
    mouse_now_.dx += ev.dx;
    mouse_now_.dy += ev.dy;
    mouse_now_.wheel += ev.wheel;
    if (ev.buttons >= 0) mouse_buttons_ = mouse_now_.buttons = ev.buttons;
  }
}

// The core learns of the change when it next asks for a variable update. The key is stored without
// checking that the core declares it.
void HeadlessFrontend::set_option(const std::string &key, const std::string &value) {
  config_.options[key] = value;
  options_changed_ = true;
}

// The pointer leads into option_defs_, so it becomes invalid when the core declares its options
// again. An unknown key gives null.
const OptionDef *HeadlessFrontend::find_option(const std::string &key) const {
  for (const OptionDef &d : option_defs_)
    if (d.key == key) return &d;
  return nullptr;
}

// A configured value comes first, even for an undeclared key, then the declared default, then the
// first declared value. The result is empty when none of these exists.
std::string HeadlessFrontend::option_value(const std::string &key) const {
  auto it = config_.options.find(key);
  if (it != config_.options.end()) return it->second;
  const OptionDef *def = find_option(key);
  if (!def) return "";
  if (!def->default_value.empty()) return def->default_value;
  return def->values.empty() ? "" : def->values.front().value;
}

bool HeadlessFrontend::has_message(const std::string &part) const {
  // One mutex guards both messages and log lines, since a core may log from a thread of its own.
  std::lock_guard<std::mutex> lock(log_mutex_);
  return std::any_of(messages_.begin(), messages_.end(),
                     [&](const Message &m) { return m.text.find(part) != std::string::npos; });
}

bool HeadlessFrontend::has_log(const std::string &part) const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return std::any_of(log_.begin(), log_.end(),
                     [&](const LogLine &l) { return l.text.find(part) != std::string::npos; });
}

// The request numbers are recorded before the experimental flag is removed, so cmd has to be the
// full constant with that flag.
bool HeadlessFrontend::env_called(unsigned cmd) const { return env_seen_.count(cmd) != 0; }

unsigned HeadlessFrontend::api_version() const { return api_ ? api_->api_version() : 0; }
// Asks the core afresh, whereas avinfo_ keeps what it reported when the game was loaded.
retro_system_av_info HeadlessFrontend::query_av_info() const {
  retro_system_av_info a{};
  if (api_) api_->get_system_av_info(&a);
  return a;
}

unsigned HeadlessFrontend::region() const { return api_ ? api_->get_region() : 0; }

void *HeadlessFrontend::memory_data(unsigned id) const {
  return api_ ? api_->get_memory_data(id) : nullptr;
}
size_t HeadlessFrontend::memory_size(unsigned id) const {
  return api_ ? api_->get_memory_size(id) : 0;
}
size_t HeadlessFrontend::serialize_size() const { return api_ ? api_->serialize_size() : 0; }

// The size is asked for on each call because it can change as the core runs. A size of zero counts
// as a failure and leaves out empty.
bool HeadlessFrontend::serialize(std::vector<uint8_t> &out) const {
  if (!api_) return false;
  size_t size = api_->serialize_size();
  out.assign(size, 0);
  if (size == 0) return false;
  return api_->serialize(out.data(), out.size());
}

bool HeadlessFrontend::unserialize(const std::vector<uint8_t> &in) {
  if (!api_) return false;
  return api_->unserialize(in.data(), in.size());
}

// Works on the caller's buffer without allocating, and refuses a null or empty one before the core
// sees it.
bool HeadlessFrontend::serialize_into(uint8_t *buf, size_t size) const {
  return api_ && buf && size && api_->serialize(buf, size);
}

bool HeadlessFrontend::unserialize_from(const uint8_t *buf, size_t size) {
  return api_ && buf && api_->unserialize(buf, size);
}

// Reads the last picture that was stored, so a frame the core sent but video_cb skipped is not
// reflected.
std::string HeadlessFrontend::screen_text() const {
  if (!reader_ || frame_.empty()) return "";
  return reader_->read(frame_);
}

void HeadlessFrontend::add_log(int level, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (config_.echo)
    std::fprintf(stderr, "[frame %llu] %s: %s\n", (unsigned long long)frame_count_,
                 level_name(level), text.c_str());
  // Taken only after the echo, so the lock is not held while writing to stderr. The frame number
  // is the count of finished frames: a line logged during the first frame carries 0.
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_.push_back({frame_count_, level, std::move(text)});
}

void HeadlessFrontend::add_message(const char *text, unsigned frames) {
  std::string t = text ? text : "";
  if (config_.echo)
    std::fprintf(stderr, "[frame %llu] message (%u frames): %s\n",
                 (unsigned long long)frame_count_, frames, t.c_str());
  std::lock_guard<std::mutex> lock(log_mutex_);
  messages_.push_back({frame_count_, std::move(t), frames});
}

// Copies the strings, so nothing kept here points into the core's tables. A null argument just
// empties both lists.
void HeadlessFrontend::copy_options(const retro_core_options_v2 *opts) {
  auto str = [](const char *s) { return std::string(s ? s : ""); };
  option_defs_.clear();
  option_cats_.clear();
  if (!opts) return;
  for (const retro_core_option_v2_category *c = opts->categories; c && c->key; c++)
    option_cats_.push_back({str(c->key), str(c->desc), str(c->info)});
  // The definitions end at an entry without a key, and the values at one without a value or at the
  // array's limit.
  for (const retro_core_option_v2_definition *d = opts->definitions; d && d->key; d++) {
    OptionDef def;
    def.key = d->key;
    def.desc = str(d->desc);
    def.info = str(d->info);
    def.category = str(d->category_key);
    for (unsigned i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && d->values[i].value; i++)
      def.values.push_back({d->values[i].value, str(d->values[i].label)});
    def.default_value = str(d->default_value);
    option_defs_.push_back(std::move(def));
  }
  options_declared_ = true;
}

// Answers the core's requests; false tells it that a request is not supported, and it then has to
// manage without. The experimental flag is masked off, so case labels whose constants contain it
// must be masked in the same way.
bool HeadlessFrontend::environment(unsigned cmd, void *data) {
  env_seen_.insert(cmd);
  switch (cmd & ~RETRO_ENVIRONMENT_EXPERIMENTAL) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      if (!data) return false;
      static_cast<retro_log_callback *>(data)->log = &HeadlessFrontend::log_cb;
      return true;
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
      if (!data) return false;
      support_no_game_ = *static_cast<const bool *>(data);
      return true;
    case RETRO_ENVIRONMENT_GET_DISK_CONTROL_INTERFACE_VERSION:
      if (!data) return false;
      *static_cast<unsigned *>(data) = config_.disk_control_version;
      return true;
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE:
      if (!data || config_.disk_control_version == 0) return false;
      disk_ = *static_cast<const retro_disk_control_ext_callback *>(data);
      disk_kind_ = 2;
      return true;
    // The plain interface has fewer functions than the extended one. Copying it into the extended
    // structure leaves the others null, and disk_kind_ tells which form was registered: 1 for
    // plain, 2 for extended.
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE: {
      if (!data) return false;
      const auto *b = static_cast<const retro_disk_control_callback *>(data);
      disk_ = retro_disk_control_ext_callback{};
      disk_.set_eject_state = b->set_eject_state;
      disk_.get_eject_state = b->get_eject_state;
      disk_.get_image_index = b->get_image_index;
      disk_.set_image_index = b->set_image_index;
      disk_.get_num_images = b->get_num_images;
      disk_.replace_image_index = b->replace_image_index;
      disk_.add_image_index = b->add_image_index;
      disk_kind_ = 1;
      return true;
    }
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      if (!data || config_.system_dir.empty()) return false;
      *static_cast<const char **>(data) = config_.system_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      if (!data) return false;
      *static_cast<unsigned *>(data) = config_.core_options_version;
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
      if (config_.core_options_version < 2) return false;
      copy_options(static_cast<const retro_core_options_v2 *>(data));
      return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto *var = static_cast<retro_variable *>(data);
      if (!var || !var->key) return false;
      var->value = nullptr;
      if (!find_option(var->key)) return false;
      // The core receives a bare pointer, so the text must outlive this call. With one stored
      // string per key, asking for another key does not disturb an answer given earlier; asking
      // for the same key again replaces it.
      std::string &answer = answers_[var->key];
      answer = option_value(var->key);
      var->value = answer.c_str();
      return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      if (!data) return false;
      *static_cast<bool *>(data) = options_changed_;
      // Cleared once reported, so several changes between two queries count as one update.
      options_changed_ = false;
      return true;
    // Other formats are refused because video_cb copies four bytes per pixel.
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      if (!data || *static_cast<const retro_pixel_format *>(data) != RETRO_PIXEL_FORMAT_XRGB8888)
        return false;
      pixel_format_ = RETRO_PIXEL_FORMAT_XRGB8888;
      return true;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
      descriptors_.clear();
      for (const auto *d = static_cast<const retro_input_descriptor *>(data); d && d->description;
           d++)
        descriptors_.push_back({d->port, d->device, d->index, d->id, d->description});
      return true;
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
      const auto *m = static_cast<const retro_message *>(data);
      if (!m) return false;
      add_message(m->msg, m->frames);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK: {
      const auto *k = static_cast<const retro_keyboard_callback *>(data);
      keyboard_cb_ = k ? k->callback : nullptr;
      return true;
    }
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE & ~RETRO_ENVIRONMENT_EXPERIMENTAL:
      return false;  // no MIDI devices
    case RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE & ~RETRO_ENVIRONMENT_EXPERIMENTAL:
      if (!data) return false;
      // Shows that the core heeds the answer, which is what allows video_cb to skip unwanted
      // pictures. In the answer bit 0 asks for video and bit 1 for audio, so it is 3 or 2.
      core_asks_video_ = true;
      *static_cast<int *>(data) = (want_video_ ? 1 : 0) | 2;  // audio is always taken
      return true;
    default:
      return false;
  }
}

bool HeadlessFrontend::env_cb(unsigned cmd, void *data) {
  return active_ ? active_->environment(cmd, data) : false;
}

// Pitch is the distance between rows in bytes and may exceed the visible width. A row of 720
// pixels needs 2880 bytes, and a smaller pitch is rejected because the copy would read past the
// row.
void HeadlessFrontend::video_cb(const void *data, unsigned width, unsigned height, size_t pitch) {
  HeadlessFrontend *f = active_;
  if (!f || !data || width == 0 || height == 0) return;  // null: the previous frame again
  if (pitch < size_t(width) * 4) return;
  // Counted before the picture may be skipped, so that run_frames still notices that something new
  // was shown.
  f->video_frames_++;
  if (!f->want_video_ && f->core_asks_video_) return;  // not used: the core shows it again later
  f->frame_.width = width;
  f->frame_.height = height;
  // The copy is stored without the padding of the source, so row y starts at y * width.
  f->frame_.pixels.resize(size_t(width) * height);
  const uint8_t *src = static_cast<const uint8_t *>(data);
  for (unsigned y = 0; y < height; y++)
    std::memcpy(&f->frame_.pixels[size_t(y) * width], src + y * pitch, size_t(width) * 4);
}

void HeadlessFrontend::audio_sample_cb(int16_t left, int16_t right) {
  int16_t s[2] = {left, right};
  audio_batch_cb(s, 1);
}

// A frame is one left and one right sample, so 800 frames append 1600 values. The full count is
// returned even when nothing is kept, so the core does not send the rest again.
size_t HeadlessFrontend::audio_batch_cb(const int16_t *data, size_t frames) {
  HeadlessFrontend *f = active_;
  if (!f || !data) return frames;
  f->audio_frames_ += frames;
  if (f->config_.keep_audio) f->audio_.insert(f->audio_.end(), data, data + frames * 2);
  return frames;
}

// Nothing to do here: run_frames delivers the input before the core runs, and the state then stays
// the same for the whole frame.
void HeadlessFrontend::input_poll_cb() {}

// Only port 0 has devices. The values come from the state that deliver_input prepared, so repeated
// questions within a frame get the same answer.
int16_t HeadlessFrontend::input_state_cb(unsigned port, unsigned device, unsigned index,
                                         unsigned id) {
  HeadlessFrontend *f = active_;
  if (!f || port != 0) return 0;
  switch (device) {
    case RETRO_DEVICE_KEYBOARD:
      return id < RETROK_LAST && f->keys_[id] ? 1 : 0;
    case RETRO_DEVICE_MOUSE:
      switch (id) {
        case RETRO_DEVICE_ID_MOUSE_X: return int16_t(f->mouse_now_.dx);
        case RETRO_DEVICE_ID_MOUSE_Y: return int16_t(f->mouse_now_.dy);
        case RETRO_DEVICE_ID_MOUSE_LEFT: return (f->mouse_now_.buttons & 1) ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_RIGHT: return (f->mouse_now_.buttons & 2) ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_MIDDLE: return (f->mouse_now_.buttons & 4) ? 1 : 0;
        // A negative sum is a turn upwards. The core gets only the direction, however large the
        // sum is.
        case RETRO_DEVICE_ID_MOUSE_WHEELUP: return f->mouse_now_.wheel < 0 ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_WHEELDOWN: return f->mouse_now_.wheel > 0 ? 1 : 0;
        default: return 0;
      }
    default:
      return 0;
  }
}

void HeadlessFrontend::log_cb(enum retro_log_level level, const char *fmt, ...) {
  HeadlessFrontend *f = active_;
  if (!fmt) return;
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf only measures and uses up its argument list, so the second one needs a
  // copy made beforehand.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    // The extra byte takes the terminating zero and is cut off again after formatting.
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap2);
    text.resize(size_t(n));
  }
  va_end(ap2);
  // A core can still log when no frontend is active, for instance at process exit, and such lines
  // go straight to stderr.
  if (f)
    f->add_log(level, std::move(text));
  else
    std::fprintf(stderr, "%s", text.c_str());
}

}  // namespace headless
