// The headless frontend's own pieces that need no core: typing, the files it writes, its command
// line, and the tool's exit statuses for bad arguments.
#include <libretro.h>

#include <cstring>

#include "headless_cli.h"
#include "itest_support.h"
#include "key_text.h"
#include "media_files.h"
#include "screen_reader.h"

using namespace headless;
using itest::TempDir;

namespace {

// Checks the frontend's helpers from the inside out: table tests for key text and command-line
// parsing, write-and-reread tests for PNG and WAV files, synthetic frames for the screen reader,
// then runs of the whole tool judged by exit status and error text. The screen tests share one
// generated font: text_frame draws with it and reader_with_font hands the same bytes to the
// reader, so the two must agree on glyph layout. Tests that need a reader skip when the build has
// none, and one tool test runs only in that case. The last test compares typed text with the exact
// frames of its key events.
struct StrokeCase {
  const char *text;
  std::vector<KeyStroke> strokes;
};

TEST(KeyText, CharactersBecomeUsLayoutKeysWithShift) {
  // A shifted character keeps the keycode of its unshifted key, so 'Z' is RETROK_z with shift set.
  // Backslash-n and a real newline both give Return with '\r', and so does \{Enter}, while \{F1}
  // and \{del} carry character 0. Key names appear here in mixed case.
  const StrokeCase cases[] = {
      {"a", {{RETROK_a, false, 'a'}}},
      {"Z", {{RETROK_z, true, 'Z'}}},
      {"09", {{RETROK_0, false, '0'}, {RETROK_9, false, '9'}}},
      {"dir\\n", {{RETROK_d, false, 'd'}, {RETROK_i, false, 'i'}, {RETROK_r, false, 'r'},
                  {RETROK_RETURN, false, '\r'}}},
      {"x\n", {{RETROK_x, false, 'x'}, {RETROK_RETURN, false, '\r'}}},
      {"C:\\\\", {{RETROK_c, true, 'C'}, {RETROK_SEMICOLON, true, ':'},
                  {RETROK_BACKSLASH, false, '\\'}}},
      {"!@#$%^&*()", {{RETROK_1, true, '!'}, {RETROK_2, true, '@'}, {RETROK_3, true, '#'},
                      {RETROK_4, true, '$'}, {RETROK_5, true, '%'}, {RETROK_6, true, '^'},
                      {RETROK_7, true, '&'}, {RETROK_8, true, '*'}, {RETROK_9, true, '('},
                      {RETROK_0, true, ')'}}},
      {"-=[];',./`", {{RETROK_MINUS, false, '-'}, {RETROK_EQUALS, false, '='},
                      {RETROK_LEFTBRACKET, false, '['}, {RETROK_RIGHTBRACKET, false, ']'},
                      {RETROK_SEMICOLON, false, ';'}, {RETROK_QUOTE, false, '\''},
                      {RETROK_COMMA, false, ','}, {RETROK_PERIOD, false, '.'},
                      {RETROK_SLASH, false, '/'}, {RETROK_BACKQUOTE, false, '`'}}},
      {"_+{}|\"~<>?", {{RETROK_MINUS, true, '_'}, {RETROK_EQUALS, true, '+'},
                       {RETROK_LEFTBRACKET, true, '{'}, {RETROK_RIGHTBRACKET, true, '}'},
                       {RETROK_BACKSLASH, true, '|'}, {RETROK_QUOTE, true, '"'},
                       {RETROK_BACKQUOTE, true, '~'}, {RETROK_COMMA, true, '<'},
                       {RETROK_PERIOD, true, '>'}, {RETROK_SLASH, true, '?'}}},
      {" \\t\\b\\e", {{RETROK_SPACE, false, ' '}, {RETROK_TAB, false, '\t'},
                      {RETROK_BACKSPACE, false, '\b'}, {RETROK_ESCAPE, false, 0x1B}}},
      {"\\{F1}\\{del}\\{Enter}", {{RETROK_F1, false, 0}, {RETROK_DELETE, false, 0},
                                  {RETROK_RETURN, false, '\r'}}},
  };
  for (const StrokeCase &c : cases) {
    std::vector<KeyStroke> got;
    std::string err;
    ASSERT_TRUE(text_to_keystrokes(c.text, got, err)) << c.text << ": " << err;
    // Fatal on a mismatch, because the loop below indexes both vectors by got's size.
    ASSERT_EQ(got.size(), c.strokes.size()) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].keycode, c.strokes[i].keycode) << c.text << " #" << i;
      EXPECT_EQ(got[i].shift, c.strokes[i].shift) << c.text << " #" << i;
      EXPECT_EQ(got[i].character, c.strokes[i].character) << c.text << " #" << i;
    }
  }
}

