#include "screen_reader.h"

namespace headless {

// No screen reader in this build yet.
std::unique_ptr<ScreenReader> make_screen_reader() { return nullptr; }

}  // namespace headless
