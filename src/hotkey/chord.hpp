// Hotkey chords: "Ctrl+Shift+Semicolon" — zero or more modifiers, then one key named by its
// physical key code ("KeyA", "Digit1", "F5", "Semicolon"): the key at that position on the
// keyboard, whatever the layout makes it type. Parsing only, no display or X server; pure
// functions, any thread.
//
// Accepted: tokens joined by "+", blanks around a token ignored, letter case ignored.
// Modifiers: Ctrl/Control, Shift, Alt/Option, Super/Meta/Cmd/Command (CmdOrCtrl counts as
// Ctrl). Keys: the browser's physical key codes (KeyA-KeyZ, Digit0-Digit9, F1-F35, the
// punctuation and navigation keys, IntlBackslash, Numpad*), plus the short forms A, 1, Esc, Up,
// ";" and the like.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sayo::hotkey {

enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kShift = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

struct Chord {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // canonical physical key code, e.g. "Semicolon"
  // The key's Linux input code (KEY_SEMICOLON); the X keycode is this plus 8. 0 for the keys
  // no Linux keyboard has (F25 to F35).
  std::uint16_t evdev = 0;

  bool operator==(const Chord&) const = default;
};

// The error text is shown to the user unchanged (validate_hotkey, update_settings).
std::expected<Chord, std::string> parse_chord(std::string_view text);

// Parses only; binds nothing.
std::expected<void, std::string> validate_chord(std::string_view text);

}  // namespace sayo::hotkey
