/*
 * Runs two tables of hotkey texts through parse_chord and validate_chord: one of texts that parse,
 * one of texts that are refused with an exact message. A text is split at its plus signs; the last
 * part is the key and the parts before it are modifiers. Both functions must agree on every row.
 */
#include "hotkey/chord.hpp"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace sayo::hotkey {
namespace {

// The key is the physical one: its Linux input code, whatever the layout types on it.
TEST(ParseChord, AcceptsTheChordsThePagesCompose) {
  // `key` is the normalized name, not the spelling in `text`, and `evdev` is the Linux input code
  // for it.
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* key;
    std::uint16_t evdev;
  };
  // For example "Control+Option+a" becomes kCtrl | kAlt, "KeyA" and KEY_A. Modifiers are optional,
  // so "F12" alone gives 0, and an `evdev` of 0 marks a key that has no Linux code.
  const Case cases[] = {
      {"Ctrl+Shift+Semicolon", kCtrl | kShift, "Semicolon", KEY_SEMICOLON},
      {"Super+KeyK", kSuper, "KeyK", KEY_K},
      {"Alt+KeyZ", kAlt, "KeyZ", KEY_Z},  // the key left of X, which types y on a German layout
      {"Alt+KeyQ", kAlt, "KeyQ", KEY_Q},
      {"Alt+F5", kAlt, "F5", KEY_F5},
      {"Ctrl+Shift+Alt+Super+Digit1", kCtrl | kShift | kAlt | kSuper, "Digit1", KEY_1},
      {"Ctrl+Digit0", kCtrl, "Digit0", KEY_0},
      {"F12", 0, "F12", KEY_F12},
      {"F13", 0, "F13", KEY_F13},
      {"Ctrl+Space", kCtrl, "Space", KEY_SPACE},
      {"Shift+Quote", kShift, "Quote", KEY_APOSTROPHE},
      {"Ctrl+Backquote", kCtrl, "Backquote", KEY_GRAVE},
      {"Ctrl+IntlBackslash", kCtrl, "IntlBackslash", KEY_102ND},
      {"Alt+ArrowUp", kAlt, "ArrowUp", KEY_UP},
      {"Ctrl+PageDown", kCtrl, "PageDown", KEY_PAGEDOWN},
      {"Ctrl+Enter", kCtrl, "Enter", KEY_ENTER},
      {"Ctrl+Numpad7", kCtrl, "Numpad7", KEY_KP7},
      {"Ctrl+PrintScreen", kCtrl, "PrintScreen", KEY_SYSRQ},
      // other spellings: case, blanks, short names, aliases
      {"ctrl + shift + semicolon", kCtrl | kShift, "Semicolon", KEY_SEMICOLON},
      {"Control+Option+a", kCtrl | kAlt, "KeyA", KEY_A},
      {"CmdOrCtrl+;", kCtrl, "Semicolon", KEY_SEMICOLON},
      {"Meta+7", kSuper, "Digit7", KEY_7},
      {"Shift+Esc", kShift, "Escape", KEY_ESC},
      {"Ctrl+Shift+F", kCtrl | kShift, "KeyF", KEY_F},
      {"Ctrl+f35", kCtrl, "F35", 0},  // parses, but no Linux keyboard has it
  };
  for (const auto& c : cases) {
    auto chord = parse_chord(c.text);
    // The assertion guards the dereference below. The error text is read only when it fails, which
    // matters because a parsed chord holds no error.
    ASSERT_TRUE(chord.has_value()) << c.text << ": " << chord.error();
    EXPECT_EQ(*chord, (Chord{c.modifiers, c.key, c.evdev})) << c.text;
    EXPECT_TRUE(validate_chord(c.text).has_value());
  }
}

TEST(ParseChord, RefusesWithAMessageNamingTheProblem) {
  // "Ctrl++A" splits into "Ctrl", an empty part and "A", so it is refused for the empty part. F0
  // and F36 lie just outside the function keys, and F05 shows that a leading zero is not dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty hotkey"},
      {"   ", "empty hotkey"},
      {"Ctrl+Shift", "hotkey \"Ctrl+Shift\" has no key after its modifiers"},
      {"Ctrl++A", "hotkey \"Ctrl++A\" has an empty part"},
      {"Ctrl+Shift+", "hotkey \"Ctrl+Shift+\" has an empty part"},
      {"Ctrl+Blorp", "unknown key \"Blorp\" in hotkey \"Ctrl+Blorp\""},
      {"Hyper+KeyA", "unknown modifier \"Hyper\" in hotkey \"Hyper+KeyA\""},
      {"KeyA+Ctrl", "unknown modifier \"KeyA\" in hotkey \"KeyA+Ctrl\""},
      {"Ctrl+F0", "unknown key \"F0\" in hotkey \"Ctrl+F0\""},
      {"Ctrl+F36", "unknown key \"F36\" in hotkey \"Ctrl+F36\""},
      {"Ctrl+F05", "unknown key \"F05\" in hotkey \"Ctrl+F05\""},
      {"Ctrl+KeyAB", "unknown key \"KeyAB\" in hotkey \"Ctrl+KeyAB\""},
  };
  for (const auto& [text, message] : cases) {
    auto chord = parse_chord(text);
    ASSERT_FALSE(chord.has_value()) << text;
    EXPECT_EQ(chord.error(), message);
    // Validation must give the same text as parsing, not merely fail too.
    EXPECT_EQ(validate_chord(text).error(), message);
  }
}

}  // namespace
}  // namespace sayo::hotkey
