#pragma once
// A scratch data folder for tests of chips that keep their contents in files.
#include <filesystem>

namespace tavo_test {

// Makes a fresh folder below /tmp (its name starts with prefix) holding nvr/ and
// nvr/default/, and points nvr_path, nvr_default_path and config_name ("test") at it.
// Returns the folder, or an empty path when it could not be made.
std::filesystem::path nvr_dir_make(const char *prefix);

} // namespace tavo_test
