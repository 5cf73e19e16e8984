// Files the headless frontend writes and reads: PNG screenshots, WAV audio, raw binary files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace headless {

struct Frame;

// The frame as an 8-bit RGB PNG (the X byte of XRGB8888 is dropped). False on error.
bool write_png(const std::string &path, const Frame &frame, std::string &error);
// Read an 8-bit RGB or RGBA PNG back into XRGB8888 pixels (for tests). False on error.
bool read_png(const std::string &path, Frame &frame, std::string &error);
// Interleaved stereo 16-bit samples as a PCM WAV file of the given rate.
bool write_wav(const std::string &path, const std::vector<int16_t> &stereo, unsigned rate,
               std::string &error);
bool write_file(const std::string &path, const void *data, size_t size, std::string &error);
bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error);

}  // namespace headless
