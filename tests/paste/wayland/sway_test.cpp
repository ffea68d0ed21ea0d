// Typing through the virtual-keyboard protocol into a native Wayland GTK window on a private
// headless sway (scripts/sway-env): the shared behaviour table, and what the keymap made for
// the text promises on top.
#include <cstdlib>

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
}  // namespace sayo::paste
