// Typing text on the host keyboard: characters become libretro key codes (US layout), with
// Shift for upper case and the shifted symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace headless {

struct KeyStroke {
  unsigned keycode;    // RETROK_ code of the key
  bool shift;          // hold Shift around it
  uint32_t character;  // the character it types (0 for keys without one)
};

// The keystrokes of a text. Escapes: \n Enter, \t Tab, \b Backspace, \e Escape, \\ a backslash,
// \{NAME} a named key (F1-F12, ESC, ENTER, TAB, BKSP, SPACE, INS, DEL, HOME, END, PGUP, PGDN,
// UP, DOWN, LEFT, RIGHT). False with error set for a character no key types.
bool text_to_keystrokes(const std::string &text, std::vector<KeyStroke> &out, std::string &error);

}  // namespace headless
