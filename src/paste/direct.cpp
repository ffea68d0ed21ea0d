#include "log/log.hpp"
#include "paste/paste.hpp"

namespace sayo::paste {

std::expected<state::InjectorKind, std::string> DirectInjector::inject(const std::string& text) {
  if (text.empty()) return state::InjectorKind::direct;
  // A new connection per call: nothing is kept between transcriptions, and an X server that
  // came back (or a display that changed) is picked up by the next one.
  auto typist = Typist::create(display_name_);
  if (!typist) return std::unexpected("XTest init failed: " + typist.error() + std::string(kNoTypingHint));
  if (auto typed = (*typist)->text(text); !typed) return std::unexpected("XTest text() failed: " + typed.error());
  return state::InjectorKind::direct;
}

std::shared_ptr<TextInjector> pick_injector() {
  log::info(kLogTarget, "injector: direct");
  return std::make_shared<DirectInjector>();
}

}  // namespace sayo::paste
