// Typing into a real GTK window on a private X desktop (scripts/desktop-env): the shared
// behaviour table (typing_behaviour.cpp) with the XTest injector, and what only X11 has: held
// modifiers and Caps Lock, a grabbed shortcut key, spare keycodes and the layouts' own keys.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "paste/paste.hpp"
#include "paste/typing_backend.hpp"

// After gtest and the project headers: Xlib's macros clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace sayo::paste {
namespace test {

const Backend& backend() {
  static const Backend x11{
      Probe::Display::x11,
      [] { return std::string(std::getenv("SAYO_DESKTOP_ENV") ? "" : "needs scripts/desktop-env"); },
      []() -> std::expected<std::shared_ptr<TextInjector>, std::string> { return make_x11_injector(); },
      [](int code) -> std::expected<void, std::string> {
        const std::string command =
            std::string("xdotool key ") + (code == KEY_CAPSLOCK ? "Caps_Lock" : code == KEY_NUMLOCK ? "Num_Lock" : "");
        if (std::system(command.c_str()) != 0) return std::unexpected("failed: " + command);
        return {};
      },
  };
  return x11;
}

}  // namespace test

namespace {

using test::first_difference;
using test::many_distinct_characters;
using test::Typing;

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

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

// A global shortcut pressed to stop a recording holds the keyboard (its client's grab) until
// its key is released, which may come after the transcript is ready.
TEST_F(Typing, TextWaitsForAGrabbedShortcutKeyToBeReleased) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode key = XKeysymToKeycode(other, XK_semicolon);
  XGrabKey(other, key, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  const std::string text = "typed once the shortcut is up";
  probe->clear();
  shell("xdotool keydown ctrl+shift+semicolon");
  auto typing = std::async(std::launch::async, [&] { return injector->inject(text); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shell("xdotool keyup semicolon shift ctrl");
  auto kind = typing.get();
  EXPECT_TRUE(kind) << (kind ? "" : kind.error());
  EXPECT_EQ(probe->wait_for(text), text);
  XUngrabKey(other, key, ControlMask | ShiftMask, DefaultRootWindow(other));
  XCloseDisplay(other);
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
  const std::string text = many_distinct_characters();
  const std::string got = type(text, text);
  EXPECT_TRUE(got == text) << first_difference(got, text);
  EXPECT_EQ(keyboard_map(display), before);
  XCloseDisplay(display);
}

// The keymap as `xmodmap -pke` prints it.
std::string xmodmap_pke() {
  std::string out;
  FILE* pipe = ::popen("xmodmap -pke", "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Counts the keymap changes the server announces while it lives.
class MapChanges {
 public:
  MapChanges() : display_(XOpenDisplay(nullptr)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!display_ || !XkbQueryExtension(display_, &opcode, &event_, &error, &major, &minor)) return;
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~MapChanges() {
    if (display_) XCloseDisplay(display_);
  }
  int count() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_) ++seen_;
    }
    return seen_;
  }

 private:
  Display* display_;
  int event_ = 0;
  int seen_ = 0;
};

// Characters of each layout, with the layout's own keys and levels (AltGr included).
struct LayoutText {
  const char* layout;
  std::string own;  // typed without borrowing a keycode
};
const LayoutText kLayouts[] = {
    {"us", "The quick brown fox jumps over the lazy dog. 0123456789 !@#$%^&*()_+-=[]{};':\",./<>?\\|`~"},
    {"de", "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. 0123456789 !\"§$%&/()=?@€{[]}\\~|<>#'+*-_.,:;µ²³°"},
    {"fr", "Portez ce vieux whisky au juge blond qui fume. éèçàù 0123456789 &\"'(-_)=+$*!:;,?./§%µ£@#{[|\\]}€"},
    {"gb", "The quick brown fox jumps over the lazy dog. 0123456789 !\"£$%^&*()_+-=[]{};'#:@~,./<>?\\|`¬€"},
};

TEST_F(Typing, EachLayoutTypesItsOwnCharactersWithoutTouchingTheKeymap) {
  for (const auto& l : kLayouts) {
    SCOPED_TRACE(l.layout);
    shell(std::string("setxkbmap ") + l.layout);
    MapChanges changes;
    const std::string got = type(l.own, l.own);
    EXPECT_TRUE(got == l.own) << first_difference(got, l.own);
    EXPECT_EQ(changes.count(), 0) << "a character of the layout borrowed a keycode";
  }
}

// Mixed text needs spare keycodes too; whatever it borrows is given back, and a layout switched
// in the middle of it is left exactly as the switch made it.
TEST_F(Typing, MixedTextLeavesTheKeymapAsItWasOnEveryLayout) {
  std::string mixed;
  for (int round = 0; round < 3; ++round) {
    for (const auto& l : kLayouts) mixed += l.own + " ";
    mixed += "東京 → 🚀 x²+y² ≤ z²; Ærøskøbing ł ő ğ ñ ^ ` ´ ¨ 日本語 ";
  }
  for (const char* layout : {"de", "fr", "gb"}) {
    SCOPED_TRACE(layout);
    shell(std::string("setxkbmap ") + layout);
    const std::string before = xmodmap_pke();
    const std::string got = type(mixed, mixed);
    EXPECT_TRUE(got == mixed) << first_difference(got, mixed);
    EXPECT_EQ(xmodmap_pke(), before);
  }

  // Switched while typing: what arrives then depends on when the window reads its keymap
  // again, but the keymap must be the new layout's exactly, with nothing of the old one written
  // back over it.
  shell("setxkbmap fr");
  const std::string french = xmodmap_pke();
  shell("setxkbmap de");
  probe->clear();
  std::string long_mixed;
  for (int i = 0; i < 6; ++i) long_mixed += mixed;
  auto typing = std::async(std::launch::async, [&] { return injector->inject(long_mixed); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shell("setxkbmap fr");
  auto kind = typing.get();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(xmodmap_pke(), french) << "the switch to French was undone in part";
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