TEST(KeyText, UntypableTextIsRefused) {
  // One input for each way to be refused: a control character, bytes outside ASCII, an unknown
  // escape, an unclosed brace and an unknown key name.
  for (const char *bad : {"\x01", "caf\xC3\xA9", "\\q", "\\{F1", "\\{NOKEY}"}) {
    std::vector<KeyStroke> got;
    std::string err;
    EXPECT_FALSE(text_to_keystrokes(bad, got, err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

TEST(MediaFiles, PngKeepsEveryPixel) {
  TempDir dir;
  Frame f;
  f.width = 7;
  f.height = 3;
  // Sides of 7 and 3 would expose swapped dimensions. The largest product, 20 * 0x0B1D3F =
  // 14567660, still fits in 24 bits, so the pixels all differ and a misplaced one shows.
  for (unsigned i = 0; i < f.width * f.height; i++) f.pixels.push_back((i * 0x0B1D3F) & 0xFFFFFF);
  f.pixels[0] = 0xFF123456;  // the X byte is not colour
  std::string err;
  ASSERT_TRUE(write_png(dir / "f.png", f, err)) << err;
  Frame back;
  ASSERT_TRUE(read_png(dir / "f.png", back, err)) << err;
  ASSERT_EQ(back.width, 7u);
  ASSERT_EQ(back.height, 3u);
  // Pixel 0 went out as 0xFF123456 and must come back as 0x123456, so the expected frame drops the
  // top byte before the comparison.
  f.pixels[0] &= 0xFFFFFF;
  EXPECT_EQ(back.pixels, f.pixels);
  // A frame without pixels is refused, and a missing parent directory is an error: the writer must
  // not report success for either.
  EXPECT_FALSE(write_png(dir / "empty.png", Frame{}, err));
  EXPECT_FALSE(write_png(dir / "no/such/dir/f.png", f, err));
}

TEST(MediaFiles, WavHeaderDescribes48kStereo16Bit) {
  TempDir dir;
  // Six samples make three stereo frames, or 12 bytes after the 44-byte header. Both int16_t
  // extremes are included to catch clipping or a wrong sign.
  std::vector<int16_t> s = {1, -1, 32767, -32768, 100, 200};
  std::string err;
  ASSERT_TRUE(write_wav(dir / "a.wav", s, 48000, err)) << err;
  std::vector<uint8_t> b;
  ASSERT_TRUE(read_file(dir / "a.wav", b, err)) << err;
  ASSERT_EQ(b.size(), 44u + 12u);
  // Assembles little-endian fields byte by byte, whatever the host's order. The top byte is
  // widened to uint32_t first, since shifting an int of 0x80 or more by 24 would reach the sign
  // bit.
  auto u32 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); };
  auto u16 = [&](size_t o) { return unsigned(b[o] | b[o + 1] << 8); };
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own 8-byte chunk header: 56 - 8 = 48.
  EXPECT_EQ(u32(4), 36u + 12u);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u16(20), 1u);        // PCM
  EXPECT_EQ(u16(22), 2u);        // stereo
  EXPECT_EQ(u32(24), 48000u);    // rate
  EXPECT_EQ(u32(28), 192000u);   // bytes per second
  EXPECT_EQ(u16(32), 4u);        // block align
  EXPECT_EQ(u16(34), 16u);       // bits
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32(40), 12u);
  // Sample 3 starts 6 bytes into the data; it reads as 32768 unsigned and becomes -32768 in the
  // cast.
  EXPECT_EQ(int16_t(u16(44 + 6)), -32768);
}

