// The real Sayo in a private KWin session (scripts/e2e-env --wayland: KWin with XWayland, the
// desktop portals, a keyring holding a token, PulseAudio with the virtual microphone, a fresh
// profile), signed in against the loopback fake service, with the test's own keyboard through a
// RemoteDesktop portal session. Tests of the whole road on Wayland derive from SayoOnKWin; where
// no KWin session could start they are skipped with the reason.
#pragma once

#include <linux/input-event-codes.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/portal.hpp"
#include "e2e/session.hpp"
#include "fake_service/fake_service.hpp"
#include "wayland/remote_keyboard.hpp"

namespace sayo::e2e {

class SayoOnKWin : public ::testing::Test {
 protected:
  // Starts Sayo and waits until it is signed in and its hotkey is bound.
  void SetUp() override;
  void TearDown() override;

  // The default chord, Ctrl+Shift+Semicolon, unless told otherwise, pressed through the portal.
  void press(const std::vector<int>& keys = {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SEMICOLON});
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
  std::unique_ptr<test::RemoteKeyboard> keyboard_;
  std::unique_ptr<Inspector> page_;
  int inspector_port_ = 0;
  std::filesystem::path log_file_;
  std::size_t transitions_seen_ = 0;
};

}  // namespace sayo::e2e
