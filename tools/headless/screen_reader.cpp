#include "screen_reader.h"

#include <algorithm>
#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "headless_frontend.h"

namespace headless {

namespace {

// Code page 437 as UTF-8, for the glyphs outside printable ASCII.
const char *const cp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

constexpr int kMaxInvertedRows = 4;  // cursor and underline rows
constexpr int kMaxFallbackCells = 256;  // per frame and layout: keeps garbage screens cheap

inline int luma(uint32_t p) {
  return (int(p >> 16 & 0xFF) * 299 + int(p >> 8 & 0xFF) * 587 + int(p & 0xFF) * 114) / 1000;
}

}  // namespace

// One cell geometry with its glyphs as bit rows (bit 15 = leftmost pixel).
struct CharRomReader::Layout {
  const char *name;
  int ox, oy;      // first cell's top left in the frame
  int margin_x, margin_y;  // border right and below the cells
  int cw, ch;      // cell size in frame pixels
  int sx;          // frame pixels per glyph pixel
  int gw;          // glyph width in glyph pixels
  std::vector<std::vector<uint16_t>> glyphs;  // code order
  // Rows -> preferred code, by a hash of the rows: each bucket holds one code per distinct
  // glyph, the preferred one (printable ASCII first, so that a glyph shared by several codes
  // reads as the plain one).
  std::unordered_map<uint64_t, std::vector<uint8_t>> exact;
  // For the search with inverted rows: codes by a hash of their top and of their bottom `edge`
  // rows, each list in search order. A match inverts at most kMaxInvertedRows contiguous rows,
  // which cannot reach into both edges, so it equals the glyph there at one edge at least.
  int edge = 0;  // 0: too few rows for edges, every code is tried
  std::unordered_map<uint64_t, std::vector<uint8_t>> by_top, by_bottom;
  // The cells of the last frame read with this layout (code; bit 0 blank, bit 1 read with the
  // fallback search allowed), taken again where a cell's pixels did not change.
  std::vector<int> memo_code;
  std::vector<uint8_t> memo_state;

  void index() {
    exact.clear();
    by_top.clear();
    by_bottom.clear();
    auto add = [this](int code) {
      std::vector<uint8_t> &bucket = exact[rows_hash(glyphs[size_t(code)].data(), glyphs[size_t(code)].size())];
      for (uint8_t other : bucket)
        if (glyphs[other] == glyphs[size_t(code)]) return;
      bucket.push_back(uint8_t(code));
    };
    for (int c = 0x20; c < 0x7F; c++) add(c);
    for (int c = 0; c < 256; c++) add(c);
    edge = ch - 2 * kMaxInvertedRows >= 0 ? (ch - kMaxInvertedRows) / 2 : 0;
    if (!edge) return;
    for (int i = 0; i < 256; i++) {
      const int c = search_code(i);
      const std::vector<uint16_t> &g = glyphs[size_t(c)];
      by_top[rows_hash(g.data(), size_t(edge))].push_back(uint8_t(c));
      by_bottom[rows_hash(g.data() + ch - edge, size_t(edge))].push_back(uint8_t(c));
    }
  }

  // The order of the search with inverted rows: printable ASCII, then the other codes.
  static int search_code(int i) {
    constexpr int kPrintable = 0x7F - 0x20;
    if (i < kPrintable) return 0x20 + i;
    i -= kPrintable;
    return i < 0x20 ? i : i + kPrintable;
  }
  static int search_rank(int code) {
    constexpr int kPrintable = 0x7F - 0x20;
    if (code >= 0x20 && code < 0x7F) return code - 0x20;
    return code < 0x20 ? kPrintable + code : code;
  }
  static uint64_t rows_hash(const uint16_t *rows, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ rows[i]) * 0x100000001b3ull;
    return h;
  }
};

CharRomReader::CharRomReader(std::string system_dir) : system_dir_(std::move(system_dir)) {}

