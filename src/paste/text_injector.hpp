// The engine's view of typing: one TextInjector, chosen once at start-up for the display system
// (paste.hpp makes them), held behind a shared reference in the engine's dependencies.
//
// Threads: inject() is called on the blocking pool, never on the main thread or a runtime
// worker; calls may overlap (a second pipeline can finish while the first still types), so
// typing is serialised process-wide, whichever implementation types. The last reference may be
// dropped on any thread.
//
// State: an implementation may keep what typing needs between calls and nothing else: a
// connection to the display server, a keymap it sent, a portal session with its permission.
// What it keeps it guards itself and opens again when it was lost (a restarted compositor, a
// closed session); nothing of one transcript survives its call.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "state/events.hpp"

namespace sayo::paste {

inline constexpr std::string_view kLogTarget = "sayo_desktop_lib::paste";

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Types `text` into whatever has the keyboard focus and blocks until it is typed: `direct`
  // when every character went as key presses, `clipboard_paste` when a stretch of it was
  // pasted. An empty text answers `direct` at once. The error is a text for the user.
  virtual std::expected<state::InjectorKind, std::string> inject(const std::string& text) = 0;
};

}  // namespace sayo::paste
