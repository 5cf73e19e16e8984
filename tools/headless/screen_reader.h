// The screen reader turns a presented frame into text (one line per text row), so that runs can
// wait for a prompt and print the screen. This build has none; a reader plugs in through
// make_screen_reader().
#pragma once

#include <memory>
#include <string>

namespace headless {

struct Frame;

class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
  // The text on the frame, rows separated by '\n'; empty when nothing is recognised.
  virtual std::string read(const Frame &frame) = 0;
};

// The reader this build offers, or null when it has none.
std::unique_ptr<ScreenReader> make_screen_reader();

}  // namespace headless
