// The real Sayo in a private Wayland session (scripts/e2e-env --wayland for KWin, --sway for
// sway, --gnome for GNOME: the compositor with XWayland, a keyring holding a token, PulseAudio with the virtual
// microphone, a fresh profile), signed in against the loopback fake service. Where the session's
// portal lets the test type (KWin), the test has a keyboard of its own through a RemoteDesktop
// portal session; elsewhere the hotkey is `sayo --toggle`, as the desktop's keyboard settings
// would run it. Tests of the whole road on Wayland derive from SayoOnWayland; where no session
// could start they are skipped with the reason.
#pragma once

#include <linux/input-event-codes.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/portal.hpp"
#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"
#include "paste/probe.hpp"
#include "wayland/remote_keyboard.hpp"

namespace sayo::e2e {

class SayoOnWayland : public ::testing::Test {
 protected:
  // Starts Sayo and waits until it is signed in and its hotkey is bound (or, without a shortcuts
  // portal, left to the desktop's keyboard settings).
  void SetUp() override;
  void TearDown() override;

  // The compositor: "kwin", "sway", "gnome".
  static std::string compositor();
  // The default chord, Ctrl+Shift+Semicolon, unless told otherwise, pressed through the portal.
  void press(const std::vector<int>& keys = {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
  // `sayo --toggle`, as the desktop's keyboard settings run it.
  void toggle();
  // Waits for the engine's next transition into `state` ("Recording", "Idle") after the
  // transitions already seen.
  bool wait_for_state(const std::string& state, std::chrono::milliseconds timeout = 30s);
  // `sayo` started again with `args`, as a desktop's keyboard settings would run it.
  Command second_launch(const std::vector<std::string>& args);
  // A page connected to the main window.
  Inspector& main_page();

  std::string token_;
  std::filesystem::path work_;
  fake::FakeService service_;
  std::optional<TrayHost> tray_;
  std::optional<Feeder> feeder_;
  std::optional<SayoProcess> sayo_;
  std::shared_ptr<display::Portal> portal_;
  std::unique_ptr<test::RemoteKeyboard> keyboard_;  // KWin only
  std::unique_ptr<Inspector> page_;
  int inspector_port_ = 0;
  std::filesystem::path log_file_;
  std::size_t transitions_seen_ = 0;
};

using SayoOnKWin = SayoOnWayland;

// Whole dictations into a native Wayland GTK field (the probe window), as a user makes them.
class WaylandDictation : public SayoOnWayland {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts or ends a recording as the session's user does: the chord through the portal where
  // the desktop binds it, else `sayo --toggle`.
  void hotkey();
  // One dictation whose upload the service answers with `transcript`: the hotkey, eight seconds
  // of speech, then `stop` (by default the hotkey again); answers what the field received.
  std::string dictate(const std::string& transcript, const std::function<void()>& stop = {});
  // Waits for the start-up line that names the desktop paths Sayo chose, and checks its fields.
  void expect_paths(const std::function<bool(const std::string& fields)>& fields);
  // Two dictations, an English sentence and one with accents, a symbol and CJK: each arrives
  // exactly, the engine comes back to Idle, and `clipboard` then reads the transcript.
  void dictate_two(const std::function<std::string()>& clipboard);

  std::vector<float> speech48_;
  std::optional<paste::test::Probe> probe_;
};

// What native Wayland applications get when they paste.
std::string wl_paste();

}  // namespace sayo::e2e
