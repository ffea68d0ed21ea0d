// Text injection: types a finished transcript into the focused application with XTest key
// events. DirectInjector is the engine's TextInjector; pick_injector makes the shared one at
// set-up. inject() blocks until the text is typed; the pipeline calls it on the blocking pool.
// Any thread; injections are serialised process-wide, since two at once would interleave
// their keystrokes and compete for the same spare keycodes.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paste/text_injector.hpp"

namespace sayo::paste {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::paste";

// What a user can do when typing cannot start.
inline constexpr std::string_view kNoTypingHint =
    " (typing needs an X11 session: start Sayo from a desktop session with DISPLAY set, on an X server "
    "with the XTEST extension; Wayland-only sessions are not supported)";

class DirectInjector final : public TextInjector {
 public:
  // `display_name` null: $DISPLAY.
  explicit DirectInjector(std::string display_name = {}) : display_name_(std::move(display_name)) {}
  // Empty text: `direct` at once, without touching the display. Errors: "XTest init failed: {}"
  // followed by kNoTypingHint when the display does not open or has no XTest; "XTest text()
  // failed: {}" when typing fails.
  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override;

 private:
  std::string display_name_;
};

// Logs "injector: direct" and answers a DirectInjector.
std::shared_ptr<TextInjector> pick_injector();

// For quitting: from now on no text is typed ("typing stopped: Sayo is quitting"), and a text
// being typed stops at its next stretch of keys, every key up and every spare keycode it bound
// given back. Waits up to `limit` for that; false when the typist still holds the keyboard
// then. Any thread.
bool end_typing(std::chrono::milliseconds limit);

// --- the keystroke synthesiser under DirectInjector ---

// The keysyms that type `utf8`: "\n", "\r\n" and a lone "\r" are Return, "\t" is Tab, other
// control characters are skipped, invalid UTF-8 types U+FFFD.
std::vector<unsigned long> keysyms_for_text(std::string_view utf8);

class Typist {
 public:
  // Opens the display and checks XTest: the "trust" check of this platform.
  static std::expected<std::unique_ptr<Typist>, std::string> create(const std::string& display_name);
  virtual ~Typist() = default;
  // Types the text into whatever has the keyboard focus. Modifiers the user still holds are
  // released first and Caps Lock is off while typing (turned on again afterwards).
  virtual std::expected<void, std::string> text(std::string_view utf8) = 0;
};

}  // namespace sayo::paste
