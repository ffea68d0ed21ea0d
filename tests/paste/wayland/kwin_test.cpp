// Typing through the RemoteDesktop portal into a native Wayland GTK window in a private headless
// KWin session (scripts/wayland-env): the shared behaviour table, and what the portal path
// promises on top: a text the layout types whatever is locked goes as keys (none pasted), on
// whichever layout is active; any other text is pasted whole in one paste; the clipboard ends
// holding the whole text, also when a paste fails; the session is started once. With
// SAYO_TEST_CLIPBOARD_MANAGER set, a clipboard manager stand-in reads every new clipboard content
// at once, as Klipper does on every Plasma desktop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "paste/remote_desktop.hpp"
#include "paste/typing_backend.hpp"
#include "wayland/remote_keyboard.hpp"
#include "wayland/session_tools.hpp"

namespace sayo::paste {
namespace test {
namespace {

using sayo::test::shared_portal;

std::shared_ptr<WaylandClipboard> shared_clipboard() {
  static auto clipboard = WaylandClipboard::open({});
  return clipboard ? *clipboard : nullptr;
}

// `wl-paste --watch cat`: reads each new clipboard content whole as soon as it is set.
class ClipboardManager {
 public:
  ClipboardManager() {
    const char* argv[] = {"wl-paste", "--watch", "cat", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "wl-paste", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClipboardManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  // Started, and reading what is set: an empty error.
  std::string ready(WaylandClipboard& clipboard) const {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return "wl-paste did not start";
    // It reads only contents set after it connected: set until one is read.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (!clipboard.set("clipboard manager check " + std::to_string(attempt))) continue;
      if (clipboard.wait_for_read(std::chrono::steady_clock::now() + 500ms)) return {};
    }
    return "the clipboard manager stand-in reads nothing";
  }

 private:
  pid_t pid_ = -1;
};

std::expected<std::shared_ptr<RemoteDesktopTyping>, std::string> open_typing() {
  if (std::getenv("SAYO_TEST_CLIPBOARD_MANAGER")) {
    static ClipboardManager manager;
    if (!shared_clipboard()) return std::unexpected(std::string("no data-control clipboard"));
    if (const std::string error = manager.ready(*shared_clipboard()); !error.empty()) return std::unexpected(error);
  }
  RemoteDesktopOptions options;
  options.portal = shared_portal();
  if (!options.portal) return std::unexpected(std::string("no portal connection"));
  options.clipboard = shared_clipboard();
  if (!options.clipboard) return std::unexpected(std::string("no data-control clipboard"));
  return RemoteDesktopTyping::open(std::move(options));
}

std::string reason_to_skip() {
  if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) return reason;
  const char* where = std::getenv("SAYO_WAYLAND_ENV");
  return where && std::string(where) == "kwin" ? "" : "needs scripts/wayland-env";
}

}  // namespace

const Backend& backend() {
  static const Backend kwin{
      Probe::Display::wayland,
      reason_to_skip,
      []() -> std::expected<std::shared_ptr<TextInjector>, std::string> {
        auto typing = open_typing();
        if (!typing) return std::unexpected(typing.error());
        return std::shared_ptr<TextInjector>(*typing);
      },
      [](int code) -> std::expected<void, std::string> {
        // The test's own remote-desktop session: KWin takes its keys as the keyboard's.
        static auto keyboard = sayo::test::RemoteKeyboard::open(shared_portal());
        if (!keyboard) return std::unexpected(keyboard.error());
        if (auto down = (*keyboard)->key(code, true); !down) return down;
        return (*keyboard)->key(code, false);
      },
  };
  return kwin;
}

}  // namespace test

namespace {

using sayo::test::command_output;
using test::first_difference;
using test::Typing;

// What native Wayland applications get when they paste.
std::string wl_paste() { return command_output("timeout 5 wl-paste --no-newline 2>/dev/null"); }

// Gives the session the layouts us and de, as Plasma's keyboard settings would, and makes the
// one at `index` active.
bool use_plasma_layouts(unsigned index) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (!config) return false;
  FILE* file = std::fopen((std::string(config) + "/kxkbrc").c_str(), "w");
  if (!file) return false;
  std::fputs("[Layout]\nLayoutList=us,de\nUse=true\n", file);
  std::fclose(file);
  if (std::system("dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig") != 0) return false;
  const std::string set = "org.kde.KeyboardLayouts.setLayout " + std::to_string(index);
  const std::string get = "gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method "
                          "org.kde.KeyboardLayouts.getLayout";
  // KWin reads the file when the signal reaches it.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::system(("gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method " + set +
                 " >/dev/null 2>&1").c_str());
    if (command_output(get + " 2>/dev/null").find("uint32 " + std::to_string(index)) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::size_t chars(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The portal does not tell the seat's locks (KWin offers its key-state interface only to its own
// programs, XWayland does not see them while a native window has the focus, and its keysym call
// ignores Caps Lock): only what no lock can change goes as keys.
TEST_F(Typing, ATextTheLayoutTypesUnderAnyLockIsTypedAndAnyOtherIsPastedWholeInOnePaste) {
  struct Case {
    const char* what;
    std::string text;
    bool pasted;
  };
  const Case cases[] = {
      {"every character on the layout, whatever is locked", "0123456789 !@#$%^&*()_+-=[]{};':\",./<>?\\|`~", false},
      {"letters, whose case Caps Lock turns", "The quick brown fox jumps over the lazy dog.", true},
      {"lacking in the middle", "Meet me at the café at noon ☺ 你好, ok?", true},
      {"lacking at the start", "☺ 123", true},
      {"lacking only at the end", "123 ☺", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    probe->clear();
    EXPECT_EQ(injector->inject(c.text), c.pasted ? state::InjectorKind::clipboard_paste : state::InjectorKind::direct);
    const std::string got = probe->wait_for(c.text);
    EXPECT_TRUE(got == c.text) << first_difference(got, c.text);
    const auto seen = probe->inputs();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pastes, c.pasted ? 1u : 0u);
    EXPECT_EQ(seen->keys, c.pasted ? 0u : chars(c.text)) << "characters that came as keys";
    if (c.pasted) {
      EXPECT_EQ(wl_paste(), c.text) << "the clipboard holds the whole transcript afterwards";
    }
  }
}

TEST_F(Typing, AnotherActiveLayoutTypesItsOwnKeys) {
  // us,de: the keymap's second group; Plasma names the active one.
  const std::string text = "@ € {[]} § (3)=? 7/8";
  ASSERT_TRUE(use_plasma_layouts(1)) << "KWin did not take the layouts us,de";
  probe->clear();
  EXPECT_EQ(injector->inject(text), state::InjectorKind::direct) << "every character is on the German layout";
  const std::string got = probe->wait_for(text);
  EXPECT_TRUE(got == text) << first_difference(got, text);
  const auto seen = probe->inputs();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pastes, 0u);
  EXPECT_EQ(seen->keys, chars(text));
}

// The layout switched while a text was being typed: the rest, which the new layout lacks, is
// pasted, once the window took the keys before it; then the clipboard gets the whole transcript
// back (the paste put only the rest there), and only once the paste has settled: an application
// that sees a new content while it takes the paste may read that one instead.
TEST_F(Typing, ALayoutSwitchedMidTextPastesTheRestThenGivesTheClipboardTheWholeText) {
  // Digits are on the same keys on both layouts, so no key of the run under way changes meaning;
  // the grave accent at the end is only a dead key on the German layout.
  const std::string text = std::string(1500, '7') + "0123456789`";
  ASSERT_TRUE(use_plasma_layouts(0)) << "KWin did not take the layouts us,de";
  probe->clear();
  std::expected<state::InjectorKind, std::string> typed;
  std::thread typing([&] { typed = injector->inject(text); });
  probe->wait_for(text.substr(0, 40), std::chrono::seconds(30));
  const bool switched = use_plasma_layouts(1);
  typing.join();
  ASSERT_TRUE(switched) << "KWin did not switch to the German layout";
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, state::InjectorKind::clipboard_paste);
  const std::string got = probe->wait_for(text, std::chrono::seconds(10));
  // Give a second read of the clipboard time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string after = probe->text();
  EXPECT_TRUE(got == text && after == text) << first_difference(after, text);
  const auto seen = probe->inputs();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pastes, 1u);
  EXPECT_GT(seen->keys, 0u) << "the text's start came as keys";
  EXPECT_EQ(seen->keys_after_paste, 0u);
  EXPECT_EQ(wl_paste(), text) << "the clipboard holds the whole transcript afterwards";
}