// Builds a C-style argv whose pointers lead into the strings of args, so args must outlive the
// result and stay unmodified while it is used. The closing null makes the vector one longer than
// args, which is why callers pass args.size() as the count.
std::vector<char *> argv_of(std::vector<std::string> &args) {
  std::vector<char *> v;
  for (auto &a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

TEST(CommandLine, FullCommandLineParses) {
  // Covers both spellings of a valued option, "--option x" and "--option=x", and repeated options,
  // which must accumulate in order.
  std::vector<std::string> args = {"tavo-headless", "--core", "/c.so", "--system", "/sys",
                                   "--option", "tavo_mem=64", "--option=tavo_fpu=installed",
                                   "--frames", "120", "--keys", "30:dir\\n", "--keys", "90:a:b",
                                   "--screenshot", "s.png", "--audio", "a.wav", "--ram-dump",
                                   "r.bin", "--save-state", "s.st", "--load-state", "l.st",
                                   "--until-text", "A>", "--text-every", "3", "--print-screen",
                                   "disk.img"};
  auto argv = argv_of(args);
  CliOptions o;
  std::string err;
  ASSERT_TRUE(parse_command_line(int(args.size()), argv.data(), o, err)) << err;
  EXPECT_EQ(o.core, "/c.so");
  EXPECT_EQ(o.system_dir, "/sys");
  ASSERT_EQ(o.options.size(), 2u);
  EXPECT_EQ(o.options[0], (std::pair<std::string, std::string>{"tavo_mem", "64"}));
  EXPECT_EQ(o.options[1], (std::pair<std::string, std::string>{"tavo_fpu", "installed"}));
  EXPECT_EQ(o.frames, 120u);
  ASSERT_EQ(o.keys.size(), 2u);
  // The escape is still a backslash and an 'n' here: parsing the command line does not expand key
  // text.
  EXPECT_EQ(o.keys[0], (std::pair<uint64_t, std::string>{30, "dir\\n"}));
  // Only the first colon separates frame from text, so "90:a:b" types "a:b".
  EXPECT_EQ(o.keys[1], (std::pair<uint64_t, std::string>{90, "a:b"}));
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_EQ(o.audio, "a.wav");
  EXPECT_EQ(o.ram_dump, "r.bin");
  EXPECT_EQ(o.save_state, "s.st");
  EXPECT_EQ(o.load_state, "l.st");
  EXPECT_TRUE(o.has_until_text);
  EXPECT_EQ(o.until_text, "A>");
  EXPECT_EQ(o.text_every, 3u);
  EXPECT_TRUE(o.print_screen);
  EXPECT_EQ(o.content, "disk.img");
}

TEST(CommandLine, Defaults) {
  std::vector<std::string> args = {"tavo-headless", "--system", "/sys"};
  auto argv = argv_of(args);
  CliOptions o;
  std::string err;
  ASSERT_TRUE(parse_command_line(int(args.size()), argv.data(), o, err)) << err;
  EXPECT_EQ(o.core, TAVO_DEFAULT_CORE);
  EXPECT_EQ(o.frames, 600u);
  EXPECT_TRUE(o.content.empty());
  EXPECT_FALSE(o.has_until_text);
  EXPECT_EQ(o.text_every, 10u);
  EXPECT_FALSE(o.print_screen);
}

TEST(CommandLine, BadArgumentsAreRefused) {
  // Apart from the first two, each case supplies a valid --system, so that the refusal comes from
  // the argument under test and not from the missing directory.
  const std::vector<std::vector<std::string>> bad = {
      {},                                           // no --system
      {"--system"},                                 // missing value
      {"--system", "/s", "--frames", "ten"},
      {"--system", "/s", "--frames", "-5"},
      {"--system", "/s", "--frames", ""},
      {"--system", "/s", "--option", "novalue"},
      {"--system", "/s", "--option", "=x"},
      {"--system", "/s", "--keys", "text-without-frame"},
      {"--system", "/s", "--keys", "x:abc"},
      {"--system", "/s", "--bogus"},
      {"--system", "/s", "a.img", "b.img"},         // two contents
      {"--system", "/s", "--screenshot", ""},
      {"--system", "/s", "--print-screen=yes"},
      {"--system", "/s", "--text-every", "0"},
      {"--system", "/s", "--text-every", "x"},
  };
  for (const auto &b : bad) {
    // The cases hold only what follows the program name, so argv[0] is put in front.
    std::vector<std::string> args = {"tavo-headless"};
    args.insert(args.end(), b.begin(), b.end());
    auto argv = argv_of(args);
    CliOptions o;
    std::string err;
    std::string joined;
    for (auto &a : b) joined += a + " ";
    EXPECT_FALSE(parse_command_line(int(args.size()), argv.data(), o, err)) << joined;
    EXPECT_FALSE(err.empty()) << joined;
  }
}

// A raw 8x16 font of made-up glyphs (00h and 20h blank, DBh full, the rest distinct) and a
// 720x400 frame of its 9x16 cells.
std::vector<uint8_t> test_font() {
  // 256 glyphs of 16 rows, one byte a row. Glyph 0 stays zero because the loop starts at 1.
  std::vector<uint8_t> f(4096);
  uint32_t x = 12345;
  for (int g = 1; g < 256; g++)
    for (int r = 0; r < 16; r++) {
      x = x * 1103515245u + 12345u;
      // The 0x7E mask clears the outer two columns of the made-up glyphs. An inverted row of
      // theirs therefore has both edge bits set and cannot equal a normal row of another such
      // glyph.
      f[size_t(g) * 16 + size_t(r)] = g == 0x20 ? 0 : g == 0xDB ? 0xFF : uint8_t(x >> 16) & 0x7E;
    }
  return f;
}

// Draws line in white on black in the top text row only. Nothing checks the length: 80 characters
// fill the 720 pixels, and a longer line would run into the next rows of pixels.
Frame text_frame(const std::vector<uint8_t> &font, const std::string &line) {
  Frame fr;
  fr.width = 720;
  fr.height = 400;
  fr.pixels.assign(size_t(fr.width) * fr.height, 0);
  // Bit 7 is the leftmost pixel; the ninth column of a cell stays black. Character codes go
  // through uint8_t so that a negative char cannot index before the font.
  for (size_t i = 0; i < line.size(); i++)
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 8; c++)
        if ((font[size_t(uint8_t(line[i])) * 16 + size_t(r)] >> (7 - c)) & 1)
          fr.pixels[size_t(r) * fr.width + i * 9 + size_t(c)] = 0xFFFFFF;
  return fr;
}

// A screen reader whose character ROM is font, written into dir's system folder; null when the
// build has none (or the file could not be written, which fails the test).
std::unique_ptr<ScreenReader> reader_with_font(const TempDir &dir, const std::vector<uint8_t> &font) {
  std::filesystem::create_directories(dir / "tavo/roms");
  std::string error;
  if (!write_file(dir / "tavo/roms/ibm_vga.bin", font.data(), font.size(), error)) {
    // The failure is recorded before null is returned, so the caller's skip does not hide it: the
    // test still counts as failed.
    ADD_FAILURE() << error;
    return nullptr;
  }
  return make_screen_reader(dir.path());
}

// The reader keeps the text of the last frame: a frame whose cells changed is read anew, the
// same frame again gives the same text, and so does the first frame after a change back.
TEST(ScreenReader, ReadsEveryChangedFrameAnew) {
  TempDir dir;
  const std::vector<uint8_t> font = test_font();
  std::unique_ptr<ScreenReader> made = reader_with_font(dir, font);
  if (!made) GTEST_SKIP() << "this build has no screen reader (or the font could not be written)";
  ScreenReader &reader = *made;
  // Equal in length and different only in cells 3 and 4, so a reader that reused old cells would
  // return a mixture.
  const Frame hello = text_frame(font, "HELLO tavo"), help = text_frame(font, "HELP  tavo");
  for (const auto &[frame, want] : {std::pair{&hello, "HELLO tavo"}, std::pair{&hello, "HELLO tavo"},
                                    std::pair{&help, "HELP  tavo"}, std::pair{&hello, "HELLO tavo"}}) {
    const std::string text = reader.read(*frame);
    // Only the first text row is compared; without a newline, substr takes the whole string.
    EXPECT_EQ(text.substr(0, text.find('\n')), want);
  }
  Frame blank = hello;
  std::fill(blank.pixels.begin(), blank.pixels.end(), 0);
  // An empty screen gives an empty string, with neither blank lines nor text left from the frame
  // before.
  EXPECT_EQ(reader.read(blank), "");
}

// Cells drawn with whole rows inverted (a cursor, an underline, inverse video) read as their
// glyph, wherever the rows are; more inverted rows than a cursor has read as unknown.
TEST(ScreenReader, CellsWithInvertedRowsReadAsTheirGlyph) {
  TempDir dir;
  const std::vector<uint8_t> font = test_font();
  std::unique_ptr<ScreenReader> made = reader_with_font(dir, font);
  if (!made) GTEST_SKIP() << "this build has no screen reader (or the font could not be written)";
  struct Case {
    const char *what;
    int first, rows;  // rows of cell 1 inverted
    const char *want;
  };
  // Up to four inverted rows, or all 16, still give the letter; five give '?'. The bottom cursor,
  // for instance, inverts rows 14 and 15.
  const Case cases[] = {
      {"none", 0, 0, "HELLO"},
      {"cursor at the bottom", 14, 2, "HELLO"},
      {"top rows", 0, 2, "HELLO"},
      {"four rows in the middle", 6, 4, "HELLO"},
      {"four rows reaching the top edge", 4, 4, "HELLO"},
      {"inverse video", 0, 16, "HELLO"},
      {"five rows", 5, 5, "H?LLO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Frame frame = text_frame(font, "HELLO");
    // Pixels 9 to 17 are cell 1, the 'E', including its blank ninth column. XOR swaps black and
    // white, so the glyph's shape survives in reverse.
    for (int r = c.first; r < c.first + c.rows; r++)
      for (int x = 9; x < 18; x++) frame.pixels[size_t(r) * frame.width + size_t(x)] ^= 0xFFFFFF;
    const std::string text = made->read(frame);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.want);
  }
}

TEST(Tool, BadArgumentsGiveUsageAndStatus1) {
  TempDir dir;
  for (const char *args : {"", "--system", "--system x --frames many", "--system x --what"}) {
    itest::ToolRun r = itest::run_tool(args, dir.path());
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("usage: tavo-headless"), std::string::npos) << args << "\n" << r.err;
  }
}

