// The X11 facility on a private X server (scripts/desktop-env), pressed through xdotool: the
// shared behaviour table (behaviour_table.cpp) and what only the X grab does (locks, layouts,
// the modifier map, another client's grab).
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "hotkey/behaviour.hpp"
#include "hotkey/hotkey.hpp"
#include "log/log.hpp"

// After gtest: Xlib's macros (None, Bool, ...) clash with its templates.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace sayo::hotkey {
namespace {

using namespace std::chrono_literals;
using state::HotkeyEdge;
using state::HotkeyEvent;

#define SKIP_WITHOUT_DESKTOP() \
  if (!std::getenv("SAYO_DESKTOP_ENV")) GTEST_SKIP() << "needs scripts/desktop-env"

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Edges that arrive within `quiet` of each other, until none does.
std::vector<HotkeyEdge> edges(rt::Receiver<HotkeyEvent>& rx, std::chrono::milliseconds quiet = 400ms) {
  std::vector<HotkeyEdge> out;
  while (auto e = rx.recv_for(quiet)) out.push_back(e->edge);
  return out;
}

const std::vector<HotkeyEdge> kOnePress{HotkeyEdge::pressed, HotkeyEdge::released};

// Keys go down and up by X keycode (the Linux input code plus 8), as a keyboard's would.
class X11Rig final : public HotkeyRig {
 public:
  std::shared_ptr<ShortcutFacility> facility() override { return facility_; }
  void press(const std::vector<int>& keys, std::chrono::milliseconds held) override {
    std::string down, up;
    for (int key : keys) down += (down.empty() ? "" : "+") + std::to_string(key + 8);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) up += (up.empty() ? "" : "+") + std::to_string(*it + 8);
    xdotool("keydown " + down + " sleep " + std::to_string(held.count() / 1000.0) + " keyup " + up);
  }

 private:
  std::shared_ptr<ShortcutFacility> facility_ = open_x11_shortcuts();
};

INSTANTIATE_TEST_SUITE_P(X11, HotkeyBehaviour,
                         ::testing::Values(RigMaker{"x11", []() -> std::expected<std::unique_ptr<HotkeyRig>, std::string> {
                           if (!std::getenv("SAYO_DESKTOP_ENV")) return std::unexpected(std::string("needs scripts/desktop-env"));
                           return std::make_unique<X11Rig>();
                         }}),
                         rig_name);

struct Bound {
  Bound() : facility(open_x11_shortcuts()) {
    auto [t, r] = rt::unbounded_channel<HotkeyEvent>();
    rx.emplace(std::move(r));
    controller.emplace(facility, std::move(t));
  }
  std::shared_ptr<ShortcutFacility> facility;
  std::optional<rt::Receiver<HotkeyEvent>> rx;
  std::optional<HotkeyController> controller;
};

TEST(X11Hotkey, WorksWithEveryLockOn) {
  SKIP_WITHOUT_DESKTOP();
  Bound b;
  ASSERT_TRUE(b.controller->rebind("Alt+KeyK"));
  for (const char* lock : {"Num_Lock", "Caps_Lock", "Num_Lock"}) {  // Num, Num+Caps, Caps
    xdotool(std::string("key ") + lock);
    xdotool("key alt+k");
    EXPECT_EQ(edges(*b.rx), kOnePress) << "after " << lock;
  }
  // And with NumLock held while the chord is held for two seconds.
  xdotool("key Num_Lock keydown alt+k sleep 2 keyup k alt");
  EXPECT_EQ(edges(*b.rx), kOnePress);
}

