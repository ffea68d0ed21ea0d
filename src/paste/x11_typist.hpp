// The X11 keystroke synthesiser under the X11 injector (x11_injector.cpp): XTest key events on
// the layout's own keys and levels, spare keycodes for the rest (x11_typist.cpp says how).
// Internal to the paste module. A Typist is used by one thread at a time; typing is
// serialised process-wide, since two at once would interleave their keystrokes and compete
// for the same spare keycodes.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace sayo::paste {

class Typist {
 public:
  // Opens the display (empty name: $DISPLAY) and checks XTest: the "trust" check of this
  // platform.
  static std::expected<std::unique_ptr<Typist>, std::string> create(const std::string& display_name);
  virtual ~Typist() = default;
  // Types the text into whatever has the keyboard focus. Waits (within a limit) until no key
  // but a modifier is down; modifiers the user still holds are released first and Caps Lock is
  // off while typing (turned on again afterwards).
  virtual std::expected<void, std::string> text(std::string_view utf8) = 0;
};

}  // namespace sayo::paste
