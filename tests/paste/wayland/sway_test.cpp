// Typing through the virtual-keyboard protocol into a native Wayland GTK window on a private
// headless sway (scripts/sway-env): the shared behaviour table, and what the virtual keyboard
// promises on top.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "paste/paste.hpp"
#include "paste/typing_backend.hpp"

namespace sayo::paste {
namespace test {

const Backend& backend() {
  static const Backend sway{
      Probe::Display::wayland,
      [] {
        if (const char* reason = std::getenv("SAYO_WAYLAND_SKIP")) return std::string(reason);
        return std::string(std::getenv("SAYO_WAYLAND_ENV") ? "" : "needs scripts/sway-env");
      },
      [] { return open_virtual_keyboard({}); },
  };
  return sway;
}

}  // namespace test

namespace {

using test::first_difference;
using test::Typing;

// The compositor passes keys on at once and drops a window whose unread events fill its socket
// (a few thousand keys' worth): a long transcript must not outrun the window.
TEST_F(Typing, ALongTranscriptArrivesWholeAndTheWindowStaysConnected) {
  std::string text;
  while (text.size() < 20000) text += "The quarterly report is ready, and the team will review it.\n";
  probe->clear();
  const auto typed = injector->inject(text);
  ASSERT_TRUE(typed) << typed.error();
  const std::string got = probe->wait_for(text, std::chrono::seconds(120));
  EXPECT_TRUE(got == text) << first_difference(got, text);
  EXPECT_TRUE(probe->running()) << "the window lost its connection";
}

}  // namespace
}  // namespace sayo::paste