// A dictation with no field focused fails, and the session stays: where the desktop does not
// remember the permission, a new one would bring its dialog back at the next dictation.
TEST_F(Typing, APasteNobodyTakesFailsLeavesTheTranscriptOnTheClipboardAndKeepsTheSession) {
  log::CaptureLogs logs;
  EXPECT_EQ(type("before", "before"), "before");
  // No window has the keyboard focus once the probe is gone: the paste is never read.
  probe.reset();
  const std::string text = "lost keys, then 你好 to paste";
  auto typed = injector->inject(text);
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("did not take the pasted text"), std::string::npos) << typed.error();
  EXPECT_NE(typed.error().find("The transcript is on the clipboard."), std::string::npos) << typed.error();
  EXPECT_EQ(wl_paste(), text);

  probe.emplace(SAYO_PROBE_WINDOW, test::Probe::Display::wayland);
  ASSERT_TRUE(probe->ready()) << "the probe window did not come up focused";
  EXPECT_EQ(type("after", "after"), "after");
  EXPECT_EQ(logs.count("remote desktop session started"), 1u) << "the session was opened again";
}

TEST_F(Typing, TheSessionIsStartedOnceForManyTranscripts) {
  log::CaptureLogs logs;
  for (const std::string text : {"one ", "two ", "three"}) ASSERT_TRUE(injector->inject(text));
  EXPECT_EQ(probe->wait_for("one two three"), "one two three");
  EXPECT_EQ(logs.count("remote desktop session started"), 1u);
}

}  // namespace
}  // namespace sayo::paste