TEST(Tool, ScreenReaderOptionsFailCleanlyWithoutAReader) {
  // The opposite condition to the ScreenReader tests: this one has something to check only when no
  // reader can be made.
  if (make_screen_reader()) GTEST_SKIP() << "this build has a screen reader";
  TempDir dir;
  for (const char *opt : {"--until-text 'A>'", "--print-screen"}) {
    itest::ToolRun r = itest::run_tool(std::string("--system '") + dir.path() + "/sys' " + opt, dir.path());
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_NE(r.err.find("needs the screen reader"), std::string::npos) << opt << "\n" << r.err;
  }
}

TEST(Tool, MissingCoreIsAToolFailure) {
  TempDir dir;
  itest::ToolRun r = itest::run_tool(std::string("--core '") + dir.path() + "/none.so' --system '" +
                                         dir.path() + "/sys' --frames 1",
                                     dir.path());
  // Status 1 is also what bad arguments give, so the message has to tell the two apart.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot load the core"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST(Typing, ShiftWrapsTheKeyAndKeysDoNotOverlap) {
  FrontendConfig c;
  c.key_hold_frames = 3;
  c.key_gap_frames = 3;
  HeadlessFrontend fe(c);
  // With hold and gap of 3, 'a' is down at 10 and up at 13, and the next key starts at 16. Shift
  // goes down a frame before 'b' and up a frame after it, ending at 21; adding the gap gives the
  // returned 24, where further text can follow.
  uint64_t end = fe.type_text(10, "aB");
  struct Ev { uint64_t frame; unsigned key; bool down; };
  const Ev want[] = {{10, RETROK_a, true},      {13, RETROK_a, false},
                     {16, RETROK_LSHIFT, true}, {17, RETROK_b, true},
                     {20, RETROK_b, false},     {21, RETROK_LSHIFT, false}};
  const auto &got = fe.key_schedule();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].frame, want[i].frame) << i;
    EXPECT_EQ(got[i].keycode, want[i].key) << i;
    EXPECT_EQ(got[i].down, want[i].down) << i;
  }
  // Event 3 is the press of 'b': its keycode is the plain key, while its character is the shifted
  // one.
  EXPECT_EQ(got[3].character, uint32_t('B'));
  EXPECT_EQ(end, 24u);
  // A second text typed earlier is merged in frame order.
  fe.type_text(0, "x");
  EXPECT_EQ(fe.key_schedule().front().keycode, unsigned(RETROK_x));
  EXPECT_EQ(fe.key_schedule().front().frame, 0u);
}

}  // namespace
