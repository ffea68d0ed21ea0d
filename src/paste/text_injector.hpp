// Typing a finished transcript into the focused application. The engine holds one shared
// TextInjector; implementations are stateless and may be called from any thread (the pipeline
// calls them on the blocking pool).
#pragma once

#include <expected>
#include <string>

#include "state/events.hpp"

namespace sayo::paste {

class TextInjector {
 public:
  virtual ~TextInjector() = default;
  // Blocks until the text is typed. The error is a text for the user.
  virtual std::expected<state::InjectorKind, std::string> inject(const std::string& text) = 0;
};

}  // namespace sayo::paste
