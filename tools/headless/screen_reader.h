// The screen reader turns a presented frame into text (one line per text row), so that runs can
// wait for a prompt and print the screen. The reader of this build matches the character cells
// of the CGA- and MDA-class text modes against the glyphs of the character ROM in use, and the
// cells of the VGA text modes against the 8x16 font that a VGA BIOS loads into plane 2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace headless {

struct Frame;

class ScreenReader {
 public:
  virtual ~ScreenReader() = default;
  // The text on the frame, rows separated by '\n'; empty when nothing is recognised.
  virtual std::string read(const Frame &frame) = 0;
};

// Reads text screens drawn from a character ROM in the MDA chip's layout (8 KB: rows 0-7 and
// 8-13 of the 9x14 glyphs, an alternate 8x8 set, the 8x8 CGA set). Cells are 8x8 (80-column
// CGA text), 16x8 (40-column, pixels doubled) or 9x14 (MDA and Hercules text); the layout that
// recognises most cells wins. Cells that match no glyph read '?'; a cell whose rows differ from
// a glyph only by a few wholly inverted rows (cursor, underline) reads as that glyph.
// With a VGA font, the 400-line text modes are read too: 9x16 and 8x16 cells (80 columns) and
// 18x16 and 16x16 cells (40 columns, dots doubled), the ninth dot drawn as the VGA does (a copy
// of the eighth for C0h-DFh, blank otherwise).
class CharRomReader : public ScreenReader {
 public:
  // The ROM is looked up as "mda.rom" (any letter case) in system_dir/tavo/roms at the first
  // read that finds it there.
  explicit CharRomReader(std::string system_dir);
  // Loads the ROM from a file now; false when it cannot be read.
  bool load_font(const std::string &path);
  bool has_font() const { return loaded_; }
  // The glyphs the VGA BIOS puts into plane 2: its 8x16 font, taken from a raw 4 KB font file
  // or found inside a VGA BIOS image. Looked up as "ibm_vga.bin" (any letter case) in
  // system_dir/tavo/roms at the first read that finds it. False when no font was found.
  bool load_vga_font(const std::string &path);
  bool has_vga_font() const { return vga_loaded_; }
  std::string read(const Frame &frame) override;

  struct Layout;

 private:
  bool find_font();
  std::string find_rom(const char *name) const;
  std::string read_frame(const Frame &frame);
  void forget_last() {
    last_width_ = last_height_ = 0;
    last_pixels_.clear();
  }

  std::string system_dir_;
  bool loaded_ = false;
  bool vga_loaded_ = false;
  std::vector<uint8_t> rom_;
  std::vector<std::unique_ptr<Layout>> layouts_;      // from the character ROM
  std::vector<std::unique_ptr<Layout>> vga_layouts_;  // from the VGA font
  // The last frame read and its text: a screen that did not change is not read again.
  unsigned last_width_ = 0, last_height_ = 0;
  std::vector<uint32_t> last_pixels_;
  std::string last_text_;
  std::vector<uint8_t> luma_;         // of the frame being read, one byte per pixel
  std::vector<uint8_t> row_changed_;  // its rows that differ from last_pixels_
};

// The reader this build offers (system_dir: the frontend's system directory).
std::unique_ptr<ScreenReader> make_screen_reader(const std::string &system_dir = "");

}  // namespace headless
