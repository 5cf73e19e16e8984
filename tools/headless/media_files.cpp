/*
 * Reads and writes whole files for the frontend through C stdio and libpng. Each function reports
 * failure by returning false with a message in error, and an owning File handle closes the stream
 * on every return path. The writers flush before they report success, because buffered data may
 * fail to reach the file only then. PNG writing is split in two so that the buffers and the stream
 * belong to a caller that libpng's longjmp does not skip.
 */
#include "media_files.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "headless_frontend.h"

namespace headless {

namespace {

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads errno, so call it straight after the failing operation, before another library call can
// change it.
std::string os_error(const std::string &what, const std::string &path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Appends the low bytes of v, lowest first: 16 in 4 bytes gives 10 00 00 00 in hex.
void put_le(std::vector<uint8_t> &b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// The libpng part on its own: nothing here may need destruction across the longjmp.
static bool png_write_frame(FILE *f, const Frame &frame, uint8_t *row) {
  // With no error callbacks given, libpng's default handler prints the message and jumps to the
  // setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // setjmp returns 0 on the direct pass; an error in a later libpng call comes back here with a
  // nonzero value, and the structs are released on that path too.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < frame.height; y++) {
    const uint32_t *src = &frame.pixels[size_t(y) * frame.width];
    for (unsigned x = 0; x < frame.width; x++) {
      // A pixel 0x00112233 becomes the bytes 11 22 33, so row needs three bytes for each pixel of
      // the width.
      row[x * 3 + 0] = uint8_t(src[x] >> 16);
      row[x * 3 + 1] = uint8_t(src[x] >> 8);
      row[x * 3 + 2] = uint8_t(src[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool write_png(const std::string &path, const Frame &frame, std::string &error) {
  // The size check keeps the row loop inside pixels; widening to size_t first keeps the product
  // from wrapping at 32 bits.
  if (frame.empty() || frame.width == 0 || frame.height == 0 ||
      frame.pixels.size() < size_t(frame.width) * frame.height) {
    error = "no frame to write to '" + path + "'";
    return false;
  }
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    error = os_error("cannot create", path);
    return false;
  }
  // Allocated here rather than beside the libpng calls, so it is freed normally after an error
  // jump.
  std::vector<uint8_t> row(size_t(frame.width) * 3);
  if (!png_write_frame(f.get(), frame, row.data())) {
    error = "libpng failed writing '" + path + "'";
    return false;
  }
  if (std::fflush(f.get()) != 0) {
    error = os_error("cannot write", path);
    return false;
  }
  return true;
}

bool read_png(const std::string &path, Frame &frame, std::string &error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified API expects a zeroed struct with the version filled in before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = "cannot read PNG '" + path + "': " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian XRGB8888 with alpha in the X byte
  // From here on frame is modified, so a decoding failure leaves it with the new size and
  // incomplete pixels, while a failed open leaves it as it was.
  frame.width = image.width;
  frame.height = image.height;
  frame.pixels.assign(size_t(image.width) * image.height, 0);
  if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
    error = "cannot decode PNG '" + path + "': " + image.message;
    png_image_free(&image);
    return false;
  }
  // Clears the alpha byte so that pixels compare equal as plain XRGB: 0xFF112233 becomes
  // 0x00112233.
  for (uint32_t &p : frame.pixels) p &= 0x00FFFFFF;
  return true;
}

bool write_wav(const std::string &path, const std::vector<int16_t> &stereo, unsigned rate,
               std::string &error) {
  // Counts whole left and right pairs of 4 bytes; an odd last sample is dropped, so 5 samples give
  // 8 bytes.
  const uint64_t data_bytes = uint64_t(stereo.size() / 2) * 4;
  // The RIFF size field has 32 bits and counts the data plus the 36 header bytes that follow it.
  // Checking before the open leaves an existing file untouched.
  if (data_bytes > 0xFFFFFFFFull - 36) {
    error = "too much audio for a WAV file: '" + path + "'";
    return false;
  }
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  put_le(h, uint32_t(36 + data_bytes), 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(h, 16, 4);        // fmt chunk size
  put_le(h, 1, 2);         // PCM
  put_le(h, 2, 2);         // channels
  put_le(h, rate, 4);      // sample rate
  // Two channels of 2 bytes make 4 bytes per sample pair, so a rate of 44100 gives 176400.
  put_le(h, rate * 4, 4);  // bytes per second
  put_le(h, 4, 2);         // block align
  put_le(h, 16, 2);        // bits per sample
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put_le(h, uint32_t(data_bytes), 4);
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    error = os_error("cannot create", path);
    return false;
  }
  bool ok = std::fwrite(h.data(), 1, h.size(), f.get()) == h.size();
  // Samples are stored little-endian, as the host keeps them.
  static_assert(std::endian::native == std::endian::little);
  // Without samples the result is a valid WAV made of the 44-byte header alone.
  if (ok && data_bytes)
    ok = std::fwrite(stereo.data(), 1, size_t(data_bytes), f.get()) == size_t(data_bytes);
  if (!ok || std::fflush(f.get()) != 0) {
    error = os_error("cannot write", path);
    return false;
  }
  return true;
}

// Replaces an existing file. With size 0 the data pointer is not used and the file ends up empty.
bool write_file(const std::string &path, const void *data, size_t size, std::string &error) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    error = os_error("cannot create", path);
    return false;
  }
  if ((size && std::fwrite(data, 1, size, f.get()) != size) || std::fflush(f.get()) != 0) {
    error = os_error("cannot write", path);
    return false;
  }
  return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = os_error("cannot open", path);
    return false;
  }
  // Cleared only after a successful open, so a file that cannot be opened leaves out unchanged.
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.insert(out.end(), buf, buf + n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart. After an
  // error out keeps the bytes read so far.
  if (std::ferror(f.get())) {
    error = os_error("cannot read", path);
    return false;
  }
  return true;
}

}  // namespace headless