bool CharRomReader::load_font(const std::string &path) {
  forget_last();  // read with the glyphs there are now
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> data(8192, 0xFF);
  size_t n = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  if (n < data.size()) return false;
  rom_ = std::move(data);

  layouts_.clear();
  auto make8x8 = [this](const char *name, int sx) {
    auto l = std::make_unique<Layout>();
    *l = Layout{name, 8, 4, 8, 4, 8 * sx, 8, sx, 8, {}, {}};
    for (int g = 0; g < 256; g++) {
      std::vector<uint16_t> rows(8);
      for (int r = 0; r < 8; r++) rows[r] = uint16_t(rom_[0x1800 + g * 8 + r] << 8);
      l->glyphs.push_back(rows);
    }
    l->index();
    layouts_.push_back(std::move(l));
  };
  make8x8("cga80", 1);
  make8x8("cga40", 2);
  {
    auto l = std::make_unique<Layout>();
    *l = Layout{"mda", 0, 0, 0, 0, 9, 14, 1, 9, {}, {}};
    for (int g = 0; g < 256; g++) {
      std::vector<uint16_t> rows(14);
      for (int r = 0; r < 14; r++) {
        uint8_t dat = r < 8 ? rom_[g * 8 + r] : rom_[0x800 + g * 8 + (r - 8)];
        uint16_t bits = uint16_t(dat << 8);
        if (g >= 0xC0 && g <= 0xDF && (dat & 1)) bits |= 0x80;  // line-drawing ninth column
        rows[r] = bits;
      }
      l->glyphs.push_back(rows);
    }
    l->index();
    layouts_.push_back(std::move(l));
  }
  loaded_ = true;
  return true;
}

namespace {

// Offset of an 8x16 font of 256 glyphs in data: glyphs 00h and 20h blank, DBh a full block,
// 'A' and 'B' drawn and different. -1 when there is none.
long find_8x16(const std::vector<uint8_t> &data) {
  constexpr size_t kSize = 256 * 16;
  if (data.size() < kSize) return -1;
  for (size_t o = 0; o + kSize <= data.size(); o++) {
    const uint8_t *f = &data[o];
    bool ok = true;
    for (int r = 0; r < 16 && ok; r++)
      ok = f[r] == 0 && f[0x20 * 16 + r] == 0 && f[0xDB * 16 + r] == 0xFF;
    if (!ok) continue;
    bool a = false, differ = false;
    for (int r = 0; r < 16; r++) {
      a |= f[0x41 * 16 + r] != 0;
      differ |= f[0x41 * 16 + r] != f[0x42 * 16 + r];
    }
    if (a && differ) return long(o);
  }
  return -1;
}

}  // namespace

bool CharRomReader::load_vga_font(const std::string &path) {
  forget_last();  // read with the glyphs there are now
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> data;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && data.size() < (1u << 20))
    data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  long at = data.size() == 4096 ? 0 : find_8x16(data);
  if (at < 0) return false;

  vga_layouts_.clear();
  auto make = [&](const char *name, int sx, int gw) {
    auto l = std::make_unique<Layout>();
    *l = Layout{name, 0, 0, 0, 0, gw * sx, 16, sx, gw, {}, {}};
    for (int g = 0; g < 256; g++) {
      std::vector<uint16_t> rows(16);
      for (int r = 0; r < 16; r++) {
        uint8_t dat = data[size_t(at) + size_t(g) * 16 + size_t(r)];
        uint16_t bits = uint16_t(dat << 8);
        if (gw == 9 && g >= 0xC0 && g <= 0xDF && (dat & 1)) bits |= 0x80;
        rows[size_t(r)] = bits;
      }
      l->glyphs.push_back(rows);
    }
    l->index();
    vga_layouts_.push_back(std::move(l));
  };
  make("vga80x9", 1, 9);
  make("vga80x8", 1, 8);
  make("vga40x9", 2, 9);
  make("vga40x8", 2, 8);
  vga_loaded_ = true;
  return true;
}

