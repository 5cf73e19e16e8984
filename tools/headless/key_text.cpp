/*
 * Turns text with backslash escapes into the key presses that type it. text_to_keystrokes walks
 * the text once, handles escapes and named keys itself and leaves plain characters to
 * char_to_stroke, which picks the key and Shift state by character range or from two paired symbol
 * tables. The first character or escape without a key ends the walk with an error, and out then
 * still holds the strokes gathered before it.
 */
#include "key_text.h"

#include <libretro.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace headless {

namespace {

struct NamedKey {
  const char *name;
  unsigned keycode;
};

// Names stand in upper case because the lookup upper-cases the requested name before an exact
// comparison.
constexpr NamedKey kNamedKeys[] = {
    {"F1", RETROK_F1},       {"F2", RETROK_F2},         {"F3", RETROK_F3},
    {"F4", RETROK_F4},       {"F5", RETROK_F5},         {"F6", RETROK_F6},
    {"F7", RETROK_F7},       {"F8", RETROK_F8},         {"F9", RETROK_F9},
    {"F10", RETROK_F10},     {"F11", RETROK_F11},       {"F12", RETROK_F12},
    {"ESC", RETROK_ESCAPE},  {"ENTER", RETROK_RETURN},  {"TAB", RETROK_TAB},
    {"BKSP", RETROK_BACKSPACE}, {"SPACE", RETROK_SPACE}, {"INS", RETROK_INSERT},
    {"DEL", RETROK_DELETE},  {"HOME", RETROK_HOME},     {"END", RETROK_END},
    {"PGUP", RETROK_PAGEUP}, {"PGDN", RETROK_PAGEDOWN}, {"UP", RETROK_UP},
    {"DOWN", RETROK_DOWN},   {"LEFT", RETROK_LEFT},     {"RIGHT", RETROK_RIGHT},
};

// Shifted symbols of the US layout and the key under them.
constexpr const char kShifted[] = "!@#$%^&*()_+{}|:\"~<>?";
// Paired with kShifted by position, so both must keep the same length and order: '{' is at index
// 12 there, and index 12 here is '['.
constexpr const char kUnshifted[] = "1234567890-=[]\\;'`,./";

// Overwrites k even when it returns false; the key code is then 0.
bool char_to_stroke(unsigned char c, KeyStroke &k) {
  k = {0, false, c};
  if (c >= 'a' && c <= 'z') {
    k.keycode = RETROK_a + (c - 'a');
  } else if (c >= 'A' && c <= 'Z') {
    k.keycode = RETROK_a + (c - 'A');
    k.shift = true;
  } else if (c >= '0' && c <= '9') {
    k.keycode = RETROK_0 + (c - '0');
  } else if (c == ' ') {
    k.keycode = RETROK_SPACE;
  } else if (c == '\n' || c == '\r') {
    // Both line endings become Enter with '\r', so a "\r\n" pair in the text gives two Enter
    // strokes.
    k = {RETROK_RETURN, false, '\r'};
  } else if (c == '\t') {
    k.keycode = RETROK_TAB;
  } else if (c == '\b') {
    k.keycode = RETROK_BACKSPACE;
  } else if (c == 0x1B) {
    k.keycode = RETROK_ESCAPE;
  } else if (c != 0 && std::strchr(kShifted, c)) {
    char base = kUnshifted[std::strchr(kShifted, c) - kShifted];
    // The base is a digit or an unshifted symbol, so this recurses one level only. The call resets
    // k, which is why shift and character are set after it: '!' first becomes the stroke for '1',
    // then gets Shift and its own character back.
    if (!char_to_stroke(base, k)) return false;
    k.shift = true;
    k.character = c;
  } else if (c != 0 && std::strchr(kUnshifted, c)) {
    static constexpr unsigned codes[] = {
        RETROK_1,         RETROK_2,         RETROK_3,     RETROK_4,         RETROK_5,
        RETROK_6,         RETROK_7,         RETROK_8,     RETROK_9,         RETROK_0,
        RETROK_MINUS,     RETROK_EQUALS,    RETROK_LEFTBRACKET, RETROK_RIGHTBRACKET,
        RETROK_BACKSLASH, RETROK_SEMICOLON, RETROK_QUOTE, RETROK_BACKQUOTE, RETROK_COMMA,
        RETROK_PERIOD,    RETROK_SLASH};
    // The codes follow kUnshifted by index; a symbol added to one list alone stops the build here.
    static_assert(sizeof(codes) / sizeof(codes[0]) == sizeof(kUnshifted) - 1);
    k.keycode = codes[std::strchr(kUnshifted, c) - kUnshifted];
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool text_to_keystrokes(const std::string &text, std::vector<KeyStroke> &out, std::string &error) {
  out.clear();
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = text[i];
    KeyStroke k;
    // A backslash that ends the text has nothing to escape and is typed as itself.
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      switch (e) {
        case 'n': out.push_back({RETROK_RETURN, false, '\r'}); continue;
        case 't': out.push_back({RETROK_TAB, false, '\t'}); continue;
        case 'b': out.push_back({RETROK_BACKSPACE, false, '\b'}); continue;
        case 'e': out.push_back({RETROK_ESCAPE, false, 0x1B}); continue;
        case '\\': char_to_stroke('\\', k); out.push_back(k); continue;
        case '{': {
          size_t end = text.find('}', i);
          if (end == std::string::npos) {
            error = "unterminated \\{ in key text";
            return false;
          }
          // For \{esc} the name lies strictly between the braces, here "esc"; an empty name
          // matches no entry and is reported as unknown.
          std::string name = text.substr(i + 1, end - i - 1);
          for (char &ch : name) ch = (char)std::toupper((unsigned char)ch);
          bool found = false;
          for (const NamedKey &nk : kNamedKeys) {
            if (name == nk.name) {
              uint32_t chr = nk.keycode == RETROK_RETURN ? '\r'
                             : nk.keycode == RETROK_TAB  ? '\t'
                             : nk.keycode == RETROK_SPACE ? ' '
                                                          : 0;
              out.push_back({nk.keycode, false, chr});
              found = true;
              break;
            }
          }
          if (!found) {
            error = "unknown key name \\{" + name + "}";
            return false;
          }
          // Moves to the closing brace; the loop's own increment then steps past it.
          i = end;
          continue;
        }
        default:
          error = std::string("unknown escape \\") + e + " in key text";
          return false;
      }
    }
    // Bytes from 0x80 up have no key, so UTF-8 text beyond ASCII stops at its first such byte.
    if (!char_to_stroke(c, k)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "no key types the character 0x%02X in key text", c);
      error = buf;
      return false;
    }
    out.push_back(k);
  }
  return true;
}

}  // namespace headless
