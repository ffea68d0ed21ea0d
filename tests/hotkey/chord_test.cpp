#include "hotkey/chord.hpp"

#include <gtest/gtest.h>

namespace sayo::hotkey {
namespace {

TEST(ParseChord, AcceptsTheChordsThePagesCompose) {
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* key;
    const char* keysym;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Semicolon", kCtrl | kShift, "Semicolon", "semicolon"},
      {"Super+KeyK", kSuper, "KeyK", "k"},
      {"Alt+F5", kAlt, "F5", "F5"},
      {"Ctrl+Shift+Alt+Super+Digit1", kCtrl | kShift | kAlt | kSuper, "Digit1", "1"},
      {"F12", 0, "F12", "F12"},
      {"Ctrl+Space", kCtrl, "Space", "space"},
      {"Shift+Quote", kShift, "Quote", "apostrophe"},
      {"Ctrl+Backquote", kCtrl, "Backquote", "grave"},
      {"Alt+ArrowUp", kAlt, "ArrowUp", "Up"},
      {"Ctrl+PageDown", kCtrl, "PageDown", "Next"},
      {"Ctrl+Enter", kCtrl, "Enter", "Return"},
      {"Ctrl+Numpad7", kCtrl, "Numpad7", "KP_7"},
      // other spellings: case, blanks, short names, aliases
      {"ctrl + shift + semicolon", kCtrl | kShift, "Semicolon", "semicolon"},
      {"Control+Option+a", kCtrl | kAlt, "KeyA", "a"},
      {"CmdOrCtrl+;", kCtrl, "Semicolon", "semicolon"},
      {"Meta+7", kSuper, "Digit7", "7"},
      {"Shift+Esc", kShift, "Escape", "Escape"},
      {"Ctrl+Shift+F", kCtrl | kShift, "KeyF", "f"},
      {"Ctrl+f35", kCtrl, "F35", "F35"},
  };
  for (const auto& c : cases) {
    auto chord = parse_chord(c.text);
    ASSERT_TRUE(chord.has_value()) << c.text << ": " << chord.error();
    EXPECT_EQ(*chord, (Chord{c.modifiers, c.key, c.keysym})) << c.text;
    EXPECT_TRUE(validate_chord(c.text).has_value());
  }
}

TEST(ParseChord, RefusesWithAMessageNamingTheProblem) {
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
    EXPECT_EQ(validate_chord(text).error(), message);
  }
}

}  // namespace
}  // namespace sayo::hotkey