std::string CharRomReader::find_rom(const char *name) const {
  if (system_dir_.empty()) return "";
  std::string dir = system_dir_ + "/tavo/roms";
  DIR *d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent *e = readdir(d)) {
    if (!strcasecmp(e->d_name, name)) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool CharRomReader::find_font() {
  if (!loaded_) {
    std::string rom = find_rom("mda.rom");
    if (!rom.empty()) load_font(rom);
  }
  if (!vga_loaded_) {
    std::string rom = find_rom("ibm_vga.bin");
    if (!rom.empty()) load_vga_font(rom);
  }
  return loaded_ || vga_loaded_;
}

namespace {

struct CellResult {
  int code = -1;  // -1: not recognised
  bool blank = false;
};

constexpr int kMaxCellRows = 16;

// Binarises a cell by luma (brighter half = ink) and looks it up. lum holds the frame's luma,
// one byte per pixel.
CellResult read_cell(const CharRomReader::Layout &l, const uint8_t *lum, unsigned width, int x0, int y0,
                     bool fallback) {
  CellResult res;
  if (l.ch > kMaxCellRows || l.gw > 16) return res;
  int lo = 256, hi = -1;
  for (int r = 0; r < l.ch; r++) {
    const uint8_t *row = lum + size_t(y0 + r) * width + size_t(x0);
    for (int c = 0; c < l.gw; c++) {
      const int v = row[c * l.sx];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (hi == lo) {
    res.blank = true;
    return res;
  }
  const int threshold = (lo + hi) / 2;
  const uint16_t full = uint16_t(0xFFFF << (16 - l.gw));
  uint16_t rows[kMaxCellRows], inv[kMaxCellRows];
  for (int r = 0; r < l.ch; r++) {
    const uint8_t *row = lum + size_t(y0 + r) * width + size_t(x0);
    uint16_t bits = 0;
    for (int c = 0; c < l.gw; c++)
      if (row[c * l.sx] > threshold) bits |= uint16_t(0x8000 >> c);
    rows[r] = bits;
    inv[r] = uint16_t(~bits & full);
  }
  const size_t n = size_t(l.ch);
  for (const uint16_t *cand : {rows, inv}) {
    auto it = l.exact.find(CharRomReader::Layout::rows_hash(cand, n));
    if (it == l.exact.end()) continue;
    for (uint8_t code : it->second)
      if (std::equal(cand, cand + n, l.glyphs[code].begin())) {
        res.code = code;
        return res;
      }
  }

  if (!fallback) return res;

  // Rows inverted as a whole (the cursor, an underline): the glyph with the fewest such rows,
  // contiguous, wins; printable ASCII first on ties.
  int best = -1, best_rows = kMaxInvertedRows + 1;
  auto try_code = [&](int code) {
    const auto &g = l.glyphs[size_t(code)];
    for (const uint16_t *cand : {rows, inv}) {
      int first = -1, last = -1, k = 0;
      bool ok = true;
      for (int r = 0; r < l.ch && ok; r++) {
        uint16_t v = cand[r];
        if (v == g[size_t(r)]) continue;
        if (v != uint16_t(~g[size_t(r)] & full)) ok = false;
        if (first < 0) first = r;
        last = r;
        k++;
      }
      if (ok && k > 0 && last - first + 1 == k && k < best_rows && k * 2 <= l.ch) {
        best = code;
        best_rows = k;
      }
    }
  };
  if (!l.edge) {
    for (int i = 0; i < 256; i++) try_code(CharRomReader::Layout::search_code(i));
    res.code = best;
    return res;
  }
  // Only the codes that equal a candidate at one edge can match; they are tried in the order
  // of the full search, so that ties fall as they would there.
  uint8_t order[2 * 4 * 256];
  size_t count = 0;
  const size_t e = size_t(l.edge);
  for (const uint16_t *cand : {rows, inv}) {
    for (const auto *table : {&l.by_top, &l.by_bottom}) {
      const uint16_t *part = table == &l.by_top ? cand : cand + n - e;
      auto it = table->find(CharRomReader::Layout::rows_hash(part, e));
      if (it == table->end()) continue;
      for (uint8_t code : it->second) order[count++] = code;
    }
  }
  std::sort(order, order + count, [](uint8_t a, uint8_t b) {
    return CharRomReader::Layout::search_rank(a) < CharRomReader::Layout::search_rank(b);
  });
  count = size_t(std::unique(order, order + count) - order);
  for (size_t i = 0; i < count; i++) try_code(order[i]);
  res.code = best;
  return res;
}

// The cell's pixels are the same in the frame and in the last one (of the same size); rows
// marked unchanged are the same throughout.
bool same_cell(const Frame &f, const std::vector<uint32_t> &last, const std::vector<uint8_t> &row_changed,
               int x0, int y0, int cw, int ch) {
  for (int r = 0; r < ch; r++) {
    if (!row_changed[size_t(y0 + r)]) continue;
    const size_t at = size_t(y0 + r) * f.width + size_t(x0);
    if (std::memcmp(&f.pixels[at], &last[at], size_t(cw) * 4)) return false;
  }
  return true;
}

}  // namespace

std::string CharRomReader::read(const Frame &frame) {
  if (frame.empty() || !find_font()) return "";
  const size_t width = frame.width, height = frame.height;
  const bool same_size = frame.width == last_width_ && frame.height == last_height_ &&
                         last_pixels_.size() == frame.pixels.size() && luma_.size() == frame.pixels.size();
  // The rows that differ from the last frame read: only they are binarised and compared again.
  row_changed_.assign(height, 1);
  bool changed = !same_size;
  if (same_size) {
    for (size_t y = 0; y < height; y++) {
      row_changed_[y] = std::memcmp(&frame.pixels[y * width], &last_pixels_[y * width], width * 4) != 0;
      changed |= row_changed_[y] != 0;
    }
  }
  if (!changed) return last_text_;
  luma_.resize(frame.pixels.size());
  for (size_t y = 0; y < height; y++)
    if (row_changed_[y])
      for (size_t x = 0; x < width; x++) luma_[y * width + x] = uint8_t(luma(frame.pixels[y * width + x]));
  last_text_ = read_frame(frame);
  if (!same_size) {
    last_pixels_ = frame.pixels;
  } else {
    for (size_t y = 0; y < height; y++)
      if (row_changed_[y]) std::memcpy(&last_pixels_[y * width], &frame.pixels[y * width], width * 4);
  }
  last_width_ = frame.width;
  last_height_ = frame.height;
  return last_text_;
}

std::string CharRomReader::read_frame(const Frame &frame) {
  const Layout *best = nullptr;
  int best_score = 0;
  std::vector<CellResult> best_cells;
  int best_cols = 0, best_rows = 0;

  std::vector<Layout *> all;
  for (const auto &lp : layouts_) all.push_back(lp.get());
  for (const auto &lp : vga_layouts_) all.push_back(lp.get());
  for (Layout *lp : all) {
    Layout &l = *lp;
    int w = int(frame.width) - l.ox - l.margin_x, h = int(frame.height) - l.oy - l.margin_y;
    if (w < l.cw || h < l.ch || w % l.cw || h % l.ch) continue;
    int cols = w / l.cw, rows = h / l.ch;
    std::vector<CellResult> cells(size_t(cols * rows));
    int score = 0, fallbacks = 0;
    // The last frame read had the same size: its cells are this layout's memo.
    const bool memo = frame.width == last_width_ && frame.height == last_height_ &&
                      last_pixels_.size() == frame.pixels.size() &&
                      l.memo_code.size() == cells.size();
    if (!memo) {
      l.memo_code.assign(cells.size(), -1);
      l.memo_state.assign(cells.size(), 0);
    }
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < cols; c++) {
        const int x0 = l.ox + c * l.cw, y0 = l.oy + r * l.ch;
        const size_t at = size_t(r * cols + c);
        const bool fallback = fallbacks < kMaxFallbackCells;
        CellResult cell;
        if (memo && (l.memo_state[at] & 2) == (fallback ? 2 : 0) &&
            same_cell(frame, last_pixels_, row_changed_, x0, y0, l.cw, l.ch)) {
          cell.code = l.memo_code[at];
          cell.blank = l.memo_state[at] & 1;
        } else {
          cell = read_cell(l, luma_.data(), frame.width, x0, y0, fallback);
          l.memo_code[at] = cell.code;
          l.memo_state[at] = uint8_t((cell.blank ? 1 : 0) | (fallback ? 2 : 0));
        }
        if (!cell.blank && cell.code < 0) fallbacks++;
        if (!cell.blank) score += cell.code >= 0 ? 1 : -1;
        cells[size_t(r * cols + c)] = cell;
      }
    if (score > best_score) {
      best = &l;
      best_score = score;
      best_cells = std::move(cells);
      best_cols = cols;
      best_rows = rows;
    }
  }
  if (!best) return "";

  std::string out;
  for (int r = 0; r < best_rows; r++) {
    std::string line;
    for (int c = 0; c < best_cols; c++) {
      const CellResult &cell = best_cells[size_t(r * best_cols + c)];
      line += cell.blank ? " " : (cell.code < 0 ? "?" : cp437[cell.code]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

std::unique_ptr<ScreenReader> make_screen_reader(const std::string &system_dir) {
  return std::make_unique<CharRomReader>(system_dir);
}

}  // namespace headless
