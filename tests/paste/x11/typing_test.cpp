// Typing into a real GTK window on a private desktop (scripts/desktop-env): what arrives must
// equal the text byte for byte, whatever the layout, locks and held modifiers.
#include <cstdlib>

#include <gtest/gtest.h>

#include "paste/paste.hpp"
#include "paste/x11/probe.hpp"

// After gtest and the project headers: Xlib's macros clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace sayo::paste {
namespace {

using test::Probe;

#define SKIP_WITHOUT_DESKTOP() \
  if (!std::getenv("SAYO_DESKTOP_ENV")) GTEST_SKIP() << "needs scripts/desktop-env"

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Where two texts part, for a failure message that a long text would otherwise hide.
std::string first_difference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return "the same";
  const std::size_t from = at >= 12 ? at - 12 : 0;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + ": got \"" +
         got.substr(from, 40) + "\", expected \"" + expected.substr(from, 40) + "\"";
}

struct Typing : ::testing::Test {
  void SetUp() override {
    SKIP_WITHOUT_DESKTOP();
    probe.emplace(SAYO_PROBE_WINDOW);
    ASSERT_TRUE(probe->ready()) << "the probe window did not come up focused";
  }
  // Injects and answers what the window received.
  std::string type(const std::string& text, const std::string& expected) {
    probe->clear();
    auto kind = DirectInjector().inject(text);
    EXPECT_TRUE(kind) << (kind ? "" : kind.error());
    return probe->wait_for(expected);
  }
  std::optional<Probe> probe;
};

TEST_F(Typing, EveryKindOfTextArrivesExactly) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", R"(Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|\;':",./<>? end)", ""},
      {"accents", "café naïve über Ærøskøbing straße ÇÃÕ ł ő ğ", ""},
      {"symbols", "€ £ ¥ © ® ± × ÷ — – “quoted” ‘single’ … • ° µ ¶ §", ""},
      {"cjk", "日本語のテキストです。中文输入测试。한국어 입력", ""},
      {"emoji", "😀 🎉 👍🏽 ❤️ 🇫🇷 🧑‍💻", ""},
      {"lines and tabs", "first line\nsecond\tafter a tab\r\nthird\rfourth\n\n", "first line\nsecond\tafter a tab\nthird\nfourth\n\n"},
      {"mixed", "Ça va? 東京 → 🚀 x²+y² ≤ z²; done.", ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.expected.empty() ? c.text : c.expected;
    EXPECT_EQ(type(c.text, expected), expected) << c.what;
  }
}

TEST_F(Typing, HeldModifiersAndCapsLockDoNotLeak) {
  const std::string text = "plain text, Mixed Case. ü";
  shell("xdotool keydown ctrl");
  EXPECT_EQ(type(text, text), text) << "with Ctrl held";
  shell("xdotool keyup ctrl keydown shift");
  EXPECT_EQ(type(text, text), text) << "with Shift held";
  shell("xdotool keyup shift key Caps_Lock");
  EXPECT_EQ(type(text, text), text) << "with Caps Lock on";

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock is on again afterwards";
  EXPECT_EQ(state.base_mods, 0) << "no modifier left pressed";
  XCloseDisplay(display);
}

std::vector<KeySym> keyboard_map(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> out(syms, syms + static_cast<std::size_t>((max - min + 1) * per));
  XFree(syms);
  return out;
}

TEST_F(Typing, SpareKeycodesAreReusedAndTheKeymapIsLeftAsItWas) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto before = keyboard_map(display);
  // More distinct characters than there are spare keycodes, each one several times, so
  // keycodes get new symbols mid-text.
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 400; ++cp) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
      if (cp % 7 == 0) text += "é ";
    }
  }
  const std::string got = type(text, text);
  EXPECT_TRUE(got == text) << first_difference(got, text);
  EXPECT_EQ(keyboard_map(display), before);
  XCloseDisplay(display);
}

TEST_F(Typing, OtherLayoutsAndGroupsTypeTheSameText) {
  const std::string text = "yz YZ qwerty @ # [ ] { } | \\ ä ö ü ß € ~ ^ ` é";
  shell("setxkbmap de");
  EXPECT_EQ(type(text, text), text) << "German layout";
  shell("setxkbmap -layout us,ru");
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XkbLockGroup(display, XkbUseCoreKbd, 1);
  XSync(display, False);
  EXPECT_EQ(type(text + " привет", text + " привет"), text + " привет") << "second group (Russian) active";
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  EXPECT_EQ(state.group, 1);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace sayo::paste
