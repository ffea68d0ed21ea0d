// The record hotkey of the real program in a KWin session: pressed through the test's own
// RemoteDesktop session, it reaches Sayo through the desktop's GlobalShortcuts portal; `sayo
// --toggle` does what one press does; a new chord is bound through the portal.
#include <gtest/gtest.h>

#include "e2e/wayland/wayland_sayo.hpp"

namespace sayo::e2e {
namespace {

bool logged(const SayoProcess& sayo, const std::string& message, const std::string& fields) {
  return sayo.wait_for_line([&](const LogLine& l) { return l.message == message && l.fields == fields; }, 5s)
      .has_value();
}

using KWinHotkey = SayoOnKWin;

TEST_F(KWinHotkey, ThePressReachesSayoThroughTheDesktopsShortcuts) {
  EXPECT_TRUE(logged(*sayo_, "desktop paths chosen", "display=wayland hotkey=portal typing=remote desktop")) << sayo_->log();
  // Plasma names Ctrl+Shift+; by what Shift makes of the key.
  EXPECT_TRUE(logged(*sayo_, "hotkey trigger from the desktop", "trigger=Ctrl+:")) << sayo_->log();

  press();
  ASSERT_TRUE(wait_for_state("Recording")) << sayo_->log();
  EXPECT_TRUE(logged(*sayo_, "hotkey event received", "edge=Pressed"));
  press();
  ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();

  Json session = page_call(main_page(), "get_desktop_session", Json::object());
  ASSERT_EQ(session["ok"], true) << session;
  EXPECT_EQ(session["value"]["display"], "wayland");
  EXPECT_EQ(session["value"]["desktop"], "KDE");
  EXPECT_EQ(session["value"]["hotkey"], "portal");
  EXPECT_EQ(session["value"]["hotkey_trigger"], "Ctrl+:");
}

TEST_F(KWinHotkey, ToggleFromTheCommandLineStartsAndEndsARecording) {
  const auto restores = service_.requests("GET", "/api/me").size();
  auto first = second_launch({"--toggle"});
  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(wait_for_state("Recording")) << sayo_->log();
  auto second = second_launch({"--toggle"});
  EXPECT_EQ(second.status, 0) << second.out;
  ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();
  EXPECT_TRUE(logged(*sayo_, "toggle from the command line", ""));
  // The second process handed over before it read the keyring or asked the service anything.
  EXPECT_EQ(service_.requests("GET", "/api/me").size(), restores);
}

TEST_F(KWinHotkey, ANewChordIsBoundThroughThePortal) {
  Json saved = page_call(main_page(), "update_settings", {{"patch", {{"record_hotkey", "Alt+KeyK"}}}});
  ASSERT_EQ(saved["ok"], true) << saved << sayo_->log();
  EXPECT_EQ(saved["value"]["record_hotkey"], "Alt+KeyK");
  Json session = page_call(main_page(), "get_desktop_session", Json::object());
  EXPECT_EQ(session["value"]["hotkey_trigger"], "Alt+K") << session;

  press({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});  // the old chord is let go
  press({KEY_LEFTALT, KEY_K});
  ASSERT_TRUE(wait_for_state("Recording")) << sayo_->log();
  press({KEY_LEFTALT, KEY_K});
  ASSERT_TRUE(wait_for_state("Idle")) << sayo_->log();
  std::size_t presses = 0;
  for (const auto& l : sayo_->lines()) presses += l.message == "hotkey event received" && l.fields == "edge=Pressed";
  EXPECT_EQ(presses, 2u) << "only the new chord's presses";
}

}  // namespace
}  // namespace sayo::e2e
