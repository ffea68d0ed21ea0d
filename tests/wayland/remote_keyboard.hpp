// For tests inside scripts/wayland-env (a private KWin session): the skip when no session could
// start, and a keyboard of the test's own through a RemoteDesktop portal session. KWin treats
// its keys as the keyboard's, so global shortcuts fire and the focused window types them. With
// an empty app id KWin starts such a session without asking. Any thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/portal.hpp"

// Skips the test outside a KWin session, with the reason scripts/wayland-env gave.
#define SKIP_WITHOUT_WAYLAND()                                                              \
  do {                                                                                      \
    if (const char* why = std::getenv("SAYO_WAYLAND_SKIP")) GTEST_SKIP() << why;          \
    if (!std::getenv("SAYO_WAYLAND_ENV")) GTEST_SKIP() << "needs scripts/wayland-env";    \
  } while (false)

namespace sayo::test {

class RemoteKeyboard {
 public:
  // Creates the session, selects the keyboard and starts it.
  static std::expected<std::unique_ptr<RemoteKeyboard>, std::string> open(std::shared_ptr<display::Portal> portal);
  ~RemoteKeyboard();

  // Keys by Linux input code (KEY_LEFTCTRL, ...).
  std::expected<void, std::string> key(int code, bool down);
  // Presses the keys in order, waits `held`, releases them in reverse order.
  std::expected<void, std::string> chord(const std::vector<int>& codes,
                                         std::chrono::milliseconds held = std::chrono::milliseconds(50));

 private:
  static std::expected<std::unique_ptr<RemoteKeyboard>, std::string> open_once(std::shared_ptr<display::Portal> portal);
  RemoteKeyboard(std::shared_ptr<display::Portal> portal, std::string session)
      : portal_(std::move(portal)), session_(std::move(session)) {}
  std::shared_ptr<display::Portal> portal_;
  std::string session_;
};

}  // namespace sayo::test
