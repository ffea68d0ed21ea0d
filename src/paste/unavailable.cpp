/*
 * An injector that types nothing and answers each non-empty text with one fixed error.
 */
#include "paste/paste.hpp"

namespace sayo::paste {
namespace {

class UnavailableInjector final : public TextInjector {
 public:
  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override {
    // Nothing to type counts as success, as the interface promises.
    if (text.empty()) return state::InjectorKind::direct;
    return std::unexpected(std::string(kCannotTypeHere));
  }
};

}  // namespace

std::shared_ptr<TextInjector> make_unavailable_injector() { return std::make_shared<UnavailableInjector>(); }

}  // namespace sayo::paste