TEST(X11Hotkey, ChordTakenByAnotherClientIsRefusedAndNothingStaysBound) {
  SKIP_WITHOUT_DESKTOP();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode semicolon = XKeysymToKeycode(other, XK_semicolon);
  XGrabKey(other, semicolon, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  Bound b;
  ASSERT_TRUE(b.controller->rebind("Alt+KeyK"));
  auto taken = b.controller->rebind("Ctrl+Shift+Semicolon");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "register chord: Ctrl+Shift+Semicolon is already taken by another application");
  EXPECT_EQ(b.controller->chord(), std::nullopt);
  xdotool("key alt+k");
  EXPECT_TRUE(edges(*b.rx).empty()) << "the previous chord is unbound too";

  // Once the other client lets go, the chord can be bound, with NumLock on as well.
  XCloseDisplay(other);
  ASSERT_TRUE(b.controller->rebind("Ctrl+Shift+Semicolon"));
  xdotool("key Num_Lock key ctrl+shift+semicolon");
  EXPECT_EQ(edges(*b.rx), kOnePress);
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A chord names the key at a position, not a symbol: on a German layout Semicolon is the key
// that types ö, KeyZ the one that types y, and Backquote (a dead key there) can be bound too.
TEST(X11Hotkey, ChordsBindThePhysicalKeyWhateverTheLayout) {
  SKIP_WITHOUT_DESKTOP();
  Bound b;  // a client stays connected, so the new layout is kept
  struct Case {
    const char* chord;
    const char* presses;   // the key at that position, by what it types on the layout (or its keycode)
    const char* misses;    // the key that types the chord's US symbol there: not the chord
  };
  const Case german[] = {
      {"Ctrl+Shift+Semicolon", "ctrl+shift+odiaeresis", "ctrl+shift+semicolon"},
      {"Alt+KeyZ", "alt+y", "alt+z"},
      {"Alt+KeyY", "alt+z", "alt+y"},
      // Keycode 49: another key also has dead_circumflex (on a higher level), so the symbol
      // would not say which key xdotool presses.
      {"Ctrl+Backquote", "ctrl+49", "ctrl+grave"},
      {"Ctrl+Slash", "ctrl+minus", "ctrl+slash"},
  };
  // Bound first, then the layout changes under the grab.
  ASSERT_TRUE(b.controller->rebind(german[0].chord));
  shell("setxkbmap de");
  xdotool(std::string("key ") + german[0].presses);
  EXPECT_EQ(edges(*b.rx), kOnePress) << "the grab moved with the layout";
  for (const auto& c : german) {
    ASSERT_TRUE(b.controller->rebind(c.chord)) << c.chord;
    xdotool(std::string("key ") + c.misses);
    EXPECT_TRUE(edges(*b.rx).empty()) << c.chord << " fired for " << c.misses;
    xdotool(std::string("key ") + c.presses);
    EXPECT_EQ(edges(*b.rx), kOnePress) << c.chord << " by " << c.presses;
  }
  // French (AZERTY): KeyQ is where a is typed, Digit1 where & is.
  shell("setxkbmap fr");
  for (auto [chord, presses] : {std::pair{"Alt+KeyQ", "alt+a"}, {"Ctrl+Digit1", "ctrl+ampersand"}}) {
    ASSERT_TRUE(b.controller->rebind(chord)) << chord;
    xdotool(std::string("key ") + presses);
    EXPECT_EQ(edges(*b.rx), kOnePress) << chord << " by " << presses;
  }
}

// Which bit Num Lock sets is the modifier map's: when it moves, the chord is grabbed again so
// it still works with Num Lock on.
TEST(X11Hotkey, ModifierMapChangeGrabsTheChordAgain) {
  SKIP_WITHOUT_DESKTOP();
  Bound b;
  ASSERT_TRUE(b.controller->rebind("Alt+KeyK"));
  shell("xmodmap -e 'clear mod2' -e 'add mod3 = Num_Lock'");
  xdotool("key Num_Lock");
  std::this_thread::sleep_for(200ms);  // the facility sees the change before the press
  xdotool("key alt+k");
  EXPECT_EQ(edges(*b.rx), kOnePress) << "with Num Lock on mod3";
  xdotool("key Num_Lock key alt+k");
  EXPECT_EQ(edges(*b.rx), kOnePress) << "with Num Lock off";
}

TEST(X11Hotkey, WithoutADisplayRegistrationSaysWhy) {
  auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
  HotkeyController controller(open_x11_shortcuts(":4242"), tx);
  auto result = controller.rebind("Ctrl+Shift+Semicolon");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "register chord: cannot open display \":4242\"");
}

}  // namespace
}  // namespace sayo::hotkey
