#include "log/log.hpp"
#include "paste/paste.hpp"
#include "paste/x11_typist.hpp"

namespace sayo::paste {
namespace {

// What a user can do when typing cannot start.
constexpr std::string_view kNoX11Hint =
    " (typing needs an X11 session: start Sayo from a desktop session with DISPLAY set, on an X server "
    "with the XTEST extension)";

class XTestInjector final : public TextInjector {
 public:
  explicit XTestInjector(std::string display_name) : display_name_(std::move(display_name)) {}

  std::expected<state::InjectorKind, std::string> inject(const std::string& text) override {
    if (text.empty()) return state::InjectorKind::direct;
    // A new connection per call: an X server that came back (or a display that changed) is
    // picked up by the next transcription.
    auto typist = Typist::create(display_name_);
    if (!typist) return std::unexpected("XTest init failed: " + typist.error() + std::string(kNoX11Hint));
    if (auto typed = (*typist)->text(text); !typed) return std::unexpected("XTest text() failed: " + typed.error());
    return state::InjectorKind::direct;
  }

 private:
  std::string display_name_;
};

}  // namespace

std::shared_ptr<TextInjector> make_x11_injector(std::string display_name) {
  return std::make_shared<XTestInjector>(std::move(display_name));
}

std::shared_ptr<TextInjector> pick_injector() {
  log::info(kLogTarget, "injector: direct");
  return make_x11_injector();
}

}  // namespace sayo::paste
